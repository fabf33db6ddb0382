// Everything of Win32 that the drivers use, in one include.
#pragma once

#ifdef _WIN32
// Windows itself provides all of this.
#include "platform/windows/Win32.h"
#else
#include "platform/win32/Event.h"
#include "platform/win32/FileMapping.h"
#include "platform/win32/HandleTable.h"
#include "platform/win32/NamedMutex.h"
#include "platform/win32/SecurityDescriptor.h"
#include "platform/win32/Thread.h"
#include "platform/win32/Waitable.h"
#include "platform/win32/com_memory.h"
#include "platform/win32/critical_section.h"
#include "platform/win32/errors.h"
#include "platform/win32/files.h"
#include "platform/win32/interlocked.h"
#include "platform/win32/library.h"
#include "platform/win32/memory.h"
#include "platform/win32/pointers.h"
#include "platform/win32/security.h"
#include "platform/win32/system.h"
#include "platform/win32/types.h"
#include "platform/win32/wide.h"

#endif  // _WIN32
