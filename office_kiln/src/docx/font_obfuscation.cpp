/*
 * Turns the GUIDs of a font table into XOR keys and makes such GUIDs for new fonts. Reading goes
 * from the main part's relationships to the font table, then through the table's own relationships
 * to each font part, which is mapped to its parsed key. The text make_font_key returns has the
 * braced form parse_font_key accepts, so writer and reader can reach the same key for
 * xor_font_header.
 */
#include "docx/font_obfuscation.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "core/hex_digit.hpp"
#include "core/namespaces.hpp"
#include "core/xml.hpp"
#include "docx/libuuid.hpp"

namespace office_kiln::docx {

namespace {

// A fixed namespace for the name-based GUIDs of font keys.
constexpr uuid_t kFontKeyNamespace = {0x6b, 0x69, 0x6c, 0x6e, 0x2d, 0x66, 0x6f, 0x6e,
                                      0x74, 0x2d, 0x6b, 0x65, 0x79, 0x2d, 0x76, 0x31};

} // namespace

std::optional<FontKey> parse_font_key(std::string_view guid) {
    // 38 characters are the 36 of the bare GUID plus two braces; a lone brace fails one of the
    // length checks.
    if (guid.size() == 38) {
        if (guid.front() != '{' || guid.back() != '}') return std::nullopt;
        guid = guid.substr(1, 36);
    }
    if (guid.size() != 36) return std::nullopt;
    std::string digits;
    for (size_t i = 0; i < guid.size(); ++i) {
        const bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash_place) {
            if (guid[i] != '-') return std::nullopt;
            continue;
        }
        if (core::hex_digit(guid[i]) < 0) return std::nullopt;
        digits.push_back(guid[i]);
    }
    FontKey key{};
    // Pairs are taken from the end: key[0] comes from digits 30 and 31, key[15] from digits 0 and
    // 1. The loop above has let exactly 32 hex digits through.
    for (size_t i = 0; i < 16; ++i)
        key[i] = static_cast<uint8_t>(core::hex_digit(digits[30 - 2 * i]) * 16 +
                                      core::hex_digit(digits[31 - 2 * i]));
    return key;
}

// A name-based GUID (version 5) over the font's name and a digest of its program.
std::string make_font_key(std::string_view name, std::span<const uint8_t> data) {
    // FNV-1a over the program: enough to tell fonts of one name apart, and linear.
    uint64_t digest = 0xcbf29ce484222325ull;
    // The unsigned product wraps modulo 2^64, as the hash intends.
    for (const uint8_t b : data) digest = (digest ^ b) * 0x100000001b3ull;
    std::string input(name);
    input.push_back('\0');
    // Lowest byte first by shifting, so the input, and with it the GUID, does not depend on the
    // machine's byte order.
    for (int i = 0; i < 8; ++i) input.push_back(static_cast<char>(digest >> (8 * i)));
    for (int i = 0; i < 8; ++i)
        input.push_back(static_cast<char>(uint64_t{data.size()} >> (8 * i)));
    const Libuuid* uuid = libuuid();
    // No key can be made without it; the save fails as a whole, naming the library.
    if (!uuid)
        throw std::runtime_error(std::string(kLibuuidUnavailable) + " (" + kLibuuidSoname + ")");
    uuid_t id;
    uuid->uuid_generate_sha1(id, kFontKeyNamespace, input.data(), input.size());
    // 36 characters and the terminating NUL, which is not copied into the key.
    char text[37];
    uuid->uuid_unparse_upper(id, text);
    std::string key = "{";
    key.append(text, 36);
    key.push_back('}');
    return key;
}

void xor_font_header(std::span<uint8_t> data, const FontKey& key) {
    const size_t n = std::min<size_t>(data.size(), 32);
    // Byte 16 starts the key again: a 20-byte program has bytes 16 to 19 XORed with key[0] to
    // key[3].
    for (size_t i = 0; i < n; ++i) data[i] ^= key[i % 16];
}

FontKeyMap read_font_keys(core::OpcPackage& package, const core::PartName& main,
                          const core::Relationships& main_rels) {
    FontKeyMap keys;
    std::string type(core::ns::kTransitionalRelPrefix);
    type += "fontTable";
    const core::Relationship* rel = main_rels.first_by_type(type);
    if (!rel || rel->target_mode == core::TargetMode::External) return keys;
    auto table = core::PartName::resolve(main, rel->target);
    if (!table || !package.has_part(*table)) return keys;
    auto bytes = package.read_part(*table);
    if (!bytes) return keys;
    auto table_rels = package.read_rels_for(*table);
    if (!table_rels) return keys;
    const std::string_view xml(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    core::xml::Reader reader(xml, core::xml::office_reader_settings());
    for (;;) {
        auto ev = core::xml::next_event(reader);
        // Malformed XML ends the scan just as the end of the table does; keys found before it are
        // kept.
        if (!ev || ev->kind == core::xml::EventKind::Eof) break;
        if (ev->kind != core::xml::EventKind::Start && ev->kind != core::xml::EventKind::Empty)
            continue;
        // embedRegular, embedBold, embedItalic, embedBoldItalic.
        if (!ev->local_name().starts_with("embed")) continue;
        const core::xml::StartTag tag = ev->tag();
        auto id = core::xml::get_attr(tag, "r:id");
        auto key_text = core::xml::get_attr(tag, "w:fontKey");
        if (!id || !*id || !key_text || !*key_text) continue;
        const auto key = parse_font_key(**key_text);
        if (!key) continue;
        const core::Relationship* font = table_rels->get(**id);
        if (!font || font->target_mode == core::TargetMode::External) continue;
        // The target is resolved against the font table, whose relationships these are, not
        // against the main part.
        auto part = core::PartName::resolve(*table, font->target);
        if (!part) continue;
        // Where several entries name one font part, the last usable key wins.
        keys.insert_or_assign(std::move(*part), *key);
    }
    return keys;
}

} // namespace office_kiln::docx
