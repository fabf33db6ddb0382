// Wide text of the drivers: WCHAR is wchar_t on Windows and char16_t on the
// stand-in, 16 bits on both. Literals are written QV_WIDE("text"), strings of
// WCHAR are WideText.
#pragma once

#include <string>
#include <string_view>

#ifdef _WIN32
#define QV_WIDE_LITERAL(text) L##text
#else
#define QV_WIDE_LITERAL(text) u##text
#endif
#define QV_WIDE(text) QV_WIDE_LITERAL(text)

using WideText = std::basic_string<WCHAR>;
using WideTextView = std::basic_string_view<WCHAR>;
static_assert(sizeof(WCHAR) == 2);
