// Line and white-space helpers for the text-level readers of file structure (cross-reference
// sections, trailers, object headers). These readers work on text decoded from bytes with
// invalid UTF-8 replaced, and treat white space in the Unicode sense (tab, LF, VT, FF, CR,
// space, NEL, NBSP and the other Unicode space characters) but never NUL.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pdf_kiln::util {

// True for the Unicode White_Space code points.
bool is_unicode_whitespace(char32_t cp);

// Code points of a UTF-8 text that are not Unicode white space.
size_t non_whitespace_count(std::string_view text);

// `text` without leading and trailing Unicode white space.
std::string_view trim_unicode(std::string_view text);
std::string_view trim_start_unicode(std::string_view text);

// The pieces of `text` between runs of Unicode white space; no empty pieces.
std::vector<std::string_view> split_unicode_whitespace(std::string_view text);

// Lines of a text: LF, CR LF and a lone CR each end a line. The end characters are not part
// of the lines, lines are not trimmed, empty lines between two line ends are kept, and a final
// line is added only when it is not empty. The lines are views into `text`.
std::vector<std::string_view> split_lines_any_eol(std::string_view text);

// The longest prefix of `text` of at most `max_bytes` bytes that ends on a character boundary.
std::string_view utf8_prefix(std::string_view text, size_t max_bytes);

// Parses digits with an optional leading '+' as an unsigned number of the given width; no sign
// alone, no other characters, no overflow.
bool parse_unsigned(std::string_view text, uint64_t max, uint64_t& out);
inline bool parse_u32(std::string_view text, uint32_t& out) {
    uint64_t v = 0;
    if (!parse_unsigned(text, UINT32_MAX, v)) return false;
    out = static_cast<uint32_t>(v);
    return true;
}
inline bool parse_u16(std::string_view text, uint16_t& out) {
    uint64_t v = 0;
    if (!parse_unsigned(text, UINT16_MAX, v)) return false;
    out = static_cast<uint16_t>(v);
    return true;
}
inline bool parse_u64(std::string_view text, uint64_t& out) {
    return parse_unsigned(text, UINT64_MAX, out);
}

} // namespace pdf_kiln::util
