/*
 * Cuts picture file names down to item names and joins them to the root's name within a fixed
 * buffer.
 */
#include "camera/ItemNames.h"

#include <algorithm>
#include <string_view>

namespace ItemNames {

std::u16string itemName(const WideString& fileName) {
    const std::u16string_view whole(fileName.text(), fileName.length());
    // IMG00001.jpg gives IMG00001; without a dot, find returns npos and substr keeps everything.
    return std::u16string(whole.substr(0, whole.find(u'.')));
}

bool fullName(const WCHAR* root, const std::u16string& name, WCHAR (&buffer)[kFullNameSize]) {
    buffer[0] = 0;
    const std::u16string_view rootText = root != nullptr ? root : u"";
    // Counts the separator but not the terminator, so 259 characters still fit and 260 are
    // refused.
    const std::size_t length = rootText.size() + 1 + name.size();
    if (length >= kFullNameSize) {
        return false;
    }
    WCHAR* end = std::copy(rootText.begin(), rootText.end(), buffer);
    *end++ = u'\\';
    end = std::copy(name.begin(), name.end(), end);
    *end = 0;
    return true;
}

}  // namespace ItemNames
