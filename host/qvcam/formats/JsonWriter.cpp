#include "host/qvcam/formats/JsonWriter.h"

#include <cstdio>

#include "platform/win32/Utf16.h"

namespace qvcam {

namespace {

// Length of the valid UTF-8 sequence at text[i], or 0.
std::size_t utf8Length(const std::string& text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (i + length > text.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    return overlong || win32::isSurrogate(code) || code > 0x10FFFF ? 0 : length;
}

}  // namespace

std::string JsonWriter::quote(const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t length = utf8Length(text, i);
            out += length == 0 ? "\\ufffd" : text.substr(i, length);
            i += length == 0 ? 1 : length;
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", c);
                    out += escape;
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    return out + "\"";
}

void JsonWriter::member(const char* key) {
    if (!first_.empty()) {
        out_ += first_.back() ? "\n" : ",\n";
        first_.back() = false;
        out_.append(2 * first_.size(), ' ');
    }
    if (key != nullptr) {
        out_ += quote(key) + ": ";
    }
}

void JsonWriter::beginObject(const char* key) {
    member(key);
    out_ += "{";
    first_.push_back(true);
}

void JsonWriter::endObject() {
    const bool empty = first_.back();
    first_.pop_back();
    if (!empty) {
        out_ += '\n';
        out_.append(2 * first_.size(), ' ');
    }
    out_ += "}";
}

void JsonWriter::beginArray(const char* key) {
    member(key);
    out_ += "[";
    first_.push_back(true);
}

void JsonWriter::endArray() {
    endObject();
    out_.back() = ']';
}

void JsonWriter::value(const char* key, const std::string& text) {
    member(key);
    out_ += quote(text);
}

void JsonWriter::value(const char* key, std::int64_t number) {
    member(key);
    out_ += std::to_string(number);
}

void JsonWriter::value(const char* key, bool flag) {
    member(key);
    out_ += flag ? "true" : "false";
}

void JsonWriter::number(const char* key, double number) {
    member(key);
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", number);
    out_ += text;
}

void JsonWriter::null(const char* key) {
    member(key);
    out_ += "null";
}

void JsonWriter::stringElement(const std::string& text) {
    member(nullptr);
    out_ += quote(text);
}

}  // namespace qvcam
