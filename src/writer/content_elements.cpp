/*
 * Walks a tree of structure nodes, appending marked-content and drawing operations to a writer
 * page while building the structure items that mirror the nesting. The page holds the shared state
 * of the walk: the MCID counter, the operation list and the registered images. Rendering runs that
 * walk on a scratch page and then serializes the operations it collected. The rest converts
 * images: element to XObject streams, and an XObject's colour space back into the element model,
 * following references through the document where one is given.
 */
#include "writer/content_elements.hpp"

#include <fmt/format.h>

#include "document/document.hpp"
#include "extractors/images.hpp"
#include "writer/image_handler.hpp"
#include "writer/structure_tree.hpp"

namespace pdf_kiln::writer {

namespace {

// Emits the node's children; nested nodes recurse until the structure depth limit, below
// which their elements are emitted into the current sequence without structure of their own
// (nothing drawn is lost, only the deeper tagging).
std::vector<StructItem> emit_children(WriterPage& page, const StructureNode& node, size_t depth);

// The MCID is taken before the children are emitted, so an enclosing node numbers lower than the
// nodes inside it: with the counter at 5 the node takes 5, and a nested node that comes first
// takes 6. The operations around the child walk must stay paired, or everything drawn later falls
// into this sequence.
StructItem emit_node(WriterPage& page, const StructureNode& node, size_t depth) {
    const uint32_t mcid = page.next_mcid++;
    page.ops.push_back(op::BeginMarkedContent{node.struct_type, mcid});
    std::vector<StructItem> children = emit_children(page, node, depth);
    page.ops.push_back(op::EndMarkedContent{});
    return StructItem{node.struct_type, std::move(children), node.alt_text, node.lang, mcid};
}

// Draws a subtree in document order with its own stack of (node, next child index) pairs, so
// nesting past the depth limit does not deepen the call stack.
void emit_flat(WriterPage& page, const StructureNode& node) {
    std::vector<std::pair<const StructureNode*, size_t>> stack{{&node, 0}};
    while (!stack.empty()) {
        auto& [current, next] = stack.back();
        if (next == current->children.size()) {
            stack.pop_back();
            continue;
        }
        // The index advances before the push below: emplace_back may move the stack's storage,
        // after which `current` and `next` refer to freed memory.
        const ContentElement& child = current->children[next++];
        if (const auto* nested = std::get_if<StructureNode>(&child.value))
            stack.emplace_back(nested, 0);
        else
            page.emit_element(child);
    }
}

// The root has depth 0. With a limit of 3, nodes at depths 0, 1 and 2 get structure items and a
// node at depth 3 goes to emit_flat. Only nested nodes add to the returned list; other elements go
// straight to the page.
std::vector<StructItem> emit_children(WriterPage& page, const StructureNode& node, size_t depth) {
    std::vector<StructItem> children;
    for (const ContentElement& child : node.children) {
        const auto* nested = std::get_if<StructureNode>(&child.value);
        if (!nested)
            page.emit_element(child);
        else if (depth + 1 < kMaxStructureDepth)
            children.push_back(emit_node(page, *nested, depth + 1));
        else
            emit_flat(page, *nested);
    }
    return children;
}

} // namespace

StructItem emit_content_elements(WriterPage& page, const StructureNode& node) {
    return emit_node(page, node, 0);
}

Result<RenderedElements> render_content_elements(const StructureNode& root) {
    WriterPage page(0, 0);
    emit_content_elements(page, root);
    // A text object left open by the last text element has to be closed before the operations
    // become bytes, since the walk does not close it.
    page.end_text();
    // With no remap tables, glyph numbers are written as the operations hold them.
    auto bytes = serialize_content_ops(page.ops, {});
    if (!bytes) return fail(std::move(bytes.error()));
    RenderedElements out;
    out.content = std::move(*bytes);
    out.images = std::move(page.images);
    // Fonts are read back from the operations, so the set names what the content really selects,
    // once per name however often it is selected.
    for (const ContentOp& op : page.ops)
        if (const auto* f = std::get_if<op::SetFont>(&op)) out.fonts.insert(f->name);
    return out;
}

ImageXObject build_image_xobject(const ImageContent& image) {
    const ImageXObjectData data = image_content_to_xobject_stream(image);
    ImageXObject out;
    Dictionary dict = *build_image_xobject_dict(data).as_dict();
    // An image without sample data still becomes a stream, with an empty body.
    out.image = Object::stream(std::move(dict), data.data ? data.data : make_shared_bytes({}));
    // Dereferencing data.smask relies on the dictionary being built only when the mask samples are
    // present.
    if (auto smask = build_smask_xobject_dict(data))
        out.smask = Object::stream(*smask->as_dict(), *data.smask);
    return out;
}

namespace {

// Without a document a reference comes back unchanged and then fails the array or dictionary
// checks of the callers.
Result<Object> loaded(const PdfDocument* document, const Object& o) {
    if (const auto r = o.as_reference(); r && document) return document->load_object(*r);
    return o;
}

// Up to N numbers of a parameter array; absent or malformed ones keep their defaults.
template <size_t N>
void read_numbers(const PdfDocument* document, const Dictionary& d, std::string_view key,
                  std::array<float, N>& out) {
    const Object* value = d.get(key);
    if (!value) return;
    auto array = loaded(document, *value);
    if (!array || !array->as_array()) return;
    const Array& a = *array->as_array();
    for (size_t i = 0; i < N && i < a.size(); ++i)
        if (const auto n = a[i].as_number()) out[i] = static_cast<float>(*n);
}

// Expects the array form, name first and parameter dictionary second. A missing or unreadable
// dictionary gives the default parameters, not an error.
LabParameters lab_parameters_of(const PdfDocument* document, const Array& space) {
    LabParameters lab;
    if (space.size() < 2) return lab;
    auto params = loaded(document, space[1]);
    if (!params || !params->as_dict()) return lab;
    read_numbers(document, *params->as_dict(), "WhitePoint", lab.white_point);
    read_numbers(document, *params->as_dict(), "BlackPoint", lab.black_point);
    read_numbers(document, *params->as_dict(), "Range", lab.range);
    return lab;
}

ColorSpace device_space_of(extractors::ColorModel model) {
    switch (model) {
    case extractors::ColorModel::Gray: return ColorSpace::Gray;
    case extractors::ColorModel::Cmyk: return ColorSpace::CMYK;
    case extractors::ColorModel::Rgb: break;
    }
    return ColorSpace::RGB;
}

} // namespace

Result<ImageColour> image_colour_of(const PdfDocument* document, const Object& color_space) {
    auto space = loaded(document, color_space);
    if (!space) return fail(std::move(space.error()));
    auto parsed = extractors::parse_image_color_space(*space);
    if (!parsed) return fail(std::move(parsed.error()));
    using K = extractors::ImageColorSpace::Kind;
    ImageColour out;
    switch (parsed->kind) {
    case K::Indexed: {
        const Array& a = *space->as_array();
        // A missing entry is read as null, so it fails the integer check below with the same image
        // error as a value out of range.
        auto highest = a.size() > 2 ? loaded(document, a[2]) : Result<Object>(Object::null());
        if (!highest) return fail(std::move(highest.error()));
        const auto h = highest->as_integer();
        if (!h || *h < 0 || *h > 255)
            return fail(
                PdfError::image("Indexed colour space without a highest index of 0 to 255"));
        // A Lab base stays Lab: its table is read as the three-component table it is, and the
        // entries keep their meaning under the base's own parameters.
        auto base = a.size() > 1 ? loaded(document, a[1]) : Result<Object>(Object::null());
        if (!base) return fail(std::move(base.error()));
        const Array* base_array = base->as_array();
        const bool lab_base = base_array && !base_array->empty() && (*base_array)[0].is_name("Lab");
        // The substitution is made on a copy; `space` itself keeps its Lab base.
        Object table_space = *space;
        // Lab and DeviceRGB both take three bytes per entry, so a highest index of 1 means a table
        // of 2 × 3 = 6 bytes under either name.
        if (lab_base) (*table_space.as_array_mut())[1] = Object::name("DeviceRGB");
        auto palette = extractors::resolve_indexed_palette(document, table_space);
        if (!palette) return fail(std::move(palette.error()));
        // The outer result reports a failed read; an empty optional inside it means no table was
        // found.
        if (!*palette) return fail(PdfError::image("Indexed colour space without a lookup table"));
        out.space = ColorSpace::Indexed;
        // For a Lab base the resolved model describes the substituted DeviceRGB, so the base is
        // set from lab_base instead. The cast cannot lose anything, as the index was checked to be
        // 0 to 255.
        out.palette =
            ImagePalette{lab_base ? ColorSpace::Lab : device_space_of((*palette)->base_model),
                         static_cast<uint8_t>(*h), std::move((*palette)->palette)};
        if (lab_base) out.lab = lab_parameters_of(document, *base_array);
        return out;
    }
    case K::Lab:
        out.space = ColorSpace::Lab;
        out.lab = lab_parameters_of(document, *space->as_array());
        return out;
    // Calibration parameters are not carried over; a calibrated space keeps just its component
    // model.
    case K::DeviceGray:
    case K::CalGray: out.space = ColorSpace::Gray; return out;
    case K::DeviceRGB:
    case K::CalRGB: out.space = ColorSpace::RGB; return out;
    case K::DeviceCMYK: out.space = ColorSpace::CMYK; return out;
    case K::ICCBased: {
        // The profile is usually a referenced stream, whose /N the parse does not see.
        extractors::ImageColorSpace icc = *parsed;
        // When the profile cannot be loaded or has no /N, the component count found by the parse
        // stands.
        if (const Array& a = *space->as_array(); a.size() > 1)
            if (auto profile = loaded(document, a[1]); profile && profile->as_dict())
                if (const auto n = profile->as_dict()->get_integer("N"))
                    icc.icc_components = static_cast<uint32_t>(*n);
        out.space = device_space_of(extractors::color_model_of(icc));
        return out;
    }
    default: break;
    }
    return fail(PdfError::image(
        fmt::format("Image colour space {} cannot be carried by a page element", parsed->name())));
}

} // namespace pdf_kiln::writer
