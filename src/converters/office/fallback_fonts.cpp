#include "converters/office/fallback_fonts.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>

#include "util/utf8.hpp"

namespace pdf_kiln::converters {

namespace oi = office_kiln;

namespace {

// Lists nested deeper than this are not looked into; the IR readers bound nesting well below.
constexpr size_t kMaxWalkDepth = 64;

bool winansi_above_latin1(char32_t c) {
    static constexpr char32_t kMapped[] = {0x0152, 0x0153, 0x0160, 0x0161, 0x0178, 0x017D, 0x017E,
                                           0x0192, 0x02C6, 0x02DC, 0x2013, 0x2014, 0x2018, 0x2019,
                                           0x201A, 0x201C, 0x201D, 0x201E, 0x2020, 0x2021, 0x2022,
                                           0x2026, 0x2030, 0x2039, 0x203A, 0x20AC, 0x2122};
    return std::find(std::begin(kMapped), std::end(kMapped), c) != std::end(kMapped);
}

bool is_cjk(char32_t c) {
    static constexpr std::pair<char32_t, char32_t> kRanges[] = {
        {0x3000, 0x303F}, {0x3040, 0x30FF}, {0x31F0, 0x31FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF},
        {0xA000, 0xA4CF}, {0xAC00, 0xD7AF}, {0xF900, 0xFAFF}, {0xFE30, 0xFE4F}, {0xFF00, 0xFFEF}};
    return std::any_of(std::begin(kRanges), std::end(kRanges),
                       [c](const auto& r) { return c >= r.first && c <= r.second; });
}

template <class Test> bool any_char(std::string_view text, Test test) {
    size_t pos = 0;
    while (pos < text.size())
        if (test(util::next_code_point(text, pos))) return true;
    return false;
}

bool walk(const oi::Elements& elements, bool (*test)(std::string_view), size_t depth);

bool inlines(const std::vector<oi::InlineContent>& content, bool (*test)(std::string_view)) {
    for (const auto& item : content)
        if (const auto* run = item.text(); run && test(run->text)) return true;
    return false;
}

bool list_walk(const oi::IrList& list, bool (*test)(std::string_view), size_t depth) {
    if (depth > kMaxWalkDepth) return false;
    for (const auto& item : list.items) {
        if (walk(item.content, test, depth + 1)) return true;
        if (item.nested && list_walk(*item.nested, test, depth + 1)) return true;
    }
    return false;
}

bool walk(const oi::Elements& elements, bool (*test)(std::string_view), size_t depth) {
    if (depth > kMaxWalkDepth) return false;
    for (const auto& e : elements) {
        if (const auto* h = e.get<oi::IrHeading>()) {
            if (inlines(h->content, test)) return true;
        } else if (const auto* p = e.get<oi::IrParagraph>()) {
            if (inlines(p->content, test)) return true;
        } else if (const auto* t = e.get<oi::IrTable>()) {
            for (const auto& row : t->rows)
                for (const auto& cell : row.cells)
                    if (walk(cell.content, test, depth + 1)) return true;
        } else if (const auto* l = e.get<oi::IrList>()) {
            if (list_walk(*l, test, depth + 1)) return true;
        } else if (const auto* b = e.get<oi::IrTextBox>()) {
            if (walk(b->content, test, depth + 1)) return true;
        }
    }
    return false;
}

struct FontCache {
    std::once_flag once;
    std::optional<std::vector<uint8_t>> bytes;
};

const std::optional<std::vector<uint8_t>>& cached(FontCache& cache,
                                                  const std::vector<std::string>& paths) {
    std::call_once(cache.once, [&] { cache.bytes = read_first_font_file(paths); });
    return cache.bytes;
}

std::optional<std::string> register_font(const oi::DocumentIR& ir,
                                         std::vector<oi::core::EmbeddedFont>& fonts,
                                         bool (*needs)(const oi::Elements&), FontCache& cache,
                                         const std::vector<std::string>& paths,
                                         std::string_view name) {
    const bool needed = std::any_of(ir.sections.begin(), ir.sections.end(),
                                    [&](const oi::IrSection& s) { return needs(s.elements); });
    if (!needed) return std::nullopt;
    const auto& bytes = cached(cache, paths);
    if (!bytes) return std::nullopt;
    const bool present =
        std::any_of(fonts.begin(), fonts.end(), [&](const auto& f) { return f.name == name; });
    if (!present) fonts.push_back({std::string(name), *bytes});
    return std::string(name);
}

} // namespace

bool text_needs_unicode_fallback(std::string_view text) {
    return any_char(text, [](char32_t c) { return c >= 0x100 && !winansi_above_latin1(c); });
}

bool text_has_cjk(std::string_view text) {
    return any_char(text, is_cjk);
}

bool ir_needs_unicode_fallback(const oi::Elements& elements) {
    return walk(elements, text_needs_unicode_fallback, 0);
}

bool ir_needs_cjk(const oi::Elements& elements) {
    return walk(elements, text_has_cjk, 0);
}

std::optional<std::vector<uint8_t>> read_first_font_file(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        std::ifstream in(path, std::ios::binary);
        if (!in) continue;
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
        if (in.bad() || bytes.empty()) continue;
        return bytes;
    }
    return std::nullopt;
}

std::optional<std::string>
register_unicode_fallback_font(const oi::DocumentIR& ir,
                               std::vector<oi::core::EmbeddedFont>& fonts) {
    static FontCache cache;
    static const std::vector<std::string> kPaths = {
        "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
        "/usr/share/fonts/dejavu-sans-fonts/DejaVuSans.ttf",
        "/usr/share/fonts/TTF/DejaVuSans.ttf",
        "/Library/Fonts/DejaVuSans.ttf",
        "/usr/share/fonts/truetype/freefont/FreeSans.ttf",
        "/usr/share/fonts/gnu-free/FreeSans.ttf",
        "/usr/share/fonts/chromeos/noto/NotoSans-Regular.ttf",
        "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
        "/usr/share/fonts/chromeos/croscore/Arimo-Regular.ttf",
        "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf"};
    return register_font(ir, fonts, ir_needs_unicode_fallback, cache, kPaths, kUnicodeFallbackName);
}

std::optional<std::string> register_cjk_fallback_font(const oi::DocumentIR& ir,
                                                      std::vector<oi::core::EmbeddedFont>& fonts) {
    static FontCache cache;
    static const std::vector<std::string> kPaths = {
        "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf",
        "/usr/share/fonts/android/DroidSansFallbackFull.ttf",
        "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf",
        "/usr/share/fonts/chromeos/ko-nanum/NanumGothic.ttf",
        "/usr/share/fonts/opentype/unifont/unifont.otf"};
    return register_font(ir, fonts, ir_needs_cjk, cache, kPaths, kCjkFallbackName);
}

} // namespace pdf_kiln::converters
