/*
 * Lends cmaps in two passes over the same slots. The first picks one donor cmap for each base
 * name, compared without its subset prefix; the second points each receiving slot at a copy that
 * holds the donor's cmap. The donors are settled before a slot changes, so a receiver may stand
 * before its donor in the span.
 */
#include "fonts/truetype_cmap_lending.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "log.hpp"

namespace pdf_kiln::fonts {

namespace {

// The best candidate so far for one stripped name, with the count and full name the next candidate
// is compared against.
struct Donor {
    std::shared_ptr<const TrueTypeCMap> cmap;
    std::string base_font;
    size_t entries = 0;
};

} // namespace

std::string_view strip_subset_prefix(std::string_view name) {
    // A bare "ABCDEF+" has only seven characters and stays whole, so stripping never leaves an
    // empty name.
    if (name.size() > 7 && name[6] == '+' &&
        std::all_of(name.begin(), name.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; }))
        return name.substr(7);
    return name;
}

bool receives_lent_cmap(const FontInfo& f) {
    if (!f.is_type0()) return false;
    using Kind = FontEncoding::Kind;
    const bool identity = f.encoding.kind == Kind::Identity ||
                          (f.encoding.kind == Kind::Standard &&
                           f.encoding.name.find("Identity") != std::string::npos);
    return identity && !f.truetype_cmap_value();
}

std::shared_ptr<const FontInfo> with_lent_cmap(const FontInfo& font,
                                               std::shared_ptr<const TrueTypeCMap> cmap) {
    FontInfo copy = font;
    copy.unicode_cache = std::make_shared<Guarded<UnicodeCache>>();
    copy.code_chars = std::make_shared<CodeCharTable>();
    copy.byte_chars = {};
    copy.truetype_cmap = {};
    copy.truetype_cmap.set(std::move(cmap));
    return std::make_shared<const FontInfo>(std::move(copy));
}

void lend_truetype_cmaps(std::span<std::shared_ptr<const FontInfo>* const> fonts) {
    std::unordered_map<std::string, Donor> donors;
    for (const std::shared_ptr<const FontInfo>* slot : fonts) {
        const FontInfo* font = slot->get();
        if (!font) continue;
        auto cmap = font->truetype_cmap_value();
        if (!cmap) continue;
        const size_t entries = cmap->glyph_to_char.size();
        const std::string key(strip_subset_prefix(font->base_font));
        const auto it = donors.find(key);
        // With equal counts AAAAAA+Arial beats BBBBBB+Arial: the tie compares the names with their
        // prefixes, since both share the stripped key.
        if (it == donors.end() || entries > it->second.entries ||
            (entries == it->second.entries && font->base_font < it->second.base_font))
            donors.insert_or_assign(key, Donor{std::move(cmap), font->base_font, entries});
    }
    if (donors.empty()) return;

    for (std::shared_ptr<const FontInfo>* slot : fonts) {
        // A bare pointer into the slot's font: the copy is built from it before the assignment
        // below lets the old font go.
        const FontInfo* font = slot->get();
        if (!font || !receives_lent_cmap(*font)) continue;
        const auto it = donors.find(std::string(strip_subset_prefix(font->base_font)));
        if (it == donors.end()) continue;
        log::info("pdf_kiln::fonts::font_dict",
                  "Sharing TrueType cmap ({} entries) to '{}' (Identity-H, no embedded font)",
                  it->second.entries, font->base_font);
        *slot = with_lent_cmap(*font, it->second.cmap);
    }
}

} // namespace pdf_kiln::fonts
