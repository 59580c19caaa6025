#include "compliance/pdfa_validation.hpp"

#include <functional>

#include "compliance/pdfa_checks.hpp"
#include "document/document.hpp"

namespace pdf_kiln::compliance {

Result<PdfAValidationReport> validate_pdfa(const PdfDocument& document, PdfALevel level,
                                           const PdfAValidationOptions& options) {
    PdfAValidationReport report;
    report.level = level;
    const std::function<Status()> checks[] = {
        [&] { return check_xmp_identification(document, level, report); },
        [&] { return check_info_agreement(document, report); },
        [&] { return check_page_tree(document, report); },
        [&] { return check_fonts_embedded(document, report); },
        [&] { return check_output_intent_and_colors(document, report); },
        [&] { return check_not_encrypted(document, report); },
        [&] { return check_transparency(document, level, report); },
        [&] { return check_level_a_structure(document, level, report); },
        [&] { return check_no_javascript(document, report); },
        [&] { return check_embedded_files(document, level, report); },
        [&] { return note_annotation_limit(report); },
    };
    for (const auto& check : checks) {
        if (Status s = check(); !s) return std::unexpected(std::move(s.error()));
        // The last check only adds a note; an early stop skips it like the rest.
        if (options.stop_at_first_error && !report.errors.empty()) break;
    }
    return std::move(report).finish(options.include_warnings);
}

} // namespace pdf_kiln::compliance
