/*
 * Puts image stamps on pages, records new placement sizes for images, and re-encodes large images
 * as smaller JPEGs. The edits land in the editor's modified objects or its resize table and set
 * its `modified` flag. A stamp is a chain of new objects: the image, a form that draws it, and an
 * annotation that shows the form, which the page's annotation list then names. In the JPEG pass an
 * image is filtered by its dictionary, decoded, encoded through libturbojpeg, and kept only if the
 * result is smaller.
 */
#include "editor/image_edits.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "decoders/libturbojpeg.hpp"
#include "writer/annotation_writers.hpp"
#include "writer/content_stream.hpp"
#include "writer/document_builder.hpp"
#include "writer/image_handler.hpp"

namespace pdf_kiln {

namespace {

using writer::annotation_entries::real;

// Infinity and NaN have no PDF notation, so they become "0", as does a number the content writer
// refuses; the content stream stays parseable.
std::string num(float v) {
    Bytes out;
    if (!std::isfinite(v) || !writer::write_content_number(out, v)) return "0";
    return std::string(out.begin(), out.end());
}

} // namespace

Status add_image_stamp(DocumentEditor& editor, uint64_t position, ByteView bytes, float x, float y,
                       float width, float height, float opacity) {
    auto image = writer::decode_image_bytes(bytes);
    if (!image)
        return fail(
            PdfError::invalid_pdf(fmt::format("invalid image: {}", image.error().display())));
    // The page first: a failed look-up must leave nothing behind.
    auto leaf = editor.source_page_ref(editor.page_key(position));
    if (!leaf) return fail(std::move(leaf.error()));
    if (position >= editor.page_count() || !*leaf)
        return fail(PdfError::invalid_pdf(fmt::format("Page index {} out of range", position)));
    const ObjectRef page_ref = **leaf;
    auto page = editor.held_object(page_ref);
    if (!page) return fail(std::move(page.error()));
    if (!page->as_dict()) return fail(PdfError::invalid_pdf("page not a dict"));
    Dictionary page_dict = *page->as_dict();
    // The existing annotations are copied into a direct array, even when /Annots is a reference.
    // The page then carries its own list, and the referenced array object is left as it was.
    Array annots;
    if (const Object* current = page_dict.get("Annots")) {
        if (const Array* a = current->as_array())
            annots = *a;
        else if (const auto r = current->as_reference())
            if (auto loaded = editor.held_object(*r); loaded && loaded->as_array())
                annots = *loaded->as_array();
    }
    // One number each for the image, the form and the annotation, and a fourth for a soft mask.
    // Checking all of them before the first is taken means the counter cannot wrap to 0 halfway,
    // with some objects already stored.
    const uint32_t needed = image->smask ? 4 : 3;
    if (editor.next_object_number == 0 ||
        editor.next_object_number > std::numeric_limits<uint32_t>::max() - needed)
        return fail(PdfError::invalid_pdf("No object numbers left for new objects"));

    const bool translucent = opacity < 1;
    std::optional<uint32_t> smask_number;
    // The mask is stored before the image because the image's dictionary has to name the mask's
    // object number in /SMask.
    if (auto smask = writer::build_smask_xobject_dict(*image)) {
        smask_number = editor.next_object_number++;
        editor.modified_objects.insert_or_assign(*smask_number,
                                                 Object::stream(*smask->as_dict(), *image->smask));
    }
    const uint32_t image_number = editor.next_object_number++;
    Dictionary image_dict = *writer::build_image_xobject_dict(*image).as_dict();
    if (smask_number) image_dict.insert("SMask", Object::reference(*smask_number, 0));
    editor.modified_objects.insert_or_assign(image_number,
                                             Object::stream(std::move(image_dict), image->data));

    // An image is painted into the unit square, so the matrix scales that square to the stamp's
    // size: 50 by 30 gives "50 0 0 30 0 0 cm". The origin stays at 0 because the annotation's
    // /Rect does the positioning.
    const std::string content =
        fmt::format("q\n{} 0 0 {} 0 0 cm\n/Im0 Do\nQ\n", num(width), num(height));
    Dictionary xobjects;
    xobjects.insert("Im0", Object::reference(image_number, 0));
    Dictionary resources;
    resources.insert("XObject", Object::dictionary(std::move(xobjects)));
    if (translucent) {
        Dictionary gs;
        gs.insert("Type", Object::name("ExtGState"));
        gs.insert("ca", real(opacity));
        gs.insert("CA", real(opacity));
        Dictionary states;
        states.insert("GS0", Object::dictionary(std::move(gs)));
        resources.insert("ExtGState", Object::dictionary(std::move(states)));
    }
    Dictionary form;
    form.insert("Type", Object::name("XObject"));
    form.insert("Subtype", Object::name("Form"));
    // The box has the same size as the annotation's /Rect, so the appearance is moved but not
    // scaled. A 50 by 30 stamp at (100, 200) has /BBox [0 0 50 30] and /Rect [100 200 150 230].
    form.insert("BBox", Object::array({real(0), real(0), real(width), real(height)}));
    form.insert("Resources", Object::dictionary(std::move(resources)));
    form.insert("Length", Object::integer(static_cast<int64_t>(content.size())));
    const uint32_t form_number = editor.next_object_number++;
    editor.modified_objects.insert_or_assign(
        form_number, Object::stream(std::move(form), Bytes(content.begin(), content.end())));

    Dictionary annot;
    annot.insert("Type", Object::name("Annot"));
    annot.insert("Subtype", Object::name("Stamp"));
    annot.insert("Rect", Object::array({real(x), real(y), real(x + width), real(y + height)}));
    annot.insert("Name", Object::name("ImageStamp"));
    // 132 is 4 + 128: the Print and Locked annotation flags.
    annot.insert("F", Object::integer(132));
    Dictionary ap;
    ap.insert("N", Object::reference(form_number, 0));
    annot.insert("AP", Object::dictionary(std::move(ap)));
    if (translucent) annot.insert("CA", real(opacity));
    const uint32_t annot_number = editor.next_object_number++;
    editor.modified_objects.insert_or_assign(annot_number, Object::dictionary(std::move(annot)));

    annots.push_back(Object::reference(annot_number, 0));
    page_dict.insert("Annots", Object::array(std::move(annots)));
    // The page keeps its object number, so references to it still hold; the changed copy is stored
    // as its replacement. This comes last, when the objects it leads to are in place.
    editor.modified_objects.insert_or_assign(page_ref.id, Object::dictionary(std::move(page_dict)));
    editor.modified = true;
    return {};
}

Status resize_image(DocumentEditor& editor, uint64_t position, const std::string& name, float width,
                    float height) {
    if (position >= editor.page_count())
        return fail(PdfError::invalid_pdf(fmt::format("Page index {} out of range", position)));
    // Filed under the page key rather than the display position. A second call for the same name
    // overwrites the first, and the name is not checked against the page's images.
    ImagePlacementOverride& entry = editor.image_resizes[editor.page_key(position)][name];
    entry.width = width;
    entry.height = height;
    editor.modified = true;
    return {};
}

} // namespace pdf_kiln

namespace pdf_kiln {

namespace {

// No handle when the library is not available: the image then keeps its encoding.
struct TjCompressor {
    // `lib` must stay declared before `handle`: members are initialised in declaration order, and
    // `handle` is made through `lib`.
    const decoders::Libturbojpeg* lib = decoders::libturbojpeg();
    tjhandle handle = lib ? lib->tjInitCompress() : nullptr;
    ~TjCompressor() {
        if (handle) lib->tjDestroy(handle);
    }
};

// An inverting or otherwise non-default /Decode of a CMYK image, applied to its samples: the
// RGB image that replaces it must not carry the CMYK mapping along.
void apply_decode(Bytes& samples, const Array& decode, size_t components) {
    // Each component needs a low and a high value, so CMYK needs 8 numbers; a shorter array leaves
    // the samples untouched.
    if (decode.size() < 2 * components) return;
    for (size_t c = 0; c < components; ++c) {
        const double lo = decode[2 * c].as_number().value_or(0);
        const double hi = decode[2 * c + 1].as_number().value_or(1);
        if (lo == 0 && hi == 1) continue;
        // The samples are interleaved, so component c sits at c, c + components, and so on.
        for (size_t i = c; i < samples.size(); i += components) {
            // Maps 0..255 linearly onto lo..hi and back to a byte. With the inverting pair [1 0],
            // 255 becomes 0 and 64 becomes 191. The clamp holds ranges outside 0..1 within a byte.
            const double v = (lo + samples[i] / 255.0 * (hi - lo)) * 255.0;
            samples[i] = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
        }
    }
}

} // namespace

std::optional<Bytes> reencode_image_as_jpeg(ByteView samples, uint32_t width, uint32_t height,
                                            uint8_t components, uint8_t quality) {
    if (components != 1 && components != 3 && components != 4) return std::nullopt;
    // JPEG stores each dimension in 16 bits, hence the limit of 65535.
    if (width == 0 || height == 0 || width > 65535 || height > 65535) return std::nullopt;
    Bytes rgb;
    ByteView pixels = samples;
    if (components == 4) {
        rgb.reserve(size_t{width} * height * 3);
        // Four CMYK bytes become three RGB bytes; an incomplete pixel at the end is dropped, and
        // the size check below then decides whether enough pixels remain.
        for (size_t i = 0; i + 4 <= samples.size(); i += 4) {
            // `k` is the light that black lets through and scales all three colours: K = 255 gives
            // black whatever C, M and Y are, while four zeros give 255, 255, 255.
            const float k = 1.0f - samples[i + 3] / 255.0f;
            for (size_t c = 0; c < 3; ++c) {
                const float v = (1.0f - samples[i + c] / 255.0f) * k * 255.0f;
                rgb.push_back(static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f)));
            }
        }
        pixels = rgb;
    }
    const uint32_t channels = components == 1 ? 1 : 3;
    // The encoder reads width × height samples whatever the buffer holds: a short buffer is
    // refused here rather than read past.
    if (pixels.size() < uint64_t{width} * height * channels) return std::nullopt;
    TjCompressor tj;
    if (!tj.handle) return std::nullopt;
    // Starting from a null buffer lets the library allocate the output itself. That memory must go
    // back through tjFree, on failure as well as after the copy into `out`.
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    const int format = channels == 1 ? TJPF_GRAY : TJPF_RGB;
    const int sampling = channels == 1 ? TJSAMP_GRAY : TJSAMP_420;
    // The 0 after the width is the row pitch and means rows without padding, which matches the
    // size check above.
    if (tj.lib->tjCompress2(tj.handle, pixels.data(), static_cast<int>(width), 0,
                            static_cast<int>(height), format, &buf, &size, sampling, quality,
                            0) != 0) {
        tj.lib->tjFree(buf);
        return std::nullopt;
    }
    Bytes out(buf, buf + size);
    tj.lib->tjFree(buf);
    return out;
}

Result<uint64_t> optimize_image_objects(const DocumentEditor& editor, ObjectMap& replacements,
                                        uint8_t quality, uint32_t min_size) {
    uint64_t count = 0;
    for (const uint32_t n : all_object_numbers(*editor.source)) {
        Object object;
        uint16_t generation = 0;
        // An object already replaced is taken from the map, so that this pass builds on the
        // earlier change instead of overwriting it with one made from the source's version.
        if (auto it = replacements.find(n); it != replacements.end()) {
            object = it->second;
        } else {
            // Only an uncompressed entry carries a generation; an object inside an object stream
            // has generation 0 by definition.
            if (const XrefEntry* e = editor.source->xref().get(n);
                e && e->in_use && e->entry_type == XrefEntryType::Uncompressed)
                generation = e->generation;
            auto loaded = editor.source->load_object(n, generation);
            // An object that cannot be loaded is passed over, so one damaged object does not stop
            // the whole pass. The same goes for failed decoding below.
            if (!loaded) continue;
            object = std::move(*loaded);
        }
        const Stream* s = object.as_stream();
        if (!s) continue;
        const Dictionary& d = s->dict;
        const std::string* subtype = d.get_name("Subtype");
        if (!subtype || *subtype != "Image") continue;
        const auto w = d.get_integer("Width"), h = d.get_integer("Height");
        if (!w || !h) continue;
        const auto uw = static_cast<uint32_t>(*w), uh = static_cast<uint32_t>(*h);
        // Both sides must reach the minimum: with `min_size` 100, an image of 2000 by 50 is left
        // alone.
        if (uw < min_size || uh < min_size) continue;
        if (const Object* bpc = d.get("BitsPerComponent");
            bpc && bpc->as_integer() && *bpc->as_integer() != 8)
            continue;
        // An image whose only filter is DCTDecode is already a JPEG, and encoding it again would
        // lose quality. A longer filter chain is not caught here and goes on to decoding.
        if (const Object* f = d.get("Filter")) {
            if (const std::string* name = f->as_name(); name && *name == "DCTDecode") continue;
            if (const Array* a = f->as_array(); a && a->size() == 1)
                if (const std::string* name = (*a)[0].as_name(); name && *name == "DCTDecode")
                    continue;
        }
        // Only the three device colour spaces given by name pass. An array such as Indexed or
        // ICCBased is skipped, as its samples cannot simply be taken as gray, RGB or CMYK.
        const std::string* cs = d.get_name("ColorSpace");
        if (!cs) continue;
        const uint8_t components = *cs == "DeviceRGB"    ? 3
                                   : *cs == "DeviceGray" ? 1
                                   : *cs == "DeviceCMYK" ? 4
                                                         : 0;
        if (components == 0) continue;
        auto decoded = replacements.contains(n)
                           ? object.decode_stream_data({}, n, generation)
                           : editor.source->decode_stream(object, n, generation);
        if (!decoded) continue;
        Dictionary dict = d;
        // Must run before the encoder turns CMYK into RGB, since the array's pairs describe the
        // four CMYK components. Gray and RGB images keep their /Decode, because their components
        // stay the same.
        if (components == 4)
            if (const Array* decode = d.get_array("Decode")) {
                apply_decode(*decoded, *decode, 4);
                dict.remove("Decode");
            }
        auto jpeg = reencode_image_as_jpeg(*decoded, uw, uh, components, quality);
        // Compared with the stored, still filtered data, not the decoded samples: a JPEG that is
        // no smaller than what the file holds now is discarded.
        if (!jpeg || jpeg->size() >= s->data->size()) continue;
        dict.insert("Filter", Object::name("DCTDecode"));
        dict.insert("Length", Object::integer(static_cast<int64_t>(jpeg->size())));
        // These parameters belonged to the replaced filter and would not fit DCTDecode.
        dict.remove("DecodeParms");
        if (components == 4) dict.insert("ColorSpace", Object::name("DeviceRGB"));
        replacements.insert_or_assign(n, Object::stream(std::move(dict), std::move(*jpeg)));
        ++count;
    }
    return count;
}

// Replacements are gathered in a local map and moved to the editor only after the pass succeeds,
// so an error leaves the editor unchanged. Without any replacement `modified` is not set.
Result<uint64_t> optimize_images(DocumentEditor& editor, uint8_t quality, uint32_t min_size) {
    ObjectMap replacements;
    auto count = optimize_image_objects(editor, replacements, quality, min_size);
    if (!count) return count;
    for (auto& [n, object] : replacements) {
        editor.modified_objects.insert_or_assign(n, std::move(object));
        editor.modified = true;
    }
    return count;
}

} // namespace pdf_kiln
