// The images a page draws: its content walked with a graphics state of nothing but the CTM,
// through the forms it draws (each walked once per document and filter, then served from the
// form image cache with its boxes moved to the new placement).
#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "content/parser.hpp"
#include "content/path_parser.hpp"
#include "content/text_scanner.hpp"
#include "document/document.hpp"
#include "document/page_images.hpp"
#include "encryption/handler.hpp"
#include "extractors/images.hpp"
#include "log.hpp"
#include "util/int_hash.hpp"

namespace pdf_kiln {

namespace {

constexpr std::string_view kTarget = "pdf_kiln::document";
constexpr size_t kMaxFormDepth = 100;

using content::Matrix;
using content::Operator;
using extractors::ImageListFilter;
using extractors::PdfImage;
using K = content::OperatorKind;

// A NaN operand yields to the other value, which lets transform_rect_bounds start from NaN and
// take the first usable corner. Plain std::min with NaN as its first argument would return NaN for
// ever after. Two NaNs still give NaN.
float nan_min(float a, float b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return std::min(a, b);
}

float nan_max(float a, float b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return std::max(a, b);
}

// Follows a reference through the document's loader and copies a direct object, so a failure can
// only come from loading.
Result<Object> load_or_copy(const PdfDocument& doc, const Object& o) {
    if (auto r = o.as_reference()) return doc.load_object(*r);
    return o;
}

// The angle of the matrix's first row (a, b) in whole degrees from 0 to 359. For a = 0, b = -1,
// atan2 gives -90, and adding 360 makes it 270. A NaN angle counts as 0, since casting NaN to an
// integer is undefined. The second row is not read, so a mirrored image reports the angle of its x
// axis alone.
int32_t rotation_of(const Matrix& m) {
    const float deg = std::atan2(m.b, m.a) * 57.29578f;
    int32_t r = 0;
    if (!std::isnan(deg)) {
        const float rounded = std::round(deg);
        r = rounded >= 2147483647.0f    ? std::numeric_limits<int32_t>::max()
            : rounded <= -2147483648.0f ? std::numeric_limits<int32_t>::min()
                                        : static_cast<int32_t>(rounded);
    }
    r %= 360;
    return r < 0 ? r + 360 : r;
}

// PDF paints an image into the unit square of user space, so mapping (0, 0, 1, 1) by the CTM gives
// its box on the page.
ImagePlacement placement_at(const Matrix& ctm) {
    return {ctm, transform_rect_bounds({0, 0, 1, 1}, ctm), rotation_of(ctm)};
}

void place(PdfImage& img, const ImagePlacement& where) {
    img.matrix = where.matrix;
    img.bbox = where.bbox;
    img.rotation_degrees = where.rotation_degrees;
}

// A placement inside a form seen from where the form is drawn: its box mapped by the CTM of
// the Do; its matrix and rotation stay in the form's space.
PlacedImage moved(PlacedImage p, const Matrix& ctm) {
    if (p.placement.bbox) p.placement.bbox = transform_rect_bounds(*p.placement.bbox, ctm);
    return p;
}

// The /XObject map of a resources value: loaded when a reference (a failed load is an error),
// nothing when the resources or the entry are not dictionaries.
Result<std::optional<Object>> xobject_map(const PdfDocument& doc,
                                          const std::optional<Object>& resources) {
    // The optional it returns is either empty or holds a dictionary; walk relies on that when it
    // dereferences as_dict() unchecked.
    if (!resources || !resources->as_dict()) return std::optional<Object>{};
    const Object* xo = resources->as_dict()->get("XObject");
    if (!xo) return std::optional<Object>{};
    auto loaded = load_or_copy(doc, *xo);
    if (!loaded) return fail(loaded.error());
    if (!loaded->as_dict()) return std::optional<Object>{};
    return std::optional<Object>(std::move(*loaded));
}

// Limits that let different images through must give different keys, or a listing would get
// another filter's images. The pixel bound is stored signed, so UINT64_MAX becomes -1 and still
// differs from any real bound.
FormImageKey cache_key(ObjectRef form, const ImageListFilter& f) {
    return {form,
            {f.min_width, f.min_height, static_cast<int64_t>(f.max_pixels),
             // A listing without image data never answers for one with it.
             f.indexed_min_side ^ (f.coded_only ? int64_t{1} << 62 : 0)}};
}

// Bytes of decoded images one walk keeps for images drawn again.
constexpr size_t kWalkImageBytes = size_t(64) << 20;

// The struct plus its data bytes; used both for the walk's own budget and for the weight of a form
// image cache entry.
size_t image_weight(const PdfImage& img) {
    return sizeof(PdfImage) + img.data.bytes.size();
}

// What a list of placements holds: each image once, and the list itself.
size_t placements_weight(const std::vector<PlacedImage>& list) {
    // Images are told apart by pointer: one image of 1 MB drawn three times adds 1 MB once, plus
    // three PlacedImage entries.
    std::unordered_set<const PdfImage*> seen;
    size_t n = list.size() * sizeof(PlacedImage);
    for (const PlacedImage& p : list)
        if (p.image && seen.insert(p.image.get()).second) n += image_weight(*p.image);
    return n;
}

using Emit = std::function<Status(const PlacedImage&)>;

// One walk over a page and the forms below it. walk reads operators, collect_xobject sorts what Do
// names, and walk_form calls walk again on a form's content, each level handing its images
// outwards through its own emit. The stack of open forms and the images already read are shared by
// all levels. The filter is held by reference, so it must outlive the walk.
class ImageWalk {
public:
    ImageWalk(const PdfDocument& doc, const ImageListFilter& filter) : doc_(doc), filter_(filter) {}

    // `initial` is identity for a page and the form's Matrix for a form. `resources` is only
    // passed on, for forms that have none of their own. A failing emit stops the walk at once, and
    // the failure travels up through the enclosing forms.
    Status walk(const std::vector<Operator>& ops, const Matrix& initial,
                const std::optional<Object>& xobjects, const std::optional<Object>& resources,
                const Emit& emit) {
        std::vector<Matrix> ctm{initial};
        for (const Operator& op : ops) {
            switch (op.kind) {
            case K::SaveState: ctm.push_back(ctm.back()); break;
            case K::RestoreState:
                // The bottom entry stays, so an unmatched Q leaves ctm.back() valid.
                if (ctm.size() > 1) ctm.pop_back();
                break;
            case K::ConcatMatrix:
                if (const auto* n = std::get_if<content::Numbers>(&op.payload)) {
                    const Matrix m{n->v[0], n->v[1], n->v[2], n->v[3], n->v[4], n->v[5]};
                    // The new matrix goes on the left, as cm requires: it applies first and the
                    // old CTM after it. With a CTM that scales by 2, a cm moving by 10 shifts the
                    // result by 20.
                    ctm.back() = m.multiply(ctm.back());
                }
                break;
            case K::PaintXObject:
                if (xobjects)
                    if (auto ok = collect_xobject(op.name(), *xobjects->as_dict(), resources,
                                                  ctm.back(), emit);
                        !ok)
                        return ok;
                break;
            case K::InlineImage: {
                const auto& ii = op.inline_image();
                // Read with an identity matrix because the real place goes into the PlacedImage
                // next to it. Users of the image must take the placement from there and not from
                // the image's own fields.
                auto img = collect_inline_image(doc_, *ii.dict, ii.data, Matrix::identity());
                if (!img) {
                    log::warn(kTarget, "An inline image is left out of the image list: {}",
                              img.error().message());
                    break;
                }
                const PlacedImage placed{std::make_shared<const PdfImage>(std::move(*img)),
                                         placement_at(ctm.back())};
                if (auto ok = emit(placed); !ok) return ok;
                break;
            }
            default: break;
            }
        }
        return {};
    }

private:
    // An image XObject read once per walk (a failure too, reported once): null when it cannot
    // be read.
    std::shared_ptr<const PdfImage> read_image(std::string_view name, Object& object,
                                               std::optional<ObjectRef> ref) {
        // A stored null is a hit too, which is what keeps a broken image from being read and
        // logged again.
        if (ref)
            if (auto it = decoded_.find(*ref); it != decoded_.end()) return it->second;
        const Dictionary& d = *object.as_dict();
        // An indirect colour space is put into the local copy of the stream before the image is
        // read. If it cannot be loaded, the reference stays as it was.
        if (object.is_stream())
            if (const Object* cs = d.get("ColorSpace"); cs && cs->as_reference())
                if (auto loaded = doc_.load_object(*cs->as_reference()))
                    object.as_dict_mut()->insert("ColorSpace", std::move(*loaded));
        std::shared_ptr<const PdfImage> out;
        if (auto img = filter_.coded_only ? PdfImage::describe_xobject(&doc_, object)
                                          : PdfImage::from_xobject(&doc_, object, ref, nullptr))
            out = std::make_shared<const PdfImage>(std::move(*img));
        else
            log::warn(kTarget, "Image '{}' is left out of the image list: {}", name,
                      img.error().message());
        if (ref) {
            const size_t n = out ? image_weight(*out) : 0;
            // The inner min keeps the unsigned subtraction from wrapping. An image that no longer
            // fits the budget is still returned, just not kept, and is read again at its next use.
            // A failure weighs 0 and therefore always fits.
            if (n <= kWalkImageBytes - std::min(kWalkImageBytes, decoded_bytes_)) {
                decoded_bytes_ += n;
                decoded_.emplace(*ref, out);
            }
        }
        return out;
    }

    // Resolves the name of a Do and acts on its subtype. An unknown name, a failed load, an empty
    // dictionary or a missing Subtype draws nothing and is no error, so the rest of the page is
    // still listed.
    Status collect_xobject(std::string_view name, const Dictionary& map,
                           const std::optional<Object>& resources, const Matrix& ctm,
                           const Emit& emit) {
        const Object* entry = map.get(name);
        if (!entry) return {};
        const std::optional<ObjectRef> ref = entry->as_reference();
        auto object = load_or_copy(doc_, *entry);
        if (!object || !object->as_dict()) return {};
        const Dictionary& d = *object->as_dict();
        if (d.empty()) return {};
        const std::string* subtype = d.get_name("Subtype");
        if (!subtype) return {};
        // A form needs its reference: the recursion check, the decoded stream cache and the
        // placement cache are all keyed by it. A form given directly falls through to the next
        // test and is passed over.
        if (*subtype == "Form" && ref) return walk_form(*ref, *object, resources, ctm, emit);
        if (*subtype != "Image") return {};

        // The limits are checked on the dictionary alone, before read_image, so a rejected image
        // costs no decoding. A missing Width or Height counts as 0 and fails any positive minimum.
        const int64_t w = d.get_integer("Width").value_or(0);
        const int64_t h = d.get_integer("Height").value_or(0);
        if (w < filter_.min_width || h < filter_.min_height) return {};
        if (static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > filter_.max_pixels) return {};
        // With indexed_min_side at 64, a palette image of 40 by 200 is dropped for its short side,
        // while an RGB image of that size stays. A value of 0 turns the test off. The palette
        // shows as the name Indexed or as the first element of a colour space array.
        if (filter_.indexed_min_side > 0 &&
            (w < filter_.indexed_min_side || h < filter_.indexed_min_side)) {
            const Object* cs = d.get("ColorSpace");
            const bool indexed =
                cs && (cs->is_name("Indexed") || (cs->as_array() && !cs->as_array()->empty() &&
                                                  (*cs->as_array())[0].is_name("Indexed")));
            if (indexed) return {};
        }
        auto image = read_image(name, *object, ref);
        if (!image) return {};
        return emit(PlacedImage{std::move(image), placement_at(ctm)});
    }

    // Emits the images of one form, from the cache when it holds them, else by walking the content
    // and filling the cache. Forms that cannot be read are left out without failing the page; only
    // a failure from emit or the inner walk is returned.
    Status walk_form(ObjectRef ref, const Object& form, const std::optional<Object>& inherited,
                     const Matrix& ctm, const Emit& emit) {
        // visited_ holds the forms now open, not every form seen: a form that draws itself,
        // directly or through another, stops here, while one drawn twice in a row is served both
        // times.
        if (std::find(visited_.begin(), visited_.end(), ref) != visited_.end()) return {};
        // Bounds the recursion through walk, collect_xobject and walk_form for long chains of
        // distinct forms.
        if (visited_.size() >= kMaxFormDepth) return {};
        const FormImageKey key = cache_key(ref, filter_);
        {
            auto cache = doc_.page_caches.form_image_cache.lock();
            if (auto hit = cache->get(key)) {
                // The shared pointer is copied and the lock released before emitting: the list
                // then survives a removal from the cache, and the sink, which may run for long or
                // use the document itself, is not called under the lock.
                const SharedPlacedImages list = *hit;
                cache.release();
                for (const PlacedImage& p : *list)
                    if (auto ok = emit(moved(p, ctm)); !ok) return ok;
                return {};
            }
        }
        visited_.push_back(ref);
        // Takes the form off the stack on every way out, early returns included; otherwise a later
        // drawing of the same form would look like recursion.
        struct Pop {
            std::vector<ObjectRef>& v;
            ~Pop() { v.pop_back(); }
        } pop{visited_};

        const Dictionary& fd = *form.as_dict();
        std::optional<Object> resources;
        if (const Object* r = fd.get("Resources")) {
            auto loaded = load_or_copy(doc_, *r);
            if (!loaded) return {};
            resources = std::move(*loaded);
        } else {
            // A form without Resources uses those of the content that draws it.
            resources = inherited;
        }
        // A failed load here skips the form alone, whereas for the page's own resources
        // for_each_page_image returns the error.
        auto xobjects = xobject_map(doc_, resources);
        if (!xobjects) return {};
        // The walk starts from the form's Matrix alone, without the CTM of the Do, so that the
        // gathered placements hold wherever the form is drawn. moved adds that CTM later.
        const Matrix initial = parse_form_matrix(fd.get("Matrix")).value_or(Matrix::identity());

        // Decoded form content is shared through the document's page caches, so another walk over
        // the same form, even with a different filter, can skip the decoding.
        SharedBytes bytes = doc_.page_caches.form_stream(ref);
        if (!bytes) {
            auto decoded = doc_.decode_stream(form, ref.id, ref.gen);
            if (!decoded) {
                log::warn(kTarget, "Failed to decode Form XObject stream: {}, skipping",
                          decoded.error().message());
                return {};
            }
            bytes = make_shared_bytes(std::move(*decoded));
            doc_.page_caches.keep_form_stream(ref, bytes);
        }
        // The form's placements are gathered for the cache while each goes on at once.
        std::vector<PlacedImage> found;
        const Emit inner = [&](const PlacedImage& p) -> Status {
            // The list keeps the placement in form space and only the emitted copy is moved. An
            // image at (10, 20) sized 100 by 50 is cached like that; drawn under a scale of 2 it
            // goes out at (20, 40), 200 by 100. Images of nested forms arrive here already moved
            // into this form's space.
            found.push_back(p);
            return emit(moved(p, ctm));
        };
        // On a failure the list is incomplete, so the return comes before the cache insert.
        if (auto ok = walk(parse_content_for_images(*bytes), initial, *xobjects, resources, inner);
            !ok)
            return ok;
        // Computed before the insert because the list is moved away there.
        const size_t weight = placements_weight(found);
        doc_.page_caches.form_image_cache.lock()->insert(
            key, std::make_shared<const std::vector<PlacedImage>>(std::move(found)), weight);
        return {};
    }

    const PdfDocument& doc_;
    const ImageListFilter& filter_;
    // Forms being walked, outermost first; its size is the current nesting depth.
    std::vector<ObjectRef> visited_;
    std::unordered_map<ObjectRef, std::shared_ptr<const PdfImage>, util::RefHash> decoded_;
    // Sum of the weights in decoded_; it only grows, as entries stay until the walk ends.
    size_t decoded_bytes_ = 0;
};

} // namespace

std::array<float, 4> transform_rect_bounds(const std::array<float, 4>& r, const Matrix& m) {
    // The rectangle comes as x, y, width, height, so the far edges are sums. All four corners are
    // mapped, since a rotation can make any of them the extreme: a quarter turn (0, 1, -1, 0, 0,
    // 0) takes the unit square to (-1, 0, 1, 1).
    const float xs[2] = {r[0], r[0] + r[2]};
    const float ys[2] = {r[1], r[1] + r[3]};
    float min_x = NAN, min_y = NAN, max_x = NAN, max_y = NAN;
    for (float x : xs)
        for (float y : ys) {
            const auto p = m.apply(x, y);
            min_x = nan_min(min_x, p[0]);
            max_x = nan_max(max_x, p[0]);
            min_y = nan_min(min_y, p[1]);
            max_y = nan_max(max_y, p[1]);
        }
    return {min_x, min_y, max_x - min_x, max_y - min_y};
}

std::vector<PdfImage> transform_image_bboxes(std::vector<PdfImage> images, const Matrix& m) {
    for (PdfImage& img : images)
        if (img.bbox) img.bbox = transform_rect_bounds(*img.bbox, m);
    return images;
}

std::optional<Matrix> parse_form_matrix(const Object* value) {
    const Array* a = value ? value->as_array() : nullptr;
    // Elements after the sixth are ignored. A missing value, a short array or an element that is
    // no number gives nullopt, which walk_form turns into the identity.
    if (!a || a->size() < 6) return std::nullopt;
    float v[6];
    for (size_t i = 0; i < 6; ++i) {
        const auto n = (*a)[i].as_number();
        if (!n) return std::nullopt;
        v[i] = static_cast<float>(*n);
    }
    return Matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
}

Dictionary expand_inline_image_keys(const Dictionary& dict) {
    static constexpr std::pair<std::string_view, std::string_view> kKeys[] = {
        {"W", "Width"},       {"H", "Height"},      {"BPC", "BitsPerComponent"},
        {"CS", "ColorSpace"}, {"F", "Filter"},      {"DP", "DecodeParms"},
        {"IM", "ImageMask"},  {"I", "Interpolate"}, {"D", "Decode"},
    };
    Dictionary out;
    for (const auto& [key, value] : dict) {
        std::string full = key;
        // Keys already written out, and keys not in the table, pass through unchanged.
        for (const auto& [abbr, name] : kKeys)
            if (key == abbr) full = std::string(name);
        out.insert(std::move(full), value);
    }
    return out;
}

namespace {

// Inline images may abbreviate colour-space and filter names too; written out, they read like
// those of an image XObject (an inline /CS /G would otherwise be an unknown colour space).
Object expand_inline_name(const Object& value, bool filter) {
    static constexpr std::pair<std::string_view, std::string_view> kSpaces[] = {
        {"G", "DeviceGray"}, {"RGB", "DeviceRGB"}, {"CMYK", "DeviceCMYK"}, {"I", "Indexed"}};
    static constexpr std::pair<std::string_view, std::string_view> kFilters[] = {
        {"AHx", "ASCIIHexDecode"}, {"A85", "ASCII85Decode"},  {"LZW", "LZWDecode"},
        {"Fl", "FlateDecode"},     {"RL", "RunLengthDecode"}, {"CCF", "CCITTFaxDecode"},
        {"DCT", "DCTDecode"}};
    const std::string* n = value.as_name();
    // Only names are abbreviated; palettes, numbers and nested arrays are returned as they are.
    if (!n) return value;
    for (const auto& [abbr, full] :
         filter ? std::span<const std::pair<std::string_view, std::string_view>>(kFilters)
                : std::span<const std::pair<std::string_view, std::string_view>>(kSpaces))
        if (*n == abbr) return Object::name(std::string(full));
    return value;
}

// Must run after expand_inline_image_keys, because it looks entries up by their full names
// ColorSpace and Filter.
Dictionary expand_inline_values(Dictionary d) {
    // An inline image is an image without saying so.
    if (!d.contains("Subtype")) d.insert("Subtype", Object::name("Image"));
    if (Object* cs = d.get_mut("ColorSpace")) {
        if (Array* a = cs->as_array_mut()) {
            // Only the first two elements can be names to expand: [/I /RGB 255 ...] becomes
            // [/Indexed /DeviceRGB 255 ...], and the highest index and the palette after them
            // stay.
            for (size_t i = 0; i < a->size() && i < 2; ++i)
                (*a)[i] = expand_inline_name((*a)[i], false);
        } else {
            *cs = expand_inline_name(*cs, false);
        }
    }
    if (Object* f = d.get_mut("Filter")) {
        if (Array* a = f->as_array_mut())
            for (Object& e : *a) e = expand_inline_name(e, true);
        else
            *f = expand_inline_name(*f, true);
    }
    return d;
}

} // namespace

Object inline_image_object(const Dictionary& dict, ByteView data) {
    return Object::stream(expand_inline_values(expand_inline_image_keys(dict)),
                          Bytes(data.begin(), data.end()));
}

Result<PdfImage> collect_inline_image(const PdfDocument& doc, const Dictionary& dict, ByteView data,
                                      const Matrix& ctm) {
    // Building a full stream object lets inline images go through the same reader as image
    // XObjects. The data is copied into it, so the object does not depend on the caller's view.
    const Object stream = inline_image_object(dict, data);
    auto img = PdfImage::from_xobject(&doc, stream, std::nullopt, nullptr);
    if (!img) return fail(img.error());
    place(*img, placement_at(ctm));
    return img;
}

// Each round skips white space and lets scan_to_operator say what comes next, then moves pos by
// the outcome. Broken content shortens the list instead of failing, and the operator limit bounds
// its size; what was read up to then is returned.
std::vector<Operator> parse_content_for_images(ByteView content) {
    using Kind = content::ScanOutcome::Kind;
    std::vector<Operator> out;
    out.reserve(256);
    const size_t n = content.size();
    const size_t limit = content::operator_limit();
    content::ContentHints hints(content);
    content::ConstructSkipper skipper(content, &hints);
    content::RecoveryBudget budget(n);
    uint32_t errors = 0;
    size_t pos = 0;
    // The parsers return the unread remainder as a view into the same buffer, so the distance
    // between the data pointers is the position in the whole content.
    auto rest_at = [&](ByteView rest) { return static_cast<size_t>(rest.data() - content.data()); };
    for (;;) {
        while (pos < n && (content[pos] == 9 || content[pos] == 10 || content[pos] == 13 ||
                           content[pos] == 32))
            ++pos;
        if (pos >= n || out.size() >= limit) break;
        content::ScanOutcome sc =
            content::scan_to_operator(content, pos, errors, &skipper, &budget);
        switch (sc.kind) {
        case Kind::End:
        case Kind::TooManyErrors: return out;
        case Kind::TextStart: {
            // The end found is relative to the subspan, hence the addition. A text object with no
            // end takes up the rest of the content, so nothing more can follow.
            const auto end = content::find_text_object_end(content.subspan(sc.first));
            if (!end) return out;
            pos = sc.first + *end;
            break;
        }
        case Kind::InlineImageStart: {
            auto img = content::parse_inline_image(content.subspan(sc.first), &hints);
            if (img) {
                out.push_back(std::move(img->second));
                pos = rest_at(img->first);
            } else {
                // The scan goes on from sc.first when the inline image does not parse, so
                // operators after it can still be found.
                pos = sc.first;
            }
            break;
        }
        case Kind::Ready:
            out.push_back(std::move(*sc.op));
            pos = sc.first;
            break;
        case Kind::ParseHere:
            if (auto op = content::parse_operator(content.subspan(sc.first), &hints)) {
                out.push_back(std::move(op->second));
                pos = rest_at(op->first);
            } else {
                // If no operator can be read at sc.first, sc.second is where scanning resumes.
                pos = sc.second;
            }
            break;
        case Kind::ReparseBlock: {
            // From the block's q on, operator by operator until the q that opened it is closed:
            // a text object inside the block is walked like any other operators.
            int64_t depth = 0;
            // Starting on the block's own q, a sequence q q Q Q takes depth through 1, 2, 1, 0.
            // The loop ends once depth is back at 0 or below and the scanned block has been
            // passed; both are needed, since an early Q can bring depth to 0 inside the block.
            size_t q = sc.first;
            while (q < n && out.size() < limit) {
                auto op = content::parse_operator(content.subspan(q), &hints);
                if (!op) {
                    if (n - q < 2) break;
                    // After an unreadable piece the budget picks the next position from the place
                    // of the failure, so damaged content is not retried without bound.
                    q = budget.resume(q, content::failure_position(content, op.error()));
                    continue;
                }
                if (op->second.kind == K::SaveState) ++depth;
                if (op->second.kind == K::RestoreState) --depth;
                out.push_back(std::move(op->second));
                q = rest_at(op->first);
                if (q >= sc.second && depth <= 0) break;
            }
            // Never falls back before the block's end, even when the loop broke off early, so the
            // same block is not scanned again.
            pos = std::max(q, sc.second);
            break;
        }
        }
    }
    return out;
}

// Streams the page's images to the sink in drawing order. A page, content or resources that cannot
// be loaded fail the call, while single bad images or forms inside are left out by the walk.
Status PdfDocument::for_each_page_image(uint64_t index, const ImageListFilter& filter,
                                        const PageImageSink& sink) const {
    auto page = get_page(index);
    if (!page) return fail(page.error());
    if (!page->as_dict()) return fail(PdfError::parse_error(0, "Page is not a dictionary"));
    std::vector<Operator> ops;
    {
        // The handle on the shared contents lives in this block only and is dropped before images
        // are decoded.
        auto content = shared_page_contents(index);
        if (!content) return fail(content.error());
        ops = parse_content_for_images(**content);
    }
    std::optional<Object> resources;
    if (const Object* r = page->as_dict()->get("Resources")) {
        auto loaded = load_or_copy(*this, *r);
        if (!loaded) return fail(loaded.error());
        resources = std::move(*loaded);
    }
    auto xobjects = xobject_map(*this, resources);
    if (!xobjects) return fail(xobjects.error());
    ImageWalk walk(*this, filter);
    // Image and placement are passed separately because one decoded image may be drawn in many
    // places.
    return walk.walk(ops, Matrix::identity(), *xobjects, resources,
                     [&](const PlacedImage& p) { return sink(*p.image, p.placement); });
}

Result<std::vector<PdfImage>>
PdfDocument::collect_page_images(uint64_t index, const ImageListFilter& filter) const {
    std::vector<PdfImage> out;
    auto ok =
        for_each_page_image(index, filter, [&](const PdfImage& image, const ImagePlacement& where) {
            // The image is shared and const, so a copy is made and the placement written into the
            // copy.
            out.push_back(image);
            place(out.back(), where);
            return Status{};
        });
    if (!ok) return fail(ok.error());
    return out;
}

namespace {

// Encryption has to be set up before the handler is looked at. A document without a handler
// passes; one whose handler has no key yet is refused here, before any image is read.
Status export_gate(const PdfDocument& doc) {
    if (auto ok = doc.ensure_encryption(); !ok) return fail(ok.error());
    auto handler = doc.security_handler.lock();
    if (*handler && !(*handler)->key.has_value()) return fail(PdfError::encrypted_pdf());
    return {};
}

} // namespace

Result<std::vector<PdfImage>> PdfDocument::extract_images(uint64_t index) const {
    if (auto ok = export_gate(*this); !ok) return fail(ok.error());
    // Sides under 8 pixels are left out, the pixel count is unbounded, and the final 0 turns the
    // palette test off.
    return collect_page_images(index, ImageListFilter{8, 8, UINT64_MAX, 0});
}

// Same gate and limits as extract_images, but each image goes to the sink as it is found, so a
// page's images need not all be in memory together.
Status PdfDocument::for_each_extracted_image(uint64_t index, const PageImageSink& sink) const {
    if (auto ok = export_gate(*this); !ok) return ok;
    return for_each_page_image(index, ImageListFilter{8, 8, UINT64_MAX, 0}, sink);
}

} // namespace pdf_kiln
