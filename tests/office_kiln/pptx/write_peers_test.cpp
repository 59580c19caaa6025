// Presentations written by PptxWriter, checked by independent readers: unzip and xmllint for
// the archive and every XML part, LibreOffice for the layout (its PDF read back with pdfinfo,
// pdftotext and pdfimages) and officeparser (npm) for the text when it is installed.
// LibreOffice starts once for the whole set. Each check skips when its tool is missing.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>

#include "pptx/write_parts.hpp"
#include "support/image_files.hpp"
#include "support/package_parts.hpp"
#include "support/tools.hpp"

using namespace office_kiln;
using namespace office_kiln::pptx;
using kiln_test::run_command;
using kiln_test::shell_quote;

namespace {

// A 1 by 1 GIF of one red pixel: header, screen descriptor with a two-colour table, one image
// of LZW data.
const std::vector<uint8_t> kGif = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01,
                                   0x00, 0x80, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00,
                                   0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01,
                                   0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};

// Three bytes per pixel, filled with a fixed pattern that makes neighbouring bytes differ: 0, 53,
// 106, 159, 212 and then 265 % 241 = 24. The pictures are thus the same on each run without being
// a single flat colour.
std::vector<uint8_t> rgb_pixels(int w, int h) {
    std::vector<uint8_t> px(size_t(w * h * 3));
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 53 % 241);
    return px;
}

// The callback changes the run after its text is set, so a caller names just the properties it
// wants and the rest keep their defaults.
SlideRun styled(std::string text, auto&& set) {
    SlideRun r;
    r.text = std::move(text);
    set(r);
    return r;
}

// One deck together with what the outside tools should find in it. The decks are built with
// positional braces, so a new field in the middle would shift the values after it.
struct Fixture {
    std::string name;
    PptxWriter model;
    std::vector<std::string> texts; // every title and text of the deck
    // The number of picture rows expected from pdfimages.
    size_t pictures = 0;
    // The slide size in points, at 12700 units each: 12192000 / 12700 = 960 and 6858000 / 12700 =
    // 540.
    double width_pt = 0, height_pt = 0;
};

Fixture wide_deck() {
    Fixture f{"wide", {}, {}, 3, 960, 540};
    PptxWriter& w = f.model; // 16:9, the default size
    // One slide for each alignment. The code below reaches the slides by index 0 to 4 and gives
    // each further content, so the order here matters.
    const std::pair<SlideAlignment, std::string> titles[] = {
        {SlideAlignment::Left, "Left title"},
        {SlideAlignment::Center, "Centred title"},
        {SlideAlignment::Right, "Right title"},
        {SlideAlignment::Justify, "Justified title"},
        {SlideAlignment::Distributed, "Distributed title"}};
    for (const auto& [align, title] : titles) {
        SlideWriter& s = w.add_slide();
        s.title = title;
        s.title_alignment = align;
        f.texts.push_back(title);
    }
    SlideWriter& body = w.slides[0];
    body.add_text("Plain body text & more");
    body.add_bullets({"First bullet", "Second bullet"});
    f.texts.insert(f.texts.end(), {"Plain body text & more", "First bullet", "Second bullet"});
    SlideWriter& rich = w.slides[1];
    // The first run ends in a blank, so the two runs read as one phrase, and the expected text is
    // "Bold red italic serif" across the change of style.
    rich.elements.push_back({SlideElement::Paragraph{{styled("Bold red ",
                                                             [](SlideRun& r) {
                                                                 r.bold = true;
                                                                 r.color = "C00000";
                                                                 r.font_size = 24;
                                                             }),
                                                      styled("italic serif",
                                                             [](SlideRun& r) {
                                                                 r.italic = true;
                                                                 r.font_name = "Liberation Serif";
                                                             })},
                                                     {1200, SlideAlignment::Center}}});
    rich.elements.push_back({SlideElement::Paragraph{{styled("Underlined and struck",
                                                             [](SlideRun& r) {
                                                                 r.underline = true;
                                                                 r.strikethrough = true;
                                                             })},
                                                     {600, std::nullopt}}});
    f.texts.insert(f.texts.end(), {"Bold red italic serif", "Underlined and struck"});
    SlideWriter& boxes = w.slides[2];
    boxes.add_rich_text_box({styled("Boxed words", [](SlideRun& r) { r.font_size = 18; })}, 914400,
                            4572000, 4572000, 457200);
    f.texts.push_back("Boxed words");
    SlideWriter& pics = w.slides[3];
    // The three pictures use three formats and stand side by side. The first ends at 914400 +
    // 1828800 = 2743200, before the second begins at 3657600. They are the 3 given in the fixture
    // above.
    pics.add_image(kiln_test::make_png(16, 16, 2, 8, rgb_pixels(16, 16)), ImageKind::Png, 914400,
                   1828800, 1828800, 1828800);
    pics.add_image(kiln_test::make_jpeg(16, 16, TJPF_RGB, rgb_pixels(16, 16)), ImageKind::Jpeg,
                   3657600, 1828800, 1828800, 1828800);
    pics.add_image(kGif, ImageKind::Gif, 6400800, 1828800, 1828800, 1828800);
    // Control characters from PDF text are left out, never written.
    w.slides[4].add_text(std::string("Clean\x01 text\x0b", 12));
    // The length of 12 given above takes in both control characters. The expected text has neither
    // of them and keeps the ordinary blank between the words.
    f.texts.push_back("Clean text");
    return f;
}

// The font is optional because the machine may not have the file. Without it the deck is the same
// apart from the embedded font, and the checks on text and layout still apply.
Fixture standard_deck(const std::optional<std::vector<uint8_t>>& font) {
    Fixture f{"standard", {}, {}, 1, 720, 540};
    PptxWriter& w = f.model;
    // 9144000 / 12700 = 720 points, the width given in the fixture.
    w.set_presentation_size(9144000, 6858000); // 4:3
    core::CoreProperties props;
    props.title = "Standard deck";
    w.core_properties = props;
    if (font) w.add_embedded_font("Liberation Sans", *font);
    SlideWriter& s = w.add_slide();
    s.title = "Four by three";
    s.add_text("Body on a 4:3 slide");
    s.add_image(kiln_test::make_png(8, 8, 2, 8, rgb_pixels(8, 8)), ImageKind::Png, 0, 0, 914400,
                914400);
    // A slide without title or body: its only text is in a box, so a reader that looks at
    // placeholders alone would miss it.
    w.add_slide().add_rich_text_box({styled("Only a box", [](SlideRun&) {})}, 457200, 457200,
                                    3000000, 400000);
    f.texts = {"Four by three", "Body on a 4:3 slide", "Only a box"};
    return f;
}

// A4 upright, the size of a converted portrait page: the body must wrap inside the slide, not
// run past its right edge where LibreOffice clips the words off.
Fixture portrait_deck() {
    // 595.28 by 841.89 points is A4. The extents below come to 595.25 by 841.85, which lies within
    // the 0.05 allowed when the page size is compared.
    Fixture f{"portrait", {}, {}, 0, 595.28, 841.89};
    PptxWriter& w = f.model;
    w.set_presentation_size(7559675, 10691495);
    SlideWriter& s = w.add_slide();
    s.title = "Upright page";
    // At 10 points this is too long for one line of the slide. Its last words are part of the
    // expected text, so if they were clipped off the search in the PDF would fail.
    const std::string line = "Licensed under the terms given here, you may not use this file "
                             "except in compliance with them; the last words are farthest right";
    s.elements.push_back({SlideElement::Paragraph{
        {styled(line, [](SlideRun& r) { r.font_size = 10; })}, {0, std::nullopt}}});
    f.texts = {"Upright page", line};
    return f;
}

class PptxWriterPeers : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, and the tests then only read what it leaves
    // behind. The directory has to come first, because the file paths are built from it.
    static void SetUpTestSuite() {
        dir_ = std::make_unique<kiln_test::TempDir>();
        fixtures_ = std::make_unique<std::vector<Fixture>>();
        std::optional<std::vector<uint8_t>> font;
        const std::string face = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
        if (std::filesystem::exists(face)) font = kiln_test::read_file(face);
        fixtures_->push_back(wide_deck());
        fixtures_->push_back(standard_deck(font));
        fixtures_->push_back(portrait_deck());
        for (const auto& f : *fixtures_) {
            auto bytes = f.model.write_to();
            // A failure here returns from the set-up at once, before LibreOffice is started, and
            // lo_status_ then keeps its -1.
            ASSERT_TRUE(bytes.has_value());
            kiln_test::write_file(path(f), std::string(bytes->begin(), bytes->end()));
        }
        if (kiln_test::have_tool("soffice")) {
            // A profile inside the temporary directory keeps this run apart from the user's own
            // LibreOffice and its settings. The timeout ends a hanging conversion after 600
            // seconds.
            std::string cmd = "timeout 600 soffice -env:UserInstallation=file://" +
                              dir_->file("lo-profile") +
                              " --headless --norestore --convert-to pdf --outdir " +
                              shell_quote(dir_->file("pdf"));
            // All decks go into one command, which is why there is a single status for the whole
            // set.
            for (const auto& f : *fixtures_) cmd += " " + shell_quote(path(f));
            // Only stored here and checked in the layout test, so a failed conversion does not
            // stop the tests that work without LibreOffice.
            lo_status_ = run_command(cmd).status;
        }
    }
    static void TearDownTestSuite() {
        fixtures_.reset();
        dir_.reset();
    }

    // The file name comes from the fixture's name, so two decks must not share one.
    static std::string path(const Fixture& f) { return dir_->file(f.name + ".pptx"); }
    // LibreOffice names its output after the input file, with the extension replaced.
    static std::string pdf(const Fixture& f) { return dir_->file("pdf/" + f.name + ".pdf"); }

    static std::unique_ptr<kiln_test::TempDir> dir_;
    static std::unique_ptr<std::vector<Fixture>> fixtures_;
    static int lo_status_;
};

std::unique_ptr<kiln_test::TempDir> PptxWriterPeers::dir_;
std::unique_ptr<std::vector<Fixture>> PptxWriterPeers::fixtures_;
// Stays -1 until a conversion has run, so a missing run cannot pass for the success status 0.
int PptxWriterPeers::lo_status_ = -1;

// Text with every run of white space made one blank, so line breaking does not matter.
std::string squeeze(const std::string& s) {
    std::string out;
    for (const char c : s) {
        // The form feed is in the list because pdftotext puts one at the end of each page.
        const bool blank = c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f';
        if (blank) {
            // A blank is added only after other text, so leading white space disappears, while
            // white space at the end leaves a single blank. "a \n b" becomes "a b".
            if (!out.empty() && out.back() != ' ') out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// "Key: value" lines of `pdfinfo -box`, the value without surrounding blanks.
std::map<std::string, std::string> pdf_info(const std::string& file) {
    std::map<std::string, std::string> out;
    std::istringstream in(run_command("pdfinfo -box " + shell_quote(file)).output);
    for (std::string line; std::getline(in, line);) {
        // Only the first colon splits the line, so a value such as a time keeps its own colons.
        // Lines without a colon are passed over.
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const auto b = line.find_first_not_of(' ', colon + 1);
        // A key with nothing but blanks after it maps to an empty string, and a key that occurs
        // twice keeps its last value.
        out[line.substr(0, colon)] = b == std::string::npos ? "" : line.substr(b);
    }
    return out;
}

TEST_F(PptxWriterPeers, ArchiveAndEveryPartAreWellFormed) {
    if (!kiln_test::have_tool("unzip") || !kiln_test::have_tool("xmllint"))
        GTEST_SKIP() << "unzip or xmllint missing";
    for (const auto& f : *fixtures_) {
        EXPECT_GE(kiln_test::expect_well_formed_archive(path(f), f.name), 8u) << f.name;
    }
}

TEST_F(PptxWriterPeers, LibreOfficeLaysOutEverySlide) {
    if (!kiln_test::have_tool("soffice")) GTEST_SKIP() << "no LibreOffice";
    // Fatal, since after a failed or timed-out conversion the PDFs cannot be relied on to exist or
    // to be complete.
    ASSERT_EQ(lo_status_, 0);
    for (const auto& f : *fixtures_) {
        // The status covers all decks together, so each output file is looked for separately
        // before it is read.
        ASSERT_TRUE(std::filesystem::exists(pdf(f))) << f.name;
        // One page per slide, each the slide's size.
        const auto info = pdf_info(pdf(f));
        // A missing key makes at() throw, which GoogleTest reports as a failure of this test.
        EXPECT_EQ(info.at("Pages"), std::to_string(f.model.slides.size())) << f.name;
        // LibreOffice keeps sizes in hundredths of a millimetre: a few hundredths of a point off.
        double w = 0, h = 0;
        // Both numbers have to be read, as in "960 x 540 pts". With fewer, w or h would still be 0
        // and the comparisons below would mean nothing.
        ASSERT_EQ(std::sscanf(info.at("Page size").c_str(), "%lf x %lf pts", &w, &h), 2);
        // A hundredth of a millimetre is about 0.028 points, so 0.05 allows for that rounding and
        // not much more.
        EXPECT_NEAR(w, f.width_pt, 0.05) << f.name;
        EXPECT_NEAR(h, f.height_pt, 0.05) << f.name;
        const std::string text =
            squeeze(run_command("pdftotext " + shell_quote(pdf(f)) + " -").output);
        // The output was squeezed first, so a text still matches when it was wrapped over several
        // lines.
        for (const auto& t : f.texts)
            EXPECT_NE(text.find(t), std::string::npos) << f.name << ": " << t << "\n" << text;
        const auto list = run_command("pdfimages -list " + shell_quote(pdf(f))).output;
        // Counts the rows whose type column says "image". The blanks around the word leave out the
        // heading, and soft masks are listed under another type, so they do not add to the number.
        size_t images = 0;
        std::istringstream in(list);
        for (std::string line; std::getline(in, line);)
            if (line.find(" image ") != std::string::npos) ++images;
        EXPECT_EQ(images, f.pictures) << f.name << "\n" << list;
    }
}

// Takes the file from the first argument after the script name and prints nothing but the text. An
// error goes to the error stream with exit status 1, which the status check below turns into a
// failure.
constexpr std::string_view kOfficeParser = R"JS(
const { OfficeParser } = require('officeparser');
OfficeParser.parseOffice(process.argv[2]).then(async (ast) => {
  process.stdout.write((await ast.to('text')).value);
}).catch((e) => { console.error(e); process.exit(1); });
)JS";

TEST_F(PptxWriterPeers, OfficeparserReadsTheSameText) {
    const std::string root = run_command("npm root -g").output;
    // npm ends the path with a line feed, which must go before the path is joined to others. Empty
    // output leaves an empty string, and the test is then skipped.
    const std::string modules = root.substr(0, root.find('\n'));
    if (!kiln_test::have_tool("node") || modules.empty() ||
        !std::filesystem::exists(modules + "/officeparser"))
        GTEST_SKIP() << "officeparser is not installed";
    kiln_test::write_file(*dir_ / "text.js", std::string(kOfficeParser));
    for (const auto& f : *fixtures_) {
        // Node does not search the global module directory by itself, so NODE_PATH has to name it
        // for require to find the package.
        const auto r = run_command("NODE_PATH=" + shell_quote(modules) + " node " +
                                   shell_quote(dir_->file("text.js")) + " " + shell_quote(path(f)));
        // Fatal, so a deck that cannot be parsed ends the test there, and the decks after it are
        // not tried.
        ASSERT_EQ(r.status, 0) << f.name;
        const std::string text = squeeze(r.output);
        for (const auto& t : f.texts)
            EXPECT_NE(text.find(t), std::string::npos) << f.name << ": " << t << "\n" << text;
    }
}

} // namespace
