/*
 * Reads annotation dictionaries into Annotation records, together with the destinations, link
 * actions and form field values they carry. Control runs from a page to its Annots array, then to
 * each entry, and annotation_fields fills the record, calling on the link and widget readers where
 * the subtype asks for them. Optional entries that are malformed are mostly left unset, so one bad
 * value does not lose the annotation. Errors are returned where a page, its Annots object or a
 * requested annotation cannot be loaded. Chains of references and of parent fields are bounded, so
 * circular files come to an end.
 */
#include "document/annotations.hpp"

#include <charconv>
#include <cmath>
#include <unordered_set>

#include "text_string.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln {

namespace {

// References followed from one destination or action before giving up; real files use one.
constexpr int kMaxReferenceChain = 32;

// Names are compared exactly, including case. 3D is the one name whose enumerator is spelled
// differently, as an identifier cannot start with a digit.
constexpr std::pair<std::string_view, AnnotationSubtype> kSubtypeNames[] = {
    {"Text", AnnotationSubtype::Text},
    {"Link", AnnotationSubtype::Link},
    {"FreeText", AnnotationSubtype::FreeText},
    {"Line", AnnotationSubtype::Line},
    {"Square", AnnotationSubtype::Square},
    {"Circle", AnnotationSubtype::Circle},
    {"Polygon", AnnotationSubtype::Polygon},
    {"PolyLine", AnnotationSubtype::PolyLine},
    {"Highlight", AnnotationSubtype::Highlight},
    {"Underline", AnnotationSubtype::Underline},
    {"Squiggly", AnnotationSubtype::Squiggly},
    {"StrikeOut", AnnotationSubtype::StrikeOut},
    {"Stamp", AnnotationSubtype::Stamp},
    {"Caret", AnnotationSubtype::Caret},
    {"Ink", AnnotationSubtype::Ink},
    {"Popup", AnnotationSubtype::Popup},
    {"FileAttachment", AnnotationSubtype::FileAttachment},
    {"Sound", AnnotationSubtype::Sound},
    {"Movie", AnnotationSubtype::Movie},
    {"Widget", AnnotationSubtype::Widget},
    {"Screen", AnnotationSubtype::Screen},
    {"PrinterMark", AnnotationSubtype::PrinterMark},
    {"TrapNet", AnnotationSubtype::TrapNet},
    {"Watermark", AnnotationSubtype::Watermark},
    {"3D", AnnotationSubtype::ThreeD},
    {"Redact", AnnotationSubtype::Redact},
    {"RichMedia", AnnotationSubtype::RichMedia},
};

// Whole numbers are written without a fraction, so 3.0 gives 3, and others in the shortest digits
// that read back to the same value, so 2.50 gives 2.5. The 1e15 bound keeps the cast well inside
// int64_t.
std::string shortest_real(double v) {
    if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15) {
        char buf[32];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(v));
        return std::string(buf, end);
    }
    // Fixed notation has no exponent, so very large or very small numbers need over 300
    // characters; 400 leaves room for them.
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (ec != std::errc()) return "0";
    return std::string(buf, end);
}

std::string lossy(const Bytes& bytes) {
    return util::utf8_lossy(bytes);
}

std::optional<std::string> lossy_string(const Dictionary& d, std::string_view key) {
    const Object* o = d.get(key);
    const Bytes* s = o ? o->as_string() : nullptr;
    if (!s) return std::nullopt;
    return lossy(*s);
}

double number_or_zero(const Object& o) {
    return o.as_number().value_or(0.0);
}

// Keeps the bit pattern of the low 32 bits, so flags written as a negative number survive: -1
// becomes 0xFFFFFFFF.
uint32_t low32(int64_t v) {
    return static_cast<uint32_t>(static_cast<uint64_t>(v));
}

bool has_quad_points(AnnotationSubtype s) {
    switch (s) {
    case AnnotationSubtype::Highlight:
    case AnnotationSubtype::Underline:
    case AnnotationSubtype::Squiggly:
    case AnnotationSubtype::StrikeOut:
    case AnnotationSubtype::Redact: return true;
    default: return false;
    }
}

// Elements that are not numbers are dropped before grouping, which is why the count is tested a
// second time. An incomplete last group is left out: 20 numbers give 2 quads.
std::optional<std::vector<std::array<double, 8>>> read_quad_points(const Dictionary& d) {
    const Array* arr = d.get_array("QuadPoints");
    if (!arr || arr->size() < 8) return std::nullopt;
    std::vector<double> numbers;
    for (const Object& e : *arr)
        if (auto n = e.as_number()) numbers.push_back(*n);
    if (numbers.size() < 8) return std::nullopt;
    std::vector<std::array<double, 8>> quads;
    for (size_t i = 0; i + 8 <= numbers.size(); i += 8) {
        std::array<double, 8> q{};
        for (size_t k = 0; k < 8; ++k) q[k] = numbers[i + k];
        quads.push_back(q);
    }
    return quads;
}

// Follows references from `object` until a direct value; a cycle or an over-long chain is the
// error of the caller's choosing.
Result<Object> resolve_chain(const PdfDocument& doc, const Object& object, PdfError on_loop) {
    Object current = object;
    std::unordered_set<uint32_t> visited;
    for (int step = 0; current.is_reference(); ++step) {
        const ObjectRef r = *current.as_reference();
        // Objects are told apart by number alone, without the generation. For 5 to 7 to 5, the
        // second insert of 5 fails and ends the loop. At most 32 references are followed; a 33rd
        // is an error.
        if (step >= kMaxReferenceChain || !visited.insert(r.id).second) return fail(on_loop);
        auto loaded = doc.load_object(r);
        // A load failure keeps its own error; on_loop stands for cycles and long chains only.
        if (!loaded) return fail(loaded.error());
        current = std::move(*loaded);
    }
    return current;
}

// Reads the kinds URI, GoTo and GoToR in full and keeps just the name of any other. A required
// entry that is missing is an error, which annotation_fields turns into a link without an action.
Result<AnnotationAction> read_action(const PdfDocument& doc, const Object& a) {
    auto resolved = resolve_chain(doc, a, PdfError::invalid_pdf("Action is not a dictionary"));
    if (!resolved) return fail(resolved.error());
    const Dictionary* d = resolved->as_dict();
    // Streams are turned down explicitly, even where as_dict gives a dictionary for them.
    if (!d || resolved->is_stream())
        return fail(PdfError::invalid_pdf("Action is not a dictionary"));
    const std::string* s = d->get_name("S");
    if (!s) return fail(PdfError::invalid_pdf("Action missing /S field"));
    if (*s == "URI") {
        auto uri = lossy_string(*d, "URI");
        if (!uri) return fail(PdfError::invalid_pdf("URI action missing /URI field"));
        return UriAction{std::move(*uri)};
    }
    if (*s == "GoTo") {
        const Object* dest = d->get("D");
        if (!dest) return fail(PdfError::invalid_pdf("GoTo action missing /D field"));
        // The destination is the whole point of a GoTo, so a bad one fails the action. In GoToR
        // below it is optional, and a bad one is simply left out.
        auto parsed = parse_destination(doc, *dest);
        if (!parsed) return fail(parsed.error());
        return GoToAction{std::move(*parsed)};
    }
    if (*s == "GoToR") {
        // The file is either a plain string or a file specification dictionary, whose F string is
        // then used.
        std::optional<std::string> file;
        if (const Object* f = d->get("F")) {
            if (const Bytes* str = f->as_string())
                file = lossy(*str);
            else if (const Dictionary* spec = f->is_dictionary() ? f->as_dict() : nullptr)
                file = lossy_string(*spec, "F");
        }
        if (!file) return fail(PdfError::invalid_pdf("GoToR action missing /F field"));
        GoToRAction out{std::move(*file), std::nullopt};
        if (const Object* dest = d->get("D")) out.destination = read_optional_destination(doc, *dest);
        return out;
    }
    return OtherAction{*s};
}

// Fills only what is still unset. Called for the widget first and then for each ancestor going up,
// it lets the nearest value win. A V or DV that has no text form leaves the slot open, so an
// ancestor can still supply it.
void take_inherited(const Dictionary& d, std::optional<std::string>& ft,
                    std::optional<uint32_t>& ff, std::optional<std::string>& v,
                    std::optional<std::string>& dv) {
    if (!ft)
        if (const std::string* n = d.get_name("FT")) ft = *n;
    if (!ff)
        if (auto i = d.get_integer("Ff")) ff = low32(*i);
    if (!v)
        if (const Object* o = d.get("V")) v = value_to_text(*o);
    if (!dv)
        if (const Object* o = d.get("DV")) dv = value_to_text(*o);
}

// An option is a string, a name or an array whose first element is a string; that first element is
// the one kept, so a pair of export value and label gives the export value. Other elements are
// dropped, and a list with nothing left counts as no list.
std::optional<std::vector<std::string>> read_options(const Dictionary& d) {
    const Array* arr = d.get_array("Opt");
    if (!arr) return std::nullopt;
    std::vector<std::string> out;
    for (const Object& e : *arr) {
        if (const Bytes* s = e.as_string())
            out.push_back(decode_text_string(*s));
        else if (const std::string* n = e.as_name())
            out.push_back(*n);
        else if (const Array* pair = e.as_array(); pair && !pair->empty())
            if (const Bytes* first = (*pair)[0].as_string()) out.push_back(decode_text_string(*first));
    }
    if (out.empty()) return std::nullopt;
    return out;
}

void read_widget(const PdfDocument& doc, const Dictionary& d, Annotation& a) {
    std::optional<std::string> ft;
    take_inherited(d, ft, a.field_flags, a.value, a.default_value);
    // The ancestors are loaded only when the widget itself leaves one of the four values open, and
    // the walk stops as soon as all are found.
    if (!ft || !a.field_flags || !a.value || !a.default_value) {
        walk_field_ancestors(doc, d, [&](const Dictionary& field) {
            take_inherited(field, ft, a.field_flags, a.value, a.default_value);
            return ft && a.field_flags && a.value && a.default_value;
        });
    }
    // Name, appearance state and options are taken from the widget's own dictionary, not from its
    // ancestors.
    if (const Object* t = d.get("T"))
        if (const Bytes* s = t->as_string()) a.field_name = decode_text_string(*s);
    if (const std::string* as = d.get_name("AS")) a.appearance_state = *as;
    a.options = read_options(d);
    // Without a field type there is no typed value, but the flags, value, name and options found
    // above stay in the record.
    if (!ft) return;
    WidgetValue w;
    if (*ft == "Tx") {
        w.kind = WidgetKind::Text;
    } else if (*ft == "Ch") {
        w.kind = WidgetKind::Choice;
        w.options = a.options.value_or(std::vector<std::string>{});
        w.selected = a.value;
    } else if (*ft == "Sig") {
        w.kind = WidgetKind::Signature;
    } else if (*ft == "Btn") {
        const uint32_t flags = a.field_flags.value_or(0);
        // The push button bit is tested first, so it wins when both bits are set. With neither
        // bit, or no flags at all, the button is a checkbox.
        if (flags & 0x10000) {
            w.kind = WidgetKind::PushButton;
            w.button_state = a.appearance_state;
        } else if (flags & 0x8000) {
            w.kind = WidgetKind::RadioButton;
        } else {
            w.kind = WidgetKind::Checkbox;
            w.checked = a.state_on();
        }
    } else {
        // An unknown field type leaves widget_value unset.
        return;
    }
    a.widget_value = std::move(w);
}

} // namespace

// A name that is not in the table gives Unknown; annotation_fields keeps the original text in
// subtype_name.
AnnotationSubtype annotation_subtype_from_name(std::string_view name) {
    for (const auto& [text, subtype] : kSubtypeNames)
        if (text == name) return subtype;
    return AnnotationSubtype::Unknown;
}

// Gives text for numbers, strings and names. Every other kind, arrays and references among them,
// has no text form and gives nothing.
std::optional<std::string> value_to_text(const Object& value) {
    switch (value.kind()) {
    case ObjectKind::Integer: return std::to_string(*value.as_integer());
    case ObjectKind::Real: return shortest_real(*value.as_number());
    case ObjectKind::String: return decode_text_string(*value.as_string());
    case ObjectKind::Name: return *value.as_name();
    default: return std::nullopt;
    }
}

// Starts at the parent, so the widget itself is not visited. The walk ends when visit returns
// true, when Parent is missing or not a reference, or when an ancestor fails to load or is not a
// dictionary with entries. The kMaxParentWalk bound ends it for parents that form a circle.
void walk_field_ancestors(const PdfDocument& doc, const Dictionary& widget,
                          const std::function<bool(const Dictionary&)>& visit) {
    std::optional<ObjectRef> parent = widget.get_reference("Parent");
    for (int walk = 0; parent && walk < kMaxParentWalk; ++walk) {
        auto p = doc.load_object(*parent);
        if (!p || !p->as_dict() || p->as_dict()->empty()) return;
        if (visit(*p->as_dict())) return;
        parent = p->as_dict()->get_reference("Parent");
    }
}

// Accepts null, so a lookup result can be passed straight in. An empty array, or one without
// numbers, gives the same result as a missing one.
std::optional<std::vector<double>> read_number_list(const Object* object) {
    const Array* arr = object ? object->as_array() : nullptr;
    if (!arr) return std::nullopt;
    std::vector<double> out;
    for (const Object& e : *arr)
        if (auto n = e.as_number()) out.push_back(*n);
    if (out.empty()) return std::nullopt;
    return out;
}

// A string or name becomes a named destination and is not looked up here. An array is explicit:
// with 5 0 R, XYZ, 72, 700, 0 the page is 5, the fit XYZ and the parameters 72, 700 and 0.
Result<Destination> parse_destination(const PdfDocument& doc, const Object& object) {
    const PdfError invalid = PdfError::invalid_pdf("Invalid destination format");
    auto resolved = resolve_chain(doc, object, invalid);
    if (!resolved) return fail(resolved.error());
    if (const Bytes* s = resolved->as_string()) return NamedDestination{lossy(*s)};
    if (const std::string* n = resolved->as_name()) return NamedDestination{*n};
    const Array* arr = resolved->as_array();
    if (!arr || arr->empty()) return fail(invalid);
    ExplicitDestination d;
    // A reference gives the object number of the page, an integer its own low 32 bits. Any other
    // first element leaves the page at its default and is not an error.
    if (auto r = (*arr)[0].as_reference())
        d.page = r->id;
    else if (auto i = (*arr)[0].as_integer())
        d.page = low32(*i);
    if (arr->size() > 1)
        if (const std::string* fit = (*arr)[1].as_name()) d.fit = *fit;
    for (size_t i = 2; i < arr->size(); ++i)
        if (auto n = (*arr)[i].as_number()) d.params.push_back(static_cast<float>(*n));
    return d;
}

// For places where a destination may be absent: drops the error, so a broken destination looks
// like a missing one.
std::optional<Destination> read_optional_destination(const PdfDocument& doc,
                                                     const Object& object) {
    auto d = parse_destination(doc, object);
    if (!d) return std::nullopt;
    return std::move(*d);
}

Result<Annotation> read_annotation(const PdfDocument& doc, ObjectRef ref) {
    auto loaded = doc.load_object(ref);
    if (!loaded) return fail(loaded.error());
    const Dictionary* d = loaded->as_dict();
    if (!d) return fail(PdfError::invalid_pdf("Annotation is not a dictionary"));
    // Moving the dictionary out of the loaded object selects the overload that takes it over,
    // which saves a copy. The pointer d must not be used after this.
    return annotation_of(doc, std::move(*loaded->as_dict_mut()));
}

namespace {

// The record of an annotation dictionary, all but the dictionary itself.
Annotation annotation_fields(const PdfDocument& doc, const Dictionary& dict) {
    const Dictionary* d = &dict;
    Annotation a;
    if (const std::string* s = d->get_name("Subtype")) {
        // The raw name is stored beside the enumerator, so a subtype the table does not know can
        // still be told by its text.
        a.subtype_name = *s;
        a.subtype = annotation_subtype_from_name(*s);
    }
    if (const std::string* t = d->get_name("Type")) a.type_name = *t;
    // Needs exactly four elements; one that is not a number counts as 0. Any other length leaves
    // the rectangle unset.
    if (const Array* arr = d->get_array("Rect"); arr && arr->size() == 4)
        a.rect = std::array<double, 4>{number_or_zero((*arr)[0]), number_or_zero((*arr)[1]),
                                       number_or_zero((*arr)[2]), number_or_zero((*arr)[3])};
    a.contents = lossy_string(*d, "Contents");
    a.author = lossy_string(*d, "T");
    a.creation_date = lossy_string(*d, "CreationDate");
    a.modified = lossy_string(*d, "M");
    a.subject = lossy_string(*d, "Subj");
    if (auto f = d->get_integer("F")) a.flags = low32(*f);
    a.color = read_number_list(d->get("C"));
    if (const Object* ca = d->get("CA"))
        if (auto n = ca->as_number()) a.opacity = *n;
    // Takes the first three elements and ignores what follows them.
    if (const Array* b = d->get_array("Border"); b && b->size() >= 3)
        a.border = std::array<double, 3>{number_or_zero((*b)[0]), number_or_zero((*b)[1]),
                                         number_or_zero((*b)[2])};
    a.interior_color = read_number_list(d->get("IC"));
    // Depends on the subtype set above, as do the link and widget parts below; the subtype has to
    // be read first.
    if (has_quad_points(a.subtype)) a.quad_points = read_quad_points(*d);
    if (a.subtype == AnnotationSubtype::Link) {
        // A link may carry a destination, an action or both. Each is read on its own, and a
        // failure in one does not affect the other.
        if (const Object* dest = d->get("Dest")) a.destination = read_optional_destination(doc, *dest);
        if (const Object* action = d->get("A"))
            if (auto parsed = read_action(doc, *action)) a.action = std::move(*parsed);
    }
    if (a.is_widget()) read_widget(doc, *d, a);
    return a;
}

} // namespace

Annotation annotation_of(const PdfDocument& doc, const Dictionary& dict) {
    Annotation a = annotation_fields(doc, dict);
    a.dictionary = dict;
    return a;
}

// The fields are read before the dictionary is moved into the record; the other way round they
// would be read from a moved-from dictionary.
Annotation annotation_of(const PdfDocument& doc, Dictionary&& dict) {
    Annotation a = annotation_fields(doc, dict);
    a.dictionary = std::move(dict);
    return a;
}

// Failing to find or load the page is an error, but a page object that is not a dictionary just
// has no annotations.
Result<std::vector<Annotation>> read_page_annotations(const PdfDocument& doc, uint64_t page_index,
                                                      AnnotEntries entries) {
    auto ref = doc.page_ref(page_index);
    if (!ref) return fail(ref.error());
    auto page = doc.load_object(*ref);
    if (!page) return fail(page.error());
    const Dictionary* pd = page->as_dict();
    if (!pd) return std::vector<Annotation>();
    return annotations_in_page(doc, *pd, entries);
}

Result<std::vector<Annotation>> annotations_in_page(const PdfDocument& doc, const Dictionary& page,
                                                    AnnotEntries entries) {
    std::vector<Annotation> out;
    if (page.empty()) return out;
    const Object* annots = page.get("Annots");
    if (!annots) return out;
    Object list;
    // Annots may be the array itself or a reference to it. A reference that cannot be loaded is an
    // error, while a value that is not an array gives an empty list.
    if (auto r = annots->as_reference()) {
        auto loaded = doc.load_object(*r);
        if (!loaded) return fail(loaded.error());
        list = std::move(*loaded);
    } else {
        list = *annots;
    }
    const Array* arr = list.as_array();
    if (!arr) return out;
    for (const Object& entry : *arr) {
        // An entry that cannot be read is skipped, so one broken annotation does not cost the page
        // its others. Dictionaries written directly into the array count only when the caller asks
        // for AnnotEntries::All. The records keep the order of the array, but skipped entries
        // shift the positions after them.
        if (auto r = entry.as_reference()) {
            if (auto a = read_annotation(doc, *r)) out.push_back(std::move(*a));
        } else if (const Dictionary* d = entry.as_dict(); d && entries == AnnotEntries::All) {
            out.push_back(annotation_of(doc, *d));
        }
    }
    return out;
}

} // namespace pdf_kiln
