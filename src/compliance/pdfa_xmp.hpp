// The XMP side of a PDF/A conversion: the packet written for a document without usable
// metadata, the identification block put into an existing packet, and the conversion of the
// document information's dates to XMP dates.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "compliance/pdfa_conversion.hpp"
#include "compliance/pdfa_report.hpp"

namespace pdf_kiln {
struct DocumentMetadata;
}

namespace pdf_kiln::compliance {

// The conformance letter of a level, upper case: 'A', 'B' or 'U'.
char level_conformance(PdfALevel level);

// The packet naming `level`, carrying the document information entries that `info` has
// (title, author, subject, keywords, creator, producer and the two dates). Without any it is
// the fixed 593-byte packet.
std::string build_xmp_packet(PdfALevel level, const DocumentMetadata& info);

// The four-line description with pdfaid:part and pdfaid:conformance (173 bytes).
std::string identification_block(PdfALevel level);

// `packet` with every pdfaid:part and pdfaid:conformance property (element or attribute)
// taken out, so a new identification is the only one.
std::string without_pdfaid_properties(std::string packet);

// A PDF date (D:YYYYMMDDHHmmSSOHH'mm', any tail omitted) as an XMP date; nothing when the text
// is not a date.
std::optional<std::string> pdf_date_to_xmp(std::string_view date);

// Re-identifies a packet whose pdfaid part or conformance differs from `level`; nothing is done
// when the packet already names the level or cannot be read.
Status correct_pdfa_identification(PdfALevel level, DocumentEditor& editor,
                                   PdfAConversionReport& report);

} // namespace pdf_kiln::compliance
