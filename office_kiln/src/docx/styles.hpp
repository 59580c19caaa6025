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

    std::optional<DocxDocDefaults> doc_defaults;
    std::unordered_map<std::string, DocxStyle, pdf_kiln::util::SeededHash, std::equal_to<>> styles;
};

} // namespace office_kiln::docx
