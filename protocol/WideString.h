// The driver's own wide-character string: port names, object names and the
// texts of the protocol's records. Never throws: when a block cannot be had
// the string is empty.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/win32/types.h"

class WideString {
public:
    static constexpr std::uint32_t npos = 0xFFFFFFFF;

    WideString();
    WideString(const WCHAR* text);
    // Converted with the multibyte conversion of the current C locale.
    WideString(const char* text);
    WideString(const WideString& other);
    // An empty source leaves this string as it is.
    WideString& operator=(const WideString& other);
    virtual ~WideString();

    // Index of the first occurrence of needle at or after start; npos when
    // start >= length, the needle is empty or it does not occur.
    std::uint32_t find(const WCHAR* needle, std::uint32_t start) const;
    // count characters from start; " " when they reach past the end.
    WideString mid(std::uint32_t start, std::uint32_t count) const;
    // The text in the current C locale's multibyte form, owned by this string
    // and valid until the next narrow() or its destruction.
    const char* narrow() const;

    std::uint32_t length() const { return length_; }
    std::uint32_t capacity() const { return capacity_; }
    bool isEmpty() const { return length_ == 0; }
    // Never null: an empty string gives QV_WIDE("").
    const WCHAR* text() const { return text_ != nullptr ? text_.get() : QV_WIDE(""); }

private:
    static std::uint32_t capacityFor(std::size_t length);
    void assignWide(const WCHAR* text, std::size_t length);
    void clear();

    mutable std::unique_ptr<char[]> narrowCopy_;
    std::unique_ptr<WCHAR[]> text_;
    std::uint32_t capacity_ = 0;
    std::uint32_t length_ = 0;
    mutable std::unique_ptr<WCHAR[]> substring_;
};
