// Everything of Win32 that the drivers use, in one include.
#pragma once

#include "platform/win32/HandleTable.h"
#include "platform/win32/errors.h"
#include "platform/win32/files.h"
#include "platform/win32/memory.h"
#include "platform/win32/security.h"
#include "platform/win32/types.h"
#include "platform/win32/wide.h"
