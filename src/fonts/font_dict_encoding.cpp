// The /Encoding entry of a font dictionary: named encodings, encoding dictionaries with
// /BaseEncoding and /Differences, embedded CMaps, and the merge with the program's own
// built-in encoding.
#include <fmt/format.h>

#include "fonts/character_mapper.hpp"
#include "fonts/cmap.hpp"
#include "fonts/font_dict_internal.hpp"
#include "fonts/glyph_names.hpp"
#include "fonts/scalar.hpp"
#include "log.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::fonts::detail {

namespace {

// Vertical CMap names end in "-V", as in Identity-V, except for the predefined CMap called just
// "V". A plain suffix test on "V" would also catch unrelated names that happen to end in that
// letter.
bool is_vertical_name(std::string_view name) {
    return name.ends_with("-V") || name == "V";
}

// Codes for which the encoding defines no character are left out, so a name the lookup doesn't
// know gives an empty map. The counter is wider than a byte because a uint8_t would wrap from 255
// to 0 and never end the loop.
CodeCharMap named_table(std::string_view name) {
    CodeCharMap map;
    for (unsigned code = 0; code < 256; ++code)
        if (auto c = named_encoding_char(name, static_cast<uint8_t>(code)))
            map.emplace(static_cast<uint8_t>(code), *c);
    return map;
}

// Writing mode of an embedded CMap stream, or of an encoding dictionary (which has no program
// to read: only its /CMapName can say).
bool embedded_cmap_vertical(const Object& obj) {
    // The writing mode stated inside the CMap program takes precedence, and 1 means vertical.
    // /CMapName decides only if the program states no mode; a stream that can't be decoded counts
    // as horizontal.
    if (obj.is_stream()) {
        auto data = obj.decode_stream_data({}, 0, 0);
        if (!data) return false;
        const std::string text = util::utf8_lossy(*data);
        if (auto wmode = parse_cmap_wmode(text)) return *wmode == 1;
    }
    const Dictionary* dict = obj.as_dict();
    const std::string* name = dict ? dict->get_name("CMapName") : nullptr;
    return name && is_vertical_name(*name);
}

// Text of a /Differences name that the glyph-name lookup does not know.
std::optional<std::string> compound_text(std::string_view name) {
    // Without an underscore there is nothing to split, and the whole name goes to the text lookup.
    if (name.find('_') == std::string_view::npos) return glyph_name_to_text(name);
    std::string text;
    size_t start = 0;
    // Looks up each part between underscores and joins the characters: "T_h" gives "T" and "h",
    // hence "Th". One unknown part discards the whole result, so no shortened text is ever
    // returned.
    while (true) {
        const size_t end = name.find('_', start);
        const std::string_view part = name.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        auto c = glyph_name_to_unicode(part);
        if (!c) return std::nullopt;
        append_scalar(text, static_cast<uint32_t>(*c));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return text;
}

// Applies the array on top of base, which must already hold the underlying encoding. A number sets
// the current code, and each name takes that code and moves on by one: [65 /A /B 97 /a] assigns A
// to 65, B to 66 and a to 97.
void read_differences(const PdfDocument& doc, const Object& value, CodeCharMap& base,
                      EncodingResult& out) {
    log::info(kFontDictTarget, "Found /Differences array in encoding dictionary");
    const Object differences = resolve_once(doc, value).value_or(value);
    const Array* items = differences.as_array();
    if (!items) {
        log::warn(kFontDictTarget, "/Differences is not an array: {}", object_preview(differences));
        return;
    }
    log::info(kFontDictTarget, "/Differences array has {} items", items->size());
    int32_t code = 0;
    for (const Object& raw : *items) {
        const Object item = resolve_once(doc, raw).value_or(raw);
        if (auto n = item.as_integer()) {
            code = static_cast<int32_t>(static_cast<uint32_t>(*n));
            continue;
        }
        const std::string* name = item.as_name();
        if (!name) {
            log::warn(kFontDictTarget, "Unexpected item in /Differences array: {}",
                      object_preview(item));
            // An item that is neither a number nor a name is skipped without using up a code, so
            // the names after it keep their positions.
            continue;
        }
        // Codes outside 0 to 255 are still counted and logged, but not stored. The narrowed byte
        // value is meaningful only when this flag is true; otherwise 256 would overwrite code 0.
        const bool in_range = code >= 0 && code <= 255;
        const auto byte = static_cast<uint8_t>(code);
        // The name is kept even if no character is found for it below.
        if (in_range) out.differences_names[byte] = *name;
        if (auto c = glyph_name_to_unicode(*name)) {
            if (in_range) base[byte] = *c;
            if (*c >= 0xFB00 && *c <= 0xFB06)
                log::info(kFontDictTarget,
                          "/Differences: code {} \u2192 /{} \u2192 '{}' (U+{:04X})", code,
                          log_preview(*name), scalar_text(uint32_t(*c)), uint32_t(*c));
        } else if (auto text = compound_text(*name)) {
            // Text that may be several characters long doesn't fit the one-character map, so it
            // goes to code_strings.
            if (in_range) out.code_strings[byte] = *text;
            log::info(kFontDictTarget, "/Differences: code {} \u2192 /{} \u2192 {} (compound)",
                      code, log_preview(*name), log_preview(*text));
        } else {
            log::debug(kFontDictTarget, "Unknown glyph name '{}' at code {} in /Differences array",
                       log_preview(*name), code);
        }
        // The addition is done unsigned because signed overflow would be undefined. After
        // 2147483647 the code turns negative and so stays out of range.
        code = static_cast<int32_t>(static_cast<uint32_t>(code) + 1);
    }
    log::debug(kFontDictTarget, "Parsed /Differences array with {} custom mappings", base.size());
}

// Picks the starting map in order of preference: /BaseEncoding, then the program's built-in
// encoding, then StandardEncoding. /Differences is applied last, so its entries replace those of
// the starting map.
void read_encoding_dictionary(const Dictionary& enc, const PdfDocument& doc,
                              const std::optional<CodeCharMap>& builtin, EncodingResult& out) {
    CodeCharMap base;
    if (const Object* be = enc.get("BaseEncoding")) {
        const Object value = resolve_once(doc, *be).value_or(*be);
        if (const std::string* name = value.as_name()) base = named_table(*name);
    } else if (builtin) {
        base = *builtin;
    } else {
        base = named_table("StandardEncoding");
    }
    if (const Object* d = enc.get("Differences")) read_differences(doc, *d, base, out);
    // The plain StandardEncoding result is used only if neither single characters nor strings were
    // found. Strings alone are enough to keep the custom map.
    if (base.empty() && out.code_strings.empty())
        out.encoding = FontEncoding::standard("StandardEncoding");
    else
        out.encoding = FontEncoding::custom_map(std::move(base));
}

// Records the expanded text for codes whose character is a ligature, replacing a string already
// stored for the code. Codes with other characters are left alone.
void add_ligature_strings(const CodeCharMap& map, std::map<uint8_t, std::string>& code_strings) {
    for (const auto& [code, c] : map)
        if (auto lig = ligature_expansion(c)) code_strings[code] = *lig;
}

// Merges a named encoding with the program's built-in one, unless the program's encoding
// disagrees with it on most codes both define: then the program's codes are a private cipher
// of a subset font and the name is the better guide.
void merge_builtin(std::string_view base_font, const CodeCharMap& builtin, EncodingResult& out) {
    const std::string name = out.encoding.name;
    size_t overlap = 0;
    size_t agreement = 0;
    // Only codes defined on both sides count. A code known to the program alone says nothing about
    // whether the two encodings agree.
    for (const auto& [code, c] : builtin) {
        auto named = named_encoding_char(name, code);
        if (!named) continue;
        ++overlap;
        if (*named == c) ++agreement;
    }
    // With 10 shared codes, 4 matches give 0.4 and keep the named encoding, while 5 give exactly
    // 0.5 and lead to the merge. The overlap test also prevents a division by zero; with no shared
    // codes the merge goes ahead.
    if (overlap >= 1 && static_cast<float>(agreement) / static_cast<float>(overlap) < 0.5f) {
        log::debug(
            kFontDictTarget,
            "Font '{}': built-in encoding disagrees with {} on most overlapping codes \u2014 "
            "treating as a subset cipher and keeping the named encoding",
            base_font, log_preview(name));
        return;
    }
    log::info(kFontDictTarget, "Font '{}': merging {} font program encoding entries with {}",
              base_font, builtin.size(), log_preview(name));
    CodeCharMap merged = named_table(name);
    // The program's entries are written over the named table, so they win where the two differ,
    // and the table fills the codes the program leaves undefined.
    for (const auto& [code, c] : builtin) merged[code] = c;
    add_ligature_strings(builtin, out.code_strings);
    out.encoding = FontEncoding::custom_map(std::move(merged));
}

} // namespace

// Resolves /Encoding to an encoding, a writing mode and any strings per code. The only error is a
// reference that fails to load; a value of an unexpected type falls back to StandardEncoding.
Result<EncodingResult> read_font_encoding(const Dictionary& font, const PdfDocument& doc,
                                          std::string_view base_font, std::optional<int32_t> flags,
                                          const std::optional<CodeCharMap>& builtin) {
    EncodingResult out;
    const bool symbolic = is_symbolic_font(flags, base_font);
    const Object* entry = font.get("Encoding");
    // Without an entry the program's built-in encoding comes first, then the symbolic marker. This
    // is the only place where the symbolic flag affects the result; further down it just changes a
    // log message. Returning here also skips the merge at the end.
    if (!entry) {
        if (builtin) {
            log::info(kFontDictTarget,
                      "Font '{}' using built-in font program encoding ({} mappings)", base_font,
                      builtin->size());
            out.encoding = FontEncoding::custom_map(*builtin);
            add_ligature_strings(*builtin, out.code_strings);
        } else if (symbolic) {
            log::debug(kFontDictTarget,
                       "Font '{}' is symbolic with no /Encoding - will use built-in encoding "
                       "(Symbol/ZapfDingbats)",
                       base_font);
            out.encoding = FontEncoding::standard("SymbolicBuiltIn");
        } else {
            log::debug(kFontDictTarget,
                       "Font '{}' has no /Encoding entry - defaulting to StandardEncoding",
                       base_font);
        }
        return out;
    }

    Object value = *entry;
    if (auto ref = entry->as_reference()) {
        auto loaded = load_ref(doc, *ref);
        if (!loaded) return fail(loaded.error());
        value = std::move(*loaded);
    }

    // Writing mode.
    if (const std::string* name = value.as_name())
        out.vertical = is_vertical_name(*name);
    else if (value.as_dict())
        out.vertical = embedded_cmap_vertical(value);

    if (symbolic)
        log::debug(kFontDictTarget,
                   "Font '{}' is symbolic (Flags={}) but has /Encoding \u2014 parsing it anyway "
                   "(common in LaTeX/LibreOffice PDFs)",
                   base_font, flags ? fmt::format("Some({})", *flags) : std::string("None"));
    else
        log::debug(kFontDictTarget, "Font '{}' using /Encoding entry", base_font);

    // Both identity names give the same encoding, as the direction has already been stored in
    // out.vertical. Other names are kept as they are, whether or not a table exists for them.
    if (const std::string* name = value.as_name()) {
        out.encoding = (*name == "Identity-H" || *name == "Identity-V")
                           ? FontEncoding::identity()
                           : FontEncoding::standard(*name);
    } else if (const Dictionary* dict = value.as_dict()) {
        // /CMapName separates a CMap from a simple font's encoding dictionary, which has
        // /BaseEncoding and /Differences instead.
        if (const std::string* cmap_name = dict->get_name("CMapName")) {
            const std::string_view n = *cmap_name;
            // A name such as "Adobe-Japan1-2" denotes a character collection, so its codes are
            // taken directly as CIDs.
            const bool adobe_cjk = n.size() >= 6 && n.starts_with("Adobe-") &&
                                   (n.find("Japan") != n.npos || n.find("GB") != n.npos ||
                                    n.find("CNS") != n.npos || n.find("Korea") != n.npos);
            if (adobe_cjk) {
                log::debug(kFontDictTarget,
                           "Encoding is Adobe CMap stream (CMapName={}), treating as Identity",
                           log_preview(n));
                out.encoding = FontEncoding::identity();
            } else if (n == "Identity-H" || n == "Identity-V") {
                out.encoding = FontEncoding::identity();
            } else {
                log::debug(kFontDictTarget,
                           "Encoding is custom CMap stream (CMapName={}), treating as Standard",
                           log_preview(n));
                out.encoding = FontEncoding::standard(*cmap_name);
            }
        } else {
            read_encoding_dictionary(*dict, doc, builtin, out);
        }
    } else {
        out.encoding = FontEncoding::standard("StandardEncoding");
    }

    // Only an encoding still held by name is merged. An identity encoding has to keep its codes as
    // CIDs, and a custom map from an encoding dictionary has already had its chance to start from
    // the built-in entries.
    if (builtin && out.encoding.kind == FontEncoding::Kind::Standard)
        merge_builtin(base_font, *builtin, out);
    return out;
}

} // namespace pdf_kiln::fonts::detail
