// Opening a document: header and version, the cross-reference sections from startxref over
// /Prev and /XRefStm, the trailer, and the rebuild by scanning when the regular data is unusable.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "document/document.hpp"
#include "log.hpp"
#include "parser.hpp"
#include "util/utf8.hpp"
#include "xref_reconstruction.hpp"

namespace pdf_kiln {

namespace {

constexpr std::string_view kDocTarget = "pdf_kiln::document";
constexpr std::string_view kXrefTarget = "pdf_kiln::xref";
// At most this much of the start is searched for a %PDF- marker that other bytes precede. A marker
// further in is not found, and the file is then opened as version 1.4 with offset 0.
constexpr size_t kHeaderSearchBytes = 8192;
constexpr uint64_t kTailBytes = 2048;

// Relaxed order is enough where this is incremented, since the ids need only differ from one
// another and order no other memory.
std::atomic<uint64_t> g_next_document_id{1};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A nonzero offset means that bytes precede %PDF-, so the table's offsets may have been written
// relative to the header. A default Header stands for a file in which no marker was found.
struct Header {
    PdfVersion version;
    uint64_t offset = 0;
};

// Tries the first eight bytes, then searches a larger block from the same start. With 10 stray
// bytes before the marker, i reaches 10 and the offset becomes start + 10. A missing marker is no
// error, but an empty file or a failed read is.
Result<Header> read_header(PdfSource& source) {
    auto here = source.seek(SeekPos::from_current(0));
    const uint64_t start = here ? *here : 0;

    uint8_t quick[8];
    // A source shorter than eight bytes ends in UnexpectedEof and goes on to the search, which
    // tells an empty file from one without a marker. Other read errors end the open here.
    if (auto r = source.read_exact(quick); r) {
        if (std::memcmp(quick, "%PDF-", 5) == 0) return Header{parse_header_version(quick), 0};
    } else if (r.error().kind != IoErrorKind::UnexpectedEof) {
        return fail(
            PdfError::invalid_header(fmt::format("Failed to read file: {}", r.error().message)));
    }

    if (auto s = source.seek(SeekPos::at(start)); !s) return fail(PdfError::io(s.error()));
    Bytes buf(kHeaderSearchBytes);
    auto n = source.read(buf);
    if (!n) {
        return fail(PdfError::invalid_header(
            fmt::format("I/O error while searching for PDF header: {}", n.error().message)));
    }
    if (*n == 0) return fail(PdfError::invalid_header("File is empty (0 bytes read)"));
    const ByteView got(buf.data(), *n);
    for (size_t i = 0; i + 5 <= got.size(); ++i) {
        if (std::memcmp(got.data() + i, "%PDF-", 5) != 0) continue;
        // The marker takes five bytes and parse_header_version reads h[5] to h[7], so all eight
        // must be in the buffer before the subspan is taken.
        if (i + 8 > got.size())
            return fail(
                PdfError::invalid_header("PDF header found but insufficient bytes for version"));
        Header h{parse_header_version(got.subspan(i, 8)), start + i};
        if (auto s = source.seek(SeekPos::at(start + i + 8)); !s)
            return fail(PdfError::io(s.error()));
        return h;
    }
    log::warn(kDocTarget, "No %PDF- header found; assuming version 1.4 in lenient mode");
    if (auto s = source.seek(SeekPos::at(0)); !s) return fail(PdfError::io(s.error()));
    return Header{};
}

// The startxref offset from the last 2048 bytes of the file.
Result<uint64_t> locate_startxref(PdfSource& source) {
    auto size = source.seek(SeekPos::from_end(0));
    if (!size) return fail(PdfError::io(size.error()));
    // A shorter file is read whole: 500 bytes give a seek to 0, while 10000 bytes give a seek to
    // 7952. Without the minimum, *size - len would wrap round for small files.
    const uint64_t len = std::min(*size, kTailBytes);
    if (auto s = source.seek(SeekPos::at(*size - len)); !s) return fail(PdfError::io(s.error()));
    Bytes tail(static_cast<size_t>(len));
    size_t filled = 0;
    // One read may return fewer bytes than asked for, so the loop runs until the tail is full or a
    // read gives 0; the resize then drops the part that was not filled.
    while (filled < tail.size()) {
        auto n = source.read(std::span(tail).subspan(filled));
        if (!n) return fail(PdfError::io(n.error()));
        if (*n == 0) break;
        filled += *n;
    }
    tail.resize(filled);
    const std::string text = util::utf8_lossy(tail);
    // The last startxref counts, because each incremental update of a PDF appends its own after
    // the earlier ones.
    const size_t kw = text.rfind("startxref");
    if (kw == std::string::npos) return fail(PdfError::invalid_xref());
    for (const std::string_view raw : split_lines_any_eol(std::string_view(text).substr(kw + 9))) {
        const std::string_view line = util::trim_unicode(raw);
        // Blank lines and lines holding anything but digits are passed over, so startxref, an
        // empty line and then 1234 give 1234. The first line of digits decides: if parse_u64
        // refuses it, the search ends in an error.
        if (line.empty() || !std::all_of(line.begin(), line.end(), is_digit)) continue;
        uint64_t offset = 0;
        if (!util::parse_u64(line, offset)) return fail(PdfError::invalid_xref());
        return offset;
    }
    return fail(PdfError::invalid_xref());
}

// Empty when the section has no trailer or the key yields no integer; the walk takes both as
// having no such pointer.
std::optional<int64_t> trailer_integer(const XrefTable& section, std::string_view key) {
    if (!section.trailer) return std::nullopt;
    return section.trailer->get_integer(key);
}

// Reads one section at `offset` (already corrected): a classic table or a stream.
Result<XrefTable> read_section(PdfSource& source, uint64_t corrected, uint64_t original,
                               size_t depth) {
    // Up to 64 bytes are looked at to choose a parser, and the second seek undoes that read. Data
    // starting with xref goes to the table parser alone, a leading digit as in 12 0 obj is tried
    // as a stream first, and anything else fails.
    uint8_t peek_buf[64];
    if (auto s = source.seek(SeekPos::at(corrected)); !s) return fail(PdfError::io(s.error()));
    auto n = source.read(peek_buf);
    if (!n) return fail(PdfError::io(n.error()));
    if (auto s = source.seek(SeekPos::at(corrected)); !s) return fail(PdfError::io(s.error()));
    const std::string peek = util::utf8_lossy(ByteView(peek_buf, *n));
    log::debug(kXrefTarget, "Parsing xref at offset {} (original: {}), peek: {} [chain depth: {}]",
               corrected, original, util::utf8_prefix(peek, 15), depth);
    const std::string_view rest = util::trim_start_unicode(peek);
    if (rest.starts_with("xref")) {
        log::debug(kXrefTarget, "Detected traditional xref at offset {}", corrected);
        return parse_traditional_xref(source, corrected);
    }
    if (!rest.empty() && is_digit(rest[0])) {
        auto stream = parse_xref_stream(source, corrected);
        if (stream) return stream;
        log::debug(kXrefTarget, "Failed to parse as xref stream: {}", stream.error());
        // The stream attempt may have moved the source, so the table attempt starts from the
        // section again. If both fail, the error carries both messages.
        if (auto s = source.seek(SeekPos::at(corrected)); !s) return fail(PdfError::io(s.error()));
        auto classic = parse_traditional_xref(source, corrected);
        if (classic) return classic;
        log::debug(kXrefTarget, "Failed to parse as traditional xref: {}", classic.error());
        return fail(PdfError::invalid_pdf(
            fmt::format("failed to parse xref (stream attempt: {}, traditional attempt: {})",
                        stream.error(), classic.error())));
    }
    log::debug(kXrefTarget, "Xref at offset {} starts with unexpected data: {}", corrected,
               util::utf8_prefix(rest, 20));
    return fail(PdfError::invalid_xref());
}

// Walks the sections from startxref over /Prev and /XRefStm, newest first.
Result<XrefTable> walk_xref_chain(PdfSource& source, uint64_t startxref) {
    // The section that startxref names becomes acc, and the older ones are merged into it in turn.
    // The first insert into visited always succeeds, so acc holds a table before either break can
    // be reached.
    std::optional<XrefTable> acc;
    std::unordered_set<uint64_t, util::IntHash> visited;
    uint64_t current = startxref;
    for (;;) {
        // The set holds offsets as the file gives them, before correction. If 900 points to 400
        // and 400 back to 900, the third insert fails and the walk ends with both sections kept
        // rather than with an error.
        if (!visited.insert(current).second) {
            log::warn(kXrefTarget,
                      "Circular /Prev chain detected at offset {}, stopping xref traversal",
                      current);
            break;
        }
        auto corrected = correct_xref_offset(source, current);
        if (!corrected) return fail(corrected.error());
        auto section = read_section(source, *corrected, current, visited.size());
        // An unreadable section on the /Prev chain fails the whole walk, and open then tries a
        // rebuild, whereas an unreadable /XRefStm is only skipped.
        if (!section) return fail(section.error());

        // Both pointers are taken before the section is moved into acc, after which its trailer
        // can no longer be relied on.
        const auto prev = trailer_integer(*section, "Prev");
        const auto xref_stm = trailer_integer(*section, "XRefStm");
        if (!acc)
            acc = std::move(*section);
        else
            acc->merge(std::move(*section));

        // A negative offset reads as one far past the end, where no section can be read.
        if (xref_stm && !visited.contains(static_cast<uint64_t>(*xref_stm))) {
            // The supplement is merged after its own section and before the /Prev section, the
            // order of precedence PDF gives to hybrid files. Marking its offset as visited keeps a
            // supplement named by several sections from being read again.
            const auto value = static_cast<uint64_t>(*xref_stm);
            visited.insert(value);
            auto at = correct_xref_offset(source, value);
            auto supplement =
                at ? parse_xref_stream(source, *at) : Result<XrefTable>(fail(at.error()));
            if (supplement) {
                log::debug(kXrefTarget, "Merged /XRefStm supplement at offset {}", value);
                acc->merge(std::move(*supplement));
            } else {
                log::debug(kXrefTarget, "Skipping unparseable /XRefStm at offset {}: {}", value,
                           supplement.error());
            }
        }
        if (!prev) break;
        log::debug(kXrefTarget, "Following /Prev pointer to offset {} from xref at offset {}",
                   *prev, current);
        current = static_cast<uint64_t>(*prev);
    }
    return std::move(*acc);
}

// The first trailer dictionary after the startxref offset, for sections that had none.
Result<Object> trailer_fallback(PdfSource& source, uint64_t startxref) {
    // Everything from the offset to the end is read into memory, and the object behind the first
    // trailer keyword is parsed. A result other than a dictionary is an error, which makes
    // read_regular fail and sends open to the rebuild.
    if (auto s = source.seek(SeekPos::at(startxref)); !s) return fail(PdfError::io(s.error()));
    Bytes rest;
    if (auto n = source.read_to_end(rest); !n) return fail(PdfError::io(n.error()));
    const std::string text = util::utf8_lossy(rest);
    const size_t kw = text.find("trailer");
    if (kw == std::string::npos)
        return fail(PdfError::invalid_pdf("Trailer keyword not found after xref table"));
    const std::string_view after = std::string_view(text).substr(kw + 7);
    if (after.empty()) return fail(PdfError::unexpected_eof());
    auto parsed = parse_object(as_bytes(after));
    if (!parsed) {
        return fail(PdfError::parse_error(
            startxref + kw + 7,
            fmt::format("Failed to parse trailer dictionary: {}", parsed.error().display())));
    }
    if (!parsed->second.as_dict())
        return fail(PdfError::invalid_pdf("Trailer is not a dictionary"));
    return std::move(parsed->second);
}

// Table and trailer travel together, as they do in the result of reconstruct_xref, so open can
// take either pair.
struct Regular {
    XrefTable table;
    Object trailer;
};

Result<Regular> read_regular(PdfSource& source) {
    auto startxref = locate_startxref(source);
    if (!startxref) return fail(startxref.error());
    auto table = walk_xref_chain(source, *startxref);
    if (!table) return fail(table.error());
    if (table->trailer) {
        // The dictionary is copied while the table still owns it; moving the table first would
        // leave nothing dependable to copy.
        Object trailer = Object::dictionary(*table->trailer);
        return Regular{std::move(*table), std::move(trailer)};
    }
    auto trailer = trailer_fallback(source, *startxref);
    if (!trailer) return fail(trailer.error());
    return Regular{std::move(*table), std::move(*trailer)};
}

// Moves every in-use uncompressed offset by the header offset when the table was written
// relative to the header rather than to the start of the file.
void adjust_shifted_offsets(PdfSource& source, XrefTable& table, const Object& trailer,
                            uint64_t header_offset) {
    // The root object is preferred as the probe, and otherwise the first suitable entry in table
    // order serves. Compressed entries lie inside an object stream and have no file offset of
    // their own, so they cannot reveal a shift.
    std::optional<uint32_t> probe;
    if (auto root = trailer_root_ref(trailer)) {
        const XrefEntry* e = table.get(root->id);
        if (e && e->in_use && e->entry_type == XrefEntryType::Uncompressed) probe = root->id;
    }
    if (!probe) {
        for (const auto& [number, e] : table) {
            if (e.in_use && e.entry_type == XrefEntryType::Uncompressed) {
                probe = number;
                break;
            }
        }
    }
    // One probe decides for the whole table. If an object header is found at its offset nothing
    // moves, which also leaves a rebuilt table alone when its offsets already fit; without a
    // candidate nothing moves either.
    if (!probe || probe_object_header(source, table, *probe)) return;
    log::info(
        kDocTarget,
        "Probe object {} not loadable at xref offset, adjusting all offsets by header_offset={}",
        *probe, header_offset);
    for (auto&& [number, e] : table) {
        if (e.in_use && e.entry_type == XrefEntryType::Uncompressed) {
            uint64_t moved = 0;
            // With a header offset of 10, an entry at 100 moves to 110. A sum beyond 64 bits
            // becomes UINT64_MAX instead of wrapping round to a low offset where other data lies.
            e.offset = __builtin_add_overflow(e.offset, header_offset, &moved) ? UINT64_MAX : moved;
        }
    }
}

} // namespace

// The view must hold at least eight bytes, of which the last three are read. 1.7 gives {1, 7} and
// 2.0 is accepted too, while 0.0, 3.0 and 1x7 give the default version with a warning, so a bad
// version does not stop the open.
PdfVersion parse_header_version(ByteView h) {
    const char major = static_cast<char>(h[5]);
    const char sep = static_cast<char>(h[6]);
    const char minor = static_cast<char>(h[7]);
    if (sep != '.') {
        log::warn(kDocTarget,
                  "Malformed PDF version format (expected '.', found '{}'), defaulting to 1.4",
                  util::utf8_lossy(h.subspan(6, 1)));
        return {};
    }
    if (!is_digit(major) || !is_digit(minor)) {
        log::warn(kDocTarget,
                  "Malformed PDF version '{}.{}' (non-digit characters), defaulting to 1.4",
                  util::utf8_lossy(h.subspan(5, 1)), util::utf8_lossy(h.subspan(7, 1)));
        return {};
    }
    const auto ma = static_cast<uint8_t>(major - '0');
    const auto mi = static_cast<uint8_t>(minor - '0');
    if (ma < 3 && !(ma == 0 && mi == 0)) return {ma, mi};
    log::warn(kDocTarget, "Unsupported PDF version {}.{}, defaulting to 1.4", ma, mi);
    return {};
}

// True when the bytes at the entry's offset split into a number, a generation and a word starting
// with obj, so 7 0 obj<< passes without a space. A compressed entry passes without a read; a
// missing entry or a failed read gives false. The source is left at another position.
bool probe_object_header(PdfSource& source, const XrefTable& table, uint32_t number) {
    const XrefEntry* e = table.get(number);
    if (!e) return false;
    if (e->entry_type == XrefEntryType::Compressed) return true;
    if (!source.seek(SeekPos::at(e->offset))) return false;
    uint8_t buf[32];
    auto n = source.read(buf);
    if (!n || *n == 0) return false;
    const std::string text = util::utf8_lossy(ByteView(buf, *n));
    const auto parts = util::split_unicode_whitespace(text);
    uint32_t num = 0;
    uint16_t gen = 0;
    return parts.size() >= 3 && util::parse_u32(parts[0], num) && util::parse_u16(parts[1], gen) &&
           parts[2].starts_with("obj");
}

PdfDocument::PdfDocument(PdfSource src, Object trailer, XrefTable xref, PdfVersion version,
                         uint64_t header_offset)
    : source(std::in_place, std::move(src)),
      id_(g_next_document_id.fetch_add(1, std::memory_order_relaxed)), trailer_(std::move(trailer)),
      xref_(std::move(xref)), version_(version), header_offset_(header_offset) {
    // Reads the member, since the parameter has already been moved from.
    const Dictionary* trailer_dict = trailer_.as_dict();
    names_encrypt_ = trailer_dict && trailer_dict->contains("Encrypt");
    auto src_lock = source.lock();
    memory_ = src_lock->memory_view();
    // A seek to the end asks the host nothing: it knows the stream's length.
    if (auto end = src_lock->seek(SeekPos::from_end(0))) source_length_ = *end;
}

PdfDocument::~PdfDocument() = default;

// Uses the file's own table if it can be read and a rebuilt one otherwise, and checks that the
// root object can be reached before the source is handed to the document.
Result<std::unique_ptr<PdfDocument>> PdfDocument::open(PdfSource source) {
    auto header = read_header(source);
    if (!header) return fail(header.error());

    XrefTable table;
    Object trailer;
    bool rebuilt = false;
    auto regular = read_regular(source);
    if (!regular) {
        log::warn(kDocTarget, "Regular xref parsing failed: {}, attempting reconstruction",
                  regular.error());
        auto rebuilt_xref = reconstruct_xref(source);
        if (!rebuilt_xref) {
            log::error(kDocTarget, "XRef reconstruction also failed: {}", rebuilt_xref.error());
            // The caller gets the error of the regular read, which tells what was wrong with the
            // file's own data; the rebuild's error is only logged.
            return fail(regular.error());
        }
        log::info(kDocTarget, "Successfully reconstructed xref table");
        table = std::move(rebuilt_xref->table);
        trailer = std::move(rebuilt_xref->trailer);
        rebuilt = true;
    } else if (regular->table.empty()) {
        log::warn(kDocTarget,
                  "Regular xref parsing succeeded but table is empty, attempting reconstruction");
        auto rebuilt_xref = reconstruct_xref(source);
        // The regular read gave no error to return in this case, so the rebuild's own is passed
        // on.
        if (!rebuilt_xref) return fail(rebuilt_xref.error());
        table = std::move(rebuilt_xref->table);
        trailer = std::move(rebuilt_xref->trailer);
        rebuilt = true;
    } else {
        table = std::move(regular->table);
        trailer = std::move(regular->trailer);
    }

    // Must come before the root check, which would otherwise probe the unshifted offset and start
    // a needless rebuild.
    if (header->offset > 0) adjust_shifted_offsets(source, table, trailer, header->offset);

    const auto root = trailer_root_ref(trailer);
    if (!root || !probe_object_header(source, table, root->id)) {
        log::warn(kDocTarget,
                  "Root object not loadable after xref parse, falling back to xref reconstruction");
        // If this rebuild fails, the table at hand is kept and the open goes on without an error.
        if (auto again = reconstruct_xref(source)) {
            table = std::move(again->table);
            trailer = std::move(again->trailer);
            rebuilt = true;
        }
    }

    std::unique_ptr<PdfDocument> doc(new PdfDocument(
        std::move(source), std::move(trailer), std::move(table), header->version, header->offset));
    // The table has been moved into the document, so the offsets are copied from doc->xref_, with
    // any header shift already applied.
    if (rebuilt) {
        std::unordered_map<uint32_t, uint64_t, util::IntHash> offsets;
        for (const auto& [number, e] : doc->xref_)
            if (e.in_use && e.entry_type == XrefEntryType::Uncompressed)
                offsets.emplace(number, e.offset);
        *doc->scan_offsets.lock() = std::move(offsets);
    }
    // A failure here is only logged and the document is still returned, so callers do not learn of
    // it from the result of open.
    if (auto enc = doc->ensure_encryption(); !enc)
        log::error(kDocTarget, "Failed to initialize encryption: {}", enc.error());
    return doc;
}

} // namespace pdf_kiln
