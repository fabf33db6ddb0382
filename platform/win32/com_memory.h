// COM memory: BSTRs (length-prefixed wide strings) and task memory. Both keep
// a count of live blocks so that tests can prove a session freed everything.
#pragma once

#ifdef _WIN32
// Windows itself provides all of this.
#include "platform/windows/Win32.h"
#else
#include "platform/win32/types.h"

using OLECHAR = WCHAR;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using BSTR = OLECHAR*;

// A null source gives a null BSTR, as on Windows.
BSTR SysAllocString(const OLECHAR* source);
// length characters copied from source (zeroes when source is null), plus a terminator.
BSTR SysAllocStringLen(const OLECHAR* source, UINT length);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);

LPVOID CoTaskMemAlloc(SIZE_T bytes);
void CoTaskMemFree(LPVOID block);

namespace win32 {

long liveBstrCount();
long liveTaskMemCount();

}  // namespace win32

#endif  // _WIN32
