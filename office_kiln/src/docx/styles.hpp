// The style sheet (the "styles" part): document defaults and every style by its id, and the
// heading level a paragraph style gives through its basedOn chain.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "docx/model.hpp"
#include "docx/reading.hpp"
#include "util/seeded_hash.hpp"

namespace office_kiln::docx {

class DocxStyles {
public:
    // How many styles a heading-level lookup visits: the style and up to 20 ancestors. The
    // bound also ends a basedOn cycle.
    static constexpr size_t kMaxStylesVisited = 21;

    static DocxResult<DocxStyles> parse(std::string_view xml);

    // The style stored under exactly this id, or null.
    const DocxStyle* find(std::string_view style_id) const;
    // The outline level (0-based) that the style, or the nearest ancestor on its basedOn
    // chain, carries in its paragraph properties.
    std::optional<uint8_t> heading_level(std::string_view style_id) const;
    // The list numbering that the style, or the nearest ancestor on its basedOn chain, carries
    // in its paragraph properties.
    std::optional<DocxNumberingRef> list_numbering(std::string_view style_id) const;
    // The first value `get` gives along the style's basedOn chain (the style, then its
    // ancestors), visiting at most kMaxStylesVisited styles.
    template <class Get>
    auto inherited(std::string_view style_id, Get&& get) const -> decltype(get(DocxStyle{})) {
        const DocxStyle* style = find(style_id);
        for (size_t visited = 0; style && visited < kMaxStylesVisited; ++visited) {
            if (auto v = get(*style)) return v;
            if (!style->based_on) break;
            style = find(*style->based_on);
        }
        return {};
    }

    // The paragraph style marked as the default one (w:default="1"): the style of every
    // paragraph that names none.
    std::optional<std::string> default_paragraph_style;
    // Likewise the table style of every table that names none.
    std::optional<std::string> default_table_style;

    std::optional<DocxDocDefaults> doc_defaults;
    std::unordered_map<std::string, DocxStyle, pdf_kiln::util::SeededHash, std::equal_to<>> styles;
};

} // namespace office_kiln::docx
