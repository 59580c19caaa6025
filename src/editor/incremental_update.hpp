// The pieces of an incremental update that do not depend on what changed: the source file copied
// unchanged as the update's prefix, where its last cross-reference section starts and what kind
// it is, and the update's own cross-reference section (a table, or a stream when the source's
// last section was one).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "document/document.hpp"
#include "error.hpp"
#include "object.hpp"
#include "writer/output_sink.hpp"

namespace pdf_kiln {

// Where the source's newest cross-reference section starts and whether it is a stream.
struct SourceSection {
    uint64_t offset = 0;
    bool stream = false;
};

// Reads the source's "startxref" and what stands at that offset; fails when the file does not
// end in a usable "startxref" (an update must point back to the section readers start from).
Result<SourceSection> newest_section(const PdfDocument& document);

// Copies every byte of the source to `sink`, then a line feed when the file does not end with
// an end-of-line; answers the number of bytes written.
Result<uint64_t> copy_source(const PdfDocument& document, writer::OutputSink& sink);

// One entry of the update's section.
struct UpdateEntry {
    uint64_t offset = 0; // in use: where the object starts
    uint16_t generation = 0;
    bool in_use = true;
};
using UpdateEntries = std::map<uint32_t, UpdateEntry>;

// A classic section for `entries`: "xref", one subsection per run of consecutive numbers, the
// trailer with `trailer` (a dictionary), "startxref" with `at` (where "xref" starts), "%%EOF".
Result<std::string> classic_update_section(const UpdateEntries& entries, const Object& trailer,
                                           uint64_t at);

// A cross-reference stream object for `entries`, which must hold the stream's own entry (its
// number, at its offset): /Type /XRef, /Index, /W and the entries of `trailer`, data deflated.
Object update_section_stream(const UpdateEntries& entries, const Dictionary& trailer);

} // namespace pdf_kiln
