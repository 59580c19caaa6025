#include "extractors/truetype_cmap_sharing.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>

#include "extractors/text.hpp"
#include "fonts/font_dict.hpp"
#include "log.hpp"

namespace pdf_kiln::extractors {

namespace {

struct Donor {
    std::shared_ptr<const fonts::TrueTypeCMap> cmap;
    std::string base_font;
    size_t entries = 0;
};

bool receives(const fonts::FontInfo& f) {
    if (!f.is_type0()) return false;
    using Kind = fonts::FontEncoding::Kind;
    return f.encoding.kind == Kind::Identity ||
           (f.encoding.kind == Kind::Standard &&
            f.encoding.name.find("Identity") != std::string::npos);
}

} // namespace

std::string_view strip_subset_prefix(std::string_view name) {
    if (name.size() > 7 && name[6] == '+' &&
        std::all_of(name.begin(), name.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; }))
        return name.substr(7);
    return name;
}

void share_truetype_cmaps(TextExtractor& ex) {
    if (ex.fonts.empty()) return;
    std::unordered_map<std::string, Donor> donors;
    for (const auto& [name, font] : ex.fonts) {
        if (!font) continue;
        auto cmap = font->truetype_cmap_value();
        if (!cmap) continue;
        const size_t entries = cmap->glyph_to_char.size();
        const std::string key(strip_subset_prefix(font->base_font));
        const auto it = donors.find(key);
        if (it == donors.end() || entries > it->second.entries ||
            (entries == it->second.entries && font->base_font < it->second.base_font))
            donors.insert_or_assign(key, Donor{std::move(cmap), font->base_font, entries});
    }
    if (donors.empty()) return;

    for (auto& [name, font] : ex.fonts) {
        if (!font || font->truetype_cmap_value() || !receives(*font)) continue;
        const auto it = donors.find(std::string(strip_subset_prefix(font->base_font)));
        if (it == donors.end()) continue;
        log::info("pdf_kiln::extractors::text",
                  "Sharing TrueType cmap ({} entries) to '{}' (Identity-H, no embedded font)",
                  it->second.entries, font->base_font);
        // A private copy: caches and other extractors keep the font as it was built. The copy
        // starts with empty text caches, since its codes now map differently.
        fonts::FontInfo copy = *font;
        copy.unicode_cache = std::make_shared<Guarded<fonts::UnicodeCache>>();
        copy.byte_chars = {};
        copy.truetype_cmap = {};
        copy.truetype_cmap.set(it->second.cmap);
        font = std::make_shared<const fonts::FontInfo>(std::move(copy));
    }
}

} // namespace pdf_kiln::extractors
