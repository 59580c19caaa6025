// Web links of a page: the URI of every Link annotation with a URI action, copied onto the
// ordered spans that its rectangle covers, for the converters to write as links.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "document/document.hpp"
#include "document/annotations.hpp"
#include "pipeline/ordered_span.hpp"

namespace pdf_kiln {

// A link's rectangle, corners ordered, and its target shared by every span it covers.
struct LinkArea {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::shared_ptr<const std::string> uri;
};

// The URI of a Link annotation whose action (/A, followed when it is a reference) is a URI
// action with a non-empty /URI; nothing otherwise.
std::optional<std::string> link_annotation_uri(const PdfDocument& doc, const Annotation& a);

// The link areas of annotations, in their order: Link subtype, a URI, and a /Rect.
std::vector<LinkArea> link_areas(const PdfDocument& doc, const std::vector<Annotation>& annots);

// Sets each span's link target to the first link area that its box meets (strictly: touching
// edges do not count); spans meeting none keep theirs. A span that side-by-side areas with
// different targets cover is cut into pieces, one per link and one per stretch between them,
// each with the span's order. An unreadable annotation list changes nothing.
void attach_link_targets(const PdfDocument& doc, uint64_t page_index,
                         std::vector<pipeline::OrderedSpan>& spans);

} // namespace pdf_kiln
