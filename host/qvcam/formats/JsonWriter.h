// qvcam's machine-readable output, built member by member in the order
// written and printed by nlohmann-json: two-space indentation, one member per
// line, so the form is stable from run to run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qvcam {

class JsonWriter {
public:
    JsonWriter();

    void beginObject(const char* key = nullptr);
    void endObject();
    void beginArray(const char* key = nullptr);
    void endArray();
    void value(const char* key, const std::string& text);
    void value(const char* key, std::int64_t number);
    void value(const char* key, bool flag);
    void null(const char* key);
    // A fractional number, to the thousandth.
    void number(const char* key, double number);
    void stringElement(const std::string& text);

    // The document, ending with a newline; bytes that are not valid UTF-8
    // become U+FFFD.
    std::string text() const;

private:
    // Where the next member or element goes: a new one in the innermost open
    // container (the document itself before anything is written).
    nlohmann::ordered_json& add(const char* key);

    nlohmann::ordered_json document_;
    std::vector<nlohmann::ordered_json*> open_;  // the containers begun and not ended
};

}  // namespace qvcam
