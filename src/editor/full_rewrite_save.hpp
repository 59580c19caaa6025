// The full-rewrite save: an edited document written as a complete new file with one classic
// cross-reference table, every object under its source number with generation 0.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

#include "editor/document_editor.hpp"
#include "editor/save_trailer.hpp"
#include "error.hpp"
#include "object.hpp"
#include "writer/output_sink.hpp"

namespace pdf_kiln {

struct SaveOptions {
    // New encryption for the output. Absent: a document opened encrypted keeps its own
    // protection, any other is written in the clear.
    std::optional<EncryptionSettings> encryption;
    bool incremental = false; // asked for by the caller; every save is a full rewrite
    bool compress = true;
    bool garbage_collect = true;
    // Written in the clear even when the source is encrypted (a PDF/A conversion needs it);
    // the source must have been opened with a password that gives its key.
    bool drop_source_encryption = false;
};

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

// The whole file in memory; "Incremental saves are not supported for in-memory output" when
// asked for one.
Result<Bytes> save_to_bytes(DocumentEditor& editor, const SaveOptions& options);

// A stream without /Filter deflated (zlib, level 6) with /Filter /FlateDecode and its new
// /Length; XMP metadata streams (/Type /Metadata) stay unfiltered, as PDF/A-1 requires. Any
// other object, or a failing compressor, gives the object unchanged.
Object compress_unfiltered_stream(Object object);

// The replacement objects whose numbers are not in `written`.
std::vector<std::pair<uint32_t, Object>>
collect_unwritten_objects(const ObjectMap& modified_objects,
                          const std::unordered_set<uint32_t>& written);

} // namespace pdf_kiln
