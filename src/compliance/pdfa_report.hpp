// The vocabulary that PDF/A validation and conversion share: the eight target levels, the
// validation options, the issue codes by which a conversion picks its repairs, the error and
// warning entries and the report that holds them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pdf_kiln::compliance {

enum class PdfALevel : uint8_t {
    A1a = 0,
    A1b = 1,
    A2a = 2,
    A2b = 3,
    A2u = 4,
    A3a = 5,
    A3b = 6,
    A3u = 7,
};

// "PDF/A-1a" … "PDF/A-3u".
std::string_view level_text(PdfALevel level);
// The part digit of the level: '1', '2' or '3'.
char level_part(PdfALevel level);
inline bool is_pdfa1(PdfALevel level) { return static_cast<uint8_t>(level) <= 1; }
inline bool is_level_a(PdfALevel level) {
    return level == PdfALevel::A1a || level == PdfALevel::A2a || level == PdfALevel::A3a;
}
// PDF/A-3 is the first part that lets a document carry embedded files.
inline bool allows_embedded_files(PdfALevel level) { return static_cast<uint8_t>(level) >= 5; }

// The level that a document's XMP identification (pdfaid:part, pdfaid:conformance) names, or
// nothing when the pair is not one of the eight.
std::optional<PdfALevel> level_from_identification(std::string_view part,
                                                   std::string_view conformance);

struct PdfAValidationOptions {
    // Once a check has finished with errors recorded, no further check runs.
    bool stop_at_first_error = false;
    // When false, the finished report holds no warnings.
    bool include_warnings = true;
};

// What a finding concerns (0 to 31); a conversion chooses its repair by it.
using PdfAIssueCode = uint8_t;

struct PdfAIssue {
    std::string message;
    std::optional<std::string> location; // what the finding is about (a font's base name)
    std::optional<std::string> clause;   // the clause of the PDF/A standard it cites
    PdfAIssueCode code = 0;

    static PdfAIssue make(PdfAIssueCode code, std::string message) {
        return PdfAIssue{std::move(message), std::nullopt, std::nullopt, code};
    }
    PdfAIssue with_clause(std::string_view c) && {
        clause = std::string(c);
        return std::move(*this);
    }
    bool operator==(const PdfAIssue&) const = default;
};

struct PdfAWarning {
    std::string message;
    std::optional<std::string> location;
    PdfAIssueCode code = 0;
    bool operator==(const PdfAWarning&) const = default;
};

struct PdfAValidationReport {
    std::vector<PdfAIssue> errors;
    std::vector<PdfAWarning> warnings;
    bool compliant = false;
    PdfALevel level = PdfALevel::A2b;
    std::optional<PdfALevel> declared_level;

    void add_error(PdfAIssue issue) {
        errors.push_back(std::move(issue));
        compliant = false;
    }
    void add_warning(PdfAIssueCode code, std::string message) {
        warnings.push_back(PdfAWarning{std::move(message), std::nullopt, code});
    }
    // The verdict: compliant exactly when no error was found. Drops the warnings when asked.
    PdfAValidationReport finish(bool include_warnings) && {
        compliant = errors.empty();
        if (!include_warnings) warnings.clear();
        return std::move(*this);
    }
};

} // namespace pdf_kiln::compliance
