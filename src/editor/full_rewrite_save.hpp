// The editor's save: an edited document written as a complete new file with one classic
// cross-reference table, its objects numbered densely from 1 with generation 0, or appended to
// its source as an incremental update.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "editor/document_editor.hpp"
#include "editor/save_trailer.hpp"
#include "error.hpp"
#include "object.hpp"
#include "writer/output_sink.hpp"

namespace pdf_kiln {

struct SaveOptions {
    // New encryption for the output, in place of the source's own. Absent: a document opened
    // encrypted keeps its own protection, any other is written in the clear.
    std::optional<EncryptionSettings> encryption;
    // An incremental update: the source's bytes unchanged, then the changed and new objects and
    // a cross-reference section pointing back to the source's. The source's encryption goes on.
    bool incremental = false;
    bool compress = true;
    bool garbage_collect = true;
    // Written in the clear even when the source is encrypted (asked for by the caller, or by a
    // PDF/A conversion); the source must have been opened with a password that gives its key.
    bool drop_source_encryption = false;
};

// The protection a save with these options writes: "none" (a source without encryption
// written in the clear), "kept" (the source's own encryption), "removed" (an encrypted source
// written in the clear), "new" (new settings on a source without encryption) or "replaced"
// (new settings in place of the source's).
std::string_view saved_encryption(const PdfDocument& source, const SaveOptions& options);

// One object written: where it starts and under which number.
struct SavedObjectEntry {
    uint64_t offset = 0;
    uint32_t number = 0;
    uint16_t generation = 0;
    bool in_use = true;
};

// Writes the editor's document to `sink`. On success the editor's `modified` flag is cleared;
// a failure leaves the editor usable and the sink holding a truncated file.
Status write_full_to_writer(DocumentEditor& editor, writer::OutputSink& sink,
                            const SaveOptions& options);

// The whole file in memory.
Result<Bytes> save_to_bytes(DocumentEditor& editor, const SaveOptions& options);

// What a caller is told beside a successful save: a full rewrite of a signed document
// invalidates its signatures.
std::vector<std::string> save_warnings(const PdfDocument& source, const SaveOptions& options);

// A stream without /Filter deflated (zlib, level 6) with /Filter /FlateDecode and its new
// /Length; XMP metadata streams (/Type /Metadata) stay unfiltered, as PDF/A-1 requires. Any
// other object, or a failing compressor, gives the object unchanged.
Object compress_unfiltered_stream(Object object);

// The replacement objects whose numbers are not in `written`.
std::vector<std::pair<uint32_t, Object>>
collect_unwritten_objects(const ObjectMap& modified_objects,
                          const std::unordered_set<uint32_t>& written);

} // namespace pdf_kiln
