// What the engine knows about predefined names without any font data: the predefined CMap
// names, the CJK character collection suggested by a font's name, the legacy text encoding
// behind a CMap name, CID-to-Unicode lookup in the four Adobe CJK collections, and the text of
// a one-byte code in a named base encoding. Pure functions over static tables.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pdf_kiln::fonts {

// The Adobe CJK character collections, in this order.
enum class CidCollection : uint8_t { AdobeJapan1, AdobeGB1, AdobeCNS1, AdobeKorea1 };

// The variant name ("AdobeJapan1", ...).
std::string_view cid_collection_name(CidCollection c);

// A CIDFont's /CIDSystemInfo.
struct CIDSystemInfo {
    std::string registry;
    std::string ordering;
    int32_t supplement = 0;
    bool operator==(const CIDSystemInfo&) const = default;
};

// Legacy multi-byte text encodings named by predefined CMaps.
enum class LegacyEncoding : uint8_t { ShiftJis, Gbk, Big5, EucJp, EucKr };

// The name of the encoding as ICU's converters know it ("Shift_JIS", "GBK", "Big5", "EUC-JP",
// "EUC-KR").
std::string_view legacy_encoding_name(LegacyEncoding e);

// The 96 predefined CMap names this engine recognises, in a fixed order.
std::span<const std::string_view> predefined_cmap_names();

// The collection of a predefined CJK font name, after dropping a subset tag ("ABCDEF+") and the
// longest "-<predefined CMap name>" suffix; exact and case-sensitive.
std::optional<CidCollection> guess_cid_collection(std::string_view font_name);

// The legacy encoding a CMap name implies, given the font's CIDSystemInfo ordering when known:
// GBK, Big5, EUC-JP or EUC-KR (Shift_JIS is for the caller to choose on "RKSJ").
std::optional<LegacyEncoding> legacy_encoding_for_cmap(std::string_view cmap_name,
                                                       std::optional<std::string_view> ordering);

// The code point of a CID (low 16 bits) in the collection named by the CIDSystemInfo ordering
// (GB1, CNS1, Japan1, Korea1), with pass-through of unlisted CIDs that lie in the collection's
// own script blocks, and of Arabic and Persian CIDs in the Arabic blocks. The CMap name does
// not change the answer. The caller checks that the result is a valid character.
std::optional<uint32_t> cid_to_unicode(std::string_view cmap_name,
                                       const CIDSystemInfo* cid_system_info, uint32_t cid);

// The text of a one-byte code in the base encoding `name` (WinAnsiEncoding, MacRomanEncoding,
// StandardEncoding, PDFDocEncoding; any other name reads codes 32-127 as ASCII).
std::optional<std::string> named_encoding_text(std::string_view name, uint8_t code);

// The same as a character, without building text.
std::optional<char32_t> named_encoding_char(std::string_view name, uint8_t code) noexcept;

// The Mac OS Roman character of a code (Apple's mapping; 0xDB is the euro sign).
char32_t mac_roman_char(uint8_t code) noexcept;

} // namespace pdf_kiln::fonts
