// The XMP side of a PDF/A conversion: the packet written for a document without usable
// metadata, the identification block put into an existing packet, the document information
// written into it, and the conversion of the document information's dates to XMP dates.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// `packet` with every property of the qualified names given taken out, whether written as an
// element (with whatever it holds) or as an attribute.
std::string without_properties(std::string packet, const std::vector<std::string_view>& names);

// A PDF date (D:YYYYMMDDHHmmSSOHH'mm', any tail omitted) as an XMP date; nothing when the text
// is not a date.
std::optional<std::string> pdf_date_to_xmp(std::string_view date);

// Writes the document information entries into the existing packet in place of the
// properties that stand for them, so that /Info and XMP agree; the packet's other properties
// stay. Nothing is done without a packet or information entries, or when they agree already.
Status align_xmp_with_info(DocumentEditor& editor, PdfAConversionReport& report);

// Re-identifies a packet whose pdfaid part or conformance differs from `level`; nothing is done
// when the packet already names the level or cannot be read.
Status correct_pdfa_identification(PdfALevel level, DocumentEditor& editor,
                                   PdfAConversionReport& report);

} // namespace pdf_kiln::compliance
