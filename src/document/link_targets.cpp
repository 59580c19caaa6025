#include "document/link_targets.hpp"

#include <cmath>

#include "util/utf8.hpp"

namespace pdf_kiln {

namespace {

const Dictionary* dictionary_of(const Object& object) {
    if (const Dictionary* d = object.as_dict()) return d;
    if (const Stream* s = object.as_stream()) return &s->dict;
    return nullptr;
}

// fmin and fmax take the other operand when one is NaN.
float lower(double a, double b) {
    return float(std::fmin(a, b));
}
float upper(double a, double b) {
    return float(std::fmax(a, b));
}

// Whether a link area lies over a span. A line's box reaches above and below its letters, and
// a producer's link rectangle around them as well, so the lines above and below a link touch
// its rectangle: besides meeting it, the span shares at least half the height of the lower of
// the two.
bool covers(const extractors::TextSpan& s, const LinkArea& a) {
    if (!(s.x < a.x1 && s.x + s.width > a.x0 && s.y < a.y1 && s.y + s.height > a.y0))
        return false;
    const float shared = std::fmin(s.y + s.height, a.y1) - std::fmax(s.y, a.y0);
    const float lower = std::fmin(s.height, a.y1 - a.y0);
    return !(lower > 0) || shared >= 0.5f * lower;
}

} // namespace

std::optional<std::string> link_annotation_uri(const PdfDocument& doc, const Annotation& a) {
    if (a.subtype_name != "Link" || !a.dictionary) return std::nullopt;
    const Object* action_entry = a.dictionary->get("A");
    if (!action_entry) return std::nullopt;
    const Object action = doc.resolve_or_keep(*action_entry);
    const Dictionary* d = dictionary_of(action);
    if (!d) return std::nullopt;
    const std::string* kind = d->get_name("S");
    if (!kind || *kind != "URI") return std::nullopt;
    const Object* uri_entry = d->get("URI");
    if (!uri_entry) return std::nullopt;
    const Object uri = doc.resolve_or_keep(*uri_entry);
    const Bytes* bytes = uri.as_string();
    if (!bytes || bytes->empty()) return std::nullopt;
    // URIs are 7-bit text; other bytes are kept where they form UTF-8.
    return util::utf8_lossy(*bytes);
}

std::vector<LinkArea> link_areas(const PdfDocument& doc, const std::vector<Annotation>& annots) {
    std::vector<LinkArea> areas;
    for (const Annotation& a : annots) {
        if (!a.rect) continue;
        auto uri = link_annotation_uri(doc, a);
        if (!uri) continue;
        const auto& r = *a.rect;
        areas.push_back({lower(r[0], r[2]), lower(r[1], r[3]), upper(r[0], r[2]), upper(r[1], r[3]),
                         std::make_shared<const std::string>(std::move(*uri))});
    }
    return areas;
}

void attach_link_targets(const PdfDocument& doc, uint64_t page_index,
                         std::vector<pipeline::OrderedSpan>& spans) {
    // Links written in place in /Annots are links all the same.
    const auto annots = read_page_annotations(doc, page_index, AnnotEntries::All);
    if (!annots) return;
    const std::vector<LinkArea> areas = link_areas(doc, *annots);
    if (areas.empty()) return;
    for (pipeline::OrderedSpan& o : spans) {
        const extractors::TextSpan& s = o.span;
        for (const LinkArea& a : areas) {
            if (covers(s, a)) {
                o.link_url = a.uri;
                break;
            }
        }
    }
}

} // namespace pdf_kiln
