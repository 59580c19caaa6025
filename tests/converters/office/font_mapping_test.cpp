// The font a run of office text is drawn with, and when the fallback fonts are needed.
#include <gtest/gtest.h>

#include <thread>

#include "converters/office/fallback_fonts.hpp"
#include "converters/office/font_mapping.hpp"
#include "support/tools.hpp"

namespace pdf_kiln::converters {
namespace {

namespace oi = office_kiln;

// With no registered names and no fallbacks in scope, the family name alone decides the result.
// Endings matter: "cmmi" gives Times-Italic, while "CMMI10", which does not end in "mi", gives
// Times-Roman.
TEST(OfficeFontMapping, FamilyNamesWithAnEmptyScope) {
    // The scope belongs to the thread, so one left set by earlier code on this thread would change
    // the answers below.
    OfficeFontScope::clear();
    struct Case {
        const char* family;
        // The expected name. Calibri and Wingdings come back unchanged, while Georgia Italic
        // becomes Times-Italic.
        const char* font;
    } cases[] = {
        {"Times New Roman", "Times-Roman"},
        {"Arial Bold Italic", "Helvetica-BoldOblique"},
        {"Courier New", "Courier"},
        {"Arial Black", "Helvetica-Bold"},
        {"Calibri", "Calibri"},
        {"Microsoft Sans Serif", "Times-Roman"},
        {"DejaVu Sans Mono", "Helvetica"},
        {"Noto Sans Mono CJK", "Courier"},
        {"Symbol", "Symbol"},
        {"Symbol Bold", "Symbol"},
        {"Wingdings", "Wingdings"},
        {"ITC Zapf Dingbats", "ZapfDingbats"},
        {"CMSY10", "Symbol"},
        {"CMTT10", "Courier"},
        {"cmmi", "Times-Italic"},
        {"CMMI10", "Times-Roman"},
        {"NewTXMI", "Times-Italic"},
        {"NewTXBMI", "Times-BoldItalic"},
        {"SFRM1000", "Helvetica"},
        {"rm-lmr10", "Times-Roman"},
        {"Georgia Italic", "Times-Italic"},
        {"Courier Oblique", "Courier-Oblique"},
        {"Verdana Demibold", "Helvetica-Bold"},
        {"Verdana Demi", "Helvetica-BoldOblique"}, // ends in "mi"
        {"Sans Serif", "Times-Roman"},
    };
    // The text is plain Latin, so no row depends on a fallback font.
    for (const Case& c : cases)
        EXPECT_EQ(map_font_to_standard14(c.family, "Latin text"), c.font) << c.family;
    // An empty family stays empty rather than turning into a default face.
    EXPECT_EQ(map_font_to_standard14("", "Latin text"), "");
}

// Shows which name wins when text, fallbacks and registered fonts compete. Chinese text takes the
// CJK fallback first, then the Unicode one, and with neither set stays with the family's standard
// face.
TEST(OfficeFontMapping, FallbacksAndRegisteredNames) {
    struct Case {
        // Which of the two fallback names the scope carries for this row.
        bool unicode, cjk;
        const char* family;
        const char* text;
        const char* font;
    } cases[] = {
        {true, true, "Arial", "\u4E2D\u6587", "Embra-UnicodeFallback-CJK"},
        {true, false, "Arial", "\u4E2D\u6587", "Embra-UnicodeFallback"},
        {false, false, "Arial", "\u4E2D\u6587", "Helvetica"},
        {false, true, "", "\u4E2D", "Embra-UnicodeFallback-CJK"},
        {true, true, "Arial", "\u0395\u03BB\u03BB\u03B7\u03BD\u03B9\u03BA\u03AC",
         "Embra-UnicodeFallback"},
        {false, true, "Arial", "\u0395\u03BB", "Helvetica"}, // Greek is no CJK
        // Everything WinAnsiEncoding shows stays with the family.
        {true, true, "Arial", "\u20AC \u2013 \u201Cquoted\u201D \u2026 \u2022 \u00E9", "Helvetica"},
        {true, true, "", "plain", ""},
        {true, true, "MyFont", "plain", "MyFont"}, // registered
        {true, true, "myfont", "plain", "myfont"}, // other case: not registered, no group
        {true, true, "MyFont Bold", "plain", "MyFont Bold"},
    };
    for (const Case& c : cases) {
        OfficeFontScope scope;
        // The CJK name is left out, yet rows still expect it: setting cjk_fallback is enough.
        // Conversely, the Unicode name is listed for every row but is used only when
        // unicode_fallback is set too.
        scope.registered = {"MyFont", "Embra-UnicodeFallback"};
        if (c.unicode) scope.unicode_fallback = std::string(kUnicodeFallbackName);
        if (c.cjk) scope.cjk_fallback = std::string(kCjkFallbackName);
        // The scope is moved in, so it must be filled before this line. The guard ends with each
        // pass of the loop, and no row sees the scope of the one before.
        OfficeFontScopeGuard guard(std::move(scope));
        EXPECT_EQ(map_font_to_standard14(c.family, c.text), c.font) << c.family << " " << c.text;
    }
    // The guard cleared the scope; another thread never saw it.
    EXPECT_EQ(map_font_to_standard14("Arial", "\u4E2D"), "Helvetica");
    OfficeFontScope mine;
    mine.cjk_fallback = "CJK";
    OfficeFontScopeGuard guard(std::move(mine));
    std::string other;
    // The join must come before `other` is read, because the thread writes it by reference;
    // destroying a thread still joinable would also end the program.
    std::thread([&] { other = map_font_to_standard14("Arial", "\u4E2D"); }).join();
    EXPECT_EQ(other, "Helvetica");
    // This thread's scope is still in force after the other thread has run.
    EXPECT_EQ(map_font_to_standard14("Arial", "\u4E2D"), "CJK");
}

TEST(FallbackFonts, TextTests) {
    EXPECT_FALSE(text_needs_unicode_fallback("ASCII, Latin-1 \u00FF, \u20AC\u2026\u2013\u2014"
                                             "\u2018\u2019\u201A\u201C\u201D\u201E\u2022\u0152"
                                             "\u2122\u0192\u02C6\u02DC"));
    // U+0100 is the first code point past Latin-1, and one such character at the end of the text
    // is enough.
    EXPECT_TRUE(text_needs_unicode_fallback("a\u0100"));
    // Jamo need the Unicode fallback but do not count as CJK, so the two tests can disagree on the
    // same text.
    EXPECT_TRUE(text_needs_unicode_fallback("\u1100")); // Hangul Jamo
    EXPECT_FALSE(text_has_cjk("\u1100"));
    // Mostly characters at the edges of the accepted ranges, such as U+4E00 and U+9FFF, so that a
    // shifted bound fails here.
    for (const char* cjk : {"\u3000", "\u3042", "\u30FF", "\u31F0", "\u3400", "\u4E00", "\u9FFF",
                            "\uA000", "\uAC00", "\uD7AF", "\uF900", "\uFE30", "\uFF01"})
        EXPECT_TRUE(text_has_cjk(cjk)) << cjk;
    // Near misses: U+2FFF lies just below the accepted U+3000, and U+3100 just above U+30FF.
    // Ideographs beyond the 16-bit range, such as U+20000, are not counted either.
    for (const char* other : {"\u3100", "\u3130", "\U00020000", "\u2FFF", "\uFFF0"})
        EXPECT_FALSE(text_has_cjk(other)) << other;
}

oi::Element paragraph(std::string text) {
    oi::IrParagraph p;
    p.content.push_back(oi::inline_text(oi::TextRun::plain(std::move(text))));
    return oi::make_element(std::move(p));
}

oi::DocumentIR document(oi::Elements elements) {
    oi::DocumentIR ir;
    ir.sections.emplace_back();
    ir.sections.back().elements = std::move(elements);
    return ir;
}

// Text is found in table cells, nested lists and text boxes, but not in code blocks or image
// descriptions.
TEST(FallbackFonts, WhereTheWalkLooks) {
    oi::IrTable table;
    table.rows.emplace_back();
    table.rows.back().cells.emplace_back();
    table.rows.back().cells.back().content.push_back(paragraph("\u0391\u03B8\u03AE\u03BD\u03B1"));
    // The table is not moved, as the next line needs it again. Its Greek text calls for the
    // Unicode fallback but not for CJK.
    EXPECT_TRUE(ir_needs_unicode_fallback({oi::make_element(table)}));
    EXPECT_FALSE(ir_needs_cjk({oi::make_element(table)}));

    oi::IrList list;
    // The outer item gets no content of its own, so only a walk that descends into the nested list
    // can find the text.
    list.items.emplace_back();
    oi::IrList nested;
    nested.items.emplace_back();
    nested.items.back().content.push_back(paragraph("\u65E5\u672C"));
    list.items.back().nested = oi::Box<oi::IrList>(std::move(nested));
    EXPECT_TRUE(ir_needs_cjk({oi::make_element(list)}));

    oi::IrTextBox box;
    box.content.push_back(paragraph("\u65E5"));
    EXPECT_TRUE(ir_needs_cjk({oi::make_element(box)}));

    oi::IrCodeBlock code;
    code.content = "\u65E5\u672C";
    oi::IrImage image;
    image.alt_text = "\u65E5";
    EXPECT_FALSE(ir_needs_cjk({oi::make_element(code), oi::make_element(image)}));
    EXPECT_FALSE(ir_needs_unicode_fallback({paragraph("plain")}));
}

TEST(FallbackFonts, RegistrationAppendsOnceInOrder) {
    const bool dejavu = !!read_first_font_file({"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"});
    const bool droid =
        !!read_first_font_file({"/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf"});
    // Both registrations are expected to succeed below, which needs both font files on the
    // machine.
    if (!dejavu || !droid) GTEST_SKIP() << "fallback fonts not installed";

    std::vector<oi::core::EmbeddedFont> fonts;
    // The euro sign lies beyond Latin-1 but within WinAnsiEncoding, so it calls for no fallback.
    const auto ascii = document({paragraph("Only ASCII \u20AC")});
    EXPECT_FALSE(register_unicode_fallback_font(ascii, fonts));
    EXPECT_FALSE(register_cjk_fallback_font(ascii, fonts));
    EXPECT_TRUE(fonts.empty());

    const auto japanese = document({paragraph("\u65E5\u672C\u8A9E")});
    // Japanese text meets both conditions. Both calls share one list, so the order of the calls
    // sets the order checked below.
    EXPECT_EQ(register_unicode_fallback_font(japanese, fonts), std::string(kUnicodeFallbackName));
    EXPECT_EQ(register_cjk_fallback_font(japanese, fonts), std::string(kCjkFallbackName));
    ASSERT_EQ(fonts.size(), 2u);
    EXPECT_EQ(fonts[0].name, kUnicodeFallbackName);
    EXPECT_EQ(fonts[1].name, kCjkFallbackName);
    EXPECT_FALSE(fonts[0].data.empty());

    // A font already carrying the name stays; nothing is appended.
    std::vector<oi::core::EmbeddedFont> own = {{std::string(kUnicodeFallbackName), {1, 2, 3}}};
    // The name is still returned, so a caller can use the font already present; the three bytes
    // checked below show that its data was not replaced.
    EXPECT_EQ(register_unicode_fallback_font(japanese, own), std::string(kUnicodeFallbackName));
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].data.size(), 3u);
}

TEST(FallbackFonts, EmptyAndMissingCandidatesArePassedOver) {
    kiln_test::TempDir dir;
    // A file that exists but holds nothing is passed over just like a missing one.
    kiln_test::write_file(dir / "empty.ttf", "");
    // These four bytes are no real font: the reader takes the first file with content and does not
    // check its format.
    kiln_test::write_file(dir / "second.ttf", "font");
    const auto bytes = read_first_font_file(
        {dir.file("missing.ttf"), dir.file("empty.ttf"), dir.file("second.ttf")});
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), 4u);
    EXPECT_FALSE(read_first_font_file({dir.file("missing.ttf"), dir.file("empty.ttf")}));
}

} // namespace
} // namespace pdf_kiln::converters
