// Composite (Type0) fonts: the descendant CIDFont with its character collection, CID-to-glyph
// map, widths, vertical metrics and program, and the decision to draw a font without outlines
// with a built-in face of its CJK collection.
#include <fmt/format.h>

#include "fonts/font_dict_internal.hpp"
#include "log.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::fonts {

using namespace detail;

// Yields the character collection, or an error when the entry is missing, its reference won't
// load, or the result isn't a dictionary. Missing or mistyped members are no error, so a
// dictionary with no usable keys still succeeds. read_descendant_font logs the error and goes on
// with no collection.
Result<CIDSystemInfo> read_cid_system_info(const Dictionary& cid_font, const PdfDocument& doc) {
    const Object* entry = cid_font.get("CIDSystemInfo");
    if (!entry)
        return fail(PdfError::parse_error(0, "CIDFont missing required /CIDSystemInfo entry"));
    // The object is copied into a local because dict, and through it the text lambda, point into
    // it until the function returns.
    Object value = *entry;
    if (auto ref = entry->as_reference()) {
        auto loaded = load_ref(doc, *ref);
        if (!loaded) return fail(loaded.error());
        value = std::move(*loaded);
    }
    const Dictionary* dict = value.as_dict();
    if (!dict) return fail(PdfError::parse_error(0, "CIDSystemInfo is not a dictionary"));
    // PDF strings are raw bytes, so they go through a lossy UTF-8 conversion. An absent key or a
    // non-string value reads as "Unknown", which matches none of the orderings
    // decide_cjk_collection compares against.
    auto text = [&](std::string_view key) -> std::string {
        const Object* o = dict->get(key);
        const Bytes* s = o ? o->as_string() : nullptr;
        return s ? util::utf8_lossy(*s) : std::string("Unknown");
    };
    CIDSystemInfo info;
    info.registry = text("Registry");
    info.ordering = text("Ordering");
    if (auto s = dict->get_integer("Supplement"))
        info.supplement = static_cast<int32_t>(static_cast<uint32_t>(*s));
    log::debug(kFontDictTarget, "CIDSystemInfo parsed: Registry={}, Ordering={}, Supplement={}",
               log_preview(info.registry), log_preview(info.ordering), info.supplement);
    return info;
}

// An empty result covers both a failed lookup and a value that isn't a number. The caller can then
// keep its own default instead of storing a made-up zero.
std::optional<float> read_optional_number(const PdfDocument& doc, const Object& object) {
    auto resolved = resolve_once(doc, object);
    if (!resolved) return std::nullopt;
    if (auto v = resolved->as_number()) return static_cast<float>(*v);
    return std::nullopt;
}

namespace {

// The CIDFont's descriptor: a reference is loaded, a direct dictionary used as it is.
std::optional<Object> cid_descriptor(const Dictionary& cid_font, const PdfDocument& doc) {
    // A missing entry, a failed load and a value of the wrong type all give an empty result. An
    // object that is returned has passed the as_dict() test, so callers dereference as_dict()
    // without checking again.
    const Object* entry = cid_font.get("FontDescriptor");
    if (!entry) return std::nullopt;
    if (auto ref = entry->as_reference()) {
        auto loaded = load_ref(doc, *ref);
        if (!loaded || !loaded->as_dict()) return std::nullopt;
        return std::move(*loaded);
    }
    if (entry->as_dict()) return *entry;
    return std::nullopt;
}

// A CFF header starts with its major version, 1, and takes at least four bytes. An OpenType file
// with CFF outlines starts with the letter O of "OTTO" instead, so the first byte is enough to
// tell the two apart.
bool is_bare_cff(const Bytes& data) {
    return data.size() > 4 && data[0] == 1;
}

// The descendant's program: /FontFile2, /FontFile3 and /FontFile in turn until one loads.
std::pair<bool, SharedBytes> load_cid_font_program(const Dictionary& cid_font,
                                                   const PdfDocument& doc,
                                                   std::string_view base_font) {
    auto descriptor = cid_descriptor(cid_font, doc);
    if (!descriptor) return {false, nullptr};
    const Dictionary& d = *descriptor->as_dict();
    // Recorded from the mere presence of a key, before anything is loaded. The pair can therefore
    // be {true, null}, meaning that a program was declared but could not be used, and
    // decide_cjk_collection treats that differently from {false, null}.
    const bool has_font_file =
        d.contains("FontFile2") || d.contains("FontFile3") || d.contains("FontFile");
    // A key that isn't a reference, or whose stream fails to load or decode, only moves the search
    // on to the next key. A broken /FontFile2 can thus still be replaced by a good /FontFile3.
    for (std::string_view key : {"FontFile2", "FontFile3", "FontFile"}) {
        auto ref = d.get_reference(key);
        if (!ref) continue;
        auto loaded = load_ref(doc, *ref);
        if (!loaded) {
            log::warn(kFontDictTarget, "Font '{}': Failed to load {} {}: {}", base_font, key,
                      ref->to_string(), loaded.error());
            continue;
        }
        // The object and generation numbers go along with the stream because PDF decryption can
        // derive the key for an object from them.
        auto data = doc.decode_stream(*loaded, ref->id, ref->gen);
        if (!data) {
            log::warn(kFontDictTarget, "Font '{}': Failed to decode {} stream: {}", base_font, key,
                      data.error());
            continue;
        }
        // A stream that decodes to nothing counts as unusable, so the next key gets its turn and
        // the caller never receives an empty program.
        if (data->empty()) continue;
        // Only /FontFile3 can be wrapped. One that already holds an OpenType file fails the
        // first-byte test and is passed on unchanged, as is the data of the other two keys.
        if (key == "FontFile3" && is_bare_cff(*data)) {
            log::info(kFontDictTarget,
                      "Font '{}': Wrapping raw CFF in OpenType container ({} bytes)", base_font,
                      data->size());
            *data = wrap_cff_in_opentype(*data);
        }
        log::info(kFontDictTarget, "Font '{}': Extracted embedded font from {} ({} bytes)",
                  base_font, key, data->size());
        return {has_font_file, make_shared_bytes(std::move(*data))};
    }
    // No key gave usable data. The flag still tells the caller whether the descriptor had declared
    // a program.
    return {has_font_file, nullptr};
}

// Fills font.truetype_cmap from the character map inside /FontFile2. It fetches and decodes that
// stream on its own, separately from load_cid_font_program. Each failure just returns and leaves
// the field as it was, since the font can be read on without this map.
void load_cid_truetype_cmap(FontInfo& font, const Dictionary& cid_font, const PdfDocument& doc) {
    auto descriptor = cid_descriptor(cid_font, doc);
    if (!descriptor) return;
    auto ref = descriptor->as_dict()->get_reference("FontFile2");
    if (!ref) return;
    auto loaded = load_ref(doc, *ref);
    if (!loaded) {
        log::warn(kFontDictTarget, "Font '{}': Failed to load FontFile2 object {}: {}",
                  font.base_font, ref->to_string(), loaded.error());
        return;
    }
    auto data = doc.decode_stream(*loaded, ref->id, ref->gen);
    if (!data) {
        log::warn(kFontDictTarget, "Font '{}': Failed to decrypt/decode FontFile2 stream {}: {}",
                  font.base_font, ref->to_string(), data.error());
        return;
    }
    if (data->empty()) return;
    auto cmap = parse_truetype_cmap(*data);
    // A map without glyph entries is dropped, so the field is set only when there is at least one
    // glyph to look up.
    if (!cmap || cmap->glyph_to_char.empty()) return;
    log::info(kFontDictTarget,
              "Font '{}': Extracted TrueType cmap from descendant CIDFont ({} mappings)",
              font.base_font, cmap->glyph_to_char.size());
    font.truetype_cmap.set(std::make_shared<const TrueTypeCMap>(std::move(*cmap)));
}

// Produces the CID-to-glyph map for a CIDFontType2 font. It has no error result: an absent,
// malformed or unreadable entry ends in the identity map, where the CID itself is the glyph index.
CidToGidMap read_cid_to_gid_map(const Dictionary& cid_font, const PdfDocument& doc,
                                std::string_view name) {
    const Object* entry = cid_font.get("CIDToGIDMap");
    if (!entry) {
        log::debug(kFontDictTarget, "Font '{}': CIDToGIDMap not specified, defaulting to Identity",
                   name);
        return CidToGidMap::identity();
    }
    // Any name gives the identity map; one other than Identity differs only in being logged as a
    // warning.
    if (const std::string* n = entry->as_name()) {
        if (*n == "Identity")
            log::debug(kFontDictTarget, "Font '{}': CIDToGIDMap is Identity", name);
        else
            log::warn(kFontDictTarget,
                      "Font '{}': Invalid CIDToGIDMap name '{}' (only 'Identity' is valid as name)",
                      name, log_preview(*n));
        return CidToGidMap::identity();
    }
    auto ref = entry->as_reference();
    if (!ref) {
        log::warn(kFontDictTarget,
                  "Font '{}': CIDToGIDMap is neither Name nor Stream reference. Using Identity "
                  "fallback.",
                  name);
        return CidToGidMap::identity();
    }
    auto loaded = load_ref(doc, *ref);
    if (!loaded) {
        log::warn(kFontDictTarget,
                  "Font '{}': CIDToGIDMap stream object load failed: {}. Using Identity fallback.",
                  name, loaded.error());
        return CidToGidMap::identity();
    }
    auto data = doc.decode_stream(*loaded, ref->id, ref->gen);
    if (!data) {
        log::warn(kFontDictTarget,
                  "Font '{}': CIDToGIDMap stream decode failed: {}. Using Identity fallback.", name,
                  data.error());
        return CidToGidMap::identity();
    }
    // Entries are two bytes each, so an odd length means the stream is cut off or isn't such a
    // map. The whole stream is then rejected rather than just its last byte.
    if (data->size() % 2 != 0) {
        log::warn(kFontDictTarget,
                  "Font '{}': CIDToGIDMap stream has odd length {} (must be even). Using Identity "
                  "fallback.",
                  name, data->size());
        return CidToGidMap::identity();
    }
    // Zero passes the even-length test above, so the empty stream needs its own check. Without it
    // the result would be an explicit map with no entries instead of the identity.
    if (data->empty()) {
        log::warn(kFontDictTarget,
                  "Font '{}': CIDToGIDMap stream is empty. Using Identity fallback.", name);
        return CidToGidMap::identity();
    }
    // The entry for CID i is the big-endian pair at bytes 2i and 2i+1. For CID 3 these are bytes 6
    // and 7; if they hold 0x01 and 0x2C, the glyph is 0x012C, or 300. A stream of 512 bytes covers
    // CIDs 0 to 255.
    std::vector<uint16_t> glyphs(data->size() / 2);
    for (size_t i = 0; i < glyphs.size(); ++i)
        glyphs[i] = static_cast<uint16_t>(((*data)[2 * i] << 8) | (*data)[2 * i + 1]);
    log::debug(kFontDictTarget, "Font '{}': Loaded explicit CIDToGIDMap with {} entries", name,
               glyphs.size());
    return CidToGidMap::explicit_map(std::move(glyphs));
}

// The CIDFont dictionary to read /W, /W2 and /DW2 from, with /W and /W2 resolved.
Dictionary widths_dictionary(const Dictionary& cid_font, const PdfDocument& doc,
                             std::string_view name) {
    // Works on a copy, so that the references can be replaced while the caller's dictionary stays
    // as it is.
    Dictionary copy = cid_font;
    for (std::string_view key : {"W", "W2"}) {
        // An array written directly in the dictionary gives no reference here and is already in
        // its final form.
        auto ref = copy.get_reference(key);
        if (!ref) continue;
        auto loaded = load_ref(doc, *ref);
        if (!loaded) {
            log::warn(kFontDictTarget, "Font '{}': Failed to resolve /{} reference: {}", name, key,
                      loaded.error());
            // On failure the unresolved reference stays in the copy, and the other key is still
            // tried.
            continue;
        }
        copy.insert(std::string(key), std::move(*loaded));
    }
    return copy;
}

// The first descendant CIDFont, or the error that sends the font to the identity fallback.
Result<Object> descendant_dictionary(const Dictionary& dict, const PdfDocument& doc,
                                     std::string_view name) {
    auto parse = [](std::string reason) {
        return fail(PdfError::parse_error(0, std::move(reason)));
    };
    const Object* entry = dict.get("DescendantFonts");
    if (!entry)
        return parse(fmt::format("Type0 font '{}' missing required /DescendantFonts entry", name));
    // This local copy owns the array; arr and first point into it, so it has to live until the
    // function returns.
    Object value = *entry;
    if (auto ref = entry->as_reference()) {
        auto loaded = load_ref(doc, *ref);
        if (!loaded) return fail(loaded.error());
        value = std::move(*loaded);
    }
    const Array* arr = value.as_array();
    if (!arr) return parse(fmt::format("Type0 font '{}': DescendantFonts is not an array", name));
    if (arr->empty())
        return parse(fmt::format(
            "Type0 font '{}': DescendantFonts array is empty - must have at least 1 element",
            name));
    if (arr->size() > 1)
        log::warn(kFontDictTarget, "Font '{}': DescendantFonts array has {} elements, using first",
                  name, arr->size());
    const Object& first = (*arr)[0];
    // A reference is the regular form. Its target must be a dictionary, which lets
    // read_descendant_font dereference as_dict() on a successful result without a test.
    if (auto ref = first.as_reference()) {
        auto loaded = load_ref(doc, *ref);
        if (!loaded) return fail(loaded.error());
        if (!loaded->as_dict())
            return parse(fmt::format("Type0 font '{}': CIDFont is not a dictionary", name));
        return std::move(*loaded);
    }
    log::info(kFontDictTarget,
              "Type0 font '{}': DescendantFonts[0] is a direct dictionary (non-conformant per "
              "\u00a79.7.6 but recoverable); parsing inline",
              name);
    if (!first.as_dict())
        return parse(fmt::format(
            "Type0 font '{}': DescendantFonts[0] is neither a reference nor a dictionary", name));
    // Returned by value, because first points into the local array that is about to be destroyed.
    return first;
}

} // namespace

// Ascent and descent are independent of each other: either may be empty while the other is set,
// and both are empty when there is no usable descriptor.
std::pair<std::optional<float>, std::optional<float>>
read_cid_font_metrics(const Dictionary& cid_font, const PdfDocument& doc) {
    auto descriptor = cid_descriptor(cid_font, doc);
    if (!descriptor) return {};
    const Dictionary& d = *descriptor->as_dict();
    auto num = [&](std::string_view key) -> std::optional<float> {
        const Object* o = d.get(key);
        if (!o) return std::nullopt;
        if (auto v = o->as_number()) return static_cast<float>(*v);
        return std::nullopt;
    };
    return {num("Ascent"), num("Descent")};
}

namespace detail {

// Reads the first descendant CIDFont into font and hands the program, its presence flag and the
// ascent and descent back in the result. Only an unusable descendant or a bad /Subtype stops the
// reading, and that ends in the fallback rather than an error. Problems in later entries are
// logged or ignored, and the remaining entries are still read.
DescendantResult read_descendant_font(FontInfo& font, const Dictionary& dict,
                                      const PdfDocument& doc) {
    const std::string& name = font.base_font;
    DescendantResult out;
    // Puts the map and the default metrics into a known state: identity map, width 1000 and
    // has_default_width false, which marks the width as assumed rather than stated. It runs only
    // before out is filled, so the result carries no program.
    auto fallback = [&](const PdfError& e) {
        log::warn(kFontDictTarget,
                  "Font '{}': Failed to parse DescendantFonts: {}. Using Identity fallback.", name,
                  e);
        font.cid_to_gid_map = CidToGidMap::identity();
        font.default_width = 1000.0f;
        font.has_default_width = false;
        font.default_vertical_metrics = VerticalMetrics{};
        return out;
    };

    auto cid_object = descendant_dictionary(dict, doc, name);
    if (!cid_object) return fallback(cid_object.error());
    // cid_font points into cid_object, which must stay alive and unchanged for the rest of the
    // function.
    const Dictionary& cid_font = *cid_object->as_dict();
    const std::string* cid_subtype = cid_font.get_name("Subtype");
    if (!cid_subtype)
        return fallback(PdfError::parse_error(
            0, fmt::format("Type0 font '{}': CIDFont missing required /Subtype", name)));
    // Both subtype checks come before the first write to font, so a rejected descendant leaves no
    // partial data behind.
    if (*cid_subtype != "CIDFontType0" && *cid_subtype != "CIDFontType2")
        return fallback(PdfError::parse_error(
            0, fmt::format("Type0 font '{}': Invalid CIDFontType '{}' (must be CIDFontType0 or "
                           "CIDFontType2)",
                           name, log_preview(*cid_subtype))));
    font.cid_font_subtype = *cid_subtype;
    const bool type2 = *cid_subtype == "CIDFontType2";

    if (auto info = read_cid_system_info(cid_font, doc))
        font.cid_system_info = std::move(*info);
    else
        log::warn(kFontDictTarget,
                  "Font '{}': Failed to parse CIDSystemInfo: {}. Continuing with None.", name,
                  info.error());

    // /CIDToGIDMap applies to CIDFontType2 only. For CIDFontType0 the map is marked as not
    // applicable instead of identity, which keeps the two cases distinguishable.
    if (type2) {
        font.cid_to_gid_map = read_cid_to_gid_map(cid_font, doc, name);
    } else {
        font.cid_to_gid_map = CidToGidMap::not_applicable();
        log::debug(kFontDictTarget,
                   "Font '{}': CIDFontType0 (CFF/OpenType) - no CIDToGIDMap needed", name);
    }

    // An absent or non-numeric /DW changes neither field. The flag is set only together with a
    // width that came from the file.
    if (const Object* dw = cid_font.get("DW")) {
        if (auto v = read_optional_number(doc, *dw)) {
            font.default_width = *v;
            font.has_default_width = true;
        }
    }
    // The width and vertical metric parsers below get no document to resolve references with, so
    // /W and /W2 have to be put in place first.
    const Dictionary widths_dict = widths_dictionary(cid_font, doc, name);
    font.cid_widths = parse_cid_widths(widths_dict, name);
    if (font.cid_widths)
        log::debug(kFontDictTarget, "Font '{}': Parsed CID widths - {} entries, default width {}",
                   name, font.cid_widths->size(), font.default_width);
    font.vertical_metrics = parse_cid_vertical_metrics(widths_dict, name);
    font.default_vertical_metrics = parse_default_vertical_metrics(widths_dict);
    if (font.vertical_metrics) {
        const VerticalMetrics& d = font.default_vertical_metrics;
        log::debug(kFontDictTarget,
                   "Font '{}': Parsed /W2 vertical metrics - {} entries, /DW2 defaults w1y={} "
                   "v_x={} v_y={}",
                   name, font.vertical_metrics->size(), d.w1y, d.v_x, d.v_y);
    }

    // Limited to CIDFontType2, the kind whose outlines are a TrueType program stored under
    // /FontFile2.
    if (type2) load_cid_truetype_cmap(font, cid_font, doc);

    auto [has_font_file, program] = load_cid_font_program(cid_font, doc, name);
    out.has_font_file = has_font_file;
    out.program = std::move(program);
    std::tie(out.ascent, out.descent) = read_cid_font_metrics(cid_font, doc);

    log::info(kFontDictTarget,
              "Font '{}': Parsed DescendantFonts - CIDFontType={}, CIDSystemInfo={}-{}, widths={}, "
              "embedded={}",
              name, *font.cid_font_subtype,
              log_preview(font.cid_system_info ? font.cid_system_info->registry : "Unknown"),
              log_preview(font.cid_system_info ? font.cid_system_info->ordering : "Unknown"),
              font.cid_widths ? font.cid_widths->size() : 0, out.program != nullptr);
    return out;
}

// Decides whether the font is drawn with a built-in CJK face. It relies on base_font,
// cid_system_info, encoding and embedded_program being final, so it has to run after they are
// filled. cjk_collection is written only when substitution is chosen.
void decide_cjk_collection(FontInfo& font, bool has_font_file) {
    const std::string& name = font.base_font;
    const std::optional<CidCollection> guess = guess_cid_collection(name);
    // Stays empty when there is no collection data or the ordering is some other one, such as
    // "Identity". The guess from the base name then stands alone.
    std::optional<CidCollection> stated;
    if (font.cid_system_info) {
        const std::string& o = font.cid_system_info->ordering;
        if (o == "Japan1")
            stated = CidCollection::AdobeJapan1;
        else if (o == "GB1")
            stated = CidCollection::AdobeGB1;
        else if (o == "CNS1")
            stated = CidCollection::AdobeCNS1;
        else if (o == "Korea1")
            stated = CidCollection::AdobeKorea1;
    }
    // Under an identity encoding the character codes are the CIDs themselves, which is what the
    // substitution needs to pick glyphs from a collection.
    const bool identity = font.encoding.kind == FontEncoding::Kind::Identity;
    if (!has_font_file && !font.embedded_program && identity) {
        // The base name must suggest a collection. A known ordering alone isn't enough to trigger
        // the substitution.
        if (!guess) return;
        CidCollection chosen = *guess;
        // The ordering in the file outranks the name. With a guess of AdobeJapan1 and the ordering
        // "GB1", the font ends up with AdobeGB1.
        if (stated && *stated != *guess) {
            log::info(kFontDictTarget,
                      "Font '{}': base name implies collection {} but /CIDSystemInfo Ordering says "
                      "{}; trusting CIDSystemInfo",
                      name, cid_collection_name(*guess), cid_collection_name(*stated));
            chosen = *stated;
        }
        log::info(kFontDictTarget,
                  "Font '{}': flagged for CJK predefined-CIDFont substitution (collection {}); no "
                  "embedded outlines, base name is an Adobe predefined CIDFont per ISO 32000-2 "
                  "\u00a79.7.5.2",
                  name, cid_collection_name(chosen));
        font.cjk_collection = chosen;
        return;
    }
    // From here on nothing in font changes; the branches only log why a font whose name suggests a
    // collection was not substituted.
    if (!guess) return;
    // A program was declared but didn't make it into embedded_program, the {true, null} result of
    // load_cid_font_program. A font that does have its program matches neither branch and is
    // passed over silently.
    if (has_font_file && !font.embedded_program)
        log::warn(kFontDictTarget,
                  "Font '{}': /FontFile{{,2,3}} present but the font program failed to "
                  "load/decode (see warnings above); NOT substituting the bundled CJK fallback "
                  "\u2014 glyphs for this font will not render",
                  name);
    else if (!has_font_file && !identity)
        log::info(kFontDictTarget,
                  "Font '{}': Adobe predefined CIDFont without embedded outlines, but /Encoding is "
                  "a non-Identity CMap \u2014 charcodes are not CIDs, so CJK substitution is "
                  "skipped",
                  name);
}

} // namespace detail

} // namespace pdf_kiln::fonts
