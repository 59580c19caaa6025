// The process-wide list of departures from ISO 32000-1 that lenient reading accepted.
// A diagnostic sink: recorders also log the same event on their own targets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pdf_kiln {

struct SpecViolation {
    std::optional<uint64_t> offset; // byte offset into the file, when known
    std::string message;
    std::string section;  // e.g. "7.3.8.1", "Annex C"
    uint8_t category = 0; // 0 file syntax, 1 text completeness, 3 limits, 4 font programs, 5 file structure

    bool operator==(const SpecViolation&) const = default;
};

// The list keeps this many records, the oldest ones; later records are only counted, so a
// hostile file cannot grow it without bound.
inline constexpr size_t kMaxSpecViolations = 10000;

// Appends to the process-wide list. Never fails; when the list's mutex was poisoned by a
// panicking holder the record is dropped silently.
void record_spec_violation(SpecViolation violation);

// For diagnostics and tests: a copy of the kept records and the number dropped past the cap.
std::vector<SpecViolation> spec_violations();
uint64_t spec_violations_dropped();
// Empties the list and the dropped count (tests use it to start from a known state).
void clear_spec_violations();

} // namespace pdf_kiln
