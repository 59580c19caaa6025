// The document-level accessibility requirements that the catalog, the document information and
// the interactive form decide: tagging, structure tree, language, title and its display, and
// names for form fields. Checks that need a walk of the structure tree or of every page are
// not made; fixed notes say so.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"
#include "object.hpp"

namespace pdf_kiln {

enum class UaIssueKind : uint8_t { Structure = 0, Language = 1, Metadata = 2, Presentation = 3 };

struct UaIssue {
    std::string message;
    std::string clause;
    std::optional<std::string> wcag_criterion;
    UaIssueKind kind = UaIssueKind::Structure;
    bool operator==(const UaIssue&) const = default;
};

enum class UaNoteKind : uint8_t { Finding = 2, Limitation = 6 };

struct UaNote {
    std::string message;
    UaNoteKind kind = UaNoteKind::Finding;
    bool operator==(const UaNote&) const = default;
};

struct UaReport {
    std::vector<UaIssue> errors;
    std::vector<UaNote> warnings;
    bool compliant = true;
    bool strict = false;
};

struct UaOptions {
    bool check_heading_order = false;
};

class PdfDocument;

// A copy of `object` with its references replaced by their targets down to `depth` levels; a
// reference that cannot be loaded stays (after a warning). Never fails.
Result<Object> resolve_object_deep(const PdfDocument& doc, const Object& object, uint64_t depth);

// The document-level checks; fails only when the catalog cannot be read.
Result<UaReport> validate_pdf_ua(const PdfDocument& doc, const UaOptions& options, bool strict);

// Adds a finding for every top-level form field that has neither /TU nor /T.
void check_form_field_names(const PdfDocument& doc, UaReport& report);

} // namespace pdf_kiln
