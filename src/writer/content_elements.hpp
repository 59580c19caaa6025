// A structure node of content elements emitted into a writer page: one marked-content sequence
// tagged with the node's structure type around its children, and the structure item that records
// it for the structure tree.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "error.hpp"
#include "object.hpp"
#include "writer/content_element.hpp"
#include "writer/writer_page.hpp"

namespace pdf_kiln {
class PdfDocument;
}

namespace pdf_kiln::writer {

// Takes the page's next MCID for the node, wraps the children in BDC … EMC (nested nodes
// recursively, other elements through WriterPage::emit_element) and returns the node's item,
// whose children are the items of the nested nodes. Nodes nested beyond the structure depth
// limit of the writer add their elements to the enclosing sequence without structure of their
// own. Opens and closes no text object itself.
StructItem emit_content_elements(WriterPage& page, const StructureNode& node);

// A page's element tree as content: the bytes, the images they draw (with their resource
// names, in the order registered) and the standard fonts they select by name.
struct RenderedElements {
    Bytes content;
    std::vector<PageImage> images;
    std::set<std::string> fonts;
};
Result<RenderedElements> render_content_elements(const StructureNode& root);

// One image of a rendered tree as an image XObject, with its soft mask as a second stream when
// it has one (the caller numbers it and refers to it by /SMask). Indexed and Lab samples are
// written with their complete space (palette, white point) as the image carries it, never
// under a bare /Indexed or /Lab name: without one they are written as the writer writes them
// for its own pages.
struct ImageXObject {
    Object image;
    std::optional<Object> smask;
};
ImageXObject build_image_xobject(const ImageContent& image);

// The colour of an image XObject's samples in the element model's terms, from its /ColorSpace
// value: a device (or ICC-based, or calibrated) space as the device space of as many
// components; Indexed with its palette, the lookup table read whether the file holds it as a
// string or as a stream (over a Lab base, with that base's parameters); Lab with its
// parameters. Fails on spaces the model has no place for (separations, DeviceN, patterns) and
// on an Indexed space without a usable highest index or table.
struct ImageColour {
    ColorSpace space = ColorSpace::RGB;
    std::optional<ImagePalette> palette;
    std::optional<LabParameters> lab;
};
Result<ImageColour> image_colour_of(const PdfDocument* document, const Object& color_space);

} // namespace pdf_kiln::writer
