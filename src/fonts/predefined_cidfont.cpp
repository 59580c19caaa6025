/*
 * Answers questions about PDF fonts from constant tables: the CID collection a font name suggests,
 * the legacy encoding a CMap name implies, and the character behind a CID or a one-byte code. The
 * font-name path cuts the name down to its bare form before an exact match. The CID path picks a
 * collection by its ordering, checks the bound, reads the table and then tries the script blocks.
 * One-byte codes go through a named encoding, and the text form builds on the character form. The
 * functions keep no changing state, so they can be called in any order.
 */
#include "fonts/predefined_cidfont.hpp"

#include <algorithm>

#include "fonts/code_run.hpp"
#include "fonts/font_data.hpp"
#include "fonts/scalar.hpp"
#include "log.hpp"

namespace pdf_kiln::fonts {

namespace {

// Serves both as the public list and as the set of endings that guess_cid_collection cuts off.
// Order does not matter there, because the longest ending wins. The bound must equal the number of
// names: a larger one still compiles but leaves empty names at the end, which
// predefined_cmap_names would hand out.
constexpr std::string_view kPredefinedCMapNames[96] = {
    "Identity-H",
    "Identity-V",
    "UniJIS-UCS2-H",
    "UniJIS-UCS2-V",
    "UniJIS-UCS2-HW-H",
    "UniJIS-UCS2-HW-V",
    "UniJIS-UTF16-H",
    "UniJIS-UTF16-V",
    "UniJIS-UTF8-H",
    "UniJIS-UTF8-V",
    "UniJIS-X0213-UTF32-H",
    "UniJIS-X0213-UTF32-V",
    "UniJIS-X02132004-UTF32-H",
    "UniJIS-X02132004-UTF32-V",
    "UniJISPro-UCS2-HW-V",
    "UniJISPro-UCS2-V",
    "UniJISX0213-UTF32-H",
    "UniJISX0213-UTF32-V",
    "UniJISX02132004-UTF32-H",
    "UniJISX02132004-UTF32-V",
    "90ms-RKSJ-H",
    "90ms-RKSJ-V",
    "90msp-RKSJ-H",
    "90msp-RKSJ-V",
    "90pv-RKSJ-H",
    "90pv-RKSJ-V",
    "78ms-RKSJ-H",
    "78ms-RKSJ-V",
    "83pv-RKSJ-H",
    "Add-RKSJ-H",
    "Add-RKSJ-V",
    "EUC-H",
    "EUC-V",
    "Ext-RKSJ-H",
    "Ext-RKSJ-V",
    "H",
    "V",
    "WP-Symbol",
    "Hojo-EUC-H",
    "Hojo-EUC-V",
    "Hojo-H",
    "Hojo-V",
    "Hankaku",
    "Hiragana",
    "Katakana",
    "Roman",
    "UniGB-UCS2-H",
    "UniGB-UCS2-V",
    "UniGB-UTF16-H",
    "UniGB-UTF16-V",
    "UniGB-UTF8-H",
    "UniGB-UTF8-V",
    "GB-EUC-H",
    "GB-EUC-V",
    "GBK-EUC-H",
    "GBK-EUC-V",
    "GBK2K-H",
    "GBK2K-V",
    "GBKp-EUC-H",
    "GBKp-EUC-V",
    "GBpc-EUC-H",
    "GBpc-EUC-V",
    "GBT-EUC-H",
    "GBT-EUC-V",
    "GBT-H",
    "GBT-V",
    "GBTpc-EUC-H",
    "UniCNS-UCS2-H",
    "UniCNS-UCS2-V",
    "UniCNS-UTF16-H",
    "UniCNS-UTF16-V",
    "UniCNS-UTF8-H",
    "UniCNS-UTF8-V",
    "B5pc-H",
    "B5pc-V",
    "ETen-B5-H",
    "ETen-B5-V",
    "ETenms-B5-H",
    "ETenms-B5-V",
    "CNS-EUC-H",
    "CNS-EUC-V",
    "HKscs-B5-H",
    "HKscs-B5-V",
    "UniKS-UCS2-H",
    "UniKS-UCS2-V",
    "UniKS-UTF16-H",
    "UniKS-UTF16-V",
    "UniKS-UTF8-H",
    "UniKS-UTF8-V",
    "KSC-EUC-H",
    "KSC-EUC-V",
    "KSCms-UHC-H",
    "KSCms-UHC-V",
    "KSCms-UHC-HW-H",
    "KSCms-UHC-HW-V",
    "KSCpc-EUC-H",
};

// One exact, case-sensitive font name and its collection. The name is stored without a subset tag
// and without a CMap ending, since both are gone by the time it is compared.
struct FontNameCollection {
    std::string_view name;
    CidCollection collection;
};

// The first equal name wins, so a name should appear once. The style is part of the key:
// AdobeSongStd-Light belongs to AdobeGB1 but AdobeSongStd-Bold to AdobeCNS1. An entry that ends in
// "-" and a listed CMap name, such as "-Roman", could never match, because guess_cid_collection
// removes that ending first.
constexpr FontNameCollection kCjkFontNames[] = {
    // AdobeJapan1 (44)
    {"Ryumin-Bold", CidCollection::AdobeJapan1},
    {"Ryumin-Light", CidCollection::AdobeJapan1},
    {"Ryumin-Heavy", CidCollection::AdobeJapan1},
    {"Ryumin-Ultra", CidCollection::AdobeJapan1},
    {"Ryumin-Medium", CidCollection::AdobeJapan1},
    {"Ryumin-Regular", CidCollection::AdobeJapan1},
    {"Jun101-Light", CidCollection::AdobeJapan1},
    {"HeiseiMin-W3", CidCollection::AdobeJapan1},
    {"HeiseiMin-W5", CidCollection::AdobeJapan1},
    {"HeiseiMin-W7", CidCollection::AdobeJapan1},
    {"HeiseiMin-W9", CidCollection::AdobeJapan1},
    {"HeiseiKakuGo-W3", CidCollection::AdobeJapan1},
    {"HeiseiKakuGo-W5", CidCollection::AdobeJapan1},
    {"HeiseiKakuGo-W7", CidCollection::AdobeJapan1},
    {"HeiseiKakuGo-W9", CidCollection::AdobeJapan1},
    {"HeiseiMaruGo-W4", CidCollection::AdobeJapan1},
    {"MidashiGo-MB31", CidCollection::AdobeJapan1},
    {"MidashiMin-MA31", CidCollection::AdobeJapan1},
    {"FutoGoB101-Bold", CidCollection::AdobeJapan1},
    {"FutoMinA101-Bold", CidCollection::AdobeJapan1},
    {"GothicBBB-Medium", CidCollection::AdobeJapan1},
    {"GothicMB101-Bold", CidCollection::AdobeJapan1},
    {"KozMinPro-Light", CidCollection::AdobeJapan1},
    {"KozMinPro-Regular", CidCollection::AdobeJapan1},
    {"KozMinPro-Medium", CidCollection::AdobeJapan1},
    {"KozMinPro-Bold", CidCollection::AdobeJapan1},
    {"KozMinPro-Heavy", CidCollection::AdobeJapan1},
    {"KozMinProVI-Light", CidCollection::AdobeJapan1},
    {"KozMinProVI-Regular", CidCollection::AdobeJapan1},
    {"KozMinProVI-Medium", CidCollection::AdobeJapan1},
    {"KozMinProVI-Bold", CidCollection::AdobeJapan1},
    {"KozMinProVI-Heavy", CidCollection::AdobeJapan1},
    {"KozGoPro-Light", CidCollection::AdobeJapan1},
    {"KozGoPro-Regular", CidCollection::AdobeJapan1},
    {"KozGoPro-Medium", CidCollection::AdobeJapan1},
    {"KozGoPro-Bold", CidCollection::AdobeJapan1},
    {"KozGoPro-Heavy", CidCollection::AdobeJapan1},
    {"KozGoProVI-Light", CidCollection::AdobeJapan1},
    {"KozGoProVI-Regular", CidCollection::AdobeJapan1},
    {"KozGoProVI-Medium", CidCollection::AdobeJapan1},
    {"KozGoProVI-Bold", CidCollection::AdobeJapan1},
    {"KozGoProVI-Heavy", CidCollection::AdobeJapan1},
    {"Kozuka-Mincho-Pro-VI-R", CidCollection::AdobeJapan1},
    {"Kozuka-Gothic-Pro-VI-M", CidCollection::AdobeJapan1},
    // AdobeGB1 (19)
    {"SimSun", CidCollection::AdobeGB1},
    {"SimHei", CidCollection::AdobeGB1},
    {"SimSun-ExtB", CidCollection::AdobeGB1},
    {"STSong-Light", CidCollection::AdobeGB1},
    {"STSong-Regular", CidCollection::AdobeGB1},
    {"STSongStd-Light", CidCollection::AdobeGB1},
    {"STSongStd-Regular", CidCollection::AdobeGB1},
    {"STHeiti-Light", CidCollection::AdobeGB1},
    {"STHeiti-Regular", CidCollection::AdobeGB1},
    {"STHeitiSC-Light", CidCollection::AdobeGB1},
    {"STHeitiSC-Regular", CidCollection::AdobeGB1},
    {"STKaiti-Regular", CidCollection::AdobeGB1},
    {"STKaitiStd-Regular", CidCollection::AdobeGB1},
    {"STFangsong-Light", CidCollection::AdobeGB1},
    {"STFangsong-Regular", CidCollection::AdobeGB1},
    {"AdobeSongStd-Light", CidCollection::AdobeGB1},
    {"AdobeHeitiStd-Regular", CidCollection::AdobeGB1},
    {"AdobeKaitiStd-Regular", CidCollection::AdobeGB1},
    {"AdobeFangsongStd-Regular", CidCollection::AdobeGB1},
    // AdobeCNS1 (16)
    {"MingLiU", CidCollection::AdobeCNS1},
    {"PMingLiU", CidCollection::AdobeCNS1},
    {"MingLiU-ExtB", CidCollection::AdobeCNS1},
    {"PMingLiU-ExtB", CidCollection::AdobeCNS1},
    {"MHei-Medium", CidCollection::AdobeCNS1},
    {"MSung-Light", CidCollection::AdobeCNS1},
    {"MSung-Medium", CidCollection::AdobeCNS1},
    {"MSungStd-Light", CidCollection::AdobeCNS1},
    {"MSungStd-Medium", CidCollection::AdobeCNS1},
    {"MSungStd-Light-Acro", CidCollection::AdobeCNS1},
    {"DFKaiSho-W5", CidCollection::AdobeCNS1},
    {"DFKaiShu-SB-Estd-BF", CidCollection::AdobeCNS1},
    {"AdobeMingStd-Light", CidCollection::AdobeCNS1},
    {"AdobeFanHeitiStd-Bold", CidCollection::AdobeCNS1},
    {"AdobeSongStd-Bold", CidCollection::AdobeCNS1},
    {"HeiseiKakuGoStd-W5", CidCollection::AdobeCNS1},
    // AdobeKorea1 (19)
    {"Dotum", CidCollection::AdobeKorea1},
    {"DotumChe", CidCollection::AdobeKorea1},
    {"Gulim", CidCollection::AdobeKorea1},
    {"GulimChe", CidCollection::AdobeKorea1},
    {"Batang", CidCollection::AdobeKorea1},
    {"BatangChe", CidCollection::AdobeKorea1},
    {"Gungsuh", CidCollection::AdobeKorea1},
    {"GungsuhChe", CidCollection::AdobeKorea1},
    {"HYGothic-Bold", CidCollection::AdobeKorea1},
    {"HYGothic-Medium", CidCollection::AdobeKorea1},
    {"HYGoThic-Medium", CidCollection::AdobeKorea1},
    {"HYRGoThic-Medium", CidCollection::AdobeKorea1},
    {"HYGothicStd-Medium", CidCollection::AdobeKorea1},
    {"HYHeadLine-Medium", CidCollection::AdobeKorea1},
    {"HYSMyeongJo-Medium", CidCollection::AdobeKorea1},
    {"HYSMyeongJoStd-Medium", CidCollection::AdobeKorea1},
    {"AdobeGothicStd-Bold", CidCollection::AdobeKorea1},
    {"AdobeMyungjoStd-Medium", CidCollection::AdobeKorea1},
    {"Adobe-MyungjoStd-Medium", CidCollection::AdobeKorea1},
};

// 54 entries
constexpr CodeRun kStandardHigh[] = {
    {0xA1, 0xA1, 0x00A1}, {0xA2, 0xA2, 0x00A2}, {0xA3, 0xA3, 0x00A3}, {0xA4, 0xA4, 0x2044},
    {0xA5, 0xA5, 0x00A5}, {0xA6, 0xA6, 0x0192}, {0xA7, 0xA7, 0x00A7}, {0xA8, 0xA8, 0x00A4},
    {0xA9, 0xA9, 0x0027}, {0xAA, 0xAA, 0x201C}, {0xAB, 0xAB, 0x00AB}, {0xAC, 0xAC, 0x2039},
    {0xAD, 0xAD, 0x203A}, {0xAE, 0xAE, 0xFB01}, {0xAF, 0xAF, 0xFB02}, {0xB1, 0xB1, 0x2013},
    {0xB2, 0xB2, 0x2020}, {0xB3, 0xB3, 0x2021}, {0xB4, 0xB4, 0x00B7}, {0xB6, 0xB6, 0x00B6},
    {0xB7, 0xB7, 0x2022}, {0xB8, 0xB8, 0x201A}, {0xB9, 0xB9, 0x201E}, {0xBA, 0xBA, 0x201D},
    {0xBB, 0xBB, 0x00BB}, {0xBC, 0xBC, 0x2026}, {0xBD, 0xBD, 0x2030}, {0xBF, 0xBF, 0x00BF},
    {0xC1, 0xC1, 0x0060}, {0xC2, 0xC2, 0x00B4}, {0xC3, 0xC3, 0x02C6}, {0xC4, 0xC4, 0x02DC},
    {0xC5, 0xC5, 0x00AF}, {0xC6, 0xC6, 0x02D8}, {0xC7, 0xC7, 0x02D9}, {0xC8, 0xC8, 0x00A8},
    {0xCA, 0xCA, 0x02DA}, {0xCB, 0xCB, 0x00B8}, {0xCD, 0xCD, 0x02DD}, {0xCE, 0xCE, 0x02DB},
    {0xCF, 0xCF, 0x02C7}, {0xD0, 0xD0, 0x2014}, {0xE1, 0xE1, 0x00C6}, {0xE3, 0xE3, 0x00AA},
    {0xE8, 0xE8, 0x0141}, {0xE9, 0xE9, 0x00D8}, {0xEA, 0xEA, 0x0152}, {0xEB, 0xEB, 0x00BA},
    {0xF1, 0xF1, 0x00E6}, {0xF5, 0xF5, 0x0131}, {0xF8, 0xF8, 0x0142}, {0xF9, 0xF9, 0x00F8},
    {0xFA, 0xFA, 0x0153}, {0xFB, 0xFB, 0x00DF},
};
// 31 entries
constexpr CodeRun kPdfDocHigh[] = {
    {0x80, 0x80, 0x2022}, {0x81, 0x81, 0x2020}, {0x82, 0x82, 0x2021}, {0x83, 0x83, 0x2026},
    {0x84, 0x84, 0x2014}, {0x85, 0x85, 0x2013}, {0x86, 0x86, 0x0192}, {0x87, 0x87, 0x2044},
    {0x88, 0x88, 0x2039}, {0x89, 0x89, 0x203A}, {0x8A, 0x8A, 0x2212}, {0x8B, 0x8B, 0x2030},
    {0x8C, 0x8C, 0x201E}, {0x8D, 0x8D, 0x0022}, {0x8E, 0x8E, 0x0022}, {0x8F, 0x8F, 0x2018},
    {0x90, 0x90, 0x2019}, {0x91, 0x91, 0x201A}, {0x92, 0x92, 0x2122}, {0x93, 0x93, 0xFB01},
    {0x94, 0x94, 0xFB02}, {0x95, 0x95, 0x0141}, {0x96, 0x96, 0x0152}, {0x97, 0x97, 0x0160},
    {0x98, 0x98, 0x0178}, {0x99, 0x99, 0x017D}, {0x9A, 0x9A, 0x0131}, {0x9B, 0x9B, 0x0142},
    {0x9C, 0x9C, 0x0153}, {0x9D, 0x9D, 0x0161}, {0x9E, 0x9E, 0x017E},
};
// 27 entries
constexpr CodeRun kWinAnsiC1[] = {
    {0x80, 0x80, 0x20AC}, {0x82, 0x82, 0x201A}, {0x83, 0x83, 0x0192}, {0x84, 0x84, 0x201E},
    {0x85, 0x85, 0x2026}, {0x86, 0x86, 0x2020}, {0x87, 0x87, 0x2021}, {0x88, 0x88, 0x02C6},
    {0x89, 0x89, 0x2030}, {0x8A, 0x8A, 0x0160}, {0x8B, 0x8B, 0x2039}, {0x8C, 0x8C, 0x0152},
    {0x8E, 0x8E, 0x017D}, {0x91, 0x91, 0x2018}, {0x92, 0x92, 0x2019}, {0x93, 0x93, 0x201C},
    {0x94, 0x94, 0x201D}, {0x95, 0x95, 0x2022}, {0x96, 0x96, 0x2013}, {0x97, 0x97, 0x2014},
    {0x98, 0x98, 0x02DC}, {0x99, 0x99, 0x2122}, {0x9A, 0x9A, 0x0161}, {0x9B, 0x9B, 0x203A},
    {0x9C, 0x9C, 0x0153}, {0x9E, 0x9E, 0x017E}, {0x9F, 0x9F, 0x0178},
};

// These three arrays have 256 entries and are indexed by the whole code, not by its distance from
// 0x80. named_encoding_char reads a zero entry as no character.
constexpr auto kStandardUpper = expand_code_runs(kStandardHigh);
constexpr auto kPdfDocUpper = expand_code_runs(kPdfDocHigh);
constexpr auto kWinAnsiUpper = expand_code_runs(kWinAnsiC1);

// Ties an ordering string to its table and its highest accepted CID, which is inclusive: for GB1,
// 30283 is still looked up and 30284 is refused. The position of a row in kCollections is also the
// number passes_through switches on, so reordering the rows means reordering its cases.
struct CollectionInfo {
    std::string_view ordering;
    const data::CidTable* table;
    uint32_t max_cid;
};

// Upper CID bounds of the collections as this engine reads them; larger CIDs are out of range.
const CollectionInfo kCollections[] = {
    {"GB1", &data::cid_gb1, 30283},
    {"CNS1", &data::cid_cns1, 20316},
    {"Japan1", &data::cid_japan1, 23059},
    {"Korea1", &data::cid_korea1, 18351},
};

// A range of code points with both ends included.
struct BlockRange {
    uint32_t lo, hi;
};

// Script blocks in which an unlisted CID passes through as its own code point.
constexpr BlockRange kGb1Blocks[] = {
    {0x2E80, 0x2EFF}, {0x3000, 0x303F}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xF900, 0xFAFF}};
constexpr BlockRange kCns1Blocks[] = {
    {0x3100, 0x312F}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xF900, 0xFAFF}};
constexpr BlockRange kJapan1Blocks[] = {
    {0x3040, 0x309F}, {0x30A0, 0x30FF}, {0x4E00, 0x9FFF}, {0xFF00, 0xFF5F}, {0xFF65, 0xFF9F}};
constexpr BlockRange kKorea1Blocks[] = {{0x1100, 0x11FF}, {0x3130, 0x318F}, {0x4E00, 0x9FFF},
                                        {0xA960, 0xA97F}, {0xAC00, 0xD7AF}, {0xD7B0, 0xD7FF}};
// Used for the Arabic and Persian orderings, which have no CID table, so these blocks alone decide
// which values are accepted.
constexpr BlockRange kArabicBlocks[] = {{0x0600, 0x06FF}, {0xFB50, 0xFDFF}, {0xFE70, 0xFEFF}};

// Takes the array by reference so that its length comes from its type. The scan is linear, so the
// ranges need not be sorted.
template <size_t N> bool in_blocks(uint32_t c, const BlockRange (&blocks)[N]) {
    return std::any_of(std::begin(blocks), std::end(blocks),
                       [c](const BlockRange& b) { return c >= b.lo && c <= b.hi; });
}

// `collection` is a row index of kCollections. Korea1, row 3, is handled by the default case, so a
// further row would be given the Korean blocks unless it gets a case of its own.
bool passes_through(size_t collection, uint32_t c) {
    switch (collection) {
    case 0: return in_blocks(c, kGb1Blocks);
    case 1: return in_blocks(c, kCns1Blocks);
    case 2: return in_blocks(c, kJapan1Blocks);
    default: return in_blocks(c, kKorea1Blocks);
    }
}

// Reads a two-level table. The 16-bit array answers directly for most values, 0 marks a CID
// without a character, and 0xFFFF sends the search to the wide list, which can hold code points
// that do not fit in 16 bits.
std::optional<uint32_t> table_lookup(const data::CidTable& table, uint32_t cid) {
    // Must come before the array read, as a CID within the collection's bound may still lie past
    // the end of the table.
    if (cid >= table.size) return std::nullopt;
    const uint16_t v = table.bmp[cid];
    if (v == 0) return std::nullopt;
    if (v != 0xFFFF) return v;
    const data::CidWideEntry* end = table.wide + table.wide_count;
    // The binary search needs the wide list in ascending order of cid.
    const data::CidWideEntry* it = std::lower_bound(
        table.wide, end, cid, [](const data::CidWideEntry& e, uint32_t c) { return e.cid < c; });
    // lower_bound stops at the first entry not below the CID, which may be a larger one or the
    // end, so equality has to be checked before the entry is used.
    if (it == end || it->cid != cid) return std::nullopt;
    return it->code_point;
}

// Removes a tag of six capital letters and a plus sign: "ABCDEF+SimSun" gives "SimSun", while
// "AbCDEF+SimSun" stays whole. The size test comes first so that the six-letter range lies inside
// the name. The result views the caller's characters and must not outlive them.
std::string_view strip_subset_tag(std::string_view name) {
    if (name.size() >= 7 && name.find('+') == 6 &&
        std::all_of(name.begin(), name.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; }))
        return name.substr(7);
    return name;
}

} // namespace

// The switch has no default label, so a compiler can warn when a new enumerator lacks a case. The
// final return covers a value outside the enumerators.
std::string_view cid_collection_name(CidCollection c) {
    switch (c) {
    case CidCollection::AdobeJapan1: return "AdobeJapan1";
    case CidCollection::AdobeGB1: return "AdobeGB1";
    case CidCollection::AdobeCNS1: return "AdobeCNS1";
    case CidCollection::AdobeKorea1: return "AdobeKorea1";
    }
    return "AdobeJapan1";
}

// The result views a string literal and stays valid for the whole run. As above, the final return
// serves only values that no case names.
std::string_view legacy_encoding_name(LegacyEncoding e) {
    switch (e) {
    case LegacyEncoding::ShiftJis: return "Shift_JIS";
    case LegacyEncoding::Gbk: return "GBK";
    case LegacyEncoding::Big5: return "Big5";
    case LegacyEncoding::EucJp: return "EUC-JP";
    case LegacyEncoding::EucKr: return "EUC-KR";
    }
    return "Shift_JIS";
}

// The span refers to a static array, so callers may keep it.
std::span<const std::string_view> predefined_cmap_names() {
    return kPredefinedCMapNames;
}

// Cuts the subset tag, then the longest "-" plus CMap ending, and looks for what is left.
// "ABCDEF+MSung-Light-ETenms-B5-H" ends in both "-H" and "-ETenms-B5-H"; cutting the longer one,
// 12 characters, leaves "MSung-Light" and gives AdobeCNS1. Cutting only "-H" would leave a name
// that is not in the list.
std::optional<CidCollection> guess_cid_collection(std::string_view font_name) {
    std::string_view name = strip_subset_tag(font_name);
    size_t longest = 0;
    for (std::string_view cmap : kPredefinedCMapNames) {
        // The strict size test comes first because the index of the hyphen would wrap around if
        // the name were no longer than the ending.
        if (name.size() > cmap.size() && name.ends_with(cmap) &&
            name[name.size() - cmap.size() - 1] == '-')
            longest = std::max(longest, cmap.size() + 1);
    }
    // `longest` counts the hyphen and never exceeds the size of the name, as remove_suffix
    // requires. It is 0 when no ending matched, and the name then stays as it is.
    name.remove_suffix(longest);
    for (const FontNameCollection& entry : kCjkFontNames)
        if (entry.name == name) return entry.collection;
    return std::nullopt;
}

// Tests substrings of the CMap name, and the first match wins, so the order of the tests is part
// of the result. A name that passes none of them, such as "90ms-RKSJ-H", gives nothing.
std::optional<LegacyEncoding> legacy_encoding_for_cmap(std::string_view cmap_name,
                                                       std::optional<std::string_view> ordering) {
    auto contains = [&](std::string_view s) { return cmap_name.find(s) != std::string_view::npos; };
    // An absent ordering equals no string, so tests that depend on it fail.
    auto ordering_is = [&](std::string_view s) { return ordering && *ordering == s; };
    // "GBT-EUC-H" is accepted by its first letters even without an ordering, but a plain "EUC-H"
    // needs the ordering GB1.
    if (contains("GBK") || contains("GB-") || contains("GBpc") ||
        (contains("EUC") && (ordering_is("GB1") || cmap_name.starts_with("GB"))))
        return LegacyEncoding::Gbk;
    // Stands before the EUC tests, so "CNS-EUC-H" is recognised without an ordering.
    if (contains("B5") || contains("CNS")) return LegacyEncoding::Big5;
    if (contains("EUC") && ordering_is("CNS1")) return LegacyEncoding::Big5;
    // "EUC-H" does not tell its language by itself; Japan1 makes it EUC-JP here, and without an
    // ordering it gives nothing.
    if (contains("EUC") && ordering_is("Japan1")) return LegacyEncoding::EucJp;
    if (contains("KSC") && ordering_is("Korea1")) return LegacyEncoding::EucKr;
    return std::nullopt;
}

// Only the ordering selects the mapping; the CMap name is not used. The result is a code point, or
// nothing when there is no system info, the ordering is unknown, or the CID is out of range or has
// no character.
std::optional<uint32_t> cid_to_unicode(std::string_view /*cmap_name*/,
                                       const CIDSystemInfo* cid_system_info, uint32_t cid) {
    if (!cid_system_info) return std::nullopt;
    // Only the low 16 bits count, in the bound check as well as in the lookup: 0x10041 is treated
    // as 0x41.
    const uint32_t c = cid & 0xFFFF;
    const std::string_view ordering = cid_system_info->ordering;
    for (size_t i = 0; i < std::size(kCollections); ++i) {
        const CollectionInfo& info = kCollections[i];
        // The orderings in the rows are distinct, and a matching row returns on every path, so the
        // Arabic test below is reached only by other orderings.
        if (ordering != info.ordering) continue;
        if (c > info.max_cid) {
            log::debug("pdf_kiln::fonts::font_dict",
                       "CID {} exceeds max {} for ordering '{}' \u2192 returning None (OOB)", c,
                       info.max_cid, ordering);
            return std::nullopt;
        }
        // The table goes first, so a listed CID keeps its table character even when its number
        // lies in a script block.
        if (auto cp = table_lookup(*info.table, c)) return cp;
        // For Japan1, CID 0x3042 without a table entry gives U+3042, since it lies in the block
        // 0x3040 to 0x309F.
        if (passes_through(i, c)) return c;
        return std::nullopt;
    }
    if (ordering == "Arabic" || ordering == "Persian") {
        if (in_blocks(c, kArabicBlocks)) return c;
    }
    return std::nullopt;
}

// Codes below 0x80 stand for themselves, control codes included. The table holds only the upper
// half, so 0x80 reads its entry 0.
char32_t mac_roman_char(uint8_t code) noexcept {
    return code < 0x80 ? char32_t(code) : char32_t(data::mac_roman_high[code - 0x80]);
}

// Encoding names are compared exactly, and each known encoding returns inside its own branch. Any
// other name reaches the last test, which accepts codes 32 to 127 as themselves.
std::optional<char32_t> named_encoding_char(std::string_view name, uint8_t code) noexcept {
    auto table = [](const std::array<uint16_t, 256>& t, uint8_t c) -> std::optional<char32_t> {
        // Zero is the mark for an empty entry, so a table can never yield U+0000.
        if (t[c]) return t[c];
        return std::nullopt;
    };
    if (name == "WinAnsiEncoding") {
        // From 160 up the code equals its code point. Code 127 passes neither this test nor the
        // next and gives nothing.
        if ((code >= 32 && code <= 126) || code >= 160) return code;
        // 0x80 gives U+20AC, while 0x81 has no entry in kWinAnsiC1 and gives nothing.
        if (code >= 128) return table(kWinAnsiUpper, code);
        return std::nullopt;
    }
    if (name == "MacRomanEncoding") {
        if (code >= 32 && code <= 126) return code;
        // Control codes and 127 are dropped here, because mac_roman_char would return them
        // unchanged.
        if (code < 128) return std::nullopt;
        if (code == 0xBD) return U'\u2126'; // the ohm sign, as PDF producers mean it
        return mac_roman_char(code);
    }
    if (name == "StandardEncoding") {
        // Has to precede the range test below, which would return 0x27 itself.
        if (code == 0x27) return U'\u2019';
        if (code >= 32 && code <= 126) return code;
        // Codes below 32 and code 127 also arrive here; kStandardHigh has no run for them.
        return table(kStandardUpper, code);
    }
    if (name == "PDFDocEncoding") {
        // Codes below 32 pass through as well, so a tab stays a tab. Only 0x80 to 0x9F need the
        // table, which lists nothing for 0x9F.
        if (code < 128 || code >= 160) return code;
        return table(kPdfDocUpper, code);
    }
    if (code >= 32 && code <= 127) return code;
    return std::nullopt;
}

// Makes the same choice as named_encoding_char and hands the character to scalar_text; a code
// without a character gives nothing, not an empty string.
std::optional<std::string> named_encoding_text(std::string_view name, uint8_t code) {
    auto cp = named_encoding_char(name, code);
    if (!cp) return std::nullopt;
    return scalar_text(static_cast<uint32_t>(*cp));
}

} // namespace pdf_kiln::fonts
