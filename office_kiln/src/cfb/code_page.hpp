// 8-bit text of the legacy binary formats in the Windows code page a file names (an Excel
// workbook's CODEPAGE record): Shift-JIS, GBK, Big5, the Windows and Mac single-byte pages
// and the rest that ICU converts. Without a usable code page the bytes are Latin-1.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct UConverter;

namespace office_kiln::cfb {

class CodePageDecoder {
public:
    // Latin-1.
    CodePageDecoder() = default;
    // The decoder of Windows code page `code_page`; Latin-1 for the 16-bit pages (1200, 1201),
    // for 0 and for a page no converter is found for.
    explicit CodePageDecoder(uint16_t code_page);

    // Whether bytes are taken as Latin-1, one code point each.
    bool is_latin1() const { return !converter_; }
    // Appends the UTF-8 text of `bytes`; bytes that do not form a character become U+FFFD.
    void append(std::string& out, std::span<const uint8_t> bytes) const;
    // Appends the UTF-16 units of `bytes`.
    void append_units(std::vector<char16_t>& out, std::span<const uint8_t> bytes) const;

private:
    struct Close {
        void operator()(UConverter* c) const;
    };
    std::shared_ptr<UConverter> converter_;
};

} // namespace office_kiln::cfb
