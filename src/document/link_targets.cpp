#include "document/link_targets.hpp"

#include <algorithm>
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
    if (!(s.x < a.x1 && s.x + s.width > a.x0 && s.y < a.y1 && s.y + s.height > a.y0)) return false;
    const float shared = std::fmin(s.y + s.height, a.y1) - std::fmax(s.y, a.y0);
    const float lower = std::fmin(s.height, a.y1 - a.y0);
    return !(lower > 0) || shared >= 0.5f * lower;
}

// Where each character of a span lies along x: its first byte and its left and right edge.
struct CharExtent {
    size_t byte = 0;
    float left = 0, right = 0;
};

// The characters of a horizontal, left-to-right span with their extents, from the laid-out
// positions or the advances; empty when the span does not say where its characters lie.
std::vector<CharExtent> char_extents(const extractors::TextSpan& s) {
    if (s.rotation != 0 || s.wmode != 0 || s.rtl_run) return {};
    std::vector<CharExtent> out;
    for (size_t pos = 0; pos < s.text.size();) {
        out.push_back({pos, 0, 0});
        util::next_code_point(s.text, pos);
    }
    const size_t n = out.size();
    const bool positioned = s.char_positions.size() == n;
    const bool widths = s.char_widths.size() == n;
    if (n == 0 || (!positioned && !widths)) return {};
    float pen = s.x;
    for (size_t k = 0; k < n; ++k) {
        const float left = positioned ? s.char_positions[k] : pen;
        const float right = widths      ? left + s.char_widths[k]
                            : k + 1 < n ? s.char_positions[k + 1]
                                        : s.x + s.width;
        out[k].left = std::fmin(left, right);
        out[k].right = std::fmax(left, right);
        pen = right;
    }
    return out;
}

// A line that holds several links, one after another, is often one span. When link areas
// with different targets that lie side by side cover the span, it is cut where the target
// changes, so that each link keeps its own text. Overlapping areas are left to the
// first-area rule. Returns the pieces, or nothing when the span stays whole.
std::optional<std::vector<pipeline::OrderedSpan>>
split_at_links(const pipeline::OrderedSpan& o, const std::vector<const LinkArea*>& covering) {
    if (covering.size() < 2 || o.aux_text) return std::nullopt;
    bool distinct = false;
    for (size_t i = 0; i < covering.size(); ++i)
        for (size_t j = i + 1; j < covering.size(); ++j) {
            const LinkArea& a = *covering[i];
            const LinkArea& b = *covering[j];
            if (a.x0 < b.x1 && b.x0 < a.x1) return std::nullopt;
            distinct = distinct || *a.uri != *b.uri;
        }
    if (!distinct) return std::nullopt;
    const std::vector<CharExtent> chars = char_extents(o.span);
    if (chars.empty()) return std::nullopt;

    // Each character goes with the area that holds its middle, or with none.
    std::vector<const LinkArea*> owner(chars.size(), nullptr);
    for (size_t k = 0; k < chars.size(); ++k) {
        const float mid = 0.5f * (chars[k].left + chars[k].right);
        for (const LinkArea* a : covering)
            if (mid >= a->x0 && mid < a->x1) {
                owner[k] = a;
                break;
            }
    }

    std::vector<pipeline::OrderedSpan> pieces;
    const extractors::TextSpan& s = o.span;
    for (size_t begin = 0; begin < chars.size();) {
        size_t end = begin + 1;
        while (end < chars.size() && owner[end] == owner[begin]) ++end;
        pipeline::OrderedSpan piece = o;
        extractors::TextSpan& p = piece.span;
        const size_t from = chars[begin].byte;
        const size_t to = end < chars.size() ? chars[end].byte : s.text.size();
        p.text = s.text.substr(from, to - from);
        p.x = chars[begin].left;
        p.width = chars[end - 1].right - chars[begin].left;
        if (s.char_widths.size() == chars.size())
            p.char_widths.assign(s.char_widths.begin() + std::ptrdiff_t(begin),
                                 s.char_widths.begin() + std::ptrdiff_t(end));
        if (s.char_positions.size() == chars.size())
            p.char_positions.assign(s.char_positions.begin() + std::ptrdiff_t(begin),
                                    s.char_positions.begin() + std::ptrdiff_t(end));
        if (owner[begin]) piece.link_url = owner[begin]->uri;
        pieces.push_back(std::move(piece));
        begin = end;
    }
    if (pieces.size() < 2) return std::nullopt;
    return pieces;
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
    // The page comes from the page cache: searching the page tree for every page of a long
    // document would cost time growing with the square of its length.
    const auto page = doc.get_page(page_index);
    if (!page) return;
    const Dictionary* dict = page->as_dict();
    if (!dict) return;
    // Links written in place in /Annots are links all the same.
    const auto annots = annotations_in_page(doc, *dict, AnnotEntries::All);
    if (!annots) return;
    const std::vector<LinkArea> areas = link_areas(doc, *annots);
    if (areas.empty()) return;
    std::vector<pipeline::OrderedSpan> out;
    out.reserve(spans.size());
    std::vector<const LinkArea*> covering;
    for (pipeline::OrderedSpan& o : spans) {
        covering.clear();
        for (const LinkArea& a : areas)
            if (covers(o.span, a)) covering.push_back(&a);
        if (auto pieces = split_at_links(o, covering)) {
            for (pipeline::OrderedSpan& p : *pieces) out.push_back(std::move(p));
            continue;
        }
        if (!covering.empty()) o.link_url = covering.front()->uri;
        out.push_back(std::move(o));
    }
    spans = std::move(out);
}

} // namespace pdf_kiln
