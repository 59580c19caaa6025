/*
 * Renders strings and byte runs as readable text for diagnostics. Quoting escapes byte by byte and
 * has no length limit. The printable form also decodes UTF-8, so that it can keep good sequences
 * and escape bad bytes, and it stops at a byte limit. The byte list is limited by item count
 * instead.
 */
#include "util/debug_text.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace pdf_kiln::util {

std::string debug_quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    // Unsigned, because a negative char would pass the test below 0x20 and be escaped; bytes from
    // 0x80 up are copied as they are.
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

std::string printable(std::string_view text, size_t max_bytes) {
    static constexpr std::string_view kCut = "...";
    // Text with nothing to escape is the common case, handed back as it is; so is text this
    // function made already (a cut text ends in "...", which may pass `max_bytes` by three).
    const auto plain = [&] {
        if (text.size() > max_bytes + kCut.size()) return false;
        for (unsigned char c : text)
            if (c < 0x20 || c >= 0x7f) return false;
        return true;
    };
    if (plain()) return std::string(text);
    std::string out;
    out.reserve(std::min(text.size(), max_bytes) + kCut.size());
    // A piece goes in whole or not at all, so the limit never splits an escape or a UTF-8
    // sequence. With a limit of 5, "abcd" and a line feed give "abcd...", since the two-byte
    // escape would reach 6.
    const auto put = [&](std::string_view piece) {
        if (out.size() + piece.size() > max_bytes) return false;
        out += piece;
        return true;
    };
    size_t i = 0;
    bool whole = true;
    while (i < text.size() && whole) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            char one = static_cast<char>(c);
            if (c == '\n')
                whole = put("\\n");
            else if (c == '\r')
                whole = put("\\r");
            else if (c == '\t')
                whole = put("\\t");
            else if (c < 0x20 || c == 0x7f)
                whole = put(fmt::format("\\u{{{:x}}}", c));
            else
                whole = put(std::string_view(&one, 1));
            ++i;
            continue;
        }
        // A well-formed UTF-8 sequence is kept unless it encodes a control or line separator.
        const size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        char32_t cp = 0;
        bool ok = len > 0 && c < 0xF5 && i + len <= text.size();
        if (ok) {
            // The shift leaves just the lead's payload bits. E2 82 AC starts as 2, grows to 0x82
            // and ends as 0x20AC.
            cp = c & (0x7F >> len);
            for (size_t k = 1; k < len; ++k) {
                const auto t = static_cast<unsigned char>(text[i + k]);
                ok = ok && (t & 0xC0) == 0x80;
                cp = (cp << 6) | (t & 0x3F);
            }
            // Overlong forms, surrogates and values past U+10FFFF have well-formed bytes but are
            // not valid UTF-8.
            ok = ok && !(len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) &&
                 !(len == 4 && (cp < 0x10000 || cp > 0x10FFFF));
        }
        if (!ok) {
            whole = put(fmt::format("\\x{{{:02x}}}", c));
            // Skips one byte only, so a good character right after a broken lead is still
            // recognised.
            ++i;
        } else if ((cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) {
            whole = put(fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(cp)));
            i += len;
        } else {
            whole = put(text.substr(i, len));
            i += len;
        }
    }
    if (!whole) out += kCut;
    return out;
}

std::string debug_byte_list(std::span<const uint8_t> bytes, size_t max_items) {
    std::string out = "[";
    const size_t n = bytes.size() < max_items ? bytes.size() : max_items;
    for (size_t i = 0; i < n; ++i) {
        if (i) out += ", ";
        out += fmt::format("{}", bytes[i]);
    }
    // Three bytes with a limit of 2 end in ", ..."; a limit of 0 gives "[...]".
    if (n < bytes.size()) out += n ? ", ..." : "...";
    out += "]";
    return out;
}

} // namespace pdf_kiln::util
