/*
 * Builds a JSON document in memory and prints it on request. Each write asks add for a slot in the
 * innermost open container, and the begin and end calls push and pop that container on open_, so
 * they must pair up.
 */
#include "host/qvcam/formats/JsonWriter.h"

#include <cmath>

namespace qvcam {

using nlohmann::ordered_json;

JsonWriter::JsonWriter() = default;

ordered_json& JsonWriter::add(const char* key) {
    if (open_.empty()) {
        return document_;
    }
    ordered_json& container = *open_.back();
    if (container.is_array()) {
        container.push_back(nullptr);
        return container.back();
    }
    // A key already in the object yields its existing slot, so a second write replaces the first.
    return container[key];
}

void JsonWriter::beginObject(const char* key) {
    ordered_json& object = add(key);
    object = ordered_json::object();
    // The pointer stays valid while the container is open, because its parent gains no members
    // until it is ended.
    open_.push_back(&object);
}

void JsonWriter::endObject() {
    open_.pop_back();
}

void JsonWriter::beginArray(const char* key) {
    ordered_json& array = add(key);
    array = ordered_json::array();
    open_.push_back(&array);
}

void JsonWriter::endArray() {
    open_.pop_back();
}

void JsonWriter::value(const char* key, const std::string& text) {
    add(key) = text;
}

void JsonWriter::value(const char* key, std::int64_t number) {
    add(key) = number;
}

void JsonWriter::value(const char* key, bool flag) {
    add(key) = flag;
}

void JsonWriter::number(const char* key, double number) {
    // 1.23456 becomes 1234.56, rounds to 1235 and is stored as 1.235.
    add(key) = std::round(number * 1000.0) / 1000.0;
}

void JsonWriter::null(const char* key) {
    add(key) = nullptr;
}

void JsonWriter::stringElement(const std::string& text) {
    add(nullptr) = text;
}

std::string JsonWriter::text() const {
    // Text from the camera is not always UTF-8: replaced, never refused.
    return document_.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace qvcam
