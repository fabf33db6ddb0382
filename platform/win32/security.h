/*
 * Declares the security argument that CreateThread and CreateFileA accept but ignore.
 */
#pragma once

#include "platform/win32/types.h"

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
