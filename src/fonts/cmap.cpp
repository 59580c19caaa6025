#include "fonts/cmap.hpp"

#include <algorithm>

#include <re2/re2.h>

#include "fonts/scalar.hpp"
#include "log.hpp"
#include "util/debug_text.hpp"
#include "util/seeded_hash.hpp"
#include "util/text_lines.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::fonts {

namespace {

constexpr std::string_view kTarget = "pdf_kiln::fonts::cmap";

// Unicode White_Space: the ASCII controls and space, U+0085 and the separators (\p{Z}). RE2's
// own \s knows only ASCII, and CMap producers do emit no-break spaces between entries.
#define KILN_WS "[\\t\\n\\x{0B}\\f\\r\\x{85}\\p{Z}]"

struct Patterns {
    RE2 codespace_pair{"<([^>]*)>" KILN_WS "*<([^>]*)>"};
    RE2 bfchar_pair{"<([^>]*)>" KILN_WS "*<([^>]*)>"};
    RE2 array_item{"<([^>]*)>"};
    RE2 bfrange_triple{"<([^>]*)>" KILN_WS "*<([^>]*)>" KILN_WS "*<([^>]*)>"};
    RE2 bfrange_array{"<([^>]*)>" KILN_WS "*<([^>]*)>" KILN_WS "*\\[((?:" KILN_WS "*<[^>]+>" KILN_WS
                      "*)+)\\]"};
    RE2 wmode{"/WMode" KILN_WS "+([0-9]+)" KILN_WS "+def"};
    RE2 notdef_triple{"<([^>]*)>" KILN_WS "*<([^>]*)>" KILN_WS "*<([^>]*)>"};
};

#undef KILN_WS

// Compiled once per process on first use; RE2 matchers are safe to share between threads.
const Patterns& patterns() {
    static const Patterns p;
    return p;
}

// The same matches found by hand in text that is all ASCII, as nearly every CMap is: a small
// document's few fonts then never load the regular-expression library, whose loading costs more
// than reading them. In ASCII the white space above is tab to carriage return and space.
bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool ascii_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

size_t skip_ascii_space(std::string_view s, size_t pos) {
    while (pos < s.size() && ascii_space(s[pos])) ++pos;
    return pos;
}

// What a match tried at one '<' came to: its end, or the position of the first group's '>'
// when it failed after that group (every start before that '>' fails alike, since it goes on
// from the same '>'), or nothing at all when no '>' follows (no later start can match).
struct GroupMatch {
    size_t end = 0;
    bool matched = false;
    bool hopeless = false;
};

// `count` groups "<...>" with white space between them, from `at` (where s[at] is '<'): the
// groups' insides go to `groups`.
GroupMatch match_groups(std::string_view s, size_t at, size_t count, std::string_view* groups) {
    size_t pos = at;
    size_t first_close = 0;
    for (size_t i = 0; i < count; ++i) {
        if (i) pos = skip_ascii_space(s, pos);
        if (pos >= s.size() || s[pos] != '<') return {first_close, false, false};
        const size_t close = s.find('>', pos + 1);
        if (close == std::string_view::npos) return {first_close, false, i == 0};
        groups[i] = s.substr(pos + 1, close - pos - 1);
        if (i == 0) first_close = close;
        pos = close + 1;
    }
    return {pos, true, false};
}

// The leftmost place where `count` such groups match in `s` from `from`; its end, or nothing.
template <class Rest>
std::optional<size_t> find_groups(std::string_view s, size_t from, size_t count,
                                  std::string_view* groups, Rest&& rest) {
    size_t at = s.find('<', from);
    while (at != std::string_view::npos) {
        GroupMatch m = match_groups(s, at, count, groups);
        if (m.hopeless) return std::nullopt;
        if (m.matched) {
            if (auto end = rest(m.end)) return end;
            m.end = static_cast<size_t>(groups[0].data() + groups[0].size() - s.data());
        }
        at = s.find('<', m.end + 1);
    }
    return std::nullopt;
}

std::optional<size_t> find_groups(std::string_view s, size_t from, size_t count,
                                  std::string_view* groups) {
    return find_groups(s, from, count, groups, [](size_t end) { return std::optional(end); });
}

// After two groups: white space, then "[" items "]" where each item is a group of at least one
// character with white space around it, and at least one item; the end and the inside of the
// brackets.
std::optional<size_t> match_array_tail(std::string_view s, size_t pos, std::string_view& inside) {
    pos = skip_ascii_space(s, pos);
    if (pos >= s.size() || s[pos] != '[') return std::nullopt;
    const size_t open = pos + 1;
    pos = open;
    bool any = false;
    while (true) {
        pos = skip_ascii_space(s, pos);
        if (pos >= s.size()) return std::nullopt;
        if (s[pos] == ']') {
            if (!any) return std::nullopt;
            inside = s.substr(open, pos - open);
            return pos + 1;
        }
        if (s[pos] != '<') return std::nullopt;
        const size_t close = s.find('>', pos + 1);
        if (close == std::string_view::npos || close == pos + 1) return std::nullopt;
        any = true;
        pos = close + 1;
    }
}

// The first "/WMode <digits> def" with white space between, as PartialMatch finds it.
bool find_wmode(std::string_view s, std::string_view& digits) {
    constexpr std::string_view kKey = "/WMode";
    for (size_t at = s.find(kKey); at != std::string_view::npos; at = s.find(kKey, at + 1)) {
        size_t pos = at + kKey.size();
        const size_t spaced = skip_ascii_space(s, pos);
        if (spaced == pos) continue;
        size_t end = spaced;
        while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
        if (end == spaced) continue;
        pos = skip_ascii_space(s, end);
        if (pos == end || s.substr(pos, 3) != "def") continue;
        digits = s.substr(spaced, end - spaced);
        return true;
    }
    return false;
}

size_t scalar_count(std::string_view s) {
    size_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// Lines split at line feeds, a carriage return before the line feed removed.
template <class F> void for_each_line(std::string_view text, F&& f) {
    size_t start = 0;
    while (true) {
        const size_t nl = text.find('\n', start);
        std::string_view line =
            text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        f(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
}

std::optional<uint32_t> hex_number(std::string_view group) {
    return parse_hex_u32(remove_whitespace(group));
}

// The destination text of a bfchar entry or bfrange array item.
std::optional<std::string> destination_text(std::string_view group, bool allow_names) {
    if (allow_names) {
        if (auto special = destination_special_name(group)) return special;
    }
    const std::string h = remove_whitespace(group);
    const size_t n = h.size();
    if (n == 0) return std::nullopt;
    if (n <= 6) {
        auto v = parse_hex_u32(h);
        if (!v || !is_unicode_scalar(*v)) return std::nullopt;
        return scalar_text(*v);
    }
    if (n == 8) {
        auto v = parse_hex_u32(h);
        if (!v) return std::nullopt;
        if (auto text = utf16_value_text(*v)) return text;
        std::string out;
        for (std::string_view half :
             {std::string_view(h).substr(0, 4), std::string_view(h).substr(4)}) {
            auto cp = parse_hex_u32(half);
            if (cp && is_unicode_scalar(*cp)) append_scalar(out, *cp);
        }
        if (out.empty()) return std::nullopt;
        return out;
    }
    // Several UTF-16 units without pairing: each four-digit piece that is a character counts.
    std::string out;
    for (size_t i = 0; i < n; i += 4) {
        auto cp = parse_hex_u32(std::string_view(h).substr(i, 4));
        if (cp && is_unicode_scalar(*cp)) append_scalar(out, *cp);
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// The mapping counts of one parse, so a hostile program cannot grow the work without bound.
class Budget {
public:
    // Whether `n` more mappings fit; the first refusal is logged.
    bool take(uint64_t n) {
        if (exhausted_ || used_ + n > kMaxCMapMappings) {
            if (!exhausted_)
                log::warn(kTarget, "CMap maps more than {} codes; ignoring the remaining entries",
                          kMaxCMapMappings);
            exhausted_ = true;
            return false;
        }
        used_ += n;
        return true;
    }

    // The destination cut to kMaxCodeChars characters; the first cut of a parse is logged.
    std::string bounded(uint32_t code, std::string text) {
        size_t pos = 0, n = 0;
        while (pos < text.size() && n < kMaxCodeChars) {
            (void)next_scalar(text, pos);
            ++n;
        }
        if (pos >= text.size()) return text;
        if (!cut_logged_)
            log::warn(kTarget,
                      "ToUnicode maps code 0x{:X} to {} characters; keeping the first {} (and "
                      "likewise for other codes)",
                      code, scalar_count(text), kMaxCodeChars);
        cut_logged_ = true;
        text.resize(pos);
        return text;
    }

private:
    uint64_t used_ = 0;
    bool exhausted_ = false;
    bool cut_logged_ = false;
};

uint32_t range_count(uint32_t lo, uint32_t hi) {
    return hi < lo ? 0 : std::min(hi - lo, kMaxCMapRangeSpan);
}

// Each "<a> <b>" pair of `line` in turn, as FindAndConsume finds them; `f` answers whether to
// go on.
template <class F> void for_each_pair(std::string_view line, bool ascii, F&& f) {
    if (ascii) {
        std::string_view g[2];
        size_t from = 0;
        while (auto end = find_groups(line, from, 2, g)) {
            if (!f(g[0], g[1])) return;
            from = *end;
        }
        return;
    }
    re2::StringPiece input(line.data(), line.size());
    re2::StringPiece a, b;
    while (RE2::FindAndConsume(&input, patterns().bfchar_pair, &a, &b))
        if (!f(std::string_view(a.data(), a.size()), std::string_view(b.data(), b.size()))) return;
}

// The first "<a> <b> <c>" of `line`, as PartialMatch finds it.
bool find_triple(std::string_view line, bool ascii, std::string_view* g) {
    if (ascii) return find_groups(line, 0, 3, g).has_value();
    re2::StringPiece g1, g2, g3;
    if (!RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), patterns().bfrange_triple,
                           &g1, &g2, &g3))
        return false;
    g[0] = std::string_view(g1.data(), g1.size());
    g[1] = std::string_view(g2.data(), g2.size());
    g[2] = std::string_view(g3.data(), g3.size());
    return true;
}

void parse_bfchar_block(std::string_view block, bool ascii, CMap& cmap, Budget& budget) {
    for_each_line(block, [&](std::string_view line) {
        for_each_pair(line, ascii, [&](std::string_view src, std::string_view dst) {
            auto code = hex_number(src);
            if (!code) return true;
            auto text = destination_text(dst, true);
            if (!text) return true;
            if (!budget.take(1)) return false;
            std::string bounded = budget.bounded(*code, std::move(*text));
            log::trace(kTarget, "ToUnicode bfchar: 0x{:02X} -> {}", *code,
                       util::debug_quote(bounded));
            cmap.mappings.insert_or_assign(*code, std::move(bounded));
            return true;
        });
    });
}

// The first "<lo> <hi> [<a> <b> ...]" of `line`, as PartialMatch finds it: the two groups and
// the array's items.
bool find_range_array(std::string_view line, bool ascii, std::string_view* g,
                      std::vector<std::string_view>& items) {
    std::string_view inside;
    if (ascii) {
        if (!find_groups(line, 0, 2, g,
                         [&](size_t end) { return match_array_tail(line, end, inside); }))
            return false;
        std::string_view item;
        size_t from = 0;
        while (auto end = find_groups(inside, from, 1, &item)) {
            items.push_back(item);
            from = *end;
        }
        return true;
    }
    const Patterns& p = patterns();
    re2::StringPiece g1, g2, g3;
    if (!RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), p.bfrange_array, &g1, &g2,
                           &g3))
        return false;
    g[0] = std::string_view(g1.data(), g1.size());
    g[1] = std::string_view(g2.data(), g2.size());
    re2::StringPiece rest = g3;
    re2::StringPiece item;
    while (RE2::FindAndConsume(&rest, p.array_item, &item))
        items.emplace_back(item.data(), item.size());
    return true;
}

void parse_bfrange_line(std::string_view line, bool ascii, CMap& cmap, Budget& budget) {
    std::string_view g[3];
    std::vector<std::string_view> items;
    if (find_range_array(line, ascii, g, items)) {
        auto lo = hex_number(g[0]);
        auto hi = hex_number(g[1]);
        if (!lo || !hi) return;
        const uint32_t expected = *hi - *lo + 1; // 32-bit wrap-around, as codes wrap
        if (items.size() != expected)
            log::warn(kTarget,
                      "ToUnicode bfrange array size mismatch: expected {} entries for range "
                      "0x{:X}-0x{:X}, got {}",
                      expected, *lo, *hi, items.size());
        const size_t take = std::min<size_t>(items.size(), expected);
        std::vector<std::pair<uint32_t, std::string>> entries;
        entries.reserve(take);
        for (size_t i = 0; i < take; ++i) {
            auto text = destination_text(items[i], false);
            if (!text) return; // one bad item drops the whole entry
            const uint32_t code = *lo + static_cast<uint32_t>(i);
            entries.emplace_back(code, budget.bounded(code, std::move(*text)));
        }
        if (!budget.take(entries.size())) return;
        log::trace(kTarget, "ToUnicode bfrange: {} mappings parsed", entries.size());
        for (auto& [code, text] : entries) cmap.mappings.insert_or_assign(code, std::move(text));
        return;
    }

    if (!find_triple(line, ascii, g)) return;
    auto lo = hex_number(g[0]);
    auto hi = hex_number(g[1]);
    auto d = hex_number(g[2]);
    if (!lo || !hi || !d) return;
    const uint32_t count = range_count(*lo, *hi);
    uint64_t base = *d;
    if (*d >= 0x10000) {
        if (auto text = utf16_value_text(*d)) {
            size_t pos = 0;
            base = next_scalar(*text, pos);
        }
    }
    if (!budget.take(uint64_t(count) + 1)) return;
    size_t mapped = 0;
    for (uint32_t i = 0; i <= count; ++i) {
        if (!is_unicode_scalar(base + i)) continue;
        cmap.mappings.insert_or_assign(*lo + i, scalar_text(static_cast<uint32_t>(base + i)));
        ++mapped;
    }
    log::trace(kTarget, "ToUnicode bfrange: {} mappings parsed", mapped);
}

void parse_notdef_blocks(std::string_view text, bool ascii, CMap& cmap, Budget& budget) {
    for (std::string_view block : cmap_blocks(text, "beginnotdefrange", "endnotdefrange")) {
        for_each_line(block, [&](std::string_view line) {
            std::string_view g[3];
            if (!find_triple(line, ascii, g)) return;
            auto lo = hex_number(g[0]);
            auto hi = hex_number(g[1]);
            if (!lo || !hi) return;
            const std::string_view dst = g[2];
            std::optional<std::string> dest = destination_special_name(dst);
            if (!dest) {
                auto v = hex_number(dst);
                if (!v) return;
                if (*v < 0x10000) {
                    if (!is_unicode_scalar(*v)) return;
                    dest = scalar_text(*v);
                } else {
                    dest = utf16_value_text(*v);
                    if (!dest) return;
                }
            }
            const uint32_t count = range_count(*lo, *hi);
            if (!budget.take(uint64_t(count) + 1)) return;
            for (uint32_t i = 0; i <= count; ++i) cmap.mappings.try_emplace(*lo + i, *dest);
            log::trace(kTarget, "ToUnicode notdefrange: {} mappings parsed", uint64_t(count) + 1);
        });
    }
}

// Long runs of consecutive single-character mappings become ranges, which keeps the large
// CMaps of CJK fonts small in memory.
void compact(CMap& cmap) {
    constexpr size_t kMinRun = 256;
    std::vector<std::pair<uint32_t, uint32_t>> singles;
    for (const auto& [code, text] : cmap.mappings) {
        if (auto cp = single_scalar(text)) singles.emplace_back(code, *cp);
    }
    if (singles.size() < kMinRun) return;
    std::sort(singles.begin(), singles.end());
    size_t start = 0;
    for (size_t i = 1; i <= singles.size(); ++i) {
        const bool continues = i < singles.size() && singles[i - 1].first != UINT32_MAX &&
                               singles[i].first == singles[i - 1].first + 1 &&
                               singles[i].second == singles[i - 1].second + 1;
        if (continues) continue;
        if (i - start >= kMinRun) {
            cmap.ranges.push_back(
                {singles[start].first, singles[i - 1].first, singles[start].second});
            for (size_t j = start; j < i; ++j) cmap.mappings.erase(singles[j].first);
        }
        start = i;
    }
    std::sort(cmap.ranges.begin(), cmap.ranges.end(),
              [](const CMapRange& a, const CMapRange& b) { return a.lo < b.lo; });
}

} // namespace

size_t CMapCodeHash::operator()(uint32_t code) const noexcept {
    static const uint64_t key = util::seeded_hash("pdf_kiln::fonts::cmap codes");
    uint64_t x = (code ^ key) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 32;
    return static_cast<size_t>(x);
}

std::optional<std::string> CMap::lookup(uint32_t code) const {
    if (auto it = mappings.find(code); it != mappings.end()) return it->second;
    auto it = std::upper_bound(ranges.begin(), ranges.end(), code,
                               [](uint32_t c, const CMapRange& r) { return c < r.lo; });
    if (it == ranges.begin()) return std::nullopt;
    --it;
    if (code > it->hi) return std::nullopt;
    const uint64_t cp = uint64_t(it->first) + (code - it->lo);
    if (!is_unicode_scalar(cp)) return std::nullopt;
    return scalar_text(static_cast<uint32_t>(cp));
}

Result<CMap> parse_cmap(ByteView bytes) {
    const std::string text = util::utf8_lossy(bytes);
    const bool ascii = is_ascii(text);
    CMap cmap;

    if (auto wmode = parse_cmap_wmode(text)) cmap.wmode = *wmode;
    if (cmap.wmode == 1) log::trace(kTarget, "CMap declares /WMode 1 (vertical writing)");

    for (std::string_view block : cmap_blocks(text, "begincodespacerange", "endcodespacerange")) {
        for_each_line(block, [&](std::string_view line) {
            uint8_t width = 1;
            for_each_pair(line, ascii, [&](std::string_view a, std::string_view b) {
                if (scalar_count(remove_whitespace(a)) > 3 ||
                    scalar_count(remove_whitespace(b)) > 3)
                    width = 2;
                return true;
            });
            if (width > cmap.code_width) {
                cmap.code_width = width;
                log::trace(kTarget, "ToUnicode codespacerange: code_width set to {}", width);
            }
        });
    }

    // bfchar and bfrange blocks in document order, so later entries replace earlier ones. A
    // program ends at its last endcmap: blocks some writers leave after it (a Latin range of
    // another encoding appended to an Arabic one) map nothing the font draws.
    Budget budget;
    std::string_view view(text);
    if (const size_t open = view.find("begincmap"); open != std::string_view::npos)
        if (const size_t close = view.rfind("endcmap");
            close != std::string_view::npos && close > open)
            view = view.substr(0, close);
    size_t pos = 0;
    while (true) {
        const size_t begin = view.find("beginbf", pos);
        if (begin == std::string_view::npos) break;
        const size_t body = begin + 7;
        const std::string_view rest = view.substr(body);
        if (rest.starts_with("char")) {
            const size_t end = view.find("endbfchar", body + 4);
            if (end == std::string_view::npos) {
                pos = body;
                continue;
            }
            parse_bfchar_block(view.substr(body + 4, end - body - 4), ascii, cmap, budget);
            pos = end + 9;
        } else if (rest.starts_with("range")) {
            const size_t end = view.find("endbfrange", body + 5);
            if (end == std::string_view::npos) {
                pos = body;
                continue;
            }
            for_each_line(view.substr(body + 5, end - body - 5), [&](std::string_view line) {
                parse_bfrange_line(line, ascii, cmap, budget);
            });
            pos = end + 10;
        } else {
            pos = body;
        }
    }

    parse_notdef_blocks(view, ascii, cmap, budget);
    compact(cmap);
    return cmap;
}

std::optional<uint8_t> parse_cmap_wmode(std::string_view text) {
    std::string uncommented;
    uncommented.reserve(text.size());
    bool first = true;
    for_each_line(text, [&](std::string_view line) {
        if (!first) uncommented.push_back('\n');
        first = false;
        uncommented.append(line.substr(0, line.find('%')));
    });
    std::string_view digits;
    if (is_ascii(uncommented)) {
        if (!find_wmode(uncommented, digits)) return std::nullopt;
    } else {
        re2::StringPiece found;
        if (!RE2::PartialMatch(uncommented, patterns().wmode, &found)) return std::nullopt;
        digits = std::string_view(found.data(), found.size());
    }
    auto value = parse_u32(digits, 10);
    if (!value) return std::nullopt;
    if (*value <= 1) return static_cast<uint8_t>(*value);
    log::warn(kTarget,
              "Non-standard /WMode {} in CMap stream; falling back to horizontal (WMode 0)",
              *value);
    return std::nullopt;
}

std::vector<std::string_view> cmap_blocks(std::string_view text, std::string_view begin,
                                          std::string_view end) {
    std::vector<std::string_view> blocks;
    size_t pos = 0;
    while (true) {
        const size_t b = text.find(begin, pos);
        if (b == std::string_view::npos) break;
        const size_t body = b + begin.size();
        const size_t e = text.find(end, body);
        if (e == std::string_view::npos) break;
        blocks.push_back(text.substr(body, e - body));
        pos = e + end.size();
    }
    return blocks;
}

std::optional<std::string> destination_special_name(std::string_view text) {
    std::string_view t = util::trim_unicode(text);
    if (t.size() >= 2 && t.front() == '<' && t.back() == '>')
        t = util::trim_unicode(t.substr(1, t.size() - 2));
    std::string lower(t);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (lower == "space") return std::string(" ");
    if (lower == "tab") return std::string("\t");
    if (lower == "newline") return std::string("\n");
    if (lower == "carriage return") return std::string("\r");
    return std::nullopt;
}

std::optional<std::string> utf16_value_text(uint32_t value) {
    const uint32_t high = value >> 16;
    const uint32_t low = value & 0xFFFF;
    if (high >= 0xD800 && high <= 0xDBFF && low >= 0xDC00 && low <= 0xDFFF)
        return scalar_text(0x10000 + ((high & 0x3FF) << 10) + (low & 0x3FF));
    if (is_unicode_scalar(value)) return scalar_text(value);
    return std::nullopt;
}

std::string remove_whitespace(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        const size_t start = pos;
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            // Fast path for the ASCII hex digits that make up nearly every group.
            const char c = text[pos++];
            if (!(c == ' ' || (c >= '\t' && c <= '\r'))) out.push_back(c);
            continue;
        }
        if (!util::is_unicode_whitespace(next_scalar(text, pos)))
            out.append(text.substr(start, pos - start));
    }
    return out;
}

bool cmap_has_mappings(std::shared_ptr<const CMap> cmap) {
    return cmap && (!cmap->mappings.empty() || !cmap->ranges.empty());
}

} // namespace pdf_kiln::fonts
