// The one road from a pointer to a 32-bit linear address and back. Structures
// of the 32-bit world hold addresses in ULONG fields; a pointer that does not
// fit below 4 GiB is refused, never truncated.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <type_traits>

#include "platform/win98/types.h"

namespace win98 {

class AddressOutOfRange : public std::out_of_range {
public:
    using std::out_of_range::out_of_range;
};

[[noreturn]] void refuseAddress(std::uintptr_t address);

inline ULONG toLinear(const void* pointer) {
    const auto address = reinterpret_cast<std::uintptr_t>(pointer);
    if (address > 0xFFFFFFFFu) {
        refuseAddress(address);
    }
    return static_cast<ULONG>(address);
}

// Code addresses (event routines, callbacks) go through the same check.
template <class F>
requires std::is_function_v<F> ULONG toLinear(F* function) {
    return toLinear(reinterpret_cast<const void*>(function));
}

template <class T>
T* fromLinear(ULONG address) {
    return reinterpret_cast<T*>(static_cast<std::uintptr_t>(address));
}

}  // namespace win98
