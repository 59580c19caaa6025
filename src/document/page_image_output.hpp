// A page's images in its Markdown or HTML: each embedded as a Base64 data URI or written as a
// PNG file into a folder and referenced by its path. Failures of single images are logged and
// the image left out; the sections themselves never fail.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "document/conversion_options.hpp"
#include "error.hpp"
#include "extractors/images.hpp"

namespace pdf_kiln {

// Data URIs longer than this are replaced by a comment, so that the images of one page cannot
// make an answer of gigabytes.
inline constexpr size_t kMaxInlineImageUriBytes = 204'800;

// Standard Base64 (RFC 4648 alphabet, "=" padding).
std::string base64_encode(std::span<const uint8_t> bytes);

// The image's size limits of the page conversions: sides under 32 pixels, palette images with a
// side under 64 and images over the options' pixel bound are decoration or too large.
extractors::ImageListFilter page_image_limits(const ConversionOptions& options);

// "data:image/jpeg;base64,…" of JPEG data as the file holds it, else "data:image/png;base64,…"
// of the image as PNG.
Result<std::string> image_data_uri(const extractors::PdfImage& image);

// Writes the image as a PNG file at `path`: to a temporary name in the same folder, renamed
// into place once complete, so that a failed write leaves no partial file behind.
Status save_image_png(const extractors::PdfImage& image, const std::string& path);

// The Markdown section of the page's images (empty when none could be written).
std::string markdown_page_images(std::span<const extractors::PdfImage> images,
                                 const ConversionOptions& options, uint64_t page_index);
// The HTML block of the page's images: a div holding one img line per image.
std::string html_page_images(std::span<const extractors::PdfImage> images,
                             const ConversionOptions& options, uint64_t page_index);

} // namespace pdf_kiln
