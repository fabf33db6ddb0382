#include "protocol/CameraHandleRegistry.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "platform/trace/Trace.h"
#include "platform/win32/ObjectNamespace.h"
#include "platform/win32/windows.h"
#include "protocol/PtpCommErrors.h"
#include "protocol/SharedObjectSecurity.h"

namespace {

using Registry = CameraHandleRegistry;

// The key of this process's object namespace (tests switch namespaces in
// one process; a real process has one).
std::string namespaceKey() {
    return win32::objectNamespaceKey();
}

// Handles this process keeps open: the table's, so that it lives as long as
// the process; the table lock's, and each registered camera's mutex, so that
// a lock only ever opens an object that exists.
class KeptHandles {
public:
    // Destroyed when the driver is unloaded (or the process ends); the
    // handles themselves are never closed, so they stay open to the end.
    static KeptHandles& instance() {
        static KeptHandles kept;
        return kept;
    }

    void keepTable(HANDLE& table) {
        std::lock_guard<std::mutex> guard(mutex_);
        HANDLE& slot = tables_[namespaceKey()];
        if (slot == nullptr) {
            slot = std::exchange(table, nullptr);
        }
    }

    HANDLE tableLock() {
        std::lock_guard<std::mutex> guard(mutex_);
        HANDLE& slot = tableLocks_[namespaceKey()];
        if (slot == nullptr) {
            SharedObjectSecurity security(MUTEX_ALL_ACCESS);
            slot = CreateMutexA(security.attributes(FALSE), FALSE, Registry::kTableLockName);
        }
        return slot;
    }

    // False when the mutex can be neither opened nor created.
    bool holdCameraMutex(const std::string& name) {
        std::lock_guard<std::mutex> guard(mutex_);
        CameraMutex& held = cameraMutexes_[namespaceKey() + '\n' + name];
        if (held.count == 0) {
            SharedObjectSecurity security(MUTEX_ALL_ACCESS);
            held.handle = CreateMutexA(security.attributes(FALSE), FALSE, name.c_str());
            if (held.handle == nullptr) {
                cameraMutexes_.erase(namespaceKey() + '\n' + name);
                return false;
            }
        }
        ++held.count;
        return true;
    }

    void dropCameraMutex(const std::string& name) {
        std::lock_guard<std::mutex> guard(mutex_);
        const auto found = cameraMutexes_.find(namespaceKey() + '\n' + name);
        if (found != cameraMutexes_.end() && --found->second.count == 0) {
            if (found->second.handle != nullptr) {
                CloseHandle(found->second.handle);
            }
            cameraMutexes_.erase(found);
        }
    }

private:
    struct CameraMutex {
        HANDLE handle = nullptr;
        long count = 0;
    };
    std::mutex mutex_;
    std::map<std::string, HANDLE> tables_;
    std::map<std::string, HANDLE> tableLocks_;
    std::map<std::string, CameraMutex> cameraMutexes_;
};

// Holds the mutex that serialises changes of the table between processes.
// Not held when it cannot be had; callers decide what that means.
class TableLock {
public:
    TableLock() : mutex_(KeptHandles::instance().tableLock()) {
        if (mutex_ != nullptr && WaitForSingleObject(mutex_, INFINITE) == WAIT_FAILED) {
            mutex_ = nullptr;
        }
    }
    ~TableLock() {
        if (mutex_ != nullptr) {
            ReleaseMutex(mutex_);
        }
    }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

    bool held() const { return mutex_ != nullptr; }

private:
    HANDLE mutex_;
};

class MappingHandle {
public:
    explicit MappingHandle(HANDLE handle) : handle_(handle) {}
    ~MappingHandle() {
        if (handle_ != nullptr) {
            CloseHandle(handle_);
        }
    }
    MappingHandle(const MappingHandle&) = delete;
    MappingHandle& operator=(const MappingHandle&) = delete;

    HANDLE get() const { return handle_; }
    HANDLE& slot() { return handle_; }
    void reset(HANDLE handle) {
        if (handle_ != nullptr) {
            CloseHandle(handle_);
        }
        handle_ = handle;
    }

private:
    HANDLE handle_;
};

// A view of the whole table. Every read of it stays inside its 1024 bytes,
// whatever another process wrote there.
class TableView {
public:
    TableView(HANDLE table, DWORD access)
        : bytes_(static_cast<std::uint8_t*>(MapViewOfFile(table, access, 0, 0, 0))) {}
    ~TableView() {
        if (bytes_ != nullptr) {
            UnmapViewOfFile(bytes_);
        }
    }
    TableView(const TableView&) = delete;
    TableView& operator=(const TableView&) = delete;

    bool mapped() const { return bytes_ != nullptr; }
    // A count above six (a table damaged by someone) is read as six.
    std::uint32_t count() const {
        return std::min<std::uint32_t>(bytes_[0], Registry::kMaxRecords);
    }
    void setCount(std::uint32_t count) { bytes_[0] = static_cast<std::uint8_t>(count); }
    std::uint8_t* record(std::uint32_t index) const {
        return bytes_ + 1 + index * Registry::kRecordSize;
    }

    // Index of the first record whose name starts with name, letter case
    // aside; -1 when none does.
    int find(const std::string& name) const {
        for (std::uint32_t i = 0; i < count(); ++i) {
            const std::uint8_t* recorded = record(i);
            bool same = true;
            for (std::size_t c = 0; c < name.size() && same; ++c) {
                same =
                    std::tolower(recorded[c]) == std::tolower(static_cast<unsigned char>(name[c]));
            }
            if (same) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    // The last record takes the place of record index.
    void remove(std::uint32_t index) {
        const std::uint32_t last = count() - 1;
        if (index != last) {
            std::memcpy(record(index), record(last), Registry::kRecordSize);
        }
        setCount(last);
    }

    std::string portName(std::uint32_t index) const {
        return text(index, 0, Registry::kPortNameSize);
    }
    std::string mutexName(std::uint32_t index) const {
        return text(index, Registry::kPortNameSize, Registry::kMutexNameSize);
    }

    std::uint32_t references(std::uint32_t index) const {
        const std::uint8_t* p = record(index) + Registry::kReferenceOffset;
        return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
               std::uint32_t{p[3]} << 24;
    }
    void setReferences(std::uint32_t index, std::uint32_t value) {
        std::uint8_t* p = record(index) + Registry::kReferenceOffset;
        for (int i = 0; i < 4; ++i) {
            p[i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
    }

private:
    // A text field up to its zero or the field's end, whichever comes first.
    std::string text(std::uint32_t index, std::uint32_t offset, std::uint32_t size) const {
        const char* field = reinterpret_cast<const char*>(record(index) + offset);
        return std::string(field, ::strnlen(field, size));
    }

    std::uint8_t* bytes_;
};

// Every registrant keeps its camera's mutex open until it unregisters, so a
// record whose mutex no process holds was left by processes that died. The
// open tells (and clears what they left behind); a mutex it cannot tell
// about counts as in use.
bool abandoned(const std::string& mutexName) {
    if (mutexName.empty()) {
        return true;  // nobody could ever have locked it
    }
    HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, mutexName.c_str());
    if (mutex != nullptr) {
        CloseHandle(mutex);
        return false;
    }
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_INVALID_NAME;
}

// Removes the records of processes that died; with the table lock held.
void reclaimAbandoned(TableView& view) {
    for (std::uint32_t i = 0; i < view.count();) {
        if (abandoned(view.mutexName(i))) {
            TRACE("record of %s left by processes that died: removed", view.portName(i).c_str());
            view.remove(i);
        } else {
            ++i;
        }
    }
}

}  // namespace

std::string CameraHandleRegistry::narrowName(const WideString& portName) {
    TRACE_SCOPE("CameraHandleRegistry", "narrowName");
    char narrow[kPortNameSize] = {};
    if (wcstombs(narrow, portName.text(), kPortNameSize - 1) == static_cast<size_t>(-1)) {
        return {};
    }
    return std::string(narrow, ::strnlen(narrow, kPortNameSize - 1));
}

std::string CameraHandleRegistry::mutexNameFor(const std::string& narrowName) {
    TRACE_SCOPE("CameraHandleRegistry", "mutexNameFor");
    std::string name = kMutexPrefix + narrowName;
    std::replace(name.begin() + std::strlen(kMutexPrefix), name.end(), '\\', '_');
    return name;
}

void CameraHandleRegistry::registerCamera(const WideString& portName) {
    TRACE_SCOPE("CameraHandleRegistry", "register");
    const std::string narrow = narrowName(portName);
    if (narrow.empty()) {
        throw PTP_COMM_GENERAL_ERROR;
    }
    TableLock lock;
    if (!lock.held()) {
        TRACE("cannot serialise the table");
        throw PTP_COMM_GENERAL_ERROR;
    }
    MappingHandle table(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, kTableName));
    bool created = false;
    if (table.get() == nullptr) {
        SharedObjectSecurity security(FILE_MAP_ALL_ACCESS);
        HANDLE handle = CreateFileMappingA(INVALID_HANDLE_VALUE, security.attributes(TRUE),
                                           PAGE_READWRITE, 0, kTableSize, kTableName);
        DWORD error = GetLastError();
        if (handle == nullptr || error != ERROR_SUCCESS) {
            if (handle != nullptr) {
                CloseHandle(handle);
            }
            handle = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        kTableSize, kTableName);
            error = GetLastError();
        }
        if (handle == nullptr) {
            TRACE("cannot create the table, error %u", static_cast<unsigned>(error));
            throw PTP_COMM_GENERAL_ERROR;
        }
        table.reset(handle);
        created = error != ERROR_ALREADY_EXISTS;
    }
    TableView view(table.get(), FILE_MAP_WRITE);
    if (!view.mapped()) {
        throw PTP_COMM_GENERAL_ERROR;
    }
    if (created) {
        view.setCount(0);
    }
    // The camera's mutex is held before the record counts it, so that a
    // record always has a live holder while its registrant lives.
    const int found = view.find(narrow);
    if (found >= 0) {
        const std::string mutexName = view.mutexName(found);
        const bool left = abandoned(mutexName);
        if (!KeptHandles::instance().holdCameraMutex(mutexName)) {
            TRACE("cannot hold %s", mutexName.c_str());
            throw PTP_COMM_GENERAL_ERROR;
        }
        // References of processes that died are not counted on.
        view.setReferences(found, left ? 1 : view.references(found) + 1);
        TRACE("%s: %u references", narrow.c_str(), view.references(found));
    } else {
        if (view.count() >= kMaxRecords) {
            reclaimAbandoned(view);
        }
        const std::uint32_t count = view.count();
        if (count >= kMaxRecords) {
            TRACE("table full, %s not registered", narrow.c_str());
            throw PTP_COMM_TABLE_FULL;
        }
        const std::string mutexName = mutexNameFor(narrow);
        if (!KeptHandles::instance().holdCameraMutex(mutexName)) {
            TRACE("cannot hold %s", mutexName.c_str());
            throw PTP_COMM_GENERAL_ERROR;
        }
        std::uint8_t* record = view.record(count);
        std::memset(record, 0, kRecordSize);
        std::memcpy(record, narrow.data(), narrow.size());
        std::memcpy(record + kPortNameSize, mutexName.data(),
                    std::min<std::size_t>(mutexName.size(), kMutexNameSize - 1));
        view.setReferences(count, 1);
        view.setCount(count + 1);  // last: the record is whole before it counts
    }
    KeptHandles::instance().keepTable(table.slot());
}

void CameraHandleRegistry::unregisterCamera(const WideString& portName) {
    TRACE_SCOPE("CameraHandleRegistry", "unregister");
    const std::string narrow = narrowName(portName);
    if (narrow.empty()) {
        return;
    }
    TableLock lock;  // never fails: goes on unserialised if it must
    MappingHandle table(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, kTableName));
    if (table.get() == nullptr) {
        return;
    }
    TableView view(table.get(), FILE_MAP_WRITE);
    if (!view.mapped()) {
        return;
    }
    const int found = view.find(narrow);
    if (found < 0) {
        return;
    }
    KeptHandles::instance().dropCameraMutex(view.mutexName(found));
    const std::uint32_t references = view.references(found);
    if (references > 1) {
        view.setReferences(found, references - 1);
        TRACE("%s: %u references", narrow.c_str(), references - 1);
        return;
    }
    view.remove(static_cast<std::uint32_t>(found));
    TRACE("%s: record removed", narrow.c_str());
}

WideString CameraHandleRegistry::lookupByIndex(std::uint32_t index) {
    TRACE_SCOPE("CameraHandleRegistry", "lookupByIndex");
    TableLock lock;
    MappingHandle table(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, kTableName));
    if (table.get() == nullptr) {
        throw PTP_COMM_GENERAL_ERROR;
    }
    TableView view(table.get(), FILE_MAP_READ);
    if (!view.mapped()) {
        throw PTP_COMM_GENERAL_ERROR;
    }
    const std::uint32_t count = view.count();
    if (index >= kLastRecordIndex) {
        index = count - 1;  // wraps for an empty table, which then fails below
    }
    if (index >= count) {
        throw PTP_COMM_GENERAL_ERROR;
    }
    const std::string name = view.portName(index);
    WCHAR wide[kPortNameSize + 1] = {};
    if (mbstowcs(wide, name.c_str(), kPortNameSize) == static_cast<size_t>(-1)) {
        wide[0] = 0;
    }
    return WideString(wide);
}

std::string CameraHandleRegistry::findMutexName(const std::string& narrowName, bool& tableFound) {
    TRACE_SCOPE("CameraHandleRegistry", "findMutexName");
    TableLock lock;
    MappingHandle table(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, kTableName));
    tableFound = table.get() != nullptr;
    if (!tableFound) {
        return {};
    }
    TableView view(table.get(), FILE_MAP_READ);
    tableFound = view.mapped();
    if (!tableFound || narrowName.empty()) {
        return {};
    }
    const int found = view.find(narrowName);
    return found < 0 ? std::string() : view.mutexName(found);
}
