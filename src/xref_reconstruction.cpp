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

struct HeaderScan {
    XrefTable table;
    std::vector<size_t> offsets; // every accepted header, in file order
    uint32_t accepted = 0;
};

HeaderScan scan_headers(ByteView file) {
    HeaderScan scan;
    const RE2& re = header_regex();
    const re2::StringPiece text(reinterpret_cast<const char*>(file.data()), file.size());
    re2::StringPiece groups[3];
    size_t pos = 0;
    while (pos < text.size() && re.Match(text, pos, text.size(), RE2::UNANCHORED, groups, 3)) {
        const size_t offset = static_cast<size_t>(groups[0].data() - text.data());
        const size_t end = offset + groups[0].size();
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
        while (k < file.size() && is_header_gap(file[k])) ++k;
        if (k < file.size()) {
            const uint8_t next = file[k];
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
        scan.table.add_entry(number, XrefEntry::uncompressed(offset, gen));
        scan.offsets.push_back(offset);
        ++scan.accepted;
    }
    return scan;
}

// Without the white space at its end: a dictionary or array cut short by the end of its
// bytes still parses when the bytes end right after an element.
ByteView trim_end(ByteView bytes) {
    size_t n = bytes.size();
    while (n > 0 && is_pdf_whitespace(bytes[n - 1])) --n;
    return bytes.first(n);
}

// Where the object whose header is at `offset` ends at the latest: the next header the scan
// accepted, or the end of the file. Reading an object no further keeps every read and parse of
// the rebuild inside bytes no other object's read covers, so a file of objects that never
// close costs one pass, not one pass per object.
size_t next_header(const std::vector<size_t>& headers, size_t offset, size_t file_size) {
    auto it = std::upper_bound(headers.begin(), headers.end(), offset);
    return it == headers.end() ? file_size : std::min(*it, file_size);
}

// The bytes of one object: from its header to the end of the line that holds its "endobj", or
// to the next header when none comes first; none when they pass 1 MiB.
Result<ByteView> object_text(ByteView file, size_t offset, size_t horizon) {
    if (offset > file.size() || horizon <= offset)
        return fail(PdfError::invalid_pdf("Object too large")); // nothing there
    const size_t limit = std::min(horizon, offset + kMaxScannedObjectBytes + 1);
    size_t end = horizon;
    if (const size_t kw = find_bytes(file.first(limit), "endobj", offset); kw != util::npos) {
        const size_t lf = find_bytes(file.first(horizon), "\n", kw + 6);
        end = lf == util::npos ? horizon : lf + 1;
    }
    if (end - offset > kMaxScannedObjectBytes)
        return fail(PdfError::invalid_pdf("Object too large"));
    return trim_end(file.subspan(offset, end - offset));
}

// The object whose header is at `offset`, read the way the catalog scan reads it.
Result<Object> load_for_catalog_scan(ByteView file, uint64_t offset, size_t horizon) {
    auto text = object_text(file, static_cast<size_t>(offset), horizon);
    if (!text) return fail(text.error());
    auto t1 = next_token(*text);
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

// ---- Object streams ---------------------------------------------------------------------------

// The member numbers of a decoded object stream, in the order of its header (the position in
// this list is the member's index).
std::vector<uint32_t> member_numbers(ByteView data, size_t first, size_t n) {
    std::vector<uint32_t> numbers;
    const ByteView header = data.first(std::min(first, data.size()));
    size_t pos = 0;
    auto read_number = [&](uint64_t& out) {
        while (pos < header.size() && is_pdf_whitespace(header[pos])) ++pos;
        const size_t start = pos;
        while (pos < header.size() && header[pos] >= '0' && header[pos] <= '9') ++pos;
        return pos > start && util::parse_u64(as_text(header.subspan(start, pos - start)), out);
    };
    for (size_t i = 0; i < n; ++i) {
        uint64_t number = 0;
        uint64_t offset = 0;
        if (!read_number(number) || !read_number(offset) || number > UINT32_MAX) break;
        numbers.push_back(static_cast<uint32_t>(number));
    }
    return numbers;
}

// Decoding work allowed to the object streams of one rebuild: a few full-cap decodes beyond
// what a file of this size can reasonably hold, so a small file of decompression bombs cannot
// keep the rebuild busy.
class DecodeAllowance {
public:
    explicit DecodeAllowance(size_t file_size)
        : left_(64 * uint64_t{file_size} + 2 * decoders::max_decompress_bytes()) {}
    bool spent() const { return left_ == 0; }
    void charge(uint64_t bytes) { left_ = bytes >= left_ ? 0 : left_ - bytes; }

private:
    uint64_t left_;
};

struct StreamMembers {
    uint32_t stream = 0;
    std::vector<uint32_t> numbers; // by index
    ObjectStreamMembers objects;
};

// The members of the object stream whose header is at `offset`, when it is one that can be read
// without a key.
std::optional<StreamMembers> read_object_stream(ByteView file, uint32_t number, size_t offset,
                                                size_t horizon, DecodeAllowance& allowance) {
    auto text = file.subspan(offset, horizon - offset);
    auto t1 = next_token(text);
    auto t2 = t1 ? next_token(t1->first) : t1;
    auto t3 = t2 ? next_token(t2->first) : t2;
    if (!t3) return std::nullopt;
    auto parsed = parse_object(t3->first);
    if (!parsed) return std::nullopt;
    const Stream* stream = parsed->second.as_stream();
    if (!stream) return std::nullopt;
    const std::string* type = stream->dict.get_name("Type");
    const auto n = stream->dict.get_integer("N");
    const auto first = stream->dict.get_integer("First");
    if (!type || *type != "ObjStm" || !n || !first || *n < 0 || *n > kMaxObjectStreamN ||
        *first < 0 || *first > kMaxObjectStreamFirst)
        return std::nullopt;
    if (allowance.spent()) {
        log::warn(kTarget, "Object stream {} at offset {} left unread: decoding allowance spent",
                  number, offset);
        return std::nullopt;
    }
    auto decoded = parsed->second.decode_stream_data({}, number, 0);
    if (!decoded) {
        allowance.charge(decoders::max_decompress_bytes()); // it may have run to the cap
        log::debug(kTarget, "Object stream {} at offset {} not decoded: {}", number, offset,
                   decoded.error());
        return std::nullopt;
    }
    allowance.charge(decoded->size());
    StreamMembers out;
    out.stream = number;
    out.numbers = member_numbers(*decoded, static_cast<size_t>(*first), static_cast<size_t>(*n));
    // Decoded once: the members are parsed from a copy that needs no filter.
    Dictionary plain = stream->dict;
    plain.remove("Filter");
    plain.remove("DecodeParms");
    auto members = parse_object_stream(Object::stream(std::move(plain), std::move(*decoded)), {});
    if (!members) return std::nullopt;
    out.objects = std::move(*members);
    return out;
}

// Gives the objects of every readable object stream found by the header scan an entry, unless
// their number has a header of its own in the file (the direct object wins); a number in two
// streams takes the later one. Returns the numbers of the members that are catalogs.
std::unordered_set<uint32_t, util::IntHash>
index_object_streams(ByteView file, const HeaderScan& scan, XrefTable& table) {
    std::unordered_set<uint32_t, util::IntHash> catalogs;
    // Object streams say so in their dictionary: one pass finds every candidate.
    std::vector<size_t> candidates;
    for (size_t p = find_bytes(file, "/ObjStm"); p != util::npos;
         p = find_bytes(file, "/ObjStm", p + 7)) {
        auto it = std::upper_bound(scan.offsets.begin(), scan.offsets.end(), p);
        if (it == scan.offsets.begin()) continue;
        const size_t header = *std::prev(it);
        if (candidates.empty() || candidates.back() != header) candidates.push_back(header);
    }
    if (candidates.empty()) return catalogs;

    std::unordered_map<size_t, uint32_t, util::IntHash> number_at;
    for (const auto& [number, e] : table)
        if (e.entry_type == XrefEntryType::Uncompressed) number_at.emplace(e.offset, number);
    DecodeAllowance allowance(file.size());
    size_t streams = 0;
    size_t added = 0;
    for (const size_t offset : candidates) {
        auto at = number_at.find(offset);
        if (at == number_at.end()) continue; // a header that a later one of its number replaced
        auto members = read_object_stream(
            file, at->second, offset, next_header(scan.offsets, offset, file.size()), allowance);
        if (!members) continue;
        ++streams;
        for (size_t i = 0; i < members->numbers.size(); ++i) {
            const uint32_t number = members->numbers[i];
            const XrefEntry* e = table.get(number);
            if (e && e->entry_type == XrefEntryType::Uncompressed) continue;
            table.add_entry(number, XrefEntry::compressed(
                                        members->stream,
                                        static_cast<uint16_t>(std::min<size_t>(i, UINT16_MAX))));
            ++added;
            auto obj = members->objects.find(number);
            if (obj != members->objects.end() && is_catalog_dict(obj->second))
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
};

TrailerScan scan_trailers(ByteView file) {
    TrailerScan scan;
    std::vector<size_t> matches;
    {
        const RE2& re = trailer_regex();
        const re2::StringPiece text(reinterpret_cast<const char*>(file.data()), file.size());
        re2::StringPiece match;
        size_t pos = 0;
        while (pos < text.size() && re.Match(text, pos, text.size(), RE2::UNANCHORED, &match, 1)) {
            const size_t p = static_cast<size_t>(match.data() - text.data());
            pos = p + match.size();
            matches.push_back(p);
        }
    }
    for (size_t k = 0; k < matches.size(); ++k) {
        const size_t p = matches[k];
        log::debug(kTarget, "Found trailer keyword at offset {}", p);
        // A trailer ends before the next one begins: parsing no further keeps a file of
        // trailers that never close (an open string after each, say) to one pass.
        const size_t end = k + 1 < matches.size() ? matches[k + 1] : file.size();
        auto parsed = parse_object(trim_end(file.subspan(p + 7, end - (p + 7))));
        if (!parsed) {
            log::warn(kTarget, "Failed to parse trailer dictionary at offset {}: {}", p,
                      parsed.error().display());
            continue;
        }
        Object& obj = parsed->second;
        const Dictionary* d = obj.as_dict();
        if (d && d->contains("Root")) {
            scan.chosen = std::move(obj);
            scan.chosen_offset = p;
            continue;
        }
        if (d) {
            for (const char* key : {"Encrypt", "ID", "Info"})
                if (const Object* v = d->get(key))
                    scan.preserved.insert_or_assign(key, Preserved{*v, p});
        }
        log::debug(kTarget,
                   "Parsed trailer at offset {} has no /Root — skipping (Catalog located by "
                   "object scan; "
                   "/Encrypt /ID /Info preserved)",
                   p);
    }
    return scan;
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
    Bytes owned;
    ByteView file;
    if (auto s = source.seek(SeekPos::at(0)); !s) return fail(PdfError::io(s.error()));
    if (auto view = source.memory_view()) {
        file = *view; // the same bytes a read to the end would copy
    } else {
        if (auto n = source.read_to_end(owned); !n) return fail(PdfError::io(n.error()));
        file = owned;
    }
    log::debug(kTarget, "File size: {} bytes", file.size());

    HeaderScan headers = scan_headers(file);
    log::info(kTarget, "Reconstructed xref with {} objects", headers.accepted);
    if (headers.accepted == 0)
        return fail(PdfError::invalid_pdf("No objects found during xref reconstruction"));
    XrefTable table = std::move(headers.table);
    const auto stream_catalogs = index_object_streams(file, headers, table);

    log::debug(kTarget, "Searching for trailer dictionary...");
    TrailerScan trailers = scan_trailers(file);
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
    for (const uint32_t number : table.lowest_in_use(kCatalogScanObjects)) {
        const XrefEntry* entry = table.get(number);
        if (!entry || !entry->in_use) continue;
        uint16_t generation = entry->generation;
        if (entry->entry_type == XrefEntryType::Compressed) {
            if (!stream_catalogs.contains(number)) continue;
            generation = 0; // the entry holds the index in the stream
        } else {
            const size_t at = static_cast<size_t>(entry->offset);
            auto obj = load_for_catalog_scan(file, entry->offset,
                                             next_header(headers.offsets, at, file.size()));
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
