/*
 * Turns the raw text spans of a page into the final ordered list with cleaned text and character
 * positions. lay_out_page_spans runs the steps in a fixed order: spans off the page go first, the
 * rest are turned to the displayed page and sorted, annotation text is appended, and only then is
 * the text itself edited. The turning functions work on one span, with the page's rotation and
 * media box from page_turn, and have an exact counterpart for the way back.
 */
#include "document/page_layout.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "document/load_scope.hpp"
#include "document/running_text.hpp"
#include "layout/char_positions.hpp"
#include "layout/glyph_repairs.hpp"
#include "layout/page_order.hpp"
#include "layout/script_spans.hpp"
#include "text/span_spacing.hpp"
#include "text_string.hpp"
#include "util/text_lines.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln {

namespace {

// Annotation spans are numbered apart from content spans, whose numbers start at 0 on every
// page.
constexpr uint64_t kAnnotationSequenceBase = 2'000'000;
// /F bits that keep an annotation off the screen: Invisible, Hidden, NoView.
constexpr int64_t kUnseenFlags = 0x23;

// U+200B, the zero width space, is in the range too; replace_special_spaces removes it, while the
// others become a plain space.
bool is_special_space(char32_t c) {
    return (c >= 0x2000 && c <= 0x200B) || c == 0x202F || c == 0x205F;
}

std::optional<float> number_of(const Object& o) {
    const auto v = o.as_number();
    if (!v) return std::nullopt;
    return static_cast<float>(*v);
}

// Makes a span of a stamp or free text annotation; other subtypes, hidden annotations and ones
// without text or a usable Rect give nullopt. Only annotations listed by reference are read.
std::optional<TextSpan> annotation_span(const PdfDocument& doc, const Object& element,
                                        uint64_t position) {
    const auto ref = element.as_reference();
    if (!ref) return std::nullopt;
    // Read once per page; kept, a document's tens of thousands of link annotations would fill
    // the object cache.
    auto loaded = [&] {
        // The lambda limits the bypass to this one load; later loads, such as an indirect Rect,
        // use the cache as usual.
        const ObjectCacheBypass read_once;
        return doc.load_object(*ref);
    }();
    if (!loaded) return std::nullopt;
    const Dictionary* annot = loaded->as_dict();
    if (!annot) return std::nullopt;

    const Object* subtype_value = annot->get("Subtype");
    const std::string* subtype_name = subtype_value ? subtype_value->as_name() : nullptr;
    if (!subtype_name) return std::nullopt;
    std::string subtype = *subtype_name;
    for (char& c : subtype)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (subtype == "popup" || subtype == "widget") return std::nullopt;
    // Any one of the bits is enough: flags of 2 are caught by the mask 0x23, flags of 4 are not. A
    // missing or non-integer F counts as visible.
    if (const Object* f = annot->get("F"))
        if (const auto flags = f->as_integer(); flags && (*flags & kUnseenFlags))
            return std::nullopt;
    if (subtype != "stamp" && subtype != "freetext") return std::nullopt;

    std::string text;
    if (const Object* contents = annot->get("Contents"))
        if (const Bytes* s = contents->as_string())
            text = std::string(util::trim_unicode(decode_text_string(*s)));
    // Contents comes first; when it is missing or only white space, the text drawn by the
    // appearance is used.
    if (text.empty()) {
        auto shown = doc.extract_appearance_text(*annot);
        if (!shown) return std::nullopt;
        text = std::string(util::trim_unicode(*shown));
        if (text.empty()) return std::nullopt;
    }

    const Object* rect_value = annot->get("Rect");
    if (!rect_value) return std::nullopt;
    Object rect_object = *rect_value;
    if (const auto r = rect_value->as_reference()) {
        auto rect_loaded = doc.load_object(*r);
        if (!rect_loaded) return std::nullopt;
        rect_object = std::move(*rect_loaded);
    }
    const Array* rect = rect_object.as_array();
    if (!rect || rect->size() != 4) return std::nullopt;
    std::array<float, 4> r{};
    for (size_t i = 0; i < 4; ++i) {
        const auto v = number_of((*rect)[i]);
        if (!v) return std::nullopt;
        r[i] = *v;
    }

    TextSpan span;
    span.text = std::move(text);
    // Rect may name any two opposite corners: [100 700 50 650] gives x 50, y 650 and a size of 50
    // by 50. A flat rectangle gets a side of 1, so the span has an area.
    span.x = std::fmin(r[0], r[2]);
    span.y = std::fmin(r[1], r[3]);
    span.width = std::fmax(std::fabs(r[2] - r[0]), 1.0f);
    span.height = std::fmax(std::fabs(r[3] - r[1]), 1.0f);
    span.sequence = kAnnotationSequenceBase + position;
    span.font_size = 12.0f;
    return span;
}

} // namespace

// The box is given as its lower left and upper right corners and widened by 2 units. A span is
// kept if any part overlaps: with a right edge of 612, one starting at 613 stays and one at 614
// goes. NaN coordinates fail the comparisons, so such spans are dropped.
void drop_spans_outside_box(std::vector<TextSpan>& spans, const std::array<float, 4>& box) {
    const float llx = box[0] - 2.0f, lly = box[1] - 2.0f;
    const float urx = box[2] + 2.0f, ury = box[3] + 2.0f;
    std::erase_if(spans, [&](const TextSpan& s) {
        return !(s.x < urx && s.y < ury && s.x + s.width > llx && s.y + s.height > lly);
    });
}

// The remainder keeps the sign in C++, so -90 needs the added 360 to become 270; 450 becomes 90.
int32_t normalized_rotation(int32_t rotate) {
    const int32_t r = rotate % 360;
    return r < 0 ? r + 360 : r;
}

// Maps two opposite corners relative to the box's lower left corner, then takes their bounds. In a
// box of 612 by 792 at rotation 90, a span at (100, 700) sized 50 by 10 lands at (700, 462) sized
// 10 by 50. Other rotations leave the span untouched.
void turn_span_to_display_frame(TextSpan& span, int32_t rotation, const std::array<float, 4>& box) {
    const float llx = box[0], lly = box[1];
    const float w = box[2] - box[0], h = box[3] - box[1];
    float x = span.x, y = span.y, width = span.width, height = span.height;
    if (width < 0) {
        x += width;
        width = -width;
    }
    if (height < 0) {
        y += height;
        height = -height;
    }
    const float rx0 = x - llx, ry0 = y - lly, rx1 = rx0 + width, ry1 = ry0 + height;
    float ax = 0, ay = 0, bx = 0, by = 0;
    switch (rotation) {
    case 90: ax = ry0, ay = w - rx0, bx = ry1, by = w - rx1; break;
    case 180: ax = w - rx0, ay = h - ry0, bx = w - rx1, by = h - ry1; break;
    case 270: ax = h - ry0, ay = rx0, bx = h - ry1, by = rx1; break;
    default: return;
    }
    const auto low = [](float a, float b) {
        const float m = std::fmin(a, b);
        return std::isnan(m) ? a : m;
    };
    span.x = low(ax, bx) + llx;
    span.y = low(ay, by) + lly;
    span.width = std::fabs(ax - bx);
    span.height = std::fabs(ay - by);
}

// At 180 every span is turned, at 90 and 270 only those with a rotation of their own. Code that
// turns spans back has to ask the same question, or it would move spans that stayed in place.
bool span_turned_to_display_frame(const TextSpan& span, int32_t rotation) {
    return rotation == 180 || ((rotation == 90 || rotation == 270) && span.rotation != 0.0f);
}

PageTurn page_turn(const PdfDocument& doc, uint64_t page_index) {
    PageTurn turn;
    const auto box = doc.page_media_box(page_index);
    if (!box) return turn;
    const auto rotate = doc.page_rotation(page_index);
    turn.rotation = normalized_rotation(rotate ? *rotate : 0);
    // Rotations that are no quarter turn, such as 45, count as none, as does a rotation that
    // cannot be read.
    if (turn.rotation != 90 && turn.rotation != 180 && turn.rotation != 270) turn.rotation = 0;
    turn.box = *box;
    return turn;
}

// Inverse of turn_span_to_display_frame, given the same rotation and box. The sizes are swapped
// back first because the positions depend on them: (700, 462) sized 10 by 50 gives x = 612 - 462 -
// 50 = 100 and y = 700.
void turn_span_back_to_user_space(TextSpan& span, int32_t rotation,
                                  const std::array<float, 4>& box) {
    const float llx = box[0], lly = box[1];
    const float w = box[2] - box[0], h = box[3] - box[1];
    const float dx = span.x - llx, dy = span.y - lly;
    float rx0 = 0, ry0 = 0, width = 0, height = 0;
    switch (rotation) {
    case 90:
        width = span.height, height = span.width;
        ry0 = dx, rx0 = w - dy - width;
        break;
    case 180:
        width = span.width, height = span.height;
        rx0 = w - dx - width, ry0 = h - dy - height;
        break;
    case 270:
        width = span.height, height = span.width;
        rx0 = dy, ry0 = h - dx - height;
        break;
    default: return;
    }
    span.x = rx0 + llx;
    span.y = ry0 + lly;
    span.width = width;
    span.height = height;
}

std::vector<TextSpan> annotation_spans(const PdfDocument& doc, uint64_t page_index) {
    std::vector<TextSpan> out;
    auto page = doc.get_page(page_index);
    if (!page || !page->as_dict()) return out;
    const Object* annots_value = page->as_dict()->get("Annots");
    if (!annots_value) return out;
    Object annots = *annots_value;
    if (const auto r = annots_value->as_reference()) {
        auto loaded = doc.load_object(*r);
        if (!loaded) return out;
        annots = std::move(*loaded);
    }
    const Array* list = annots.as_array();
    if (!list) return out;
    // The index counts skipped entries too, so a span's sequence number reflects its place in
    // Annots.
    for (size_t i = 0; i < list->size(); ++i)
        if (auto span = annotation_span(doc, (*list)[i], i)) out.push_back(std::move(*span));
    return out;
}

void replace_special_spaces(std::vector<TextSpan>& spans) {
    for (TextSpan& span : spans) {
        // Each of these spaces is written with the lead byte 0xE2.
        if (span.text.find('\xE2') == std::string::npos) continue;
        // Dashes, bullets and many other characters share that lead byte, so the text is rebuilt
        // only when a special space is really there.
        bool any = false;
        util::for_each_code_point(span.text, [&](char32_t c) { any = any || is_special_space(c); });
        if (!any) continue;
        std::string out;
        out.reserve(span.text.size());
        util::for_each_code_point(span.text, [&](char32_t c) {
            if (c == 0x200B) return;
            if (is_special_space(c))
                out += ' ';
            else
                util::append_utf8(out, c);
        });
        span.text = std::move(out);
    }
}

void split_glued_words(std::vector<TextSpan>& spans) {
    // glued_word_boundary gives at most one place, so a span gains one space per call.
    for (TextSpan& span : spans)
        if (const auto at = text::glued_word_boundary(span)) span.text.insert(*at, 1, ' ');
}

Result<std::vector<TextSpan>> lay_out_page_spans(const PdfDocument& doc, uint64_t page_index,
                                                 std::vector<TextSpan> spans,
                                                 const std::vector<TextChar>* chars) {
    bool repaired = false;
    if (!spans.empty()) {
        // Has to come before the turn, while the spans still share user space with the media box.
        if (auto box = doc.page_media_box(page_index)) drop_spans_outside_box(spans, *box);
        if (!spans.empty()) {
            layout::repair_symbol_font_decimal_signs(spans);
            repaired = true;
        }
    }
    if (repaired && spans.size() >= 2) layout::join_drop_capitals(spans);

    const PageTurn page = page_turn(doc, page_index);
    const auto turn = [&](TextSpan& s) {
        if (span_turned_to_display_frame(s, page.rotation))
            turn_span_to_display_frame(s, page.rotation, page.box);
    };
    // Turned before ordering, so that the order follows the page as displayed.
    for (TextSpan& s : spans) turn(s);

    spans = layout::order_page_spans(std::move(spans));
    spans = layout::order_rotated_spans(std::move(spans));

    // Added after the sorting, so annotation text follows the content in the order of Annots.
    for (TextSpan& s : annotation_spans(doc, page_index)) {
        turn(s);
        spans.push_back(std::move(s));
    }

    // Runs once annotation spans are in the list and before the text is edited. Its failure is the
    // one error that fails the whole layout.
    if (Status marked = mark_running_text_artifacts(doc, page_index, spans); !marked)
        return fail(std::move(marked.error()));

    replace_special_spaces(spans);
    split_glued_words(spans);
    layout::convert_script_spans(spans);
    layout::compose_spacing_accents(spans);

    const auto rotate = doc.page_rotation(page_index);
    // At 180 every span has been moved, so no character positions are assigned. For other
    // rotations this comes last, after the steps that add, remove or convert characters, so the
    // positions are matched to the final text.
    if (normalized_rotation(rotate ? *rotate : 0) != 180) {
        if (chars) {
            layout::assign_char_positions(spans, *chars);
        } else if (auto own = doc.extract_chars(page_index, {}, {})) {
            layout::assign_char_positions(spans, *own);
        }
    }
    return spans;
}

} // namespace pdf_kiln
