#include "pipeline/converters/markdown_rtl.hpp"

#include "text/bidi.hpp"
#include "text/char_classes.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::pipeline::converters {

bool is_rtl_or_neutral(std::string_view text) {
    if (text::has_rtl_char(text)) return true;
    const std::string_view s = text::trim_white_space(text);
    if (s.empty()) return true;
    if (text::char_count(s) > 2) return false;
    bool word_char = false;
    util::for_each_code_point(s, [&](char32_t c) {
        word_char = word_char || text::is_ascii_letter(c) || text::is_ascii_digit(c) ||
                    text::is_letter(c) || (c > 0xB1 && text::is_numeric(c));
    });
    return !word_char;
}

} // namespace pdf_kiln::pipeline::converters
