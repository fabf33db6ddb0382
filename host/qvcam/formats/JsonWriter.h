// A small streaming JSON writer for qvcam's machine-readable output: members
// come out in the order written, two-space indentation, one member per line,
// so the form is stable from run to run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvcam {

class JsonWriter {
public:
    void beginObject(const char* key = nullptr);
    void endObject();
    void beginArray(const char* key = nullptr);
    void endArray();
    void value(const char* key, const std::string& text);
    void value(const char* key, std::int64_t number);
    void value(const char* key, bool flag);
    void null(const char* key);
    // A fractional number, three decimals.
    void number(const char* key, double number);
    void stringElement(const std::string& text);

    // The document, ending with a newline.
    std::string text() const { return out_ + "\n"; }

    // text as a JSON string literal, with quotes; bytes that are not valid
    // UTF-8 become U+FFFD.
    static std::string quote(const std::string& text);

private:
    void member(const char* key);

    std::string out_;
    std::vector<bool> first_;  // per open container: nothing written in it yet
};

}  // namespace qvcam
