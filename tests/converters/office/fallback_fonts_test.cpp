// Faces for text in scripts the standard fonts cannot show: installed faces found by the
// characters they draw, text in every script reading back from the converted PDF, glyphs
// rather than missing-glyph boxes where a face exists, and fonts named in ASCII.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "converters/office/fallback_fonts.hpp"
#include "converters/office/office_to_pdf.hpp"
#include "fonts/truetype_parser.hpp"
#include "office_kiln/docx/docx_fixture.hpp"
#include "office_kiln/xlsx/xlsx_package.hpp"
#include "support/kiln_batch.hpp"
#include "support/tools.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::converters {
namespace {

namespace oi = office_kiln;
using kiln_test::have_tool;
using kiln_test::run_command;
using kiln_test::shell_quote;

constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

constexpr const char* kThai = "ภาษาไทย สวัสดี";
constexpr const char* kDevanagari = "नमस्ते दुनिया";
// No test machine has a Javanese face: its text has no face to be drawn in.
constexpr const char* kJavanese = "ꦲꦏ꧀ꦱꦫ";

// Whether an installed face draws the character, as the font configuration sees it.
bool installed_face_draws(char32_t c) {
    return !run_command(fmt::format("fc-list ':charset={:x}' file", uint32_t(c))).output.empty();
}

std::set<char32_t> beyond_winansi(std::string_view text) {
    std::set<char32_t> out;
    for (size_t pos = 0; pos < text.size();)
        if (const char32_t c = util::next_code_point(text, pos); c >= 0x100) out.insert(c);
    return out;
}

oi::DocumentIR document_of(const std::vector<std::string>& lines) {
    oi::IrSection section;
    for (const std::string& line : lines) {
        oi::IrParagraph p;
        p.content.push_back(oi::inline_text(oi::TextRun::plain(line)));
        section.elements.push_back(oi::make_element(std::move(p)));
    }
    oi::DocumentIR ir;
    ir.sections.push_back(std::move(section));
    return ir;
}

TEST(ScriptFallbackFaces, FoundByWhatTheyDraw) {
    if (!std::filesystem::exists(kDejaVu)) GTEST_SKIP() << "no DejaVu Sans as the general face";
    if (!installed_face_draws(U'ภ') || !installed_face_draws(U'न'))
        GTEST_SKIP() << "no installed Thai or Devanagari face";
    const auto dejavu = read_first_font_file({kDejaVu});
    ASSERT_TRUE(dejavu);
    const std::string general(kUnicodeFallbackName);
    const std::string first = std::string(kScriptFallbackPrefix) + "1";
    const std::string second = std::string(kScriptFallbackPrefix) + "2";
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        bool general_face;              // the list holds DejaVu Sans as the general face
        std::vector<std::string> added; // the names appended
        std::vector<std::string> drawn; // lines whose characters the appended faces draw
    } cases[] = {
        {"Thai beside the general face", {kThai}, true, {first}, {kThai}},
        {"two scripts, one face each",
         {kThai, kDevanagari},
         true,
         {first, second},
         {kThai, kDevanagari}},
        {"Cyrillic, which the general face draws", {"Привет мир"}, true, {}, {}},
        {"Latin and WinAnsi punctuation", {"Price – 5 €"}, false, {}, {}},
        {"Thai without a general face takes its name", {kThai}, false, {general}, {kThai}},
        {"a script no face draws", {kJavanese}, true, {}, {}},
    };
    for (const Case& c : cases) {
        if (std::string(c.what) == "a script no face draws" && installed_face_draws(U'ꦲ')) continue;
        std::vector<oi::core::EmbeddedFont> fonts;
        if (c.general_face) fonts.push_back({general, *dejavu});
        const size_t before = fonts.size();
        EXPECT_EQ(register_script_fallback_fonts(document_of(c.lines), fonts), c.added) << c.what;
        ASSERT_EQ(fonts.size(), before + c.added.size()) << c.what;
        std::set<char32_t> undrawn;
        for (const std::string& line : c.drawn) undrawn.merge(beyond_winansi(line));
        for (size_t i = before; i < fonts.size(); ++i) {
            EXPECT_EQ(fonts[i].name, c.added[i - before]) << c.what;
            const auto face = fonts::TrueTypeFont::parse(ByteView(fonts[i].data));
            ASSERT_TRUE(face) << c.what << ": " << face.error();
            std::erase_if(undrawn, [&](char32_t ch) { return face->char_to_glyph.contains(ch); });
        }
        EXPECT_TRUE(undrawn.empty()) << c.what << ": " << undrawn.size() << " characters undrawn";
    }
}

// ---- Converted documents, read back by poppler and mupdf ------------------------------------

struct Script {
    const char* name;
    const char* line;
    char32_t probe; // a character of it that only a face for the script draws
};

const Script kScripts[] = {
    {"Thai", kThai, U'ภ'},
    {"Devanagari", kDevanagari, U'न'},
    {"Cyrillic", "Съешь же ещё этих мягких булок", U'ж'},
    {"Greek", "Ξεσκεπάζω την ψυχοφθόρα", U'ψ'},
    {"Hebrew", "שלום עולם", U'ש'},
    {"Arabic", "مرحبا بالعالم", U'م'},
    {"CJK", "你好世界 こんにちは", U'你'},
    {"Hangul", "안녕하세요 세계", U'안'},
    {"Javanese", kJavanese, U'ꦲ'},
};

struct ReadBack {
    kiln_test::TempDir dir;
    std::string path, text, fonts, trace;
};

std::unique_ptr<ReadBack> read_back(const Result<Bytes>& pdf) {
    auto out = std::make_unique<ReadBack>();
    EXPECT_TRUE(pdf) << (pdf ? "" : pdf.error().message());
    if (!pdf) return out;
    out->path = out->dir.file("out.pdf");
    kiln_test::write_file(out->path, std::string(as_text(*pdf)));
    out->text = run_command("pdftotext " + shell_quote(out->path) + " -").output;
    out->fonts = run_command("pdffonts " + shell_quote(out->path)).output;
    out->trace = run_command("mutool trace " + shell_quote(out->path)).output;
    return out;
}

Result<Bytes> docx_of(const std::vector<std::string>& runs, std::string_view font = "") {
    std::string body;
    for (const std::string& text : runs)
        body += fmt::format(R"(<w:p><w:r><w:rPr>{}</w:rPr><w:t>{}</w:t></w:r></w:p>)",
                            font.empty() ? std::string()
                                         : fmt::format(R"(<w:rFonts w:ascii="{0}" )"
                                                       R"(w:hAnsi="{0}" w:eastAsia="{0}"/>)",
                                                       font),
                            text);
    const auto bytes = docx_test::DocxPackage(docx_test::document_xml(body)).build();
    return convert_office_bytes_to_pdf(bytes, "docx");
}

// One cell a line in a wide column, set in the workbook's default font `font`.
Result<Bytes> xlsx_of(const std::vector<std::string>& cells, std::string_view font = "Calibri") {
    std::string rows;
    for (size_t r = 0; r < cells.size(); ++r)
        rows +=
            fmt::format(R"(<row r="{0}"><c r="A{0}" t="inlineStr"><is><t>{1}</t></is></c></row>)",
                        r + 1, cells[r]);
    const std::string sheet = fmt::format(
        R"(<?xml version="1.0" encoding="UTF-8"?><worksheet {}><cols><col min="1" max="1")"
        R"( width="80" customWidth="1"/></cols><sheetData>{}</sheetData></worksheet>)",
        kiln_test::kSpreadsheetNs, rows);
    const std::string styles = fmt::format(
        R"(<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
        R"(<fonts><font><sz val="11"/><name val="{}"/></font></fonts>)"
        R"(<cellXfs><xf fontId="0"/></cellXfs></styleSheet>)",
        font);
    auto entries = kiln_test::workbook_entries({{"S", sheet}});
    entries.emplace_back("xl/styles.xml", styles);
    return convert_office_bytes_to_pdf(kiln_test::zip_entries(entries), "xlsx");
}

// pdffonts' rows after its two heading lines.
std::vector<std::string> font_rows(const std::string& fonts) {
    std::vector<std::string> rows;
    std::istringstream in(fonts);
    std::string row;
    for (int skip = 0; skip < 2 && std::getline(in, row); ++skip) {
    }
    while (std::getline(in, row))
        if (!row.empty()) rows.push_back(row);
    return rows;
}

// Every line reads back as written; where an installed face draws the script, no character of
// it is drawn with the missing glyph; where none does, the text still reads back. Every font
// that is not a standard one is embedded.
TEST(ScriptFallbackFaces, ScriptsReadBackInGlyphsOfTheirOwn) {
    if (!have_tool("pdftotext") || !have_tool("pdffonts") || !have_tool("mutool"))
        GTEST_SKIP() << "poppler or mupdf missing";
    if (!std::filesystem::exists(kDejaVu)) GTEST_SKIP() << "no DejaVu Sans as the general face";
    std::vector<std::string> lines;
    for (const Script& s : kScripts) lines.push_back(s.line);
    const std::pair<const char*, Result<Bytes>> documents[] = {
        {"docx", docx_of(lines)},
        {"xlsx", xlsx_of(lines)},
    };
    for (const auto& [format, pdf] : documents) {
        const auto got = read_back(pdf);
        for (const Script& s : kScripts) {
            EXPECT_NE(got->text.find(s.line), std::string::npos)
                << format << ": " << s.name << " does not read back from\n"
                << got->text;
            if (!installed_face_draws(s.probe)) continue;
            // mutool traces each glyph with its character; glyph 0 is the missing-glyph box.
            for (const char32_t c : beyond_winansi(s.line)) {
                std::string utf8;
                util::append_utf8(utf8, c);
                EXPECT_EQ(got->trace.find("unicode=\"" + utf8 + "\" glyph=\"0\""),
                          std::string::npos)
                    << format << ": " << s.name << " U+" << std::hex << uint32_t(c)
                    << " drawn as a missing glyph";
            }
        }
        for (const std::string& row : font_rows(got->fonts))
            if (row.find("Type 1 ") == std::string::npos) {
                EXPECT_NE(row.find(" yes "), std::string::npos) << format << ": " << row;
            }
    }
}

// A font named in another script (a Japanese workbook's or document's default face) is
// written under its face's own name, which readers show, with its subset tag.
TEST(ScriptFallbackFaces, EmbeddedFontsAreNamedInAscii) {
    if (!have_tool("pdffonts")) GTEST_SKIP() << "poppler missing";
    const std::string gothic = "ＭＳ Ｐゴシック", mincho = "ＭＳ 明朝";
    const std::pair<const char*, Result<Bytes>> documents[] = {
        {"sheet of Latin cells", xlsx_of({"Plain latin cells 123"}, gothic)},
        {"sheet of Japanese cells", xlsx_of({"Plain latin", "こんにちは世界"}, gothic)},
        {"document", docx_of({"Latin words in a Japanese face", "日本語の文章"}, mincho)},
    };
    const std::regex subset_tagged(R"(^[A-Z]{6}\+[!-~]+$)");
    for (const auto& [what, pdf] : documents) {
        const auto got = read_back(pdf);
        size_t embedded = 0;
        for (const std::string& row : font_rows(got->fonts)) {
            if (row.find("Type 1 ") != std::string::npos) continue;
            ++embedded;
            const std::string name = row.substr(0, row.find(' '));
            EXPECT_TRUE(std::regex_match(name, subset_tagged)) << what << ": " << row;
        }
        EXPECT_GT(embedded, 0u) << what << ":\n" << got->fonts;
    }
}

// A font collection holding the faces of the given font files, in order: each face's table
// directory pointing into the one file.
std::string collection_of(const std::vector<std::string>& files) {
    auto be16 = [](const std::string& b, size_t at) {
        return uint32_t(uint8_t(b[at])) << 8 | uint8_t(b[at + 1]);
    };
    auto be32 = [&](const std::string& b, size_t at) {
        return be16(b, at) << 16 | be16(b, at + 2);
    };
    auto put32 = [](std::string& out, size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) out[at + k] = char(v >> (24 - 8 * k));
    };
    std::vector<std::string> faces;
    for (const std::string& f : files) {
        const auto bytes = kiln_test::read_file(f);
        faces.emplace_back(bytes.begin(), bytes.end());
    }
    std::string out = "ttcf";
    out.append({0, 1, 0, 0});
    out.append(4 + 4 * faces.size(), '\0');
    put32(out, 8, uint32_t(faces.size()));
    size_t data = out.size();
    for (const std::string& face : faces) data += 12 + 16 * be16(face, 4);
    std::string tables;
    for (size_t i = 0; i < faces.size(); ++i) {
        const std::string& face = faces[i];
        put32(out, 12 + 4 * i, uint32_t(out.size()));
        const size_t count = be16(face, 4);
        out += face.substr(0, 12);
        for (size_t t = 0; t < count; ++t) {
            const size_t record = 12 + 16 * t;
            const size_t at = be32(face, record + 8), length = be32(face, record + 12);
            std::string entry = face.substr(record, 16);
            put32(entry, 8, uint32_t(data + tables.size()));
            out += entry;
            tables += face.substr(at, length);
            tables.append((4 - tables.size() % 4) % 4, '\0');
        }
    }
    return out + tables;
}

// Faces in a font collection, past its first face, embed as fonts of their own: one found for a
// script by what it draws, and one the document names. The fonts list names the face embedded,
// its glyphs draw the text and the text reads back.
TEST(ScriptFallbackFaces, FacesInACollectionAreFoundAndEmbedded) {
    if (!have_tool("pdftotext") || !have_tool("pdffonts") || !have_tool("mutool"))
        GTEST_SKIP() << "poppler or mupdf missing";
    const std::string latin = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
    const std::string devanagari =
        "/usr/share/fonts/truetype/lohit-devanagari/Lohit-Devanagari.ttf";
    if (!std::filesystem::exists(kDejaVu) || !std::filesystem::exists(latin) ||
        !std::filesystem::exists(devanagari))
        GTEST_SKIP() << "no DejaVu Sans, Liberation Sans or Lohit Devanagari";
    kiln_test::TempDir dir;
    std::filesystem::create_directories(dir / "fonts");
    kiln_test::write_file(dir / "fonts" / "pair.ttc", collection_of({latin, devanagari}));
    // A font configuration that knows only the collection, so that its second face alone draws
    // the script.
    kiln_test::write_file(
        dir / "fonts.conf",
        fmt::format("<?xml version=\"1.0\"?><fontconfig><dir>{}</dir><cachedir>{}</cachedir>"
                    "</fontconfig>",
                    dir.file("fonts"), dir.file("cache")));
    struct Case {
        const char* what;
        std::string run_fonts; // the run's font names, if any
        std::string embedded;  // part of the embedded face's name in the fonts list
    } cases[] = {
        {"a face found for the script", "", std::string(kScriptFallbackPrefix)},
        {"a face the document names",
         R"(<w:rPr><w:rFonts w:ascii="Lohit Devanagari" w:hAnsi="Lohit Devanagari" )"
         R"(w:cs="Lohit Devanagari"/></w:rPr>)",
         "Lohit"},
    };
    for (const Case& c : cases) {
        const auto docx =
            docx_test::DocxPackage(
                docx_test::document_xml(fmt::format(R"(<w:p><w:r>{}<w:t>{}</w:t></w:r></w:p>)",
                                                    c.run_fonts, kDevanagari)))
                .build();
        kiln_test::write_file(dir / "in.docx", std::string(docx.begin(), docx.end()));
        const std::string pdf = dir.file("out.pdf");
        std::filesystem::remove(pdf);
        run_command("FONTCONFIG_FILE=" + shell_quote(dir.file("fonts.conf")) + " " +
                    kiln_test::kKiln + " call convertToPdf format=docx --in " +
                    shell_quote(dir.file("in.docx")) + " --out " + shell_quote(pdf));
        ASSERT_TRUE(std::filesystem::exists(pdf)) << c.what;
        EXPECT_NE(run_command("pdftotext " + shell_quote(pdf) + " -").output.find(kDevanagari),
                  std::string::npos)
            << c.what;
        const std::string fonts = run_command("pdffonts " + shell_quote(pdf)).output;
        bool found = false;
        for (const std::string& row : font_rows(fonts))
            if (row.find(c.embedded) != std::string::npos) {
                found = true;
                EXPECT_NE(row.find(" yes "), std::string::npos) << c.what << ": " << row;
            }
        EXPECT_TRUE(found) << c.what << ":\n" << fonts;
        const std::string trace = run_command("mutool trace " + shell_quote(pdf)).output;
        for (const char32_t ch : beyond_winansi(kDevanagari)) {
            std::string utf8;
            util::append_utf8(utf8, ch);
            EXPECT_NE(trace.find("unicode=\"" + utf8 + "\""), std::string::npos)
                << c.what << ": U+" << std::hex << uint32_t(ch);
            EXPECT_EQ(trace.find("unicode=\"" + utf8 + "\" glyph=\"0\""), std::string::npos)
                << c.what << ": U+" << std::hex << uint32_t(ch) << " drawn as a missing glyph";
        }
    }
}

} // namespace
} // namespace pdf_kiln::converters
