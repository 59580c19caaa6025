#include "objstm.hpp"

#include <vector>

#include "log.hpp"
#include "parser.hpp"
#include "util/text_lines.hpp"

namespace pdf_kiln {

namespace {

constexpr std::string_view kTarget = "pdf_kiln::objstm";

bool is_objstm_space(uint8_t c) {
    return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
}

// An optional sign and one or more digits, from `pos` on; empty when there is none.
std::string_view number_text(ByteView header, size_t& pos) {
    while (pos < header.size() && is_objstm_space(header[pos])) ++pos;
    size_t end = pos;
    if (end < header.size() && (header[end] == '+' || header[end] == '-')) ++end;
    const size_t digits = end;
    while (end < header.size() && header[end] >= '0' && header[end] <= '9') ++end;
    if (end == digits) return {};
    const std::string_view text = as_text(header.subspan(pos, end - pos));
    pos = end;
    return text;
}

struct Pair {
    uint32_t number;
    uint64_t offset;
};

} // namespace

Result<ObjectStreamMembers> parse_object_stream(const Object& object,
                                                const StreamDecryptor& decrypt) {
    const Stream* stream = object.as_stream();
    if (!stream) return fail(PdfError::invalid_pdf("object stream is not a Stream object"));
    const Dictionary& dict = stream->dict;
    if (const std::string* type = dict.get_name("Type"); type && *type != "ObjStm")
        return fail(
            PdfError::invalid_pdf(fmt::format("expected /Type /ObjStm, got /Type /{}", *type)));
    const auto n = dict.get_integer("N");
    if (!n) return fail(PdfError::invalid_pdf("object stream missing /N entry"));
    const auto first = dict.get_integer("First");
    if (!first) return fail(PdfError::invalid_pdf("object stream missing /First entry"));
    if (*n < 0 || *n > kMaxObjectStreamN)
        return fail(PdfError::invalid_pdf(fmt::format("invalid object stream /N value: {}", *n)));
    if (*first < 0 || *first > kMaxObjectStreamFirst)
        return fail(
            PdfError::invalid_pdf(fmt::format("invalid object stream /First value: {}", *first)));

    auto decoded = object.decode_stream_data(decrypt, 0, 0);
    if (!decoded) return fail(decoded.error());
    const ByteView data(*decoded);
    const auto first_at = static_cast<size_t>(*first);
    if (data.size() < first_at) {
        return fail(PdfError::invalid_pdf(
            fmt::format("object stream data too short: {} bytes, expected at least {}", data.size(),
                        first_at)));
    }

    const ByteView header = data.first(first_at);
    const auto count = static_cast<size_t>(*n);
    std::vector<Pair> pairs;
    pairs.reserve(std::min(count, header.size() / 2 + 1)); // a pair takes at least two bytes
    size_t pos = 0;
    for (size_t i = 0; i < count; ++i) {
        const std::string_view num = number_text(header, pos);
        if (num.empty())
            return fail(PdfError::parse_error(
                0, fmt::format("failed to parse object number for pair {}", i)));
        uint32_t number = 0;
        if (!util::parse_u32(num, number))
            return fail(PdfError::parse_error(0, fmt::format("invalid object number: {}", num)));
        const std::string_view off = number_text(header, pos);
        if (off.empty())
            return fail(
                PdfError::parse_error(0, fmt::format("failed to parse offset for pair {}", i)));
        uint64_t offset = 0;
        if (!util::parse_u64(off, offset))
            return fail(PdfError::parse_error(0, fmt::format("invalid offset: {}", off)));
        pairs.push_back({number, offset});
    }

    // Each member is parsed from its offset to the end of the data. A hostile header can point
    // many members at long objects (deeply nested strings, say), so the work spent is bounded
    // by a multiple of the data's size.
    const ByteView objects = data.subspan(first_at);
    const uint64_t budget = 16 * uint64_t{objects.size()} + (16u << 20);
    uint64_t spent = 0;
    ObjectStreamMembers members;
    for (const Pair& p : pairs) {
        if (p.offset >= objects.size()) {
            log::warn(kTarget, "Object {} offset {} is beyond stream data length {}", p.number,
                      p.offset, objects.size());
            continue;
        }
        if (spent > budget) {
            log::warn(kTarget,
                      "Object stream parsing budget exhausted; object {} at offset {} skipped",
                      p.number, p.offset);
            continue;
        }
        const ByteView from = objects.subspan(static_cast<size_t>(p.offset));
        auto parsed = parse_object(from);
        if (!parsed) {
            spent += from.size();
            log::warn(kTarget, "Failed to parse object {} from stream at offset {}: {}", p.number,
                      p.offset, parsed.error().display());
            continue;
        }
        spent += from.size() - parsed->first.size();
        members.insert_or_assign(p.number, std::move(parsed->second));
    }
    return members;
}

} // namespace pdf_kiln
