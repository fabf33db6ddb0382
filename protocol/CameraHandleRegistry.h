// The table of cameras whose protocol objects exist in any process: a named
// 1024-byte mapping with one record per camera (port name, the name of the
// camera's mutex, a reference count). It lives while any process that
// registered a camera lives.
#pragma once

#include <cstdint>
#include <string>

#include "platform/usbscan/PortAddress.h"
#include "protocol/WideString.h"

class CameraHandleRegistry {
public:
    static constexpr const char* kTableName = "Global\\QvZelphHandlesToCameras";
    static constexpr const char* kMutexPrefix = "Global\\QvZelphMutex";
    // Serialises changes of the table by several processes; no camera's
    // mutex is ever this one.
    static constexpr const char* kTableLockName = "Global\\QvZelphHandlesToCamerasLock";
    static constexpr std::uint32_t kTableSize = 1024;
    static constexpr std::uint32_t kRecordSize = 152;
    static constexpr std::uint32_t kMaxRecords = 6;
    static constexpr std::uint32_t kPortNameSize = 20;    // at most 19 bytes and a zero
    static constexpr std::uint32_t kMutexNameSize = 128;  // zero-terminated
    static constexpr std::uint32_t kReferenceOffset = 148;
    // lookupByIndex takes an index from this one up as "the last record".
    static constexpr std::uint32_t kLastRecordIndex = 256;

    // Adds the camera's record, or a reference to it. Throws 0x2002 for an
    // empty name or a table that cannot be had, PTP_COMM_TABLE_FULL for a
    // full table (nothing is written then). ("register" is a keyword.)
    static void registerCamera(const WideString& portName);
    // Drops a reference; the record goes with the last one. Never fails.
    static void unregisterCamera(const WideString& portName);
    // The port name of record index (256 and up: the last); throws 0x2002
    // when there is no table or no such record.
    static WideString lookupByIndex(std::uint32_t index);

    // The port name as the table holds it: at most 19 bytes, current locale.
    static std::string narrowName(const WideString& portName);
    // The prefix followed by the narrow name with each backslash made '_'.
    static std::string mutexNameFor(const std::string& narrowName);
    // The mutex name of the first record matching narrowName, or an empty
    // string when there is no table or no such record.
    static std::string findMutexName(const std::string& narrowName, bool& tableFound);
};

// Every device name the programs hand the driver fits a record whole.
static_assert(CameraHandleRegistry::kPortNameSize == usbscan::PortAddress::kMaxDeviceNameBytes + 1);
