/*
 * Implements page-file mappings on top of shared sections. Creating or opening yields a handle to
 * an object that holds the section and whether it may be written; mapping checks the request
 * against both and records the resulting address in a process-wide view table. Unmapping works
 * from that address alone, without the handle. Since each recorded view holds its own reference to
 * the section, a view outlives the handle it was made from.
 */
#include "platform/win32/FileMapping.h"

#include <sys/mman.h>

#include <cstdint>
#include <map>
#include <mutex>

#include "platform/win32/HandleTable.h"
#include "platform/win32/ObjectAccess.h"
#include "platform/win32/errors.h"

namespace {

// The process's mapped views; each keeps its mapping alive until unmapped.
// Views of a whole mapping are the section's shared views, counted.
class ViewTable {
public:
    static ViewTable& instance() {
        static ViewTable table;
        return table;
    }

    void add(void* address, std::size_t length, bool shared,
             std::shared_ptr<win32::SharedSection> section) {
        std::lock_guard<std::mutex> guard(mutex_);
        // A new address starts from a count of 0; one already present is counted again and needs
        // as many removals.
        View& view = views_[reinterpret_cast<std::uintptr_t>(address)];
        ++view.count;
        view.length = length;
        view.shared = shared;
        view.section = std::move(section);
    }

    bool remove(const void* address) {
        std::shared_ptr<win32::SharedSection> section;  // released outside the lock
        // Declared after section and so destroyed before it: the mutex is free by the time the
        // section reference drops.
        std::lock_guard<std::mutex> guard(mutex_);
        const auto found = views_.find(reinterpret_cast<std::uintptr_t>(address));
        if (found == views_.end()) {
            return false;
        }
        // A whole mapping viewed twice at one address goes from 2 to 1 here and stays mapped; the
        // next call brings it to 0.
        if (--found->second.count > 0) {
            return true;
        }
        // Must come before the erase, which discards the address and length used here.
        if (!found->second.shared) {
            ::munmap(reinterpret_cast<void*>(found->first), found->second.length);
        }
        section = std::move(found->second.section);
        views_.erase(found);
        return true;
    }

private:
    struct View {
        long count = 0;
        std::size_t length = 0;
        bool shared = false;  // the section's own view, unmapped with it
        std::shared_ptr<win32::SharedSection> section;
    };
    std::mutex mutex_;
    std::map<std::uintptr_t, View> views_;
};

bool wantsWrite(DWORD access) {
    // Either bit is enough: FILE_MAP_ALL_ACCESS contains both, FILE_MAP_READ neither.
    return (access & (FILE_MAP_WRITE | FILE_MAP_COPY)) != 0;
}

}  // namespace

HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect,
                          DWORD maximumSizeHigh, DWORD maximumSizeLow, LPCSTR name) {
    if (file != INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined. High 1 and low
    // 0x1000 give 0x100001000.
    const std::uint64_t size = (std::uint64_t{maximumSizeHigh} << 32) | maximumSizeLow;
    const DWORD pageProtection = protect & 0xFF;  // section attributes are accepted
    if (size == 0 || (pageProtection != PAGE_READWRITE && pageProtection != PAGE_READONLY)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    DWORD error = ERROR_SUCCESS;
    bool existed = false;
    auto section = win32::SharedSection::open(
        name, win32::NamedKind::Mapping, true,
        win32::creationMode(attributes, win32::NamedKind::Mapping), size, {}, error, existed);
    if (section == nullptr) {
        SetLastError(error);
        return nullptr;
    }
    HANDLE handle =
        win32::HandleTable::instance().insert(std::make_shared<win32::FileMappingObject>(
            std::move(section), pageProtection == PAGE_READWRITE));
    // Set on success too, because the last error is how a caller tells a new mapping from one that
    // already existed.
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

HANDLE OpenFileMappingA(DWORD desiredAccess, BOOL /*inheritHandle*/, LPCSTR name) {
    if (name == nullptr || *name == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    DWORD error = ERROR_SUCCESS;
    bool existed = false;
    auto section = win32::SharedSection::open(name, win32::NamedKind::Mapping, false, 0, 0, {},
                                              error, existed);
    if (section == nullptr) {
        SetLastError(error);
        return nullptr;
    }
    return win32::HandleTable::instance().insert(
        std::make_shared<win32::FileMappingObject>(std::move(section), wantsWrite(desiredAccess)));
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD fileOffsetHigh, DWORD fileOffsetLow,
                     SIZE_T numberOfBytesToMap) {
    const auto object = win32::HandleTable::instance().lookupAs<win32::FileMappingObject>(mapping);
    if (object == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const bool writable = wantsWrite(desiredAccess);
    if (writable && !object->writable()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    const std::uint64_t offset = (std::uint64_t{fileOffsetHigh} << 32) | fileOffsetLow;
    // An offset of 0x10000 passes; 0x1000 is refused.
    if (offset % kAllocationGranularity != 0) {
        SetLastError(ERROR_MAPPED_ALIGNMENT);
        return nullptr;
    }
    const std::uint64_t size = object->section()->size();
    // Testing offset first keeps size - offset from wrapping. For a size of 0x30000 and an offset
    // of 0x20000, at most 0x10000 bytes can be asked for.
    if (offset >= size || numberOfBytesToMap > size - offset) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // Zero bytes means everything from offset to the end of the mapping.
    const std::uint64_t length = numberOfBytesToMap == 0 ? size - offset : numberOfBytesToMap;
    DWORD error = ERROR_SUCCESS;
    // Also true when the caller spells out the full size. The view table needs this to know
    // whether unmapping is its job or the section's.
    const bool whole = offset == 0 && length == size;
    void* address = whole ? object->section()->sharedView(writable, error)
                          : object->section()->map(offset, length, writable, error);
    if (address == nullptr) {
        SetLastError(error);
        return nullptr;
    }
    ViewTable::instance().add(address, length, whole, object->section());
    return address;
}

BOOL UnmapViewOfFile(LPCVOID baseAddress) {
    // Only the exact address that MapViewOfFile returned is found, not one further inside the
    // view.
    if (!ViewTable::instance().remove(baseAddress)) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    return TRUE;
}
