// Stand-in for the compound-file readers until they are built: a source that is a compound
// file is answered with the unsupported-format error naming its format, one that is not with
// the compound-file reader's header error, as the readers themselves would.
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "lib/legacy.hpp"

namespace office_kiln {

namespace {

constexpr std::array<uint8_t, 8> kCfbSignature = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// Nothing when the source starts with the compound-file signature, else the reader's error.
std::optional<CfbError> check_signature(const DocumentSource& source) {
    std::array<uint8_t, 8> head{};
    size_t got = 0;
    if (const auto* owned = std::get_if<std::vector<uint8_t>>(&source)) {
        got = std::min(owned->size(), head.size());
        std::memcpy(head.data(), owned->data(), got);
    } else if (const auto* span = std::get_if<std::span<const uint8_t>>(&source)) {
        got = std::min(span->size(), head.size());
        if (got) std::memcpy(head.data(), span->data(), got);
    } else {
        const auto& path = std::get<FileSourcePath>(source).path;
        std::ifstream in(path, std::ios::binary);
        if (!in) return CfbError::io(IoError::from_errno(errno ? errno : EIO));
        in.read(reinterpret_cast<char*>(head.data()), head.size());
        got = static_cast<size_t>(in.gcount());
    }
    if (got < head.size()) return CfbError::io(unexpected_eof_error());
    if (head != kCfbSignature) return CfbError::invalid_header("bad signature");
    return std::nullopt;
}

template <class Err, class T>
OfficeResult<std::shared_ptr<const T>> unbuilt(const DocumentSource& source,
                                               DocumentFormat format) {
    if (auto e = check_signature(source)) return std::unexpected(OfficeError(Err(std::move(*e))));
    return std::unexpected(OfficeError::unsupported_format(std::string(format_debug_name(format))));
}

} // namespace

OfficeResult<std::shared_ptr<const doc::DocDocument>> assemble_doc(DocumentSource source) {
    return unbuilt<DocError, doc::DocDocument>(source, DocumentFormat::Doc);
}
OfficeResult<std::shared_ptr<const xls::XlsDocument>> assemble_xls(DocumentSource source) {
    return unbuilt<XlsError, xls::XlsDocument>(source, DocumentFormat::Xls);
}
OfficeResult<std::shared_ptr<const ppt::PptDocument>> assemble_ppt(DocumentSource source) {
    return unbuilt<PptError, ppt::PptDocument>(source, DocumentFormat::Ppt);
}

// No document of these formats can be made yet, so these are never reached.
std::string legacy_plain_text(const doc::DocDocument&) {
    return {};
}
std::string legacy_plain_text(const xls::XlsDocument&) {
    return {};
}
std::string legacy_plain_text(const ppt::PptDocument&) {
    return {};
}
std::string legacy_markdown(const doc::DocDocument&) {
    return {};
}
std::string legacy_markdown(const xls::XlsDocument&) {
    return {};
}
std::string legacy_markdown(const ppt::PptDocument&) {
    return {};
}
DocumentIR legacy_to_ir(const doc::DocDocument&) {
    DocumentIR ir;
    ir.metadata.format = DocumentFormat::Doc;
    return ir;
}
DocumentIR legacy_to_ir(const xls::XlsDocument&) {
    DocumentIR ir;
    ir.metadata.format = DocumentFormat::Xls;
    return ir;
}
DocumentIR legacy_to_ir(const ppt::PptDocument&) {
    DocumentIR ir;
    ir.metadata.format = DocumentFormat::Ppt;
    return ir;
}

} // namespace office_kiln
