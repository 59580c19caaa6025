#include "compliance/pdfa_validation.hpp"

#include <functional>

#include "compliance/pdfa_checks.hpp"
#include "document/document.hpp"

namespace pdf_kiln::compliance {

Result<PdfAValidationReport> validate_pdfa(const PdfDocument& document, PdfALevel level,
                                           const PdfAValidationOptions& options) {
    PdfAValidationReport report;
    report.level = level;
    // One walk over the pages serves the font, JavaScript and attachment checks; the page tree
    // check drives it. A failure of the walk is the font check's, and ends the validation there.
    Result<PageWalkFindings> walked = PageWalkFindings{};
    const std::function<Status()> checks[] = {
        [&] { return check_xmp_identification(document, level, report); },
        [&] { return check_info_agreement(document, report); },
        [&]() -> Status {
            PageWalk walk(document);
            if (Status s = check_page_tree(document, report, &walk); !s) return s;
            walked = walk.finish();
            return {};
        },
        [&]() -> Status {
            if (!walked) return std::unexpected(walked.error());
            return check_fonts_embedded(*walked, report);
        },
        [&] { return check_output_intent_and_colors(document, report); },
        [&] { return check_not_encrypted(document, report); },
        [&] { return check_transparency(document, level, report); },
        [&] { return check_level_a_structure(document, level, report); },
        [&] { return check_no_javascript(document, *walked, report); },
        [&] { return check_embedded_files(document, level, *walked, report); },
        [&] { return note_annotation_limit(report); },
    };
    for (const auto& check : checks) {
        // Each check is charged its own object-stream decompression: streams the cache let go
        // of are decoded again by a later check, and the checks after it must not find the
        // budget spent by those before.
        const OperationScope operation;
        if (Status s = check(); !s) return std::unexpected(std::move(s.error()));
        // The last check only adds a note; an early stop skips it like the rest.
        if (options.stop_at_first_error && !report.errors.empty()) break;
    }
    return std::move(report).finish(options.include_warnings);
}

} // namespace pdf_kiln::compliance
