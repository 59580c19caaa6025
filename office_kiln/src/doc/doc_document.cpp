#include "doc/doc_document.hpp"

#include <fmt/format.h>

#include "doc/fib.hpp"
#include "doc/piece_table.hpp"
#include "util/text_lines.hpp"

namespace office_kiln::doc {

std::string clean_word_text(std::string_view text) {
    // Every character handled here is ASCII, and ASCII bytes never occur inside a multi-byte
    // UTF-8 sequence, so the text can be cleaned byte by byte.
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '\x07': out.push_back('\t'); break;
        case '\x0B':
        case '\x0C':
        case '\x0D': out.push_back('\n'); break;
        case '\x01':
        case '\x08':
        case '\x13':
        case '\x14':
        case '\x15': break;
        default: out.push_back(c);
        }
    }
    return out;
}

std::string DocDocument::to_markdown() const {
    std::string out;
    bool previous_empty = false;
    std::string_view rest = text;
    while (!rest.empty()) {
        const size_t lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
        if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        const std::string_view trimmed = pdf_kiln::util::trim_unicode(line);
        if (!trimmed.empty()) {
            out += trimmed;
            out += "\n\n";
        } else if (!previous_empty) {
            out.push_back('\n');
        }
        previous_empty = trimmed.empty();
    }
    return out;
}

std::expected<DocDocument, DocError> DocDocument::read(cfb::CompoundFile& file) {
    auto word = file.read_stream("WordDocument");
    if (!word) {
        if (word.error().kind() != CfbError::Kind::StreamNotFound)
            return std::unexpected(DocError(std::move(word.error())));
        return std::unexpected(DocError::missing_stream("WordDocument stream not found"));
    }
    // From here on every structure the text depends on must be there: a file cut short or
    // damaged fails with what is wrong rather than opening as an empty document.
    const auto fib = Fib::parse(*word);
    if (!fib) return std::unexpected(fib.error());
    if (fib->encrypted) return std::unexpected(DocError::encrypted());

    const char* preferred = fib->which_table_stream ? "1Table" : "0Table";
    const char* other = fib->which_table_stream ? "0Table" : "1Table";
    const char* table_name = preferred;
    auto table = file.read_stream(preferred);
    if (!table && table.error().kind() == CfbError::Kind::StreamNotFound) {
        table_name = other;
        table = file.read_stream(other);
    }
    if (!table) {
        if (table.error().kind() != CfbError::Kind::StreamNotFound)
            return std::unexpected(DocError(std::move(table.error())));
        return std::unexpected(DocError::invalid_piece_table(
            fmt::format("the file has no {} stream (nor {}) to hold it", preferred, other)));
    }

    // A CLX that overruns its stream by a little is cut at the end; one that starts outside
    // the stream or overruns it by more is no piece table at all.
    const uint64_t fc = fib->fc_clx, lcb = fib->lcb_clx, n = table->size();
    if (fc >= n || lcb == 0 || fc + lcb > n + 1024)
        return std::unexpected(DocError::invalid_piece_table(
            fmt::format("its {} bytes at offset {} do not lie inside the {}-byte {} stream", lcb,
                        fc, n, table_name)));
    const auto clx = std::span<const uint8_t>(*table).subspan(
        static_cast<size_t>(fc), static_cast<size_t>(std::min(n, fc + lcb) - fc));
    const auto pieces = PieceTable::parse(clx);
    if (!pieces) return std::unexpected(pieces.error());

    DocDocument doc;
    doc.text = clean_word_text(pieces->extract_text(*word, fib->ccp_text));
    if (doc.text.empty() && fib->ccp_text > 0 && !pieces->pieces.empty())
        return std::unexpected(DocError::invalid_piece_table(fmt::format(
            "none of the {} characters of the text lies inside the {}-byte WordDocument stream",
            fib->ccp_text, word->size())));
    if (auto data = file.read_stream("Data")) doc.images = extract_doc_images(*data);
    return doc;
}

std::vector<cfb::OfficeArtPicture> extract_doc_images(std::span<const uint8_t> data) {
    return cfb::scan_blip_bytes(data);
}

} // namespace office_kiln::doc
