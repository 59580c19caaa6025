// PDF/A conversion of a document opened in the editor: what a conversion may do, what it
// reports, the small accessors through which every repair reads the catalog and records its
// changes, the repair of one validation issue, and the whole run that the convertToPdfA edit
// drives (validate, repair issue by issue, add the output intent, commit, validate again).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "compliance/pdfa_report.hpp"
#include "error.hpp"
#include "object.hpp"

namespace pdf_kiln {
class DocumentEditor;
}

namespace pdf_kiln::compliance {

struct PdfAConversionConfig {
    std::optional<Bytes> icc_profile; // absent: the built-in sRGB profile
    bool font_embedding = true;
    bool javascript_removal = true;
    bool encryption_removal = true;
    bool transparency_flattening = true; // PDF/A-1 targets only
    bool embedded_file_removal = true;   // below PDF/A-3 only
    bool structure_generation = false;   // level-A targets only
    PdfAValidationOptions validation_options;
    PdfALevel level = PdfALevel::A2b;
};

enum class PdfAActionKind : uint8_t {
    XmpMetadataAdded = 0,
    IdentificationAdded = 1,
    FontEmbedded = 2,
    OutputIntentAdded = 3,
    JavaScriptRemoved = 4,
    EncryptionRemoved = 5,
    TransparencyFlattened = 6,
    EmbeddedFilesRemoved = 7,
    StructureAdded = 8,
    AppearancesGenerated = 9,
    LanguageSet = 10,
    InfoWrittenToXmp = 11,
};

struct PdfAAction {
    std::string description;
    PdfAActionKind kind = PdfAActionKind::XmpMetadataAdded;
    PdfAIssueCode code = 0;
    bool operator==(const PdfAAction&) const = default;
};

// An issue the conversion did not resolve.
struct PdfAConversionError {
    std::string message;
    PdfAIssueCode code = 0;
    bool operator==(const PdfAConversionError&) const = default;
};

struct PdfAConversionReport {
    PdfAValidationReport validation;
    std::vector<PdfAAction> actions;
    std::vector<PdfAConversionError> errors;
    bool success = false;
    PdfALevel level = PdfALevel::A2b;

    explicit PdfAConversionReport(PdfALevel target = PdfALevel::A2b) : level(target) {
        validation.level = target;
    }
    void add_action(PdfAActionKind kind, PdfAIssueCode code, std::string description) {
        actions.push_back(PdfAAction{std::move(description), kind, code});
    }
};

// The issue codes of one run already handed to their repair (font issues never enter).
using HandledCodes = std::set<PdfAIssueCode>;

// ---- Editor access shared by the repairs ----------------------------------------------------

// The catalog's object number from the trailer's /Root reference; "Trailer missing /Root
// reference" otherwise.
Result<uint32_t> editor_root_ref(const DocumentEditor& editor);
// A copy of the catalog dictionary: the pending replacement when it is a dictionary or stream,
// else the source's object; "Catalog is not a dictionary" for anything else.
Result<Dictionary> editor_catalog(const DocumentEditor& editor);
// Puts `object` into the editor's replacement objects under `number` and marks it modified.
void store_modified_object(DocumentEditor& editor, uint32_t number, Object object);
// Stores a changed catalog under the catalog's number.
Status store_catalog(DocumentEditor& editor, Dictionary catalog);
// The next free object number; fails once the 32-bit numbers are used up rather than wrap
// onto existing objects.
Result<uint32_t> take_object_number(DocumentEditor& editor);
// The object `number` as the editor would save it: the pending replacement, else the source's
// (under its cross-reference generation). Load failures are returned.
Result<Object> editor_object(const DocumentEditor& editor, uint32_t number);
void push_conversion_error(PdfAConversionReport& report, PdfAConversionError error);

// ---- Repairs --------------------------------------------------------------------------------

// A new XMP packet naming the level (with the document information, when it has any), set as
// the catalog's /Metadata.
Status add_xmp_metadata(PdfALevel level, DocumentEditor& editor, PdfAConversionReport& report);
// Puts the PDF/A identification into the existing XMP packet, or writes a new one.
Status add_pdfa_identification(PdfALevel level, DocumentEditor& editor,
                               PdfAConversionReport& report);
Status set_catalog_language(DocumentEditor& editor, PdfAConversionReport& report);
Status add_mark_info_and_struct_tree(DocumentEditor& editor, PdfAConversionReport& report);
Status add_srgb_output_intent(const PdfAConversionConfig& config, DocumentEditor& editor,
                              PdfAConversionReport& report);
Status remove_javascript(DocumentEditor& editor, PdfAConversionReport& report);
// Run below PDF/A-3 only: file attachment annotations go with the name tree.
Status remove_embedded_files(DocumentEditor& editor, PdfAConversionReport& report);
// At PDF/A-3: gives every attached file's /Filespec dictionary an /AFRelationship (Unspecified
// when it has none) and lists those dictionaries in the catalog's /AF.
Status relate_embedded_files(DocumentEditor& editor, PdfAConversionReport& report);
// Takes the files out of the pages' FileAttachment annotations: one with a normal appearance
// becomes a stamp that shows it, any other leaves /Annots. Answers how many were changed.
uint64_t remove_file_attachment_annotations(DocumentEditor& editor);
Status strip_encryption(DocumentEditor& editor, PdfAConversionReport& report);
Status embed_system_font(PdfALevel level, DocumentEditor& editor, const PdfAIssue& issue,
                         PdfAConversionReport& report);
Status generate_raster_appearances(DocumentEditor& editor, PdfAConversionReport& report);
Status flatten_transparency(DocumentEditor& editor, PdfAConversionReport& report);

// ---- Driving ---------------------------------------------------------------------------------

// Resolves one validation issue by its code, or records why it is not resolved.
Status convert_to_pdfa(const PdfAConversionConfig& config, DocumentEditor& editor,
                       const PdfAIssue& issue, PdfAConversionReport& report, HandledCodes& handled);

// The whole conversion: validate, repair each issue (flattening transparency first), add the
// output intent, commit, validate. The result's validation holds what remains; the editor
// keeps the target level so that its saves can be validated at it.
Result<PdfAConversionReport> run_pdfa_conversion(const PdfAConversionConfig& config,
                                                 DocumentEditor& editor);

// The report with the errors of unembedded Symbol and ZapfDingbats faces (a subset prefix
// aside) turned into warnings of code 7: no freely licensed face has their glyphs.
PdfAValidationReport lower_symbolic_font_errors(PdfAValidationReport report);

// The configuration of the convertToPdfA edit for its "level" argument: 1 gives PDF/A-1b, 3
// PDF/A-3b, anything else PDF/A-2b.
PdfAConversionConfig edit_conversion_config(std::optional<int32_t> level);

} // namespace pdf_kiln::compliance
