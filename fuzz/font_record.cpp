// Fuzzes font records: the input is the text of a font dictionary followed, after a line
// "%%", by further objects "n 0 obj ... endobj" it may refer to (descendants, descriptors,
// ToUnicode and program streams, encodings, widths). A document is assembled around them, the
// dictionary is read with FontInfo::from_dict, and every one-byte code and a spread of two-byte
// codes go through unicode_for_code, the code iterators, widths and style.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "document/document.hpp"
#include "fonts/character_mapper.hpp"
#include "fonts/font_dict.hpp"
#include "log.hpp"
#include "support/pdf_builder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pdf_kiln;
    using namespace pdf_kiln::fonts;
    static const bool quiet = [] {
        log::set_max_level(std::getenv("KILN_FUZZ_LOG") ? log::Level::Trace : log::Level::Error);
        return true;
    }();
    (void)quiet;

    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find("\n%%\n");
    const std::string_view dict = input.substr(0, split);
    const std::string_view rest = split == std::string_view::npos ? "" : input.substr(split + 4);

    std::string file = "%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                       "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n10 0 obj\n";
    file.append(dict);
    file += "\nendobj\n";
    file.append(rest);
    file += "\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n"; // no table: objects are found by scanning

    auto doc = PdfDocument::open(PdfSource::memory(Bytes(file.begin(), file.end())));
    if (!doc) return 0;
    auto object = (*doc)->load_object(10, 0);
    if (!object) return 0;
    auto font = FontInfo::from_dict(*object, **doc);
    if (!font) return 0;

    for (uint32_t code = 0; code < 256; ++code) {
        (void)font->unicode_for_code(code);
        (void)font->glyph_width(static_cast<uint16_t>(code));
    }
    for (uint32_t code = 256; code < 0x10000; code += 251) (void)font->unicode_for_code(code);
    (void)font->unicode_for_code(0x10FFFF);
    (void)font->unicode_for_code(0xFFFFFFFF);
    (void)font->byte_char_table();
    (void)font->byte_width_table();
    (void)font->space_width();
    (void)font->weight();
    const uint8_t shown[] = {0x81, 0x40, 0x00, 0x41, 0xFF, 0xFE, 0x20};
    for (auto it = CharCodeIter::for_font(shown, &*font); it.next();) {
    }
    for (auto it = CharCodeIter::for_renderer(shown, *font); it.next();) {
    }
    return 0;
}
