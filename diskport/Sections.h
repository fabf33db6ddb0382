// The driver's three memory classes as linker sections: locked (request path,
// callbacks, stubs, global data), pageable (event handlers) and
// initialisation only (registration). The names are C identifiers so that the
// linker marks each section's bounds (__start_<name>, __stop_<name>).
#pragma once

#define QV_LOCKED_CODE __attribute__((section("_LTEXT"), noinline))
#define QV_LOCKED_DATA __attribute__((section("_LDATA")))
#define QV_PAGEABLE_CODE __attribute__((section("_PTEXT"), noinline))
#define QV_INIT_CODE __attribute__((section("_ITEXT"), noinline))
#define QV_INIT_DATA __attribute__((section("_IDATA")))
