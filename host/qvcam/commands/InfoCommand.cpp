/*
 * Prints what the camera tells about itself, as JSON or as aligned text, from one CameraInfo read
 * at the start. Both forms take the names of an event's flags from the same helper, so they agree.
 * They part where a value is missing: JSON keeps the key and gives null, the text prints words in
 * its place.
 */
#include <cstdio>

#include "host/qvcam/commands/Commands.h"
#include "host/qvcam/commands/SharedOptions.h"
#include "host/qvcam/formats/JsonWriter.h"

namespace qvcam {

namespace {

// The flag names of a capability: WIA's notification and action event bits.
std::vector<std::string> flagNames(const CapabilityEntry& entry) {
    // Entries of a kind other than event get an empty list, whatever their flags. An event's two
    // bits are tested apart: flags 3 gives both names, notification first, and flags 4 gives none,
    // so such a bit shows only in the number printed beside the names.
    std::vector<std::string> names;
    if (entry.kind == "event") {
        if ((entry.flags & 1) != 0) {
            names.push_back("notification");
        }
        if ((entry.flags & 2) != 0) {
            names.push_back("action");
        }
    }
    return names;
}

std::string joined(const std::vector<std::string>& names) {
    // The separator goes in only once the text holds something: two names give "notification,
    // action", one stands alone, and an empty list gives "none", so the brackets in the text form
    // are not left empty.
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text.empty() ? "none" : text;
}

}  // namespace

int runInfo(const Options& options, CameraConnection& camera) {
    const CameraInfo info = camera.info();
    if (options.json) {
        JsonWriter json;
        json.beginObject();
        json.value("camera", camera.name());
        if (info.firmware.empty()) {
            json.null("firmware");  // the camera does not tell
        } else {
            json.value("firmware", info.firmware);
        }
        json.value("pictures_taken", static_cast<std::int64_t>(info.picturesTaken));
        // A negative count stands for unknown; 0 is a real count and is printed as a number.
        if (info.picturesRemaining < 0) {
            json.null("pictures_remaining");  // the camera does not tell
        } else {
            json.value("pictures_remaining", static_cast<std::int64_t>(info.picturesRemaining));
        }
        json.beginArray("capabilities");
        for (const CapabilityEntry& entry : info.capabilities) {
            json.beginObject();
            json.value("kind", entry.kind);
            json.value("name", entry.name);
            json.value("description", entry.description);
            json.value("guid", entry.guid);
            // The raw number goes out beside the names, since bits without a name would otherwise
            // be lost.
            json.value("flags", static_cast<std::int64_t>(entry.flags));
            json.beginArray("flag_names");
            for (const std::string& name : flagNames(entry)) {
                json.stringElement(name);
            }
            json.endArray();
            json.endObject();
        }
        json.endArray();
        json.endObject();
        // The document is built whole before it is written, so an exception on the way leaves no
        // half of it on stdout.
        std::fputs(json.text().c_str(), stdout);
        return kExitOk;
    }
    std::printf("Camera:              %s\n", camera.name().c_str());
    std::printf("Firmware version:    %s\n",
                info.firmware.empty() ? "(not reported)" : info.firmware.c_str());
    std::printf("Pictures taken:      %ld\n", info.picturesTaken);
    if (info.picturesRemaining < 0) {
        std::printf("Pictures remaining:  unknown\n");
    } else {
        std::printf("Pictures remaining:  %ld\n", info.picturesRemaining);
    }
    std::printf("Capabilities:\n");
    for (const CapabilityEntry& entry : info.capabilities) {
        // The widths pad but do not cut: a name longer than 20 characters is printed whole and
        // pushes the rest of its line right.
        std::printf("  %-8s %-20s flags 0x%X (%s)  %s\n", entry.kind.c_str(), entry.name.c_str(),
                    entry.flags, joined(flagNames(entry)).c_str(), entry.guid.c_str());
    }
    return kExitOk;
}

void defineInfo(CLI::App& command, Options& options) {
    command.description(
        "the camera's name, firmware version, pictures taken and remaining, events and commands");
    addJsonListing(command, options, "text");
}

}  // namespace qvcam
