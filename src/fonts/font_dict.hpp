// The font record: everything the engine needs of one PDF font dictionary to turn character
// codes into text, widths and glyphs (ISO 32000-1, 9.5 to 9.10). `FontInfo::from_dict` reads it
// once; afterwards the record is immutable apart from its lazily filled cells and its per-code
// text cache, so one record can be shared by every thread that extracts or renders with it.
//
// Reading is lenient: whatever is missing or broken in the dictionary leaves the affected
// fields at their defaults with a log record, and construction goes on. Only a font object that
// is not a dictionary and an /Encoding reference that cannot be loaded fail.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cache.hpp"
#include "error.hpp"
#include "fonts/cff_encoding.hpp"
#include "fonts/font_encoding.hpp"
#include "fonts/predefined_cidfont.hpp"
#include "fonts/truetype_cmap.hpp"
#include "object.hpp"

namespace pdf_kiln {
class PdfDocument;
}

namespace pdf_kiln::fonts {

// A value computed at most once, by the first caller that needs it; concurrent first callers
// wait for that one computation. Copying a filled cell copies its value.
template <class T> class OnceCell {
public:
    OnceCell() = default;
    OnceCell(const OnceCell& o) {
        if (o.filled_.load(std::memory_order_acquire)) {
            value_ = o.value_;
            filled_.store(true, std::memory_order_release);
        }
    }
    // Only for records not yet shared: assignment is not synchronised with readers.
    OnceCell& operator=(const OnceCell& o) {
        if (this == &o) return *this;
        filled_.store(false, std::memory_order_relaxed);
        if (o.filled_.load(std::memory_order_acquire)) {
            value_ = o.value_;
            filled_.store(true, std::memory_order_release);
        }
        return *this;
    }

    template <class F> const T& get_or_init(F&& make) const {
        if (filled_.load(std::memory_order_acquire)) return value_;
        std::lock_guard<std::mutex> lock(mutex_);
        if (!filled_.load(std::memory_order_relaxed)) {
            value_ = make();
            filled_.store(true, std::memory_order_release);
        }
        return value_;
    }
    // The value when filled.
    const T* get() const { return filled_.load(std::memory_order_acquire) ? &value_ : nullptr; }
    // Fills an empty cell during construction (before the record is shared).
    void set(T value) {
        value_ = std::move(value);
        filled_.store(true, std::memory_order_release);
    }

private:
    mutable std::mutex mutex_;
    mutable std::atomic<bool> filled_{false};
    mutable T value_{};
};

// How a CIDFontType2 descendant maps CIDs to glyph ids.
struct CidToGidMap {
    enum class Kind : uint8_t { NotApplicable, Identity, Explicit };
    Kind kind = Kind::NotApplicable;
    std::vector<uint16_t> glyphs; // Explicit: glyph id by CID

    static CidToGidMap not_applicable() { return {}; }
    static CidToGidMap identity() { return {Kind::Identity, {}}; }
    static CidToGidMap explicit_map(std::vector<uint16_t> g) {
        return {Kind::Explicit, std::move(g)};
    }
    bool operator==(const CidToGidMap&) const = default;
};

// /W2 and /DW2 values of one CID: vertical displacement and the position vector.
struct VerticalMetrics {
    float w1y = -1000.0f;
    float v_x = 500.0f;
    float v_y = 880.0f;
    bool operator==(const VerticalMetrics&) const = default;
};

using CidWidthMap = std::unordered_map<uint16_t, float>;
using CidVerticalMetricsMap = std::unordered_map<uint16_t, VerticalMetrics>;

// The /W widths of a composite font as a table of 256-CID pages, made only for the pages /W
// touches, for the width of every shown code: a hash lookup per glyph cost more than the rest of
// measuring it. Made only while the pages take about as much room as the map's own entries
// (`paged` false otherwise, and the map is asked).
struct CidWidthTable {
    static constexpr uint16_t kNoPage = UINT16_MAX;
    bool paged = false;
    std::array<uint16_t, 256> page_of{}; // by CID / 256: the page's place, or kNoPage
    std::vector<float> widths;           // page place × 256 + CID % 256
    std::vector<uint8_t> listed;         // whether /W gives that CID a width

    // Whether the table lists `cid` (a table that is not paged lists none), with its /W width
    // in `width`. Inline: it is asked for every shown code of a composite font.
    bool find(uint16_t cid, float& width) const {
        const uint16_t page = page_of[cid >> 8];
        if (page == kNoPage) return false;
        const size_t i = size_t(page) * 256 + (cid & 0xFF);
        if (!listed[i]) return false;
        width = widths[i];
        return true;
    }
};

// The per-code text cache of a font. Bounded: a hostile font and content stream could otherwise
// grow it with every distinct 32-bit code and every long ToUnicode destination. Past the bounds
// results are still computed, only no longer kept.
struct UnicodeCache {
    std::unordered_map<uint32_t, std::optional<std::string>> entries;
    size_t text_bytes = 0;
};
inline constexpr size_t kMaxUnicodeCacheEntries = 65536 + 256;
inline constexpr size_t kMaxUnicodeCacheTextBytes = size_t(4) << 20;

// The one character of each code (two-byte of a composite font, one-byte of a simple one),
// filled code by code on first use and read without a lock: the text of every shown glyph is asked
// for, often from several threads at once, and the locked text cache cost more than the rest of
// decoding a code. A page of 256 codes is allocated when one of its codes is first asked for.
class CodeCharTable {
public:
    CodeCharTable() = default;
    CodeCharTable(const CodeCharTable&) = delete;
    CodeCharTable& operator=(const CodeCharTable&) = delete;
    ~CodeCharTable();

    static constexpr uint32_t kCodes = 65536;
    // An entry: 0 while unknown, else kKnown with the character (0: no single kept character).
    static constexpr uint32_t kKnown = 0x8000'0000u;

    uint32_t load(uint32_t code) const {
        const Page* page = pages_[code >> 8].load(std::memory_order_acquire);
        return page ? (*page)[code & 0xFF].load(std::memory_order_relaxed) : 0;
    }
    // Racing writers store the same value, worked out from the same font.
    void store(uint32_t code, uint32_t entry);

private:
    using Page = std::array<std::atomic<uint32_t>, 256>;
    std::array<std::atomic<Page*>, 256> pages_{};
};

class FontInfo {
public:
    // ---- Names --------------------------------------------------------------------------
    std::string base_font = "Unknown";
    std::string subtype = "Unknown";

    // ---- Encoding -----------------------------------------------------------------------
    FontEncoding encoding = FontEncoding::standard("StandardEncoding");
    DifferencesNames differences_names;
    std::map<uint8_t, std::string> code_strings;
    bool vertical = false;
    std::optional<LazyCMap> to_unicode;

    // ---- Simple-font widths and descriptor values ----------------------------------------
    std::optional<std::vector<float>> widths;
    std::optional<int32_t> first_char;
    std::optional<int32_t> last_char;
    std::optional<int32_t> flags;
    std::optional<int32_t> font_weight;
    std::optional<float> stem_v;
    float ascent = 0.95f;
    float descent = -0.35f;
    float missing_width = 550.0f;
    float font_matrix_scale = 0.001f;

    // ---- Embedded program ---------------------------------------------------------------
    SharedBytes embedded_program;
    bool is_truetype_program = false;
    std::optional<CodeGlyphMap> code_to_gid;

    // ---- Composite fonts ----------------------------------------------------------------
    std::optional<std::string> cid_font_subtype;
    std::optional<CIDSystemInfo> cid_system_info;
    CidToGidMap cid_to_gid_map;
    float default_width = 1000.0f;
    bool has_default_width = false;
    std::optional<CidWidthMap> cid_widths;
    std::optional<CidVerticalMetricsMap> vertical_metrics;
    VerticalMetrics default_vertical_metrics;
    std::optional<CidCollection> cjk_collection;

    // ---- Cells filled at most once, and the per-code text cache ---------------------------
    OnceCell<std::shared_ptr<const TrueTypeCMap>> truetype_cmap;
    OnceCell<std::shared_ptr<const GlyphNames>> glyph_names;
    OnceCell<std::array<uint32_t, 256>> byte_chars;
    OnceCell<std::array<float, 256>> byte_widths;
    // glyph_width of each one-byte code, made on first use.
    OnceCell<std::array<float, 256>> byte_glyph_widths;
    // cid_widths as a table, made on first use.
    OnceCell<std::shared_ptr<const CidWidthTable>> cid_width_table;
    // How text extraction cuts this font's strings into codes (a CharCodeIter::Mode), worked out
    // once instead of asking the ToUnicode map under its lock for every string.
    OnceCell<uint8_t> text_code_mode;
    // The renderer's parsed form of the embedded program, filled on first use; the font code
    // does not look inside.
    OnceCell<std::shared_ptr<const void>> render_face;
    std::shared_ptr<Guarded<UnicodeCache>> unicode_cache =
        std::make_shared<Guarded<UnicodeCache>>();
    // Follows unicode_cache: shared by copies, replaced wherever that cache is.
    std::shared_ptr<CodeCharTable> code_chars = std::make_shared<CodeCharTable>();

    FontInfo() = default;
    // A copy shares the text cache and copies everything else.
    FontInfo(const FontInfo&) = default;
    FontInfo(FontInfo&&) = default;
    FontInfo& operator=(const FontInfo&) = default;
    FontInfo& operator=(FontInfo&&) = default;

    // Reads a font dictionary (a Dictionary, or a Stream's dictionary) of `doc`.
    static Result<FontInfo> from_dict(const Object& font, const PdfDocument& doc);

    // ---- Code to text -------------------------------------------------------------------
    // The text of a character code through the per-font cache. Never fails.
    std::optional<std::string> unicode_for_code(uint32_t code) const;
    // The uncached chain.
    std::optional<std::string> map_code_to_unicode(uint32_t code) const;
    // One character per one-byte code (0: none), filled on first use.
    const std::array<uint32_t, 256>& byte_char_table() const;
    // The character of a code whose text is exactly one character that text keeps (not U+FFFD,
    // not a C0 control other than tab, line feed and carriage return), as byte_char_table gives
    // it for the one-byte codes of a simple font; 0 for every other code and text, which the
    // caller reads through unicode_for_code.
    uint32_t code_char(uint32_t code) const {
        if (is_type0()) return known_code_char(code);
        if (code >= 256) return 0;
        // A subset font shows a few dozen of its codes: each is worked out when first shown,
        // unless the whole table was made for a caller that wanted it.
        if (const std::array<uint32_t, 256>* table = byte_chars.get()) return (*table)[code];
        return known_code_char(code);
    }
    // code_char through code_chars, worked out on first use. Asked for every shown code of a
    // composite font: a code already known is read in place, without a call.
    uint32_t known_code_char(uint32_t code) const {
        if (code >= CodeCharTable::kCodes || !code_chars) return 0;
        if (const uint32_t entry = code_chars->load(code); entry != 0)
            return entry & ~CodeCharTable::kKnown;
        return learn_code_char(code);
    }
    // known_code_char of a code not known yet: works it out and keeps it.
    uint32_t learn_code_char(uint32_t code) const;

    // ---- Glyphs -------------------------------------------------------------------------
    // The embedded program's TrueType cmap, read on first use (or at construction for a
    // CIDFontType2 descendant); null when there is none.
    std::shared_ptr<const TrueTypeCMap> truetype_cmap_value() const;
    // The embedded program's name of a glyph, read on first use.
    std::optional<std::string> glyph_name(uint16_t glyph) const;
    // The first glyph of the embedded program that has this name.
    std::optional<uint16_t> glyph_by_name(std::string_view name) const;

    // ---- Widths and style ---------------------------------------------------------------
    float glyph_width(uint16_t code) const;
    std::optional<float> standard_font_width(uint16_t code) const;
    float space_width() const;
    // The 256-entry width table of one-byte codes, filled on first use.
    const std::array<float, 256>& byte_width_table() const;
    // glyph_width of each one-byte code, worked out once per font: the character run asks it
    // for every shown code of a simple font.
    const std::array<float, 256>& glyph_width_table() const;
    // The /W widths of a composite font as a paged table, when it keeps them so (else null):
    // glyph_width of a code the table lists is its entry there, and of any other code what
    // glyph_width works out.
    const CidWidthTable* paged_cid_widths() const;
    // glyph_width of a composite font's code, `paged` being paged_cid_widths(): a caller that
    // measures every code of a string finds the table once for the string.
    float cid_glyph_width(uint16_t code, const CidWidthTable* paged) const {
        if (float w; paged && paged->find(code, w)) return w;
        return glyph_width(code);
    }
    // 100, 200, ..., 900.
    uint16_t weight() const;

    // Asked for every shown code: a comparison of known length, which compiles to a few
    // instructions, where comparing with a C string called the library.
    bool is_type0() const {
        return subtype.size() == 5 && std::memcmp(subtype.data(), "Type0", 5) == 0;
    }
};

// ---- Composite-font readers (used by from_dict, exposed for tests) ------------------------

Result<CIDSystemInfo> read_cid_system_info(const Dictionary& cid_font, const PdfDocument& doc);
// Ascent and descent of the CIDFont's descriptor.
std::pair<std::optional<float>, std::optional<float>>
read_cid_font_metrics(const Dictionary& cid_font, const PdfDocument& doc);
// An Integer or Real (one reference resolved) as f32.
std::optional<float> read_optional_number(const PdfDocument& doc, const Object& object);

// ---- Width readers ------------------------------------------------------------------------

std::optional<CidWidthMap> parse_cid_widths(const Dictionary& cid_font, std::string_view font_name);
std::optional<CidVerticalMetricsMap> parse_cid_vertical_metrics(const Dictionary& cid_font,
                                                                std::string_view font_name);
VerticalMetrics parse_default_vertical_metrics(const Dictionary& cid_font);

// The Symbolic flag when flags are given, else a name that says symbol or dingbat.
bool is_symbolic_font(std::optional<int32_t> flags, std::string_view base_font);

// The Debug text of an encoding: Standard("name"), Custom({...}) or Identity. A custom map
// lists at most its first 16 entries.
std::string encoding_debug(const FontEncoding& encoding);

// The width (thousandths of the em) of code `code` in the standard-14 font `name` (exact name,
// no subset prefix), from the built-in tables; none for a code the table lacks or another name.
std::optional<float> standard_14_width(std::string_view name, uint16_t code);

} // namespace pdf_kiln::fonts
