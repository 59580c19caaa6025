#include "util/debug_text.hpp"

#include <fmt/format.h>

namespace pdf_kiln::util {

std::string debug_quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7f)
                out += fmt::format("\\u{{{:x}}}", c);
            else
                out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('"');
    return out;
}

std::string debug_byte_list(std::span<const uint8_t> bytes, size_t max_items) {
    std::string out = "[";
    const size_t n = bytes.size() < max_items ? bytes.size() : max_items;
    for (size_t i = 0; i < n; ++i) {
        if (i) out += ", ";
        out += fmt::format("{}", bytes[i]);
    }
    if (n < bytes.size()) out += n ? ", ..." : "...";
    out += "]";
    return out;
}

} // namespace pdf_kiln::util
