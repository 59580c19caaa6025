// The XMP metadata packet of tagged output: declares the file PDF/UA-1 and repeats the title
// (with the document language) and the creator.
#pragma once

#include <string>
#include <string_view>

namespace pdf_kiln::writer {

// The three texts are escaped for XML; the creator fills dc:creator, xmp:CreatorTool and
// pdf:Producer. Lines end with a line feed, the last one without.
std::string build_xmp_packet(std::string_view title, std::string_view creator,
                             std::string_view lang);

} // namespace pdf_kiln::writer
