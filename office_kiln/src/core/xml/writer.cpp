/*
 * Escapes text and assembles XML markup in one growing string. The escaping functions append to a
 * buffer, copying unchanged stretches whole and putting replacements between them. The writer's
 * methods build on these: before writing a tag they let a flag left by the previous call decide
 * whether a new line starts, then set that flag for the next call. Start and end tags move the
 * depth that sets the indentation, so the caller must pair them.
 */
#include "core/xml/writer.hpp"

namespace office_kiln::core::xml {

// Bytes from `run` up to `i` need no change and are copied in one go when a replacement is due.
// For "a<b", "a" and "&lt;" go out at i = 1, `run` becomes 2, and the last append adds "b".
void append_escaped(std::string& out, std::string_view text) {
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char* rep = nullptr;
        switch (text[i]) {
        case '&': rep = "&amp;"; break;
        case '<': rep = "&lt;"; break;
        case '>': rep = "&gt;"; break;
        case '\'': rep = "&apos;"; break;
        case '"': rep = "&quot;"; break;
        default: continue;
        }
        out.append(text.substr(run, i - run));
        out.append(rep);
        run = i + 1;
    }
    out.append(text.substr(run));
}

namespace {

// The length of the valid UTF-8 sequence starting at `i` (its lead byte at least 0x80), or 0.
size_t utf8_sequence(std::string_view s, size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF; // range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        // A smaller second byte would be an overlong form of a character that fits in two bytes;
        // the F0 case below does the same for three.
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F; // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        if (b == 0xF0) lo = 0x90;
        // Anything higher would pass U+10FFFF, the last code point.
        if (b == 0xF4) hi = 0x8F;
    } else {
        // A continuation byte without a lead, C0 or C1 (overlong forms only), or F5 and above.
        return 0;
    }
    // Must come before the reads below, which would otherwise run past a sequence cut off at the
    // end.
    if (i + len > s.size()) return 0;
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    if (b1 < lo || b1 > hi) return 0;
    for (size_t k = 2; k < len; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    return len;
}

} // namespace

namespace {

void append_xml_safe(std::string& out, std::string_view text, bool escape) {
    size_t run = 0; // start of the bytes not yet copied
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        const char* rep = nullptr;
        size_t skip = 1;
        if (c < 0x80) {
            // Without escaping the switch sees a blank for every ASCII byte, so only the control
            // character test in the default branch applies.
            switch (escape ? c : 0x20) {
            case '&': rep = "&amp;"; break;
            case '<': rep = "&lt;"; break;
            case '>': rep = "&gt;"; break;
            case '\'': rep = "&apos;"; break;
            case '"': rep = "&quot;"; break;
            default:
                if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') {
                    ++i;
                    continue;
                }
                rep = ""; // a forbidden control character
            }
        } else {
            skip = utf8_sequence(text, i);
            if (skip == 0) {
                rep = "\xEF\xBF\xBD";
                // Only one byte is passed over, so the next is judged afresh: a final E2 82 gives
                // two U+FFFD, while C3 followed by "(" gives one and keeps the "(".
                skip = 1;
            } else if (skip == 3 && c == 0xEF && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
                       static_cast<unsigned char>(text[i + 2]) >= 0xBE) {
                rep = ""; // U+FFFE, U+FFFF
            } else {
                i += skip;
                continue;
            }
        }
        out.append(text.substr(run, i - run));
        out.append(rep);
        i += skip;
        run = i;
    }
    out.append(text.substr(run));
}

} // namespace

void append_escaped_xml_safe(std::string& out, std::string_view text) {
    append_xml_safe(out, text, true);
}

std::string xml_safe_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_xml_safe(out, text, false);
    return out;
}

std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_escaped(out, text);
    return out;
}

void Writer::line_break() {
    // The flag starts out false, so nothing precedes the first output. It and the depth survive
    // clear_written(), so a later piece still begins with its line break.
    if (line_break_next_ && indent_ > 0) {
        out_.push_back('\n');
        out_.append(depth_ * static_cast<size_t>(indent_), ' ');
    }
}

void Writer::declaration() {
    line_break();
    out_.append(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)");
    line_break_next_ = true;
}

// Leaves the tag unclosed for the caller to finish with ">" or "/>". Only attribute values are
// escaped; names and keys go out as given.
void Writer::open_tag(std::string_view name, const Attr* b, const Attr* e) {
    line_break();
    out_.push_back('<');
    out_.append(name);
    for (const Attr* a = b; a != e; ++a) {
        out_.push_back(' ');
        out_.append(a->first);
        out_.append("=\"");
        escaped(a->second);
        out_.push_back('"');
    }
}

void Writer::start(std::string_view name, std::initializer_list<Attr> attrs) {
    open_tag(name, attrs.begin(), attrs.end());
    out_.push_back('>');
    ++depth_;
    line_break_next_ = true;
}

void Writer::start(std::string_view name, const std::vector<Attr>& attrs) {
    open_tag(name, attrs.data(), attrs.data() + attrs.size());
    out_.push_back('>');
    ++depth_;
    line_break_next_ = true;
}

void Writer::empty(std::string_view name, std::initializer_list<Attr> attrs) {
    open_tag(name, attrs.begin(), attrs.end());
    out_.append("/>");
    line_break_next_ = true;
}

void Writer::empty(std::string_view name, const std::vector<Attr>& attrs) {
    open_tag(name, attrs.data(), attrs.data() + attrs.size());
    out_.append("/>");
    line_break_next_ = true;
}

void Writer::end(std::string_view name) {
    // Lowered before the line break so that the end tag lines up with its start tag. At zero it
    // stays there, as the unsigned depth would wrap.
    if (depth_ > 0) --depth_;
    line_break();
    out_.append("</");
    out_.append(name);
    out_.push_back('>');
    line_break_next_ = true;
}

void Writer::text(std::string_view t) {
    escaped(t);
    // Cleared even for empty text, so text_element with no text gives `<a></a>` on one line.
    line_break_next_ = false;
}

// The depth stays as it was, so the markup should close what it opens; line breaks inside it get
// no indentation.
void Writer::raw_element(std::string_view markup) {
    line_break();
    out_.append(markup);
    line_break_next_ = true;
}

void Writer::text_element(std::string_view name, std::string_view t,
                          std::initializer_list<Attr> attrs) {
    start(name, attrs);
    text(t);
    end(name);
}

} // namespace office_kiln::core::xml
