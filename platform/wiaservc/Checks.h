// Output pointers that a caller must supply. A null one is the caller's
// fault: Debug builds stop at once with the function's name, so the fault is
// found where it happens; Release builds refuse the call with E_POINTER.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "platform/win32/errors.h"

#if defined(NDEBUG)
#define QV_REQUIRE_OUT(pointer)     \
    do {                            \
        if ((pointer) == nullptr) { \
            return E_POINTER;       \
        }                           \
    } while (0)
#else
#define QV_REQUIRE_OUT(pointer)                                                          \
    do {                                                                                 \
        if ((pointer) == nullptr) {                                                      \
            std::fprintf(stderr, "%s: null output argument '%s'\n", __func__, #pointer); \
            std::abort();                                                                \
        }                                                                                \
    } while (0)
#endif
