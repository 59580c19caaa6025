// Reading of cross-reference streams (ISO 32000-1, 7.5.8). Strict within one stream: any defect
// refuses the whole section, and the opener then tries a classic table or rebuilds.
#include <algorithm>
#include <cstring>

#include "decoders/filter_chain.hpp"
#include "lexer.hpp"
#include "parser.hpp"
#include "util/find_bytes.hpp"
#include "xref.hpp"

namespace pdf_kiln {

namespace {

using util::find_bytes;

constexpr size_t kFirstWindow = 262144;        // one read covers most cross-reference streams
constexpr uint64_t kNoLengthWindow = 16777216; // without /Length or endobj: up to 16 MiB
// More records than any real file has; a few compressed bytes can otherwise declare hundreds
// of millions of entries.
constexpr uint64_t kMaxStreamEntries = 10000000;

PdfError invalid(std::string text) {
    return PdfError::invalid_pdf(std::move(text));
}

// Reads until `buf` is full or the data ends; gives the part that was filled.
Result<Bytes> read_fully(PdfSource& source, uint64_t offset, uint64_t wanted) {
    if (auto s = source.seek(SeekPos::at(offset)); !s) return fail(PdfError::io(s.error()));
    Bytes buf(static_cast<size_t>(wanted), 0);
    size_t filled = 0;
    while (filled < buf.size()) {
        auto n = source.read(std::span(buf).subspan(filled));
        if (!n) return fail(PdfError::io(n.error()));
        if (*n == 0) break;
        filled += *n;
    }
    buf.resize(filled);
    return buf;
}

// Reads the bytes of the object that begins at `offset`: one window, and a second, larger read
// only when the object is longer than that window. `remaining` gets the bytes from the offset
// to the end.
Result<Bytes> read_object_bytes(PdfSource& source, uint64_t offset, uint64_t& remaining) {
    if (auto s = source.seek(SeekPos::at(offset)); !s) return fail(PdfError::io(s.error()));
    auto end = source.seek(SeekPos::from_end(0));
    if (!end) return fail(PdfError::io(end.error()));
    if (auto s = source.seek(SeekPos::at(offset)); !s) return fail(PdfError::io(s.error()));
    remaining = *end > offset ? *end - offset : 0;

    Bytes window(static_cast<size_t>(std::min<uint64_t>(remaining, kFirstWindow)), 0);
    auto n = source.read(window);
    if (!n) return fail(PdfError::io(n.error()));
    window.resize(*n);

    if (auto length = find_length_value(window)) {
        size_t p = find_bytes(window, "stream");
        if (p == std::string_view::npos) p = 0;
        uint64_t need = 0;
        if (__builtin_add_overflow(uint64_t{p}, *length, &need) ||
            __builtin_add_overflow(need, uint64_t{50}, &need))
            need = UINT64_MAX;
        if (window.size() >= need) return window;
        return read_fully(source, offset, std::min(need, remaining));
    }
    if (find_bytes(window, "endobj") != std::string_view::npos) return window;
    return read_fully(source, offset, std::min(remaining, kNoLengthWindow));
}

// Reads one big-endian field; a field wider than 8 bytes keeps its low 64 bits.
uint64_t read_field(const uint8_t* p, uint64_t width) {
    uint64_t v = 0;
    for (uint64_t k = 0; k < width; ++k) v = (v << 8) | p[k];
    return v;
}

// The three fields of one record; the type is 1 when the record has no type field.
struct Record {
    uint64_t type;
    uint64_t f2;
    uint64_t f3;
};

// A record of the field widths a file declares, read with widths only known at run time.
struct AnyWidths {
    uint64_t w0, w1, w2;
    Record operator()(const uint8_t* rec) const {
        return {w0 > 0 ? read_field(rec, w0) : 1, read_field(rec + w0, w1),
                read_field(rec + w0 + w1, w2)};
    }
};

// The same with widths fixed when compiled, for the layouts writers use: the loops unroll and
// a record costs a few loads instead of a loop per field.
template <unsigned W0, unsigned W1, unsigned W2> struct FixedWidths {
    Record operator()(const uint8_t* rec) const {
        return {W0 > 0 ? read_field(rec, W0) : 1, read_field(rec + W0, W1),
                read_field(rec + W0 + W1, W2)};
    }
};

struct Subsection {
    uint32_t first;
    uint32_t count;
};

// Stores every record of every subsection, in order. The records must all be present: a type
// past 2 or a record cut short refuses the stream, whichever comes first.
template <class Read>
Status store_records(XrefTable& table, const std::vector<Subsection>& subsections, ByteView data,
                     uint64_t entry_size, Read read) {
    uint64_t pos = 0;
    for (const Subsection& s : subsections) {
        const uint64_t present = (data.size() - pos) / entry_size;
        const uint32_t n = present < s.count ? static_cast<uint32_t>(present) : s.count;
        const uint8_t* rec = data.data() + pos;
        for (uint32_t i = 0; i < n; ++i, rec += entry_size) {
            const Record r = read(rec);
            if (r.type > 2)
                return fail(invalid(fmt::format("invalid xref entry type: {}", r.type)));
            uint32_t number = 0;
            // Numbers past the 32-bit range have no object; such records are skipped.
            if (__builtin_add_overflow(s.first, i, &number)) continue;
            // Types 0, 1 and 2 are the values of XrefEntryType; only a free entry is not in use.
            table.add_entry(number, XrefEntry{r.f2, static_cast<uint16_t>(r.f3),
                                              static_cast<XrefEntryType>(r.type), r.type != 0});
        }
        if (n < s.count) return fail(invalid("truncated xref stream data"));
        pos += uint64_t{n} * entry_size;
    }
    return {};
}

} // namespace

std::optional<uint64_t> find_length_value(ByteView window) {
    size_t p = find_bytes(window, "/Length");
    if (p == std::string_view::npos) return std::nullopt;
    p += 7;
    while (p < window.size() && (window[p] == '\t' || window[p] == '\n' || window[p] == '\f' ||
                                 window[p] == '\r' || window[p] == ' '))
        ++p;
    const size_t start = p;
    while (p < window.size() && window[p] >= '0' && window[p] <= '9') ++p;
    if (p == start) return std::nullopt;
    uint64_t v = 0;
    if (!util::parse_u64(as_text(window.subspan(start, p - start)), v)) return std::nullopt;
    return v;
}

std::optional<decoders::DecodeParams> xref_stream_decode_params(const Object& value) {
    const Dictionary* dict = nullptr;
    if (value.kind() == ObjectKind::Dictionary) {
        dict = value.as_dict();
    } else if (const Array* a = value.as_array();
               a && !a->empty() && (*a)[0].kind() == ObjectKind::Dictionary) {
        dict = (*a)[0].as_dict();
    }
    if (!dict) return std::nullopt;
    decoders::DecodeParams p;
    if (auto v = dict->get_integer("Predictor")) p.Predictor = *v;
    if (auto v = dict->get_integer("Columns")) p.Columns = *v;
    if (auto v = dict->get_integer("Colors")) p.Colors = *v;
    if (auto v = dict->get_integer("BitsPerComponent")) p.BitsPerComponent = *v;
    return p;
}

Result<XrefTable> parse_xref_stream(PdfSource& source, uint64_t offset) {
    uint64_t remaining = 0;
    auto bytes = read_object_bytes(source, offset, remaining);
    if (!bytes) return fail(bytes.error());
    ByteView rest(*bytes);

    auto t1 = next_token(rest);
    if (!t1)
        return fail(
            invalid(fmt::format("failed to parse xref object number: {}", t1.error().display())));
    auto t2 = next_token(t1->first);
    if (!t2)
        return fail(
            invalid(fmt::format("failed to parse xref generation: {}", t2.error().display())));
    auto t3 = next_token(t2->first);
    if (!t3)
        return fail(
            invalid(fmt::format("failed to parse 'obj' keyword: {}", t3.error().display())));
    if (t3->second.kind != TokenKind::ObjStart)
        return fail(invalid("expected 'obj' keyword in xref stream"));

    auto parsed = parse_object(t3->first);
    if (!parsed && parsed.error().kind == ParseFailureKind::Eof &&
        bytes->size() < std::min(remaining, kNoLengthWindow)) {
        // The window held a /Length that is no length (an indirect "8 0 R" reads as 8) and cut
        // the stream short: read the larger window once and parse again.
        const size_t header_len = bytes->size() - t3->first.size();
        auto more = read_fully(source, offset, std::min(remaining, kNoLengthWindow));
        if (!more) return fail(more.error());
        bytes = std::move(more);
        parsed = parse_object(ByteView(*bytes).subspan(header_len));
    }
    if (!parsed)
        return fail(invalid(
            fmt::format("failed to parse xref stream object: {}", parsed.error().display())));
    const Stream* stream = parsed->second.as_stream();
    if (!stream) return fail(invalid("xref stream is not a stream object"));
    const Dictionary& dict = stream->dict;

    if (const Object* type = dict.get("Type");
        type && type->as_name() && *type->as_name() != "XRef")
        return fail(invalid(fmt::format("expected /Type /XRef, got /Type /{}", *type->as_name())));

    const Array* w = dict.get_array("W");
    if (!w) return fail(invalid("missing /W array in xref stream"));
    if (w->size() != 3) return fail(invalid("invalid /W array length"));
    uint64_t widths[3];
    for (size_t k = 0; k < 3; ++k) {
        auto v = (*w)[k].as_integer();
        // A negative width has no meaning; refusing it keeps the record size from wrapping.
        if (!v || *v < 0) return fail(invalid(fmt::format("invalid /W[{}]", k)));
        widths[k] = static_cast<uint64_t>(*v);
    }
    uint64_t entry_size = 0;
    if (__builtin_add_overflow(widths[0], widths[1], &entry_size) ||
        __builtin_add_overflow(entry_size, widths[2], &entry_size))
        return fail(invalid("invalid /W[2]"));
    if (entry_size == 0) return fail(invalid("xref stream entry size is 0"));

    auto size = dict.get_integer("Size");
    if (!size) return fail(invalid("missing /Size in xref stream"));

    std::vector<Subsection> subsections;
    if (const Object* index = dict.get("Index")) {
        const Array* a = index->as_array();
        if (!a) return fail(invalid("invalid /Index"));
        if (a->size() % 2 != 0) return fail(invalid("xref stream /Index array has odd length"));
        for (size_t k = 0; k < a->size(); k += 2) {
            auto first = (*a)[k].as_integer();
            if (!first) return fail(invalid("invalid index start"));
            auto count = (*a)[k + 1].as_integer();
            if (!count) return fail(invalid("invalid index count"));
            subsections.push_back({static_cast<uint32_t>(*first), static_cast<uint32_t>(*count)});
        }
    } else {
        subsections.push_back({0, static_cast<uint32_t>(*size)});
    }

    std::optional<decoders::DecodeParams> params;
    if (const Object* dp = dict.get("DecodeParms")) params = xref_stream_decode_params(*dp);

    Bytes decoded;
    const Bytes* data = stream->data.get();
    if (const Object* filter = dict.get("Filter")) {
        std::string name;
        if (const std::string* n = filter->as_name()) {
            name = *n;
        } else if (const Array* fa = filter->as_array()) {
            if (fa->empty() || !(*fa)[0].as_name()) return fail(invalid("invalid filter array"));
            name = *(*fa)[0].as_name();
        } else {
            return fail(invalid("invalid /Filter in xref stream"));
        }
        auto out = decoders::decode_filter_chain(*stream->data, {name}, params);
        if (!out) return fail(out.error());
        decoded = std::move(*out);
        data = &decoded;
    }

    XrefTable table;
    table.trailer = dict;
    uint64_t total = 0;
    for (const Subsection& s : subsections) total += s.count; // at most 2^31 pairs of 32-bit counts
    if (total > kMaxStreamEntries) {
        // The records must all be present; when they are not, the stream is refused as truncated
        // before anything is stored, exactly as the record loop would end.
        if (total > data->size() / entry_size) return fail(invalid("truncated xref stream data"));
        return fail(invalid("xref stream declares too many entries"));
    }
    // Only the records that are present can be stored: the table is sized once for them.
    if (entry_size > 0)
        table.reserve(static_cast<size_t>(std::min<uint64_t>(total, data->size() / entry_size)));
    const ByteView records(*data);
    Status stored;
    const auto layout = [&](uint64_t w0, uint64_t w1, uint64_t w2) {
        return widths[0] == w0 && widths[1] == w1 && widths[2] == w2;
    };
    if (layout(1, 2, 1))
        stored = store_records(table, subsections, records, entry_size, FixedWidths<1, 2, 1>{});
    else if (layout(1, 3, 1))
        stored = store_records(table, subsections, records, entry_size, FixedWidths<1, 3, 1>{});
    else if (layout(1, 4, 1))
        stored = store_records(table, subsections, records, entry_size, FixedWidths<1, 4, 1>{});
    else if (layout(1, 2, 2))
        stored = store_records(table, subsections, records, entry_size, FixedWidths<1, 2, 2>{});
    else if (layout(1, 3, 2))
        stored = store_records(table, subsections, records, entry_size, FixedWidths<1, 3, 2>{});
    else if (layout(1, 4, 2))
        stored = store_records(table, subsections, records, entry_size, FixedWidths<1, 4, 2>{});
    else
        stored = store_records(table, subsections, records, entry_size,
                               AnyWidths{widths[0], widths[1], widths[2]});
    if (!stored) return fail(stored.error());
    return table;
}

} // namespace pdf_kiln
