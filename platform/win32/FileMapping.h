// Named file mappings backed by the page file, shared between processes.
// A mapping lives while any handle or view of it is open in any process.
#pragma once

#ifdef _WIN32
// Windows itself provides all of this.
#include "platform/windows/Win32.h"
#else
#include <memory>

#include "platform/win32/KernelObject.h"
#include "platform/win32/NamedObjectSpace.h"
#include "platform/win32/security.h"
#include "platform/win32/types.h"

inline constexpr DWORD PAGE_READONLY = 0x02;
inline constexpr DWORD PAGE_READWRITE = 0x04;

inline constexpr DWORD FILE_MAP_COPY = 0x0001;
inline constexpr DWORD FILE_MAP_WRITE = 0x0002;
inline constexpr DWORD FILE_MAP_READ = 0x0004;
inline constexpr DWORD FILE_MAP_ALL_ACCESS = 0x000F001F;

inline constexpr DWORD ERROR_INVALID_ADDRESS = 487;
inline constexpr DWORD ERROR_MAPPED_ALIGNMENT = 1132;

// Views start at multiples of this many bytes into the mapping.
inline constexpr DWORD kAllocationGranularity = 0x10000;

namespace win32 {

class FileMappingObject : public KernelObject {
public:
    static constexpr ObjectKind kKind = ObjectKind::FileMapping;
    FileMappingObject(std::shared_ptr<SharedSection> section, bool writable)
        : section_(std::move(section)), writable_(writable) {
        addKind(kKind);
    }

    const std::shared_ptr<SharedSection>& section() const { return section_; }
    bool writable() const { return writable_; }

private:
    std::shared_ptr<SharedSection> section_;
    bool writable_;
};

}  // namespace win32

// Only the page file (INVALID_HANDLE_VALUE) backs mappings here. Returns
// nullptr on failure; an existing mapping of that name is opened, with
// ERROR_ALREADY_EXISTS as the last error.
HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect,
                          DWORD maximumSizeHigh, DWORD maximumSizeLow, LPCSTR name);
HANDLE OpenFileMappingA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name);
LPVOID MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD fileOffsetHigh, DWORD fileOffsetLow,
                     SIZE_T numberOfBytesToMap);
BOOL UnmapViewOfFile(LPCVOID baseAddress);

#endif  // _WIN32
