/*
 * Reads an OPC package out of a ZIP archive. Each way of opening ends in open(ZipArchive), which
 * parses the content types and package relationships once and keeps them beside the archive; other
 * parts are read from the archive on request. Those reads go through find_zip_entry(), which
 * tolerates names that differ in case or slash direction. The part that main_document_part()
 * returns can be given to read_part() and read_rels_for(), whose relationships lead on to further
 * parts.
 */
#include "core/opc.hpp"

#include <array>

#include "core/namespaces.hpp"
#include "core/xml.hpp"
#include "log.hpp"

namespace office_kiln::core {

namespace {

constexpr std::string_view kLogTarget = "office_kiln::core::opc";

// The main parts of DOCX, XLSX and PPTX, used only when the package has no officeDocument
// relationship. Other main types, such as macro-enabled ones, are not found by this fallback.
constexpr std::array<std::string_view, 3> kMainContentTypes = {
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml",
    "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml",
};

// Only a view: the vector must outlive it and must not be resized meanwhile.
std::string_view as_text(const std::vector<uint8_t>& b) {
    return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

char norm(char c) {
    if (c == '\\') return '/';
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
    return c;
}

} // namespace

bool entry_names_match(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (norm(a[i]) != norm(b[i])) return false;
    return true;
}

CoreResult<OpcPackage> OpcPackage::open(ZipArchive archive) {
    pdf_kiln::log::debug(kLogTarget, "OPC package opened, {} entries", archive.size());
    auto ct_bytes = read_zip_entry(archive, "[Content_Types].xml");
    if (!ct_bytes) return core_fail(std::move(ct_bytes.error()));
    auto ct = ContentTypes::parse(as_text(*ct_bytes));
    if (!ct) return core_fail(std::move(ct.error()));
    Relationships rels;
    // A missing, unreadable or empty "_rels/.rels" leaves the set empty, and main_document_part()
    // then falls back to the content types. One that can be read but not parsed fails the open.
    if (auto rels_bytes = read_zip_entry(archive, "_rels/.rels");
        rels_bytes && !rels_bytes->empty()) {
        auto parsed = Relationships::parse(as_text(*rels_bytes));
        if (!parsed) return core_fail(std::move(parsed.error()));
        rels = std::move(*parsed);
    }
    return OpcPackage(std::move(archive), std::move(*ct), std::move(rels));
}

CoreResult<OpcPackage> OpcPackage::open(std::vector<uint8_t> bytes) {
    auto a = ZipArchive::from_bytes(std::move(bytes));
    if (!a) return core_fail(std::move(a.error()));
    return open(std::move(*a));
}

CoreResult<OpcPackage> OpcPackage::open_borrowed(std::span<const uint8_t> bytes) {
    auto a = ZipArchive::from_borrowed(bytes);
    if (!a) return core_fail(std::move(a.error()));
    return open(std::move(*a));
}

CoreResult<OpcPackage> OpcPackage::open_file(const std::filesystem::path& path) {
    auto a = ZipArchive::from_file(path);
    if (!a) return core_fail(std::move(a.error()));
    return open(std::move(*a));
}

CoreResult<std::vector<uint8_t>> OpcPackage::read_zip_entry(ZipArchive& archive,
                                                            std::string_view name) {
    const std::optional<size_t> found = find_zip_entry(archive, name);
    if (!found) return core_fail(CoreError::missing_part(std::string(name)));
    return archive.read(*found, name);
}

CoreResult<std::vector<uint8_t>> OpcPackage::read_part(const PartName& part) {
    auto bytes = read_zip_entry(archive_, part.entry_name());
    if (!bytes) return bytes;
    pdf_kiln::log::trace(kLogTarget, "read_part '{}' ({} bytes)", part.view(), bytes->size());
    const std::string_view name = part.view();
    if (name.ends_with(".xml") || name.ends_with(".rels")) {
        // When transcoding yields nothing, the bytes are returned as they were read. Parts with
        // other suffixes, such as images, skip this step.
        if (auto text = xml::transcode_xml_to_utf8(as_text(*bytes))) {
            pdf_kiln::log::trace(kLogTarget, "read_part '{}': transcoded to UTF-8", name);
            return std::vector<uint8_t>(text->begin(), text->end());
        }
    }
    return bytes;
}

CoreResult<Relationships> OpcPackage::read_rels_for(const PartName& part) {
    const std::string rels_name = part.rels_part_name();
    // Entry names have no leading "/": the relationships of "/word/document.xml" are looked up as
    // "word/_rels/document.xml.rels".
    auto bytes = read_zip_entry(archive_, std::string_view(rels_name).substr(1));
    if (!bytes) {
        const CoreError& e = bytes.error();
        // Having no relationships is normal for a part, so both forms of "not found" become an
        // empty set; other errors are passed on.
        if (e.kind() == CoreError::Kind::MissingPart ||
            (e.kind() == CoreError::Kind::Zip && e.zip_error().is_file_not_found())) {
            pdf_kiln::log::trace(kLogTarget, "read_rels_for '{}': no rels file", part.view());
            return Relationships();
        }
        return core_fail(std::move(bytes.error()));
    }
    pdf_kiln::log::trace(kLogTarget, "read_rels_for '{}' ({} bytes)", part.view(), bytes->size());
    return Relationships::parse(as_text(*bytes));
}

CoreResult<PartName> OpcPackage::main_document_part() const {
    // Strict packages match too, because Relationships::parse() has already rewritten their types
    // to the transitional form.
    if (const Relationship* r = package_rels_.first_by_type(ns::kOfficeDocumentRelType)) {
        if (!r->target.empty() && r->target[0] == '/') return PartName::create(r->target);
        // Package relationships are relative to the root, so "word/document.xml" becomes
        // "/word/document.xml".
        std::string target(1, '/');
        target.append(r->target);
        return PartName::create(target);
    }
    for (const auto& [part, type] : content_types_.overrides) {
        for (auto main : kMainContentTypes) {
            if (type != main) continue;
            pdf_kiln::log::debug(kLogTarget,
                                 "main_document_part: fallback to Content_Types override '{}' ({})",
                                 part.view(), type);
            return part;
        }
    }
    return core_fail(CoreError::relationship_not_found("officeDocument relationship not found"));
}

bool OpcPackage::has_part(const PartName& part) const {
    // Looks at names only, so a true result does not promise that a read succeeds.
    return archive_.find_folded(part.entry_name()) != nullptr;
}

std::vector<PartName> OpcPackage::part_names() const {
    std::vector<PartName> out;
    out.reserve(archive_.size());
    for (const auto& e : archive_.entries()) {
        std::string name = e.name;
        for (auto& c : name)
            if (c == '\\') c = '/';
        if (!name.empty() && name.back() == '/') continue;
        // This name would pass PartName::create(), so it has to be dropped explicitly.
        if (ascii_iequals(name, "[Content_Types].xml")) continue;
        if (name.find("_rels/") != std::string::npos) continue;
        if (auto p = PartName::create("/" + name)) out.push_back(std::move(*p));
    }
    return out;
}

std::optional<size_t> OpcPackage::find_zip_entry(ZipArchive& archive, std::string_view name) {
    // The exact name wins, so two entries that differ only in case can each be reached by their
    // own spelling. Among folded matches the first that can_open_raw() accepts is taken, so an
    // entry it refuses does not hide a later one.
    if (auto exact = archive.find_exact(name)) return exact;
    if (const std::vector<size_t>* candidates = archive.find_folded(name))
        for (size_t i : *candidates)
            if (archive.can_open_raw(i)) return i;
    return std::nullopt;
}

std::string_view detect_image_extension(std::span<const uint8_t> b) {
    auto starts = [&](std::initializer_list<uint8_t> sig) {
        // The length test keeps short input in bounds; an empty span matches no signature and ends
        // as "png".
        if (b.size() < sig.size()) return false;
        size_t i = 0;
        for (uint8_t s : sig)
            if (b[i++] != s) return false;
        return true;
    };
    // Signatures of different formats start with different bytes, so the order of these tests does
    // not matter.
    if (starts({0x89, 0x50, 0x4E, 0x47})) return "png";
    if (starts({0xFF, 0xD8, 0xFF})) return "jpeg";
    if (starts({'G', 'I', 'F', '8', '7', 'a'}) || starts({'G', 'I', 'F', '8', '9', 'a'}))
        return "gif";
    if (starts({'B', 'M'})) return "bmp";
    if (starts({0xD7, 0xCD, 0xC6, 0x9A})) return "wmf";
    if (starts({0x01, 0x00, 0x00, 0x00})) return "emf";
    if (starts({'I', 'I', 0x2A, 0x00}) || starts({'M', 'M', 0x00, 0x2A})) return "tiff";
    return "png";
}

} // namespace office_kiln::core
