// The pieces of the page image listing that tests and other walks use on their own.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "content/matrix.hpp"
#include "content/operator.hpp"
#include "error.hpp"
#include "object.hpp"

namespace pdf_kiln {

class PdfDocument;
namespace extractors {
struct PdfImage;
}

// The axis-aligned bounds (x, y, width, height) of rectangle `r` mapped by `m`; NaN corners are
// passed over.
std::array<float, 4> transform_rect_bounds(const std::array<float, 4>& r, const content::Matrix& m);
// Every present box mapped by `m`; matrices and rotations stay.
std::vector<extractors::PdfImage> transform_image_bboxes(std::vector<extractors::PdfImage> images,
                                                         const content::Matrix& m);
// A direct array of at least six numbers as a matrix.
std::optional<content::Matrix> parse_form_matrix(const Object* value);
// An inline image dictionary with its abbreviated keys written out.
Dictionary expand_inline_image_keys(const Dictionary& dict);
// An inline image as the image XObject it stands for: keys and names written out, /Subtype
// /Image added, the data as the stream's (still coded) data.
Object inline_image_object(const Dictionary& dict, ByteView data);
// One inline image placed by `ctm`; its data is never decrypted.
Result<extractors::PdfImage> collect_inline_image(const PdfDocument& doc, const Dictionary& dict,
                                                  ByteView data, const content::Matrix& ctm);
// The operators the listing walks: text objects outside q ... Q are skipped unread. Never fails.
std::vector<content::Operator> parse_content_for_images(ByteView content);

} // namespace pdf_kiln
