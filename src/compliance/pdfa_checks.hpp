// The checks of a PDF/A validation. Each reads a few catalog entries, the trailer, the page
// fonts or the page content streams and appends its findings to the report; a returned error
// ends the validation. Missing or malformed parts of the document are findings or are passed
// over, never failures, except where a check says otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_set>

#include "compliance/pdfa_report.hpp"
#include "error.hpp"
#include "extractors/xmp.hpp"
#include "object.hpp"

namespace pdf_kiln {
class PdfDocument;
}

namespace pdf_kiln::compliance {

// The catalog's /Metadata stream decoded and parsed as XMP; nothing when the catalog has no
// /Metadata or its text holds no packet. Fails when the catalog cannot be read or is no
// dictionary, when /Metadata is no stream or cannot be loaded or decoded.
Result<std::optional<extractors::XmpMetadata>> read_xmp_metadata(const PdfDocument& document);

// 1: an XMP metadata stream with pdfaid:part and pdfaid:conformance, whose part is the
// level's; sets the report's declared level.
Status check_xmp_identification(const PdfDocument& document, PdfALevel level,
                                PdfAValidationReport& report);
// Every /Info entry with an XMP equivalent is matched by it in the packet.
Status check_info_agreement(const PdfDocument& document, PdfAValidationReport& report);
// The page tree reaches each of its nodes once and within the depth limit.
Status check_page_tree(const PdfDocument& document, PdfAValidationReport& report);
// Runs `visit` on every entry of the /Font dictionaries a page draws with: its own /Resources,
// those of the form XObjects and tiling patterns they paint (nested), and those of its
// annotations' normal
// appearances. `forms` holds the numbers of the forms already walked, so that each is read once
// however many pages use it. A failure of `visit` ends the walk and is returned; parts that
// cannot be loaded or have the wrong type are passed over.
using FontEntryVisitor = std::function<Status(const Object& entry)>;
Status for_each_page_font_entry(const PdfDocument& document, const Dictionary& page,
                                std::unordered_set<uint32_t>& forms, const FontEntryVisitor& visit);

// 2: every font a page draws with (see for_each_page_font_entry) carries an embedded font
// program.
Status check_fonts_embedded(const PdfDocument& document, PdfAValidationReport& report);
// One font of check 2; `visited` holds the object numbers of the fonts already checked.
Status check_font_embedded(const Object& font, const PdfDocument& document,
                           PdfAValidationReport& report, std::unordered_set<uint32_t>& visited);
// 3: without /OutputIntents, no page draws in device colour: by a colour operator, a device
// colour space, an image or shading in one, or paint in the initial DeviceGray (the page's
// forms, patterns and annotation appearances included).
Status check_output_intent_and_colors(const PdfDocument& document, PdfAValidationReport& report);
// 4: the trailer names no /Encrypt.
Status check_not_encrypted(const PdfDocument& document, PdfAValidationReport& report);
// 5: at PDF/A-1 levels, no page draws with transparency (constant alpha, soft masks, blend
// modes, transparency groups, annotation opacity).
Status check_transparency(const PdfDocument& document, PdfALevel level,
                          PdfAValidationReport& report);
// 6: at level A, the document is marked, has a structure tree and a /Lang.
Status check_level_a_structure(const PdfDocument& document, PdfALevel level,
                               PdfAValidationReport& report);
// 7: no JavaScript: in the /Names tree, as /OpenAction, nor in any action of the catalog, the
// pages, the annotations or the form fields (chains through /Next included), nor an XFA form.
Status check_no_javascript(const PdfDocument& document, PdfAValidationReport& report);
// 8: embedded files, in the name tree or in file attachment annotations, only at PDF/A-3, and
// there each in the name tree with /AFRelationship.
Status check_embedded_files(const PdfDocument& document, PdfALevel level,
                            PdfAValidationReport& report);
// 9: a note that annotations are not examined.
Status note_annotation_limit(PdfAValidationReport& report);

} // namespace pdf_kiln::compliance
