#include "lib/save_as.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "core/editable.hpp"
#include "core/namespaces.hpp"
#include "core/opc_writer.hpp"
#include "ir_from_markdown.hpp"
#include "ir_to_docx.hpp"
#include "ir_to_pptx.hpp"
#include "ir_to_xlsx.hpp"
#include "log.hpp"
#include "pptx/write_model.hpp"
#include "xls/workbook.hpp"
#include "xls_to_xlsx.hpp"
#include "xlsx/write_model.hpp"

namespace office_kiln {

namespace {

constexpr std::string_view kLogTarget = "office_kiln";

// The main part's content type of the plain document of each package format: a template,
// macro-enabled or slide-show package saved under the plain extension becomes that document,
// as the applications refuse a package whose main part disagrees with its extension.
std::string_view plain_main_content_type(DocumentFormat f) {
    switch (f) {
    case DocumentFormat::Docx:
        return "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";
    case DocumentFormat::Xlsx:
        return "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";
    default:
        return "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+"
               "xml";
    }
}

// Parts that only a macro-enabled package may hold: the VBA project, its signatures and data,
// and Word's macro key bindings and toolbars.
bool is_macro_part_type(std::string_view type) {
    static constexpr std::array<std::string_view, 7> kTypes = {
        "application/vnd.ms-office.vbaProject",
        "application/vnd.ms-office.vbaProjectSignature",
        "application/vnd.ms-office.vbaProjectSignatureAgile",
        "application/vnd.ms-office.vbaProjectSignatureV3",
        "application/vnd.ms-word.vbaData+xml",
        "application/vnd.ms-word.keyMapCustomizations+xml",
        "application/vnd.ms-word.attachedToolbars",
    };
    for (const auto t : kTypes)
        if (core::ascii_iequals(t, type)) return true;
    return false;
}

// Makes the copied package the plain document of `f`: the main part gets the plain content
// type and the macro parts go, with every relationship to them.
void make_plain_document(core::EditablePackage& pkg, DocumentFormat f) {
    static const core::PartName root = *core::PartName::create("/");
    if (const auto* r = pkg.package_rels().first_by_type(core::ns::kOfficeDocumentRelType)) {
        auto main = core::PartName::resolve(root, r->target);
        if (main && pkg.get_part(*main) &&
            !core::ascii_iequals(pkg.content_type_of(*main), plain_main_content_type(f)))
            pkg.set_content_type(*main, std::string(plain_main_content_type(f)));
    }
    std::vector<core::PartName> macros;
    for (const core::PartName& name : pkg.part_order())
        if (is_macro_part_type(pkg.content_type_of(name))) macros.push_back(name);
    for (const auto& name : macros) pkg.remove_part(name);
}

OfficeError format_error(DocumentFormat f, CoreError e) {
    if (f == DocumentFormat::Xlsx) return XlsxError(std::move(e));
    if (f == DocumentFormat::Pptx) return PptxError(std::move(e));
    return DocxError(std::move(e));
}

// The package's bytes as they were when the document was opened; nothing, with the reason in
// `why`, when they cannot be had again.
std::optional<std::vector<uint8_t>> origin_bytes(const PackageOrigin& origin, std::string& why) {
    if (const auto* bytes = std::get_if<std::shared_ptr<const std::vector<uint8_t>>>(&origin))
        return **bytes;
    const auto* file = std::get_if<PackageFile>(&origin);
    if (!file) return std::nullopt;
    const int fd = ::open(file->path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = fmt::format("the file it was opened from cannot be read again: {}",
                          IoError::from_errno(errno).message);
        return std::nullopt;
    }
    struct stat st {};
    std::vector<uint8_t> out;
    bool ok = ::fstat(fd, &st) == 0;
    if (ok && !(FileStamp{st.st_dev, st.st_ino, st.st_size,
                          int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec} ==
                file->stamp)) {
        why = "the file it was opened from has changed since";
        ok = false;
    }
    if (ok) {
        out.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (got < out.size()) {
            const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        if (got != out.size()) {
            why = "the file it was opened from cannot be read again";
            ok = false;
        }
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    return out;
}

} // namespace

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileStamp{st.st_dev, st.st_ino, st.st_size,
                     int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
}

PackageOrigin package_origin(const Document& doc, const std::filesystem::path& path,
                             const std::optional<FileStamp>& before) {
    if (!is_package_format(doc.format()) || !before) return {};
    // A file changed while it was read may not hold what the document shows.
    if (file_stamp(path) != before) return {};
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    if (ec) return {};
    return PackageFile{std::move(absolute), *before};
}

OfficeResult<void> write_ir_as(DocumentIR ir, DocumentFormat f, const std::filesystem::path& path) {
    // The IR goes as soon as the writer's model is built: the two are never held together with
    // the package being written.
    if (f == DocumentFormat::Xlsx) {
        auto book = xlsx_from_ir(ir);
        ir = {};
        auto r = book.save(path);
        if (!r) return std::unexpected(OfficeError(XlsxError(std::move(r.error()))));
        return {};
    }
    if (f == DocumentFormat::Pptx) {
        auto deck = pptx_from_ir(ir);
        ir = {};
        auto r = deck.save(path);
        if (!r) return std::unexpected(OfficeError(std::move(r.error())));
        return {};
    }
    auto opc = core::OpcWriter::create();
    if (!opc) return std::unexpected(OfficeError(DocxError(std::move(opc.error()))));
    auto writer = docx_from_ir(std::move(ir));
    ir = {};
    auto r = writer.write_package_to_file(std::move(*opc), path);
    if (!r) return std::unexpected(OfficeError(DocxError(std::move(r.error()))));
    return {};
}

OfficeResult<void> write_markdown_as(std::string_view markdown, DocumentFormat f,
                                     const std::filesystem::path& path,
                                     const std::optional<std::filesystem::path>& base) {
    // The DOCX writer reads long paragraphs packed, as the reader can make them.
    return write_ir_as(markdown_to_ir(markdown, f, base, f == DocumentFormat::Docx), f, path);
}

OfficeResult<std::vector<std::string>> save_document_as(const Document& doc, PackageOrigin& origin,
                                                        DocumentFormat target,
                                                        const std::filesystem::path& path) {
    std::vector<std::string> warnings = doc.warnings();
    if (doc.format() == target && !std::holds_alternative<std::monostate>(origin)) {
        std::string why;
        if (auto bytes = origin_bytes(origin, why)) {
            std::shared_ptr<const std::vector<uint8_t>> kept;
            if (const auto* file = std::get_if<PackageFile>(&origin)) {
                std::error_code ec;
                if (std::filesystem::equivalent(file->path, path, ec))
                    kept = std::make_shared<const std::vector<uint8_t>>(*bytes);
            }
            auto pkg = core::EditablePackage::open_from_bytes(std::move(*bytes));
            if (pkg) {
                make_plain_document(*pkg, target);
                if (auto r = pkg->save(path); !r)
                    return std::unexpected(format_error(target, std::move(r.error())));
                if (kept) origin = std::move(kept);
                return warnings;
            }
            why = fmt::format("its package cannot be copied: {}", pkg.error().message());
        }
        // The document as read can still be written; what only the package held is not.
        warnings.push_back(fmt::format("saved from the document as read, since {}; what the "
                                       "conversion does not carry is missing",
                                       why));
        pdf_kiln::log::warn(kLogTarget, "save as {}: {}", format_debug_name(target),
                            warnings.back());
    }
    // A workbook's cells keep their addresses, types and number formats, which the IR's tables
    // of texts cannot carry.
    if (doc.format() == DocumentFormat::Xls && target == DocumentFormat::Xlsx) {
        const auto& book = std::get<std::shared_ptr<const xls::XlsDocument>>(doc.payload());
        if (auto r = xlsx_from_xls(*book).save(path); !r)
            return std::unexpected(OfficeError(XlsxError(std::move(r.error()))));
        return warnings;
    }
    if (auto r = write_ir_as(doc.to_ir(), target, path); !r) return std::unexpected(r.error());
    return warnings;
}

} // namespace office_kiln
