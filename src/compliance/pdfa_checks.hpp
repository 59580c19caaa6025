// The checks of a PDF/A validation. Each reads a few catalog entries, the trailer, the page
// fonts or the page content streams and appends its findings to the report; a returned error
// ends the validation. Missing or malformed parts of the document are findings or are passed
// over, never failures, except where a check says otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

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
// What the checks that read every page's own resources and annotations find. One walk gathers
// it for all of them, so that each page and annotation is parsed once: a manual carries
// thousands of links.
struct PageWalkFindings {
    // Check 2's findings, in page order.
    std::vector<PdfAIssue> font_errors;
    // An action of the catalog, a form field, a page or an annotation runs JavaScript (the
    // /Names tree and the /OpenAction itself aside).
    bool javascript = false;
    // Some page carries a file attachment annotation.
    bool file_attachment = false;
};
// The walk over the pages for checks 2, 7 and 8. The page tree check drives it: a page is
// walked as soon as the tree check has loaded it, while its object stream is still decoded;
// `finish` walks the pages the tree check did not reach. Pages are walked in page order
// whatever the tree check meets. Fails only as check 2 does.
class PageWalk {
public:
    explicit PageWalk(const PdfDocument& document);
    ~PageWalk();
    PageWalk(const PageWalk&) = delete;
    PageWalk& operator=(const PageWalk&) = delete;

    // The tree check has just loaded `node`.
    void reached(ObjectRef node);
    Result<PageWalkFindings> finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The page tree reaches each of its nodes once and within the depth limit. Each node loaded is
// passed to `walk`, when given.
Status check_page_tree(const PdfDocument& document, PdfAValidationReport& report,
                       PageWalk* walk = nullptr);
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
Status check_fonts_embedded(const PageWalkFindings& found, PdfAValidationReport& report);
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
Status check_no_javascript(const PdfDocument& document, const PageWalkFindings& found,
                           PdfAValidationReport& report);
// 8: embedded files, in the name tree or in file attachment annotations, only at PDF/A-3, and
// there each in the name tree with /AFRelationship.
Status check_embedded_files(const PdfDocument& document, PdfALevel level,
                            const PageWalkFindings& found, PdfAValidationReport& report);
// 9: a note that annotations are not examined.
Status note_annotation_limit(PdfAValidationReport& report);

} // namespace pdf_kiln::compliance
