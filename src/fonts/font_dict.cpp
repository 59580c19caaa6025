/*
 * Builds a FontInfo record from a PDF font dictionary and later answers cmap and glyph-name
 * questions from the font program kept in it. from_dict passes one record through a chain of
 * readers: names and descriptor first, then the font program, encoding, ToUnicode and widths, and
 * at the end the descendant font, the vertical extents and the CJK collection. The order matters,
 * because later steps read what earlier ones stored. Optional parts that cannot be loaded leave
 * their defaults in place. The lookups at the end fill the record's OnceCell members on first use,
 * so they work on a const record.
 */
#include "fonts/font_dict.hpp"

#include <cmath>

#include <fmt/format.h>

#include "fonts/cmap.hpp"
#include "fonts/font_dict_internal.hpp"
#include "fonts/type1_encoding.hpp"
#include "log.hpp"
#include "spec_violation.hpp"

namespace pdf_kiln::fonts {

using namespace detail;

namespace detail {

// Cuts at 64 bytes, then steps back while the first byte left out is a UTF-8 continuation byte, so
// no character is split. If a three-byte character starts at byte 62, text[64] and text[63] are
// both continuation bytes and the cut lands on 62. The byte count shown is that of the whole text.
std::string log_preview(std::string_view text) {
    constexpr size_t kMax = 64;
    if (text.size() <= kMax) return std::string(text);
    size_t cut = kMax;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return fmt::format("{}\u2026 ({} bytes)", text.substr(0, cut), text.size());
}

// Containers are shown by size alone, so a huge array or stream never reaches the log; other kinds
// go through log_preview, which bounds their length.
std::string object_preview(const Object& object) {
    switch (object.kind()) {
    case ObjectKind::Array: return fmt::format("Array({} items)", object.as_array()->size());
    case ObjectKind::Dictionary:
        return fmt::format("Dictionary({} entries)", object.as_dict()->size());
    case ObjectKind::Stream:
        return fmt::format("Stream({} bytes)", object.as_stream()->data->size());
    default: return log_preview(object.debug());
    }
}

// Treats a reference that leads to the null object as an error, so callers have a single failure
// path and need no null check of their own.
Result<Object> load_ref(const PdfDocument& doc, ObjectRef ref) {
    auto loaded = doc.load_object(ref);
    if (!loaded) return loaded;
    if (loaded->is_null()) return fail(PdfError::object_not_found(ref.id, ref.gen));
    return loaded;
}

// A direct object comes back as it is, even a direct null, whereas a reference to null or to an
// unloadable object gives nothing. The error itself is dropped, so a caller that wants it logged
// must use load_ref.
std::optional<Object> resolve_once(const PdfDocument& doc, const Object& object) {
    auto ref = object.as_reference();
    if (!ref) return object;
    auto loaded = load_ref(doc, *ref);
    if (!loaded) return std::nullopt;
    return std::move(*loaded);
}

// Two code points, U+FB05 and U+FB06, share the expansion "st", so the mapping cannot be reversed.
std::optional<std::string> ligature_expansion(char32_t c) {
    switch (c) {
    case 0xFB00: return "ff";
    case 0xFB01: return "fi";
    case 0xFB02: return "fl";
    case 0xFB03: return "ffi";
    case 0xFB04: return "ffl";
    case 0xFB05:
    case 0xFB06: return "st";
    default: return std::nullopt;
    }
}

namespace {

// Loads and decodes one program stream of the font's own descriptor.
SharedBytes load_program_stream(const PdfDocument& doc, const Object& value, std::string_view key,
                                std::string_view base_font) {
    // A value that is not a reference yields no program and no log record; the caller has by then
    // already noted that the key exists.
    auto ref = value.as_reference();
    if (!ref) return nullptr;
    auto loaded = load_ref(doc, *ref);
    if (!loaded) {
        log::warn(kFontDictTarget, "Font '{}': failed to load {} object {}: {}", base_font, key,
                  ref->to_string(), loaded.error());
        return nullptr;
    }
    // The object and generation numbers go along because PDF encryption can derive a stream's key
    // from them.
    auto data = doc.decode_stream(*loaded, ref->id, ref->gen);
    if (!data) {
        log::warn(kFontDictTarget, "Font '{}': failed to decode {} stream {}: {}", base_font, key,
                  ref->to_string(), data.error());
        return nullptr;
    }
    return make_shared_bytes(std::move(*data));
}

// A CFF header is four bytes long and starts with major version 1. An OpenType file starts with
// "OTTO" or with a zero byte, so the first byte tells the two apart.
bool is_bare_cff(const Bytes& data) {
    return data.size() > 4 && data[0] == 1;
}

} // namespace

// The first key present decides, in the order FontFile2, FontFile3, FontFile; a stream that fails
// to load does not lead on to the next key. The flags are set before loading, so has_font_file
// means that the descriptor names a program, while a null program means that its bytes could not
// be had.
ProgramResult load_descriptor_program(const Dictionary& descriptor, const PdfDocument& doc,
                                      std::string_view base_font) {
    ProgramResult out;
    if (const Object* ff2 = descriptor.get("FontFile2")) {
        out.has_font_file = true;
        out.is_truetype = true;
        log::info(kFontDictTarget, "Font '{}' has FontFile2 entry (TrueType)", base_font);
        out.program = load_program_stream(doc, *ff2, "FontFile2", base_font);
        if (out.program)
            log::info(kFontDictTarget, "Font '{}' loaded embedded TrueType font ({} bytes)",
                      base_font, out.program->size());
    } else if (const Object* ff3 = descriptor.get("FontFile3")) {
        out.has_font_file = true;
        out.is_cff = true;
        log::info(kFontDictTarget,
                  "Font '{}' has FontFile3 entry (CFF/OpenType - no TrueType cmap)", base_font);
        out.program = load_program_stream(doc, *ff3, "FontFile3", base_font);
        if (out.program && is_bare_cff(*out.program)) {
            log::info(kFontDictTarget, "Font '{}': Wrapping raw CFF in OpenType ({} bytes)",
                      base_font, out.program->size());
            // The wrapped bytes replace the raw ones, so whoever reads embedded_program later, the
            // built-in encoding and glyph mapping readers included, receives the OpenType
            // container and not the bare CFF.
            out.program = make_shared_bytes(wrap_cff_in_opentype(*out.program));
        } else if (out.program) {
            log::info(kFontDictTarget, "Font '{}' loaded embedded CFF/OpenType font ({} bytes)",
                      base_font, out.program->size());
        }
    } else if (const Object* ff = descriptor.get("FontFile")) {
        // Neither is_truetype nor is_cff is set here; from_dict relies on is_cff staying false to
        // choose the Type 1 encoding reader.
        out.has_font_file = true;
        log::info(kFontDictTarget, "Font '{}' has FontFile entry (Type 1)", base_font);
        out.program = load_program_stream(doc, *ff, "FontFile", base_font);
        if (out.program)
            log::info(kFontDictTarget, "Font '{}' loaded embedded Type 1 font ({} bytes)",
                      base_font, out.program->size());
    } else {
        log::debug(kFontDictTarget, "Font '{}' has no embedded font data", base_font);
    }
    return out;
}

} // namespace detail

namespace {

// Both values are fractions of the em with the descent negative, the same form from_dict gives
// descriptor values after dividing them by 1000.
struct StandardMetrics {
    std::string_view name;
    float ascent;
    float descent;
};

// Names are compared exactly, so a font under any other name keeps the FontInfo defaults unless a
// descriptor supplies values.
constexpr StandardMetrics kStandardMetrics[] = {
    {"Courier", 0.629f, -0.157f},
    {"Courier-Bold", 0.629f, -0.157f},
    {"Courier-Oblique", 0.629f, -0.157f},
    {"Courier-BoldOblique", 0.629f, -0.157f},
    {"Helvetica", 0.718f, -0.207f},
    {"Helvetica-Bold", 0.718f, -0.207f},
    {"Helvetica-Oblique", 0.718f, -0.207f},
    {"Helvetica-BoldOblique", 0.718f, -0.207f},
    {"Times-Roman", 0.683f, -0.217f},
    {"Times-Bold", 0.676f, -0.205f},
    {"Times-Italic", 0.683f, -0.205f},
    {"Times-BoldItalic", 0.683f, -0.205f},
    {"Symbol", 1.01f, -0.293f},
    {"ZapfDingbats", 0.82f, -0.143f},
};

std::optional<float> number_of(const Object* o) {
    if (!o) return std::nullopt;
    if (auto v = o->as_number()) return static_cast<float>(*v);
    return std::nullopt;
}

// Keeps the low 32 bits instead of clamping, so 4294967295 becomes -1 and flag bits survive a
// value written as unsigned.
std::optional<int32_t> int32_of(const Object* o) {
    if (!o) return std::nullopt;
    if (auto v = o->as_integer()) return static_cast<int32_t>(static_cast<uint32_t>(*v));
    return std::nullopt;
}

void read_type3_matrix(FontInfo& info, const Dictionary& dict) {
    const std::string message =
        fmt::format("Font '{}' is Type 3 - may require special glyph name mapping", info.base_font);
    log::warn(kFontDictTarget, "{}", message);
    record_spec_violation({std::nullopt, message, "9.6.4", 4});
    // Only the first matrix element, the horizontal scale, is kept: [0.01 0 0 0.01 0 0] gives
    // 0.01.
    if (const Array* m = dict.get_array("FontMatrix"); m && !m->empty()) {
        if (auto v = (*m)[0].as_number()) {
            const auto f = static_cast<float>(*v);
            // from_dict divides by this scale, so infinite, NaN and near-zero values are turned
            // away and the default of 0.001 stays. A negative scale passes.
            if (std::isfinite(f) && std::fabs(f) > 1e-6f) info.font_matrix_scale = f;
        }
    }
}

// Needs info.subtype already set, as only a Type0 font is reported for lacking the entry. Anything
// but a reference, such as a direct name, counts as lacking.
void read_to_unicode(FontInfo& info, const Dictionary& dict, const PdfDocument& doc) {
    const Object* entry = dict.get("ToUnicode");
    auto ref = entry ? entry->as_reference() : std::nullopt;
    if (!ref) {
        if (info.is_type0()) {
            const std::string message =
                fmt::format("Type0 font '{}' has no ToUnicode entry!", info.base_font);
            log::warn(kFontDictTarget, "{}", message);
            record_spec_violation({std::nullopt, message, "9.10.2", 1});
        }
        return;
    }
    auto loaded = load_ref(doc, *ref);
    if (!loaded) {
        log::warn(kFontDictTarget, "Font '{}': Failed to load ToUnicode CMap object {}: {}",
                  info.base_font, ref->to_string(), loaded.error());
        return;
    }
    auto data = doc.decode_stream(*loaded, ref->id, ref->gen);
    if (!data) {
        log::warn(kFontDictTarget,
                  "Font '{}': Failed to decrypt/decode ToUnicode CMap stream {}: {}",
                  info.base_font, ref->to_string(), data.error());
        return;
    }
    log::info(kFontDictTarget,
              "ToUnicode CMap stream loaded for font '{}': {} bytes (lazy parsing enabled)",
              info.base_font, data->size());
    // The decoded bytes are moved in, so the size has to be logged before this line.
    info.to_unicode.emplace(std::move(*data));
}

// Composite fonts leave early, with widths, first_char and last_char unset; their widths come from
// the descendant font.
void read_simple_widths(FontInfo& info, const Dictionary& dict, const PdfDocument& doc) {
    if (info.is_type0()) {
        log::debug(kFontDictTarget, "Font '{}': Type0 font, widths parsed from CIDFont /W array",
                   info.base_font);
        return;
    }
    if (const Object* w = dict.get("Widths")) {
        // The array may be indirect. If it cannot be loaded or is not an array, info.widths stays
        // unset, which differs from an empty array: that one sets an empty vector.
        if (auto resolved = resolve_once(doc, *w)) {
            if (const Array* arr = resolved->as_array()) {
                std::vector<float> widths;
                widths.reserve(arr->size());
                for (const Object& e : *arr)
                    if (auto v = e.as_number()) widths.push_back(static_cast<float>(*v));
                info.widths = std::move(widths);
            }
        }
    }
    info.first_char = int32_of(dict.get("FirstChar"));
    info.last_char = int32_of(dict.get("LastChar"));
    auto opt = [](std::optional<int32_t> v) {
        return v ? fmt::format("Some({})", *v) : std::string("None");
    };
    if (info.widths)
        log::debug(kFontDictTarget, "Font '{}': parsed {} widths (FirstChar={}, LastChar={})",
                   info.base_font, info.widths->size(), opt(info.first_char), opt(info.last_char));
    else
        log::debug(kFontDictTarget, "Font '{}': no /Widths array found, will use default width",
                   info.base_font);
}

} // namespace

// The subtype must be known before any reader runs, since several branch on it, and the
// descriptor's flags and the program's built-in encoding must be ready before the encoding is
// read.
Result<FontInfo> FontInfo::from_dict(const Object& font, const PdfDocument& doc) {
    const Dictionary* dict = font.as_dict();
    if (!dict) return fail(PdfError::parse_error(0, "Font object is not a dictionary"));

    FontInfo info;
    if (const std::string* n = dict->get_name("BaseFont")) info.base_font = *n;
    if (const std::string* n = dict->get_name("Subtype")) info.subtype = *n;
    const std::string& name = info.base_font;

    if (info.subtype == "Type3") read_type3_matrix(info, *dict);

    // Font descriptor: only an indirect one counts.
    std::optional<Object> descriptor;
    if (auto ref = dict->get_reference("FontDescriptor")) {
        // The as_dict test also rejects a null object, so load_ref is not needed here. On failure
        // the font goes on as if it had no descriptor.
        if (auto loaded = doc.load_object(*ref); loaded && loaded->as_dict())
            descriptor = std::move(*loaded);
    }
    // Held aside rather than stored at once, because the descendant font may still fill gaps and
    // the standard table is applied before them. The final precedence is own descriptor,
    // descendant's descriptor, standard table, defaults.
    std::optional<float> desc_ascent;
    std::optional<float> desc_descent;
    if (descriptor) {
        const Dictionary& d = *descriptor->as_dict();
        info.font_weight = int32_of(d.get("FontWeight"));
        info.flags = int32_of(d.get("Flags"));
        info.stem_v = number_of(d.get("StemV"));
        desc_ascent = number_of(d.get("Ascent"));
        desc_descent = number_of(d.get("Descent"));
    }

    bool has_font_file = false;
    bool cff_program = false;
    if (descriptor) {
        ProgramResult program = load_descriptor_program(*descriptor->as_dict(), doc, name);
        info.embedded_program = std::move(program.program);
        info.is_truetype_program = program.is_truetype;
        cff_program = program.is_cff;
        has_font_file = program.has_font_file;
    }

    // The program's kind, not the font's subtype, picks the reader: a /Type1 font often embeds
    // its program as compact CFF (/FontFile3), whose encoding the Type 1 reader cannot see.
    std::optional<CodeCharMap> builtin;
    if (info.embedded_program) {
        // Every other subtype takes the second branch, TrueType included, so the CFF reader is
        // also handed programs that are not CFF.
        if ((info.subtype == "Type1" || info.subtype == "MMType1") && !cff_program)
            builtin = parse_type1_builtin_encoding(*info.embedded_program);
        else
            builtin = parse_cff_builtin_encoding(*info.embedded_program);
    }

    auto encoding = read_font_encoding(*dict, doc, name, info.flags, builtin);
    if (!encoding) return fail(encoding.error());
    info.encoding = std::move(encoding->encoding);
    info.code_strings = std::move(encoding->code_strings);
    info.differences_names = std::move(encoding->differences_names);
    info.vertical = encoding->vertical;

    read_to_unicode(info, *dict, doc);
    read_simple_widths(info, *dict, doc);

    // Bit 1 of the flags marks a fixed-pitch font: flags 33 (32 + 1) give 600, flags 32 give 500.
    // Without flags the value lies between the two.
    if (info.flags)
        info.missing_width = (*info.flags & 1) ? 600.0f : 500.0f;
    else
        info.missing_width = 550.0f;
    // Type 3 widths are in glyph space, so the default is converted from thousandths of the em:
    // with a scale of 0.01, 500 becomes 500 × 0.001 / 0.01 = 50, which is still half an em.
    if (info.subtype == "Type3" && info.font_matrix_scale != 0.001f)
        info.missing_width = info.missing_width * 0.001f / info.font_matrix_scale;

    if (info.is_type0()) {
        DescendantResult desc = read_descendant_font(info, *dict, doc);
        // The font's own program and metrics win; the descendant only fills what is absent.
        if (!info.embedded_program && desc.program) info.embedded_program = std::move(desc.program);
        has_font_file = has_font_file || desc.has_font_file;
        if (!desc_ascent) desc_ascent = desc.ascent;
        if (!desc_descent) desc_descent = desc.descent;
    }

    // Must follow the encoding step, because codes reach glyphs through the encoding and the
    // Differences names.
    if (!info.is_type0() && info.embedded_program) {
        info.code_to_gid =
            cff_code_to_gid(*info.embedded_program, info.encoding, info.differences_names);
        if (info.code_to_gid)
            log::debug(kFontDictTarget,
                       "Font '{}': parsed CFF GID mapping via PDF /Encoding ({} entries)", name,
                       info.code_to_gid->size());
    }

    // Ascent and descent.
    std::string_view plain = name;
    // Drops a subset prefix: "ABCDEF+Helvetica" is looked up as "Helvetica". The cut is at the
    // first plus sign, whatever stands before it.
    if (const size_t plus = plain.find('+'); plus != std::string_view::npos)
        plain = plain.substr(plus + 1);
    for (const StandardMetrics& m : kStandardMetrics) {
        if (m.name == plain) {
            info.ascent = m.ascent;
            info.descent = m.descent;
            break;
        }
    }
    // A descriptor value of 0 counts as given and replaces the table's.
    if (desc_ascent) info.ascent = *desc_ascent / 1000.0f;
    // Forces the descent below the baseline whichever sign the file uses: 207 and -207 both give
    // -0.207.
    if (desc_descent) info.descent = -std::fabs(*desc_descent / 1000.0f);

    // The ToUnicode CMap's writing mode never overrides the encoding's.
    if (info.to_unicode) {
        // Used for the log record alone; a CMap that is not available counts as horizontal.
        auto cmap = info.to_unicode->get();
        const unsigned wmode = cmap ? cmap->wmode : 0;
        if ((wmode == 1) != info.vertical)
            log::debug(kFontDictTarget,
                       "Font '{}': ToUnicode CMap declares /WMode {} but /Encoding wmode is {}. "
                       "Honoring /Encoding per ISO 32000-1 \u00a79.10.2.",
                       name, wmode, info.vertical ? 1 : 0);
    }

    // Runs last so that it sees the completed record and has_font_file from both the font and its
    // descendant.
    if (info.is_type0()) decide_cjk_collection(info, has_font_file);
    return info;
}

// The loader runs under the cell's mutex, so it must not ask for this same cell again, or it would
// deadlock. A null result is kept too, so a failed load is not retried.
std::shared_ptr<const TrueTypeCMap> FontInfo::truetype_cmap_value() const {
    return truetype_cmap.get_or_init(
        [&] { return load_font_truetype_cmap(base_font, is_truetype_program, embedded_program); });
}

std::optional<std::string> FontInfo::glyph_name(uint16_t glyph) const {
    const auto& names =
        glyph_names.get_or_init([&] { return load_font_glyph_names(base_font, embedded_program); });
    // Covers a missing name table and a glyph id past its end; a glyph within range may still have
    // no name of its own.
    if (!names || glyph >= names->size()) return std::nullopt;
    return (*names)[glyph];
}

// Scans the names from glyph 0 on each call, so duplicates resolve to the lowest glyph and the
// cost grows with the glyph count. It shares its cell with glyph_name, and whichever is called
// first loads the names.
std::optional<uint16_t> FontInfo::glyph_by_name(std::string_view name) const {
    const auto& names =
        glyph_names.get_or_init([&] { return load_font_glyph_names(base_font, embedded_program); });
    if (!names) return std::nullopt;
    // Keeps the cast to uint16_t exact; index 65536 would otherwise wrap to glyph 0.
    const size_t n = std::min<size_t>(names->size(), 0x10000);
    for (size_t g = 0; g < n; ++g)
        if ((*names)[g] && *(*names)[g] == name) return static_cast<uint16_t>(g);
    return std::nullopt;
}

std::string encoding_debug(const FontEncoding& encoding) {
    switch (encoding.kind) {
    case FontEncoding::Kind::Standard:
        return fmt::format("Standard(\"{}\")", log_preview(encoding.name));
    case FontEncoding::Kind::Identity: return "Identity";
    case FontEncoding::Kind::Custom: {
        std::string out = "Custom({";
        size_t n = 0;
        for (const auto& [code, c] : encoding.custom) {
            // Tested before an entry is written, so exactly 16 entries print without an ellipsis
            // and a 17th brings it.
            if (n == 16) {
                out += ", ...";
                break;
            }
            // The post-increment both skips the comma before the first entry and counts the
            // entries for the limit above.
            if (n++) out += ", ";
            out += fmt::format("{}: U+{:04X}", code, uint32_t(c));
        }
        return out + "})";
    }
    }
    return {};
}

} // namespace pdf_kiln::fonts
