// Everything of Win32 that the drivers use, in one include.
#pragma once

#include "platform/win32/HandleTable.h"
#include "platform/win32/errors.h"
#include "platform/win32/files.h"
#include "platform/win32/memory.h"
#include "platform/win32/security.h"
#include "platform/win32/types.h"
#include "platform/win32/wide.h"
#include "platform/win32/Event.h"
#include "platform/win32/Thread.h"
#include "platform/win32/Waitable.h"
#include "platform/win32/com_memory.h"
#include "platform/win32/critical_section.h"
#include "platform/win32/interlocked.h"
#include "platform/win32/library.h"
#include "platform/win32/pointers.h"
#include "platform/win32/system.h"
