// Annotations of every kind written through the PDF writer and read back by qpdf, poppler and
// MuPDF: the file is sound, each annotation holds exactly the entries its fields call for, links
// reach what they name, and watermarks draw their text where they say.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/print.hpp"
#include "support/raster_compare.hpp"
#include "support/tools.hpp"
#include "writer/annotation_writers.hpp"
#include "writer/pdf_writer.hpp"

namespace pdf_kiln::writer {
namespace {

using json = nlohmann::json;
using kiln_test::have_tool;
using kiln_test::run_command;
using kiln_test::shell_quote;
using kiln_test::TempDir;

using Keys = std::set<std::string>;

// Seeds the set with the three keys that each expected annotation shows, then adds the given
// names, written without their leading slash. With an empty list, as for the empty shape, the
// result is exactly Type, Subtype and Rect.
Keys keys(std::initializer_list<const char*> names) {
    Keys k{"Type", "Subtype", "Rect"};
    for (const char* n : names) k.insert(n);
    return k;
}

// Every kind with each of its optional fields set.
std::vector<WriterAnnotation> full_kinds() {
    // The colours and strings below are shared by the entries that follow. The test that uses this
    // list compares key names only, so their values matter less than the fact that they are set.
    const auto red = AnnotationColor::rgb(1, 0, 0);
    const auto grey = AnnotationColor::gray(0.5f);
    const std::optional<std::string> c = "Contents", t = "Author", s = "Subject",
                                     d = "D:20240101120000Z", m = "D:20240102120000Z";
    // The order of the entries is a contract: annotation k is compared with row k of the first
    // table in expected_keys(). A kind added or moved here needs the same change there, and in
    // empty_kinds() with its own table.
    std::vector<WriterAnnotation> out;
    // The initialisers are positional, so reordering the fields of an annotation struct changes
    // what these values mean. The quad's corners, 20 to 100 across and 700 to 720 up, cover the
    // same area as the rectangle {20, 700, 80, 20}. A URI target calls for A, where a page target
    // calls for Dest.
    out.push_back(LinkAnnotation{link_target::Uri{"https://example.org/full"},
                                 {20, 700, 80, 20},
                                 {1, 1, 2, std::pair<float, float>{3, 2}},
                                 HighlightMode::Outline,
                                 std::array<float, 3>{0, 0, 1},
                                 std::vector<float>{20, 720, 100, 720, 20, 700, 100, 700}});
    // The closing 4 is the flags value, as in most entries below. Being set, it calls for F, which
    // the flagless annotations of empty_kinds() do not have.
    out.push_back(TextMarkupAnnotation{TextMarkupKind::Underline,
                                       {{20, 680, 100, 680, 20, 670, 100, 670}},
                                       {20, 670, 80, 10},
                                       c,
                                       t,
                                       s,
                                       d,
                                       m,
                                       0.5f,
                                       red,
                                       4});
    // The state and its model are two separate strings and give two keys, State and StateModel.
    out.push_back(TextAnnotation{"Note",
                                 TextIcon::Key,
                                 true,
                                 "Accepted",
                                 "Review",
                                 {120, 700, 20, 20},
                                 t,
                                 s,
                                 d,
                                 m,
                                 0.8f,
                                 red,
                                 4});
    // The callout points, intent and line ending account for CL, IT and LE. Width and border style
    // share a single key, BS, so two fields here do not mean two keys in the table.
    out.push_back(FreeTextAnnotation{"Free",
                                     "/Helv 12 Tf 0 g",
                                     1,
                                     FreeTextIntent::Callout,
                                     std::vector<double>{150, 650, 170, 660, 180, 660},
                                     LineEnding::OpenArrow,
                                     {160, 640, 80, 40},
                                     std::array<float, 4>{1, 1, 1, 1},
                                     1.5f,
                                     BorderStyle::Dashed,
                                     "<body>Free</body>",
                                     "font: 12pt Helvetica",
                                     t,
                                     s,
                                     d,
                                     m,
                                     0.9f,
                                     red,
                                     grey,
                                     4});
    // The three numbers and two true values after the line endings account for LL, LLO, LLE, Cap
    // and CP. Start and end point go together into L, which an empty line has as well.
    out.push_back(LineAnnotation{{20, 600},
                                 {120, 620},
                                 {LineEnding::Circle, LineEnding::ClosedArrow},
                                 5.0,
                                 1.0,
                                 2.0,
                                 true,
                                 true,
                                 1.0f,
                                 BorderStyle::Solid,
                                 c,
                                 t,
                                 s,
                                 0.7f,
                                 red,
                                 grey,
                                 4});
    out.push_back(ShapeAnnotation{ShapeKind::Circle,
                                  {150, 560, 60, 40},
                                  std::array<float, 4>{2, 2, 2, 2},
                                  2.0f,
                                  BorderStyle::Beveled,
                                  BorderEffect{BorderEffect::Kind::Cloudy, 1},
                                  c,
                                  t,
                                  s,
                                  0.6f,
                                  red,
                                  grey,
                                  4});
    // A border effect that is present with Kind::None still calls for BE. Only leaving the field
    // unset, as the empty polygon does, drops the key.
    out.push_back(PolygonAnnotation{{{20, 500}, {80, 540}, {120, 500}},
                                    c,
                                    t,
                                    s,
                                    0.5f,
                                    1.0f,
                                    BorderEffect{BorderEffect::Kind::None, 0},
                                    red,
                                    grey,
                                    4,
                                    LineEndings{LineEnding::Butt, LineEnding::Slash},
                                    true,
                                    BorderStyle::Inset});
    out.push_back(InkAnnotation{{{{150, 500}, {180, 530}}, {{190, 500}, {200, 520}}},
                                std::vector<float>{2, 1},
                                c,
                                t,
                                s,
                                d,
                                m,
                                0.5f,
                                1.0f,
                                red,
                                4,
                                BorderStyle::Dashed});
    out.push_back(StampAnnotation{
        {StampType::Kind::Approved, {}}, {220, 700, 80, 30}, 0.5f, 4, c, t, s, d, m});
    out.push_back(PopupAnnotation{{320, 700, 100, 60}, 4, true});
    out.push_back(CaretAnnotation{CaretSymbol::Paragraph,
                                  {220, 650, 10, 10},
                                  std::array<double, 4>{1, 1, 1, 1},
                                  c,
                                  t,
                                  s,
                                  red,
                                  4});
    out.push_back(FileAttachmentAnnotation{
        "data.csv", "The data", FileAttachmentIcon::Paperclip, {240, 650, 16, 16}, c, t, red, 4});
    out.push_back(RedactAnnotation{std::vector<Quad>{{220, 620, 300, 620, 220, 610, 300, 610}},
                                   {220, 610, 80, 10},
                                   grey,
                                   "REDACTED",
                                   "/Helv 10 Tf 1 g",
                                   1,
                                   c,
                                   t,
                                   s,
                                   4});
    // This one is filled by field name, so whatever is not named keeps its default. The flags are
    // not set here, yet F is expected, so the F comes from the default value.
    TextWatermark watermark;
    watermark.text = "Full";
    watermark.rect = {300, 500, 100, 50};
    watermark.fixed_print = FixedPrint{0.1f, 0.2f};
    watermark.contents = c;
    out.push_back(watermark);
    out.push_back(SoundAnnotation{SoundIcon::Mic, {320, 620, 16, 16}, c, t, m, 4});
    // The false before the flags is what calls for Border. The empty movie keeps that field's
    // default and has no Border key, so here false is the setting that adds an entry.
    out.push_back(
        MovieAnnotation{{5, 10, 1.5f, 0.5f, false, true, MovieMode::Repeat,
                         std::pair<float, float>{1, 1}, std::pair<float, float>{0.5f, 0.5f}},
                        "Title",
                        c,
                        {350, 620, 40, 30},
                        false,
                        4});
    out.push_back(ScreenAnnotation{"Screen", c, {400, 620, 40, 30}, 4, 2});
    // 3DA and 3DV are expected of an empty 3D annotation too. Against that one, this adds just T,
    // Contents and F; the camera, lighting and activation settings add no key at this level.
    ThreeDAnnotation three_d{{"Front", std::array<float, 3>{1, 1, 1},
                              OrbitCamera{100, 30, 20, 0, 0, 0, 45, 10}, Projection::Perspective,
                              LightingScheme::Day, RenderMode::Wireframe},
                             "Model",
                             c,
                             {20, 400, 100, 80},
                             4,
                             true,
                             true,
                             true,
                             ThreeDActivation::PageOpen,
                             ThreeDDeactivation::PageClosed};
    out.push_back(three_d);
    out.push_back(
        RichMediaAnnotation{{{"clip.mp4", "video/mp4"}},
                            "Main",
                            "Media",
                            c,
                            {150, 400, 100, 80},
                            4,
                            {true, true, ActivationCondition::PageVisible,
                             DeactivationCondition::PageInvisible, PresentationStyle::Windowed}});
    return out;
}

// Every kind with no optional field set (and no flags).
std::vector<WriterAnnotation> empty_kinds() {
    // The watermark cannot simply be default-constructed like the others: its default flags would
    // write F, so they are cleared by hand.
    TextWatermark watermark;
    watermark.text = "Empty";
    watermark.rect = {300, 400, 100, 50};
    watermark.flags = 0;
    // Same order as full_kinds(), matched row by row with the second table of expected_keys(). The
    // link has to stay first and keep page 0 as its target, because the link test reads entry 0 of
    // this page and looks for a destination on the first page.
    return {LinkAnnotation{link_target::Page{0}, {20, 700, 80, 20}},
            TextMarkupAnnotation{},
            TextAnnotation{},
            FreeTextAnnotation{},
            LineAnnotation{},
            ShapeAnnotation{},
            PolygonAnnotation{},
            InkAnnotation{},
            StampAnnotation{},
            PopupAnnotation{},
            CaretAnnotation{},
            FileAttachmentAnnotation{},
            RedactAnnotation{},
            watermark,
            SoundAnnotation{},
            MovieAnnotation{},
            ScreenAnnotation{},
            ThreeDAnnotation{},
            RichMediaAnnotation{}};
}

// Every target a link can have; the page index 7 names no page of the file.
std::vector<WriterAnnotation> link_targets() {
    // Positions matter here: the link test reads entries 0 to 3 by index, and three_pages()
    // removes entry 1. The first link targets index 2, the page it stands on itself, with a FitH
    // view at 500.
    return {LinkAnnotation{link_target::Page{2, dest::FitH{500.0f}}, {20, 700, 80, 20}},
            LinkAnnotation{link_target::Page{7}, {20, 670, 80, 20}},
            LinkAnnotation{link_target::Named{"chapter-2"}, {20, 640, 80, 20}},
            LinkAnnotation{link_target::RemoteFile{"other.pdf", 4}, {20, 610, 80, 20}},
            LinkAnnotation{link_target::Launch{"notes.txt"}, {20, 580, 80, 20}},
            LinkAnnotation{link_target::JavaScript{"app.alert(1)"}, {20, 550, 80, 20}},
            LinkAnnotation{link_target::Uri{"https://example.org/plain"}, {20, 520, 80, 20}}};
}

// Every kind full on the first page, empty on the second, the link targets on the third.
PdfWriter three_pages(bool with_unresolved_link) {
    PdfWriter w;
    // All pages must exist before annotations are put on them by index below. There are three, so
    // the valid page targets are 0 to 2.
    for (int i = 0; i < 3; ++i) w.pages.emplace_back(612, 792);
    w.pages[0].annotations = full_kinds();
    w.pages[1].annotations = empty_kinds();
    w.pages[2].annotations = link_targets();
    // Entry 1 is the link to page 7. Without it the third page has six annotations, so that
    // variant does not fit the seven rows in expected_keys().
    if (!with_unresolved_link) w.pages[2].annotations.erase(w.pages[2].annotations.begin() + 1);
    return w;
}

// The key sets the three pages' annotations must show, in /Annots order.
std::vector<std::vector<Keys>> expected_keys() {
    // One row for each entry of full_kinds(), in the same order. The rows list key names only;
    // within a row the order is irrelevant, because the names end up in a set.
    const std::vector<Keys> full = {
        keys({"Border", "H", "C", "QuadPoints", "A"}),
        keys({"QuadPoints", "F", "C", "CA", "Contents", "T", "Subj", "CreationDate", "M"}),
        keys({"Contents", "Name", "Open", "F", "C", "CA", "T", "Subj", "CreationDate", "M", "State",
              "StateModel"}),
        keys({"Contents", "DA", "Q", "IT", "CL", "LE", "F", "C", "IC", "CA", "BS", "RD", "RC", "DS",
              "T", "Subj", "CreationDate", "M"}),
        keys({"L", "LE", "Contents", "F", "C", "IC", "CA", "BS", "LL", "LLO", "LLE", "Cap", "CP",
              "T", "Subj"}),
        keys({"Contents", "F", "C", "IC", "CA", "BS", "BE", "RD", "T", "Subj"}),
        keys({"Vertices", "Contents", "F", "LE", "C", "IC", "CA", "BS", "BE", "T", "Subj"}),
        keys({"InkList", "Contents", "T", "Subj", "CreationDate", "M", "F", "C", "CA", "BS"}),
        keys({"Name", "Contents", "F", "CA", "T", "Subj", "CreationDate", "M"}),
        keys({"Open", "F"}),
        keys({"Sy", "RD", "Contents", "C", "F", "T", "Subj"}),
        keys({"Name", "FS", "Contents", "C", "F", "T"}),
        keys({"QuadPoints", "IC", "OverlayText", "Q", "DA", "Contents", "F", "T", "Subj"}),
        keys({"P", "F", "Contents", "FixedPrint", "AP"}),
        keys({"Name", "Contents", "F", "T", "M"}),
        keys({"T", "Border", "F", "Contents", "A"}),
        keys({"T", "F", "Contents", "MK", "A"}),
        keys({"T", "Contents", "F", "3DA", "3DV"}),
        keys({"T", "NM", "F", "Contents", "RichMediaContent", "RichMediaSettings"}),
    };
    // These rows show what is written even when nothing optional is set: a link still has Border
    // and H, a text note still has Contents, Name and Open, and a watermark still has its
    // appearance AP.
    const std::vector<Keys> empty = {
        keys({"Border", "H", "Dest"}),
        keys({"QuadPoints"}),
        keys({"Contents", "Name", "Open"}),
        keys({"Contents", "DA"}),
        keys({"L"}),
        keys({}),
        keys({"Vertices"}),
        keys({"InkList"}),
        keys({"Name"}),
        keys({"Open"}),
        keys({"Sy"}),
        keys({"Name", "FS"}),
        keys({}),
        keys({"P", "AP"}),
        keys({"Name"}),
        keys({}),
        keys({"MK", "A"}),
        keys({"3DA", "3DV"}),
        keys({"NM", "RichMediaContent", "RichMediaSettings"}),
    };
    // The second row has neither Dest nor A: page index 7 does not exist in a three-page file, so
    // that link is expected to be written without a destination. Page and named targets use Dest,
    // the other four use A.
    const std::vector<Keys> links = {
        keys({"Border", "H", "Dest"}), keys({"Border", "H"}),      keys({"Border", "H", "Dest"}),
        keys({"Border", "H", "A"}),    keys({"Border", "H", "A"}), keys({"Border", "H", "A"}),
        keys({"Border", "H", "A"}),
    };
    // The outer index is the page index, so this order must follow the way three_pages() fills its
    // pages.
    return {full, empty, links};
}

// The object of a qpdf JSON reference ("5 0 R") among the objects of the file.
const json& object_of(const json& objects, const json& ref) {
    // A static value lets the function return a reference when nothing is found. Iterating over a
    // JSON null yields no items, so an annotation that cannot be resolved shows up as an empty key
    // set and fails the comparison.
    static const json null;
    if (!ref.is_string()) return null;
    // qpdf keys its objects with a prefix, so the reference "5 0 R" is looked up as "obj:5 0 R".
    const auto it = objects.find("obj:" + ref.get<std::string>());
    if (it == objects.end()) return null;
    // Plain objects keep their content under "value". Streams have a "stream" entry instead, whose
    // dictionary holds the keys. The returned reference points into the parsed document and is
    // valid only while that lives.
    if (it->contains("value")) return (*it)["value"];
    if (it->contains("stream")) return (*it)["stream"]["dict"];
    return null;
}

// Writes the three-page file, including the link that cannot be resolved, to a directory of its
// own before each test. The tests then run external readers on that path.
class AnnotationInterop : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip inside SetUp() also keeps the test body from running, so the tests can rely on
        // all three tools and on file_ being written.
        for (const char* tool : {"qpdf", "pdfinfo", "mutool"})
            if (!have_tool(tool)) GTEST_SKIP() << tool << " missing";
        ByteCursor out;
        auto ok = write_document(three_pages(true), out);
        ASSERT_TRUE(ok) << ok.error();
        file_ = dir_.file("annotations.pdf");
        kiln_test::write_file(file_, std::string(as_text(out.bytes())));
    }
    // Puts the quoted file path at the end, so the command passed in must be one that takes its
    // input file last. Only the output is returned; a test that needs the exit status calls
    // run_command itself.
    std::string run(const std::string& command) {
        return run_command(command + " " + shell_quote(file_)).output;
    }
    TempDir dir_;
    std::string file_;
};

TEST_F(AnnotationInterop, QpdfChecksTheFileAndSeesEachKindsEntries) {
    // Standard error is merged into the output so that warnings printed there are seen by the
    // searches below and appear in the failure message.
    const auto check = run_command("qpdf --check " + shell_quote(file_) + " 2>&1");
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_NE(check.output.find("No syntax or stream encoding errors"), std::string::npos)
        << check.output;
    EXPECT_EQ(check.output.find("WARNING"), std::string::npos) << check.output;

    // The "pages" key gives the pages in order with their object references, and the "qpdf" key
    // gives the objects those references resolve to.
    const json doc = json::parse(run("qpdf --json --json-key=pages --json-key=qpdf"));
    // The "qpdf" entry is an array of two: a header with file-level data first, then the map of
    // objects.
    const json& objects = doc["qpdf"][1];
    const auto expected = expected_keys();
    ASSERT_EQ(doc["pages"].size(), expected.size());
    for (size_t p = 0; p < expected.size(); ++p) {
        const json& page = object_of(objects, doc["pages"][p]["object"]);
        const json& annots = page["/Annots"];
        // Fatal, because the loop below indexes expected[p] with the annotation's position and
        // would run past its end if the file held more annotations than rows.
        ASSERT_EQ(annots.size(), expected[p].size()) << "page " << p;
        for (size_t k = 0; k < annots.size(); ++k) {
            SCOPED_TRACE("page " + std::to_string(p) + " annotation " + std::to_string(k));
            Keys found;
            // qpdf writes PDF names with their slash, so "/Rect" becomes "Rect" to match the
            // tables.
            for (const auto& [key, value] : object_of(objects, annots[k]).items())
                found.insert(key.substr(1));
            // The sets are compared for equality, so an entry too many fails just like a missing
            // one.
            EXPECT_EQ(found, expected[p][k]);
        }
    }
}

TEST_F(AnnotationInterop, ReadersFollowLinksToWhatTheyName) {
    // Exactly the two URI links, and no other target, are listed as URLs. The link whose page
    // the file does not have stays out of this copy: poppler 22.12's pdfinfo -url crashes on a
    // link without an action.
    ByteCursor out;
    ASSERT_TRUE(write_document(three_pages(false), out));
    const std::string copy = dir_.file("targets.pdf");
    kiln_test::write_file(copy, std::string(as_text(out.bytes())));
    std::vector<std::string> urls;
    std::istringstream lines(run_command("pdfinfo -url " + shell_quote(copy)).output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string x; words >> x;) w.push_back(x);
        if (w.size() == 3 && w[0] != "Page") urls.push_back(w[0] + " " + w[2]);
    }
    EXPECT_EQ(urls, (std::vector<std::string>{"1 https://example.org/full",
                                              "3 https://example.org/plain"}));

    // The page and remote destinations as MuPDF reads them, with whitespace folded.
    auto show = [&](const std::string& what) {
        // Reads file_, not the copy above, so the unresolved link is present and the annotation
        // positions are those of link_targets().
        std::string text = run_command("mutool show " + shell_quote(file_) + " " + what).output;
        std::string folded;
        for (const char ch : text) {
            if (std::isspace(static_cast<unsigned char>(ch))) {
                // A run of spaces and line breaks becomes one space, and leading whitespace
                // disappears. The searched strings below can therefore use single spaces however
                // mutool breaks its lines.
                if (!folded.empty() && folded.back() != ' ') folded += ' ';
            } else {
                folded += ch;
            }
        }
        return folded;
    };
    const std::string trailer = show("trailer");
    // Stops here if mutool prints nothing for this file. The checks below that an entry is absent
    // would be satisfied by empty output.
    ASSERT_FALSE(trailer.empty());
    const json doc = json::parse(run("qpdf --json --json-key=pages --json-key=qpdf"));
    const json& objects = doc["qpdf"][1];
    std::vector<std::string> page_numbers, annots;
    for (const json& page : doc["pages"]) {
        const std::string ref = page["object"].get<std::string>();
        // Cuts "5 0 R" down to "5", since mutool show takes the bare object number.
        page_numbers.push_back(ref.substr(0, ref.find(' ')));
    }
    for (const json& ref : object_of(objects, doc["pages"][2]["object"])["/Annots"]) {
        const std::string r = ref.get<std::string>();
        annots.push_back(r.substr(0, r.find(' ')));
    }
    // Guards the indexed accesses below; seven is the full list from link_targets(), including the
    // unresolved link.
    ASSERT_EQ(annots.size(), 7u);
    // Page index 2 has to come out as a reference to the third page's object. If that were object
    // 9, the text would be "/Dest [ 9 0 R /FitH 500 ]".
    EXPECT_NE(show(annots[0]).find("/Dest [ " + page_numbers[2] + " 0 R /FitH 500 ]"),
              std::string::npos)
        << show(annots[0]);
    const std::string out_of_range = show(annots[1]);
    EXPECT_EQ(out_of_range.find("/Dest"), std::string::npos) << out_of_range;
    // The space after /A is needed: without it the search would also hit the /Annot in the
    // annotation's Type.
    EXPECT_EQ(out_of_range.find("/A "), std::string::npos) << out_of_range;
    EXPECT_NE(show(annots[2]).find("/Dest (chapter-2)"), std::string::npos) << show(annots[2]);
    const std::string remote = show(annots[3]);
    EXPECT_NE(remote.find("/S /GoToR"), std::string::npos) << remote;
    EXPECT_NE(remote.find("/F (other.pdf)"), std::string::npos) << remote;
    // The page of a remote file is given as the plain number 4, not as an object reference,
    // because its page objects belong to the other document.
    EXPECT_NE(remote.find("/D [ 4 /Fit ]"), std::string::npos) << remote;
    // The page-0 link of the second page.
    const json& second = object_of(objects, doc["pages"][1]["object"]);
    const std::string first_link = second["/Annots"][0].get<std::string>();
    EXPECT_NE(show(first_link.substr(0, first_link.find(' ')))
                  .find("/Dest [ " + page_numbers[0] + " 0 R /Fit ]"),
              std::string::npos);
}

// Watermarks drawn by their own appearance: each reader gets the text back, and the two
// renderers agree and put ink only inside the annotation's rectangle.
TEST(AnnotationWatermarkInterop, TextReadsBackAndInkStaysInside) {
    // This test builds its own small files and needs other tools than the fixture, so it has its
    // own check.
    for (const char* tool : {"qpdf", "pdftotext", "pdftoppm", "mutool"})
        if (!have_tool(tool)) GTEST_SKIP() << tool << " missing";
    // Parentheses and the backslash have special meaning in PDF string literals, and the accented
    // letters and sharp s are multi-byte in UTF-8, so the text tests both escaping and encoding.
    // The literal is split before the last "e" because that letter is a hex digit and would
    // otherwise be read as part of \x9F.
    const std::string text = "(Entwurf) \\ \xC3\xA9t\xC3\xA9 Stra\xC3\x9F"
                             "e";
    // Covers 60 to 240 across and 50 to 250 up on a page of 300 by 300, leaving a margin on each
    // side where stray ink can be detected.
    const AnnotRect rect{60, 50, 180, 200};
    TempDir dir;
    for (const float rotation : {0.0f, 45.0f, 90.0f}) {
        for (const float opacity : {1.0f, 0.3f}) {
            SCOPED_TRACE(fmt::format("rotation {} opacity {}", rotation, opacity));
            TextWatermark watermark;
            watermark.text = text;
            watermark.rect = rect;
            watermark.rotation = rotation;
            watermark.opacity = opacity;
            watermark.font_size = 14;
            watermark.color = {0, 0, 0.6f};
            const std::string content(as_text(watermark_appearance_content(watermark)));
            // Compares two truth values: the rotation matrix must be present at 45 degrees and
            // absent at 0 and 90. The number 0.707107 is both the sine and the cosine of 45
            // degrees.
            EXPECT_EQ(content.find("0.707107 0.707107 -0.707107 0.707107 0 0 cm\n") !=
                          std::string::npos,
                      rotation == 45.0f)
                << content;
            PdfWriter w;
            w.pages.emplace_back(300, 300);
            w.pages[0].annotations.push_back(watermark);
            ByteCursor out;
            ASSERT_TRUE(write_document(std::move(w), out));
            // Rotation and opacity are part of the name, so the six combinations do not overwrite
            // each other in the shared directory.
            const std::string file = dir.file(fmt::format("wm_{}_{}.pdf", rotation, opacity));
            kiln_test::write_file(file, std::string(as_text(out.bytes())));
            const std::string path = shell_quote(file);

            EXPECT_EQ(run_command("qpdf --check " + path).status, 0);
            // Strips whitespace at the end only, including the form feed that pdftotext puts after
            // a page. Line breaks within the text remain, so text split over several lines does
            // not compare equal.
            auto one_line = [](std::string s) {
                while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
                    s.pop_back();
                return s;
            };
            if (rotation == 45.0f) {
                // Poppler assembles lines only along the four axes: a diagonal line comes out one
                // character at a time, in drawing order, its spaces inferred away.
                std::string characters = text,
                            raw = run_command("pdftotext -raw -enc UTF-8 " + path + " -").output;
                // Both sides lose what Poppler cannot reproduce for a diagonal line: the expected
                // text its spaces, the output its line breaks and form feed. The characters and
                // their order are still compared.
                std::erase(characters, ' ');
                std::erase_if(raw, [](char ch) { return ch == '\n' || ch == '\f'; });
                EXPECT_EQ(raw, characters);
            } else {
                EXPECT_EQ(one_line(run_command("pdftotext -enc UTF-8 " + path + " -").output),
                          text);
            }
            EXPECT_EQ(one_line(run_command("mutool draw -q -F txt -o - " + path).output), text);

            // At 72 dpi one pixel is one point, so the image is 300 by 300 and pixel positions can
            // be compared directly with the annotation's rectangle.
            const auto poppler = kiln_test::pdftoppm_render(file, 1, 72, dir, "wm");
            const auto mupdf = kiln_test::mutool_render(file, 1, 72, dir, "wm");
            ASSERT_TRUE(poppler && mupdf);
            // The two renderers smooth glyph edges differently, so the images need not be
            // identical. By the usual definition for 8-bit channels, 30 dB allows a root mean
            // square difference of about 8 levels out of 255.
            EXPECT_GE(kiln_test::psnr(*poppler, *mupdf), 30.0);
            for (const auto* image : {&*poppler, &*mupdf}) {
                size_t inside = 0, outside = 0;
                for (uint32_t y = 0; y < image->height; ++y)
                    for (uint32_t x = 0; x < image->width; ++x) {
                        // Rows are packed without padding, three bytes a pixel. In an image 300
                        // wide, the pixel at x 2, y 1 starts at byte (300 + 2) * 3 = 906.
                        const uint8_t* px = &image->rgb[(size_t(y) * image->width + x) * 3];
                        // A pixel counts as ink once any channel falls below 250. Faint text still
                        // qualifies: at opacity 0.3 the red channel of a fully covered pixel on
                        // white is about 255 * 0.7 = 178.
                        if (std::min({px[0], px[1], px[2]}) >= 250) continue;
                        // Page y runs upward; one pixel of anti-aliasing slack at the edges.
                        const double page_y = 300.0 - y - 0.5;
                        // With the slack the accepted area is 59 to 241 across and 49 to 251 up.
                        // Row 49, at 250.5, is still inside, while row 48, at 251.5, is outside.
                        const bool in = x + 0.5 >= rect.x - 1 &&
                                        x + 0.5 <= rect.x + rect.width + 1 &&
                                        page_y >= rect.y - 1 && page_y <= rect.y + rect.height + 1;
                        ++(in ? inside : outside);
                    }
                // Without this lower bound a blank rendering would pass, as it has no ink outside
                // the rectangle either.
                EXPECT_GT(inside, 50u);
                EXPECT_EQ(outside, 0u);
            }
        }
    }
}

} // namespace
} // namespace pdf_kiln::writer
