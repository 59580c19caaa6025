// The image edits of the editor: image stamps (a picture in a Stamp annotation's appearance),
// a new placement size for a named image of a page, and re-encoding large images as JPEG.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "editor/document_editor.hpp"
#include "error.hpp"

namespace pdf_kiln {

// Adds a Stamp annotation drawing the JPEG or PNG `image` to the page at a display position.
// The page is found before anything is stored, and a second stamp starts from the page as the
// first left it.
Status add_image_stamp(DocumentEditor& editor, uint64_t position, ByteView image, float x, float y,
                       float width, float height, float opacity);

// Records a new width and height for the image `name` on the page at a display position; the
// save applies it to the page's content.
Status resize_image(DocumentEditor& editor, uint64_t position, const std::string& name,
                    float width, float height);

// The JPEG of 8-bit samples (1 gray, 3 RGB, 4 CMYK: converted to RGB); nothing for another
// layout or when the encoder fails.
std::optional<Bytes> reencode_image_as_jpeg(ByteView samples, uint32_t width, uint32_t height,
                                            uint8_t components, uint8_t quality);

// Re-encodes the document's large 8-bit gray, RGB and CMYK images as JPEG where that is smaller,
// adding each replacement to `replacements`; answers how many.
Result<uint64_t> optimize_image_objects(const DocumentEditor& editor, ObjectMap& replacements,
                                        uint8_t quality, uint32_t min_size);
Result<uint64_t> optimize_images(DocumentEditor& editor, uint8_t quality, uint32_t min_size);

} // namespace pdf_kiln
