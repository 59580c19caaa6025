/*
 * Signs a PDF in memory by laying out the whole new file first and asking for the signature last.
 * The signature dictionary starts with a fixed-width /ByteRange and a zero-filled /Contents, so
 * its length, and with it every later offset, is known before the real values are. sign_bytes
 * writes the range before it collects the covered bytes, because the range lies inside them. The
 * producer then signs those bytes, and its container goes into the gap they leave out.
 */
#include "signatures/sign_bytes.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "document/document.hpp"
#include "signatures/revision.hpp"
#include "source.hpp"

namespace pdf_kiln::signatures {

namespace {

// Four numbers of ten digits and three spaces, 43 characters: the width that fill_byte_range must
// reproduce.
constexpr std::string_view kRangePlaceholder = "0000000000 0000000000 0000000000 0000000000";
// Far above any container; keeps a mistaken setting from asking for an enormous buffer.
constexpr uint64_t kMaxPlaceholder = uint64_t{1} << 26;

// /ByteRange and /Contents come before the caller's texts, so the searches for the first match
// find these entries. The texts are written in hexadecimal and cannot close the dictionary.
std::string signature_dictionary(const SigningConfig& config, uint32_t number) {
    std::string d = fmt::format("{} 0 obj\n<< /Type /Sig\n/Filter /Adobe.PPKLite\n/SubFilter /{}\n"
                                "/ByteRange [{}]\n/Contents <",
                                number, sub_filter_name(config.sub_filter), kRangePlaceholder);
    // placeholder_len counts the angle brackets too, so the zeros are two fewer. The caller must
    // have checked that it is at least 2.
    d.append(static_cast<size_t>(config.placeholder_len - 2), '0');
    d += ">\n";
    auto text = [&](std::string_view key, const std::optional<std::string>& value) {
        if (value) d += fmt::format("/{} {}\n", key, encode_hex_text_string(*value));
    };
    text("Reason", config.reason);
    text("Location", config.location);
    text("Name", config.signer_name);
    text("ContactInfo", config.contact_info);
    d += fmt::format("/M ({})\n>>\nendobj\n", format_signing_time());
    return d;
}

// The index of the '<' that opens the /Contents value.
std::optional<size_t> contents_position(std::string_view dict) {
    static constexpr std::string_view kKey = "/Contents ";
    size_t i = dict.find(kKey);
    if (i == std::string_view::npos) return std::nullopt;
    i += kKey.size();
    while (i < dict.size() &&
           (dict[i] == ' ' || dict[i] == '\t' || dict[i] == '\n' || dict[i] == '\r'))
        ++i;
    if (i >= dict.size() || dict[i] != '<') return std::nullopt;
    return i;
}

} // namespace

// Padding sets only a minimum width, so an eleven-digit value makes the text longer than 43
// characters. That is refused before anything is replaced, because a longer text would shift
// /Contents and every offset after it.
Status fill_byte_range(std::string& dict, const ByteRange& range) {
    const std::string values =
        fmt::format("{:>10} {:>10} {:>10} {:>10}", range[0], range[1], range[2], range[3]);
    const size_t at = dict.find(kRangePlaceholder);
    if (values.size() != kRangePlaceholder.size() || at == std::string::npos)
        return fail(
            PdfError::invalid_pdf("replacement must have the same length as the placeholder"));
    dict.replace(at, values.size(), values);
    return {};
}

Result<SignedFile> sign_bytes(ByteView document, const SigningConfig& config,
                              const SignatureProducer& producer) {
    const auto prev = find_startxref_in_tail(document);
    if (!prev) return fail(PdfError::invalid_pdf("cannot find startxref in existing PDF"));

    // The document and its copy of the input live only in this block and are released before the
    // output is built; the plan keeps its own data.
    RevisionPlan plan;
    {
        auto doc = PdfDocument::open(PdfSource::memory(Bytes(document.begin(), document.end())));
        if (!doc) return fail(doc.error());
        auto planned = plan_signed_revision(**doc, "cannot find /Root ref in existing PDF");
        if (!planned) return fail(planned.error());
        plan = std::move(*planned);
    }

    if (config.placeholder_len < 2 || config.placeholder_len > kMaxPlaceholder)
        return fail(PdfError::invalid_pdf("cannot find /Contents in built sig dict"));
    std::string dict = signature_dictionary(config, plan.next_number);
    const auto contents = contents_position(dict);
    if (!contents) return fail(PdfError::invalid_pdf("cannot find /Contents in built sig dict"));

    const uint64_t base = document.size();
    const RevisionTail tail = build_revision_tail(plan, *prev, base, dict.size(), false);
    const uint64_t total = base + dict.size() + tail.size();
    // The gap runs from '<' through '>'. For a document of 10000 bytes, /Contents at 200 in the
    // dictionary, a placeholder of 8194 and a total of 20000, the range is 0, 10200, 18394, 1606.
    const uint64_t placeholder_at = base + *contents;
    const ByteRange range{0, placeholder_at, placeholder_at + config.placeholder_len,
                          total - (placeholder_at + config.placeholder_len)};
    // No range value or table offset exceeds the total, so a total below this limit keeps them all
    // within ten digits.
    if (total >= kMaxSignedFileSize)
        return fail(
            PdfError::invalid_pdf("replacement must have the same length as the placeholder"));
    if (auto filled = fill_byte_range(dict, range); !filled) return fail(filled.error());

    SignedFile out;
    out.file.reserve(static_cast<size_t>(total));
    out.file.insert(out.file.end(), document.begin(), document.end());
    // The same order in which build_revision_tail counted its offsets.
    for (std::string_view piece :
         {std::string_view(dict), std::string_view(tail.field), std::string_view(tail.catalog),
          std::string_view(tail.xref), std::string_view(tail.trailer), std::string_view(tail.end)})
        out.file.insert(out.file.end(), piece.begin(), piece.end());

    auto covered = collect_signed_ranges(out.file, range);
    if (!covered) return fail(covered.error());
    auto container = producer(config, *covered);
    if (!container) return fail(container.error());
    // The gap is outside the covered ranges, so filling it after signing leaves the signed bytes
    // as they were.
    if (auto written = insert_signature_hex(config, out.file, placeholder_at, *container); !written)
        return fail(written.error());
    out.signature = std::move(*container);
    return out;
}

} // namespace pdf_kiln::signatures
