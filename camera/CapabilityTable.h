// What the camera tells WIA it supports: two events (camera connected and
// disconnected) and one command (synchronise). Whether the connected event
// may start an application is decided anew on every query from a named
// mutex that another program creates to keep the event a notification only.
#pragma once

#include "platform/wia/Wia.h"
#include "platform/win32/system.h"

namespace CapabilityTable {

inline constexpr LONG kEntries = 3;
inline constexpr char kSuppressionMutex[] = "QviLumivaneSuppressWIAConnectMutex";
inline constexpr char kGlobalSuppressionMutex[] = "Global\\QviLumivaneSuppressWIAConnectMutex";

// The mutex name for a system: the global namespace from Windows NT 5.0 on,
// the plain name before that and when the version is unknown (null).
const char* suppressionMutexName(const OSVERSIONINFOA* version);
// Whether a mutex of the suppression name exists now.
bool connectSuppressed();

// The table, with the connected event's flags for the current state of the
// suppression mutex: one of two tables of the module, never rewritten, so
// an answer stays as it was given for the module's life, on any thread.
// The caller must not free or change it.
WIA_DEV_CAP_DRV* current();

}  // namespace CapabilityTable
