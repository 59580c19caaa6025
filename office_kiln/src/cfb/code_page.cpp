#include "cfb/code_page.hpp"

#include <string_view>

#include "cfb/text.hpp"
#include "util/libicuuc.hpp"

namespace office_kiln::cfb {

namespace {

// ICU's name for a Windows code page number, or nothing for pages that hold no 8-bit text.
std::vector<std::string> converter_names(uint16_t code_page) {
    switch (code_page) {
    case 0:
    case 1200:  // UTF-16LE: BIFF8 workbooks name it; their 8-bit strings are Latin-1
    case 1201:  // UTF-16BE
    case 21010: // UTF-16LE as Excel 2000 names it
        return {};
    case 367: return {"US-ASCII"};
    case 10000:
    case 32768: return {"macintosh"};
    case 32769: return {"windows-1252"};
    case 65001: return {"UTF-8"};
    default: break;
    }
    const std::string n = std::to_string(code_page);
    return {"windows-" + n, "cp" + n, "ibm-" + n};
}

} // namespace

void CodePageDecoder::Close::operator()(UConverter* c) const {
    pdf_kiln::util::icu().ucnv_close(c);
}

CodePageDecoder::CodePageDecoder(uint16_t code_page) {
    for (const auto& name : converter_names(code_page)) {
        UErrorCode status = U_ZERO_ERROR;
        UConverter* c = pdf_kiln::util::icu().ucnv_open(name.c_str(), &status);
        if (U_FAILURE(status) || !c) continue;
        converter_ = std::shared_ptr<UConverter>(c, Close{});
        return;
    }
}

void CodePageDecoder::append_units(std::vector<char16_t>& out,
                                   std::span<const uint8_t> bytes) const {
    if (!converter_) {
        for (const uint8_t b : bytes) out.push_back(b);
        return;
    }
    // A converter carries state between calls; each text is converted from a fresh state. The
    // converter is shared by copies of the decoder, which one reader uses on one thread.
    UConverter* c = converter_.get();
    pdf_kiln::util::icu().ucnv_reset(c);
    const size_t start = out.size();
    // No 8-bit page turns one byte into more than two UTF-16 units.
    out.resize(start + 2 * bytes.size() + 2);
    UChar* target = reinterpret_cast<UChar*>(out.data() + start);
    UChar* const target_limit = reinterpret_cast<UChar*>(out.data() + out.size());
    const char* source = reinterpret_cast<const char*>(bytes.data());
    UErrorCode status = U_ZERO_ERROR;
    pdf_kiln::util::icu().ucnv_toUnicode(c, &target, target_limit, &source, source + bytes.size(),
                                         nullptr, true, &status);
    out.resize(static_cast<size_t>(target - reinterpret_cast<UChar*>(out.data())));
    if (U_FAILURE(status)) out.push_back(u'\uFFFD');
}

void CodePageDecoder::append(std::string& out, std::span<const uint8_t> bytes) const {
    if (!converter_) return append_latin1(out, bytes);
    std::vector<char16_t> units;
    append_units(units, bytes);
    append_utf16_units_lossy(out, units);
}

} // namespace office_kiln::cfb
