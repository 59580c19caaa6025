/*
 * Provides the parts of an incremental update: locating the source's newest cross-reference
 * section, copying the source's bytes to the sink, and building the section for the appended
 * objects. The section comes either as a classic table with its trailer or as a cross-reference
 * stream, the same two forms that the search tells apart in the source. Both builders group
 * entries into runs of consecutive numbers, which relies on the entries being iterated in
 * ascending order. Reading works alike for a document held in memory and one read from a seekable
 * source.
 */
#include "editor/incremental_update.hpp"

#include <algorithm>
#include <functional>
#include <iterator>

#include <fmt/format.h>

#include "signatures/revision.hpp"
#include "util/libz.hpp"
#include "writer/object_serializer.hpp"

namespace pdf_kiln {

namespace {

constexpr size_t kTail = 4096;
// 262144 bytes: large files are copied in pieces of this size instead of being loaded whole.
constexpr size_t kCopyPiece = size_t(256) << 10;

// `size` bytes of the source from `at` (fewer at its end).
Result<Bytes> read_source(const PdfDocument& document, uint64_t at, size_t size) {
    if (const auto memory = document.memory_bytes()) {
        // Besides answering a read past the end with nothing, this keeps the subtraction in the
        // next line from wrapping around.
        if (at >= memory->size()) return Bytes{};
        const size_t n = static_cast<size_t>(std::min<uint64_t>(size, memory->size() - at));
        return Bytes(memory->begin() + static_cast<ptrdiff_t>(at),
                     memory->begin() + static_cast<ptrdiff_t>(at + n));
    }
    // The lock covers both the seek and the read, so another user of the source cannot move the
    // position in between.
    auto source = document.source.lock();
    if (auto s = source->seek(SeekPos::at(at)); !s) return fail(PdfError::io(s.error()));
    Bytes out(size);
    auto n = source->read_window(out);
    if (!n) return fail(PdfError::io(n.error()));
    out.resize(*n);
    return out;
}

Result<uint64_t> source_length(const PdfDocument& document) {
    if (const auto memory = document.memory_bytes()) return memory->size();
    auto source = document.source.lock();
    auto end = source->seek(SeekPos::from_end(0));
    if (!end) return fail(PdfError::io(end.error()));
    return *end;
}

// Calls `run` with each run of consecutive numbers of `entries` (its first and one past its
// last entry): a section lists each run as one subsection.
void for_each_run(
    const UpdateEntries& entries,
    const std::function<void(UpdateEntries::const_iterator, UpdateEntries::const_iterator)>& run) {
    // Numbers 4, 5, 6 and 9 give two runs, 4 to 6 and 9 alone; no entries give no call.
    for (auto it = entries.begin(); it != entries.end();) {
        auto end = it;
        for (uint32_t next = it->first; end != entries.end() && end->first == next; ++next) ++end;
        run(it, end);
        it = end;
    }
}

PdfError damaged() {
    return PdfError::invalid_pdf(
        "cannot append an incremental update: the file does not end with a usable cross-reference "
        "section; save the whole document instead");
}

} // namespace

// Follows the startxref offset found in the file's tail and looks at what stands there. Anything
// but a classic table or a cross-reference stream is refused, because the update needs a section
// to point back to.
Result<SourceSection> newest_section(const PdfDocument& document) {
    auto length = source_length(document);
    if (!length) return fail(std::move(length.error()));
    const uint64_t from = *length > kTail ? *length - kTail : 0;
    auto tail = read_source(document, from, kTail);
    if (!tail) return fail(std::move(tail.error()));
    const auto offset = signatures::find_startxref_in_tail(*tail);
    if (!offset || *offset >= *length) return fail(damaged());
    // Enough to recognise the section without reading it whole; for a stream, /XRef has to appear
    // within these bytes.
    auto head = read_source(document, *offset, 512);
    if (!head) return fail(std::move(head.error()));
    const std::string_view text(reinterpret_cast<const char*>(head->data()), head->size());
    if (text.starts_with("xref")) return SourceSection{*offset, false};
    // "N G obj" and a dictionary of /Type /XRef: a cross-reference stream.
    size_t i = 0;
    // Both helpers move `i` forward and report whether they consumed anything, so the order of the
    // calls in the condition below is the grammar. For "12 0 obj" `i` goes 2, 3, 4, 5 and stops at
    // "obj".
    auto digits = [&] {
        const size_t from = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        return i > from;
    };
    auto spaces = [&] {
        const size_t from = i;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\r' || text[i] == '\n')) ++i;
        return i > from;
    };
    if (digits() && spaces() && digits() && spaces() && text.substr(i).starts_with("obj") &&
        text.find("/XRef", i) != std::string_view::npos)
        return SourceSection{*offset, true};
    return fail(damaged());
}

// The result is the output's length so far, which is the offset where the next appended byte
// lands.
Result<uint64_t> copy_source(const PdfDocument& document, writer::OutputSink& sink) {
    auto length = source_length(document);
    if (!length) return fail(std::move(length.error()));
    uint64_t at = 0;
    // Starting as a line feed means that an empty source gets no extra line break.
    uint8_t last = '\n';
    while (at < *length) {
        auto piece = read_source(document, at, kCopyPiece);
        if (!piece) return fail(std::move(piece.error()));
        // A source that ends earlier than its reported length would otherwise keep the loop
        // running forever.
        if (piece->empty()) break;
        if (auto ok = sink.write_all(*piece); !ok) return fail(PdfError::io(std::move(ok.error())));
        at += piece->size();
        last = piece->back();
    }
    // Keeps the first appended object off the source's last line. The added byte counts: 1000
    // bytes ending in "%%EOF" give 1001.
    if (last != '\n' && last != '\r') {
        static constexpr uint8_t kLf[] = {'\n'};
        if (auto ok = sink.write_all(ByteView(kLf)); !ok)
            return fail(PdfError::io(std::move(ok.error())));
        ++at;
    }
    return at;
}

// `at` must be the offset at which this text will start in the output, since startxref repeats it.
// Each entry line is exactly 20 bytes, as the format demands: 10 digits, 5 digits, a letter, the
// separating spaces and a two-byte line end of space and line feed. Offset 1234 gives "0000001234
// 00000 n".
Result<std::string> classic_update_section(const UpdateEntries& entries, const Object& trailer,
                                           uint64_t at) {
    std::string text = "xref\n";
    for_each_run(entries, [&](auto it, auto end) {
        fmt::format_to(std::back_inserter(text), "{} {}\n", it->first, std::distance(it, end));
        for (; it != end; ++it)
            fmt::format_to(std::back_inserter(text), "{:010} {:05} {} \n",
                           it->second.in_use ? it->second.offset : 0, it->second.generation,
                           it->second.in_use ? 'n' : 'f');
    });
    auto dict = writer::ObjectSerializer().serialize_to_bytes(trailer);
    if (!dict) return fail(std::move(dict.error()));
    text += "trailer\n";
    text.append(dict->begin(), dict->end());
    fmt::format_to(std::back_inserter(text), "\nstartxref\n{}\n%%EOF\n", at);
    return text;
}

Object update_section_stream(const UpdateEntries& entries, const Dictionary& trailer) {
    uint64_t highest = 0;
    for (const auto& [number, e] : entries) highest = std::max(highest, e.offset);
    // The fewest bytes that hold the highest offset: 70000 needs 3, as 70000 >> 16 is 1 and 70000
    // >> 24 is 0. Testing the width first avoids a shift by 64 bits, which is undefined.
    int width = 1;
    while (width < 8 && (highest >> (8 * width)) != 0) ++width;
    Bytes rows;
    rows.reserve(entries.size() * static_cast<size_t>(width + 3));
    Array index;
    for_each_run(entries, [&](auto it, auto end) {
        index.push_back(Object::integer(it->first));
        index.push_back(Object::integer(std::distance(it, end)));
        for (; it != end; ++it) {
            // Each row is a type byte (1 in use, 0 free), the offset in `width` bytes and the
            // generation in 2, high byte first. /W below must state these same widths.
            rows.push_back(it->second.in_use ? 1 : 0);
            const uint64_t field = it->second.in_use ? it->second.offset : 0;
            for (int b = width - 1; b >= 0; --b)
                rows.push_back(static_cast<uint8_t>(field >> (8 * b)));
            rows.push_back(static_cast<uint8_t>(it->second.generation >> 8));
            rows.push_back(static_cast<uint8_t>(it->second.generation & 0xFF));
        }
    });
    // The trailer's entries share the stream's dictionary; the keys describing the stream are
    // inserted afterwards, so they replace any of the same name.
    Dictionary dict = trailer;
    dict.insert("Type", Object::name("XRef"));
    dict.insert("Index", Object::array(std::move(index)));
    dict.insert("W",
                Object::array({Object::integer(1), Object::integer(width), Object::integer(2)}));
    const util::Libz& z = util::zlib();
    uLongf size = z.compressBound(static_cast<uLong>(rows.size()));
    Bytes packed(size);
    // If compression fails, the plain rows are kept and no /Filter is written. /Length is
    // therefore set only afterwards, from whichever bytes remain.
    if (z.compress2(packed.data(), &size, rows.data(), static_cast<uLong>(rows.size()), 6) ==
        Z_OK) {
        packed.resize(size);
        dict.insert("Filter", Object::name("FlateDecode"));
        rows = std::move(packed);
    }
    dict.insert("Length", Object::integer(static_cast<int64_t>(rows.size())));
    return Object::stream(std::move(dict), std::move(rows));
}

} // namespace pdf_kiln
