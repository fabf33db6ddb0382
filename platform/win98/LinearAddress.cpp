/*
 * Formats an address too wide for a ULONG in hex and throws it as AddressOutOfRange, never
 * returning.
 */
#include "platform/win98/LinearAddress.h"

#include <cstdio>

namespace win98 {

void refuseAddress(std::uintptr_t address) {
    char text[96];
    std::snprintf(text, sizeof text, "address %#llx does not fit in 32 bits",
                  static_cast<unsigned long long>(address));
    throw AddressOutOfRange(text);
}

}  // namespace win98
