// Shared pieces of the camera lock, registry and protocol tests.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "platform/win32/windows.h"
#include "protocol/CameraHandleRegistry.h"
#include "protocol/PtpCommErrors.h"
#include "protocol/WideString.h"
#include "tests/platform/Win32NamedChild.h"

namespace qvtest {

// Each test case gets its own object namespace: its own camera table.
class CameraTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        useOwnObjectNamespace(std::string(info->test_suite_name()) + "-" + info->name());
    }
    void TearDown() override { ::unsetenv(win32::kObjectNamespaceVariable); }
};

inline WideString wide(const std::string& text) {
    return WideString(text.c_str());
}

// The _PTPCommErrors value an action throws, or nothing.
template <class Action>
std::optional<int> thrown(Action action) {
    try {
        action();
    } catch (_PTPCommErrors error) {
        return static_cast<int>(error);
    }
    return std::nullopt;
}

using TableBytes = std::array<std::uint8_t, CameraHandleRegistry::kTableSize>;

// A copy of the camera table, or nothing when there is none.
inline std::optional<TableBytes> tableBytes() {
    HANDLE table = OpenFileMappingA(FILE_MAP_READ, FALSE, CameraHandleRegistry::kTableName);
    if (table == nullptr) {
        return std::nullopt;
    }
    TableBytes bytes{};
    void* view = MapViewOfFile(table, FILE_MAP_READ, 0, 0, 0);
    if (view != nullptr) {
        std::memcpy(bytes.data(), view, bytes.size());
        UnmapViewOfFile(view);
    }
    CloseHandle(table);
    return bytes;
}

// Changes the table in place, as another process might.
template <class Change>
void changeTable(Change change) {
    HANDLE table = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, CameraHandleRegistry::kTableName);
    ASSERT_NE(table, nullptr);
    auto* view = static_cast<std::uint8_t*>(MapViewOfFile(table, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    change(view);
    UnmapViewOfFile(view);
    CloseHandle(table);
}

struct Record {
    std::string portName;
    std::string mutexName;
    std::uint32_t references;
    bool operator==(const Record&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Record& record) {
        return out << "{" << record.portName << ", " << record.mutexName << ", "
                   << record.references << "}";
    }
};

inline std::vector<Record> tableRecords() {
    std::vector<Record> records;
    const auto bytes = tableBytes();
    if (!bytes) {
        return records;
    }
    for (std::uint32_t i = 0; i < (*bytes)[0] && i < CameraHandleRegistry::kMaxRecords; ++i) {
        const auto* record = reinterpret_cast<const char*>(bytes->data() + 1 + i * 152);
        std::uint32_t references = 0;
        std::memcpy(&references, record + 148, 4);
        records.push_back({std::string(record, ::strnlen(record, 20)),
                           std::string(record + 20, ::strnlen(record + 20, 128)), references});
    }
    return records;
}

// Whether another thread could take the mutex called name right now.
inline bool mutexIsFree(const std::string& name) {
    bool free = false;
    std::thread([&] {
        HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
        if (mutex == nullptr) {
            free = true;  // nobody holds it open, let alone owns it
            return;
        }
        const DWORD result = WaitForSingleObject(mutex, 0);
        free = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
        if (free) {
            ReleaseMutex(mutex);
        }
        CloseHandle(mutex);
    }).join();
    return free;
}

inline bool cameraMutexIsFree(const std::string& portName) {
    return mutexIsFree(CameraHandleRegistry::mutexNameFor(portName));
}

}  // namespace qvtest
