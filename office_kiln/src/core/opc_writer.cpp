/*
 * Builds an OPC package in memory and hands it over as bytes or as a file. Adding a part records
 * its content type and puts its bytes into the ZIP at once, while relationships only gather in
 * builders, one for each source. finish() turns those builders, the package relationships and the
 * content types into the last entries and then closes the archive, so parts and relationships have
 * to be added before it is called.
 */
#include "core/opc_writer.hpp"

#include "util/utf8.hpp"

namespace office_kiln::core {

std::string sanitize_font_file_name(std::string_view name) {
    std::string out;
    size_t i = 0;
    // Each pass appends one byte for one character, so the limit counts characters of the name,
    // not its bytes.
    while (i < name.size() && out.size() < 40) {
        const auto b = static_cast<unsigned char>(name[i]);
        // Step over one character; a byte that starts no valid sequence counts as one.
        size_t len = 1;
        // The lead byte suggests the length; the check below falls back to one byte when the
        // sequence is cut off or invalid, so the loop still moves on.
        if (b >= 0xF0)
            len = 4;
        else if (b >= 0xE0)
            len = 3;
        else if (b >= 0xC0)
            len = 2;
        if (len > 1 &&
            (i + len > name.size() || !pdf_kiln::util::is_valid_utf8(name.substr(i, len))))
            len = 1;
        // Only single ASCII bytes can be kept: "Café 2" becomes "Caf__2", the two-byte "é" giving
        // one "_" and the space another.
        const bool keep = len == 1 && ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') ||
                                       (b >= '0' && b <= '9') || b == '-');
        out.push_back(keep ? static_cast<char>(b) : '_');
        i += len;
    }
    return out;
}

CoreResult<OpcWriter> OpcWriter::create() {
    auto zip = ZipWriter::create();
    if (!zip) return core_fail(std::move(zip.error()));
    return OpcWriter(std::move(*zip));
}

CoreResult<void> OpcWriter::add_part(const PartName& part, std::string_view content_type,
                                     std::vector<uint8_t> data) {
    content_types.add_override(part, content_type);
    return zip_.add_entry(part.entry_name(), std::move(data));
}

CoreResult<void> OpcWriter::add_part(const PartName& part, std::string_view content_type,
                                     std::string&& data) {
    content_types.add_override(part, content_type);
    return zip_.add_entry(part.entry_name(), std::move(data));
}

CoreResult<void> OpcWriter::add_named_part(std::string_view name, std::string_view content_type,
                                           std::vector<uint8_t> data) {
    auto part = PartName::create(name);
    if (!part) return core_fail(std::move(part.error()));
    return add_part(*part, content_type, std::move(data));
}

CoreResult<void> OpcWriter::add_named_part(std::string_view name, std::string_view content_type,
                                           std::string&& data) {
    auto part = PartName::create(name);
    if (!part) return core_fail(std::move(part.error()));
    return add_part(*part, content_type, std::move(data));
}

CoreResult<void> OpcWriter::add_named_part(std::string_view name, std::string_view content_type,
                                           DeflatedText&& text) {
    auto part = PartName::create(name);
    if (!part) return core_fail(std::move(part.error()));
    content_types.add_override(*part, content_type);
    return zip_.add_entry(part->entry_name(), std::move(text));
}

std::string OpcWriter::add_part_relationship(std::string_view source, std::string_view type,
                                             std::string_view target) {
    // Sources are keyed by their exact text, so a part must be spelled the same way each time for
    // its relationships to share one builder and one run of ids.
    auto it = part_rels_.find(source);
    if (it == part_rels_.end())
        it = part_rels_.emplace(std::string(source), RelationshipsBuilder{}).first;
    return it->second.add_internal(type, target);
}

std::string OpcWriter::add_external_part_relationship(std::string_view source,
                                                      std::string_view type,
                                                      std::string_view target) {
    auto it = part_rels_.find(source);
    if (it == part_rels_.end())
        it = part_rels_.emplace(std::string(source), RelationshipsBuilder{}).first;
    return it->second.add(type, target, TargetMode::External);
}

CoreResult<void> OpcWriter::add_embedded_fonts(std::string_view dir,
                                               const std::vector<EmbeddedFont>& fonts) {
    if (fonts.empty()) return {};
    constexpr std::string_view kFontType = "application/x-font-ttf";
    content_types.add_default("ttf", kFontType);
    for (size_t i = 0; i < fonts.size(); ++i) {
        // `dir` is joined as it stands, so it needs a leading "/" and, to name a folder, a
        // trailing one: "/word/fonts/" and a first font "Open Sans" give
        // "/word/fonts/font_1_Open_Sans.ttf". The number keeps names apart that sanitize to the
        // same text.
        auto name = PartName::create(
            fmt::format("{}font_{}_{}.ttf", dir, i + 1, sanitize_font_file_name(fonts[i].name)));
        if (!name) return core_fail(std::move(name.error()));
        if (auto r = add_part(*name, kFontType, fonts[i].data); !r) return r;
    }
    return {};
}

CoreResult<void> OpcWriter::write_collected() {
    for (const auto& [source, builder] : part_rels_) {
        if (builder.empty()) continue;
        auto part = PartName::create(source);
        if (!part) return core_fail(std::move(part.error()));
        const std::string rels_name = part->rels_part_name();
        // The part name loses its leading "/" to become an entry name. These entries go straight
        // to the ZIP and record no Override.
        if (auto r = zip_.add_entry(std::string_view(rels_name).substr(1), builder.to_xml()); !r)
            return r;
    }
    if (auto r = zip_.add_entry("_rels/.rels", package_rels.to_xml()); !r) return r;
    // Written after the parts, when no more Overrides are to come.
    return zip_.add_entry("[Content_Types].xml", content_types.to_xml());
}

CoreResult<std::vector<uint8_t>> OpcWriter::finish() {
    if (auto r = write_collected(); !r) return core_fail(std::move(r.error()));
    return zip_.finish();
}

CoreResult<void> OpcWriter::finish_to_file(const std::filesystem::path& path) {
    // The whole package is built before the file is touched, so a failure in finish() leaves an
    // existing file as it was.
    auto bytes = finish();
    if (!bytes) return core_fail(std::move(bytes.error()));
    return write_file_replacing(path, *bytes);
}

} // namespace office_kiln::core
