#include "xref_reconstruction.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_set>

#include <re2/re2.h>

#include "decoders/filter_chain.hpp"
#include "lexer.hpp"
#include "log.hpp"
#include "objstm.hpp"
#include "parser.hpp"
#include "util/find_bytes.hpp"
#include "util/int_hash.hpp"

namespace pdf_kiln {

namespace {

using util::find_bytes;

constexpr std::string_view kTarget = "pdf_kiln::xref_reconstruction";
constexpr size_t kCatalogScanObjects = 4096;
constexpr size_t kMaxScannedObjectBytes = 1048576;

// Headers and trailers may be separated by any Unicode white space and numbered with any
// Unicode decimal digits; RE2's \d and \s are ASCII-only, so the classes are spelled out.
// (Non-ASCII digits are matched here and then refused when the number is parsed.)
#define KILN_UNICODE_SPACE "[\\t\\n\\x{0B}\\f\\r\\x{85}\\p{Z}]"
constexpr const char* kHeaderPattern =
    "(\\p{Nd}+)" KILN_UNICODE_SPACE "+(\\p{Nd}+)" KILN_UNICODE_SPACE "+obj";
constexpr const char* kTrailerPattern = "trailer" KILN_UNICODE_SPACE "*<<";
#undef KILN_UNICODE_SPACE

const RE2& compiled(const char* pattern, std::once_flag& once, const RE2*& slot) {
    std::call_once(once, [&] {
        RE2::Options opts;
        opts.set_encoding(RE2::Options::EncodingUTF8);
        opts.set_log_errors(false);
        opts.set_max_mem(64 << 20);
        slot = new RE2(pattern, opts); // process-wide, lives to the end of the process
    });
    return *slot;
}

const RE2& header_regex() {
    static std::once_flag once;
    static const RE2* re = nullptr;
    return compiled(kHeaderPattern, once, re);
}

const RE2& trailer_regex() {
    static std::once_flag once;
    static const RE2* re = nullptr;
    return compiled(kTrailerPattern, once, re);
}

bool is_plausible_object_start(uint8_t c) {
    return c == '(' || c == '-' || c == '/' || c == '<' || c == '[' || c == 'f' || c == 'n' ||
           c == 't' || (c >= '0' && c <= '9');
}

bool is_header_gap(uint8_t c) {
    return c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
}

// Bytes of a host stream are scanned through windows of this size, each followed by an overlap
// that lets a match begun in the window end in it, so memory stays far below a large file's
// size. A file in memory is scanned in one piece.
constexpr size_t kScanWindow = 8u << 20;
constexpr size_t kScanOverlap = 64u << 10;
// An object stream is read no further than this from its header (the object size cap).
constexpr uint64_t kMaxObjectStreamBytes = 100u << 20;
// The first read of an object stream; most are far smaller.
constexpr size_t kFirstObjectStreamRead = 64u << 10;

// Matches of the object-header expression in `window` (whose first byte is at file offset
// `base`) that begin in [from, limit), added to `table`; `accepted(at, number)` is told of each,
// in file order, with its position in the window. Gives where the scan stopped, relative to the
// window.
template <class Accepted>
size_t scan_headers(ByteView window, uint64_t base, size_t from, size_t limit, XrefTable& table,
                    Accepted&& accepted) {
    const RE2& re = header_regex();
    const re2::StringPiece text(reinterpret_cast<const char*>(window.data()), window.size());
    re2::StringPiece groups[3];
    size_t pos = from;
    while (pos < limit && re.Match(text, pos, text.size(), RE2::UNANCHORED, groups, 3)) {
        const size_t at = static_cast<size_t>(groups[0].data() - text.data());
        if (at >= limit) return limit; // the next window sees it whole
        const uint64_t offset = base + at;
        const size_t end = at + groups[0].size();
        pos = end;
        const std::string_view num_text(groups[1].data(), groups[1].size());
        const std::string_view gen_text(groups[2].data(), groups[2].size());
        uint32_t number = 0;
        uint16_t gen = 0;
        if (!util::parse_u32(num_text, number)) {
            log::warn(kTarget, "Failed to parse object number at offset {}", offset);
            continue;
        }
        if (!util::parse_u16(gen_text, gen)) {
            log::warn(kTarget, "Failed to parse generation number at offset {}", offset);
            continue;
        }
        size_t k = end;
        while (k < window.size() && is_header_gap(window[k])) ++k;
        if (k < window.size()) {
            const uint8_t next = window[k];
            if (!is_plausible_object_start(next)) {
                const char shown[2] = {next >= 0x21 && next <= 0x7E ? static_cast<char>(next) : '?',
                                       0};
                log::debug(
                    kTarget,
                    "Skipping false positive object header at offset {} (next byte: 0x{:02x} '{}')",
                    offset, next, shown);
                continue;
            }
            log::debug(kTarget, "Validated object {} gen {} at offset {}", number, gen, offset);
        }
        table.add_entry(number, XrefEntry::uncompressed(offset, gen));
        accepted(at, number);
    }
    return std::max(pos, from);
}

// Calls `scan(window, base, from, limit)` over the whole source: once over the bytes of a
// memory source, else window by window. `scan` gives where it stopped in its window.
template <class Scan> Status scan_source(PdfSource& source, Scan&& scan) {
    if (auto view = source.memory_view()) {
        scan(*view, uint64_t{0}, size_t{0}, view->size());
        return {};
    }
    Bytes buf(kScanWindow + kScanOverlap);
    uint64_t base = 0;
    size_t from = 0;
    for (;;) {
        if (auto s = source.seek(SeekPos::at(base)); !s) return fail(PdfError::io(s.error()));
        auto n = source.read_window(buf);
        if (!n) return fail(PdfError::io(n.error()));
        const bool last = *n < buf.size();
        const ByteView window(buf.data(), *n);
        const size_t stopped = scan(window, base, from, last ? *n : kScanWindow);
        if (last) return {};
        from = std::max(stopped, kScanWindow) - kScanWindow;
        base += kScanWindow;
    }
}

// `length` bytes from `offset` (fewer at the end of the data): in place for a memory source,
// else read into `buf`.
Result<ByteView> read_range(PdfSource& source, uint64_t offset, size_t length, Bytes& buf) {
    if (auto view = source.memory_view()) {
        if (offset >= view->size()) return ByteView{};
        const auto at = static_cast<size_t>(offset);
        return view->subspan(at, std::min(length, view->size() - at));
    }
    if (auto s = source.seek(SeekPos::at(offset)); !s) return fail(PdfError::io(s.error()));
    buf.resize(length);
    auto n = source.read_window(buf);
    if (!n) return fail(PdfError::io(n.error()));
    return ByteView(buf.data(), *n);
}

// Where the object whose header is at `offset` ends at the latest: the next object of the
// table (from `starts`, its sorted offsets), or the end of the file. Reading an object no
// further keeps every read and parse of the rebuild inside bytes no other object's read covers,
// so a file of objects that never close costs one pass, not one pass per object.
uint64_t next_start(const std::vector<uint64_t>& starts, uint64_t offset, uint64_t file_size) {
    auto it = std::upper_bound(starts.begin(), starts.end(), offset);
    return it == starts.end() ? file_size : std::min(*it, file_size);
}

// Without the white space at its end: a dictionary or array cut short by the end of its
// bytes still parses when the bytes end right after an element.
ByteView trim_end(ByteView bytes) {
    size_t n = bytes.size();
    while (n > 0 && is_pdf_whitespace(bytes[n - 1])) --n;
    return bytes.first(n);
}

// The object after the "N G obj" at the start of `text`.
Result<Object> parse_indirect(ByteView text, uint64_t offset) {
    auto t1 = next_token(text);
    if (!t1)
        return fail(PdfError::parse_error(
            offset, fmt::format("failed to parse object number: {}", t1.error().display())));
    auto t2 = next_token(t1->first);
    if (!t2)
        return fail(PdfError::parse_error(
            offset, fmt::format("failed to parse generation: {}", t2.error().display())));
    auto t3 = next_token(t2->first);
    if (!t3)
        return fail(PdfError::parse_error(
            offset, fmt::format("failed to parse 'obj' keyword: {}", t3.error().display())));
    auto obj = parse_object(t3->first);
    if (!obj)
        return fail(PdfError::parse_error(
            offset, fmt::format("failed to parse object: {}", obj.error().display())));
    return std::move(obj->second);
}

// The object whose header starts `bytes` (which end where the object must end at the latest),
// read the way the catalog scan reads it: up to the line that holds its "endobj", never more
// than 1 MiB.
Result<Object> load_for_catalog_scan(ByteView bytes, uint64_t offset) {
    if (bytes.empty()) return fail(PdfError::invalid_pdf("Object too large")); // nothing there
    size_t end = bytes.size();
    const ByteView searched = bytes.first(std::min(bytes.size(), kMaxScannedObjectBytes + 1));
    if (const size_t kw = find_bytes(searched, "endobj"); kw != util::npos) {
        const size_t lf = find_bytes(bytes, "\n", kw + 6);
        end = lf == util::npos ? bytes.size() : lf + 1;
    }
    if (end > kMaxScannedObjectBytes) return fail(PdfError::invalid_pdf("Object too large"));
    return parse_indirect(trim_end(bytes.first(end)), offset);
}

// ---- Object streams ---------------------------------------------------------------------------

// Decoding work allowed to the object streams of one rebuild, as for one operation on an open
// document.
class DecodeAllowance {
public:
    explicit DecodeAllowance(uint64_t file_size) : left_(object_stream_decode_budget(file_size)) {}
    bool spent() const { return left_ == 0; }
    void charge(uint64_t bytes) { left_ = bytes >= left_ ? 0 : left_ - bytes; }

private:
    uint64_t left_;
};

// The object stream `number` whose header is at `offset` (its object ending by `horizon` at the
// latest), indexed, when it is one that can be read without a key. Read in growing steps, so a
// small stream followed by a long run of other bytes costs a small read.
std::optional<ObjectStreamIndex> read_object_stream(PdfSource& source, uint32_t number,
                                                    uint64_t offset, uint64_t horizon,
                                                    DecodeAllowance& allowance, Bytes& buf) {
    const uint64_t span = std::min(horizon - offset, kMaxObjectStreamBytes);
    std::optional<Object> object;
    for (uint64_t want = kFirstObjectStreamRead;; want *= 2) {
        const auto length = static_cast<size_t>(std::min(want, span));
        auto bytes = read_range(source, offset, length, buf);
        if (!bytes) return std::nullopt;
        if (auto parsed = parse_indirect(*bytes, offset)) {
            object = std::move(*parsed);
            break;
        }
        if (length == span || bytes->size() < length) return std::nullopt;
    }
    const Stream* stream = object->as_stream();
    if (!stream) return std::nullopt;
    const std::string* type = stream->dict.get_name("Type");
    if (!type || *type != "ObjStm") return std::nullopt;
    if (allowance.spent()) {
        log::warn(kTarget, "Object stream {} at offset {} left unread: decoding allowance spent",
                  number, offset);
        return std::nullopt;
    }
    auto index = index_object_stream(*object, {});
    if (!index) {
        allowance.charge(decoders::max_decompress_bytes()); // it may have run to the cap
        log::debug(kTarget, "Object stream {} at offset {} not indexed: {}", number, offset,
                   index.error());
        return std::nullopt;
    }
    allowance.charge(index->footprint());
    return std::move(*index);
}

// Gives the objects of the object streams `candidates` (numbers whose object mentioned
// /ObjStm) an entry, unless their number has a header of its own in the file (the direct object
// wins); a number in two streams takes the later one. Returns the numbers of the members that
// are catalogs.
std::unordered_set<uint32_t, util::IntHash>
index_object_streams(PdfSource& source,
                     const std::unordered_set<uint32_t, util::IntHash>& candidates,
                     const std::vector<uint64_t>& starts, uint64_t file_size, XrefTable& table) {
    std::unordered_set<uint32_t, util::IntHash> catalogs;
    if (candidates.empty()) return catalogs;
    std::vector<std::pair<uint64_t, uint32_t>> streams_in_order;
    for (const uint32_t number : candidates)
        if (const XrefEntry* e = table.get(number);
            e && e->entry_type == XrefEntryType::Uncompressed)
            streams_in_order.emplace_back(e->offset, number);
    std::sort(streams_in_order.begin(), streams_in_order.end());

    static constexpr std::string_view kTypeKey[] = {"Type"};
    DecodeAllowance allowance(file_size);
    Bytes buf;
    size_t streams = 0;
    size_t added = 0;
    for (const auto& [offset, stream_number] : streams_in_order) {
        auto index = read_object_stream(source, stream_number, offset,
                                        next_start(starts, offset, file_size), allowance, buf);
        if (!index) continue;
        ++streams;
        for (size_t i = 0; i < index->member_count(); ++i) {
            const uint32_t number = index->member_number(i);
            const XrefEntry* e = table.get(number);
            if (e && e->entry_type == XrefEntryType::Uncompressed) continue;
            table.add_entry(
                number, XrefEntry::compressed(
                            stream_number, static_cast<uint16_t>(std::min<size_t>(i, UINT16_MAX))));
            ++added;
            auto member = index->member_subset(number, kTypeKey);
            if (member && is_catalog_dict(*member))
                catalogs.insert(number);
            else
                catalogs.erase(number);
        }
    }
    log::info(kTarget, "Indexed {} objects from {} object streams", added, streams);
    return catalogs;
}

// ---- Trailers ---------------------------------------------------------------------------------

struct Preserved {
    Object value;
    size_t offset;
};

struct TrailerScan {
    std::optional<Object> chosen;
    size_t chosen_offset = 0;
    std::map<std::string, Preserved> preserved;

    // The trailer whose keyword is at file offset `p`, its dictionary in `bytes`.
    void take(ByteView bytes, size_t p) {
        log::debug(kTarget, "Found trailer keyword at offset {}", p);
        auto parsed = parse_object(trim_end(bytes));
        if (!parsed) {
            log::warn(kTarget, "Failed to parse trailer dictionary at offset {}: {}", p,
                      parsed.error().display());
            return;
        }
        Object& obj = parsed->second;
        const Dictionary* d = obj.as_dict();
        if (d && d->contains("Root")) {
            chosen = std::move(obj);
            chosen_offset = p;
            return;
        }
        if (d) {
            for (const char* key : {"Encrypt", "ID", "Info"})
                if (const Object* v = d->get(key))
                    preserved.insert_or_assign(key, Preserved{*v, p});
        }
        log::debug(kTarget,
                   "Parsed trailer at offset {} has no /Root — skipping (Catalog located by "
                   "object scan; /Encrypt /ID /Info preserved)",
                   p);
    }
};

// The trailers of `window` that begin in [from, limit). A trailer is parsed no further than
// the next one begins: a file of trailers that never close (an open string after each, say)
// then costs one pass.
size_t scan_trailers(ByteView window, uint64_t base, size_t from, size_t limit, TrailerScan& scan) {
    const RE2& re = trailer_regex();
    const re2::StringPiece text(reinterpret_cast<const char*>(window.data()), window.size());
    re2::StringPiece match;
    std::optional<size_t> pending; // a trailer waiting for where the next one begins
    size_t pos = from;
    while (pos < text.size() && re.Match(text, pos, text.size(), RE2::UNANCHORED, &match, 1)) {
        const size_t at = static_cast<size_t>(match.data() - text.data());
        if (pending) scan.take(window.subspan(*pending + 7, at - (*pending + 7)), base + *pending);
        pending.reset();
        if (at >= limit) return limit; // the next window sees it whole
        pending = at;
        pos = at + match.size();
    }
    if (pending) scan.take(window.subspan(*pending + 7), base + *pending);
    return std::max(pos, from);
}

} // namespace

bool is_catalog_dict(const Object& object) {
    const Dictionary* d = object.as_dict();
    if (!d) return false;
    const std::string* type = d->get_name("Type");
    return type && *type == "Catalog";
}

Result<ReconstructedXref> reconstruct_xref(PdfSource& source) {
    log::info(kTarget, "Reconstructing xref table by scanning file...");
    auto size = source.seek(SeekPos::from_end(0));
    if (!size) return fail(PdfError::io(size.error()));
    const uint64_t file_size = *size;
    log::debug(kTarget, "File size: {} bytes", file_size);

    uint32_t accepted = 0;
    XrefTable table;
    // The objects that say /ObjStm before the next header: the object streams to index.
    std::unordered_set<uint32_t, util::IntHash> objstm_candidates;
    std::optional<uint32_t> last_number;
    auto headers = scan_source(source, [&](ByteView w, uint64_t base, size_t from, size_t limit) {
        const auto mark_after = [&](size_t at) {
            const size_t p = find_bytes(w, "/ObjStm", at);
            return p == util::npos || p >= limit ? limit : p;
        };
        size_t mark = mark_after(from);
        const size_t stopped =
            scan_headers(w, base, from, limit, table, [&](size_t at, uint32_t n) {
                if (mark < at) {
                    if (last_number) objstm_candidates.insert(*last_number);
                    mark = mark_after(at);
                }
                last_number = n;
                ++accepted;
            });
        if (mark < limit && last_number) objstm_candidates.insert(*last_number);
        return stopped;
    });
    if (!headers) return fail(headers.error());
    log::info(kTarget, "Reconstructed xref with {} objects", accepted);
    if (accepted == 0)
        return fail(PdfError::invalid_pdf("No objects found during xref reconstruction"));

    std::vector<uint64_t> starts;
    starts.reserve(table.size());
    for (const auto& [number, e] : table)
        if (e.entry_type == XrefEntryType::Uncompressed) starts.push_back(e.offset);
    std::sort(starts.begin(), starts.end());
    const auto stream_catalogs =
        index_object_streams(source, objstm_candidates, starts, file_size, table);

    log::debug(kTarget, "Searching for trailer dictionary...");
    TrailerScan trailers;
    auto trailer_scan =
        scan_source(source, [&](ByteView w, uint64_t base, size_t from, size_t limit) {
            return scan_trailers(w, base, from, limit, trailers);
        });
    if (!trailer_scan) return fail(trailer_scan.error());

    if (trailers.chosen) {
        Object& chosen = *trailers.chosen;
        if (Dictionary* d =
                chosen.kind() == ObjectKind::Dictionary ? chosen.as_dict_mut() : nullptr) {
            for (auto& [key, p] : trailers.preserved) {
                if (!d->contains(key) || p.offset > trailers.chosen_offset) d->insert(key, p.value);
            }
        }
        log::info(kTarget,
                  "Successfully parsed trailer dictionary (last /Root-bearing occurrence)");
        return ReconstructedXref{std::move(table), std::move(chosen)};
    }

    log::info(kTarget,
              "No /Root-bearing trailer found; reconstructing minimal trailer via Catalog scan...");
    log::debug(kTarget, "Scanning objects to find catalog...");
    Bytes buf;
    for (const uint32_t number : table.lowest_in_use(kCatalogScanObjects)) {
        const XrefEntry* entry = table.get(number);
        if (!entry || !entry->in_use) continue;
        uint16_t generation = entry->generation;
        if (entry->entry_type == XrefEntryType::Compressed) {
            if (!stream_catalogs.contains(number)) continue;
            generation = 0; // the entry holds the index in the stream
        } else {
            const uint64_t horizon = next_start(starts, entry->offset, file_size);
            const auto length = static_cast<size_t>(std::min<uint64_t>(
                horizon - std::min(horizon, entry->offset), kMaxScannedObjectBytes + 1));
            auto bytes = read_range(source, entry->offset, length, buf);
            auto obj = bytes ? load_for_catalog_scan(*bytes, entry->offset)
                             : Result<Object>(fail(bytes.error()));
            if (!obj) {
                log::debug(kTarget, "Failed to load object {} at offset {}: {}", number,
                           entry->offset, obj.error());
                continue;
            }
            if (!is_catalog_dict(*obj)) continue;
        }
        log::info(kTarget, "Found catalog: object {} gen {}", number, generation);
        uint32_t highest = 0;
        for (const auto& [n, e] : table) highest = std::max(highest, n);
        Dictionary trailer;
        trailer.insert("Root", Object::reference(number, generation));
        trailer.insert("Size", Object::integer(int64_t{highest} + 1));
        for (auto& [key, p] : trailers.preserved) trailer.insert(key, p.value);
        return ReconstructedXref{std::move(table), Object::dictionary(std::move(trailer))};
    }
    return fail(PdfError::invalid_pdf("Could not find catalog in reconstructed xref"));
}

} // namespace pdf_kiln
