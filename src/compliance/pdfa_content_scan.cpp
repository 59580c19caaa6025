#include "compliance/pdfa_content_scan.hpp"

#include <fmt/format.h>

#include <optional>
#include <vector>

#include "content/operator.hpp"
#include "content/parser.hpp"
#include "document/document.hpp"
#include "document/security.hpp"
#include "lexer.hpp"

namespace pdf_kiln::compliance {

namespace {

using K = content::OperatorKind;
using ColourState = DrawingScan::ColourState;

// Forms nest a few levels in real files; a deeper chain is cut here.
constexpr size_t kMaxFormDepth = 16;
// q without Q beyond this depth is not tracked: the state stays as it is.
constexpr size_t kMaxSavedStates = 512;
// Colour spaces wrap one another (Indexed over Separation over ...) a level or two deep.
constexpr int kMaxSpaceDepth = 4;

std::optional<std::string> device_family(std::string_view name) {
    if (name == "DeviceGray" || name == "G") return "DeviceGray";
    if (name == "DeviceRGB" || name == "RGB") return "DeviceRGB";
    if (name == "DeviceCMYK" || name == "CMYK") return "DeviceCMYK";
    return std::nullopt;
}

// A resource dictionary entry of one category (/XObject, /ExtGState, ...), resolved.
Object resource(const PdfDocument& doc, const Dictionary& resources, std::string_view category,
                std::string_view name, std::optional<ObjectRef>* ref = nullptr) {
    const Object* group = resources.get(category);
    if (!group) return {};
    const Object entries = doc.resolve_or_keep(*group);
    const Dictionary* d = entries.as_dict();
    const Object* value = d ? d->get(name) : nullptr;
    if (!value) return {};
    if (ref) *ref = value->as_reference();
    return doc.resolve_or_keep(*value);
}

// The resources a content stream draws with. A page's are resolved on first use: most pages
// settle on their first colour operator, before any resource is looked up.
class Resources {
public:
    explicit Resources(const Dictionary& resolved) : dict_(&resolved) {}
    Resources(const PdfDocument& doc, const Object* value) : doc_(&doc), value_(value) {}

    const Dictionary& get() const {
        if (!dict_) {
            if (value_) resolved_ = doc_->resolve_or_keep(*value_);
            static const Dictionary kNoResources;
            dict_ = resolved_.as_dict() ? resolved_.as_dict() : &kNoResources;
        }
        return *dict_;
    }

private:
    const PdfDocument* doc_ = nullptr;
    const Object* value_ = nullptr;
    mutable Object resolved_;
    mutable const Dictionary* dict_ = nullptr;
};

std::string number_text(double v) {
    return fmt::format("{:g}", v);
}

// Most pages that set a device colour do so among their first operators (many writers begin a
// page by setting its fill and stroke colours), so a scan that stops there reads the start of a
// page's content first: a few hundred bytes, then a few kilobytes, before the rest.
constexpr uint64_t kContentPrefixBytes[] = {512, 4096};

// The content of a page when it is one stream, or nothing.
std::optional<std::pair<ObjectRef, Object>> single_content_stream(const PdfDocument& doc,
                                                                  const Dictionary& page) {
    const Object* contents = page.get("Contents");
    const std::optional<ObjectRef> ref = contents ? contents->as_reference() : std::nullopt;
    if (!ref || !doc.ensure_encryption()) return std::nullopt;
    Result<Object> stream = doc.load_object(*ref);
    if (!stream || !stream->is_stream()) return std::nullopt;
    return std::pair{*ref, std::move(*stream)};
}

// The decoded start of a content stream: the whole stream when it is shorter than `want`, else
// the first `want` bytes cut after their last white space (the "g" of a "gs" cut short would
// read as a colour).
std::optional<Bytes> content_prefix(const PdfDocument& doc, const std::pair<ObjectRef, Object>& s,
                                    uint64_t want, bool& whole) {
    Result<Bytes> prefix = decode_stream_prefix(doc, s.second, s.first.id, s.first.gen, want);
    if (!prefix) return std::nullopt;
    whole = prefix->size() < want;
    if (!whole) {
        size_t end = prefix->size();
        while (end > 0 && !is_pdf_whitespace((*prefix)[end - 1])) --end;
        prefix->resize(end);
    }
    return std::move(*prefix);
}

} // namespace

void merge_use(DrawingUse& into, const DrawingUse& from) {
    into.device_operators = into.device_operators || from.device_operators;
    if (!into.device_space) into.device_space = from.device_space;
    if (!into.transparency) into.transparency = from.transparency;
}

// One content stream read with its resources.
class DrawingStreamScan {
public:
    DrawingStreamScan(DrawingScan& owner, const Resources& resources, DrawingUse& use, size_t depth)
        : owner_(owner), doc_(owner.document_), resources_(resources), use_(use), depth_(depth) {}

    // How many operators of the stream `run` has read.
    size_t operators_read() const { return operators_read_; }

    void run(ByteView content, ColourState initial) {
        struct State {
            ColourState colour;
            uint8_t render = 0;
        };
        State g{initial, 0};
        std::vector<State> saved;
        // Read operator by operator, so that a page settled early is not parsed further.
        content::any_content_operator(content, [&](const content::Operator& op) {
            ++operators_read_;
            switch (op.kind) {
            case K::SaveState:
                if (saved.size() < kMaxSavedStates) saved.push_back(g);
                break;
            case K::RestoreState:
                if (!saved.empty()) {
                    g = saved.back();
                    saved.pop_back();
                }
                break;
            case K::SetFillRgb:
            case K::SetFillGray:
            case K::SetFillCmyk:
                use_.device_operators = true;
                g.colour.fill_initial = false;
                break;
            case K::SetStrokeRgb:
            case K::SetStrokeGray:
            case K::SetStrokeCmyk:
                use_.device_operators = true;
                g.colour.stroke_initial = false;
                break;
            case K::SetFillColorSpace:
                colour_space(Object::name(op.name()));
                g.colour.fill_initial = false;
                break;
            case K::SetStrokeColorSpace:
                colour_space(Object::name(op.name()));
                g.colour.stroke_initial = false;
                break;
            case K::SetFillColorN:
            case K::SetStrokeColorN:
                if (op.color().pattern) pattern(*op.color().pattern);
                break;
            case K::SetTextRenderMode: g.render = op.byte(); break;
            case K::ShowText:
            case K::ShowTextArray:
            case K::NextLineShowText:
            case K::NextLineShowSpacedText: {
                // Modes 0, 2, 4, 6 fill the glyphs, 1, 2, 5, 6 stroke them, 3 and 7 neither.
                const uint8_t r = g.render;
                paint(g.colour, r == 0 || r == 2 || r == 4 || r == 6,
                      r == 1 || r == 2 || r == 5 || r == 6);
                break;
            }
            case K::Fill:
            case K::FillEvenOdd: paint(g.colour, true, false); break;
            case K::Stroke: paint(g.colour, false, true); break;
            case K::CloseFillStroke:
            case K::FillStroke:
            case K::FillStrokeEvenOdd:
            case K::CloseFillStrokeEvenOdd: paint(g.colour, true, true); break;
            case K::InlineImage: inline_image(*op.inline_image().dict, g.colour); break;
            case K::PaintXObject: xobject(op.name(), g.colour); break;
            case K::SetExtGState: {
                if (!owner_.wants_transparency()) break;
                const Object state = resource(doc_, resources_.get(), "ExtGState", op.name());
                if (const Dictionary* d = state.as_dict()) graphics_state(*d);
                break;
            }
            case K::PaintShading: {
                const Object shading = resource(doc_, resources_.get(), "Shading", op.name());
                if (const Dictionary* d = shading.as_dict())
                    if (const Object* cs = d->get("ColorSpace")) colour_space(*cs);
                break;
            }
            case K::Other:
                if (op.is_other("s")) paint(g.colour, false, true);
                break;
            default: break;
            }
            return owner_.settled(use_);
        });
    }

    // A form XObject, tiling pattern or appearance stream drawn from the current state.
    void form(ObjectRef ref, const Object& stream, ColourState colour) {
        const Dictionary* d = stream.as_dict();
        if (!stream.is_stream() || !d) return;
        if (is_transparency_group(*d)) note_transparency("a transparency group");
        const auto key = std::pair{ref, colour};
        if (auto it = owner_.forms_.find(key); it != owner_.forms_.end()) {
            merge_use(use_, it->second);
            return;
        }
        const uint64_t id = (uint64_t{ref.id} << 16) | ref.gen;
        if (depth_ >= kMaxFormDepth || owner_.in_progress_.contains(id)) return;
        Result<Bytes> content = doc_.decode_stream(stream, ref.id, ref.gen);
        if (!content) return;
        // A form without resources of its own draws with those of the stream that paints it.
        Object own;
        if (const Object* r = d->get("Resources")) own = doc_.resolve_or_keep(*r);
        const std::optional<Resources> mine =
            own.as_dict() ? std::optional<Resources>(std::in_place, *own.as_dict()) : std::nullopt;
        const Resources& resources = mine ? *mine : resources_;
        owner_.in_progress_.insert(id);
        DrawingUse inner;
        DrawingStreamScan(owner_, resources, inner, depth_ + 1).run(*content, colour);
        owner_.in_progress_.erase(id);
        owner_.forms_.emplace(key, inner);
        merge_use(use_, inner);
    }

    static bool is_transparency_group(const Dictionary& d) {
        const Object* group = d.get("Group");
        const Dictionary* g = group ? group->as_dict() : nullptr;
        const Object* s = g ? g->get("S") : nullptr;
        return s && s->is_name("Transparency");
    }

    void graphics_state(const Dictionary& d) {
        for (const char* key : {"CA", "ca"})
            if (const auto alpha = d.get_number(key); alpha && *alpha < 1.0)
                note_transparency(fmt::format("constant alpha /{} {}", key, number_text(*alpha)));
        if (const Object* mask = d.get("SMask"); mask && !mask->is_name("None"))
            note_transparency("a soft mask");
        if (const Object* bm = d.get("BM")) {
            const Object mode = doc_.resolve_or_keep(*bm);
            const Object* first =
                mode.as_array() && !mode.as_array()->empty() ? &(*mode.as_array())[0] : &mode;
            const std::string* name = first->as_name();
            if (name && *name != "Normal" && *name != "Compatible")
                note_transparency(fmt::format("blend mode {}", *name));
        }
    }

    // A scan for device colour alone records none.
    void note_transparency(std::string what) {
        if (owner_.wants_transparency() && !use_.transparency) use_.transparency = std::move(what);
    }

private:
    // Painting in the initial colour paints in DeviceGray.
    void paint(ColourState colour, bool fills, bool strokes) {
        if ((fills && colour.fill_initial) || (strokes && colour.stroke_initial))
            note_device("DeviceGray");
    }

    void note_device(const std::string& family) {
        if (use_.device_space || excused(family)) return;
        use_.device_space = family;
    }

    // A Default colour space in the resources stands in for its device family.
    bool excused(const std::string& family) const {
        const Object* spaces = resources_.get().get("ColorSpace");
        if (!spaces) return false;
        const Object resolved = doc_.resolve_or_keep(*spaces);
        const Dictionary* d = resolved.as_dict();
        return d && d->contains("Default" + family.substr(6));
    }

    // Whatever device family a colour space paints in, through the spaces built on others.
    void colour_space(const Object& value, int depth = 0) {
        if (depth > kMaxSpaceDepth) return;
        const Object space = doc_.resolve_or_keep(value);
        if (const std::string* name = space.as_name()) {
            if (auto family = device_family(*name)) return note_device(*family);
            if (depth > 0 || *name == "Pattern") return;
            const Object named = resource(doc_, resources_.get(), "ColorSpace", *name);
            if (!named.is_null()) colour_space(named, depth + 1);
            return;
        }
        const Array* a = space.as_array();
        if (!a || a->empty()) return;
        const std::string* family = (*a)[0].as_name();
        if (!family) return;
        size_t base = 0;
        if (*family == "Indexed" || *family == "I" || *family == "Pattern")
            base = 1;
        else if (*family == "Separation" || *family == "DeviceN")
            base = 2;
        if (base > 0 && base < a->size()) colour_space((*a)[base], depth + 1);
    }

    void inline_image(const Dictionary& d, ColourState colour) {
        const Object* mask = d.get("IM") ? d.get("IM") : d.get("ImageMask");
        if (mask && mask->as_bool().value_or(false)) return paint(colour, true, false);
        const Object* cs = d.get("CS") ? d.get("CS") : d.get("ColorSpace");
        if (cs) colour_space(*cs);
    }

    void xobject(const std::string& name, ColourState colour) {
        std::optional<ObjectRef> ref;
        const Object x = resource(doc_, resources_.get(), "XObject", name, &ref);
        const Dictionary* d = x.as_dict();
        if (!d || !ref) return;
        const Object* subtype = d->get("Subtype");
        if (subtype && subtype->is_name("Image")) {
            const Object* mask = d->get("ImageMask");
            if (mask && mask->as_bool().value_or(false)) return paint(colour, true, false);
            if (const Object* cs = d->get("ColorSpace")) colour_space(*cs);
            const Object* smask = d->get("SMask");
            if ((smask && !smask->is_null() && !smask->is_name("None")) ||
                d->get_number("SMaskInData").value_or(0) > 0)
                note_transparency("an image with a soft mask");
            return;
        }
        if (subtype && subtype->is_name("Form")) form(*ref, x, colour);
    }

    void pattern(const std::string& name) {
        std::optional<ObjectRef> ref;
        const Object p = resource(doc_, resources_.get(), "Pattern", name, &ref);
        const Dictionary* d = p.as_dict();
        if (!d) return;
        if (d->get_number("PatternType").value_or(0) == 1) {
            // A tiling pattern's cell starts from a fresh graphics state.
            if (ref) form(*ref, p, ColourState{});
            return;
        }
        if (const Object* sh = d->get("Shading")) {
            const Object shading = doc_.resolve_or_keep(*sh);
            if (const Dictionary* sd = shading.as_dict())
                if (const Object* cs = sd->get("ColorSpace")) colour_space(*cs);
        }
        if (const Object* gs = d->get("ExtGState")) {
            const Object state = doc_.resolve_or_keep(*gs);
            if (const Dictionary* sd = state.as_dict()) graphics_state(*sd);
        }
    }

    DrawingScan& owner_;
    const PdfDocument& doc_;
    const Resources& resources_;
    DrawingUse& use_;
    size_t depth_;
    size_t operators_read_ = 0;
};

DrawingUse DrawingScan::page(uint64_t index) {
    DrawingUse use;
    Result<Object> page = document_.get_page(index);
    const Dictionary* pd = page ? page->as_dict() : nullptr;
    if (!pd) return use;
    const Resources resources(document_, pd->get("Resources"));
    DrawingStreamScan scan(*this, resources, use, 0);
    if (DrawingStreamScan::is_transparency_group(*pd))
        scan.note_transparency("a transparency group");
    // A scan that a device colour operator settles reads the start of the content first: a
    // page settled there is settled as the whole would have settled it; one that is not is read
    // again from the start, with more of it.
    bool scanned = false;
    std::optional<std::pair<ObjectRef, Object>> stream;
    if (aim_ == DrawingScanAim::DeviceColour) stream = single_content_stream(document_, *pd);
    for (const uint64_t want : kContentPrefixBytes) {
        if (!stream) break;
        bool whole = false;
        const std::optional<Bytes> start = content_prefix(document_, *stream, want, whole);
        if (!start) break;
        if (whole) {
            scan.run(*start, ColourState{});
            scanned = true;
            break;
        }
        DrawingUse early;
        DrawingStreamScan early_scan(*this, resources, early, 0);
        early_scan.run(*start, ColourState{});
        // The last operator of the start may be one that the cut made (the first letter of
        // an operator, operands left over at its end): an operator followed by another one
        // is read as the whole reads it. Counting stops at the one after the settling one.
        size_t operators = 0;
        if (settled(early))
            content::any_content_operator(*start, [&](const content::Operator&) {
                return ++operators > early_scan.operators_read();
            });
        if (settled(early) && early_scan.operators_read() < operators) {
            merge_use(use, early);
            return use;
        }
    }
    if (!scanned)
        if (Result<Bytes> content = document_.decode_page_contents(index))
            scan.run(*content, ColourState{});
    if (settled(use)) return use;

    const Object* annots_value = pd->get("Annots");
    const Object annots = annots_value ? document_.resolve_or_keep(*annots_value) : Object();
    const Array* list = annots.as_array();
    if (!list) return use;
    for (const Object& entry : *list) {
        const Object annot = document_.resolve_or_keep(entry);
        const Dictionary* ad = annot.as_dict();
        if (!ad) continue;
        if (const auto alpha = ad->get_number("CA"); alpha && *alpha < 1.0)
            scan.note_transparency(fmt::format("annotation opacity {}", number_text(*alpha)));
        const Object* ap_value = ad->get("AP");
        const Object ap = ap_value ? document_.resolve_or_keep(*ap_value) : Object();
        const Object* normal = ap.as_dict() ? ap.as_dict()->get("N") : nullptr;
        if (!normal) continue;
        // One appearance, or one for each state.
        std::vector<const Object*> faces;
        const Object states = document_.resolve_or_keep(*normal);
        if (const Dictionary* sd = states.as_dict(); sd && !states.is_stream()) {
            for (const auto& [state, face] : *sd) faces.push_back(&face);
        } else {
            faces.push_back(normal);
        }
        for (const Object* face : faces)
            if (const auto ref = face->as_reference())
                scan.form(*ref, document_.resolve_or_keep(*face), ColourState{});
        if (settled(use)) break;
    }
    return use;
}

} // namespace pdf_kiln::compliance
