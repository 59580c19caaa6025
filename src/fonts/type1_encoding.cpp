// A text scan of our own rather than FreeType's Type 1 parser: the entries must be read exactly
// as below (first 64 KiB, "dup n /name put" only), also from programs FreeType would reject.
#include "fonts/type1_encoding.hpp"

#include <algorithm>
#include <string_view>

#include "fonts/glyph_names.hpp"
#include "log.hpp"

namespace pdf_kiln::fonts {

namespace {

constexpr std::string_view kTarget = "pdf_kiln::fonts::type1_encoding";
constexpr size_t kWindow = 65536;

// Font-program whitespace here is tab, line feed, carriage return and space only.
bool is_space(char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

bool is_name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_';
}

size_t skip_space(std::string_view s, size_t pos) {
    while (pos < s.size() && is_space(s[pos])) ++pos;
    return pos;
}

// Reads one "dup <code> /<name> put" entry whose "dup" ends at `pos`; on success stores the
// character and returns the position after "put".
std::optional<size_t> read_entry(std::string_view s, size_t pos, CodeCharMap& map) {
    pos = skip_space(s, pos);
    const size_t digits = pos;
    uint32_t code = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        code = std::min<uint32_t>(code * 10 + uint32_t(s[pos] - '0'), 1000);
        ++pos;
    }
    if (pos == digits || code >= 256) return std::nullopt;
    pos = skip_space(s, pos);
    if (pos >= s.size() || s[pos] != '/') return std::nullopt;
    const size_t name_start = ++pos;
    while (pos < s.size() && is_name_char(s[pos])) ++pos;
    if (pos == name_start) return std::nullopt;
    const std::string_view name = s.substr(name_start, pos - name_start);
    pos = skip_space(s, pos);
    if (s.substr(pos, 3) != "put") return std::nullopt;
    if (auto cp = glyph_name_to_unicode(name)) map[static_cast<uint8_t>(code)] = *cp;
    return pos + 3;
}

} // namespace

std::optional<CodeCharMap> parse_type1_builtin_encoding(ByteView program) {
    if (program.size() < 9) return std::nullopt;
    const std::string_view window = as_text(program.first(std::min(program.size(), kWindow)));
    const size_t encoding = window.find("/Encoding");
    if (encoding == std::string_view::npos) return std::nullopt;

    const size_t after = skip_space(window, encoding + 9);
    if (window.size() - after >= 16 && window.substr(after, 16) == "StandardEncoding") {
        log::debug(kTarget, "Type 1 font uses StandardEncoding (predefined)");
        return std::nullopt;
    }

    CodeCharMap map;
    size_t pos = encoding;
    while (true) {
        const size_t dup = window.find("dup", pos);
        if (dup == std::string_view::npos) break;
        if (auto next = read_entry(window, dup + 3, map)) {
            pos = *next;
        } else {
            pos = dup + 3;
        }
        const size_t look = skip_space(window, pos);
        const std::string_view rest = window.substr(look);
        if (rest.starts_with("readonly") || rest.starts_with("def")) break;
    }
    if (map.empty()) return std::nullopt;
    log::debug(kTarget, "Type 1 built-in encoding parsed: {} character mappings", map.size());
    return map;
}

} // namespace pdf_kiln::fonts
