/*
 * Turns the annotations of a page into text by two routes over one walk of /Annots. For widgets,
 * annotation_spans resolves type, flags, value and font size and emits a positioned span each; for
 * the other annotations, annotation_text_spans picks contents or appearance text by subtype and
 * appends lines to a string. Both leave out annotations whose flags keep them off the screen.
 * Field attributes are looked up on the widget first and then on its ancestors, with the form
 * itself as a last source for the default appearance. Nearly every step returns an empty optional
 * for absent or unusable data, and the caller then tries the next source or drops the annotation.
 */
#include "document/form_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "document/annotations.hpp"
#include "document/document.hpp"
#include "document/load_scope.hpp"
#include "extractors/text_span.hpp"
#include "text_string.hpp"
#include "util/text_lines.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln {

namespace {

// /F bits that keep an annotation off the screen: Invisible, Hidden, NoView.
constexpr int64_t kUnseenFlags = 0x23;
// Bits of /Ff. The PDF standard counts bit positions from 1, so its positions 14 and 17 are shifts
// by 13 and 16 here. What a bit means depends on the field type: this one is tested for Tx fields
// only, the next for Btn fields only.
constexpr uint32_t kPasswordFlag = 1u << 13;
constexpr uint32_t kPushButtonFlag = 1u << 16;
// Widget spans are numbered apart from content spans, whose numbers start at 0 on every page.
constexpr uint64_t kWidgetSequenceBase = 1'000'000;

// Changes A to Z only, whatever the locale, so the bytes of non-ASCII characters pass through
// untouched.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// An empty dictionary counts as no dictionary, so callers need a single null test. The pointer
// points into `o` and must not outlive it.
const Dictionary* entries_of(const Object& o) {
    const Dictionary* d = o.as_dict();
    return d && !d->empty() ? d : nullptr;
}

// The first usable value of an ancestor, as `usable` reads it.
template <class T, class Fn>
std::optional<T> from_ancestors(const PdfDocument& doc, const Dictionary& widget, Fn usable) {
    std::optional<T> found;
    // Each call overwrites `found`, so the walk has to end at the first hit, which the returned
    // true asks for; a later ancestor without the value would otherwise erase it.
    walk_field_ancestors(doc, widget, [&](const Dictionary& field) {
        found = usable(field);
        return found.has_value();
    });
    return found;
}

// Serves the widget, its ancestors and the form alike. A /DA that is not a string reads as absent,
// so the search goes on to the next level.
std::optional<std::string> da_of(const Dictionary& d) {
    const Object* v = d.get("DA");
    const Bytes* s = v ? v->as_string() : nullptr;
    if (!s) return std::nullopt;
    return decode_text_string(*s);
}

// The form's own /DA, read from the catalog the trailer names.
std::optional<std::string> form_default_appearance(const PdfDocument& doc) {
    const Dictionary* trailer = entries_of(doc.trailer());
    const std::optional<ObjectRef> root = trailer ? trailer->get_reference("Root") : std::nullopt;
    if (!root) return std::nullopt;
    auto catalog = doc.load_object(*root);
    const Dictionary* cat = catalog ? entries_of(*catalog) : nullptr;
    const Object* form_entry = cat ? cat->get("AcroForm") : nullptr;
    if (!form_entry) return std::nullopt;
    // A copy, so that a direct form and a loaded one are both owned here while `fd` points into
    // it.
    Object form = *form_entry;
    if (auto r = form_entry->as_reference()) {
        auto loaded = doc.load_object(*r);
        if (!loaded) return std::nullopt;
        form = std::move(*loaded);
    }
    const Dictionary* fd = entries_of(form);
    return fd ? da_of(*fd) : std::nullopt;
}

// The four numbers of a /Rect given directly or by reference.
std::optional<std::array<float, 4>> rect_of(const PdfDocument& doc, const Dictionary& annot) {
    const Object* entry = annot.get("Rect");
    if (!entry) return std::nullopt;
    Object rect = *entry;
    if (auto r = entry->as_reference()) {
        auto loaded = doc.load_object(*r);
        if (!loaded) return std::nullopt;
        rect = std::move(*loaded);
    }
    const Array* a = rect.as_array();
    // All four numbers or nothing. The corners keep the order of the file; annotation_spans sorts
    // them.
    if (!a || a->size() != 4) return std::nullopt;
    std::array<float, 4> out{};
    for (size_t i = 0; i < 4; ++i) {
        const auto v = (*a)[i].as_number();
        if (!v) return std::nullopt;
        out[i] = float(*v);
    }
    return out;
}

// The annotation dictionaries of a page's /Annots, each with its position; direct entries and
// objects that do not load to a dictionary with entries are passed over.
template <class Fn> void for_each_annotation(const PdfDocument& doc, uint64_t index, Fn fn) {
    auto page = doc.get_page(index);
    const Dictionary* pd = page ? entries_of(*page) : nullptr;
    const Object* annots_entry = pd ? pd->get("Annots") : nullptr;
    if (!annots_entry) return;
    Object annots = *annots_entry;
    if (auto r = annots_entry->as_reference()) {
        auto loaded = doc.load_object(*r);
        if (!loaded) return;
        annots = std::move(*loaded);
    }
    const Array* list = annots.as_array();
    if (!list) return;
    // `i` counts the entries passed over too, so the position given to `fn` is the index in
    // /Annots and does not shift when a neighbour fails to load.
    for (size_t i = 0; i < list->size(); ++i) {
        const std::optional<ObjectRef> ref = (*list)[i].as_reference();
        if (!ref) continue;
        // Read once per page; kept, a document's tens of thousands of link annotations would
        // fill the object cache.
        auto annot = [&] {
            // The guard lives only as long as this lambda, so what `fn` loads later, such as field
            // ancestors or a popup's parent, is not read under it.
            const ObjectCacheBypass read_once;
            return doc.load_object(*ref);
        }();
        if (!annot) continue;
        // The dictionary belongs to `annot`, which dies at the end of this pass; `fn` must copy
        // what it keeps.
        if (const Dictionary* d = entries_of(*annot)) fn(*d, i);
    }
}

bool unseen(const Dictionary& annot) {
    const Object* f = annot.get("F");
    const auto flags = f ? f->as_integer() : std::nullopt;
    return flags && (*flags & kUnseenFlags);
}

// Blank appearance text counts as none. Unlike trimmed_limited_text, this does not cut the text to
// the box.
std::optional<std::string> appearance_text(const PdfDocument& doc, const Dictionary& annot) {
    auto shown = doc.extract_appearance_text(annot);
    if (!shown) return std::nullopt;
    return non_empty_trimmed(*shown);
}

// A check box or radio button: its own appearance state decides where it has one, so only the
// chosen option of a radio group is marked; the field's value decides for a widget without.
std::optional<std::string> toggle_mark(const Dictionary& widget,
                                       const std::optional<std::string>& value) {
    const std::string* state = widget.get_name("AS");
    // With /AS /Off the widget stays unmarked even if the group's value is "B", while its sibling
    // with /AS /B gives "[x]". A state that is present but empty also decides, as unmarked.
    const std::optional<std::string> decisive = state ? std::optional(*state) : value;
    if (!decisive || decisive->empty() || ascii_lower(*decisive) == "off") return std::nullopt;
    return std::string("[x]");
}

// The /Contents of an annotation, trimmed; nothing when absent, not a string or blank.
std::optional<std::string> contents_of(const Dictionary& annot) {
    const Object* c = annot.get("Contents");
    const Bytes* s = c ? c->as_string() : nullptr;
    if (!s) return std::nullopt;
    return non_empty_trimmed(decode_text_string(*s));
}

// Which source is tried first. Skipped is for widgets, which annotation_spans reports; the other
// three fall back to the appearance text when their own source gives nothing.
enum class AnnotGroup { Skipped, AppearanceOnly, Popup, Contents };

AnnotGroup group_of(std::string_view subtype) {
    const std::string s = ascii_lower(subtype);
    if (s == "widget") return AnnotGroup::Skipped;
    if (s == "popup") return AnnotGroup::Popup;
    static constexpr std::string_view kAppearanceOnly[] = {
        "text",     "line",      "ink",       "caret",    "circle",    "square", "polygon",
        "polyline", "highlight", "underline", "squiggly", "strikeout", "redact", "fileattachment"};
    for (const std::string_view a : kAppearanceOnly)
        if (s == a) return AnnotGroup::AppearanceOnly;
    // The default for every subtype not named above, such as link or freetext.
    return AnnotGroup::Contents;
}

} // namespace

// Takes null so that the result of a dictionary lookup can be passed straight in; a missing entry
// then reads as no text.
std::optional<std::string> object_to_text(const Object* object) {
    if (!object) return std::nullopt;
    return value_to_text(*object);
}

// `own` is what the caller read from the widget. When it is set, no ancestor is visited.
std::optional<std::string> inherited_field_type(const PdfDocument& doc,
                                                std::optional<std::string> own,
                                                const Dictionary& widget) {
    if (own) return own;
    return from_ancestors<std::string>(doc, widget, [](const Dictionary& f) {
        const std::string* n = f.get_name("FT");
        return n ? std::optional(*n) : std::nullopt;
    });
}

std::optional<uint32_t> inherited_field_flags(const PdfDocument& doc, std::optional<uint32_t> own,
                                              const Dictionary& widget) {
    if (own) return own;
    return from_ancestors<uint32_t>(doc, widget, [](const Dictionary& f) {
        const auto v = f.get_integer("Ff");
        // Going through uint64_t keeps the low 32 bits, so flags written as a negative number keep
        // their bit pattern: -1 becomes 0xFFFFFFFF.
        return v ? std::optional(uint32_t(uint64_t(*v))) : std::nullopt;
    });
}

// Has no `own` parameter, since widget_display_value tries the widget's /V first. An ancestor
// whose /V yields no text is passed over for the next one.
std::optional<std::string> inherited_field_value_text(const PdfDocument& doc,
                                                      const Dictionary& widget) {
    return from_ancestors<std::string>(
        doc, widget, [](const Dictionary& f) { return object_to_text(f.get("V")); });
}

// The nearest source wins: the widget, then its ancestors, then the form's /DA, for which the
// catalog is loaded only if the others have none.
std::optional<std::string> inherited_default_appearance(const PdfDocument& doc,
                                                        std::optional<std::string> own,
                                                        const Dictionary& widget) {
    if (own) return own;
    if (auto da = from_ancestors<std::string>(doc, widget, da_of)) return da;
    return form_default_appearance(doc);
}

// Items without a text form are dropped, so the result can be shorter than the array and its
// positions need not match.
std::vector<std::string> array_item_texts(const Array& items) {
    std::vector<std::string> out;
    for (const Object& item : items)
        if (auto t = object_to_text(&item)) out.push_back(std::move(*t));
    return out;
}

std::optional<std::string> caption_from_mk(const Dictionary& mk) {
    return object_to_text(mk.get("CA"));
}

// The result is a copy and does not depend on the storage behind `text`.
std::optional<std::string> non_empty_trimmed(std::string_view text) {
    const std::string_view t = util::trim_unicode(text);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

// Keeps 64 code points plus 0.0175 per square unit of the box. A box of 200 by 21 gives 4200 *
// 0.0175 = 73.5, so 73 + 64 = 137 code points; an empty or negative box leaves 64.
std::string limit_text_to_box(std::string_view text, float width, float height) {
    const float product = std::max(width, 0.0f) * std::max(height, 0.0f) * 0.0175f;
    uint64_t budget = 0;
    // Capped before the cast, because converting a float too large for uint64_t is undefined. A
    // NaN product fails the first test and leaves the budget at 0.
    if (product >= 1.0f) budget = product >= 1e18f ? uint64_t(1e18) : uint64_t(product);
    const uint64_t limit = budget + 64;
    size_t pos = 0;
    // Steps by whole code points, so the cut never splits a UTF-8 sequence as next_code_point
    // reads it.
    for (uint64_t n = 0; n < limit && pos < text.size(); ++n) util::next_code_point(text, pos);
    return std::string(text.substr(0, pos));
}

// Trims before cutting, so leading blanks do not use up the budget.
std::optional<std::string> trimmed_limited_text(std::string_view text, float width, float height) {
    auto t = non_empty_trimmed(text);
    if (!t) return std::nullopt;
    return limit_text_to_box(*t, width, height);
}

// Takes the number before the first usable Tf: "/Helv 12 Tf 0 g" gives 12. A size of 0, which in
// PDF means automatic, is refused like a malformed number, and the search goes on to a later Tf;
// with none left the size is 10.
float font_size_from_da(std::string_view da) {
    const std::vector<std::string_view> tokens = util::split_unicode_whitespace(da);
    for (size_t i = 1; i < tokens.size(); ++i) {
        if (tokens[i] != "Tf") continue;
        const std::string_view t = tokens[i - 1];
        double v = 0;
        const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
        // The end test refuses tokens that only begin with a number, such as "12x".
        if (ec == std::errc() && end == t.data() + t.size() && v > 0 && std::isfinite(v))
            return float(v);
    }
    return 10.0f;
}

std::optional<std::string> widget_display_value(const PdfDocument& doc, const Dictionary& widget,
                                                const std::optional<std::string>& field_type,
                                                uint32_t flags, float width, float height) {
    const Object* own_v = widget.get("V");
    // Called only by the branches that need it, so push buttons and password fields read no value
    // and walk no ancestors for one.
    const auto value = [&]() -> std::optional<std::string> {
        if (auto own = object_to_text(own_v)) return own;
        return inherited_field_value_text(doc, widget);
    };
    const std::string ft = field_type.value_or("");
    if (ft == "Btn") {
        // A push button keeps no value; its caption from /MK is what it shows.
        if (flags & kPushButtonFlag) {
            const Object* mk = widget.get("MK");
            if (!mk || !(mk->is_dictionary() || mk->is_stream())) return std::nullopt;
            auto caption = caption_from_mk(*mk->as_dict());
            return caption ? non_empty_trimmed(*caption) : std::nullopt;
        }
        return toggle_mark(widget, value());
    }
    if (ft == "Tx") {
        // Returned before the value is read, and always eight stars, so neither the password nor
        // its length reaches the text. As the result is not empty, annotation_spans does not turn
        // to the appearance either.
        if (flags & kPasswordFlag) return std::string("********");
        if (auto v = value())
            if (auto t = non_empty_trimmed(*v)) return limit_text_to_box(*t, width, height);
        // The appearance is used only when the value is missing or blank.
        auto shown = doc.extract_appearance_text(widget);
        return shown ? trimmed_limited_text(*shown, width, height) : std::nullopt;
    }
    if (ft == "Ch") {
        // Several selected options: the texts Red and Blue give "Red, Blue". Only an array on the
        // widget itself is joined here, and one without any text item ends the search without
        // asking the ancestors.
        if (const Array* items = own_v ? own_v->as_array() : nullptr) {
            const std::vector<std::string> texts = array_item_texts(*items);
            if (texts.empty()) return std::nullopt;
            std::string joined;
            for (size_t i = 0; i < texts.size(); ++i) joined += (i ? ", " : "") + texts[i];
            return joined;
        }
        auto v = value();
        return v ? non_empty_trimmed(*v) : std::nullopt;
    }
    if (ft == "Sig") return std::nullopt;
    // A field of unknown or missing type shows its value, trimmed but not cut to the box.
    auto v = value();
    return v ? non_empty_trimmed(*v) : std::nullopt;
}

std::vector<extractors::TextSpan> PdfDocument::annotation_spans(uint64_t index) const {
    std::vector<extractors::TextSpan> out;
    for_each_annotation(*this, index, [&](const Dictionary& w, size_t position) {
        const std::string* subtype = w.get_name("Subtype");
        if (!subtype || ascii_lower(*subtype) != "widget") return;
        if (unseen(w)) return;
        const auto rect = rect_of(*this, w);
        if (!rect) return;
        const auto [x1, y1, x2, y2] = *rect;
        const float width = std::fabs(x2 - x1), height = std::fabs(y2 - y1);
        // Written as negated comparisons so that a NaN side is refused along with a box that is
        // too thin.
        if (!(width >= 0.1f) || !(height >= 0.1f)) return;

        const std::string* own_ft = w.get_name("FT");
        const auto own_ff = w.get_integer("Ff");
        const std::optional<std::string> ft =
            inherited_field_type(*this, own_ft ? std::optional(*own_ft) : std::nullopt, w);
        const uint32_t flags =
            inherited_field_flags(
                *this, own_ff ? std::optional(uint32_t(uint64_t(*own_ff))) : std::nullopt, w)
                .value_or(0);
        std::optional<std::string> text = widget_display_value(*this, w, ft, flags, width, height);
        // Also the route for signature fields and for buttons without a caption or mark, for which
        // widget_display_value returns nothing.
        if (!text || text->empty()) text = appearance_text(*this, w);
        if (!text) return;

        extractors::TextSpan span;
        span.text = std::move(*text);
        // The lower left corner, whichever corners the file gave: a /Rect of 110 40 10 20 becomes
        // x 10, y 20, width 100, height 20.
        span.x = std::fmin(x1, x2);
        span.y = std::fmin(y1, y2);
        span.width = width;
        span.height = height;
        span.sequence = kWidgetSequenceBase + position;
        if (auto da = inherited_default_appearance(*this, da_of(w), w))
            span.font_size = font_size_from_da(*da);
        else
            span.font_size = std::clamp(0.7f * height, 6.0f, 24.0f);
        span.font_weight = 400;
        out.push_back(std::move(span));
    });
    return out;
}

// Collects everything before touching `text`, so a page with nothing to add leaves it unchanged.
void annotation_text_spans(const PdfDocument& doc, uint64_t index, std::string& text) {
    std::vector<std::string> found;
    for_each_annotation(doc, index, [&](const Dictionary& a, size_t) {
        if (unseen(a)) return;
        const std::string* subtype = a.get_name("Subtype");
        if (!subtype) return;
        std::optional<std::string> t;
        switch (group_of(*subtype)) {
        case AnnotGroup::Skipped: return;
        case AnnotGroup::AppearanceOnly: break;
        case AnnotGroup::Popup:
            // The parent's /Contents come before the popup's own. Subtypes in the AppearanceOnly
            // group never read their /Contents themselves, so their note reaches the text through
            // the popup.
            if (auto parent_ref = a.get_reference("Parent"))
                if (auto parent = doc.load_object(*parent_ref))
                    if (const Dictionary* pd = entries_of(*parent)) t = contents_of(*pd);
            if (!t) t = contents_of(a);
            break;
        case AnnotGroup::Contents: t = contents_of(a); break;
        }
        if (!t) t = appearance_text(doc, a);
        if (t) found.push_back(std::move(*t));
    });
    if (found.empty()) return;
    // Starts on a new line without doubling an existing break: "abc" with the finds "x" and "y"
    // becomes "abc\nx\ny", with no break added at the end.
    if (!text.empty() && text.back() != '\n') text.push_back('\n');
    for (size_t i = 0; i < found.size(); ++i) {
        if (i) text.push_back('\n');
        text += found[i];
    }
}

void PdfDocument::append_annotation_text(uint64_t index, std::string& text) const {
    annotation_text_spans(*this, index, text);
}

} // namespace pdf_kiln
