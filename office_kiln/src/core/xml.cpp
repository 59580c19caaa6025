/*
 * Turns the raw bytes and reader events of an XML part into values that callers can use.
 * transcode_xml_to_utf8 works on the whole text; the other functions take a start tag or a reader.
 * Attribute lookups come in two sorts: some return views of the raw value with references still in
 * it, others return owned strings decoded by unescape_text. That function and read_element_text
 * share append_reference for decoding. skip_element and read_element_text need the element's start
 * tag to have been read already, and consume everything through its matching end tag.
 */
#include "core/xml.hpp"

#include <charconv>

#include <fmt/format.h>

#include "core/xml/encoding.hpp"
#include "util/text_lines.hpp"
#include "util/utf8.hpp"

namespace office_kiln::core::xml {

namespace {

std::string lossy(std::string_view s) {
    return pdf_kiln::util::utf8_lossy(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

// The first occurrence of `needle` in `hay`, comparing ASCII letters without case.
size_t find_ascii_nocase(std::string_view hay, std::string_view needle) {
    if (needle.size() > hay.size()) return std::string_view::npos;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
        size_t j = 0;
        while (j < needle.size() && lower(hay[i + j]) == lower(needle[j])) ++j;
        if (j == needle.size()) return i;
    }
    return std::string_view::npos;
}

} // namespace

// An empty result means there is no converted text and the caller still has only its own bytes:
// they are valid UTF-8 already, the label is unquoted, unknown or UTF-8, or decoding failed.
std::optional<std::string> transcode_xml_to_utf8(std::string_view bytes) {
    if (pdf_kiln::util::is_valid_utf8(bytes)) return std::nullopt;
    // The bytes are known not to be UTF-8, so the declaration is searched for in a lossy copy of
    // the first 200.
    const std::string head = lossy(bytes.substr(0, 200));
    std::string label = "iso-8859-1";
    if (const size_t at = head.find("encoding="); at != std::string::npos) {
        // "encoding=" is 9 characters long, so this is where the opening quote must be.
        const size_t q = at + 9;
        if (q >= head.size() || (head[q] != '"' && head[q] != '\'')) return std::nullopt;
        const size_t close = head.find(head[q], q + 1);
        label = head.substr(q + 1, close == std::string::npos ? std::string::npos : close - q - 1);
    }
    auto encoding = encoding_for_label(label);
    if (!encoding || *encoding == "UTF-8") return std::nullopt;
    std::string_view body = bytes;
    std::string_view enc = *encoding;
    // A byte order mark outranks the declared label, and is removed so that it does not end up in
    // the text.
    if (body.size() >= 3 && body.substr(0, 3) == "\xEF\xBB\xBF") {
        enc = "UTF-8";
        body.remove_prefix(3);
    } else if (body.size() >= 2 && body.substr(0, 2) == "\xFF\xFE") {
        enc = "UTF-16LE";
        body.remove_prefix(2);
    } else if (body.size() >= 2 && body.substr(0, 2) == "\xFE\xFF") {
        enc = "UTF-16BE";
        body.remove_prefix(2);
    }
    auto text = decode_to_utf8(enc, body);
    if (!text) return std::nullopt;
    if (text->size() > 8) {
        // The declaration has to agree with the converted text, so encoding="windows-1252" becomes
        // encoding="utf-8" with its quotes kept.
        const size_t at = find_ascii_nocase(*text, "encoding=");
        if (at != std::string::npos) {
            const size_t q = at + 9;
            if (q < text->size() && ((*text)[q] == '"' || (*text)[q] == '\'')) {
                const size_t close = text->find((*text)[q], q + 1);
                if (close != std::string::npos) text->replace(q + 1, close - q - 1, "utf-8");
            }
        }
    }
    return text;
}

// Tells three outcomes apart: an error, no such attribute, and a value. The name must match with
// its prefix, and a malformed attribute fails the call only if it comes before the match.
CoreResult<std::optional<std::string_view>> get_attr(const StartTag& tag, std::string_view name) {
    auto attrs = tag.attributes(false);
    while (auto a = attrs.next()) {
        if (!*a) return core_fail(CoreError::xml_attribute(std::move(a->error())));
        if ((*a)->key != name) continue;
        const std::string_view v = (*a)->value;
        if (auto bad = check_utf8(v)) return core_fail(CoreError::utf8(*bad));
        return std::optional<std::string_view>(v);
    }
    return std::optional<std::string_view>();
}

// Returns the value without checking that it is UTF-8; required_attr adds that check.
CoreResult<std::string_view> required_attr_bytes(const StartTag& tag, std::string_view name) {
    auto attrs = tag.attributes(false);
    while (auto a = attrs.next()) {
        if (!*a) return core_fail(CoreError::xml_attribute(std::move(a->error())));
        if ((*a)->key == name) return (*a)->value;
    }
    return core_fail(CoreError::missing_attribute(lossy(name), lossy(tag.local_name())));
}

CoreResult<std::string_view> required_attr(const StartTag& tag, std::string_view name) {
    auto v = required_attr_bytes(tag, name);
    if (!v) return v;
    if (auto bad = check_utf8(*v)) return core_fail(CoreError::utf8(*bad));
    return v;
}

CoreResult<std::optional<std::string>> get_attr_local_unescaped(const StartTag& tag,
                                                                std::string_view local) {
    auto attrs = tag.attributes(true);
    while (auto a = attrs.next()) {
        // Unlike get_attr, this passes over malformed attributes and keeps looking.
        if (!*a) continue;
        const std::string_view key = (*a)->key;
        // The prefix is ignored, so "id" finds both "id" and "r:id", whichever comes first.
        const size_t colon = key.find(':');
        const bool match =
            key == local || (colon != std::string_view::npos && key.substr(colon + 1) == local);
        if (!match) continue;
        auto v = unescape_text((*a)->value);
        if (!v) return core_fail(std::move(v.error()));
        return std::optional<std::string>(std::move(*v));
    }
    return std::optional<std::string>();
}

bool read_on_off_attr(const StartTag& tag, std::string_view name) {
    auto v = get_attr(tag, name);
    // The element's presence alone means on, so a missing or unreadable attribute gives true.
    // Otherwise only the three spellings below, in lower case, mean off.
    if (!v || !*v) return true;
    const std::string_view s = **v;
    return !(s == "false" || s == "off" || s == "0");
}

CoreResult<std::optional<std::string>> find_embed_attr(const StartTag& tag) {
    auto attrs = tag.attributes(false);
    while (auto a = attrs.next()) {
        if (!*a) return core_fail(CoreError::xml_attribute(std::move(a->error())));
        const std::string_view key = (*a)->key;
        // The document chooses its own namespace prefix, so any prefix is accepted before "embed".
        if (key != "embed" && !key.ends_with(":embed")) continue;
        auto v = unescape_text((*a)->value);
        if (!v) return core_fail(std::move(v.error()));
        return std::optional<std::string>(std::move(*v));
    }
    return std::optional<std::string>();
}

std::optional<int64_t> parse_plain_i64(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // parse_unsigned would take a second "+".
    if (text.empty() || text[0] == '+') return std::nullopt;
    // The negative range reaches one further than the positive: 9223372036854775808 is allowed
    // only after a minus sign.
    const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    uint64_t v = 0;
    if (!pdf_kiln::util::parse_unsigned(text, limit, v)) return std::nullopt;
    if (!negative) return static_cast<int64_t>(v);
    // That one magnitude does not fit in int64_t, so it cannot be converted and then negated like
    // the others.
    return v == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(v);
}

// `name` is the reference without its "&" and ";". On an error `out` is left as it was.
CoreResult<void> append_reference(std::string& out, std::string_view name) {
    if (name == "lt")
        out.push_back('<');
    else if (name == "gt")
        out.push_back('>');
    else if (name == "amp")
        out.push_back('&');
    else if (name == "apos")
        out.push_back('\'');
    else if (name == "quot")
        out.push_back('"');
    else if (name.size() >= 2 && name[0] == '#') {
        // "#x41" is read in base 16 and "#65" in base 10, both giving "A". Only a lower-case "x"
        // marks hexadecimal.
        const bool hex = name[1] == 'x';
        const std::string_view digits = name.substr(hex ? 2 : 1);
        uint32_t cp = 0;
        auto [p, ec] =
            std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
        // from_chars stops quietly at the first character it can't use, so the end pointer is
        // checked too. Zero, surrogates and values above 0x10FFFF are refused.
        const bool ok = !digits.empty() && ec == std::errc() &&
                        p == digits.data() + digits.size() && digits[0] != '+' &&
                        digits[0] != '-' && cp != 0 && cp <= 0x10FFFF &&
                        !(cp >= 0xD800 && cp <= 0xDFFF);
        if (!ok)
            return core_fail(
                CoreError::xml(fmt::format("invalid character reference '&{};'", lossy(name))));
        pdf_kiln::util::append_utf8(out, static_cast<char32_t>(cp));
    } else {
        return core_fail(
            CoreError::xml(fmt::format("unknown entity reference '&{};'", lossy(name))));
    }
    return {};
}

CoreResult<std::string> unescape_text(std::string_view raw) {
    std::string out;
    // A reference is longer than the character it stands for, so the result fits in the raw size.
    out.reserve(raw.size());
    size_t pos = 0;
    while (pos < raw.size()) {
        const size_t amp = raw.find('&', pos);
        if (amp == std::string_view::npos) {
            out.append(raw.substr(pos));
            break;
        }
        out.append(raw.substr(pos, amp - pos));
        const size_t semi = raw.find(';', amp + 1);
        if (semi == std::string_view::npos)
            return core_fail(CoreError::xml(
                fmt::format("'&' at position {} does not start a reference ended by ';'", amp)));
        // In "a&lt;b" the ampersand is at 1 and the semicolon at 4, so "lt" is passed and reading
        // resumes at 5. Decoded text is not scanned again: "&amp;lt;" gives "&lt;".
        if (auto r = append_reference(out, raw.substr(amp + 1, semi - amp - 1)); !r)
            return core_fail(std::move(r.error()));
        pos = semi + 1;
    }
    return out;
}

CoreResult<void> skip_element(Reader& reader) {
    // Counts the open elements, beginning with the one whose start tag the caller has read. After
    // an empty element there is no end tag to match, and this would run on into its siblings.
    size_t depth = 1;
    for (;;) {
        auto ev = next_event(reader);
        if (!ev) return core_fail(std::move(ev.error()));
        switch (ev->kind) {
        case EventKind::Start: ++depth; break;
        case EventKind::End:
            if (depth == 1) return {};
            --depth;
            break;
        // Input that ends early counts as success.
        case EventKind::Eof: return {};
        default: break;
        }
    }
}

// Text in nested elements is included: the content "a<b>c</b>d" gives "acd".
CoreResult<std::string> read_element_text(Reader& reader) {
    std::string text;
    size_t depth = 1;
    for (;;) {
        auto ev = next_event(reader);
        if (!ev) return core_fail(std::move(ev.error()));
        switch (ev->kind) {
        case EventKind::Start: ++depth; break;
        case EventKind::End:
            if (depth == 1) return text;
            --depth;
            break;
        case EventKind::Text: {
            auto t = unescape_text(ev->data);
            if (!t) return core_fail(std::move(t.error()));
            text += *t;
            break;
        }
        // A reference can arrive as an event of its own, with just the name as data, so it is
        // decoded here and joined to the text around it.
        case EventKind::GeneralRef:
            if (auto r = append_reference(text, ev->data); !r)
                return core_fail(std::move(r.error()));
            break;
        // CDATA is literal, so references in it are not decoded; invalid UTF-8 is replaced instead
        // of failing the read.
        case EventKind::CData: text += lossy(ev->data); break;
        case EventKind::Eof: return text;
        default: break;
        }
    }
}

} // namespace office_kiln::core::xml
