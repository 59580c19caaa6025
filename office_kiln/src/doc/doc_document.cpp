#include "doc/doc_document.hpp"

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
    if (!word) return std::unexpected(DocError::missing_stream("WordDocument stream not found"));
    const auto fib = Fib::parse(*word);
    if (!fib) return DocDocument{};
    if (fib->encrypted) return std::unexpected(DocError::encrypted());

    const char* preferred = fib->which_table_stream ? "1Table" : "0Table";
    const char* other = fib->which_table_stream ? "0Table" : "1Table";
    auto table = file.read_stream(preferred);
    if (!table) table = file.read_stream(other);
    if (!table) return DocDocument{};

    // A CLX that overruns its stream by a little is cut at the end; one that starts outside
    // the stream or overruns it by more is no piece table at all.
    const uint64_t fc = fib->fc_clx, lcb = fib->lcb_clx, n = table->size();
    if (fc >= n || lcb == 0 || fc + lcb > n + 1024) return DocDocument{};
    const auto clx = std::span<const uint8_t>(*table).subspan(
        static_cast<size_t>(fc), static_cast<size_t>(std::min(n, fc + lcb) - fc));
    const auto pieces = PieceTable::parse(clx);
    if (!pieces) return DocDocument{};

    DocDocument doc;
    doc.text = clean_word_text(pieces->extract_text(*word, fib->ccp_text));
    if (auto data = file.read_stream("Data")) doc.images = extract_doc_images(*data);
    return doc;
}

std::vector<cfb::OfficeArtPicture> extract_doc_images(std::span<const uint8_t> data) {
    return cfb::scan_blip_bytes(data);
}

} // namespace office_kiln::doc
