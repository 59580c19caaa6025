/*
 * Finds objects from the raw bytes of the file, in two independent passes that leave their results
 * on the document. One maps object numbers to the byte offsets of their headers and answers
 * lookups from that map; the other loads the object streams it finds and puts their members into
 * the object cache. Both view the whole file at once and lock the shared results only to check or
 * store them.
 */
#include "document/recovery.hpp"

#include <cstring>

#include "document/document.hpp"
#include "log.hpp"
#include "objstm.hpp"

namespace pdf_kiln {

namespace {

constexpr std::string_view kTarget = "pdf_kiln::document";
constexpr size_t kSweepWindow = 2048;

bool is_digit(uint8_t c) {
    return c >= '0' && c <= '9';
}

// Reads digits at `pos` as an unsigned 32-bit number; false when there are none or too many.
// `end_of_data` tells that the digits ran into the end of the bytes.
bool read_u32(ByteView b, size_t& pos, uint32_t& out, bool& end_of_data) {
    const size_t start = pos;
    uint64_t v = 0;
    bool overflow = false;
    while (pos < b.size() && is_digit(b[pos])) {
        v = v * 10 + (b[pos] - '0');
        // Pinned just above the limit, so a digit run of any length cannot wrap the 64-bit value,
        // while `pos` still moves past all of it.
        if (v > UINT32_MAX) overflow = true, v = UINT32_MAX + uint64_t{1};
        ++pos;
    }
    end_of_data = pos == b.size();
    if (pos == start || overflow) return false;
    out = static_cast<uint32_t>(v);
    return true;
}

// The whole file: the memory view, or a read of the source to its end under its lock.
Result<ByteView> whole_file(const PdfDocument& doc, Bytes& owned) {
    // A memory view is returned without filling `owned`; otherwise the view points into `owned`,
    // which must outlive it.
    if (auto view = doc.memory_bytes()) return *view;
    auto source = doc.source.lock();
    if (auto s = source->seek(SeekPos::at(0)); !s) return fail(PdfError::io(s.error()));
    if (auto n = source->read_to_end(owned); !n) return fail(PdfError::io(n.error()));
    return ByteView(owned);
}

} // namespace

bool looks_like_object_stream(ByteView window) {
    if (window.size() < 5) return false;
    const std::string_view text = as_text(window);
    for (size_t p = text.find("/Type"); p != std::string_view::npos;
         p = text.find("/Type", p + 1)) {
        size_t q = p + 5;
        while (q < text.size() &&
               (text[q] == ' ' || text[q] == '\t' || text[q] == '\n' || text[q] == '\r'))
            ++q;
        // Only a prefix test on raw text, so a match is a hint; the sweep checks the parsed
        // dictionary afterwards.
        if (text.substr(q, 7) == "/ObjStm") return true;
    }
    return false;
}

// Lookup is by number alone; `g` serves only the log and the errors.
Result<uint64_t> PdfDocument::scan_object_offset(uint32_t n, uint16_t g) const {
    {
        // Once a map is kept, even an empty one, a missing number fails here without another scan.
        auto map = scan_offsets.lock();
        if (*map) {
            auto it = (*map)->find(n);
            if (it == (*map)->end()) return fail(PdfError::object_not_found(n, g));
            return it->second;
        }
    }
    log::info(kTarget, "Building object offset map from file scan (triggered by object {} {})", n,
              g);
    Bytes owned;
    auto file = whole_file(*this, owned);
    if (!file) return fail(file.error());
    const ByteView b = *file;

    std::unordered_map<uint32_t, uint64_t, util::IntHash> offsets;
    for (size_t p = 0; p < b.size(); ++p) {
        // A header must start a line, which also keeps the tail of "112 0 obj" from being read as
        // object 12.
        if (p > 0 && b[p - 1] != '\n' && b[p - 1] != '\r') continue;
        if (!is_digit(b[p])) continue;
        size_t q = p;
        uint32_t number = 0;
        bool at_end = false;
        const bool ok = read_u32(b, q, number, at_end);
        // Digits up to the last byte leave no room for a header; stopping here also keeps `b[q]`
        // below in range.
        if (at_end) break;
        if (!ok || b[q] != ' ') continue;
        ++q;
        while (q < b.size() && is_digit(b[q])) ++q;
        if (q == b.size()) break;
        if (b[q] != ' ') continue;
        ++q;
        if (b.size() - q < 3 || std::memcmp(b.data() + q, "obj", 3) != 0) continue;
        q += 3;
        if (q < b.size() && b[q] != ' ' && b[q] != '\t' && b[q] != '\n' && b[q] != '\r' &&
            b[q] != '<')
            continue;
        // With the "1" of "12 0 obj<<" at byte 100, this records 12 -> 100.
        offsets.try_emplace(number, p);
        p = q - 1; // go on after the keyword
    }
    log::info(kTarget, "File scan found {} objects", offsets.size());

    auto map = scan_offsets.lock();
    *map = std::move(offsets);
    auto it = (*map)->find(n);
    if (it == (*map)->end()) return fail(PdfError::object_not_found(n, g));
    return it->second;
}

void PdfDocument::sweep_object_streams() const {
    // The flag is set only at the end, so a sweep that could not read the file is tried again on
    // the next call.
    if (*objstm_swept.lock()) return;
    log::debug(kTarget, "Sweeping object streams to recover xref-flagged-free objects");
    Bytes owned;
    auto file = whole_file(*this, owned);
    if (!file) return;
    const ByteView b = *file;

    struct Candidate {
        uint32_t number;
        uint64_t offset;
    };
    std::vector<Candidate> candidates;
    for (size_t p = 0; p < b.size(); ++p) {
        // Unlike the offset scan, a space may come before the number, so the second header in
        // "endobj 7 0 obj" is found.
        if (p > 0 && b[p - 1] != '\n' && b[p - 1] != '\r' && b[p - 1] != ' ') continue;
        if (!is_digit(b[p])) continue;
        size_t q = p;
        uint32_t number = 0;
        uint32_t gen = 0;
        bool at_end = false;
        if (!read_u32(b, q, number, at_end) || at_end || b[q] != ' ') continue;
        ++q;
        if (!read_u32(b, q, gen, at_end) || at_end || b[q] != ' ') continue;
        ++q;
        if (b.size() - q < 3 || std::memcmp(b.data() + q, "obj", 3) != 0) continue;
        // The window starts at "obj" and is cut at the end of the file; it can reach into the next
        // object and match that one's type.
        const ByteView window = b.subspan(q, std::min(kSweepWindow, b.size() - q));
        if (looks_like_object_stream(window)) candidates.push_back({number, p});
    }

    size_t streams = 0;
    size_t cached = 0;
    for (const Candidate& c : candidates) {
        auto loaded = load_at_offset(c.number, 0, c.offset, false);
        if (!loaded) continue;
        const Dictionary* d = loaded->as_dict();
        const std::string* type = d ? d->get_name("Type") : nullptr;
        // Drops candidates whose window matched text outside their own dictionary.
        if (!type || *type != "ObjStm") continue;
        auto members = parse_object_stream(*loaded, {});
        if (!members) {
            log::debug(kTarget, "Skipping ObjStm {} during recovery sweep (parse failed: {})",
                       c.number, members.error());
            continue;
        }
        ++streams;
        auto cache = object_cache.lock();
        for (auto& [number, object] : *members) {
            const Object* held = cache->get(ObjectRef{number, 0});
            // The sweep only fills gaps: a cached non-null object stays, a cached null is
            // replaced, and among streams sharing a number the first non-null member wins.
            if (held && !held->is_null()) continue;
            cache->insert(ObjectRef{number, 0}, std::move(object));
            ++cached;
        }
    }
    log::debug(
        kTarget,
        "Object-stream recovery sweep: {} candidate positions, {} ObjStms, {} objects cached",
        candidates.size(), streams, cached);
    *objstm_swept.lock() = true;
}

} // namespace pdf_kiln
