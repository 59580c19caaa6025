#include "xref_reconstruction.hpp"

#include <cstring>
#include <map>
#include <mutex>

#include <re2/re2.h>

#include "lexer.hpp"
#include "log.hpp"
#include "parser.hpp"
#include "util/find_bytes.hpp"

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

// Matches of the object-header expression in `window` (whose first byte is at file offset
// `base`) that begin in [from, limit), added to `table`. Gives where the scan stopped, relative
// to the window.
size_t scan_headers(ByteView window, uint64_t base, size_t from, size_t limit, XrefTable& table,
                    uint32_t& accepted) {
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
        ++accepted;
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

struct Preserved {
    Object value;
    size_t offset;
};

// The object whose header is at `offset`, read the way the catalog scan reads it: up to the line
// that holds its "endobj", never more than 1 MiB.
Result<Object> load_for_catalog_scan(ByteView file, uint64_t offset) {
    if (offset > file.size())
        return fail(PdfError::invalid_pdf("Object too large")); // nothing there
    size_t end = file.size();
    const size_t kw = find_bytes(file, "endobj", static_cast<size_t>(offset));
    if (kw != std::string_view::npos) {
        const size_t lf = find_bytes(file, "\n", kw + 6);
        end = lf == std::string_view::npos ? file.size() : lf + 1;
    }
    if (end - offset > kMaxScannedObjectBytes)
        return fail(PdfError::invalid_pdf("Object too large"));
    const ByteView text =
        file.subspan(static_cast<size_t>(offset), end - static_cast<size_t>(offset));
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

// The object at `offset` for the catalog scan, read from a memory source in place and from a
// host stream through a window just large enough for the longest object the scan accepts.
Result<Object> catalog_scan_object(PdfSource& source, uint64_t offset) {
    if (auto view = source.memory_view()) return load_for_catalog_scan(*view, offset);
    if (auto s = source.seek(SeekPos::at(offset)); !s) return fail(PdfError::io(s.error()));
    Bytes window(kMaxScannedObjectBytes + 4096);
    auto n = source.read_window(window);
    if (!n) return fail(PdfError::io(n.error()));
    window.resize(*n);
    return load_for_catalog_scan(window, 0);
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
    if (auto size = source.seek(SeekPos::from_end(0)))
        log::debug(kTarget, "File size: {} bytes", *size);
    else
        return fail(PdfError::io(size.error()));

    uint32_t accepted = 0;
    XrefTable table;
    auto headers = scan_source(source, [&](ByteView w, uint64_t base, size_t from, size_t limit) {
        return scan_headers(w, base, from, limit, table, accepted);
    });
    if (!headers) return fail(headers.error());
    log::info(kTarget, "Reconstructed xref with {} objects", accepted);
    if (accepted == 0)
        return fail(PdfError::invalid_pdf("No objects found during xref reconstruction"));

    log::debug(kTarget, "Searching for trailer dictionary...");
    std::optional<Object> chosen;
    size_t chosen_offset = 0;
    std::map<std::string, Preserved> preserved;
    auto trailers = scan_source(source, [&](ByteView file, uint64_t base, size_t from,
                                            size_t limit) {
        const RE2& re = trailer_regex();
        const re2::StringPiece text(reinterpret_cast<const char*>(file.data()), file.size());
        re2::StringPiece match;
        size_t pos = from;
        while (pos < limit && re.Match(text, pos, text.size(), RE2::UNANCHORED, &match, 1)) {
            const size_t at = static_cast<size_t>(match.data() - text.data());
            if (at >= limit) return limit;
            const size_t p = static_cast<size_t>(base) + at;
            pos = at + match.size();
            log::debug(kTarget, "Found trailer keyword at offset {}", p);
            auto parsed = parse_object(file.subspan(at + 7));
            if (!parsed) {
                log::warn(kTarget, "Failed to parse trailer dictionary at offset {}: {}", p,
                          parsed.error().display());
                continue;
            }
            Object& obj = parsed->second;
            const Dictionary* d = obj.as_dict();
            if (d && d->contains("Root")) {
                chosen = std::move(obj);
                chosen_offset = p;
                continue;
            }
            if (d) {
                for (const char* key : {"Encrypt", "ID", "Info"})
                    if (const Object* v = d->get(key))
                        preserved.insert_or_assign(key, Preserved{*v, p});
            }
            log::debug(kTarget,
                       "Parsed trailer at offset {} has no /Root — skipping (Catalog located by "
                       "object scan; "
                       "/Encrypt /ID /Info preserved)",
                       p);
        }
        return std::max(pos, from);
    });
    if (!trailers) return fail(trailers.error());

    if (chosen) {
        if (Dictionary* d =
                chosen->kind() == ObjectKind::Dictionary ? chosen->as_dict_mut() : nullptr) {
            for (auto& [key, p] : preserved) {
                if (!d->contains(key) || p.offset > chosen_offset) d->insert(key, p.value);
            }
        }
        log::info(kTarget,
                  "Successfully parsed trailer dictionary (last /Root-bearing occurrence)");
        return ReconstructedXref{std::move(table), std::move(*chosen)};
    }

    log::info(kTarget,
              "No /Root-bearing trailer found; reconstructing minimal trailer via Catalog scan...");
    log::debug(kTarget, "Scanning objects to find catalog...");
    for (const uint32_t number : table.lowest_in_use(kCatalogScanObjects)) {
        const XrefEntry* entry = table.get(number);
        if (!entry || !entry->in_use) continue;
        auto obj = catalog_scan_object(source, entry->offset);
        if (!obj) {
            log::debug(kTarget, "Failed to load object {} at offset {}: {}", number, entry->offset,
                       obj.error());
            continue;
        }
        if (!is_catalog_dict(*obj)) continue;
        log::info(kTarget, "Found catalog: object {} gen {}", number, entry->generation);
        uint32_t highest = 0;
        for (const auto& [n, e] : table) highest = std::max(highest, n);
        Dictionary trailer;
        trailer.insert("Root", Object::reference(number, entry->generation));
        trailer.insert("Size", Object::integer(int64_t{highest} + 1));
        for (auto& [key, p] : preserved) trailer.insert(key, p.value);
        return ReconstructedXref{std::move(table), Object::dictionary(std::move(trailer))};
    }
    return fail(PdfError::invalid_pdf("Could not find catalog in reconstructed xref"));
}

} // namespace pdf_kiln
