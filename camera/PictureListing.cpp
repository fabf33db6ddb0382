#include "camera/PictureListing.h"

namespace {

WideText textOf(const WideString& text) {
    return WideText(text.text(), text.length());
}

}  // namespace

void PictureListing::start(std::uint32_t count) {
    started_ = true;
    count_ = count;
    entries_.clear();
}

void PictureListing::add(std::uint32_t handle, const ObjectInfo& info) {
    entries_[handle] = Entry{handle, info.objectCompressedSize, textOf(info.captureDate)};
}

std::optional<PictureListing::Expected> PictureListing::expect(std::uint32_t listedHandle) const {
    const auto found = entries_.find(listedHandle);
    if (found == entries_.end()) {
        return std::nullopt;
    }
    const Entry& entry = found->second;
    return Expected{entry.handle, count_, entry.size, entry.date};
}

bool PictureListing::matches(const Expected& expected, const ObjectInfo& info) {
    return info.objectCompressedSize == expected.size && textOf(info.captureDate) == expected.date;
}

void PictureListing::deleted(std::uint32_t listedHandle) {
    const auto found = entries_.find(listedHandle);
    if (found == entries_.end()) {
        return;
    }
    const std::uint32_t gone = found->second.handle;
    entries_.erase(found);
    for (auto& listed : entries_) {
        if (listed.second.handle > gone) {
            --listed.second.handle;  // the camera moved it down
        }
    }
    if (count_ > 0) {
        --count_;
    }
}
