// PDF/A validation of an opened document: the checks in their fixed order, the early stop,
// and the verdict.
#pragma once

#include "compliance/pdfa_report.hpp"
#include "error.hpp"

namespace pdf_kiln {
class PdfDocument;
}

namespace pdf_kiln::compliance {

// Checks `document` against `level`. Findings are errors or warnings of the report, never
// failures; a check that fails (the catalog or the page count cannot be read, a Type0 font's
// descendant cannot be loaded) ends validation with its error and no report. Reads only.
Result<PdfAValidationReport> validate_pdfa(const PdfDocument& document, PdfALevel level,
                                           const PdfAValidationOptions& options);

} // namespace pdf_kiln::compliance
