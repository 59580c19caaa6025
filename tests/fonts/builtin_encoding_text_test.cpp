// An /Encoding dictionary without /BaseEncoding over an embedded program takes the program's own
// encoding as its base. TeX's fonts put their ligatures at codes 11-15 and, in later encodings,
// accented letters where the standard encoding has other glyphs: with the wrong base those
// words lose letters ("gure" for "figure"). The programs are made by fontTools from URW's Nimbus
// Roman; pdftotext and mutool read the same files as the reference.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sstream>

#include "document/conversion_options.hpp"
#include "document/document.hpp"
#include "search/text_search.hpp"
#include "source.hpp"
#include "support/page_fixture.hpp"
#include "support/tools.hpp"

namespace {

using kiln_test::run_command;
using kiln_test::shell_quote;
using pdf_kiln::ConversionOptions;

// Shown with the program's codes: fi 12, ffi 14, ffl 15, ff 11, fl 13, e-acute 0xE9,
// i-dieresis 0xEF; the last letter, code 65, is what a partial /Differences renames.
constexpr const char* kShown = "(\\014gure de\\014ned o\\016ce \\014rst shu\\017e o\\013 \\015ow "
                               "caf\\351 na\\357ve A) Tj";
constexpr const char* kRead = "figure defined office first shuffle off flow café naïve";

struct Programs {
    std::string cff, type1, widths;
    size_t length1 = 0, length2 = 0, length3 = 0;
};

std::optional<Programs> make_programs(const kiln_test::TempDir& dir) {
    const std::string script =
        std::string(KILN_SOURCE_DIR) + "/tests/support/builtin_encoding_fonts.py";
    if (run_command("/usr/bin/python3 " + shell_quote(script) + " " +
                    shell_quote(dir.path().string()))
            .status != 0)
        return std::nullopt;
    Programs p;
    const auto text = [&](const char* name) {
        const auto bytes = kiln_test::read_file(dir.file(name));
        return std::string(bytes.begin(), bytes.end());
    };
    p.cff = text("font.cff");
    p.type1 = text("font.t1");
    p.widths = text("widths");
    std::istringstream(text("lengths")) >> p.length1 >> p.length2 >> p.length3;
    if (p.cff.empty() || p.type1.empty() || p.length2 == 0) return std::nullopt;
    return p;
}

enum class Program { Cff, Type1, None };

// One page showing kShown in a /Type1 font whose /Encoding is a dictionary without
// /BaseEncoding, with `differences` as its /Differences.
std::vector<uint8_t> page_with(const Programs& p, Program program, const std::string& differences) {
    kiln_test::PageDoc d;
    std::string descriptor = "<< /Type /FontDescriptor /FontName /NimbusRoman-Regular /Flags 4 "
                             "/FontBBox [-168 -281 1000 924] /ItalicAngle 0 /Ascent 683 "
                             "/Descent -217 /CapHeight 662 /StemV 80";
    if (program == Program::Cff)
        descriptor += fmt::format(" /FontFile3 {} 0 R", d.add_stream("/Subtype /Type1C", p.cff));
    if (program == Program::Type1)
        descriptor += fmt::format(" /FontFile {} 0 R",
                                  d.add_stream(fmt::format("/Length1 {} /Length2 {} /Length3 {}",
                                                           p.length1, p.length2, p.length3),
                                               p.type1));
    const uint32_t desc = d.add(descriptor + " >>");
    const uint32_t encoding = d.add("<< /Type /Encoding /Differences [" + differences + "] >>");
    const uint32_t font = d.add(
        fmt::format("<< /Type /Font /Subtype /Type1 /BaseFont /NimbusRoman-Regular /FirstChar 0 "
                    "/LastChar 255 /Widths [{}] /Encoding {} 0 R /FontDescriptor {} 0 R >>",
                    p.widths, encoding, desc));
    d.page(std::string("BT /F1 14 Tf 72 700 Td ") + kShown + " ET",
           fmt::format("<< /Font << /F1 {} 0 R >> >>", font));
    return d.bytes();
}

// Words as a reader sees them, white space runs folded to one space.
std::string words(const std::string& text) {
    std::string out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out += (out.empty() ? "" : " ") + w;
    return out;
}

class BuiltinEncodingText : public ::testing::Test {
protected:
    void SetUp() override {
        if (run_command("/usr/bin/python3 -c 'import fontTools.subset'").status != 0)
            GTEST_SKIP() << "python3-fonttools is not installed";
        programs = make_programs(dir);
        if (!programs) GTEST_SKIP() << "fontTools or fonts-urw-base35 is missing";
    }
    kiln_test::TempDir dir;
    std::optional<Programs> programs;
};

TEST_F(BuiltinEncodingText, EmbeddedProgramsGiveTheirLigaturesAndAccents) {
    struct Case {
        const char* label;
        Program program;
        const char* differences;
        const char* last_letter; // code 65 as read
    };
    const Case cases[] = {
        {"CFF, empty /Differences", Program::Cff, "", "A"},
        {"CFF, partial /Differences", Program::Cff, "65 /Z", "Z"},
        {"Type 1, empty /Differences", Program::Type1, "", "A"},
        {"Type 1, partial /Differences", Program::Type1, "65 /Z", "Z"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.label);
        const auto bytes = page_with(*programs, c.program, c.differences);
        const std::string expected = std::string(kRead) + " " + c.last_letter;

        auto doc = pdf_kiln::PdfDocument::open(pdf_kiln::PdfSource::memory(bytes));
        ASSERT_TRUE(doc);
        const auto plain = (*doc)->page_plain_text(0, ConversionOptions{});
        ASSERT_TRUE(plain);
        EXPECT_EQ(words(*plain), expected);
        const auto markdown = (*doc)->to_markdown(0, ConversionOptions{});
        ASSERT_TRUE(markdown);
        EXPECT_EQ(words(*markdown), expected);
        for (const char* word : {"figure", "defined", "office", "first", "shuffle", "café"}) {
            const auto hits = pdf_kiln::search::search_document(**doc, word, {});
            ASSERT_TRUE(hits);
            EXPECT_EQ(hits->size(), 1u) << word;
        }

        // The peers read the same words from the same file.
        const std::string file = dir.file(fmt::format("page-{}.pdf", i));
        kiln_test::write_file(file, std::string(bytes.begin(), bytes.end()));
        if (kiln_test::have_tool("pdftotext")) {
            EXPECT_EQ(words(run_command("pdftotext " + shell_quote(file) + " -").output), expected);
        }
        if (kiln_test::have_tool("mutool")) {
            EXPECT_EQ(words(run_command("mutool draw -q -F txt -o - " + shell_quote(file)).output),
                      expected);
        }
    }
}

TEST_F(BuiltinEncodingText, AFontWithoutAProgramKeepsTheStandardBase) {
    const auto bytes = page_with(*programs, Program::None, "");
    auto doc = pdf_kiln::PdfDocument::open(pdf_kiln::PdfSource::memory(bytes));
    ASSERT_TRUE(doc);
    const auto plain = (*doc)->page_plain_text(0, ConversionOptions{});
    ASSERT_TRUE(plain);
    // Under the standard encoding 0xE9 is Oslash and 0xEF has no glyph; codes 11-15 none.
    EXPECT_NE(plain->find("cafØ"), std::string::npos) << *plain;
    EXPECT_EQ(plain->find("figure"), std::string::npos) << *plain;
}

} // namespace
