// Cross-reference data: the table that says where every object lives, the reader of classic
// cross-reference sections and the reader of cross-reference streams.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "document/source.hpp"
#include "error.hpp"
#include "object.hpp"
#include "util/int_hash.hpp"
#include "util/text_lines.hpp"

namespace pdf_kiln {

namespace decoders {
struct DecodeParams;
}

enum class XrefEntryType : uint8_t {
    Free = 0,
    Uncompressed = 1,
    Compressed = 2,
};

std::string_view xref_entry_type_name(XrefEntryType t); // "Free", "Uncompressed", "Compressed"

struct XrefEntry {
    XrefEntryType entry_type = XrefEntryType::Free;
    // Uncompressed: the byte position of the object header. Compressed: the number of the object
    // stream. Free: the first field of the entry (the next free object in a classic table).
    uint64_t offset = 0;
    // Uncompressed and Free: the generation. Compressed: the index within the object stream.
    uint16_t generation = 0;
    bool in_use = false;

    static XrefEntry uncompressed(uint64_t offset, uint16_t gen) {
        return {XrefEntryType::Uncompressed, offset, gen, true};
    }
    static XrefEntry compressed(uint32_t stream, uint16_t index) {
        return {XrefEntryType::Compressed, stream, index, true};
    }
    static XrefEntry free(uint64_t next, uint16_t gen) {
        return {XrefEntryType::Free, next, gen, false};
    }
    // Stands for an entry line that could not be read.
    static XrefEntry placeholder() { return free(0, 65535); }

    bool operator==(const XrefEntry&) const = default;
};

class XrefTable {
public:
    using Map = std::unordered_map<uint32_t, XrefEntry, util::IntHash>;

    XrefTable() = default;

    // Stores the entry, replacing one already held for the number.
    void add_entry(uint32_t number, XrefEntry entry) { entries_.insert_or_assign(number, entry); }
    const XrefEntry* get(uint32_t number) const;
    void reserve(size_t n) { entries_.reserve(n); }
    XrefEntry* get_mut(uint32_t number);
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    Map::const_iterator begin() const { return entries_.begin(); }
    Map::const_iterator end() const { return entries_.end(); }
    Map::iterator begin() { return entries_.begin(); }
    Map::iterator end() { return entries_.end(); }

    // Called on the table of a newer section with an older one: numbers this table lacks are
    // taken from `older`; everything held here stays (a newer Free entry included). The older
    // trailer is taken only when this table has none.
    void merge(XrefTable older);

    // The `n` smallest object numbers whose entry is in use, ascending. Memory stays at n + 1
    // numbers whatever the size of the table.
    std::vector<uint32_t> lowest_in_use(size_t n) const;

    std::optional<Dictionary> trailer;

private:
    Map entries_;
};

// Reads the classic section that begins at or shortly after `offset`.
Result<XrefTable> parse_traditional_xref(PdfSource& source, uint64_t offset);

// The offset at which cross-reference data really begins near `offset` (often `offset` itself).
Result<uint64_t> correct_xref_offset(PdfSource& source, uint64_t offset);

using util::split_lines_any_eol;

// The /Root reference of a trailer (a Dictionary or a Stream's dictionary), if any.
std::optional<ObjectRef> trailer_root_ref(const Object& trailer);
std::optional<ObjectRef> trailer_root_ref(const Dictionary& trailer);

// Reads the cross-reference stream whose object header begins at `offset`. The table's trailer
// is the stream's whole dictionary. Strict: any defect refuses the whole stream.
Result<XrefTable> parse_xref_stream(PdfSource& source, uint64_t offset);

// The value of the first /Length in a byte window when decimal digits follow it.
std::optional<uint64_t> find_length_value(ByteView window);

// Predictor parameters of a cross-reference stream's /DecodeParms value (a Dictionary, or an
// Array whose first element is a Dictionary). Never fails.
std::optional<decoders::DecodeParams> xref_stream_decode_params(const Object& value);

} // namespace pdf_kiln
