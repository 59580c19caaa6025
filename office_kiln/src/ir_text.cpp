/*
 * Turns inline content and elements into plain text, metadata into package properties and colours
 * into hex digits, and measures and trims UTF-8. The two trim functions share one decoder and one
 * white space test; the full trim runs the start trim first, then walks back from the end.
 * Trimming gives a view into the caller's text, so that text must outlive the result.
 */
#include "ir_text.hpp"

namespace office_kiln {

std::string inline_text_with_breaks(const std::vector<InlineContent>& content) {
    std::string out;
    for (const auto& c : content) {
        if (const auto* t = c.text())
            out += t->text;
        else if (std::holds_alternative<LineBreak>(c.value))
            out += '\n';
    }
    return out;
}

std::string elements_plain_text(const Elements& elements) {
    std::string out;
    bool first = true;
    for (const auto& e : elements) {
        if (!first) out += ' ';
        first = false;
        if (const auto* p = e.get<IrParagraph>()) out += inline_text_with_breaks(p->content);
    }
    return out;
}

core::CoreProperties core_properties_of(const IrMetadata& m) {
    core::CoreProperties props;
    props.title = m.title;
    props.subject = m.subject;
    props.creator = m.author;
    props.description = m.description;
    // With no keywords the property is left untouched rather than assigned an empty list.
    if (!m.keywords.empty()) props.keywords = m.keywords;
    props.created = m.created;
    props.modified = m.modified;
    return props;
}

std::string hex_rgb(const RgbColor& c) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string s;
    for (const uint8_t v : {c.red, c.green, c.blue}) {
        s += kDigits[v >> 4];
        s += kDigits[v & 15];
    }
    return s;
}

namespace {

// The code point starting at s[i] and its length; a broken sequence counts as one byte.
char32_t decode_at(std::string_view s, size_t i, size_t& len) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        len = 1;
        return b;
    }
    const size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    // A stray continuation byte, or a sequence cut off by the end of the text, gives U+FFFD, which
    // is no white space, so trimming stops there.
    if (n == 1 || i + n > s.size()) {
        len = 1;
        return 0xFFFD;
    }
    // The mask keeps the lead byte's payload bits: for E3 80 80, n is 3, the mask 0x0F leaves 3,
    // and two shifts by six make U+3000.
    char32_t cp = b & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    len = n;
    return cp;
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

} // namespace

std::string_view trim_unicode_space_start(std::string_view s) {
    size_t begin = 0;
    while (begin < s.size()) {
        size_t len = 0;
        if (!is_unicode_space(decode_at(s, begin, len))) break;
        begin += len;
    }
    return s.substr(begin);
}

std::string_view trim_unicode_space(std::string_view s) {
    s = trim_unicode_space_start(s);
    const size_t begin = 0;
    size_t end = s.size();
    while (end > begin) {
        // Step back to the start of the last code point.
        size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        size_t len = 0;
        // A code point that does not reach exactly to end has broken bytes after it, so nothing
        // more is cut.
        if (!is_unicode_space(decode_at(s, start, len)) || start + len != end) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

size_t utf8_length(std::string_view s) {
    size_t n = 0;
    for (const char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

} // namespace office_kiln
