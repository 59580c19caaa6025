/*
 * Removes what lies under redacted or erased regions. redact_pages gives each page a PageRedactor,
 * which reads the editor without changing it and returns a PageResult; only when every page has
 * succeeded are the results stored, unreachable old objects dropped and, for a redaction, repeated
 * words stripped from outlines, annotations and metadata. add_redaction merely records a mark.
 * apply_redactions carries marks out for good, erase_regions works at once, and PendingMarksAtSave
 * carries them out for one save and puts the editor back when it is destroyed.
 */
#include "editor/redaction_marks.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <unordered_set>

#include <fmt/format.h>

#include "document/annotations.hpp"
#include "editor/redacted_metadata.hpp"
#include "redaction/content_redaction.hpp"
#include "text_string.hpp"
#include "writer/object_serializer.hpp"

namespace pdf_kiln {

namespace {

using content::Matrix;
using redaction::PageFontMap;

// Forms drawn inside forms: real documents nest a few levels.
constexpr int kMaxFormDepth = 12;
// Ancestors followed upward from a page for its inherited /Resources.
constexpr int kMaxParentDepth = 64;
// Outline items visited when the removed words are taken out of their titles.
constexpr size_t kMaxOutlineItems = 100000;

Status out_of_range(uint64_t position) {
    return fail(PdfError::invalid_pdf(fmt::format("Page index {} out of range", position)));
}

// Follows a reference through the editor, so that replacements from earlier edits are seen, and
// hands back a direct value as a copy. nullopt means that a reference could not be loaded.
std::optional<Object> resolve(const DocumentEditor& editor, const Object& value) {
    if (const auto ref = value.as_reference()) {
        auto loaded = editor.held_object(*ref);
        if (!loaded) return std::nullopt;
        return std::move(*loaded);
    }
    return value;
}

// A missing, unreadable or non-dictionary value gives an empty dictionary, so callers can look up
// and insert without testing. The result is a copy: changing it does not touch the object it came
// from.
Dictionary resolved_dict(const DocumentEditor& editor, const Object* value) {
    if (!value) return {};
    auto v = resolve(editor, *value);
    if (v && v->as_dict()) return *v->as_dict();
    return {};
}

// An absent, short or partly non-numeric /Matrix gives the default Matrix, the same value `run`
// passes as the base of the page's own content. One bad entry discards all six, so that no
// half-read transform is used.
Matrix matrix_of(const Dictionary& d) {
    const Array* m = d.get_array("Matrix");
    if (!m || m->size() < 6) return {};
    std::array<float, 6> v{};
    for (size_t i = 0; i < 6; ++i) {
        const auto n = (*m)[i].as_number();
        if (!n) return {};
        v[i] = static_cast<float>(*n);
    }
    return Matrix::from(v);
}

// A /Rect may name any two opposite corners, so they are sorted here; the regions must already be
// sorted, which normalised_area sees to. The comparisons are strict: a rectangle that ends at x =
// 100 does not meet a region that starts there.
bool rect_meets(const std::array<double, 4>& rect, const std::vector<RedactionArea>& regions) {
    const double x0 = std::min(rect[0], rect[2]), x1 = std::max(rect[0], rect[2]);
    const double y0 = std::min(rect[1], rect[3]), y1 = std::max(rect[1], rect[3]);
    for (const RedactionArea& r : regions)
        if (x0 < r.x1 && r.x0 < x1 && y0 < r.y1 && r.y0 < y1) return true;
    return false;
}

// Components of an image colour space: 1, 3 or 4 for the device and ICC spaces, 1 for an
// indexed space (whose palette gives `palette` and `palette_base`); 0 when unknown.
struct ImageSpace {
    int components = 0;
    bool indexed = false;
    // Bytes per palette entry, which is the component count of the base space. It is 1, 3 or 4
    // whenever `indexed` is set, so fill_samples can divide by it.
    int palette_base = 0;
    Bytes palette;
};

// Works out how many samples a pixel has. Each case it cannot settle returns with `components` at
// 0, which overwrite_image turns into a refusal, so a new colour space must be added here before
// images using it can be redacted.
ImageSpace image_space(const DocumentEditor& editor, const Object* cs_value) {
    ImageSpace out;
    if (!cs_value) return out;
    auto cs = resolve(editor, *cs_value);
    if (!cs) return out;
    const auto device = [](std::string_view n) {
        if (n == "DeviceGray" || n == "G" || n == "CalGray") return 1;
        if (n == "DeviceRGB" || n == "RGB" || n == "CalRGB") return 3;
        if (n == "DeviceCMYK" || n == "CMYK") return 4;
        return 0;
    };
    if (const std::string* name = cs->as_name()) {
        out.components = device(*name);
        return out;
    }
    const Array* a = cs->as_array();
    if (!a || a->empty()) return out;
    const std::string* family = (*a)[0].as_name();
    if (!family) return out;
    if (a->size() == 1) {
        out.components = device(*family);
        return out;
    }
    if (*family == "CalGray" || *family == "CalRGB" || *family == "Lab") {
        out.components = *family == "CalGray" ? 1 : 3;
        return out;
    }
    if (*family == "ICCBased") {
        auto stream = resolve(editor, (*a)[1]);
        if (stream && stream->as_dict())
            if (const Object* n = stream->as_dict()->get("N"))
                if (const auto v = n->as_integer(); v && (*v == 1 || *v == 3 || *v == 4))
                    out.components = static_cast<int>(*v);
        return out;
    }
    // An indexed space is the array [/Indexed base hival lookup]: the base space is entry 1 and
    // the palette entry 3, hence the minimum of four entries. `components` is set only at the end,
    // so a base or palette that cannot be read leaves the space unknown.
    if ((*family == "Indexed" || *family == "I") && a->size() >= 4) {
        const ImageSpace base = image_space(editor, &(*a)[1]);
        if (base.components == 0 || base.indexed) return out;
        auto lookup = resolve(editor, (*a)[3]);
        if (!lookup) return out;
        if (const Bytes* s = lookup->as_string())
            out.palette = *s;
        else if (lookup->is_stream()) {
            // The palette may also be a direct value without a number of its own; 0 and 0 are
            // passed to the decoder then.
            const auto ref = (*a)[3].as_reference();
            auto data = editor.source->decode_stream(*lookup, ref ? ref->id : 0, ref ? ref->gen : 0);
            if (!data) return out;
            out.palette = std::move(*data);
        }
        out.components = 1;
        out.indexed = true;
        out.palette_base = base.components;
    }
    return out;
}

// The sample values (0..1 before /Decode) that paint the fill colour.
std::vector<float> fill_samples(const ImageSpace& space, const std::array<float, 3>& rgb) {
    const float r = rgb[0], g = rgb[1], b = rgb[2];
    if (space.indexed) {
        // The palette entry nearest the fill.
        const size_t n = space.palette.size() / static_cast<size_t>(space.palette_base);
        size_t best = 0;
        float best_d = INFINITY;
        for (size_t i = 0; i < n; ++i) {
            const uint8_t* p = space.palette.data() + i * static_cast<size_t>(space.palette_base);
            float d = 0;
            if (space.palette_base == 1) {
                const float y = 0.3f * r + 0.59f * g + 0.11f * b;
                d = std::pow(p[0] / 255.0f - y, 2.0f);
            } else if (space.palette_base == 3) {
                d = std::pow(p[0] / 255.0f - r, 2.0f) + std::pow(p[1] / 255.0f - g, 2.0f) +
                    std::pow(p[2] / 255.0f - b, 2.0f);
            } else {
                const float k = 1 - std::max({r, g, b});
                d = std::pow(p[3] / 255.0f - k, 2.0f);
            }
            // The strict comparison keeps the first of equally near entries. With an RGB palette
            // of black then white, a black fill has distances 0 and 3 and gives index 0; a white
            // fill has 3 and 0 and gives index 1.
            if (d < best_d) best_d = d, best = i;
        }
        // The index travels as a float only to share the return type. overwrite_image stores it as
        // a whole number and does not scale it like a colour value.
        return {static_cast<float>(best)};
    }
    switch (space.components) {
    case 1: return {0.3f * r + 0.59f * g + 0.11f * b};
    case 3: return {r, g, b};
    default: {
        const float k = 1 - std::max({r, g, b});
        // Pure black makes 1 - k zero, so it is answered before the divisions below. For red (1,
        // 0, 0), k is 0 and the result is (0, 1, 1, 0).
        if (k >= 1) return {0, 0, 0, 1};
        return {(1 - r - k) / (1 - k), (1 - g - k) / (1 - k), (1 - b - k) / (1 - k), k};
    }
    }
}

void put_sample(Bytes& data, size_t row_bytes, uint32_t x, uint32_t y, int bpc, int comps,
                int comp, uint32_t value) {
    // The position in bits from the start of the row. With 2 bits and 3 components, component 1 of
    // pixel 1 is at (1 * 3 + 1) * 2 = 8, so it takes the top two bits of byte 1: shift 6, mask
    // 0xC0.
    const size_t bit = (static_cast<size_t>(x) * comps + comp) * bpc;
    uint8_t* row = data.data() + static_cast<size_t>(y) * row_bytes;
    if (bpc == 8) {
        row[bit / 8] = static_cast<uint8_t>(value);
    } else if (bpc == 16) {
        // 16-bit samples are stored with the high byte first.
        row[bit / 8] = static_cast<uint8_t>(value >> 8);
        row[bit / 8 + 1] = static_cast<uint8_t>(value);
    } else {
        const int shift = 8 - bpc - static_cast<int>(bit % 8);
        const uint8_t mask = static_cast<uint8_t>(((1u << bpc) - 1) << shift);
        // Several samples share this byte, so only the masked bits change and the neighbours keep
        // theirs. A sample of 1, 2 or 4 bits cannot cross into the next byte, because its offset
        // is a multiple of its size and rows start on a byte boundary.
        row[bit / 8] = static_cast<uint8_t>((row[bit / 8] & ~mask) | ((value << shift) & mask));
    }
}

// Undoes x' = a*x + c*y + e, y' = b*x + d*y + f. Scaling by 2 with a shift of 10 along x has
// determinant 4 and inverts to a scale of 0.5 with a shift of -5, which takes 12 back to 1. A
// transform that flattens the plane has determinant 0 and no inverse.
std::optional<Matrix> inverse(const Matrix& m) {
    const float det = m.a * m.d - m.b * m.c;
    if (det == 0 || !std::isfinite(det)) return std::nullopt;
    return Matrix{m.d / det,
                  -m.b / det,
                  -m.c / det,
                  m.a / det,
                  (m.c * m.f - m.d * m.e) / det,
                  (m.b * m.e - m.a * m.f) / det};
}

PdfError image_refusal(std::string_view why) {
    return PdfError::unsupported(fmt::format(
        "cannot redact an image under a region ({}); refusing rather than risk leaving "
        "recoverable content",
        why));
}

// What an image's samples are: colours, or the opacity of a soft mask (one grey component
// whatever its /ColorSpace says).
enum class SampleRole { Colour, SoftMask };

// A copy of an image whose samples under the regions paint the fill (a stencil mask's are
// cleared instead, and a soft mask's made fully transparent), or an error naming what could
// not be handled.
Result<Object> overwrite_image(const DocumentEditor& editor, const Object& image, ObjectRef ref,
                               const Matrix& ctm, const std::vector<RedactionArea>& regions,
                               const ScrubOptions& options, SampleRole role = SampleRole::Colour) {
    // The dictionary is used without a test: both callers have already made sure that the object
    // is a stream.
    const Dictionary& d = *image.as_dict();
    // 0 for a size that is missing or not an integer: refused with the others below.
    const int64_t width = d.get_integer("Width").value_or(0);
    const int64_t height = d.get_integer("Height").value_or(0);
    // The upper limit keeps the size arithmetic below small: at most 65536 pixels of four 16-bit
    // components make a row of 524288 bytes.
    if (width <= 0 || height <= 0 || width > 1 << 16 || height > 1 << 16)
        return fail(image_refusal("no usable size"));
    const Object* mask_flag = d.get("ImageMask");
    const bool stencil = mask_flag && mask_flag->as_bool().value_or(false);
    ImageSpace space;
    int bpc = 1;
    if (stencil) {
        space.components = 1;
    } else {
        space = role == SampleRole::SoftMask ? ImageSpace{1, false, 0, {}}
                                             : image_space(editor, d.get("ColorSpace"));
        // A missing or non-integer depth becomes 0 and is refused below. A stencil mask has one
        // bit per sample by definition, so its entry is not read at all.
        const Object* b = d.get("BitsPerComponent");
        bpc = b ? static_cast<int>(b->as_integer().value_or(0)) : 0;
    }
    if (space.components == 0) return fail(image_refusal("colour space not handled"));
    if (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16)
        return fail(image_refusal("sample depth not handled"));
    if (const std::string* filter = d.get_name("Filter"); filter && *filter == "JPXDecode")
        return fail(image_refusal("JPEG 2000 samples"));
    auto data = editor.source->decode_stream(image, ref.id, ref.gen);
    if (!data) return fail(image_refusal(data.error().message()));
    const uint32_t w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
    // Rows are padded to whole bytes: a stencil 10 pixels wide takes (10 + 7) / 8 = 2 bytes per
    // row. 10 RGB pixels of 8 bits take 30.
    const size_t row_bytes = (static_cast<size_t>(w) * space.components * bpc + 7) / 8;
    // put_sample writes without a bounds check. This test, with the clamping of the pixel ranges
    // further down, is what keeps its writes inside the buffer.
    if (data->size() < row_bytes * h) return fail(image_refusal("samples shorter than the image"));

    std::vector<float> samples;
    if (stencil) {
        // Cleared, not painted: the stencil then paints nothing there.
        const Array* decode = d.get_array("Decode");
        // In a stencil, sample 0 paints and 1 leaves the page alone, unless /Decode starts with 1
        // and swaps them. The cleared value is therefore 1 normally and 0 when inverted.
        const bool inverted = decode && !decode->empty() && (*decode)[0].as_number() == 1.0;
        samples = {inverted ? 0.0f : 1.0f};
    }
    // Takes pixel coordinates to the unit square and on to the page. Row 0 is the top of an image,
    // so y is flipped: pixel (0, 0) goes to (0, 1). For a 200 by 100 image drawn 100 by 50 at (10,
    // 20), pixel (100, 50) lands on (60, 45), and the inverse leads from there back to the pixel.
    const Matrix placement = Matrix{1.0f / static_cast<float>(w), 0, 0,
                                    -1.0f / static_cast<float>(h), 0, 1}
                                 .multiply(ctm);
    const auto to_pixels = inverse(placement);
    if (!to_pixels) return fail(image_refusal("degenerate placement"));
    const uint32_t max_value = (1u << std::min(bpc, 16)) - 1;
    const Array* decode = d.get_array("Decode");
    // Regions are painted in list order, so where two overlap the later one's colour stays.
    for (const RedactionArea& r : regions) {
        std::vector<float> values = samples;
        if (role == SampleRole::SoftMask && !stencil) {
            values = {0.0f}; // no opacity left
        } else if (!stencil) {
            std::array<float, 3> colour = r.fill.value_or(options.fill_color);
            for (float& c : colour) c = std::isnan(c) ? 0.0f : std::clamp(c, 0.0f, 1.0f);
            values = fill_samples(space, colour);
        }
        // Takes the box around all four transformed corners. On a rotated image that box covers
        // more pixels than the region itself, never fewer.
        float lo_x = INFINITY, lo_y = INFINITY, hi_x = -INFINITY, hi_y = -INFINITY;
        for (const float x : {r.x0, r.x1})
            for (const float y : {r.y0, r.y1}) {
                const auto p = to_pixels->apply(x, y);
                lo_x = std::min(lo_x, p[0]), hi_x = std::max(hi_x, p[0]);
                lo_y = std::min(lo_y, p[1]), hi_y = std::max(hi_y, p[1]);
            }
        // Clamped while still a float, since converting a negative or too large float to uint32_t
        // is undefined. A region beside the image ends up with equal bounds, and the loops below
        // do nothing.
        const auto clampi = [](float v, uint32_t n) {
            return static_cast<uint32_t>(std::clamp(v, 0.0f, static_cast<float>(n)));
        };
        // Rounded outwards so that partly covered pixels are overwritten too: 12.3 to 17.1 becomes
        // the pixels 12 up to, but not including, 18.
        const uint32_t x0 = clampi(std::floor(lo_x), w), x1 = clampi(std::ceil(hi_x), w);
        const uint32_t y0 = clampi(std::floor(lo_y), h), y1 = clampi(std::ceil(hi_y), h);
        std::vector<uint32_t> coded;
        for (size_t c = 0; c < values.size(); ++c) {
            float v = values[c];
            // An index counts palette entries instead of running from 0 to 1, so it skips the
            // scaling below.
            if (space.indexed) {
                coded.push_back(std::min<uint32_t>(static_cast<uint32_t>(v), max_value));
                continue;
            }
            // /Decode maps samples to colour values; invert it for the fill.
            if (decode && decode->size() >= 2 * values.size()) {
                const float dmin = static_cast<float>((*decode)[2 * c].as_number().value_or(0));
                const float dmax = static_cast<float>((*decode)[2 * c + 1].as_number().value_or(1));
                // With /Decode [1 0], a black fill of 0 becomes (0 - 1) / (0 - 1) = 1 and is
                // stored as 255 in 8 bits, which a reader decodes back to 0. Equal limits would
                // divide by zero and are passed over. A stencil's value was already chosen as a
                // raw sample above, so it must not be inverted again.
                if (dmax != dmin && !stencil) v = (v - dmin) / (dmax - dmin);
            }
            v = std::clamp(v, 0.0f, 1.0f);
            coded.push_back(static_cast<uint32_t>(std::lround(v * static_cast<float>(max_value))));
        }
        for (uint32_t y = y0; y < y1; ++y)
            for (uint32_t x = x0; x < x1; ++x)
                for (int c = 0; c < space.components; ++c)
                    put_sample(*data, row_bytes, x, y, bpc, space.components, c,
                               coded[static_cast<size_t>(c)]);
    }
    Dictionary out = d;
    // The data is now unencoded samples, which the old filters and length no longer describe.
    // /Metadata goes because it belongs to the picture as it was before.
    out.remove("Filter");
    out.remove("DecodeParms");
    out.remove("Length");
    out.remove("Metadata");
    return Object::stream(std::move(out), std::move(*data));
}

// Everything one page's redaction produced, applied to the editor only when every page of
// the call succeeded.
struct PageResult {
    uint64_t key = 0;
    ObjectRef page_ref;
    Object page; // the page dictionary as it becomes
    Bytes content;
    // Objects with the numbers they will be stored under. Until redact_pages stores them, the
    // references to them in `page` and in other entries lead nowhere.
    std::vector<std::pair<uint32_t, Object>> new_objects;
    // These are candidates only: redact_pages drops a number from the file after checking that
    // nothing else still reaches it.
    std::vector<uint32_t> superseded; // old streams and objects the page no longer uses
    std::vector<std::string> removed_text;
    std::vector<int64_t> hit_mcids; // of the page's own content
    redaction::RedactionCounts counts;
};

class PageRedactor {
public:
    // Redacts one page without changing the editor. `next_number` is a reference shared by all
    // pages of a call, so their new objects get different numbers. The editor, regions and options
    // are held by reference and must outlive the redactor, and each redactor serves one `run`,
    // which moves its result out.
    PageRedactor(const DocumentEditor& editor, uint32_t& next_number,
                 const std::vector<RedactionArea>& regions, const ScrubOptions& options,
                 bool annotations)
        : editor_(editor), next_(next_number), regions_(regions), options_(options),
          annotations_(annotations) {}

    // Returns nullopt when the page has neither content nor anything to drop, so that there is
    // nothing to store for it.
    Result<std::optional<PageResult>> run(uint64_t key);

private:
    Result<uint32_t> take_number() {
        // The counter wraps to 0 after the largest 32-bit number, so 0 means that all are used up;
        // object number 0 cannot be handed out anyway.
        if (next_ == 0)
            return fail(PdfError::invalid_pdf("No object numbers left for new objects"));
        return next_++;
    }
    // One level of content (the page or a form) with the resources it draws from.
    struct Level {
        Dictionary resources;
        // A working copy of the /XObject entry of `resources`. Rewritten copies are added to it
        // while the content is being read, and only finish() puts it back.
        Dictionary xobjects;
        bool xobjects_changed = false;
        int depth = 0;
        // Names drawn unchanged somewhere, and names drawn through a rewritten copy.
        std::set<std::string> kept_names, replaced_names;
        // The resources with the rewritten XObjects: a name every drawing of which was
        // rewritten leaves the dictionary, so the original stays out of the file.
        void finish() {
            for (const std::string& n : replaced_names)
                if (!kept_names.contains(n)) xobjects.remove(n);
            // Moves the dictionary out, so finish() must be the last use of the level's XObjects.
            resources.insert("XObject", Object::dictionary(std::move(xobjects)));
        }
    };
    redaction::RedactionHooks hooks_for(Level& level);
    Result<std::optional<std::string>> rewrite_xobject(Level& level, const std::string& name,
                                                       const Matrix& ctm);
    Status clear_masks(Dictionary& image, const Matrix& ctm);
    // The counter runs on across all levels of the page. Checking against the level's names
    // matters because a page redacted earlier may already hold RdX0, in which case RdX1 is tried
    // next.
    std::string fresh_name(const Level& level) {
        for (;;) {
            std::string name = fmt::format("RdX{}", name_counter_++);
            if (!level.xobjects.contains(name)) return name;
        }
    }

    const DocumentEditor& editor_;
    uint32_t& next_;
    const std::vector<RedactionArea>& regions_;
    const ScrubOptions& options_;
    bool annotations_;
    PageResult result_;
    uint32_t name_counter_ = 0;
};

// The callback holds `level` by reference, so the level must live as long as the hooks are in use.
// It returns the name to draw instead, nullopt to leave the drawing as it is, or an error that
// ends the page's redaction.
redaction::RedactionHooks PageRedactor::hooks_for(Level& level) {
    redaction::RedactionHooks hooks;
    hooks.xobject = [this, &level](const std::string& name, const Matrix& ctm) {
        auto replaced = rewrite_xobject(level, name, ctm);
        // A name may enter both sets. If Im1 is drawn once under a region and once elsewhere, the
        // first drawing uses the copy and the second still needs Im1, so finish() keeps the
        // original entry.
        if (replaced) (*replaced ? level.replaced_names : level.kept_names).insert(name);
        return replaced;
    };
    return hooks;
}

// The soft mask and the mask image of a rewritten image hold the shape of what was drawn (a
// signature or a logo kept as alpha): each is cleared under the regions too, in a copy of its
// own, since the original image (drawn elsewhere, perhaps) still uses the original mask.
Status PageRedactor::clear_masks(Dictionary& image, const Matrix& ctm) {
    for (const char* key : {"SMask", "Mask"}) {
        const auto ref = image.get_reference(key);
        if (!ref) continue; // absent, or a colour-key array, which holds no samples
        auto mask = editor_.held_object(*ref);
        if (!mask) return fail(image_refusal(mask.error().message()));
        if (!mask->is_stream()) continue;
        // The first letter tells /SMask from /Mask. A soft mask is cleared to no opacity, while a
        // /Mask image goes through the ordinary path, where its own /ImageMask flag selects the
        // stencil handling.
        const SampleRole role = *key == 'S' ? SampleRole::SoftMask : SampleRole::Colour;
        // The mask is placed with the image's own matrix: it covers the same unit square even when
        // its pixel size differs, and overwrite_image reads that size from the mask's dictionary.
        auto cleared = overwrite_image(editor_, *mask, *ref, ctm, regions_, options_, role);
        if (!cleared) return fail(std::move(cleared.error()));
        auto number = take_number();
        if (!number) return fail(std::move(number.error()));
        result_.new_objects.emplace_back(*number, std::move(*cleared));
        result_.superseded.push_back(ref->id);
        image.insert(key, Object::reference(*number, 0));
    }
    return {};
}

// Gives the name of a redacted copy to draw in place of `name`, or nullopt when the drawing stays
// as it is. `ctm` is the placement of this one drawing. A copy is cleared for that placement only,
// so each call that rewrites something creates an object and a name of its own.
Result<std::optional<std::string>> PageRedactor::rewrite_xobject(Level& level,
                                                                 const std::string& name,
                                                                 const Matrix& ctm) {
    using Out = std::optional<std::string>;
    const Object* value = level.xobjects.get(name);
    if (!value) return Out();
    const auto ref = value->as_reference();
    auto object = resolve(editor_, *value);
    if (!object || !object->is_stream()) return Out();
    const Dictionary& d = *object->as_dict();
    const std::string* subtype = d.get_name("Subtype");
    if (!subtype) return Out();
    Object replacement;
    if (*subtype == "Image") {
        // An image fills the unit square of its coordinate system, so this test settles whether it
        // touches a region before any samples are decoded.
        if (!redaction::unit_square_meets(ctm, regions_)) return Out();
        auto image = overwrite_image(editor_, *object, ref.value_or(ObjectRef{0, 0}), ctm,
                                     regions_, options_);
        if (!image) return fail(std::move(image.error()));
        replacement = std::move(*image);
        if (auto cleared = clear_masks(*replacement.as_dict_mut(), ctm); !cleared)
            return fail(std::move(cleared.error()));
    } else if (*subtype == "Form") {
        // The form's own /Matrix applies first and the placement on the page second, so the
        // regions can stay in page coordinates at every depth.
        const Matrix base = matrix_of(d).multiply(ctm);
        // A form whose box lies away from every region keeps its content.
        if (const Array* bbox = d.get_array("BBox"); bbox && bbox->size() >= 4) {
            std::array<float, 4> b{};
            bool ok = true;
            for (size_t i = 0; i < 4; ++i) {
                const auto n = (*bbox)[i].as_number();
                ok = ok && n.has_value();
                if (n) b[i] = static_cast<float>(*n);
            }
            // A box with a non-numeric entry proves nothing about where the form lies, so the
            // shortcut is skipped and the content is redacted.
            if (ok) {
                // Maps the unit square onto the box, so that the image test can be reused: the box
                // [10 20 110 70] gives a scale of 100 by 50 and a shift of (10, 20).
                const Matrix unit{b[2] - b[0], 0, 0, b[3] - b[1], b[0], b[1]};
                // Glyphs may stick out of a box that clips them; a small margin keeps the
                // test on the side of removal.
                std::vector<RedactionArea> grown = regions_;
                for (RedactionArea& r : grown) {
                    // Only the copy grows, by two units on each side: a region from 100 to 200 is
                    // tested as 98 to 202, while the redaction itself uses the original regions.
                    r.x0 -= 2, r.y0 -= 2, r.x1 += 2, r.y1 += 2;
                }
                if (!redaction::unit_square_meets(unit.multiply(base), grown)) return Out();
            }
        }
        // The page is depth 0, so twelve nested forms are accepted and a thirteenth is refused.
        // This also ends the recursion for a form that draws itself.
        if (level.depth >= kMaxFormDepth)
            return fail(PdfError::unsupported(
                "forms nested too deeply to redact; refusing rather than risk leaving "
                "recoverable text"));
        auto data = editor_.source->decode_stream(*object, ref ? ref->id : 0, ref ? ref->gen : 0);
        if (!data) return fail(std::move(data.error()));
        Level inner;
        inner.depth = level.depth + 1;
        // A form without /Resources draws with those of the content that invokes it, so the outer
        // level's are used for its fonts and XObjects.
        inner.resources = d.contains("Resources") ? resolved_dict(editor_, d.get("Resources"))
                                                  : level.resources;
        inner.xobjects = resolved_dict(editor_, inner.resources.get("XObject"));
        const PageFontMap fonts = redaction::read_font_map(
            *editor_.source, inner.resources,
            [this](ObjectRef r) { return editor_.held_object(r); });
        // These hooks lead back into rewrite_xobject for whatever the form draws. Nested objects
        // are therefore finished and numbered before the form that refers to them.
        const redaction::RedactionHooks hooks = hooks_for(inner);
        auto redacted = redaction::redact_content_stream(*data, regions_, options_, fonts, base,
                                                         &hooks, false);
        if (!redacted) return fail(std::move(redacted.error()));
        if (!redacted->changed) return Out();
        // regions_applied is not added here: `run` counts the regions once for the page, and
        // adding them for each form would count them again.
        result_.counts.glyphs_removed += redacted->counts.glyphs_removed;
        result_.counts.text_bytes_removed += redacted->counts.text_bytes_removed;
        result_.removed_text.insert(result_.removed_text.end(), redacted->removed_text.begin(),
                                    redacted->removed_text.end());
        Dictionary form = d;
        form.remove("Filter");
        form.remove("DecodeParms");
        form.remove("Length");
        // When no nested XObject was replaced, the form keeps the /Resources entry it had, or goes
        // on without one.
        if (inner.xobjects_changed) {
            inner.finish();
            form.insert("Resources", Object::dictionary(std::move(inner.resources)));
        }
        replacement = Object::stream(std::move(form), std::move(redacted->content));
    } else {
        return Out();
    }
    auto number = take_number();
    if (!number) return fail(std::move(number.error()));
    result_.new_objects.emplace_back(*number, std::move(replacement));
    if (ref) result_.superseded.push_back(ref->id);
    std::string fresh = fresh_name(level);
    // The original entry stays beside the new one for now, because a later drawing of the same
    // name may still need it; finish() decides whether it goes.
    level.xobjects.insert(fresh, Object::reference(*number, 0));
    level.xobjects_changed = true;
    return Out(std::move(fresh));
}

Result<std::optional<PageResult>> PageRedactor::run(uint64_t key) {
    using Out = std::optional<PageResult>;
    // Keys below this base are page indexes of the source document, which is what source_page_ref
    // looks up.
    if (key >= kMergedPageKeyBase)
        return fail(PdfError::unsupported("redaction of a merged page is not supported"));
    auto leaf = editor_.source_page_ref(key);
    if (!leaf) return fail(std::move(leaf.error()));
    if (!*leaf) return fail(PdfError::invalid_pdf("Page is not a dictionary"));
    result_.key = key;
    result_.page_ref = **leaf;
    auto page = editor_.held_object(result_.page_ref);
    if (!page) return fail(std::move(page.error()));
    if (!page->as_dict()) return fail(PdfError::invalid_pdf("Page is not a dictionary"));
    // The changes are made in this copy, which becomes the stored page only through the result, so
    // an error further down leaves nothing half done.
    Dictionary dict = *page->as_dict();

    // The content as it stands now, a replacement from an earlier redaction included.
    Bytes content;
    if (const Object* contents = dict.get("Contents")) {
        std::vector<ObjectRef> streams;
        if (const auto r = contents->as_reference())
            streams.push_back(*r);
        else if (const Array* a = contents->as_array())
            for (const Object& e : *a)
                if (const auto r = e.as_reference()) streams.push_back(*r);
        const bool single = contents->is_reference();
        for (const ObjectRef r : streams) {
            auto stream = editor_.held_object(r);
            if (!stream) return fail(std::move(stream.error()));
            auto data = editor_.source->decode_stream(*stream, r.id, r.gen);
            if (!data) {
                // A part that cannot be read cannot be checked for text either.
                if (single || stream->is_stream()) return fail(std::move(data.error()));
                // An array entry that is not a stream draws nothing, so the rest of the page can
                // still be handled.
                continue;
            }
            content.insert(content.end(), data->begin(), data->end());
            // Keeps the last token of one part from running into the first of the next: "Q"
            // followed by "q" would otherwise read as "Qq".
            if (!single) content.push_back('\n');
            result_.superseded.push_back(r.id);
        }
    }

    Level level;
    const Object* res = dict.get("Resources");
    std::optional<ObjectRef> parent = dict.get_reference("Parent");
    // Runs only when the page has no /Resources of its own. The nearest ancestor that has them
    // wins and nothing is merged. The bound also ends a /Parent chain that loops.
    for (int depth = 1; !res && parent && depth < kMaxParentDepth; ++depth) {
        auto node = editor_.held_object(*parent);
        if (!node || !node->as_dict()) break;
        if (const Object* r = node->as_dict()->get("Resources")) {
            level.resources = resolved_dict(editor_, r);
            break;
        }
        parent = node->as_dict()->get_reference("Parent");
    }
    if (res) level.resources = resolved_dict(editor_, res);
    level.xobjects = resolved_dict(editor_, level.resources.get("XObject"));

    // Annotations under a region go, with their pop-ups and appearances.
    if (const Object* annots_value = dict.get("Annots"); annots_value && annotations_) {
        auto annots = resolve(editor_, *annots_value);
        if (annots && annots->as_array()) {
            Array kept;
            bool removed = false;
            for (const Object& entry : *annots->as_array()) {
                auto annotation = resolve(editor_, entry);
                const Dictionary* a = annotation ? annotation->as_dict() : nullptr;
                const Array* rect = a ? a->get_array("Rect") : nullptr;
                std::array<double, 4> r{};
                // An annotation without four numbers in /Rect cannot be placed against the
                // regions, so it is kept.
                bool has_rect = rect && rect->size() == 4;
                for (size_t i = 0; has_rect && i < 4; ++i) {
                    const auto n = (*rect)[i].as_number();
                    has_rect = n.has_value();
                    if (n) r[i] = *n;
                }
                if (!has_rect || !rect_meets(r, regions_)) {
                    kept.push_back(entry);
                    continue;
                }
                removed = true;
                if (const auto ref = entry.as_reference()) result_.superseded.push_back(ref->id);
                if (const auto popup = a->get_reference("Popup"))
                    result_.superseded.push_back(popup->id);
            }
            if (removed) {
                // Pop-ups of removed annotations go with them.
                Array filtered;
                // A second pass is needed because a pop-up may stand in the array before the
                // annotation that owns it, and was then already put in `kept`.
                std::unordered_set<uint32_t> gone(result_.superseded.begin(),
                                                  result_.superseded.end());
                for (Object& e : kept)
                    if (const auto r = e.as_reference(); !r || !gone.contains(r->id))
                        filtered.push_back(std::move(e));
                if (filtered.empty())
                    dict.remove("Annots");
                else
                    dict.insert("Annots", Object::array(std::move(filtered)));
            }
        }
    }

    // Content streams that were read count as superseded, so a page whose streams are empty is
    // still rewritten; only a page with nothing at all to replace ends here.
    if (content.empty() && result_.superseded.empty()) return Out();
    const PageFontMap fonts = redaction::read_font_map(
        *editor_.source, level.resources, [this](ObjectRef r) { return editor_.held_object(r); });
    const redaction::RedactionHooks hooks = hooks_for(level);
    auto redacted = redaction::redact_content_stream(content, regions_, options_, fonts, {},
                                                     &hooks, true);
    if (!redacted) return fail(std::move(redacted.error()));
    result_.counts.regions_applied += regions_.size();
    result_.counts.glyphs_removed += redacted->counts.glyphs_removed;
    result_.counts.text_bytes_removed += redacted->counts.text_bytes_removed;
    result_.removed_text.insert(result_.removed_text.end(), redacted->removed_text.begin(),
                                redacted->removed_text.end());
    result_.hit_mcids = std::move(redacted->hit_mcids);
    result_.content = std::move(redacted->content);
    auto number = take_number();
    if (!number) return fail(std::move(number.error()));
    // The bytes are copied here because `content` is needed a second time: redact_pages also files
    // it under rewritten_contents.
    result_.new_objects.emplace_back(*number, Object::stream(Dictionary{}, result_.content));
    // One reference replaces whatever was there, an array of parts included, since the parts were
    // joined above.
    dict.insert("Contents", Object::reference(*number, 0));
    if (level.xobjects_changed) {
        level.finish();
        // The page gets a dictionary of its own, so a resources object shared with other pages
        // stays as it is for them.
        dict.insert("Resources", Object::dictionary(std::move(level.resources)));
    } else if (!res && !level.resources.empty()) {
        dict.insert("Resources", Object::dictionary(std::move(level.resources)));
    }
    result_.page = Object::dictionary(std::move(dict));
    // Moves the collected result out, which is why a redactor cannot run twice.
    return Out(std::move(result_));
}

// The words of the removed texts, longest first, so a longer word goes before its parts.
std::vector<std::string> removed_words(const std::vector<std::string>& removed) {
    std::vector<std::string> words;
    for (const std::string& text : removed) {
        size_t i = 0;
        while (i < text.size()) {
            while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
            size_t j = i;
            while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j]))) ++j;
            if (j > i) words.push_back(text.substr(i, j - i));
            i = j;
        }
    }
    // The order matters for words such as "Mary-Ann" and "Ann": taking "Ann" out first would leave
    // "Mary-", which the longer word no longer matches.
    std::sort(words.begin(), words.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    // Sorting by length alone can leave equal words apart, and unique removes only neighbours. A
    // repeat that stays merely costs one more search.
    words.erase(std::unique(words.begin(), words.end()), words.end());
    return words;
}

// Bytes from 0x80 up count as letters because they belong to multi-byte UTF-8 characters; "caf" is
// therefore not a whole word in "café". The parameter is unsigned since isalnum is undefined for
// negative values.
bool word_char(unsigned char c) {
    return std::isalnum(c) || c >= 0x80;
}

// Texts of an annotation that repeat what the page shows.
constexpr const char* kAnnotationTextKeys[] = {"Contents", "RC", "Subj", "OverlayText", "TU"};

// Takes the removed words out of outline titles and annotation texts, storing every changed
// object as a replacement.
void strip_repeated_text(DocumentEditor& editor, const std::vector<std::string>& removed,
                         const std::unordered_set<uint32_t>& dropped) {
    if (removed.empty()) return;
    // Takes the object by value and stores it only if one of its strings changed, so annotations
    // and outline items that do not hold the words get no replacement.
    const auto update_strings = [&](uint32_t number, Object object,
                                    std::initializer_list<const char*> keys) {
        Dictionary* d = object.as_dict_mut();
        if (!d) return;
        bool changed = false;
        for (const char* key : keys) {
            const Object* v = d->get(key);
            const Bytes* s = v ? v->as_string() : nullptr;
            if (!s) continue;
            const std::string text = decode_text_string(*s);
            const std::string stripped = strip_removed_words(text, removed);
            if (stripped == text) continue;
            d->insert(key, Object::string(writer::encode_pdf_text_string(stripped)));
            changed = true;
        }
        if (changed) editor.modified_objects.insert_or_assign(number, std::move(object));
    };
    // Annotations of every page.
    if (auto refs = editor.source_page_refs())
        for (const ObjectRef page_ref : *refs) {
            auto page = editor.held_object(page_ref);
            if (!page || !page->as_dict()) continue;
            const Object* annots_value = page->as_dict()->get("Annots");
            auto annots = annots_value ? resolve(editor, *annots_value) : std::nullopt;
            if (!annots || !annots->as_array()) continue;
            for (const Object& entry : *annots->as_array()) {
                const auto ref = entry.as_reference();
                // A dropped annotation is left out of the file, so it needs no replacement.
                if (!ref || dropped.contains(ref->id)) continue;
                auto annotation = editor.held_object(*ref);
                if (!annotation) continue;
                update_strings(ref->id, std::move(*annotation),
                               {"Contents", "RC", "Subj", "OverlayText", "TU"});
            }
        }
    // Outline titles.
    auto catalog = editor.source->catalog();
    if (!catalog || !catalog->as_dict()) return;
    // An edit may have replaced the catalog. The replacement then takes precedence, since it may
    // name a different outline tree.
    const Dictionary* trailer = editor.source->trailer().as_dict();
    if (const auto root = trailer ? trailer->get_reference("Root") : std::nullopt)
        if (auto it = editor.modified_objects.find(root->id); it != editor.modified_objects.end())
            catalog = it->second;
    const Object* outlines_value = catalog->as_dict() ? catalog->as_dict()->get("Outlines") : nullptr;
    auto outlines = outlines_value ? resolve(editor, *outlines_value) : std::nullopt;
    if (!outlines || !outlines->as_dict()) return;
    std::vector<ObjectRef> stack;
    if (const auto first = outlines->as_dict()->get_reference("First")) stack.push_back(*first);
    std::unordered_set<uint32_t> seen;
    // `seen` ends loops in the links, and its size bounds the walk. An explicit stack is used
    // because a long chain of /Next links would otherwise mean equally deep recursion.
    while (!stack.empty() && seen.size() < kMaxOutlineItems) {
        const ObjectRef ref = stack.back();
        stack.pop_back();
        if (!seen.insert(ref.id).second) continue;
        auto item = editor.held_object(ref);
        if (!item || !item->as_dict()) continue;
        // Both links must be read before the item is moved into update_strings below. /First is
        // pushed last and so popped first: the children are visited before the next sibling.
        if (const auto next = item->as_dict()->get_reference("Next")) stack.push_back(*next);
        if (const auto first = item->as_dict()->get_reference("First")) stack.push_back(*first);
        update_strings(ref.id, std::move(*item), {"Title"});
    }
}

// Structure elements whose content lost glyphs lose /ActualText, /Alt and /E: replacement
// text spanning the removed glyphs would give them back to every reader of the structure.
class StructureScrub {
public:
    // `hits` maps a page's object number to the marked-content ids that lost glyphs on it. It is
    // held by reference and must outlive the scrub.
    StructureScrub(DocumentEditor& editor, const std::map<uint32_t, std::set<int64_t>>& hits)
        : editor_(editor), hits_(hits) {}

    void run() {
        const Dictionary* trailer = editor_.source->trailer().as_dict();
        const auto root = trailer ? trailer->get_reference("Root") : std::nullopt;
        if (!root) return;
        auto catalog = editor_.held_object(*root);
        if (!catalog || !catalog->as_dict()) return;
        const Object* tree = catalog->as_dict()->get("StructTreeRoot");
        auto root_node = tree ? resolve(editor_, *tree) : std::nullopt;
        if (!root_node || !root_node->as_dict()) return;
        // The walk starts without a page; elements name theirs with /Pg on the way down.
        if (const Object* k = root_node->as_dict()->get("K")) visit_kids(*k, std::nullopt, 0);
    }

private:
    // Bounds the recursion between visit_kids and visit_kid, whose depth is set by the file.
    static constexpr int kMaxDepth = 256;
    static constexpr size_t kMaxElements = 1'000'000;

    bool hit(std::optional<uint32_t> page, int64_t mcid) const {
        // A bare id means nothing without its page, since each page numbers its marked content for
        // itself.
        if (!page) return false;
        auto it = hits_.find(*page);
        return it != hits_.end() && it->second.contains(mcid);
    }

    // True when a kid (at any depth) is a marked-content sequence that lost glyphs.
    bool visit_kids(const Object& kids, std::optional<uint32_t> page, int depth) {
        if (const Array* a = kids.as_array()) {
            bool any = false;
            // The visit stands before the "||" on purpose: the other way round, the first hit
            // would end the visits and the remaining kids would keep their replacement texts.
            for (const Object& k : *a) any = visit_kid(k, page, depth) || any;
            return any;
        }
        return visit_kid(kids, page, depth);
    }

    bool visit_kid(const Object& kid, std::optional<uint32_t> page, int depth) {
        // A plain integer is a marked-content id on the page passed down from the parent. It is a
        // leaf, so it needs neither the depth test nor an entry in `seen_`.
        if (const auto mcid = kid.as_integer()) return hit(page, *mcid);
        if (depth >= kMaxDepth || seen_.size() >= kMaxElements) return false;
        const auto ref = kid.as_reference();
        // A second meeting with the same element stops here, which also ends a loop in the tree.
        if (ref && !seen_.insert(ref->id).second) return false;
        auto node = resolve(editor_, kid);
        if (!node || !node->as_dict()) return false;
        const Dictionary& d = *node->as_dict();
        std::optional<uint32_t> own_page = page;
        // The element's own /Pg overrides the page it was given, and the new one is passed on to
        // its kids.
        if (const auto pg = d.get_reference("Pg")) own_page = pg->id;
        if (const std::string* type = d.get_name("Type"); type && *type == "MCR") {
            const Object* mcid = d.get("MCID");
            return mcid && mcid->as_integer() && hit(own_page, *mcid->as_integer());
        }
        if (const std::string* type = d.get_name("Type"); type && *type == "OBJR") return false;
        const Object* k = d.get("K");
        const bool contains = k && visit_kids(*k, own_page, depth + 1);
        // The answer travels upwards, so each enclosing element is treated as well: if id 3 in a
        // paragraph lost glyphs, the paragraph loses its texts and so does the section around it,
        // whose text may repeat the paragraph's.
        if (contains && ref &&
            (d.contains("ActualText") || d.contains("Alt") || d.contains("E"))) {
            Object changed = *node;
            for (const char* key : {"ActualText", "Alt", "E"}) changed.as_dict_mut()->remove(key);
            editor_.modified_objects.insert_or_assign(ref->id, std::move(changed));
        }
        return contains;
    }

    DocumentEditor& editor_;
    const std::map<uint32_t, std::set<int64_t>>& hits_;
    std::unordered_set<uint32_t> seen_;
};

// Joins the two places a mark can live: Redact annotations on the page itself and marks still
// pending in the editor. Annotations that cannot be read are an error, so that a mark is not
// missed in silence.
Result<std::vector<RedactionArea>> page_regions(const DocumentEditor& editor, uint64_t key) {
    auto areas = collect_page_redact_areas(editor, key);
    if (!areas) return fail(std::move(areas.error()));
    std::vector<RedactionArea> regions;
    for (const RedactAnnotationArea& a : *areas)
        regions.push_back(normalised_area(a.x0, a.y0, a.x1, a.y1, a.fill));
    if (auto it = editor.redactions.find(key); it != editor.redactions.end())
        regions.insert(regions.end(), it->second.begin(), it->second.end());
    return regions;
}

// Runs the page rewrites and applies them only when all succeeded: a refusal leaves the
// editor (and so the saved file) as it was.
// `redaction` also takes out the annotations under the regions and the removed words where
// outlines and annotation texts repeat them; erasing regions changes only the page content.
Result<RedactionReport> redact_pages(DocumentEditor& editor,
                                     const std::vector<std::pair<uint64_t, std::vector<RedactionArea>>>& pages,
                                     const ScrubOptions& options, bool redaction) {
    // Numbers are taken from this local counter and written back only after the last page has
    // succeeded, so a refusal uses up none.
    uint32_t next = editor.next_object_number;
    std::vector<PageResult> results;
    for (const auto& [key, regions] : pages) {
        if (regions.empty()) continue;
        PageRedactor redactor(editor, next, regions, options, redaction);
        auto result = redactor.run(key);
        if (!result) return fail(std::move(result.error()));
        if (*result) results.push_back(std::move(**result));
    }
    // From here on the editor changes. Nothing below returns an error, which is what keeps the
    // call all or nothing.
    editor.next_object_number = next;
    RedactionReport report;
    std::vector<std::string> removed;
    std::vector<uint32_t> superseded;
    std::map<uint32_t, std::set<int64_t>> hit_mcids;
    for (PageResult& r : results) {
        if (!r.hit_mcids.empty())
            hit_mcids[r.page_ref.id].insert(r.hit_mcids.begin(), r.hit_mcids.end());
        report.regions_applied += r.counts.regions_applied;
        report.glyphs_removed += r.counts.glyphs_removed;
        report.text_bytes_removed += r.counts.text_bytes_removed;
        for (auto& [n, object] : r.new_objects)
            editor.modified_objects.insert_or_assign(n, std::move(object));
        editor.modified_objects.insert_or_assign(r.page_ref.id, std::move(r.page));
        editor.rewritten_contents.insert_or_assign(r.key, std::move(r.content));
        editor.redaction_pages.insert(r.key);
        removed.insert(removed.end(), r.removed_text.begin(), r.removed_text.end());
        superseded.insert(superseded.end(), r.superseded.begin(), r.superseded.end());
    }
    // What the pages no longer use is left out of the file, unless something else (another
    // page drawing the same form or stream) still reaches it.
    const std::unordered_set<uint32_t> reachable = editor.mark_reachable_objects();
    std::unordered_set<uint32_t> dropped;
    for (const uint32_t n : superseded)
        if (!reachable.contains(n)) {
            editor.dropped_objects.insert(n);
            dropped.insert(n);
        }
    if (redaction) {
        // Comes after the dropping, so that annotations and metadata streams which leave the file
        // are passed over.
        const std::vector<std::string> words = removed_words(removed);
        strip_repeated_text(editor, words, dropped);
        strip_words_from_metadata(editor, words);
    }
    // Stands outside the condition above, so an erasure clears replacement texts as well: they
    // would otherwise still spell out the erased glyphs.
    if (!hit_mcids.empty()) StructureScrub(editor, hit_mcids).run();
    return report;
}

} // namespace

// Sorts the corners so that x0 <= x1 and y0 <= y1, as the overlap tests expect: (200, 50) and
// (100, 80) become (100, 50) and (200, 80).
RedactionArea normalised_area(float x0, float y0, float x1, float y1,
                              std::optional<std::array<float, 3>> fill) {
    RedactionArea a;
    a.x0 = x1 < x0 ? x1 : x0;
    a.x1 = x1 > x0 ? x1 : x0;
    a.y0 = y1 < y0 ? y1 : y0;
    a.y1 = y1 > y0 ? y1 : y0;
    a.fill = fill;
    return a;
}

std::string strip_removed_words(std::string_view text, const std::vector<std::string>& removed) {
    std::string out(text);
    // The input is split and sorted again, so callers may pass whole phrases as well as single
    // words. No empty word comes out of this, which front(), back() and the end of the search loop
    // depend on.
    for (const std::string& word : removed_words(removed)) {
        size_t from = 0;
        for (;;) {
            const size_t at = out.find(word, from);
            if (at == std::string::npos) break;
            // A neighbouring letter spoils the match only when the word's own edge is a letter
            // too. Looking for "Ann" in "Anna Ann", the match at 0 is followed by 'a' and refused;
            // the search goes on from 1 and takes the one at 5.
            const bool start_ok = at == 0 || !word_char(static_cast<unsigned char>(out[at - 1])) ||
                                  !word_char(static_cast<unsigned char>(word.front()));
            const size_t end = at + word.size();
            const bool end_ok = end == out.size() ||
                                !word_char(static_cast<unsigned char>(out[end])) ||
                                !word_char(static_cast<unsigned char>(word.back()));
            if (start_ok && end_ok) {
                out.erase(at, word.size());
                // The text behind the word has moved up to `at`, so the search resumes there and
                // not after the word's old end.
                from = at;
            } else {
                from = at + 1;
            }
        }
    }
    return out;
}

// Lists the areas of the page's Redact annotations in page coordinates, with their fill colours.
// An index outside the source and a merged page give an empty list, while a page that cannot be
// loaded is an error.
Result<std::vector<RedactAnnotationArea>> collect_page_redact_areas(const DocumentEditor& editor,
                                                                    uint64_t key) {
    std::vector<RedactAnnotationArea> out;
    if (key >= kMergedPageKeyBase) return out;
    // The page as the editor holds it: an applied Redact annotation has left its /Annots.
    auto leaf = editor.source_page_ref(key);
    if (!leaf) return fail(std::move(leaf.error()));
    if (!*leaf) return out;
    auto page = editor.held_object(**leaf);
    if (!page) return fail(std::move(page.error()));
    std::vector<Annotation> list;
    if (const Dictionary* d = page->as_dict())
        if (const Object* annots_value = d->get("Annots")) {
            auto annots = resolve(editor, *annots_value);
            if (!annots && annots_value->as_reference())
                return fail(PdfError::invalid_pdf("Annotations of the page cannot be read"));
            if (annots && annots->as_array())
                for (const Object& entry : *annots->as_array()) {
                    if (!entry.as_reference()) continue;
                    auto a = resolve(editor, entry);
                    if (a && a->as_dict()) list.push_back(annotation_of(*editor.source, *a->as_dict()));
                }
        }
    const std::vector<Annotation>* annotations = &list;
    for (const Annotation& a : *annotations) {
        if (a.subtype != AnnotationSubtype::Redact || !a.rect) continue;
        // Black unless the annotation gives at least three colour components.
        std::array<float, 3> fill{0, 0, 0};
        if (a.interior_color && a.interior_color->size() > 2)
            for (size_t i = 0; i < 3; ++i) fill[i] = static_cast<float>((*a.interior_color)[i]);
        if (a.quad_points && !a.quad_points->empty()) {
            // Each quadrilateral becomes its own area, and /Rect is then not used. Taking minimum
            // and maximum makes the order of the corners irrelevant: (10, 20), (60, 20), (10, 32),
            // (60, 32) give the box 10, 20, 60, 32. A slanted one is covered by its surrounding
            // box.
            for (const auto& q : *a.quad_points) {
                const float xs[4] = {float(q[0]), float(q[2]), float(q[4]), float(q[6])};
                const float ys[4] = {float(q[1]), float(q[3]), float(q[5]), float(q[7])};
                out.push_back(RedactAnnotationArea{*std::min_element(xs, xs + 4),
                                                   *std::min_element(ys, ys + 4),
                                                   *std::max_element(xs, xs + 4),
                                                   *std::max_element(ys, ys + 4), fill});
            }
            continue;
        }
        const auto& r = *a.rect;
        // The corners are passed on in the order the file has them; page_regions sorts them.
        out.push_back(RedactAnnotationArea{float(r[0]), float(r[1]), float(r[2]), float(r[3]),
                                           fill});
    }
    return out;
}

// Only records the mark. The page stays as it is until apply_redactions or a save carries it out.
// The mark is filed under the page's key and not under its position in the document.
Status DocumentEditor::add_redaction(uint64_t position, float x0, float y0, float x1, float y1,
                                     std::optional<std::array<float, 3>> fill) {
    if (position >= page_count()) return out_of_range(position);
    const uint64_t key = page_key(position);
    redactions[key].push_back(normalised_area(x0, y0, x1, y1, fill));
    redaction_pages.insert(key);
    modified = true;
    return {};
}

Status DocumentEditor::erase_regions(uint64_t position,
                                     const std::vector<std::array<float, 4>>& rects) {
    if (position >= page_count()) return out_of_range(position);
    const uint64_t key = page_key(position);
    std::vector<RedactionArea> regions;
    for (const auto& r : rects) regions.push_back(normalised_area(r[0], r[1], r[2], r[3], {}));
    ScrubOptions options;
    options.remove_metadata = false;
    // The white cover is not drawn into the content here: it comes from erase_overlay_content,
    // which reads the rectangles recorded in erased_regions below.
    options.fill_regions = false;
    auto report = redact_pages(*this, {{key, regions}}, options, false);
    if (!report) return fail(std::move(report.error()));
    // Reached only after the content was rewritten, so a refused erasure leaves no white cover
    // over text that is still there. An empty `rects` adds an empty entry, for which the overlay
    // paints nothing.
    auto& erased = erased_regions[key];
    for (const RedactionArea& r : regions) erased.push_back({r.x0, r.y0, r.x1, r.y1});
    modified = true;
    return {};
}

Result<RedactionReport> DocumentEditor::apply_redactions(const ScrubOptions& options) {
    // Pages can be listed without a pending mark and marks can sit on unlisted pages, so both
    // sources are joined; the set holds each page once. Pages redacted before are listed as well,
    // but without regions left they are passed over in redact_pages.
    std::set<uint64_t> keys = redaction_pages;
    for (const auto& [key, marks] : redactions) keys.insert(key);
    std::vector<std::pair<uint64_t, std::vector<RedactionArea>>> pages;
    for (const uint64_t key : keys) {
        auto regions = page_regions(*this, key);
        if (!regions) return fail(std::move(regions.error()));
        pages.emplace_back(key, std::move(*regions));
    }
    auto report = redact_pages(*this, pages, options, true);
    // The pending marks are still in place on this path, so the call can be repeated.
    if (!report) return report;
    // Applied marks are done: left in place they would come back as Redact annotations.
    for (const auto& [key, regions] : pages) redactions.erase(key);
    modified = true;
    return report;
}

PendingMarksAtSave::~PendingMarksAtSave() {
    // Nothing was saved if no page had marks to carry out, and the editor must then be left alone.
    // Otherwise the state from before the save returns, so the marks can still be edited. The
    // object counter is not wound back: numbers used during the save stay used.
    if (!saved_) return;
    editor_.modified_objects = std::move(saved_->modified_objects);
    editor_.dropped_objects = std::move(saved_->dropped_objects);
    editor_.rewritten_contents = std::move(saved_->rewritten_contents);
    editor_.redaction_pages = std::move(saved_->redaction_pages);
    editor_.redactions = std::move(saved_->redactions);
    editor_.metadata = std::move(saved_->metadata);
}

Status PendingMarksAtSave::apply() {
    std::set<uint64_t> keys = editor_.redaction_pages;
    for (const auto& [key, marks] : editor_.redactions) keys.insert(key);
    // Only pages that are in the page order get written, so marks on pages taken out of it are not
    // carried out.
    std::set<uint64_t> written;
    for (const int32_t slot : editor_.page_order)
        if (slot >= 0) written.insert(static_cast<uint64_t>(slot));
    ScrubOptions options;
    options.fill_regions = false; // the boxes are the save's overlay
    for (const uint64_t key : keys) {
        if (!written.contains(key)) continue;
        auto regions = page_regions(editor_, key);
        if (!regions) return fail(std::move(regions.error()));
        if (regions->empty()) continue;
        // Copied once, before the first page changes. A copy made for a later page would already
        // contain the earlier pages' redactions, and the destructor would bring those back instead
        // of the original state.
        if (!saved_)
            saved_ =
                Saved{editor_.modified_objects, editor_.dropped_objects, editor_.rewritten_contents,
                      editor_.redaction_pages,  editor_.redactions,      editor_.metadata};
        // Two versions of the regions are needed: the one without fills goes into the redaction,
        // while the one with its colours is kept in boxes_ for the overlay. Image samples take
        // options.fill_color when an area has no fill.
        std::vector<RedactionArea> unfilled = *regions;
        for (RedactionArea& r : unfilled) r.fill.reset();
        // Pages go in one at a time, unlike in apply_redactions, so that a refusal costs only its
        // own page: that one keeps its marks and adds a warning, and the others are still
        // redacted.
        if (auto report = redact_pages(editor_, {{key, std::move(unfilled)}}, options, true);
            !report) {
            editor_.warnings.push_back(
                fmt::format("redaction marks on page {} were kept as marks and not painted: {}",
                            key, report.error().message()));
            continue;
        }
        // The loop runs over the separate set `keys`, so removing the entry here does not disturb
        // it.
        editor_.redactions.erase(key);
        boxes_.insert_or_assign(key, std::move(*regions));
    }
    return {};
}

// A page without boxes yields a shared empty vector, so the returned reference is valid in either
// case.
const std::vector<RedactionArea>& PendingMarksAtSave::boxes(uint64_t key) const {
    static const std::vector<RedactionArea> kNone;
    const auto it = boxes_.find(key);
    return it == boxes_.end() ? kNone : it->second;
}

Result<uint64_t> DocumentEditor::redaction_count(uint64_t position) const {
    if (position >= page_count()) return fail(out_of_range(position).error());
    const uint64_t key = page_key(position);
    auto areas = collect_page_redact_areas(*this, key);
    if (!areas) return fail(std::move(areas.error()));
    // Counts areas, not annotations: a Redact annotation with three quadrilaterals adds three.
    // Marks pending in the editor are added to that.
    uint64_t count = areas->size();
    if (auto it = redactions.find(key); it != redactions.end()) count += it->second.size();
    return count;
}

} // namespace pdf_kiln
