/*
 * Holds a zero-terminated wide string in a block it owns, with its length and a capacity beside
 * it. Constructors and assignment convert or copy into a new block and take it over only when it
 * is ready; when memory runs out they leave the string empty instead of throwing. mid() and
 * narrow() build their results in buffers kept in the object, so these const methods change it and
 * must not run on one string from two threads at once.
 */
#include "protocol/WideString.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/trace/Trace.h"
#include "platform/win32/wide.h"

namespace {

constexpr std::uint32_t kMinimumCapacity = 256;
constexpr std::size_t kConversionError = static_cast<std::size_t>(-1);

}  // namespace

// Exceeds the length in both cases, which leaves room for the terminator: 255 gives 256, 256 gives
// 512, 300 gives 556. The callers refuse lengths from npos - kMinimumCapacity on, so the sum fits
// 32 bits.
std::uint32_t WideString::capacityFor(std::size_t length) {
    return static_cast<std::uint32_t>(length < kMinimumCapacity ? kMinimumCapacity
                                                                : length + kMinimumCapacity);
}

WideString::WideString() = default;

WideString::WideString(const WCHAR* text) {
    TRACE_SCOPE("WideString", "WideString");
    if (text != nullptr) {
        assignWide(text, wcslen(text));
    }
}

WideString::WideString(const char* text) {
    TRACE_SCOPE("WideString", "WideString");
    if (text == nullptr || *text == '\0') {
        return;
    }
    const std::size_t bytes = std::strlen(text);
    if (bytes >= npos - kMinimumCapacity) {
        return;
    }
    // The byte count is enough room, as a multibyte character takes at least one byte for each
    // wide unit it gives.
    const std::uint32_t capacity = capacityFor(bytes);
    std::unique_ptr<WCHAR[]> block(new (std::nothrow) WCHAR[capacity]());
    if (block == nullptr) {
        return;
    }
    // The length is what the conversion produced, not the byte count: the
    // two differ for multibyte text. Text the locale cannot read is empty.
    const std::size_t units = mbstowcs(block.get(), text, capacity - 1);
    if (units == kConversionError || units == 0) {
        return;
    }
    block[units] = 0;
    text_ = std::move(block);
    capacity_ = capacity;
    length_ = static_cast<std::uint32_t>(units);
}

WideString::WideString(const WideString& other) {
    TRACE_SCOPE("WideString", "WideString");
    if (other.text_ == nullptr || other.length_ == 0) {
        return;
    }
    std::unique_ptr<WCHAR[]> block(new (std::nothrow) WCHAR[other.capacity_]());
    if (block == nullptr) {
        return;
    }
    // The extra unit is the terminator.
    std::copy_n(other.text_.get(), other.length_ + 1, block.get());
    text_ = std::move(block);
    capacity_ = other.capacity_;
    length_ = other.length_;
}

// Assigning an empty string does nothing: a string holding "abc" still holds "abc" afterwards. To
// empty one, the object has to be replaced.
WideString& WideString::operator=(const WideString& other) {
    TRACE_SCOPE("WideString", "operator=");
    if (this == &other || other.capacity_ == 0 || other.length_ == 0) {
        return *this;
    }
    if (capacity_ < other.capacity_) {
        std::unique_ptr<WCHAR[]> block(new (std::nothrow) WCHAR[other.capacity_]());
        if (block == nullptr) {
            // Without memory the old text is dropped too, so the target does not pass for a
            // successful copy.
            clear();
            return *this;
        }
        text_ = std::move(block);
    }
    // A larger block of ours is kept, but the capacity is the source's: the
    // string reads as its copy, and the block is never smaller than that.
    std::copy_n(other.text_.get(), other.length_ + 1, text_.get());
    // A block of 556 that receives a source of capacity 256 counts as 256 from then on, and a
    // later source of 556 gets a new block.
    capacity_ = other.capacity_;
    length_ = other.length_;
    return *this;
}

WideString::~WideString() = default;

void WideString::assignWide(const WCHAR* text, std::size_t length) {
    if (length == 0 || length >= npos - kMinimumCapacity) {
        return;
    }
    const std::uint32_t capacity = capacityFor(length);
    std::unique_ptr<WCHAR[]> block(new (std::nothrow) WCHAR[capacity]());
    if (block == nullptr) {
        return;
    }
    std::copy_n(text, length, block.get());
    block[length] = 0;
    text_ = std::move(block);
    capacity_ = capacity;
    length_ = static_cast<std::uint32_t>(length);
}

void WideString::clear() {
    text_.reset();
    capacity_ = 0;
    length_ = 0;
}

std::uint32_t WideString::find(const WCHAR* needle, std::uint32_t start) const {
    TRACE_SCOPE("WideString", "find");
    // The first test also covers an empty string, whose text_ may be null. It ensures start <
    // length_, so the subtraction below cannot wrap.
    if (start >= length_ || needle == nullptr || *needle == 0) {
        return npos;
    }
    const std::size_t needleLength = wcslen(needle);
    if (needleLength > length_ - start) {
        return npos;
    }
    const WCHAR* begin = text_.get() + start;
    const WCHAR* end = text_.get() + length_;
    const WCHAR* at = std::search(begin, end, needle, needle + needleLength);
    // The position counts from the start of the text, not from start: "bc" in "abcabc" searched
    // from 2 gives 4.
    return at == end ? npos : static_cast<std::uint32_t>(at - text_.get());
}

WideString WideString::mid(std::uint32_t start, std::uint32_t count) const {
    TRACE_SCOPE("WideString", "mid");
    // Summed wide, so that a huge count cannot wrap round to a small one.
    if (std::uint64_t{start} + count > length_) {
        // A range outside the text gives one space, not an empty string. With length 5, mid(3, 2)
        // is the last two characters, mid(3, 3) is " " and mid(5, 0) is empty.
        return WideString(QV_WIDE(" "));
    }
    substring_.reset(new (std::nothrow) WCHAR[std::size_t{count} + 1]);
    if (substring_ == nullptr) {
        return WideString();
    }
    // An empty string gets here with start and count 0 and perhaps a null text_, so nothing is
    // copied then.
    if (count > 0) {
        std::copy_n(text_.get() + start, count, substring_.get());
    }
    substring_[count] = 0;
    return WideString(substring_.get());
}

// The pointer belongs to this object and lasts until the next narrow() call or the end of the
// string, so a caller that needs the text longer must copy it.
const char* WideString::narrow() const {
    TRACE_SCOPE("WideString", "narrow");
    narrowCopy_.reset();
    if (text_ == nullptr) {
        return "";
    }
    // Sized for the whole conversion, so multibyte text is not cut short.
    // A character the locale cannot express ends the text there.
    std::size_t bytes = wcstombs(nullptr, text_.get(), 0);
    if (bytes == kConversionError) {
        bytes = length_;
    }
    narrowCopy_.reset(new (std::nothrow) char[bytes + 1]());
    if (narrowCopy_ == nullptr) {
        return "";
    }
    // The limit leaves out the last byte, so a full conversion writes no terminator; the
    // zero-filled block supplies it.
    wcstombs(narrowCopy_.get(), text_.get(), bytes);
    return narrowCopy_.get();
}
