/*
 * Builds the contact sheet as one HTML string. contactSheet walks the entries in the order given
 * and passes their text through htmlEscape, and their paths through urlPath first. Nothing is
 * written to disk here; the caller gets the whole page.
 */
#include "host/qvcam/formats/ContactSheet.h"

#include <cstdio>

namespace qvcam {

// Works in one pass over the original text, so the ampersands it adds are not escaped again: "a&b"
// becomes "a&amp;b".
std::string htmlEscape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string urlPath(const std::string& path) {
    std::string out;
    for (const char c : path) {
        // char may be signed; unsigned, a byte such as 0xC3 prints as two hex digits instead of a
        // sign-extended FFFFFFC3.
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' ||
                           c == '~' || c == '/';
        if (plain) {
            out += c;
        } else {
            // Holds the percent sign, two digits and the terminating null. A space becomes %20,
            // and a two-byte UTF-8 letter becomes two escapes.
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", byte);
            out += escape;
        }
    }
    return out;
}

std::string contactSheet(const std::string& title, const std::vector<SheetEntry>& entries) {
    std::string html =
        "<!DOCTYPE html>\n"
        "<html lang=\"en\">\n"
        "<head>\n"
        "<meta charset=\"utf-8\">\n"
        "<title>" +
        htmlEscape(title) +
        "</title>\n"
        "<style>\n"
        "body { font-family: sans-serif; margin: 1em; }\n"
        "main { display: flex; flex-wrap: wrap; gap: 1em; }\n"
        "figure { margin: 0; padding: 0.5em; border: 1px solid #ccc; }\n"
        "figcaption { font-size: 0.85em; line-height: 1.4; }\n"
        "</style>\n"
        "</head>\n"
        "<body>\n"
        "<h1>" +
        htmlEscape(title) +
        "</h1>\n"
        "<main>\n";
    for (const SheetEntry& entry : entries) {
        // The path is percent-encoded before it is escaped for HTML. The other way round, the
        // ampersand and semicolon of an entity would themselves be percent-encoded and the link
        // would name another file.
        const std::string image = "<img src=\"" + htmlEscape(urlPath(entry.image)) + "\" width=\"" +
                                  std::to_string(entry.thumbWidth) + "\" height=\"" +
                                  std::to_string(entry.thumbHeight) + "\" alt=\"" +
                                  htmlEscape(entry.name) + "\">";
        html += "<figure class=\"picture\" data-name=\"" + htmlEscape(entry.name) + "\">\n";
        // An entry without a link shows its image bare, with no anchor around it.
        html += entry.link.empty()
                    ? image
                    : "<a href=\"" + htmlEscape(urlPath(entry.link)) + "\">" + image + "</a>";
        html += "\n";
        html += "<figcaption><b>" + htmlEscape(entry.name) + "</b><br>" +
                std::to_string(entry.size) + " bytes<br>" + htmlEscape(entry.date) + "<br>" +
                std::to_string(entry.width) + " &times; " + std::to_string(entry.height) +
                "</figcaption>\n";
        html += "</figure>\n";
    }
    html += "</main>\n</body>\n</html>\n";
    return html;
}

}  // namespace qvcam
