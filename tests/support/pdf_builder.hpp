// A small PDF assembler for tests, benchmarks and fuzz seeds. It writes objects byte for byte,
// remembers where each header starts, and closes a revision with a classic cross-reference
// section, a cross-reference stream or a hybrid of both, so tests can build exact fixtures
// (incremental updates, object streams, broken offsets) without checking in files.
//
//   kiln_test::PdfBuilder b;                       // "%PDF-1.7" and a binary comment
//   b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
//   b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
//   b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
//   b.finish_classic();                           // xref, trailer, startxref, %%EOF
//   std::vector<uint8_t> pdf = b.data();
//
// Each finish_* call writes the entries recorded since the previous one; a later revision
// points back to the previous section with /Prev automatically.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <zlib.h>

namespace kiln_test {

// zlib-compresses `data` (FlateDecode).
inline std::string flate(std::string_view data) {
    uLongf len = compressBound(static_cast<uLong>(data.size()));
    std::string out(len, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &len,
                  reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                  Z_BEST_COMPRESSION) != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(len);
    return out;
}

// Applies the PNG "Up" predictor to rows of `columns` bytes, each row prefixed with filter byte
// 2, as cross-reference streams written by common producers use it.
inline std::string png_up(std::string_view data, size_t columns) {
    std::string out;
    std::string prev(columns, '\0');
    for (size_t row = 0; row * columns < data.size(); ++row) {
        out.push_back('\x02');
        for (size_t k = 0; k < columns; ++k) {
            const auto cur = static_cast<unsigned char>(data[row * columns + k]);
            out.push_back(static_cast<char>(cur - static_cast<unsigned char>(prev[k])));
            prev[k] = static_cast<char>(cur);
        }
    }
    return out;
}

// How a revision is closed.
struct BuilderSection {
    std::string root = "1 0 R";           // /Root value; empty: no /Root
    std::string extra;                    // more trailer entries, written as they are
    std::optional<uint64_t> prev;         // /Prev; default: the previous section, if any
    bool no_prev = false;                 // write no /Prev even when there was a section
    std::optional<uint64_t> startxref;    // the value after startxref; default: the section
    bool compress = true;                 // xref streams: FlateDecode with the PNG Up predictor
    int offset_width = 4;                 // xref streams: bytes of the second field
    std::string eol = "\r\n";             // classic entries: the two bytes that end each line
    std::string trailer_separator = "\n"; // between "trailer" and "<<"
    bool eof_marker = true;

    // Chainable setters: b.finish_classic(BuilderSection().set_extra("/Info 5 0 R")).
    BuilderSection& set_root(std::string v) { return root = std::move(v), *this; }
    BuilderSection& set_extra(std::string v) { return extra = std::move(v), *this; }
    BuilderSection& set_prev(uint64_t v) { return prev = v, *this; }
    BuilderSection& set_no_prev() { return no_prev = true, *this; }
    BuilderSection& set_startxref(uint64_t v) { return startxref = v, *this; }
    BuilderSection& set_compress(bool v) { return compress = v, *this; }
    BuilderSection& set_offset_width(int v) { return offset_width = v, *this; }
    BuilderSection& set_eol(std::string v) { return eol = std::move(v), *this; }
    BuilderSection& set_trailer_separator(std::string v) {
        return trailer_separator = std::move(v), *this;
    }
    BuilderSection& set_eof_marker(bool v) { return eof_marker = v, *this; }
};

class PdfBuilder {
public:
    enum class Kind { Free, Uncompressed, Compressed };
    struct Entry {
        Kind kind = Kind::Uncompressed;
        uint64_t field2 = 0; // offset, object-stream number, or next free object
        uint16_t field3 = 0; // generation, or index in the object stream
    };

    using Section = BuilderSection;

    explicit PdfBuilder(std::string_view header = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n") : out_(header) {}

    // Appends bytes as they are (junk, comments, damaged data).
    PdfBuilder& raw(std::string_view bytes) {
        out_ += bytes;
        return *this;
    }

    // "num gen obj\n<body>\nendobj\n"; the header offset becomes an in-use entry.
    uint64_t object(uint32_t num, std::string_view body, uint16_t gen = 0) {
        const uint64_t at = out_.size();
        out_ += fmt::format("{} {} obj\n", num, gen);
        out_ += body;
        out_ += "\nendobj\n";
        record(num, {Kind::Uncompressed, at, gen});
        return at;
    }

    // A stream object; `dict_entries` are written inside << >> before the /Length added here.
    uint64_t stream(uint32_t num, std::string_view dict_entries, std::string_view data,
                    uint16_t gen = 0) {
        std::string body = fmt::format("<< {} /Length {} >>\nstream\n", dict_entries, data.size());
        body += data;
        body += "\nendstream";
        return object(num, body, gen);
    }

    uint64_t flate_stream(uint32_t num, std::string_view dict_entries, std::string_view data,
                          uint16_t gen = 0) {
        return stream(num, fmt::format("{} /Filter /FlateDecode", dict_entries), flate(data), gen);
    }

    // An object stream holding `members` (number, object text); each member gets a compressed
    // entry pointing at this stream.
    uint64_t object_stream(uint32_t num,
                           const std::vector<std::pair<uint32_t, std::string>>& members,
                           bool compress = true) {
        std::string header;
        std::string objects;
        for (size_t i = 0; i < members.size(); ++i) {
            header += fmt::format("{} {} ", members[i].first, objects.size());
            objects += members[i].second;
            objects += '\n';
        }
        const std::string data = header + objects;
        const std::string dict =
            fmt::format("/Type /ObjStm /N {} /First {}", members.size(), header.size());
        const uint64_t at = compress ? flate_stream(num, dict, data) : stream(num, dict, data);
        for (size_t i = 0; i < members.size(); ++i)
            record(members[i].first, {Kind::Compressed, num, static_cast<uint16_t>(i)});
        return at;
    }

    // Entries of the next section that no object call makes: free numbers, wrong offsets.
    void set_entry(uint32_t num, Entry e) { record(num, e); }
    void free_entry(uint32_t num, uint16_t gen = 1, uint64_t next = 0) {
        record(num, {Kind::Free, next, gen});
    }
    void forget_entry(uint32_t num) { pending_.erase(num); }

    // The header offset of the latest object written with this number.
    uint64_t offset_of(uint32_t num) const { return offsets_.at(num); }
    size_t size() const { return out_.size(); }
    const std::string& str() const { return out_; }
    std::vector<uint8_t> data() const { return {out_.begin(), out_.end()}; }

    // Closes a revision with a classic section: "xref", subsections, trailer, startxref, %%EOF.
    // Gives the offset of "xref".
    uint64_t finish_classic(const Section& s = {}) {
        const uint64_t at = out_.size();
        out_ += "xref\n";
        write_classic_entries(take_pending(), s.eol);
        write_trailer_and_startxref(at, s, "");
        return at;
    }

    // Closes a revision with a cross-reference stream written as object `num`. Gives its offset.
    uint64_t finish_xref_stream(uint32_t num, const Section& s = {}) {
        const uint64_t at = out_.size();
        record(num, {Kind::Uncompressed, at, 0});
        write_xref_stream(num, take_pending(), s, true);
        finish_tail(at, s);
        return at;
    }

    // Closes a revision the way hybrid files do: the compressed entries go into a cross-reference
    // stream (object `stream_num`) named by /XRefStm, everything else into a classic section.
    uint64_t finish_hybrid(uint32_t stream_num, const Section& s = {}) {
        auto all = take_pending();
        std::map<uint32_t, Entry> classic;
        std::map<uint32_t, Entry> compressed;
        for (const auto& [n, e] : all) (e.kind == Kind::Compressed ? compressed : classic)[n] = e;
        const uint64_t stm_at = out_.size();
        classic[stream_num] = {Kind::Uncompressed, stm_at, 0};
        Section stream_section = s;
        stream_section.root.clear();
        stream_section.extra.clear();
        write_xref_stream(stream_num, compressed, stream_section, false);
        const uint64_t at = out_.size();
        out_ += "xref\n";
        write_classic_entries(classic, s.eol);
        write_trailer_and_startxref(at, s, fmt::format(" /XRefStm {}", stm_at));
        return at;
    }

    // Offset of the last section written.
    std::optional<uint64_t> last_section() const { return last_section_; }

private:
    void record(uint32_t num, Entry e) {
        pending_[num] = e;
        if (e.kind == Kind::Uncompressed) offsets_[num] = e.field2;
        max_number_ = std::max(max_number_, num);
    }

    std::map<uint32_t, Entry> take_pending() {
        auto out = std::move(pending_);
        pending_.clear();
        if (!last_section_ && !out.contains(0)) out[0] = {Kind::Free, 0, 65535};
        return out;
    }

    void write_classic_entries(const std::map<uint32_t, Entry>& entries, const std::string& eol) {
        for (auto it = entries.begin(); it != entries.end();) {
            auto run_end = it;
            uint32_t next = it->first;
            while (run_end != entries.end() && run_end->first == next) {
                ++run_end;
                ++next;
            }
            out_ += fmt::format("{} {}\n", it->first, next - it->first);
            for (; it != run_end; ++it) {
                const Entry& e = it->second;
                const char flag = e.kind == Kind::Free ? 'f' : 'n';
                out_ += fmt::format("{:010} {:05} {}{}", e.field2, e.field3, flag, eol);
            }
        }
    }

    std::string trailer_entries(const Section& s) const {
        std::string t = fmt::format("/Size {}", max_number_ + 1);
        if (!s.root.empty()) t += fmt::format(" /Root {}", s.root);
        if (!s.no_prev) {
            if (s.prev)
                t += fmt::format(" /Prev {}", *s.prev);
            else if (last_section_)
                t += fmt::format(" /Prev {}", *last_section_);
        }
        if (!s.extra.empty()) t += " " + s.extra;
        return t;
    }

    void write_trailer_and_startxref(uint64_t at, const Section& s, const std::string& more) {
        out_ += fmt::format("trailer{}<< {}{} >>\n", s.trailer_separator, trailer_entries(s), more);
        finish_tail(at, s);
    }

    void finish_tail(uint64_t at, const Section& s) {
        out_ += fmt::format("startxref\n{}\n", s.startxref.value_or(at));
        if (s.eof_marker) out_ += "%%EOF\n";
        last_section_ = at;
    }

    void write_xref_stream(uint32_t num, const std::map<uint32_t, Entry>& entries, const Section& s,
                           bool trailer) {
        const int w1 = s.offset_width;
        const int w2 = 2;
        std::string records;
        std::string index;
        for (auto it = entries.begin(); it != entries.end();) {
            auto run_end = it;
            uint32_t next = it->first;
            while (run_end != entries.end() && run_end->first == next) {
                ++run_end;
                ++next;
            }
            index += fmt::format("{} {} ", it->first, next - it->first);
            for (; it != run_end; ++it) {
                const Entry& e = it->second;
                records.push_back(static_cast<char>(e.kind == Kind::Free           ? 0
                                                    : e.kind == Kind::Uncompressed ? 1
                                                                                   : 2));
                for (int k = w1 - 1; k >= 0; --k)
                    records.push_back(static_cast<char>((e.field2 >> (8 * k)) & 0xFF));
                for (int k = w2 - 1; k >= 0; --k)
                    records.push_back(static_cast<char>((e.field3 >> (8 * k)) & 0xFF));
            }
        }
        if (!index.empty()) index.pop_back();
        std::string dict = fmt::format("/Type /XRef /W [1 {} {}] /Index [{}]", w1, w2, index);
        dict += ' '; // appended apart: g++ 12 warns falsely about " " + a temporary string
        dict += trailer ? trailer_entries(s) : fmt::format("/Size {}", max_number_ + 1);
        const size_t columns = static_cast<size_t>(1 + w1 + w2);
        if (s.compress) {
            dict += fmt::format(
                " /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns {} >>", columns);
            records = flate(png_up(records, columns));
        }
        const uint64_t at = out_.size();
        out_ += fmt::format("{} 0 obj\n<< {} /Length {} >>\nstream\n", num, dict, records.size());
        out_ += records;
        out_ += "\nendstream\nendobj\n";
        offsets_[num] = at;
    }

    std::string out_;
    std::map<uint32_t, Entry> pending_;
    std::map<uint32_t, uint64_t> offsets_;
    uint32_t max_number_ = 0;
    std::optional<uint64_t> last_section_;
};

// A document of `pages` pages under one Pages node: catalog 1, pages node 2, pages from 3 on,
// each page with the given extra entries. The caller closes it with a finish_* call.
inline void add_simple_pages(PdfBuilder& b, int pages,
                             std::string_view page_extra = "/MediaBox [0 0 612 792]") {
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += fmt::format("{} 0 R ", 3 + i);
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
    for (int i = 0; i < pages; ++i)
        b.object(static_cast<uint32_t>(3 + i),
                 fmt::format("<< /Type /Page /Parent 2 0 R {} >>", page_extra));
}

} // namespace kiln_test
