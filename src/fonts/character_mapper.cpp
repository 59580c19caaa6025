/*
 * Turns glyph names and character codes into Unicode text, and picks how the bytes of a shown
 * string are cut into codes. A lookup goes through unicode_for_code, which asks the font's cache,
 * then runs a Chain for the code, limits and normalises the text, and stores it. Chain tries its
 * sources in a fixed order, and some of them can end the search without giving text. Two tables of
 * single characters, one for byte codes and one filled code by code, are built on that lookup.
 * They and the cache are filled from const methods, so they carry their own synchronisation.
 */
#include "fonts/character_mapper.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include "fonts/cmap.hpp"
#include "fonts/font_dict_internal.hpp"
#include "fonts/glyph_tables.hpp"
#include "fonts/unicode_support.hpp"
#include "log.hpp"

#include "fonts/glyph_names.hpp"
#include "fonts/scalar.hpp"

namespace pdf_kiln::fonts {

namespace {

// True for an empty string as well, so callers fix the length first.
bool all_hex(std::string_view s) {
    return std::all_of(s.begin(), s.end(), is_hex_digit);
}

// A number that is no Unicode scalar value, or is a control character (below U+0020, or U+007F to
// U+009F), counts as unknown: the digits 0007 give nothing, 0041 gives A.
std::optional<char32_t> printable_scalar(std::string_view digits) {
    auto v = parse_hex_u32(digits);
    if (!v || !is_unicode_scalar(*v) || *v < 0x20 || (*v >= 0x7F && *v <= 0x9F))
        return std::nullopt;
    return static_cast<char32_t>(*v);
}

} // namespace

namespace {

// A name without a variant suffix: in the Adobe Glyph List, or a numbered form.
std::optional<char32_t> base_glyph_name_to_char(std::string_view name) noexcept {
    if (auto cp = adobe_glyph_list_lookup(name)) return cp;
    // The "uni" form takes exactly four digits, the "u" form four to six, as in uni20AC and
    // u1F600. The two cannot clash, because n is no hex digit.
    if (name.size() == 7 && name.starts_with("uni") && all_hex(name.substr(3)))
        return printable_scalar(name.substr(3));
    if (name.size() >= 5 && name.size() <= 7 && name.front() == 'u' && all_hex(name.substr(1)))
        return printable_scalar(name.substr(1));
    return std::nullopt;
}

} // namespace

std::optional<char32_t> glyph_name_to_char(std::string_view name) noexcept {
    // The full name goes first, so a listed name that contains a dot is not cut at it.
    if (auto cp = adobe_glyph_list_lookup(name)) return cp;
    // A suffix names a variant of the glyph before it: a small capital ("a.sc") or one of the
    // positional forms of an Arabic letter, which fonts often name by number ("uni06A9.medi").
    if (const size_t dot = name.find('.'); dot != std::string_view::npos && dot >= 1)
        if (auto cp = base_glyph_name_to_char(name.substr(0, dot))) return cp;
    // Reached by names without a suffix, by names that begin with a dot such as .notdef, and by
    // names whose part before the dot is unknown.
    return base_glyph_name_to_char(name);
}

std::optional<std::string> glyph_name_to_text(std::string_view name) {
    auto cp = glyph_name_to_char(name);
    if (!cp) return std::nullopt;
    return scalar_text(static_cast<uint32_t>(*cp));
}

} // namespace pdf_kiln::fonts

// ---------------------------------------------------------------------------------------------
// Character codes to Unicode: the fixed-order chain of a font record, its cache, and the cutting
// of shown strings into codes.

namespace pdf_kiln::fonts {

using detail::contains;
using detail::kFontDictTarget;
using detail::log_preview;
using detail::lower;

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD"; // U+FFFD

// Space counts as printable; the C0 controls, U+007F and the C1 controls do not.
bool printable(uint32_t code) {
    return code >= 0x20 && !(code >= 0x7F && code <= 0x9F);
}

// The characters of valid UTF-8 text.
template <class F> bool all_chars(std::string_view text, F&& pred) {
    // Empty text passes every predicate, so callers that mean at least one character test for
    // empty first.
    size_t pos = 0;
    while (pos < text.size())
        if (!pred(next_scalar(text, pos))) return false;
    return true;
}

// The punctuation that a glyph name says a stray symbol really is.
std::optional<std::string> punctuation_for_glyph(std::string_view name) {
    // Names outside these four give nothing, and the callers then keep the symbol they had.
    if (name == "comma") return ",";
    if (name == "minus") return "\u2212";
    if (name == "period") return ".";
    if (name == "hyphen") return "-";
    return std::nullopt;
}

std::string without_replacement(std::string_view text) {
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t start = pos;
        // Copies the character's original bytes instead of encoding it again.
        if (next_scalar(text, pos) != 0xFFFD) out.append(text.substr(start, pos - start));
    }
    return out;
}

std::optional<std::string> decode_two(LegacyEncoding e, uint8_t hi, uint8_t lo) {
    const uint8_t bytes[2] = {hi, lo};
    LegacyDecoded d = decode_legacy(e, bytes);
    // A reported error and a text of nothing but replacement characters both count as failure, so
    // the caller moves on to its next source.
    if (d.had_errors) return std::nullopt;
    std::string text = without_replacement(d.text);
    if (text.empty()) return std::nullopt;
    return text;
}

bool has_radical(std::string_view text) {
    // Lets unicode_for_code skip the rebuilding in normalise_radicals for text that holds no
    // radical.
    return !all_chars(text, [](uint32_t c) { return c < 0x2E80 || c > 0x2FDF; });
}

// Radicals (U+2E80-U+2FDF) in their unified-ideograph forms; everything else unchanged.
std::string normalise_radicals(std::string_view text) {
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t start = pos;
        const uint32_t c = next_scalar(text, pos);
        // For example U+2F00, the radical "one", becomes the ideograph U+4E00, so the text
        // compares equal to text typed with the ordinary character.
        if (c >= 0x2E80 && c <= 0x2FDF)
            out += nfkc_of(c);
        else
            out.append(text.substr(start, pos - start));
    }
    return out;
}

// Whatever the source of a code's text (a ToUnicode entry, a compound glyph name), one code
// stands for at most kMaxCodeChars characters.
void cut_to_code_chars(std::string& text) {
    size_t pos = 0, n = 0;
    while (pos < text.size() && n < kMaxCodeChars) {
        (void)next_scalar(text, pos);
        ++n;
    }
    // `pos` stands on a character boundary, so the cut leaves valid UTF-8. Text within the limit
    // has brought `pos` to its end and is kept whole.
    if (pos < text.size()) text.resize(pos);
}

// A code without text costs no bytes, so such entries are held back by the limit on entries alone.
size_t cache_cost(const std::optional<std::string>& text) {
    return text ? text->size() : 0;
}

} // namespace

// Picks out text that is one lone sign from Latin-1 or from the arrow-to-symbol blocks, where a
// font may have meant plain punctuation. Letters within those ranges, such as U+00AA, and longer
// texts do not count. Chain uses this as the first half of a test; the glyph name has to confirm
// it before anything is replaced.
bool is_nonsensible_symbol(std::string_view text) {
    auto c = single_scalar(text);
    if (!c) return false;
    const bool in_blocks = (*c >= 0xA1 && *c <= 0xBF) || (*c >= 0x2190 && *c <= 0x2BFF);
    return in_blocks && !is_alphabetic(*c);
}

// ---- The cache ------------------------------------------------------------------------------

std::optional<std::string> FontInfo::unicode_for_code(uint32_t code) const {
    // The lock is held for the lookup alone and released before the chain runs, so a slow lookup
    // does not hold up other threads. If the lock is not given, the code is worked out afresh. A
    // stored empty optional is a hit as well: it records that the code has no text.
    if (auto lock = unicode_cache->lock_if_healthy()) {
        const auto& entries = (**lock).entries;
        if (auto it = entries.find(code); it != entries.end()) return it->second;
    }
    std::optional<std::string> result = map_code_to_unicode(code);
    // Cutting and normalising happen before the store, so a cached text is already in its final
    // form and the lookup above can return it unchanged.
    if (result) cut_to_code_chars(*result);
    if (result && has_radical(*result)) result = normalise_radicals(*result);
    if (auto lock = unicode_cache->lock_if_healthy()) {
        UnicodeCache& cache = **lock;
        auto it = cache.entries.find(code);
        // Another thread may have stored the code while the lock was free. The old cost comes off
        // before the new one goes on, which keeps text_bytes equal to the sum of the stored texts.
        // A new code is added while both limits hold; after that nothing is evicted, and a code
        // left out is worked out on each call.
        if (it != cache.entries.end()) {
            cache.text_bytes -= cache_cost(it->second);
            cache.text_bytes += cache_cost(result);
            it->second = result;
        } else if (cache.entries.size() < kMaxUnicodeCacheEntries &&
                   cache.text_bytes + cache_cost(result) <= kMaxUnicodeCacheTextBytes) {
            cache.text_bytes += cache_cost(result);
            cache.entries.emplace(code, result);
        }
    }
    return result;
}

namespace {

// The character of a code's text when it is one character that text keeps, else 0.
uint32_t kept_single_char(const std::optional<std::string>& text) {
    // Zero covers several cases at once: no text, more than one character, U+FFFD, and control
    // characters other than tab, line feed and carriage return. An "fi" spelled as two letters
    // therefore gives 0.
    if (!text) return 0;
    const auto c = single_scalar(*text);
    if (!c || *c == 0xFFFD) return 0;
    return *c >= 0x20 || *c == 0x09 || *c == 0x0A || *c == 0x0D ? *c : 0;
}

} // namespace

const std::array<uint32_t, 256>& FontInfo::byte_char_table() const {
    // Filled once, on first use, by asking all 256 codes; later calls return the stored table.
    return byte_chars.get_or_init([&] {
        std::array<uint32_t, 256> table{};
        for (uint32_t code = 0; code < 256; ++code)
            table[code] = kept_single_char(unicode_for_code(code));
        return table;
    });
}

uint32_t FontInfo::learn_code_char(uint32_t code) const {
    // kKnown marks the code as asked. Without the flag, a code that has no single character would
    // store 0 and look the same as an entry of a fresh page.
    const uint32_t entry = CodeCharTable::kKnown | kept_single_char(unicode_for_code(code));
    code_chars->store(code, entry);
    return entry & ~CodeCharTable::kKnown;
}

// Each page goes to a unique_ptr, which deletes it; slots without a page hold null, which is
// harmless there. Relaxed loads are enough, since no other thread may still use the table while it
// is destroyed.
CodeCharTable::~CodeCharTable() {
    for (std::atomic<Page*>& page : pages_)
        std::unique_ptr<Page> owned(page.load(std::memory_order_relaxed));
}

// Pages of 256 entries are made on first use: code 0x1234 goes to entry 0x34 of page 0x12. `code
// >> 8` must be a valid index into pages_.
void CodeCharTable::store(uint32_t code, uint32_t entry) {
    std::atomic<Page*>& slot = pages_[code >> 8];
    // Acquire pairs with the release in the exchange below, so a thread that sees the pointer also
    // sees the initialised page.
    Page* page = slot.load(std::memory_order_acquire);
    if (!page) {
        auto fresh = std::make_unique<Page>(); // value-initialised: every entry unknown
        // When two threads create the same page, one exchange succeeds and gives up ownership of
        // its page to the slot. The other fails, has `page` set to the winner, and its own page is
        // freed by `fresh`.
        if (slot.compare_exchange_strong(page, fresh.get(), std::memory_order_acq_rel,
                                         std::memory_order_acquire))
            page = fresh.release();
        // else another thread's page won and `page` holds it
    }
    (*page)[code & 0xFF].store(entry, std::memory_order_relaxed);
}

// ---- The chain ------------------------------------------------------------------------------

namespace {

// One lookup of one code in one font. It keeps a reference to the font and is used up by a single
// call of run(). Stages that return an Answer can end the search without text, while those
// returning a plain optional can only supply text or pass.
class Chain {
public:
    // low_ is the key for the tables that go by one-byte code (/Differences, custom encoding,
    // symbol sets); code_ keeps the full value for composite fonts.
    Chain(const FontInfo& font, uint32_t code)
        : f_(font), code_(code), low_(static_cast<uint8_t>(code & 0xFF)), type0_(font.is_type0()) {}

    // The order is the rule: the font's own ToUnicode first, then the CMap name of a composite
    // font, then symbol fonts, names in the embedded program, the encoding, and last the embedded
    // cmap. Moving a stage changes the text of codes that more than one source knows.
    std::optional<std::string> run() {
        if (auto r = to_unicode_stage(); r.answered) return std::move(r.text);
        if (type0_) {
            if (auto t = composite_stage()) return t;
        }
        if (auto t = symbolic_stage()) return t;
        if (auto t = program_glyph_name_stage()) return t;
        if (auto r = encoding_stage(); r.answered) return std::move(r.text);
        if (auto t = truetype_stage()) return t;
        return nothing_found();
    }

private:
    // `answered` with no text ends the chain and reports the code as unmapped, whereas a default
    // Answer passes it to the next stage. type0_identity relies on this for codes above 0xFFFF.
    struct Answer {
        bool answered = false;
        std::optional<std::string> text;
    };
    static Answer answer(std::optional<std::string> t) { return {true, std::move(t)}; }

    // An explicit CIDToGIDMap is used as far as it reaches; a CID past its end, or a font without
    // one, takes the CID as the glyph id. Just the low 16 bits count, so 0x10005 would read as 5,
    // and type0_identity turns such codes away first.
    uint16_t glyph_of_cid() const {
        const uint32_t cid = code_ & 0xFFFF;
        if (f_.cid_to_gid_map.kind == CidToGidMap::Kind::Explicit &&
            cid < f_.cid_to_gid_map.glyphs.size())
            return f_.cid_to_gid_map.glyphs[cid];
        return static_cast<uint16_t>(cid);
    }

    // Walks the cmap backwards, from glyph to character. A value that is no Unicode scalar counts
    // as no character.
    std::optional<std::string> glyph_char(const TrueTypeCMap& cmap, uint16_t glyph) const {
        const std::optional<uint32_t> c = cmap.glyph_to_char.find(glyph);
        if (!c || !is_unicode_scalar(*c)) return std::nullopt;
        return scalar_text(*c);
    }

    // Glyph through the symbol subtable for a one-byte code, else the code's low 16 bits.
    uint16_t symbol_glyph(const TrueTypeCMap& cmap) const {
        const uint32_t v = code_ & 0xFFFF;
        if (v < 256) {
            if (auto it = cmap.symbol_code_to_glyph.find(static_cast<uint8_t>(v));
                it != cmap.symbol_code_to_glyph.end())
                return it->second;
        }
        return static_cast<uint16_t>(v);
    }

    // Stage 1: the ToUnicode CMap.
    Answer to_unicode_stage() {
        if (!f_.to_unicode) {
            if (type0_)
                log::debug(kFontDictTarget,
                           "Type0 font '{}' missing ToUnicode CMap - will fall back to Priority 2",
                           f_.base_font);
            return {};
        }
        // The CMap is parsed when it is asked for. One that fails to parse is handled like a
        // missing one, so the later stages still get their turn.
        auto cmap = f_.to_unicode->get();
        if (!cmap) {
            log::warn(kFontDictTarget,
                      "Failed to parse lazy CMap for font '{}' - will fall back to Priority 2",
                      f_.base_font);
            return {};
        }
        std::optional<std::string> t = cmap->lookup(code_);
        const bool identity = f_.encoding.kind == FontEncoding::Kind::Identity;
        if (t) {
            // With an Identity encoding, an entry made up of U+FFFD, U+FFFE or U+FFFF says nothing
            // about the code, so the search goes on. The test for empty is needed because
            // all_chars accepts empty text.
            if (!t->empty() && identity && all_chars(*t, [](uint32_t c) {
                    return c == 0xFFFD || c == 0xFFFE || c == 0xFFFF;
                })) {
                log::debug(kFontDictTarget,
                           "Identity font '{}': notdefrange U+FFFD treated as miss for code "
                           "0x{:04X} \u2014 falling through to CID-as-Unicode",
                           f_.base_font, code_);
                return {};
            }
            // With other encodings a U+FFFD entry is final: the map covers the code and gives no
            // character for it.
            if (*t == kReplacement) {
                log::debug(kFontDictTarget,
                           "ToUnicode CMap has U+FFFD for code 0x{:02X} in font '{}' - returning "
                           "U+FFFD",
                           code_, f_.base_font);
                return answer(kReplacement);
            }
            // Applies when every character is a control other than tab, line feed or carriage
            // return. A text that mixes a control with a letter is kept as it is.
            if (!t->empty() && all_chars(*t, [](uint32_t c) {
                    return c <= 0x1F && c != 0x09 && c != 0x0A && c != 0x0D;
                })) {
                log::debug(kFontDictTarget,
                           "ToUnicode CMap maps code 0x{:04X} to C0 control char(s) in font '{}' "
                           "- returning U+FFFD",
                           code_, f_.base_font);
                return answer(kReplacement);
            }
            // A lone symbol is replaced if the glyph name says that it is punctuation; otherwise
            // the ToUnicode text stands.
            if (is_nonsensible_symbol(*t)) {
                if (auto fixed = interception_a(*t)) return answer(std::move(fixed));
            }
            // An empty entry is an answer too: the code is mapped to no text and later stages are
            // not asked.
            return answer(std::move(t));
        }
        log::debug(
            kFontDictTarget,
            "ToUnicode CMap MISS: font='{}' subtype='{}' code=0x{:04X} (cmap has {} entries)",
            f_.base_font, log_preview(f_.subtype), code_, cmap->entry_count());
        // For a composite font whose encoding is not Identity, a readable ToUnicode has the last
        // word, so a missing code becomes U+FFFD. Simple fonts and Identity fonts go on to the
        // next stages.
        if (type0_ && !identity) {
            log::debug(kFontDictTarget,
                       "Type0 font '{}': ToUnicode present but code 0x{:04X} not covered \u2192 "
                       "U+FFFD (no Priority-3 fallback per \u00a79.10.2)",
                       f_.base_font, code_);
            return answer(kReplacement);
        }
        return {};
    }

    std::optional<std::string> interception_a(std::string_view t) {
        std::optional<std::string> name;
        // A /Differences name counts first. Without one the code is turned into a glyph, through
        // code_to_gid when that has the code and by its own number when not, and the font is asked
        // for the glyph's name.
        if (auto it = f_.differences_names.find(low_); it != f_.differences_names.end()) {
            name = it->second;
        } else {
            uint16_t glyph = static_cast<uint16_t>(code_ & 0xFFFF);
            if (f_.code_to_gid) {
                if (auto g = f_.code_to_gid->find(low_); g != f_.code_to_gid->end())
                    glyph = g->second;
            }
            name = f_.glyph_name(glyph);
        }
        if (!name) return std::nullopt;
        // If ToUnicode gives U+00B7 for a code whose glyph is named "period", the text becomes
        // "."; with a name outside the punctuation list nothing is returned and the caller keeps
        // U+00B7.
        auto fixed = punctuation_for_glyph(*name);
        if (fixed)
            log::debug(kFontDictTarget,
                       "Interception A: code 0x{:04X} ToUnicode '{}' is a non-sensible symbol; "
                       "glyph name '{}' \u2192 '{}' (font '{}')",
                       code_, t, log_preview(*name), *fixed, f_.base_font);
        return fixed;
    }

    // Stage 2: composite fonts by the CMap name.
    std::optional<std::string> composite_stage() {
        const bool standard = f_.encoding.kind == FontEncoding::Kind::Standard;
        // Empty unless the encoding is a named one, so the tests on CMap names below fail for
        // Custom and Identity encodings.
        const std::string_view name = standard ? std::string_view(f_.encoding.name) : "";
        const bool ucs = contains(name, "UCS2") || contains(name, "UTF16");
        const bool valid = is_unicode_scalar(code_);
        const CIDSystemInfo* csi = f_.cid_system_info ? &*f_.cid_system_info : nullptr;

        if (standard && (name == "Identity-H" || name == "Identity-V" || ucs)) {
            // Without a CIDSystemInfo no character collection is known, so a printable code is
            // taken as the character itself. Other codes fall through to the tests further down.
            if (!csi) {
                if (valid && printable(code_)) {
                    log::debug(kFontDictTarget,
                               "Identity-H/V CID-as-Unicode fallback (no CIDSystemInfo): "
                               "font='{}' CID=0x{:04X} \u2192 '{}' (U+{:04X})",
                               f_.base_font, code_, scalar_text(code_), code_);
                    return scalar_text(code_);
                }
                log::debug(kFontDictTarget,
                           "Type0 font '{}' with {} encoding: CID 0x{:04X} is not a valid "
                           "Unicode code point",
                           f_.base_font, log_preview(name), code_);
            } else {
                // With the Identity ordering a CID has no meaning outside this font, so the
                // embedded cmap is asked first, by the glyph the CID selects.
                if (csi->ordering == "Identity") {
                    if (auto tt = f_.truetype_cmap_value())
                        if (auto c = glyph_char(*tt, glyph_of_cid())) return c;
                }
                // A known collection such as Japan1 needs its table, and its CIDs are not read as
                // characters here. For UCS2 and UTF16 CMaps the code already is the character
                // (0x3042 is U+3042), and with the Identity ordering the printable code is the
                // remaining guess.
                if (!ucs && csi->ordering != "Identity") {
                    if (auto u = cid_to_unicode(name, csi, code_); u && is_unicode_scalar(*u))
                        return scalar_text(*u);
                } else if (valid && printable(code_)) {
                    return scalar_text(code_);
                }
            }
        }

        if (standard && contains(name, "RKSJ")) {
            LegacyDecoded d;
            // A zero high byte means that the code was a single byte. Decoding two bytes would put
            // a NUL in front, and the single-character test below would then refuse the result.
            if ((code_ & 0xFF00) == 0) {
                const uint8_t b[1] = {low_};
                d = decode_legacy(LegacyEncoding::ShiftJis, b);
            } else {
                // Code 0x82A0 is decoded as the bytes 82 A0, which Shift-JIS reads as U+3042.
                const uint8_t b[2] = {static_cast<uint8_t>((code_ >> 8) & 0xFF), low_};
                d = decode_legacy(LegacyEncoding::ShiftJis, b);
            }
            if (!d.had_errors) {
                if (auto c = single_scalar(d.text)) return scalar_text(*c);
            }
        }

        // From here an Identity encoding goes by the name "Identity-H" and a Custom one by an
        // empty name, so the lookups below can treat all three kinds alike.
        const std::string_view cname = standard ? name
                                       : f_.encoding.kind == FontEncoding::Kind::Custom
                                           ? std::string_view()
                                           : std::string_view("Identity-H");
        std::optional<std::string_view> ordering;
        if (csi) ordering = csi->ordering;
        const auto hi = static_cast<uint8_t>((code_ >> 8) & 0xFF);
        // The CMaps H and V hold 7-bit JIS codes. Setting the top bit of both bytes turns them
        // into EUC-JP: 0x2422 becomes A4 A2, which is U+3042. The ordering is tested so that
        // another collection is not read as Japanese.
        if ((cname == "H" || cname == "V") &&
            (!ordering || ordering->empty() || *ordering == "Japan1")) {
            if (hi >= 0x21 && hi <= 0x7E && low_ >= 0x21 && low_ <= 0x7E) {
                if (auto t = decode_two(LegacyEncoding::EucJp, hi | 0x80, low_ | 0x80)) return t;
            }
            if (code_ <= 0x7E) return scalar_text(code_);
        }
        // A legacy byte encoding is tried before the CID tables, since the code holds the bytes as
        // they stood in the string.
        if (auto legacy = legacy_encoding_for_cmap(cname, ordering)) {
            if (auto t = decode_two(*legacy, hi, low_)) return t;
        }
        if (auto u = cid_to_unicode(cname, csi, code_); u && is_unicode_scalar(*u))
            return scalar_text(*u);
        return std::nullopt;
    }

    // Stage 3: symbol and dingbat fonts.
    std::optional<std::string> symbolic_stage() {
        // The font has to count as symbolic, but its name decides which table is used. A symbolic
        // font with neither name gets nothing here and goes on to its encoding.
        if (!is_symbolic_font(f_.flags, f_.base_font)) return std::nullopt;
        const std::string name = lower(f_.base_font);
        std::optional<char32_t> c;
        std::string_view table;
        if (contains(name, "symbol")) {
            c = symbol_code_to_unicode(low_);
            table = "Symbol";
        } else if (contains(name, "zapf") || contains(name, "dingbat")) {
            c = dingbat_code_to_unicode(low_);
            table = "ZapfDingbats";
        }
        if (!c) return std::nullopt;
        const std::string text = scalar_text(uint32_t(*c));
        log::debug(kFontDictTarget,
                   "Symbolic font '{}': code 0x{:02X} \u2192 '{}' (U+{:04X}) [using {} encoding]",
                   f_.base_font, code_, text, uint32_t(*c), table);
        return text;
    }

    // Stage 4: the encoding.
    Answer encoding_stage() {
        const FontEncoding& enc = f_.encoding;
        switch (enc.kind) {
        case FontEncoding::Kind::Standard: {
            const std::string& name = enc.name;
            if (name == "Identity-H" || name == "Identity-V") {
                // A composite font ends here either way: with a printable code as its own
                // character, or with U+FFFD. A simple font takes any scalar value, printable or
                // not.
                if (type0_) {
                    if (is_unicode_scalar(code_) && printable(code_)) {
                        log::debug(kFontDictTarget,
                                   "Type0 font '{}' {} encoding Priority 3 CID-as-Unicode: CID "
                                   "0x{:04X} \u2192 '{}' (U+{:04X})",
                                   f_.base_font, name, code_, scalar_text(code_), code_);
                        return answer(scalar_text(code_));
                    }
                    return answer(kReplacement);
                }
                if (is_unicode_scalar(code_)) return answer(scalar_text(code_));
            }
            // For these simple fonts the embedded program's own cmap is asked before the named
            // table, which is used when the program has no cmap or no character for the glyph.
            if ((f_.subtype == "Type1" || f_.subtype == "TrueType") && name == "StandardEncoding") {
                if (auto tt = f_.truetype_cmap_value())
                    if (auto c = glyph_char(*tt, symbol_glyph(*tt))) return answer(std::move(c));
            }
            if (auto t = named_encoding_text(name, low_)) {
                log::debug(kFontDictTarget, "Standard encoding '{}': code 0x{:02X} \u2192 '{}'",
                           log_preview(name), code_, *t);
                return answer(std::move(t));
            }
            return {};
        }
        case FontEncoding::Kind::Custom: {
            // Custom encodings keep codes with one character in `custom` and codes that stand for
            // a longer text in code_strings, so the second is asked when the first has no entry.
            if (auto it = enc.custom.find(low_); it != enc.custom.end()) {
                const char32_t c = it->second;
                const std::string text = scalar_text(uint32_t(c));
                log::debug(kFontDictTarget, "Custom encoding: code 0x{:02X} \u2192 '{}' (U+{:04X})",
                           code_, text, uint32_t(c));
                // The same repair as for ToUnicode text, but here the /Differences name alone can
                // confirm the punctuation; no glyph name is looked up.
                if (is_nonsensible_symbol(text)) {
                    if (auto n = f_.differences_names.find(low_); n != f_.differences_names.end()) {
                        if (auto fixed = punctuation_for_glyph(n->second)) {
                            log::debug(
                                kFontDictTarget,
                                "Interception B: code 0x{:02X} resolved to non-sensible "
                                "symbol '{}'; /Differences name '{}' \u2192 '{}' (font '{}')",
                                code_, text, log_preview(n->second), *fixed, f_.base_font);
                            return answer(std::move(fixed));
                        }
                    }
                }
                // A ligature character is spelled out, so U+FB01 gives the letters "fi".
                if (auto lig = detail::ligature_expansion(c)) return answer(std::move(lig));
                return answer(text);
            }
            if (auto it = f_.code_strings.find(low_); it != f_.code_strings.end())
                return answer(it->second);
            return {};
        }
        case FontEncoding::Kind::Identity:
            // Final for composite fonts, even when type0_identity returns no text.
            if (type0_) return answer(type0_identity());
            if (is_unicode_scalar(code_)) {
                log::debug(kFontDictTarget,
                           "Identity encoding (simple font '{}'): code 0x{:02X} \u2192 '{}' "
                           "(U+{:04X})",
                           f_.base_font, code_, scalar_text(code_), code_);
                return answer(scalar_text(code_));
            }
            return {};
        }
        return {};
    }

    // Tries the embedded cmap, then the program's glyph names, then a Latin name for the glyph
    // number, and at last the CID itself. The earlier sources describe the actual glyph, so the
    // guess by number has to stay last.
    std::optional<std::string> type0_identity() {
        if (auto tt = f_.truetype_cmap_value()) {
            // Such a code does not fit the 16-bit glyph lookup and would be masked to another CID,
            // so it is reported as unmapped.
            if (code_ > 0xFFFF) {
                log::debug(kFontDictTarget,
                           "CID 0x{:X} in font '{}' is too large (> 0xFFFF) for CIDToGIDMap - "
                           "skipping TrueType cmap",
                           code_, f_.base_font);
                return std::nullopt;
            }
            const uint16_t glyph = glyph_of_cid();
            if (auto c = glyph_char(*tt, glyph)) {
                log::debug(kFontDictTarget,
                           "TrueType cmap fallback SUCCESS: font='{}' CID=0x{:04X} (GID={}) \u2192 "
                           "'{}' (U+{:04X})",
                           f_.base_font, code_, glyph, *c, tt->glyph_to_char.at(glyph));
                return c;
            }
            log::debug(kFontDictTarget,
                       "TrueType cmap: GID {} not found in font '{}' (CID 0x{:04X} mapped via {})",
                       glyph, f_.base_font, code_,
                       f_.cid_to_gid_map.kind == CidToGidMap::Kind::NotApplicable
                           ? "Identity mapping"
                           : "explicit CIDToGIDMap");
            // The cmap has no character for this glyph, but its name may still spell one: a glyph
            // named uni0E01 gives U+0E01.
            if (auto name = f_.glyph_name(glyph)) {
                if (auto text = glyph_name_to_text(*name)) {
                    log::debug(kFontDictTarget,
                               "Priority 3c (embedded post glyph name): font='{}' CID=0x{:04X} "
                               "(GID={}) \u2192 '{}' \u2192 '{}'",
                               f_.base_font, code_, glyph, log_preview(*name), *text);
                    return text;
                }
                log::debug(kFontDictTarget,
                           "Priority 3c: font='{}' GID={} \u2192 name='{}' but AGL/synth lookup "
                           "failed",
                           f_.base_font, glyph, log_preview(*name));
            }
        }
        // When the ToUnicode CMap has mappings, coming this far means that it does not give usable
        // text for this code. Reading the CID as a character would then be a poor guess, so the
        // flag blocks it below.
        bool has_to_unicode = false;
        if (f_.to_unicode) {
            if (auto cmap = f_.to_unicode->get())
                has_to_unicode = cmap_has_mappings(std::move(cmap));
        }
        const bool identity_ordering =
            f_.cid_system_info && f_.cid_system_info->ordering == "Identity";
        // The glyph number is read as a Latin code here: glyph 65 has the name "A" and gives
        // U+0041. This is left out when ToUnicode has mappings, when the ordering is Identity, or
        // when CIDToGIDMap does not apply.
        if (!has_to_unicode && !identity_ordering &&
            f_.cid_to_gid_map.kind != CidToGidMap::Kind::NotApplicable) {
            if (code_ < 0x10000) {
                const uint16_t glyph = glyph_of_cid();
                if (auto name = latin_glyph_name(glyph)) {
                    if (auto c = adobe_glyph_list_lookup(*name)) {
                        log::debug(kFontDictTarget,
                                   "Adobe Glyph List fallback SUCCESS: font='{}' CID=0x{:04X} "
                                   "(GID={}) \u2192 glyph '{}' \u2192 '{}' (U+{:04X})",
                                   f_.base_font, code_, glyph, *name, scalar_text(uint32_t(*c)),
                                   uint32_t(*c));
                        return scalar_text(uint32_t(*c));
                    }
                }
            } else {
                log::debug(kFontDictTarget,
                           "CID 0x{:X} in font '{}' is too large (> 0xFFFF) for CIDToGIDMap AGL "
                           "fallback - skipping",
                           code_, f_.base_font);
            }
        }
        // CID 0x20 under the Identity ordering is accepted as a space even if ToUnicode has
        // mappings but lacks this one, so words stay separated.
        if (identity_ordering && code_ == 0x20) has_to_unicode = false;
        if (has_to_unicode || !is_unicode_scalar(code_) || !printable(code_)) {
            log::warn(kFontDictTarget,
                      "Type0 font '{}' using Identity encoding: CID 0x{:04X} could not be mapped "
                      "to Unicode. Embedded font: {} bytes.",
                      f_.base_font, code_, f_.embedded_program ? f_.embedded_program->size() : 0);
            return kReplacement;
        }
        log::debug(kFontDictTarget,
                   "Type0 font '{}' Identity encoding CID-as-Unicode fallback: CID 0x{:04X} "
                   "\u2192 '{}' (U+{:04X})",
                   f_.base_font, code_, scalar_text(code_), code_);
        return scalar_text(code_);
    }

    // Stage 3b: a /Differences name that no glyph list knows (a producer's own names, such as
    // /ThaiCharacterKoKai), found among the embedded program's glyph names; the character is
    // the one the program's Unicode cmap gives that glyph. Without one the encoding's character
    // of the code stands.
    std::optional<std::string> program_glyph_name_stage() {
        // Codes of composite fonts can be wider than a byte, while /Differences goes by the low
        // byte, so these fonts are left out.
        if (type0_) return std::nullopt;
        const auto it = f_.differences_names.find(low_);
        // A name that the glyph list knows needs no search in the program; its code is left to the
        // encoding stage.
        if (it == f_.differences_names.end() || glyph_name_to_char(it->second)) return std::nullopt;
        auto tt = f_.truetype_cmap_value();
        if (!tt) return std::nullopt;
        const std::optional<uint16_t> glyph = f_.glyph_by_name(it->second);
        if (!glyph) return std::nullopt;
        auto c = glyph_char(*tt, *glyph);
        // A symbol subtable's codes (U+F000 to U+F0FF) are no characters.
        if (!c ||
            (single_scalar(*c) && *single_scalar(*c) >= 0xF000 && *single_scalar(*c) <= 0xF0FF))
            return std::nullopt;
        log::debug(kFontDictTarget,
                   "/Differences name '{}' of code 0x{:02X} found in the program of font '{}' "
                   "(glyph {}) \u2192 '{}'",
                   log_preview(it->second), code_, f_.base_font, *glyph, *c);
        return c;
    }

    // Stage 5: the embedded TrueType cmap of a simple font.
    std::optional<std::string> truetype_stage() {
        // Composite fonts have had their embedded cmap asked in the earlier stages, through
        // CIDToGIDMap, which symbol_glyph does not consult.
        if (type0_) return std::nullopt;
        auto tt = f_.truetype_cmap_value();
        if (!tt) return std::nullopt;
        return glyph_char(*tt, symbol_glyph(*tt));
    }

    std::optional<std::string> nothing_found() {
        // The arguments are built only when the line is written: a font's character table asks
        // every code it does not map, and describing the encoding costs far more than the
        // lookup.
        if (log::enabled(log::Level::Debug))
            log::debug(kFontDictTarget,
                       "No Unicode mapping for font '{}' code=0x{:02X} (symbolic={}, encoding={}) "
                       "- likely control char",
                       f_.base_font, code_, is_symbolic_font(f_.flags, f_.base_font),
                       encoding_debug(f_.encoding));
        // The last resort for a code that is itself one of the Latin ligature characters U+FB00 to
        // U+FB06; it is spelled out as letters.
        if (code_ >= 0xFB00 && code_ <= 0xFB06) return detail::ligature_expansion(code_);
        return std::nullopt;
    }

    // Not owned: the font must outlive the Chain, which holds because map_code_to_unicode creates
    // and finishes it within one call.
    const FontInfo& f_;
    uint32_t code_;
    uint8_t low_;
    bool type0_;
};

} // namespace

// Runs the full chain each time, without the cache, the character limit or the radical step;
// unicode_for_code adds those.
std::optional<std::string> FontInfo::map_code_to_unicode(uint32_t code) const {
    return Chain(*this, code).run();
}

// ---- Shown strings to codes -----------------------------------------------------------------

namespace {

// Decides by parts of the CMap name, in order. "OneByteIdentity" contains "Identity" and has to be
// kept out of the first test. "H" and "V" are compared whole, as nearly any name contains those
// letters. RKSJ names mix one-byte and two-byte codes and so have their own mode. A name that
// matches nothing is read one byte at a time.
CharCodeIter::Mode mode_by_name(std::string_view name, bool hv_rule) {
    using Mode = CharCodeIter::Mode;
    if ((contains(name, "Identity") && !contains(name, "OneByteIdentity")) ||
        contains(name, "UCS2") || contains(name, "UTF16") ||
        (hv_rule && (name == "H" || name == "V")))
        return Mode::TwoByte;
    if (contains(name, "RKSJ")) return Mode::ShiftJis;
    for (std::string_view n : {"EUC", "GBK", "GBpc", "GB-", "CNS", "B5", "KSC", "KSCms"})
        if (contains(name, n)) return Mode::TwoByte;
    return Mode::OneByte;
}

// `hv_rule` matters for named encodings alone: it says whether the CMaps "H" and "V" count as
// two-byte.
CharCodeIter::Mode mode_by_encoding(const FontEncoding& enc, bool hv_rule) {
    switch (enc.kind) {
    case FontEncoding::Kind::Custom: return CharCodeIter::Mode::OneByte;
    case FontEncoding::Kind::Identity: return CharCodeIter::Mode::TwoByte;
    case FontEncoding::Kind::Standard: return mode_by_name(enc.name, hv_rule);
    }
    return CharCodeIter::Mode::OneByte;
}

} // namespace

CharCodeIter CharCodeIter::for_font(std::span<const uint8_t> bytes, const FontInfo* font) {
    if (!font || !font->is_type0()) return {bytes, Mode::OneByte};
    // Worked out once per font and kept, as the answer depends on the font alone. A ToUnicode CMap
    // with two-byte codes outranks the encoding's name; otherwise the name decides, with "H" and
    // "V" read as two-byte.
    const uint8_t mode = font->text_code_mode.get_or_init([font] {
        if (font->to_unicode) {
            if (auto cmap = font->to_unicode->get(); cmap && cmap->code_width == 2)
                return static_cast<uint8_t>(Mode::TwoByte);
        }
        return static_cast<uint8_t>(mode_by_encoding(font->encoding, true));
    });
    return {bytes, static_cast<Mode>(mode)};
}

// Goes by the encoding alone: ToUnicode is not consulted, and "H" and "V" are not taken as
// two-byte, so the same string can be cut differently than by for_font. Nothing is kept in
// text_code_mode, which holds the for_font answer.
CharCodeIter CharCodeIter::for_renderer(std::span<const uint8_t> bytes, const FontInfo& font) {
    if (!font.is_type0()) return {bytes, Mode::OneByte};
    return {bytes, mode_by_encoding(font.encoding, false)};
}

} // namespace pdf_kiln::fonts
