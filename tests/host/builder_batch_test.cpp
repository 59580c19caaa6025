// The builder driven as a person scripts it: `kiln batch` composes a document with every page
// operation on one lane, saves it once into the answer and once into a file, and qpdf, poppler
// and MuPDF read the file back.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/image_files.hpp"
#include "support/kiln_batch.hpp"
#include "support/test_paths.hpp"
#include "support/tools.hpp"
#include "support/word_bag.hpp"

namespace {

using kiln_test::run_command;
using kiln_test::shell_quote;
using kiln_test::TempDir;

using kiln_test::batch;
using kiln_test::BatchRun;
using kiln_test::kKiln;

// These are pasted between double quotes on a single script line, so they must hold no double
// quote and no line break.
const char* const kParagraphs[] = {
    "Lanterns swung above the quay while the ferrymen argued about the price of rope, the "
    "weather and the new harbour master who counted every barrel twice.",
    "At the end of the pier an old woman sold roasted chestnuts from a copper drum, calling out "
    "to the sailors in three languages and laughing at their replies.",
    "When the bell of the customs house struck nine the gates were shut, and the last carts "
    "rattled away over the cobbles towards the warehouses by the canal."};

// Thirty passes over three paragraphs give ten copies of each, every one followed by a space. The
// text must stay long enough to run over one A4 page, because the page sizes checked later expect
// a second A4 page that no builderAddPage asks for.
std::string long_text() {
    std::string s;
    for (int i = 0; i < 30; ++i) s += std::string(kParagraphs[i % 3]) + " ";
    return s;
}

// One form field as a script line needs it: kind is the pageOp, name the field's name, and extra
// holds further arguments pasted at the end of the line, empty when there are none.
struct Field {
    const char* kind;
    const char* name;
    const char* extra;
};
// The order matters: the fields are written in this order and the script checks expect their
// markers to come back in the same order. The kind strings are compared again when the tests
// decide which scripts to look for.
const Field kFields[] = {{"textField", "fullName", "defaultValue=Ada"},
                         {"checkbox", "agree", "checked=true"},
                         {"comboBox", "colour", "options:strlist=Red,Green,Blue selected=Green"},
                         {"pushButton", "submit", "caption=Send"},
                         {"signatureField", "signature", ""}};
const char* const kScripts[] = {"fieldKeystroke", "fieldFormat", "fieldValidate", "fieldCalculate"};

// Every page operation on an A4, a Letter and a custom page, for the builder just created.
std::string document_lines(const std::string& jpeg, const std::string& png) {
    // The lines hold neither builderCreate nor builderSave. The caller puts these around them,
    // which lets the same lines be played for two builders in one script.
    std::string s = "builderSetMetadata handleId=@handle title=\"Batch build\"\n"
                    "builderAddPage handleId=@handle pageType=a4\n";
    for (int level = 1; level <= 4; ++level)
        s += fmt::format("builderPageOp handleId=@handle pageOp=heading level={0} "
                         "text=\"Heading level {0}\"\n",
                         level);
    s += "builderPageOp handleId=@handle pageOp=font name=Times-Roman size:f64=11\n";
    s += "builderPageOp handleId=@handle pageOp=paragraph text=\"" + long_text() + "\"\n";
    // A link operation names no text of its own and applies to the text written just before it, so
    // the pairs must stay together. targetPage counts from 0, so 0 is the first page. The
    // footnote's mark is typed as a string although it looks like a number.
    s += "builderPageOp handleId=@handle pageOp=text text=\"Visit the example site\"\n"
         "builderPageOp handleId=@handle pageOp=linkUrl url=https://example.org/batch\n"
         "builderPageOp handleId=@handle pageOp=text text=\"Back to the first page\"\n"
         "builderPageOp handleId=@handle pageOp=linkPage targetPage=0\n"
         "builderPageOp handleId=@handle pageOp=footnote refMark:str=1 noteText=\"A footnote\"\n"
         "builderPageOp handleId=@handle pageOp=newline\n"
         "builderPageOp handleId=@handle pageOp=horizontalRule\n"
         "builderPageOp handleId=@handle pageOp=space points=6\n";
    s += fmt::format("builderPageOp handleId=@handle pageOp=columns columnCount=2 gapPt=18 "
                     "text=\"{}\"\n",
                     kParagraphs[0]);
    s += "builderPageDone handleId=@handle\n"
         "builderAddPage handleId=@handle pageType=letter\n"
         "builderPageOp handleId=@handle pageOp=watermark text=DRAFT\n";
    // The paths arrive already wrapped in double quotes by the caller, so none are added here.
    s += "builderPageOp handleId=@handle pageOp=image x=72 y=560 width=160 height=80 --in " + jpeg +
         "\n";
    s += "builderPageOp handleId=@handle pageOp=image x=300 y=560 width=80 height=80 "
         "altText=\"red square\" --in " +
         png + "\n";
    // The fields are 20 points high and 40 apart, at y 480, 440, 400, 360 and 320, so they do not
    // overlap.
    int y = 480;
    for (const Field& f : kFields) {
        s += fmt::format("builderPageOp handleId=@handle pageOp={} name={} x=72 y={} width=150 "
                         "height=20 {}\n",
                         f.kind, f.name, y, f.extra);
        // A script line names no field, so it must follow the field it belongs to. All four
        // scripts are sent to every kind, also to those that do not keep them; the tests rely on
        // this to see which ones are dropped.
        for (const char* script : kScripts)
            s += fmt::format("builderPageOp handleId=@handle pageOp={0} script=\"/*{1}-{0}*/\"\n",
                             script, f.name);
        y -= 40;
    }
    // The custom page gets no builderPageDone, so the save that follows has to take in a page that
    // is still open. The size check for 300x400 would fail if that page were lost.
    s += "builderPageDone handleId=@handle\n"
         "builderAddPage handleId=@handle width=300 height=400\n"
         "builderPageOp handleId=@handle pageOp=paragraph text=\"A small custom page.\"\n";
    return s;
}

} // namespace

TEST(BuilderBatch, EveryPageOperationSavedToMemoryAndToAFile) {
    // GTEST_SKIP returns from the test body, so the first missing tool ends the test as skipped
    // before anything is built.
    for (const char* tool : {"qpdf", "pdfinfo", "pdftotext", "pdfimages", "mutool"})
        if (!kiln_test::have_tool(tool)) GTEST_SKIP() << tool << " missing";
    TempDir dir;
    const auto jpeg = kiln_test::make_jpeg(16, 8, TJPF_RGB, std::vector<uint8_t>(16 * 8 * 3, 90));
    std::vector<uint8_t> rgba;
    // The alpha runs from 0 to 63 * 4 = 252, which still fits a byte. Because it varies, the image
    // needs a soft mask in the PDF, and that mask is looked for at the end of the test.
    for (int i = 0; i < 8 * 8; ++i) rgba.insert(rgba.end(), {200, 30, 30, uint8_t(i * 4)});
    const auto png = kiln_test::make_png(8, 8, 6, 8, rgba);
    kiln_test::write_file(dir / "photo.jpg", std::string(jpeg.begin(), jpeg.end()));
    kiln_test::write_file(dir / "mark.png", std::string(png.begin(), png.end()));
    const std::string lines =
        document_lines("\"" + dir.file("photo.jpg") + "\"", "\"" + dir.file("mark.png") + "\"");
    const std::string pdf = dir.file("built.pdf");
    // A save uses up its builder, so the second save needs a builderCreate and the whole set of
    // lines again. The first save returns the bytes in the answer, the second writes the file that
    // the other tools read.
    const BatchRun r = batch(dir, "builderCreate\n" + lines + "builderSave handleId=@handle\n" +
                                      "builderCreate\n" + lines +
                                      "builderSave handleId=@handle --out \"" + pdf + "\"\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // The answer's bytes print as their length: the file in the stream is as long.
    std::smatch data;
    // regex_search keeps iterators into r.out, which therefore has to outlive data.
    ASSERT_TRUE(std::regex_search(r.out, data, std::regex(R"(<(\d+) bytes>)"))) << r.out;
    const auto written = kiln_test::read_file(pdf);
    EXPECT_EQ(std::stoul(data[1].str()), written.size());
    EXPECT_NE(r.out.find("streamed"), std::string::npos) << r.out;
    const std::string q = shell_quote(pdf);

    // qpdf writes its warnings to stderr; 2>&1 brings them into the output that is searched for
    // WARNING.
    const auto check = run_command("qpdf --check " + q + " 2>&1");
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_EQ(check.output.find("WARNING"), std::string::npos) << check.output;

    // Asking for a range makes pdfinfo print a size line for each page, the form the pattern
    // expects. An end of 99 lies past the last page and pdfinfo cuts it back.
    const auto info = run_command("pdfinfo -f 1 -l 99 " + q).output;
    std::vector<std::string> sizes;
    const std::regex size_re(R"(Page\s+\d+ size:\s+([\d.]+) x ([\d.]+) pts)");
    for (std::sregex_iterator it(info.begin(), info.end(), size_re), end; it != end; ++it)
        sizes.push_back((*it)[1].str() + "x" + (*it)[2].str());
    // Three pages were added, but the long paragraph flows on to a second A4 page, which makes
    // four.
    ASSERT_EQ(sizes.size(), 4u) << info;
    EXPECT_EQ(sizes, (std::vector<std::string>{"595x842", "595x842", "612x792", "300x400"}));

    // Every word written to the A4 pages, in order; the note stands at the foot of its page.
    std::string reference;
    for (int level = 1; level <= 4; ++level) reference += fmt::format("Heading level {}\n", level);
    // The lone 1 is the footnote's mark in the running text, and the 1 in the last line opens the
    // note itself. Newline, rule and space add no words, so they have no part here.
    reference += long_text() + "\nVisit the example site\nBack to the first page\n1\n" +
                 kParagraphs[0] + "\n1 A footnote\n";
    const auto ours =
        kiln_test::alphanumeric_words(run_command("pdftotext -raw -f 1 -l 2 " + q + " -").output);
    const auto expected = kiln_test::alphanumeric_words(reference);
    const auto ours_bag = kiln_test::bag_of(ours), expected_bag = kiln_test::bag_of(expected);
    std::string differing;
    // Gathers the words whose counts differ, as word:found/expected, for the failure message. The
    // word rope stands ten times in the long text and once in the columns, so a build that lost
    // the columns would show rope:10/11.
    for (const auto& [word, n] : expected_bag)
        if (ours_bag.contains(word) ? ours_bag.at(word) != n : true)
            differing +=
                fmt::format(" {}:{}/{}", word, ours_bag.contains(word) ? ours_bag.at(word) : 0, n);
    // The loop above goes through the expected words and cannot see extra ones, so words found in
    // the file alone are added here with an expected count of 0.
    for (const auto& [word, n] : ours_bag)
        if (!expected_bag.contains(word)) differing += fmt::format(" {}:{}/0", word, n);
    // The bags hold counts without order: a score of 1.0 asks for the same words equally often,
    // and the order is scored apart, with a margin of 0.01.
    EXPECT_EQ(kiln_test::word_f1(ours_bag, expected_bag), 1.0) << differing;
    EXPECT_GE(kiln_test::word_order_score(ours, expected), 0.99);
    // The Letter page is the third because the A4 text takes two. The letters of a watermark can
    // come out on lines of their own, so line breaks and form feeds are removed before the word is
    // searched.
    std::string third = run_command("pdftotext -raw -f 3 -l 3 " + q + " -").output;
    std::erase_if(third, [](char ch) { return ch == '\n' || ch == '\f'; });
    EXPECT_NE(third.find("DRAFT"), std::string::npos) << third;

    EXPECT_NE(run_command("pdfinfo -url " + q).output.find("https://example.org/batch"),
              std::string::npos);
    // The object number of the first page is not fixed, so it is read from the file and put into
    // the destination to look for. If mutool prints page 1 = 5 0 R, the link must hold /Dest[5 0
    // R/Fit].
    std::smatch first;
    const std::string pages = run_command("mutool show " + q + " pages").output;
    ASSERT_TRUE(std::regex_search(pages, first, std::regex(R"(page 1 = (\d+) 0 R)"))) << pages;
    EXPECT_NE(run_command("mutool show " + q + " grep")
                  .output.find("/Dest[" + first[1].str() + " 0 R/Fit]"),
              std::string::npos);

    // The scripts, in field order.
    const std::string js = run_command("pdfinfo -js " + q).output;
    // Position of the last marker found. The comparison below allows equality because the first
    // marker may stand at offset 0.
    size_t at = 0;
    // Each kind keeps the scripts it honours: a text field all four, a combo box its keystroke
    // and validate scripts, check boxes, push buttons and signatures none.
    auto honours = [](std::string_view kind, std::string_view script) {
        if (kind == "textField") return true;
        if (kind == "comboBox") return script == "fieldKeystroke" || script == "fieldValidate";
        return false;
    };
    for (const Field& f : kFields)
        for (const char* script : kScripts) {
            // Scripts that a kind does not keep are passed over here. The standard fonts test
            // below checks that check box, push button and signature leave no marker behind.
            if (!honours(f.kind, script)) continue;
            const size_t found = js.find(fmt::format("/*{}-{}*/", f.name, script));
            ASSERT_NE(found, std::string::npos) << f.name << " " << script << "\n" << js;
            EXPECT_GE(found, at);
            at = found;
        }
    // Looks for names, types, values and options anywhere in the form's JSON; the standard fonts
    // test below compares the entries field by field.
    const std::string form = run_command("qpdf --json --json-key=acroform " + q).output;
    for (const char* want : {"fullName", "agree", "colour", "submit", "signature", "/Tx", "/Btn",
                             "/Ch", "/Sig", "Ada", "Red", "Green", "Blue"})
        EXPECT_NE(form.find(want), std::string::npos) << want;

    const std::string images = run_command("pdfimages -list " + q).output;
    // pdfimages names the encoding jpeg for JPEG data held as such in the file, and lists the
    // PNG's alpha channel as an smask image of its own.
    EXPECT_NE(images.find("jpeg"), std::string::npos) << images;
    EXPECT_NE(images.find("smask"), std::string::npos) << images;
}

TEST(BuilderBatch, ErrorsNameTheirLine) {
    TempDir dir;
    const BatchRun unknown =
        batch(dir, "builderCreate\nbuilderPageOp handleId=@handle pageOp=Text text=x\n");
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("line 2: unknown pageOp: Text"), std::string::npos) << unknown.err;
    const BatchRun missing = batch(dir, "builderCreate\nbuilderPageOp handleId=@handle\n");
    EXPECT_NE(missing.err.find("line 2: missing pageOp"), std::string::npos) << missing.err;
    const BatchRun twice =
        batch(dir, "builderCreate\nbuilderSave handleId=@handle\nbuilderSave handleId=@handle\n");
    EXPECT_EQ(twice.status, 1);
    EXPECT_NE(twice.err.find("line 3: builder not found"), std::string::npos) << twice.err;
    // An image that is no image is skipped; the save still succeeds.
    kiln_test::write_file(dir / "junk.jpg", "not an image");
    const BatchRun junk =
        batch(dir, "builderCreate\nbuilderPageOp handleId=@handle pageOp=image "
                   "width=50 height=50 --in \"" +
                       dir.file("junk.jpg") + "\"\nbuilderSave handleId=@handle\n");
    EXPECT_EQ(junk.status, 0) << junk.err;
}

namespace {

const char* const kStandardFonts[] = {
    "Helvetica",   "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
    "Times-Roman", "Times-Bold",     "Times-Italic",      "Times-BoldItalic",
    "Courier",     "Courier-Bold",   "Courier-Oblique",   "Courier-BoldOblique",
    "Symbol",      "ZapfDingbats"};

// Symbol and ZapfDingbats have character sets of their own without Latin letters. Their samples
// are characters they can encode (Greek and mathematical signs, dingbats), since text outside a
// standard font's set would bring in an embedded face.
std::string sample_text(std::string_view font) {
    if (font == "Symbol") return "\u03B1\u03B2\u03B3 \u2211 \u2264 \u221E";
    if (font == "ZapfDingbats") return "\u2702\u2605\u2794";
    return fmt::format("Sample in {}", font);
}

// The field dictionary of qpdf's JSON (version 2) whose /T is `name`.
const nlohmann::json* field_named(const nlohmann::json& objects, const std::string& name) {
    // Version 2 of the JSON marks text strings with u:, so a field named agree has the /T value
    // u:agree, while PDF names keep their slash. Objects without a dictionary under value, such as
    // streams, are passed over. The result points into objects, which must outlive it, and is
    // nullptr when no field matches.
    for (const auto& [key, object] : objects.items())
        if (object.contains("value") && object["value"].is_object() &&
            object["value"].value("/T", std::string()) == "u:" + name)
            return &object["value"];
    return nullptr;
}

// Whole numbers and fractions both come out as doubles, so 1 and 0.85 can be compared alike. An
// empty array gives an empty vector, so check the size before indexing.
std::vector<double> numbers(const nlohmann::json& array) {
    std::vector<double> out;
    for (const auto& v : array) out.push_back(v.get<double>());
    return out;
}

} // namespace

// What the builder operations can say of fonts, notes and fields, scripted through `kiln batch`:
// a line in each of the fourteen standard fonts, three notes on one page and one field of each
// kind the operations record with its four scripts. (Running headers and footers, tagging,
// embedded fonts, radio groups, list boxes and field flags have no builder operation; the
// composition tests check them on a builder filled in process.)
TEST(BuilderBatch, StandardFontsNotesAndFieldsReadBackByPeers) {
    for (const char* tool : {"qpdf", "pdffonts", "pdftotext", "pdfinfo"})
        if (!kiln_test::have_tool(tool)) GTEST_SKIP() << tool << " missing";
    TempDir dir;
    const std::string pdf = dir.file("fonts.pdf");
    std::string s = "builderCreate\nbuilderAddPage handleId=@handle pageType=letter\n";
    // A font operation holds for the text after it, so each sample line is preceded by its own
    // font line.
    for (const char* font : kStandardFonts)
        s += fmt::format("builderPageOp handleId=@handle pageOp=font name={} size:f64=11\n"
                         "builderPageOp handleId=@handle pageOp=text text=\"{}\"\n",
                         font, sample_text(font));
    // The loop leaves ZapfDingbats as the current font, which has no plain digits. Helvetica is
    // set again before the footnote marks 1 to 3 are written.
    s += "builderPageOp handleId=@handle pageOp=font name=Helvetica size:f64=11\n";
    for (int n = 1; n <= 3; ++n)
        s += fmt::format("builderPageOp handleId=@handle pageOp=footnote refMark:str={0} "
                         "noteText=\"Note number {0}\"\n",
                         n);
    // The first page is still open here, with no builderPageDone, so adding the next page has to
    // finish it together with its three notes.
    s += "builderAddPage handleId=@handle pageType=letter\n";
    int y = 600;
    for (const Field& f : kFields) {
        s += fmt::format("builderPageOp handleId=@handle pageOp={} name={} x=72 y={} width=150 "
                         "height=20 {}\n",
                         f.kind, f.name, y, f.extra);
        for (const char* script : kScripts)
            s += fmt::format("builderPageOp handleId=@handle pageOp={0} script=\"/*{1}-{0}*/\"\n",
                             script, f.name);
        y -= 40;
    }
    s += "builderSave handleId=@handle --out \"" + pdf + "\"\n";
    const BatchRun r = batch(dir, s);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string q = shell_quote(pdf);

    const auto check = run_command("qpdf --check " + q + " 2>&1");
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_EQ(check.output.find("WARNING"), std::string::npos) << check.output;

    // All fourteen standard fonts, none embedded.
    const std::string fonts = run_command("pdffonts " + q).output;
    for (const char* font : kStandardFonts) {
        // The line break before and the space after pin down the whole name: Courier does not
        // match the row of Courier-Bold, nor does a name with a subset prefix match. The row is
        // then cut out up to its line end.
        const size_t at = fonts.find(std::string("\n") + font + " ");
        ASSERT_NE(at, std::string::npos) << font << "\n" << fonts;
        const std::string line = fonts.substr(at + 1, fonts.find('\n', at + 1) - at - 1);
        EXPECT_NE(line.find("Type 1"), std::string::npos) << line;
        EXPECT_NE(line.find(" no "), std::string::npos) << line;
    }

    const std::string first = run_command("pdftotext -f 1 -l 1 " + q + " -").output;
    for (const char* font : kStandardFonts)
        EXPECT_NE(first.find(sample_text(font)), std::string::npos) << font << "\n" << first;
    // The notes stand one under the other at the page foot, 9.6 points apart, the first under
    // the rule at 104.8 points: baselines 92.8, 83.2 and 73.6 above the bottom edge.
    const std::string bbox = run_command("pdftotext -bbox -f 1 -l 1 " + q + " -").output;
    // The groups are xMin, yMin and yMax; xMax is matched but not kept. The pattern contains a
    // closing parenthesis followed by a quote, which would end a plain raw string, hence the
    // delimiter re. The word Note occurs once in each note.
    const std::regex note_re(
        R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="[\d.]+" yMax="([\d.]+)">Note</word>)re");
    std::vector<std::pair<double, double>> notes; // yMin, yMax from the top edge
    // The mark is one digit, 556 units wide in Helvetica, and the space is 278, so the word starts
    // at 72 + 834 * 8 / 1000 = 78.67 points.
    for (std::sregex_iterator it(bbox.begin(), bbox.end(), note_re), end; it != end; ++it) {
        // After the mark and a space of Helvetica at 8 points.
        EXPECT_NEAR(std::stod((*it)[1].str()), 72 + (556 + 278) * 8 / 1000.0, 0.5);
        notes.emplace_back(std::stod((*it)[2].str()), std::stod((*it)[3].str()));
    }
    // Must be an ASSERT, because the loop below indexes three notes.
    ASSERT_EQ(notes.size(), 3u) << bbox;
    // The boxes are measured from the top edge, so the baselines are taken from the Letter height
    // of 792: 699.2, 708.8 and 718.4. Smaller values lie higher, so a box must start before its
    // baseline and end just after it.
    const double baselines[] = {792 - 92.8, 792 - 83.2, 792 - 73.6};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_LT(notes[i].first, baselines[i]) << i;
        EXPECT_GT(notes[i].second, baselines[i]) << i;
        EXPECT_LT(notes[i].second - baselines[i], 3.0) << i; // descent of an 8 pt line
    }

    // Each field as the composition writes it, field and widget in one dictionary.
    const auto json =
        nlohmann::json::parse(run_command("qpdf --json=2 --json-key=qpdf " + q).output)["qpdf"][1];
    // The entries each field must have. In the PDF field flags, 131072 is bit 18, which makes a
    // choice field a combo box, and 65536 is bit 17, which makes a button a push button. The
    // border styles are /S for solid and /B for beveled.
    const struct {
        const char* name;
        const char* type;
        int64_t flags; // 0: no /Ff
        bool appearance_font;
        const char* border_style; // nullptr: no /BS and no /MK
        std::vector<double> background;
    } expected[] = {{"fullName", "/Tx", 0, true, "/S", {1, 1, 1}},
                    {"agree", "/Btn", 0, false, "/S", {1, 1, 1}},
                    {"colour", "/Ch", 131072, true, "/S", {1, 1, 1}},
                    {"submit", "/Btn", 65536, false, "/B", {0.85, 0.85, 0.85}},
                    {"signature", "/Sig", 0, false, nullptr, {}}};
    for (const auto& e : expected) {
        // The ASSERT has to come before the pointer is followed, since field_named gives nullptr
        // for a name it does not find.
        const nlohmann::json* field = field_named(json, e.name);
        ASSERT_NE(field, nullptr) << e.name;
        const nlohmann::json& f = *field;
        EXPECT_EQ(f.value("/FT", ""), e.type) << e.name;
        if (e.flags)
            EXPECT_EQ(f.value("/Ff", int64_t{0}), e.flags) << e.name;
        else
            EXPECT_FALSE(f.contains("/Ff")) << e.name;
        if (e.appearance_font)
            EXPECT_EQ(f.value("/DA", ""), "u:/Helv 12 Tf 0 0 0 rg") << e.name;
        else
            EXPECT_FALSE(f.contains("/DA")) << e.name;
        // The signature field has neither entry and leaves the loop here, so its empty background
        // list is not indexed further down.
        if (!e.border_style) {
            EXPECT_FALSE(f.contains("/MK") || f.contains("/BS")) << e.name;
            continue;
        }
        // Indexing a const json object requires the key to be there, so both entries are asserted
        // before they are read.
        ASSERT_TRUE(f.contains("/MK") && f.contains("/BS")) << e.name;
        EXPECT_EQ(numbers(f["/MK"]["/BC"]), (std::vector<double>{0, 0, 0})) << e.name;
        const auto bg = numbers(f["/MK"]["/BG"]);
        ASSERT_EQ(bg.size(), 3u) << e.name;
        // Colours are written as decimal text, so 0.85 is compared with a small tolerance.
        for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(bg[i], e.background[i], 1e-6) << e.name;
        EXPECT_EQ(f["/BS"].value("/S", ""), e.border_style) << e.name;
        EXPECT_EQ(f["/BS"]["/W"].get<double>(), 1) << e.name;
    }
    // A ticked check box needs both: /V holds the field's value and /AS picks the appearance
    // shown, and the two must name the same state. The caption 4 is the code of the tick in
    // ZapfDingbats.
    EXPECT_EQ(field_named(json, "agree")->value("/AS", ""), "/Yes");
    EXPECT_EQ(field_named(json, "agree")->value("/V", ""), "/Yes");
    EXPECT_EQ((*field_named(json, "agree"))["/MK"].value("/CA", ""), "u:4");
    EXPECT_EQ((*field_named(json, "submit"))["/MK"].value("/CA", ""), "u:Send");

    // The scripts each kind honours, in field order.
    const std::string js = run_command("pdfinfo -js " + q).output;
    size_t at = 0;
    for (const char* want :
         {"/*fullName-fieldKeystroke*/", "/*fullName-fieldFormat*/", "/*fullName-fieldValidate*/",
          "/*fullName-fieldCalculate*/", "/*colour-fieldKeystroke*/", "/*colour-fieldValidate*/"}) {
        const size_t found = js.find(want);
        ASSERT_NE(found, std::string::npos) << want << "\n" << js;
        EXPECT_GE(found, at) << want;
        at = found;
    }
    // The start of the marker is enough: it would match any of the four scripts that were sent for
    // the field.
    for (const char* name : {"agree", "submit", "signature"})
        EXPECT_EQ(js.find(std::string("/*") + name), std::string::npos) << name;
}

// A built page and a text field holding text the standard fonts cannot encode: both are set in
// embedded faces found for their scripts, never as question marks, and read back as written.
// With no such text, no face is embedded.
TEST(BuilderBatch, TextBeyondTheStandardFontsIsSetInEmbeddedFaces) {
    for (const char* tool : {"pdftotext", "pdffonts", "qpdf"})
        if (!kiln_test::have_tool(tool)) GTEST_SKIP() << tool << " missing";
    const std::string arabic =
        "\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645";
    const std::string greek = "\u039A\u03B1\u03BB\u03B7\u03BC\u03AD\u03C1\u03B1";
    TempDir dir;
    const std::string pdf = dir.file("scripts.pdf"), latin = dir.file("latin.pdf");
    // One script builds two files. The first has Greek in a paragraph and Arabic in a field. The
    // second holds the é of café, which is beyond ASCII but within the standard fonts' encoding,
    // so it must not bring in an embedded face.
    const BatchRun r = batch(
        dir, "builderCreate\nbuilderAddPage handleId=@handle pageType=letter\n"
             "builderPageOp handleId=@handle pageOp=paragraph text=\"" +
                 greek +
                 "\"\n"
                 "builderPageOp handleId=@handle pageOp=textField name=greeting x=72 y=200 "
                 "width=200 height=24 defaultValue=\"" +
                 arabic +
                 "\"\n"
                 "builderSave handleId=@handle --out \"" +
                 pdf +
                 "\"\n"
                 "builderCreate\nbuilderAddPage handleId=@handle pageType=letter\n"
                 "builderPageOp handleId=@handle pageOp=paragraph text=\"Plain caf\u00E9 text\"\n"
                 "builderPageOp handleId=@handle pageOp=textField name=city x=72 y=200 "
                 "width=200 height=24 defaultValue=Lisbon\n"
                 "builderSave handleId=@handle --out \"" +
                 latin + "\"\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string q = shell_quote(pdf);
    EXPECT_EQ(run_command("qpdf --check " + q).status, 0);
    const std::string fonts = run_command("pdffonts " + q).output;
    EXPECT_NE(fonts.find("CID TrueType"), std::string::npos) << fonts;
    // At the default 72 dpi the crop is in points from the top left corner. The top 400 points
    // hold the paragraph and leave out the field, whose box starts at 792 - 224 = 568.
    std::string page = run_command("pdftotext -y 0 -H 400 -W 612 -x 0 " + q + " -").output;
    EXPECT_NE(page.find(greek), std::string::npos) << page;
    EXPECT_EQ(page.find('?'), std::string::npos) << page;
    // The field's box, 72 200 272 224 on a letter page.
    std::string field = run_command("pdftotext -x 72 -y 568 -W 200 -H 24 " + q + " -").output;
    // pdftotext puts the embedding marks U+202B and U+202C around right-to-left text. They are
    // removed along with line and page breaks, over and over until none is left, so that the rest
    // can be compared as a whole with the default value.
    for (const std::string drop : {"\u202B", "\u202C", "\n", "\f"})
        for (size_t at; (at = field.find(drop)) != std::string::npos;) field.erase(at, drop.size());
    EXPECT_EQ(field, arabic);

    EXPECT_EQ(run_command("pdffonts " + shell_quote(latin)).output.find("CID TrueType"),
              std::string::npos);
}

// What a reader sees of a built page: headings larger than the body and in their own face,
// every paragraph in the body font, a link's area over the words it links, and a text field
// showing its default value.
TEST(BuilderBatch, HeadingsBodyLinksAndFieldValuesAsPeersSeeThem) {
    for (const char* tool : {"mutool", "pdfinfo", "pdftotext"})
        if (!kiln_test::have_tool(tool)) GTEST_SKIP() << tool << " missing";
    TempDir dir;
    const std::string pdf = dir.file("seen.pdf");
    // The body font is set once, before the first heading. Each paragraph after a heading then
    // shows whether the heading gave the body font back.
    std::string s = "builderCreate\nbuilderAddPage handleId=@handle pageType=letter\n"
                    "builderPageOp handleId=@handle pageOp=font name=Times-Roman size:f64=11\n";
    for (int level = 1; level <= 4; ++level)
        s += fmt::format("builderPageOp handleId=@handle pageOp=heading level={0} "
                         "text=\"Heading level {0}\"\n"
                         "builderPageOp handleId=@handle pageOp=paragraph text=\"Body under "
                         "heading {0}. {1}\"\n",
                         level, kParagraphs[level % 3]);
    // A single unbroken word, so one box from pdftotext covers the whole linked text. As above,
    // the link operation follows its text.
    s += "builderPageOp handleId=@handle pageOp=paragraph text=\"Linkedword\"\n"
         "builderPageOp handleId=@handle pageOp=linkUrl url=https://example.org/seen\n"
         "builderPageOp handleId=@handle pageOp=textField name=city x=72 y=200 width=200 "
         "height=20 defaultValue=Lisbon\n"
         "builderSave handleId=@handle --out \"" +
         pdf + "\"\n";
    const BatchRun r = batch(dir, s);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string q = shell_quote(pdf);

    // Font of every word, from MuPDF's structured text.
    const std::string stext = run_command("mutool draw -q -F stext -o - " + q).output;
    const std::regex font_re(R"re(<font name="([^"]*)" size="([\d.]+)")re");
    std::vector<double> heading_sizes;
    for (std::sregex_iterator it(stext.begin(), stext.end(), font_re), end; it != end; ++it) {
        const std::string name = (*it)[1];
        const double size = std::stod((*it)[2]);
        // The body is set at 11 points, so 11.5 parts it from larger text. What falls below must
        // be Times and must not have taken over the bold face of a heading.
        if (size > 11.5) {
            heading_sizes.push_back(size);
        } else {
            EXPECT_NE(name.find("Times"), std::string::npos) << name;
            EXPECT_EQ(name.find("Bold"), std::string::npos) << name;
        }
    }
    EXPECT_GE(heading_sizes.size(), 4u) << stext.substr(0, 2000);

    // The link's rectangle covers its word.
    const std::string urls = run_command("pdfinfo -url " + q).output;
    EXPECT_NE(urls.find("https://example.org/seen"), std::string::npos) << urls;
    const std::string bbox = run_command("pdftotext -bbox " + q + " -").output;
    const std::regex word_re(
        R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">Linkedword<)re");
    // The match keeps iterators into bbox, so the text is held in a named string and not searched
    // as a temporary.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(bbox, m, word_re)) << bbox;
    const auto json =
        nlohmann::json::parse(run_command("qpdf --json=2 --json-key=qpdf " + q).output)["qpdf"][1];
    // Collects the /Rect numbers of every link annotation in the file, so a size of 4 also shows
    // that there is exactly one link.
    std::vector<double> rect;
    for (const auto& [key, object] : json.items())
        if (object.contains("value") && object["value"].is_object() &&
            object["value"].value("/Subtype", "") == "/Link")
            for (const auto& v : object["value"]["/Rect"]) rect.push_back(v.get<double>());
    ASSERT_EQ(rect.size(), 4u);
    const double word_x0 = std::stod(m[1]), word_x1 = std::stod(m[3]);
    // The word's box is measured from the top and the link's rectangle from the bottom of the
    // page, so the values are flipped and change places: yMax gives the lower edge and yMin the
    // upper one.
    const double word_y0 = 792 - std::stod(m[4]), word_y1 = 792 - std::stod(m[2]);
    // Sideways the link may fall short of the word by half a point at either end. The overlap in
    // height is the lower of the two tops minus the higher of the two bottoms; it is negative when
    // the rectangle misses the line, and the check fails.
    EXPECT_LE(rect[0], word_x0 + 0.5);
    EXPECT_GE(rect[2], word_x1 - 0.5);
    // Most of the word's height lies inside the link.
    EXPECT_GT(std::min(rect[3], word_y1) - std::max(rect[1], word_y0), 0.6 * (word_y1 - word_y0));

    // The field shows its value and carries it.
    EXPECT_NE(run_command("pdftotext " + q + " -").output.find("Lisbon"), std::string::npos);
    const nlohmann::json* field = field_named(json, "city");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->value("/V", ""), "u:Lisbon");
}
