#include "camera/PictureListing.h"

#include <algorithm>
#include <utility>

namespace {

WideText textOf(const WideString& text) {
    return WideText(text.text(), text.length());
}

using Identity = std::pair<std::uint32_t, WideText>;

}  // namespace

void PictureListing::start() {
    started_ = true;
    count_ = 0;
    entries_.clear();
}

void PictureListing::add(std::uint32_t handle, const ObjectInfo& info) {
    entries_[handle] = Entry{handle, info.objectCompressedSize, textOf(info.captureDate)};
}

std::optional<PictureListing::Expected> PictureListing::expect(std::uint32_t listedHandle) const {
    const auto found = entries_.find(listedHandle);
    if (found == entries_.end() || found->second.gone) {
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
    if (found == entries_.end() || found->second.gone) {
        return;
    }
    const std::uint32_t removed = found->second.handle;
    found->second.gone = true;
    for (auto& listed : entries_) {
        if (!listed.second.gone && listed.second.handle > removed) {
            --listed.second.handle;  // the camera moved it down
        }
    }
    if (count_ > 0) {
        --count_;
    }
}

PictureListing::Seen PictureListing::seen(std::uint32_t handle, const ObjectInfo& info) {
    return Seen{handle, info.objectCompressedSize, textOf(info.captureDate)};
}

void PictureListing::refind(const std::vector<Seen>& camera) {
    // The listed pictures of each identity in the camera's order as it was,
    // and the camera's of each identity in its order now.
    std::vector<Entry*> listed;
    for (auto& entry : entries_) {
        if (!entry.second.gone) {
            listed.push_back(&entry.second);
        }
    }
    std::sort(listed.begin(), listed.end(),
              [](const Entry* a, const Entry* b) { return a->handle < b->handle; });
    std::map<Identity, std::vector<Entry*>> listedByIdentity;
    for (Entry* entry : listed) {
        listedByIdentity[{entry->size, entry->date}].push_back(entry);
    }
    std::map<Identity, std::vector<std::uint32_t>> cameraByIdentity;
    for (const Seen& object : camera) {
        cameraByIdentity[{object.size, object.date}].push_back(object.handle);
    }
    for (auto& [identity, pictures] : listedByIdentity) {
        const auto found = cameraByIdentity.find(identity);
        const std::size_t there = found == cameraByIdentity.end() ? 0 : found->second.size();
        // More of an identity than were listed: the later ones are new.
        const bool certain = there >= pictures.size();
        for (std::size_t k = 0; k < pictures.size(); ++k) {
            if (certain) {
                pictures[k]->handle = found->second[k];
            } else {
                pictures[k]->gone = true;
            }
        }
    }
    count_ = static_cast<std::uint32_t>(camera.size());
}
