#include "camera/ItemNames.h"

#include <algorithm>
#include <string_view>

namespace ItemNames {

WideText itemName(const WideString& fileName) {
    const WideTextView whole(fileName.text(), fileName.length());
    return WideText(whole.substr(0, whole.find(QV_WIDE('.'))));
}

bool fullName(const WCHAR* root, const WideText& name, WCHAR (&buffer)[kFullNameSize]) {
    buffer[0] = 0;
    const WideTextView rootText = root != nullptr ? root : QV_WIDE("");
    const std::size_t length = rootText.size() + 1 + name.size();
    if (length >= kFullNameSize) {
        return false;
    }
    WCHAR* end = std::copy(rootText.begin(), rootText.end(), buffer);
    *end++ = QV_WIDE('\\');
    end = std::copy(name.begin(), name.end(), end);
    *end = 0;
    return true;
}

}  // namespace ItemNames
