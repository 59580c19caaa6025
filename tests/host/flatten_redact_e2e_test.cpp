// Flattening, redaction and metadata scrubbing driven through `kiln batch` as a person scripts
// them, with qpdf, pdffonts, pdftotext and pdfinfo reading what was saved.
#include <filesystem>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/editor_pages.hpp"
#include "support/form_pages.hpp"
#include "support/kiln_batch.hpp"
#include "support/raster_compare.hpp"
#include "support/test_paths.hpp"
#include "support/tools.hpp"

namespace {

using kiln_test::run_command;
using kiln_test::shell_quote;
using kiln_test::TempDir;

using kiln_test::batch;
using kiln_test::BatchRun;
using kiln_test::have_tools;
using kiln_test::kKiln;
using kiln_test::script_path;
const std::string kCjkFont = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";
const std::string kEmojiFont = "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf";

bool have_reportlab() {
    return run_command("/usr/bin/python3 -c 'import reportlab'").status == 0;
}

std::string reportlab_form(const TempDir& dir) {
    const std::string src = dir.file("form.pdf");
    run_command("/usr/bin/python3 " + std::string(KILN_SOURCE_DIR) +
                "/tests/support/reportlab_form.py " + shell_quote(src));
    return src;
}

std::string text_of(const std::string& pdf) {
    return run_command("pdftotext -enc UTF-8 " + shell_quote(pdf) + " -").output;
}

TEST(FlattenBatch, FilledReportlabFormBecomesText) {
    if (!have_reportlab() || !kiln_test::have_tool("qpdf") || !kiln_test::have_tool("pdftotext"))
        GTEST_SKIP() << "python3-reportlab, qpdf or poppler-utils missing";
    TempDir dir;
    const std::string src = reportlab_form(dir), out = dir.file("out.pdf");
    const BatchRun r = batch(
        dir, fmt::format("editorOpen --in {0}\n"
                         "editorMutate handleId=@handle editOp=setFormFieldValue fieldName=name "
                         "value=\"New name\"\n"
                         "editorMutate handleId=@handle editOp=flattenForms\n"
                         "editorSave handleId=@handle --out {1}\n",
                         script_path(src), script_path(out)));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string json = run_command("qpdf --json " + shell_quote(out)).output;
    EXPECT_EQ(json.find("/AcroForm"), std::string::npos);
    EXPECT_EQ(json.find("/Widget"), std::string::npos);
    const std::string text = text_of(out);
    EXPECT_NE(text.find("New name"), std::string::npos) << text;
    EXPECT_NE(text.find("Form"), std::string::npos) << text;
}

TEST(FlattenBatch, ValuesSetBeforeFlatteningAreWhatIsDrawn) {
    // Every kind of field shows the value set in the same session: the check box checked, the
    // radio group's new choice selected and its old one not, the text and the choice their new
    // values. (The form's page is A4: 842 high.)
    if (!have_reportlab() || !have_tools({"pdftotext", "pdftoppm"}))
        GTEST_SKIP() << "python3-reportlab or poppler-utils missing";
    TempDir dir;
    const std::string src = reportlab_form(dir), out = dir.file("out.pdf");
    const BatchRun r = batch(
        dir, fmt::format("editorOpen --in {0}\n"
                         "editorMutate handleId=@handle editOp=setFormFieldValue fieldName=name "
                         "value=\"New name\"\n"
                         "editorMutate handleId=@handle editOp=setFormFieldValue fieldName=agree "
                         "value=Yes\n"
                         "editorMutate handleId=@handle editOp=setFormFieldValue fieldName=colour "
                         "value=green\n"
                         "editorMutate handleId=@handle editOp=setFormFieldValue fieldName=size "
                         "value=L\n"
                         "editorMutate handleId=@handle editOp=flattenForms\n"
                         "editorSave handleId=@handle --out {1}\n",
                         script_path(src), script_path(out)));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string words = run_command("pdftotext -bbox " + shell_quote(out) + " -").output;
    EXPECT_TRUE(kiln_test::bbox_word_box(words, "New")) << words;
    EXPECT_EQ(words.find(">old<"), std::string::npos) << words;
    // The choice's value inside its box (50 550 150 570).
    const auto choice = kiln_test::bbox_word_box(words, "L");
    ASSERT_TRUE(choice) << words;
    EXPECT_GE((*choice)[0], 50);
    EXPECT_LE((*choice)[2], 150);
    EXPECT_GE((*choice)[1], 842 - 570);
    EXPECT_LE((*choice)[3], 842 - 550);

    const auto before = kiln_test::pdftoppm_render(src, 1, 72, dir, "before");
    const auto after = kiln_test::pdftoppm_render(out, 1, 72, dir, "after");
    ASSERT_TRUE(before && after);
    // Dark pixels inside a rectangle of the page (PDF units, origin at the bottom).
    const auto dark = [](const kiln_test::RgbImage& img, int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = 842 - y1; y < 842 - y0; ++y)
            for (int x = x0; x < x1; ++x) {
                const size_t i = (static_cast<size_t>(y) * img.width + static_cast<size_t>(x)) * 3;
                n += img.rgb[i] < 100 && img.rgb[i + 1] < 100 && img.rgb[i + 2] < 100;
            }
        return n;
    };
    // The check box (50 650 70 670), inside its border.
    EXPECT_GT(dark(*after, 53, 653, 67, 667), dark(*before, 53, 653, 67, 667) + 10);
    // The radio buttons red (50 600) and green (90 600), each 20 square: the dot moved.
    EXPECT_GT(dark(*before, 55, 605, 65, 615), 10);
    EXPECT_EQ(dark(*after, 55, 605, 65, 615), 0);
    EXPECT_GT(dark(*after, 95, 605, 105, 615), 10);
}

TEST(FlattenBatch, CjkAndEmojiValuesUseEmbeddedSubsets) {
    if (!have_reportlab() || !kiln_test::have_tool("pdffonts"))
        GTEST_SKIP() << "python3-reportlab or poppler-utils missing";
    if (!std::filesystem::exists(kCjkFont) || !std::filesystem::exists(kEmojiFont))
        GTEST_SKIP() << "fonts-droid-fallback or fonts-symbola missing";
    TempDir dir;
    const std::string src = reportlab_form(dir), out = dir.file("out.pdf");
    const BatchRun r = batch(
        dir, fmt::format("registerFallbackFont kind=cjk --in {2}\n"
                         "registerFallbackFont kind=emoji --in {3}\n"
                         "editorOpen --in {0}\n"
                         "editorMutate handleId=@handle editOp=setFormFieldValue fieldName=name "
                         "value=\"Name 名前 \xE2\x98\x80\"\n"
                         "editorMutate handleId=@handle editOp=flattenForms\n"
                         "editorSave handleId=@handle --out {1}\n",
                         script_path(src), script_path(out), script_path(kCjkFont),
                         script_path(kEmojiFont)));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string fonts = run_command("pdffonts " + shell_quote(out)).output;
    size_t subsets = 0;
    for (size_t at = 0; (at = fonts.find("CID TrueType", at)) != std::string::npos; ++at) {
        const std::string line = fonts.substr(at, fonts.find('\n', at) - at);
        EXPECT_NE(line.find("yes yes yes"), std::string::npos) << fonts;
        ++subsets;
    }
    EXPECT_EQ(subsets, 2u) << fonts;
    const std::string text = text_of(out);
    EXPECT_NE(text.find("名前"), std::string::npos) << text;
    EXPECT_NE(text.find("\xE2\x98\x80"), std::string::npos) << text;
    EXPECT_NE(text.find("Name"), std::string::npos) << text;
}

// A filled value in Arabic is set as a reader expects to see it: shaped by the embedded
// fallback font, its letters joined and in right-to-left order. Drawn the same, pixel for
// pixel, as the same words spelt in the font's joined presentation forms (which need no
// shaping); and it reads back as typed.
TEST(FlattenBatch, ArabicValueIsJoinedAndReadsBack) {
    const std::string dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (!have_reportlab() || !have_tools({"pdftotext", "pdftoppm", "qpdf"}) ||
        !std::filesystem::exists(dejavu))
        GTEST_SKIP() << "python3-reportlab, poppler-utils, qpdf or DejaVu Sans missing";
    TempDir dir;
    const std::string src = reportlab_form(dir);
    const std::string typed =
        "\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645";
    // The same words in their initial, medial and final forms, in reading order.
    const std::string joined =
        "\uFEE3\uFEAE\uFEA3\uFE92\uFE8E \uFE91\uFE8E\uFEDF\uFECC\uFE8E\uFEDF\uFEE2";
    auto fill = [&](const std::string& value, const std::string& out) {
        const BatchRun r =
            batch(dir, fmt::format("registerFallbackFont kind=cjk --in {2}\n"
                                   "editorOpen --in {0}\n"
                                   "editorMutate handleId=@handle editOp=setFormFieldValue "
                                   "fieldName=name value=\"{3}\"\n"
                                   "editorMutate handleId=@handle editOp=flattenForms\n"
                                   "editorSave handleId=@handle --out {1}\n",
                                   script_path(src), script_path(out), script_path(dejavu), value));
        EXPECT_EQ(r.status, 0) << r.err;
    };
    const std::string shaped = dir.file("shaped.pdf"), forms = dir.file("forms.pdf");
    fill(typed, shaped);
    fill(joined, forms);
    EXPECT_EQ(run_command("qpdf --check " + shell_quote(shaped)).status, 0);

    // The field's box is 50 700 250 720 on an A4 page.
    std::string read =
        run_command("pdftotext -x 50 -y 122 -W 200 -H 20 " + shell_quote(shaped) + " -").output;
    for (const std::string drop : {"\u202B", "\u202C", "\n", "\f"})
        for (size_t at; (at = read.find(drop)) != std::string::npos;) read.erase(at, drop.size());
    EXPECT_EQ(read, typed);

    const auto a = kiln_test::pdftoppm_render(shaped, 1, 72, dir, "shaped");
    const auto b = kiln_test::pdftoppm_render(forms, 1, 72, dir, "forms");
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->rgb.size(), b->rgb.size());
    size_t ink = 0, differ = 0;
    for (uint32_t y = 122; y < 142; ++y)
        for (uint32_t x = 50; x < 250; ++x) {
            const size_t i = (size_t(y) * a->width + x) * 3;
            ink += a->rgb[i] < 128;
            differ += std::abs(int(a->rgb[i]) - int(b->rgb[i])) > 64;
        }
    EXPECT_GT(ink, 30u);
    EXPECT_LE(differ, ink / 20);
}

// The row (from the top) of the lowest ink under the leftmost ink of a page rendered at four
// pixels per point: the foot of the H each value below starts with, which stands on the
// baseline in the DejaVu faces that draw it (some faces made for Korean set Latin capitals a
// little below it). -1 without ink.
int leading_h_foot(const kiln_test::RawPage& page) {
    const uint32_t w = page.raw.width, h = page.raw.height;
    auto ink = [&](uint32_t x, uint32_t y) { return page.raw.data[(size_t(y) * w + x) * 4] < 128; };
    for (uint32_t x = 0; x < w; ++x)
        for (uint32_t y = 0; y < h; ++y)
            if (ink(x, y)) {
                int foot = -1;
                for (uint32_t col = x; col < std::min(x + 3, w); ++col)
                    for (uint32_t row = 0; row < h; ++row)
                        if (ink(col, row)) foot = std::max(foot, int(row));
                return foot;
            }
    return -1;
}

// A value the standard fonts cannot show (an H, then Arabic) stands on the same baseline in a
// flattened field as in the same field drawn stale by the renderer: in a box with room around
// its text and in one barely taller than it, where centring alone would put the baseline 1 point
// above the edge.
TEST(FlattenBatch, FlattenedAndRenderedValuesShareTheirBaseline) {
    const std::string dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (!std::filesystem::exists(dejavu)) GTEST_SKIP() << "DejaVu Sans missing";
    struct Case {
        const char* label;
        int height, size;
    };
    for (const Case c : {Case{"roomy", 40, 20}, Case{"tight", 16, 14}}) {
        kiln_test::FormPage p;
        p.size = 240;
        p.page_extra = "/Annots [10 0 R]";
        p.catalog_extra =
            "/AcroForm << /Fields [10 0 R] /NeedAppearances true /DA (/Helv 0 Tf 0 g) >>";
        p.objects = {{10,
                      fmt::format("<< /Type /Annot /Subtype /Widget /FT /Tx /T (f) /V "
                                  "<FEFF0048062806280628> /DA (/Helv {} Tf 0 g) /Rect [10 100 230 "
                                  "{}] >>",
                                  c.size, 100 + c.height),
                      std::nullopt}};
        const std::string pdf = kiln_test::form_page_pdf(p);
        TempDir dir;
        const std::string src = dir.file("stale.pdf"), out = dir.file("flat.pdf");
        kiln_test::write_file(src, pdf);
        const BatchRun r =
            batch(dir, fmt::format("registerFallbackFont kind=cjk --in {2}\n"
                                   "editorOpen --in {0}\n"
                                   "editorMutate handleId=@handle "
                                   "editOp=flattenForms\n"
                                   "editorSave handleId=@handle --out {1}\n",
                                   script_path(src), script_path(out), script_path(dejavu)));
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<uint8_t> saved = kiln_test::read_file(out);
        const std::string flat(saved.begin(), saved.end());
        ASSERT_EQ(flat.find("/Widget"), std::string::npos) << c.label;

        pdf_kiln::rendering::RenderOptions o;
        o.scale = 4.0f;
        o.background = std::array<float, 4>{1, 1, 1, 1};
        const kiln_test::RawPage rendered{kiln_test::render_raw(*kiln_test::open_pdf(pdf), o)};
        const kiln_test::RawPage flattened{kiln_test::render_raw(*kiln_test::open_pdf(flat), o)};
        const int rendered_foot = leading_h_foot(rendered);
        EXPECT_NEAR(leading_h_foot(flattened), rendered_foot, 1) << c.label;
        // And the baseline stands 2 points above the box's foot (row 560 at this scale) or more.
        EXPECT_LE(rendered_foot, 560 - 8) << c.label;
    }
}

// A push button's caption in a script the standard fonts cannot show is flattened in the
// fallback face as a text field's value is, centred on the button: whether it is the button's
// value in a form whose faces are stale, or the caption its /MK keeps under no face at all.
TEST(FlattenBatch, PushButtonCaptionsBeyondLatin1AreDrawnCentred) {
    const std::string dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (!have_tools({"pdftotext", "pdftoppm", "qpdf"}) || !std::filesystem::exists(dejavu))
        GTEST_SKIP() << "poppler-utils, qpdf or DejaVu Sans missing";
    const std::string caption = "\u0645\u0631\u062D\u0628\u0627";
    struct Case {
        const char* label;
        const char* form;   // more /AcroForm entries
        const char* button; // the caption's entry
    };
    for (const Case c :
         {Case{"stale value", "/NeedAppearances true", "/V <FEFF06450631062D06280627>"},
          Case{"/MK caption", "", "/MK << /CA <FEFF06450631062D06280627> >>"}}) {
        kiln_test::FormPage p;
        p.size = 240;
        p.page_extra = "/Annots [10 0 R]";
        p.catalog_extra =
            fmt::format("/AcroForm << /Fields [10 0 R] {} /DA (/Helv 0 Tf 0 g) >>", c.form);
        p.objects = {{10,
                      fmt::format("<< /Type /Annot /Subtype /Widget /FT /Btn /Ff 65536 /T (b) {} "
                                  "/DA (/Helv 20 Tf 0 g) /Rect [10 100 230 140] >>",
                                  c.button),
                      std::nullopt}};
        TempDir dir;
        const std::string src = dir.file("button.pdf"), out = dir.file("flat.pdf");
        kiln_test::write_file(src, kiln_test::form_page_pdf(p));
        const BatchRun r =
            batch(dir, fmt::format("registerFallbackFont kind=cjk --in {2}\n"
                                   "editorOpen --in {0}\n"
                                   "editorMutate handleId=@handle editOp=flattenForms\n"
                                   "editorSave handleId=@handle --out {1}\n",
                                   script_path(src), script_path(out), script_path(dejavu)));
        ASSERT_EQ(r.status, 0) << c.label << r.err;
        EXPECT_EQ(run_command("qpdf --check " + shell_quote(out)).status, 0) << c.label;
        const std::vector<uint8_t> saved = kiln_test::read_file(out);
        EXPECT_EQ(std::string(saved.begin(), saved.end()).find("/Widget"), std::string::npos);

        // Reads back as typed, from the button's box (the page is 240 high).
        std::string read =
            run_command("pdftotext -x 10 -y 100 -W 220 -H 40 " + shell_quote(out) + " -").output;
        for (const std::string drop : {"\u202B", "\u202C", "\n", "\f"})
            for (size_t at; (at = read.find(drop)) != std::string::npos;)
                read.erase(at, drop.size());
        EXPECT_EQ(read, caption) << c.label;

        // Ink in the box, as far from its left edge as from its right.
        const auto img = kiln_test::pdftoppm_render(out, 1, 72, dir, "flat");
        ASSERT_TRUE(img) << c.label;
        int first = -1, last = -1, ink = 0;
        for (uint32_t x = 10; x < 230; ++x)
            for (uint32_t y = 100; y < 140; ++y)
                if (img->rgb[(size_t(y) * img->width + x) * 3] < 128) {
                    if (first < 0) first = int(x);
                    last = int(x);
                    ++ink;
                }
        EXPECT_GT(ink, 30) << c.label;
        EXPECT_NEAR(first - 10, 229 - last, 6) << c.label;
    }
}

TEST(FlattenBatch, UnregisteredFallbackStillSaves) {
    if (!have_reportlab() || !kiln_test::have_tool("qpdf")) GTEST_SKIP() << "tools missing";
    TempDir dir;
    const std::string src = reportlab_form(dir), out = dir.file("out.pdf");
    const BatchRun r = batch(
        dir, fmt::format("editorOpen --in {0}\n"
                         "editorMutate handleId=@handle editOp=setFormFieldValue fieldName=name "
                         "value=\"名前\"\n"
                         "editorMutate handleId=@handle editOp=flattenForms\n"
                         "editorSave handleId=@handle --out {1}\n",
                         script_path(src), script_path(out)));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string json = run_command("qpdf --json " + shell_quote(out)).output;
    EXPECT_EQ(json.find("/AcroForm"), std::string::npos);
    EXPECT_EQ(run_command("qpdf --check " + shell_quote(out)).status, 0);
}

TEST(RedactBatch, MarksCountThenApplyAndScrub) {
    if (!kiln_test::have_tool("pdftotext") || !kiln_test::have_tool("pdfinfo"))
        GTEST_SKIP() << "poppler-utils missing";
    TempDir dir;
    const auto bytes = kiln_test::text_pages_pdf();
    kiln_test::write_file(dir / "in.pdf", std::string(bytes.begin(), bytes.end()));
    const std::string src = dir.file("in.pdf"), out = dir.file("out.pdf");
    // "Page 1" is drawn at 72 600 in 24 pt Helvetica; "width" and "height" are the far corner.
    const BatchRun r = batch(
        dir, fmt::format("editorOpen --in {0}\n"
                         "editorMutate handleId=@handle editOp=addRedaction page=0 x=70 y=595 "
                         "width=160 height=625\n"
                         "editorRedactionCount handleId=@handle page=0\n"
                         "editorRedactionCount handleId=@handle page=1\n"
                         "editorMutate handleId=@handle editOp=applyRedactionsDestructive\n"
                         "editorMutate handleId=@handle editOp=eraseRegions page=1 "
                         "regions:f64list=70,595,160,625,1,2,3\n"
                         "editorSave handleId=@handle --out {1}\n",
                         script_path(src), script_path(out)));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"count\": 1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"count\": 0"), std::string::npos) << r.out;
    const std::string text = text_of(out);
    EXPECT_EQ(text.find("Page 1"), std::string::npos) << text;
    EXPECT_EQ(text.find("Page 2"), std::string::npos) << text;
    EXPECT_NE(text.find("Page 3"), std::string::npos) << text;
    // The document information holds none of the redacted words and stays.
    const std::string info = run_command("pdfinfo " + shell_quote(out)).output;
    EXPECT_NE(info.find("Old title"), std::string::npos) << info;
    EXPECT_NE(info.find("kiln tests"), std::string::npos) << info;
}

} // namespace
