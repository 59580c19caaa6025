/*
 * Loads a whole package into maps, edits it there and builds a new ZIP from them. Both ways of
 * opening end in from_package, and save is save_to_bytes followed by replacing the file. parts_
 * holds the bytes and order_ the sequence in which they are written, so a name must be in both or
 * in neither; saving looks up each ordered name with at(), which throws on a missing one.
 * Relationship and content-type values stay as read and are decoded when compared, returned by
 * content_type_of or written. The text functions at the end touch no package state.
 */
#include "core/editable.hpp"

#include <fmt/format.h>

#include "core/opc.hpp"
#include "core/xml.hpp"
#include "core/zip.hpp"
#include "util/utf8.hpp"

namespace office_kiln::core {

namespace {

// Stored relationship and content-type values keep their references as written; the builders
// escape "&". Decoding first makes a rewrite carry the same value ("&amp;" stays "&amp;", not
// "&amp;amp;"); a value whose references cannot be decoded is kept as it was read.
std::string decoded(std::string_view raw) {
    if (raw.find('&') == std::string_view::npos) return std::string(raw);
    auto d = xml::unescape_text(raw);
    return d ? std::move(*d) : std::string(raw);
}

// Takes what stands between "&" and ";". A lone "#" is refused by the size test before
// append_reference judges the number; the decoded character in scratch is thrown away.
bool is_valid_reference(std::string_view name) {
    if (name == "lt" || name == "gt" || name == "amp" || name == "apos" || name == "quot")
        return true;
    std::string scratch;
    return name.size() >= 2 && name[0] == '#' && xml::append_reference(scratch, name).has_value();
}

} // namespace

CoreResult<EditablePackage> EditablePackage::from_package(OpcPackage& pkg) {
    EditablePackage ep;
    ep.content_types_ = pkg.content_types();
    ep.package_rels_ = pkg.package_rels();
    for (PartName& name : pkg.part_names()) {
        auto bytes = pkg.read_part(name);
        if (!bytes) return core_fail(std::move(bytes.error()));
        auto rels = pkg.read_rels_for(name);
        if (!rels) return core_fail(std::move(rels.error()));
        // Empty sets are not stored, so part_rels gives null for a part without relationships;
        // remove_part keeps to the same rule.
        if (!rels->empty()) ep.part_rels_.insert_or_assign(name, std::move(*rels));
        auto [it, inserted] = ep.parts_.insert_or_assign(name, std::move(*bytes));
        // A name met again keeps its first place and takes the later bytes; a second push would
        // write its entry twice.
        if (inserted) ep.order_.push_back(it->first);
    }
    return ep;
}

CoreResult<EditablePackage> EditablePackage::open(const std::filesystem::path& path) {
    auto pkg = OpcPackage::open_file(path);
    if (!pkg) return core_fail(std::move(pkg.error()));
    return from_package(*pkg);
}

CoreResult<EditablePackage> EditablePackage::open_from_bytes(std::vector<uint8_t> bytes) {
    auto pkg = OpcPackage::open(std::move(bytes));
    if (!pkg) return core_fail(std::move(pkg.error()));
    return from_package(*pkg);
}

const std::vector<uint8_t>* EditablePackage::get_part(const PartName& part) const {
    auto it = parts_.find(part);
    return it == parts_.end() ? nullptr : &it->second;
}

void EditablePackage::set_part(const PartName& part, std::vector<uint8_t> bytes) {
    auto [it, inserted] = parts_.insert_or_assign(part, std::move(bytes));
    if (inserted) order_.push_back(it->first);
}

void EditablePackage::remove_part(const PartName& part) {
    // For a part that is not held nothing changes, not even an Override or a relationship that
    // names it.
    if (parts_.erase(part) == 0) return;
    std::erase(order_, part);
    part_rels_.erase(part);
    if (content_types_.overrides.erase(part) != 0) std::erase(content_types_.override_order, part);
    // Makes the test for one source part, since a relative target depends on who holds it:
    // "media/a.png" held by "/word/document.xml" means "/word/media/a.png". External targets and
    // those that do not resolve never match, so they stay. The inner lambda keeps a reference to
    // source, which must outlive the remove_if call.
    auto points_at = [&](const PartName& source) {
        return [&](const Relationship& r) {
            if (r.target_mode == TargetMode::External) return false;
            auto target = PartName::resolve(source, decoded(r.target));
            return target && *target == part;
        };
    };
    // The package's own relationships resolve from the root, so "word/document.xml" there means
    // "/word/document.xml".
    static const PartName root = *PartName::create("/");
    package_rels_.remove_if(points_at(root));
    for (auto it = part_rels_.begin(); it != part_rels_.end();) {
        it->second.remove_if(points_at(it->first));
        // A part keeps an entry only while it has relationships.
        it = it->second.empty() ? part_rels_.erase(it) : std::next(it);
    }
}

std::string EditablePackage::content_type_of(const PartName& part) const {
    if (auto it = content_types_.overrides.find(part); it != content_types_.overrides.end())
        return decoded(it->second);
    const std::string_view name = part.view();
    const size_t dot = name.rfind('.');
    // The dot must lie in the last segment: in "/a.b/c" a slash follows it, so the part has no
    // extension and no Default applies.
    if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos) return {};
    if (auto it = content_types_.defaults.find(ascii_lowercase(name.substr(dot + 1)));
        it != content_types_.defaults.end())
        return decoded(it->second);
    return {};
}

void EditablePackage::set_content_type(const PartName& part, std::string content_type) {
    // The value is decoded again on reading and saving, so it must be given in stored form:
    // "&amp;" in it comes back as "&". A new name must also enter override_order, the list a save
    // walks.
    auto [it, inserted] = content_types_.overrides.insert_or_assign(part, std::move(content_type));
    if (inserted) content_types_.override_order.push_back(it->first);
}

const Relationships* EditablePackage::part_rels(const PartName& part) const {
    auto it = part_rels_.find(part);
    return it == part_rels_.end() ? nullptr : &it->second;
}

CoreResult<std::vector<uint8_t>> EditablePackage::save_to_bytes() const {
    auto zip = ZipWriter::create();
    if (!zip) return core_fail(std::move(zip.error()));
    for (const PartName& name : order_) {
        if (auto r = zip->add_entry(name.entry_name(), parts_.at(name)); !r)
            return core_fail(std::move(r.error()));
    }
    auto rebuild = [](const Relationships& rels) {
        RelationshipsBuilder b;
        // Ids are carried over, not numbered anew, because the parts' XML refers to its
        // relationships by id.
        for (const auto& r : rels.entries())
            b.add_with_id(decoded(r.id), decoded(r.rel_type), decoded(r.target), r.target_mode);
        return b.to_xml();
    };
    for (const PartName& name : order_) {
        auto it = part_rels_.find(name);
        if (it == part_rels_.end()) continue;
        const std::string rels_name = name.rels_part_name();
        // Part names begin with "/" and ZIP entry names do not, so the first character is dropped.
        if (auto r = zip->add_entry(std::string_view(rels_name).substr(1), rebuild(it->second)); !r)
            return core_fail(std::move(r.error()));
    }
    if (auto r = zip->add_entry("_rels/.rels", rebuild(package_rels_)); !r)
        return core_fail(std::move(r.error()));
    ContentTypesBuilder ct;
    for (const auto& [ext, type] : content_types_.defaults)
        ct.add_default(decoded(ext), decoded(type));
    for (const PartName& name : content_types_.override_order) {
        // The list only gives the sequence; a name in it without a map entry is skipped.
        auto it = content_types_.overrides.find(name);
        if (it == content_types_.overrides.end()) continue;
        auto part = PartName::create(decoded(it->first.view()));
        // If the decoded name is no valid part name, the stored spelling is written instead.
        ct.add_override(part ? std::move(*part) : it->first, decoded(it->second));
    }
    if (auto r = zip->add_entry("[Content_Types].xml", ct.to_xml()); !r)
        return core_fail(std::move(r.error()));
    return zip->finish();
}

CoreResult<void> EditablePackage::save(const std::filesystem::path& path) const {
    auto bytes = save_to_bytes();
    if (!bytes) return core_fail(std::move(bytes.error()));
    return write_file_replacing(path, *bytes);
}

std::string escape_character_data(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '<') {
            out += "&lt;";
        } else if (c == '&') {
            // The limit of 12 leaves at most 11 characters between "&" and ";". In "a & b;" the "
            // b" is no reference, so the "&" becomes "&amp;"; "&lt;" passes as it stands and will
            // read as "<". Only the "&" is handled here, and the loop copies the rest.
            const size_t semi = text.find(';', i + 1);
            const bool ref = semi != std::string_view::npos && semi - i <= 12 &&
                             is_valid_reference(text.substr(i + 1, semi - i - 1));
            out += ref ? "&" : "&amp;";
        } else if (c == '>') {
            out += "&gt;";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

CoreResult<void> check_replacement_text(std::string_view text) {
    if (auto bad = check_utf8(text)) return core_fail(CoreError::utf8(*bad));
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        uint32_t excluded = 0x110000; // none
        // Bytes of a multi-byte UTF-8 sequence are all 0x80 or above, so this test meets real
        // control characters only.
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            excluded = c;
        } else if (c == 0xEF && i + 2 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) == 0xBF &&
                   (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
            // U+FFFE is EF BF BE and U+FFFF is EF BF BF; the mask above accepts both last bytes,
            // and the low bit tells them apart: 0xBE gives 0xFFFE, 0xBF gives 0xFFFF.
            excluded = 0xFFFE | (static_cast<unsigned char>(text[i + 2]) & 1u);
        }
        if (excluded != 0x110000)
            return core_fail(CoreError::xml(fmt::format(
                "the replacement text holds U+{:04X}, which XML 1.0 cannot hold", excluded)));
    }
    return {};
}

// p marks how far the input has been copied out. Each round copies up to the end of an opening
// tag, rewrites the run and sets p to its closing tag, which goes out with the next piece. When a
// tag or element has no end, the loop stops and the rest is copied unchanged.
std::pair<std::string, uint64_t> replace_run_text(std::string_view text, std::string_view element,
                                                  std::string_view find, std::string_view replace) {
    std::string open(1, '<');
    open.append(element);
    std::string close("</");
    close.append(element);
    close.push_back('>');
    const std::string safe_replace = escape_character_data(replace);
    std::string out;
    out.reserve(text.size());
    uint64_t count = 0;
    size_t p = 0;
    for (;;) {
        const size_t s = text.find(open, p);
        if (s == std::string_view::npos) break;
        const size_t gt = text.find('>', s);
        if (gt == std::string_view::npos) break;
        const size_t e = gt + 1;
        const size_t after = s + open.size();
        const char next = after < text.size() ? text[after] : '\0';
        // The search text has no ">" so that tags with attributes are found, but "<w:t" then also
        // hits "<w:tbl>"; the character after it must end the name.
        const bool ours = next == '>' || next == '/' || next == ' ' || next == '\t' ||
                          next == '\r' || next == '\n';
        // An empty element such as "<w:t/>" has no closing tag, and searching for one would run on
        // into a later element.
        if (!ours || text[gt - 1] == '/') {
            out.append(text.substr(p, e - p));
            p = e;
            continue;
        }
        const size_t c = text.find(close, e);
        if (c == std::string_view::npos) break;
        out.append(text.substr(p, e - p));
        const std::string_view run = text.substr(e, c - e);
        if (find.empty()) {
            // An empty search text occurs at every character boundary.
            size_t i = 0;
            // One replacement goes before the first character and one after each: "ab" with "-"
            // gives "-a-b-" and a count of 3, an empty run gives 1. The lead byte tells the length
            // of a UTF-8 sequence, cut to what is left of the run.
            out.append(safe_replace);
            ++count;
            while (i < run.size()) {
                size_t len = 1;
                const auto b = static_cast<unsigned char>(run[i]);
                if (b >= 0xF0)
                    len = 4;
                else if (b >= 0xE0)
                    len = 3;
                else if (b >= 0xC0)
                    len = 2;
                len = std::min(len, run.size() - i);
                out.append(run.substr(i, len));
                out.append(safe_replace);
                ++count;
                i += len;
            }
        } else {
            size_t q = 0;
            for (;;) {
                const size_t hit = run.find(find, q);
                if (hit == std::string_view::npos) break;
                out.append(run.substr(q, hit - q));
                out.append(safe_replace);
                ++count;
                // The search goes on behind the match in the old text, so inserted text is not
                // searched: "aaa" with "aa" replaced by "b" gives "ba", count 1.
                q = hit + find.size();
            }
            out.append(run.substr(q));
        }
        p = c;
    }
    out.append(text.substr(p));
    return {std::move(out), count};
}

} // namespace office_kiln::core
