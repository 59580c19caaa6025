/*
 * Stamps a text watermark on one page or on all pages of a document held by a DocumentEditor.
 * apply_watermark_edit finds the page boxes, watermark_rectangles turns the placement into
 * rectangles, and watermark_page puts the text in each, either as page content beneath the
 * existing content or as an annotation. The content path first makes sure the page has a suitable
 * font, then builds a fragment and stores it as a new stream. Its new and changed objects go into
 * the editor's modified_objects, new ones under numbers from next_object_number. Pages are
 * addressed by display position, which the editor maps to source pages.
 */
#include "editor/watermark.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "editor/page_edit.hpp"
#include "util/utf8.hpp"
#include "writer/content_stream.hpp"

namespace pdf_kiln {

namespace {

// Moves the origin before flipping the sign, so the same area is covered: x 100 with width -30
// becomes x 70 with width 30. Swapping the two steps would shift the rectangle.
writer::AnnotRect normalised(float x, float y, float w, float h) {
    if (w < 0) x += w, w = -w;
    if (h < 0) y += h, h = -h;
    return {x, y, w, h};
}

float number_at(const std::vector<float>& numbers, size_t i, float fallback) {
    return i < numbers.size() ? numbers[i] : fallback;
}

// Truncation toward zero that saturates, with NaN as 0.
int32_t to_i32(float v) {
    if (std::isnan(v)) return 0;
    // As a float this limit rounds up to 2147483648, so the test catches each value too large for
    // the cast, which would be undefined behaviour.
    if (v >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// At least 1 (NaN included), at most the grid cap.
uint32_t grid_count(float v) {
    // Written as a negation because comparisons with NaN are false; v < 1 would let NaN through to
    // the cast. A fraction is cut off, so 2.9 gives 2.
    if (!(v >= 1)) return 1;
    if (v >= static_cast<float>(kMaxWatermarkGridCells)) return kMaxWatermarkGridCells;
    return static_cast<uint32_t>(v);
}

// The page a display position names in the source, as the save writes it: the editor's page
// order decides, not the source's own tree order.
Result<ObjectRef> page_ref_at(const DocumentEditor& editor, uint64_t position) {
    auto leaf = editor.source_page_ref(editor.page_key(position));
    if (!leaf) return fail(std::move(leaf.error()));
    // A position past the last page and a page without a source reference both end in this error.
    if (position >= editor.page_count() || !*leaf)
        return fail(PdfError::invalid_pdf(fmt::format("Page index {} out of range", position)));
    return **leaf;
}

struct ResolvedPage {
    ObjectRef ref;
    Dictionary dict;
};

Result<ResolvedPage> resolve_page(const DocumentEditor& editor, uint64_t position) {
    auto ref = page_ref_at(editor, position);
    if (!ref) return fail(std::move(ref.error()));
    auto page = editor.held_object(*ref);
    if (!page) return fail(std::move(page.error()));
    const Dictionary* d = page->as_dict();
    if (!d) return fail(PdfError::invalid_pdf("page not a dict"));
    return ResolvedPage{*ref, *d};
}

// A missing entry, or one that is not a dictionary, gives an empty dictionary that the caller can
// fill. Only a reference that cannot be read is an error. The result is a copy, so changes to it
// must be written back.
Result<Dictionary> resolve_dict_entry(const DocumentEditor& editor, const Object* value) {
    if (!value) return Dictionary{};
    if (value->is_dictionary()) return *value->as_dict();
    if (auto r = value->as_reference()) {
        auto taken = editor.held_object(*r);
        if (!taken) return fail(std::move(taken.error()));
        if (taken->is_dictionary()) return *taken->as_dict();
    }
    return Dictionary{};
}

// Does not check the range itself; need_numbers has to succeed first for as many numbers as will
// be taken.
uint32_t take_number(DocumentEditor& editor) {
    return editor.next_object_number++;
}

Status need_numbers(const DocumentEditor& editor, uint32_t count) {
    // Subtracting from the maximum avoids an overflow in the check itself. With count 2 the
    // highest start allowed is 4294967293, which leaves the counter at 4294967295 and not wrapped
    // to 0.
    if (editor.next_object_number == 0 ||
        editor.next_object_number > std::numeric_limits<uint32_t>::max() - count)
        return fail(PdfError::invalid_pdf("No object numbers left for new objects"));
    return {};
}

} // namespace

// Missing parameters take the defaults given at each use, and an unknown placement gives the
// centred box of the last case. On a 612 by 792 page that box starts at 61.2, 237.6 and measures
// 489.6 by 316.8. The y axis points up, as in PDF page space.
std::vector<writer::AnnotRect> watermark_rectangles(uint32_t placement,
                                                    const std::vector<float>& p, float W,
                                                    float H) {
    switch (placement) {
    case 1: {
        // Corners are 0 top left, 1 top right, 2 bottom left, and anything else bottom right. With
        // the default margins, corner 1 of a 612 by 792 page gives a 183.6 by 63.36 box at 408.4,
        // 708.64.
        const int32_t corner = to_i32(number_at(p, 0, 0));
        const float mx = number_at(p, 1, 20), my = number_at(p, 2, 20);
        const float w = 0.3f * W, h = 0.08f * H;
        switch (corner) {
        case 0: return {normalised(mx, H - my - h, w, h)};
        case 1: return {normalised(W - mx - w, H - my - h, w, h)};
        case 2: return {normalised(mx, my, w, h)};
        default: return {normalised(W - mx - w, my, w, h)};
        }
    }
    case 2: {
        // The default 3 by 4 grid splits a 612 by 792 page into cells of 204 by 198, listed row by
        // row from the bottom left.
        const uint32_t columns = grid_count(number_at(p, 0, 3));
        const uint32_t rows = grid_count(number_at(p, 1, 4));
        const float cw = W / static_cast<float>(columns), ch = H / static_cast<float>(rows);
        std::vector<writer::AnnotRect> out;
        out.reserve(size_t{columns} * rows);
        for (uint32_t row = 0; row < rows; ++row)
            for (uint32_t col = 0; col < columns; ++col)
                out.push_back(normalised(static_cast<float>(col) * cw,
                                         static_cast<float>(row) * ch, cw, ch));
        return out;
    }
    case 3:
        return {normalised(number_at(p, 0, 0), number_at(p, 1, 0), number_at(p, 2, 100),
                           number_at(p, 3, 50))};
    default: return {normalised(0.1f * W, 0.3f * H, 0.8f * W, 0.4f * H)};
    }
}

// Gives one box per displayed page, in display order, so an index into the result is a position
// and not a page key.
std::vector<PageBox> page_boxes(const DocumentEditor& editor) {
    std::vector<PageBox> out;
    // If the source's pages cannot be listed, the list is empty and pages without an override get
    // the 612 by 792 default. Nothing here is reported as an error.
    const std::vector<ObjectRef> leaves = editor.source_page_refs().value_or(std::vector<ObjectRef>{});
    const uint64_t count = editor.page_count();
    for (uint64_t n = 0; n < count; ++n) {
        const uint64_t key = editor.page_key(n);
        PageBox box{0, 0, 612, 792};
        // A box set by an edit takes precedence over the one in the source.
        if (auto it = editor.page_overrides.find(key);
            it != editor.page_overrides.end() && it->second.media_box) {
            out.push_back(*it->second.media_box);
            continue;
        }
        if (key < leaves.size())
            if (auto page = editor.source->load_object(leaves[static_cast<size_t>(key)]))
                if (const Dictionary* d = page->as_dict())
                    if (const Array* mb = d->get_array("MediaBox"); mb && mb->size() >= 4) {
                        const float fallback[4] = {0, 0, 612, 792};
                        for (size_t i = 0; i < 4; ++i) {
                            auto v = (*mb)[i].as_number();
                            // Each entry that is not a number falls back on its own, so a bad
                            // third entry becomes 612 while the others are kept.
                            box[i] = v ? static_cast<float>(*v) : fallback[i];
                        }
                    }
        out.push_back(box);
    }
    return out;
}

// Returns the resource name of a usable font on the page, adding one when there is none. A second
// call for the same page can then find the font the first one added.
Result<std::string> ensure_watermark_font(DocumentEditor& editor, uint64_t position) {
    auto page = resolve_page(editor, position);
    if (!page) return fail(std::move(page.error()));
    auto resources = resolve_dict_entry(editor, page->dict.get("Resources"));
    if (!resources) return fail(std::move(resources.error()));
    auto fonts = resolve_dict_entry(editor, resources->get("Font"));
    if (!fonts) return fail(std::move(fonts.error()));
    for (const auto& [key, value] : *fonts) {
        Object font = value;
        // A font that cannot be read becomes a null object and simply does not match, so one
        // broken font does not stop the watermark.
        if (auto r = value.as_reference()) font = editor.held_object(*r).value_or(Object());
        const Dictionary* fd = font.is_dictionary() ? font.as_dict() : nullptr;
        const std::string* base = fd ? fd->get_name("BaseFont") : nullptr;
        const std::string* subtype = fd ? fd->get_name("Subtype") : nullptr;
        // The text is written in WinAnsi bytes: a Helvetica of another encoding would show
        // other glyphs for everything outside ASCII.
        const std::string* encoding = fd ? fd->get_name("Encoding") : nullptr;
        if (base && subtype && encoding && *base == "Helvetica" && *subtype == "Type1" &&
            *encoding == "WinAnsiEncoding")
            return key;
    }
    std::string name;
    // Takes the first free name, so no font of the page is replaced: with WMF0 present the new one
    // is WMF1.
    for (uint32_t n = 0;; ++n) {
        name = fmt::format("WMF{}", n);
        if (!fonts->contains(name)) break;
    }
    if (auto ok = need_numbers(editor, 1); !ok) return fail(std::move(ok.error()));
    const uint32_t number = take_number(editor);
    Dictionary font;
    font.insert("Type", Object::name("Font"));
    font.insert("Subtype", Object::name("Type1"));
    font.insert("BaseFont", Object::name("Helvetica"));
    font.insert("Encoding", Object::name("WinAnsiEncoding"));
    editor.modified_objects.insert_or_assign(number, Object::dictionary(std::move(font)));
    fonts->insert(name, Object::reference(number, 0));
    // The copied font and resource dictionaries are stored directly in the page. If they came from
    // objects shared with other pages, those objects stay unchanged.
    resources->insert("Font", Object::dictionary(std::move(*fonts)));
    page->dict.insert("Resources", Object::dictionary(std::move(*resources)));
    editor.modified_objects.insert_or_assign(page->ref.id, Object::dictionary(std::move(page->dict)));
    editor.modified = true;
    return name;
}

Bytes watermark_content_snippet(const std::string& text, const writer::AnnotRect& rect,
                                const std::string& font, float font_size, float rotation,
                                float opacity, float r, float g, float b) {
    // The cm matrix moves the origin to the centre of the rectangle and rotates around it,
    // counter-clockwise for positive angles. At 45 degrees c and s are both 0.7071. The text
    // offsets below are therefore relative to that centre.
    const float cx = rect.x + rect.width * 0.5f, cy = rect.y + rect.height * 0.5f;
    const float angle = rotation * 3.1415927f / 180.0f;
    const float c = std::cos(angle), s = std::sin(angle);
    if (opacity < 1) r *= opacity, g *= opacity, b *= opacity;
    // The font is WinAnsi Helvetica: one byte per character, so the centring counts characters.
    size_t length = 0;
    util::for_each_code_point(text, [&](char32_t) { ++length; });
    // Estimates each character as half the font size wide and moves left by half the total. Ten
    // characters at size 48 give tx -120, and ty is -16 to bring the middle of the letters near
    // the centre.
    const float tx = -(static_cast<float>(length) * font_size) * 0.5f * 0.5f;
    const float ty = font_size / -3.0f;
    Bytes out;
    const std::string head = fmt::format(
        "q\n{:.2f} {:.2f} {:.2f} rg\n{:.4f} {:.4f} {:.4f} {:.4f} {:.2f} {:.2f} cm\nBT\n/{} {:.1f} "
        "Tf\n{:.2f} {:.2f} Td\n(",
        r, g, b, c, s, -s, c, cx, cy, font, font_size, tx, ty);
    out.insert(out.end(), head.begin(), head.end());
    writer::encode_winansi_text(out, text);
    // Closes what the head opened: the string, the text object and the saved graphics state. Q
    // restores the colour and matrix, so the page content that follows is drawn as before.
    static constexpr std::string_view kTail = ") Tj\nET\nQ\n";
    out.insert(out.end(), kTail.begin(), kTail.end());
    return out;
}

// Puts the fragment in front of the page's content, so it is painted first and whatever the page
// draws there covers it. The page is read anew on each call, since writing back an older copy
// would undo the changes made in between.
Status append_page_content(DocumentEditor& editor, uint64_t position, Bytes fragment) {
    auto page = resolve_page(editor, position);
    if (!page) return fail(std::move(page.error()));
    // Asks for two numbers, the most this function can take: one for the fragment and one for a
    // content stream held directly in the page. Checking before any change means a failure leaves
    // the editor as it was.
    if (auto ok = need_numbers(editor, 2); !ok) return ok;
    const uint32_t number = take_number(editor);
    Dictionary sd;
    sd.insert("Length", Object::integer(static_cast<int64_t>(fragment.size())));
    editor.modified_objects.insert_or_assign(number, Object::stream(std::move(sd), std::move(fragment)));
    editor.modified = true;
    const Object first = Object::reference(number, 0);
    const Object* contents = page->dict.get("Contents");
    Object updated = first;
    if (contents && contents->as_array()) {
        Array a{first};
        for (const Object& e : *contents->as_array()) a.push_back(e);
        updated = Object::array(std::move(a));
    } else if (contents && contents->is_reference()) {
        updated = Object::array({first, *contents});
    } else if (contents && contents->is_stream()) {
        // An array of contents needs references to its streams, so a stream held directly in the
        // page gets an object of its own.
        const uint32_t moved = take_number(editor);
        editor.modified_objects.insert_or_assign(moved, *contents);
        updated = Object::array({first, Object::reference(moved, 0)});
    }
    page->dict.insert("Contents", std::move(updated));
    editor.modified_objects.insert_or_assign(page->ref.id, Object::dictionary(std::move(page->dict)));
    return {};
}

namespace {

Status watermark_page(DocumentEditor& editor, const WatermarkRequest& q, uint64_t position,
                      const PageBox& box) {
    const auto rects = watermark_rectangles(q.placement, q.numbers, box[2], box[3]);
    if (q.layer == 1) {
        // The font comes first because the fragments refer to it by name; one lookup serves all
        // rectangles of the page.
        auto font = ensure_watermark_font(editor, position);
        if (!font) return fail(std::move(font.error()));
        for (const auto& rect : rects) {
            Bytes fragment = watermark_content_snippet(q.text, rect, *font, q.font_size, q.rotation,
                                                       q.opacity, q.r, q.g, q.b);
            if (auto ok = append_page_content(editor, position, std::move(fragment)); !ok)
                return ok;
        }
        return {};
    }
    // NaN needs its own test, because std::clamp would return it unchanged.
    const auto clamp01 = [](float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); };
    for (const auto& rect : rects) {
        writer::TextWatermark w;
        w.text = q.text;
        w.rect = rect;
        w.font = "Helvetica";
        w.font_size = q.font_size;
        w.rotation = q.rotation;
        w.opacity = clamp01(q.opacity);
        w.color = {clamp01(q.r), clamp01(q.g), clamp01(q.b)};
        if (auto ok = add_page_annotation(editor, position, std::move(w)); !ok) return ok;
    }
    return {};
}

} // namespace

Status apply_watermark_edit(DocumentEditor& editor, const WatermarkRequest& q) {
    // A page of 0 or more names one display position, and a negative one means all pages.
    if (q.page >= 0) {
        const uint64_t position = static_cast<uint64_t>(q.page);
        auto box = editor.page_media_box(position);
        if (!box) return fail(std::move(box.error()));
        return watermark_page(editor, q, position, *box);
    }
    // The boxes are all read before the first page is changed. The loop stops at the first page
    // that fails, and pages already done keep their watermark.
    const std::vector<PageBox> boxes = page_boxes(editor);
    for (uint64_t n = 0; n < boxes.size(); ++n)
        if (auto ok = watermark_page(editor, q, n, boxes[static_cast<size_t>(n)]); !ok) return ok;
    return {};
}

} // namespace pdf_kiln
