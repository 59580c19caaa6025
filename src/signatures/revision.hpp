// The incremental revision that a signature appends: everything the two signing paths (in
// memory and streamed) share. The source is read as a document, so the new catalog keeps every
// entry of the old one and its form keeps its earlier fields beside the new signature field,
// and the new trailer carries the old trailer's /Info and /ID.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "document/document.hpp"
#include "error.hpp"
#include "object.hpp"

namespace pdf_kiln::signatures {

// /ByteRange values are written in ten characters each: a signed file must stay below this.
inline constexpr uint64_t kMaxSignedFileSize = 10'000'000'000ULL;

// What the revision needs to know of the source document.
struct RevisionPlan {
    ObjectRef root;             // the catalog, rewritten under its own number and generation
    uint32_t next_number = 0;   // the signature dictionary; the field takes the number after it
    Bytes catalog;              // the syntax of the new catalog dictionary
    std::string field_name;     // first of Sig1, Sig2, ... that no top-level field has
    std::string trailer_extras; // " /Info ..." and " /ID [...]" of the source's trailer, or empty
};

// Fails for an encrypted source (its new objects would be unreadable beside its /Encrypt), with
// `no_root_message` when the trailer names no catalog, and when the catalog is no dictionary.
Result<RevisionPlan> plan_signed_revision(const PdfDocument& doc, std::string_view no_root_message);

// The pieces after the signature dictionary: the signature field, the catalog, the
// cross-reference section, the trailer and the end lines.
struct RevisionTail {
    std::string field;
    std::string catalog;
    std::string xref;
    std::string trailer;
    std::string end;

    uint64_t size() const {
        return field.size() + catalog.size() + xref.size() + trailer.size() + end.size();
    }
};

// `sig_offset` and `sig_length` place the signature dictionary; `prev_xref` is the previous
// cross-reference offset. `blank_line_before_startxref` puts an empty line before "startxref".
RevisionTail build_revision_tail(const RevisionPlan& plan, uint64_t prev_xref, uint64_t sig_offset,
                                 uint64_t sig_length, bool blank_line_before_startxref);

// The number after the last "startxref" among the last 4096 bytes of a file (`tail` holds them).
std::optional<uint64_t> find_startxref_in_tail(ByteView tail);

// "<", the text-string bytes of `text` as upper-case hexadecimal, ">": a hexadecimal string
// cannot end early or change the syntax around it, whatever the text holds.
std::string encode_hex_text_string(std::string_view text);

// "D:YYYYMMDDHHMMSSZ" for the given instant (the present by default), in UTC.
std::string
format_signing_time(std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

} // namespace pdf_kiln::signatures
