// Rubber stamps: the page edit that adds them (defaults, types, opacity, geometry, moved pages,
// pages whose annotations cannot be read), the appearance they get at save, and the saved file
// as qpdf, pdftotext and pdftoppm see it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "editor/annotation_appearance.hpp"
#include "editor/page_edit.hpp"
#include "support/editor_checks.hpp"
#include "support/editor_pages.hpp"
#include "support/pdf_builder.hpp"
#include "support/raster_compare.hpp"

namespace pdf_kiln {
namespace {

using json = nlohmann::json;
using kiln_test::PdfBuilder;

// The key is the page's index in the source file, which a page move does not change, and i counts
// the file's own annotations first. Call it just for records made by an edit: one read from the
// file has no writer_annotation to dereference, and std::get throws if the record holds another
// kind.
const writer::StampAnnotation& stamp_at(const DocumentEditor& e, uint64_t key, size_t i) {
    return std::get<writer::StampAnnotation>(*e.page_annotations.at(key).at(i).writer_annotation);
}

// Three pages; page 1 (object 12) has a Text annotation and a Link.
std::vector<uint8_t> annotated_pages() {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [10 0 R 12 0 R 14 0 R] /Count 3 >>");
    b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int i = 0; i < 3; ++i) {
        // Each page takes an even number and its content stream the next one: i = 1 gives page 12
        // and stream 13. Objects 20 and 21 stay free for the annotations.
        const int page = 10 + 2 * i;
        b.object(page, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                                   "/Resources << /Font << /F1 3 0 R >> >> /Contents {} 0 R {}>>",
                                   page + 1, i == 1 ? "/Annots [20 0 R 21 0 R] " : ""));
        b.stream(page + 1, "", fmt::format("BT /F1 12 Tf 72 700 Td (Page {}) Tj ET", i + 1));
    }
    b.object(20, "<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] /Contents (note) >>");
    b.object(21, "<< /Type /Annot /Subtype /Link /Rect [40 40 90 60] /Border [0 0 0] "
                 "/A << /S /URI /URI (https://example.org/) >> >>");
    b.finish_classic();
    return b.data();
}

TEST(AddStamp, RecordsTheStampOnThePagesList) {
    auto e = kiln_test::editor_of_bytes(annotated_pages());
    ASSERT_TRUE(add_stamp(e, 1, 12, 0, 0, 100, 50, 1.0f));
    ASSERT_EQ(e.page_annotations.at(1).size(), 3u); // the file's two, then the stamp
    // Loading the page's list in order to append to it must leave the file's own entries unmarked;
    // the new record alone counts as changed.
    EXPECT_TRUE(e.page_annotations.at(1)[0].source_annotation);
    EXPECT_FALSE(e.page_annotations.at(1)[0].changed);
    const auto& rec = e.page_annotations.at(1)[2];
    EXPECT_TRUE(rec.changed);
    // A UUID keeps its version in the high half of byte 6, so a byte such as 0x4A shifts down to
    // 4.
    EXPECT_EQ(rec.id[6] >> 4, 4); // version-4 identifier
    const auto& s = stamp_at(e, 1, 2);
    EXPECT_EQ(s.stamp_type.kind, writer::StampType::Kind::Draft);
    EXPECT_EQ(s.flags, 4u);
    // Full opacity is stored as an absent value, not as 1.
    EXPECT_FALSE(s.opacity);
    EXPECT_TRUE(e.is_modified());

    struct Case {
        uint32_t code;
        float x, width, opacity;
        writer::StampType::Kind kind;
        float want_x, want_width;
        std::optional<float> want_opacity;
    };
    // Codes 14, 99 and the largest uint32_t all fall back to Draft. A negative width is turned
    // round: x 300 with width -100 covers 200 to 300, so it is stored as x 200, width 100. Opacity
    // is kept when it is 0.5, while 0, 1, 1.5 and -1 leave it unset.
    const Case cases[] = {
        {6, 0, 100, 0.5f, writer::StampType::Kind::Confidential, 0, 100, 0.5f},
        {14, 300, -100, 0, writer::StampType::Kind::Draft, 200, 100, std::nullopt},
        {99, 0, 10, 1.5f, writer::StampType::Kind::Draft, 0, 10, std::nullopt},
        {uint32_t(-1), 0, 10, -1, writer::StampType::Kind::Draft, 0, 10, std::nullopt},
        {0, 0, 10, 1, writer::StampType::Kind::Approved, 0, 10, std::nullopt},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // The assertion stops the test on a failed add; otherwise index i would not exist yet and
        // at() in stamp_at would throw.
        ASSERT_TRUE(add_stamp(e, 0, c.code, c.x, 5, c.width, 50, c.opacity));
        const auto& s2 = stamp_at(e, 0, i); // page 0 has no annotations of its own
        EXPECT_EQ(s2.stamp_type.kind, c.kind) << i;
        EXPECT_EQ(s2.rect.x, c.want_x) << i;
        EXPECT_EQ(s2.rect.width, c.want_width) << i;
        EXPECT_EQ(s2.opacity, c.want_opacity) << i;
    }
    EXPECT_EQ(e.page_annotations.at(0).size(), std::size(cases)); // each started from the last
}

TEST(AddStamp, FollowsMovedPagesAndFailsCleanly) {
    auto e = kiln_test::editor_of_bytes(annotated_pages());
    ASSERT_TRUE(e.move_page(1, 2)); // the annotated page is now shown third
    // add_stamp takes the shown position, here 2, but the record must land under source index 1,
    // beside the two annotations that page already has.
    ASSERT_TRUE(add_stamp(e, 2, 0, 0, 0, 100, 50, 1));
    ASSERT_TRUE(e.page_annotations.contains(1));
    EXPECT_EQ(e.page_annotations.at(1).size(), 3u);
    const auto before = e.page_annotations.size();
    // Three pages make 2 the last valid position. The refused call must not leave an empty entry
    // for page 3 in the map.
    EXPECT_FALSE(add_stamp(e, 3, 0, 0, 0, 100, 50, 1));
    EXPECT_EQ(e.page_annotations.size(), before);
}

TEST(AddStamp, UnreadableAnnotationsFailInsteadOfReplacingThem) {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    // /Annots is a reference, not a direct array, so the page dictionary itself is readable and
    // the failure comes when object 9 is looked up.
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots 9 0 R >>");
    // Object 9 is listed at an offset that holds no object.
    b.set_entry(9, {PdfBuilder::Kind::Uncompressed, 5, 0});
    b.finish_classic();
    auto e = kiln_test::editor_of_bytes(b.data());
    const auto ok = add_stamp(e, 0, 0, 0, 0, 100, 50, 1);
    ASSERT_FALSE(ok);
    EXPECT_NE(ok.error().message().find("Cannot read the annotations of page 0"),
              std::string::npos)
        << ok.error().message();
    // A list recorded here would hold the new stamp without the annotations that could not be
    // read, and saving it would lose them. The failed edit therefore records nothing.
    EXPECT_TRUE(e.page_annotations.empty());
    EXPECT_FALSE(e.is_modified());
}

TEST(StampAppearance, LabelGeometryAndEscapes) {
    // Capitals after the first character start a new word, then everything is upper-cased:
    // NotApproved is split into Not and Approved.
    EXPECT_EQ(stamp_label("NotApproved"), "NOT APPROVED");
    EXPECT_EQ(stamp_label("AsIs"), "AS IS");
    EXPECT_EQ(stamp_label("ForPublicRelease"), "FOR PUBLIC RELEASE");
    EXPECT_EQ(stamp_label("\xC3\x89tat"), "\xC3\x89TAT"); // first character: no space

    const auto red = writer::AnnotationColor::rgb(1, 0, 0);
    const AppearanceStream a = stamp_appearance({0, 0, 100, 50}, "DRAFT", red);
    const std::string content(a.content.begin(), a.content.end());
    // The frame starts 5 units in from the corner, runs along the bottom to x = 95 and curves up
    // to (100, 5), so the corner radius is 5.
    EXPECT_TRUE(content.starts_with("1 0 0 RG\n2 w\n5 0 m\n95 0 l\n95 0 100 0 100 5 c\n"))
        << content;
    // Text is painted with the fill colour, so the label needs its own rg; the RG above colours
    // just the frame's stroke.
    EXPECT_NE(content.find("1 0 0 rg\nBT\n/F0 30.0 Tf\n5.00 15.40 Td\n(DRAFT) Tj\nET\n"),
              std::string::npos)
        << content;
    // The corner radius shrinks with the stamp, to 2 here. A radius of 5 would leave only 2 of the
    // 12 units of height straight.
    const AppearanceStream small = stamp_appearance({0, 0, 24, 12}, "", red);
    const std::string small_text(small.content.begin(), small.content.end());
    EXPECT_TRUE(small_text.starts_with("1 0 0 RG\n2 w\n2 0 m\n")) << small_text;
    EXPECT_EQ(small_text.find("BT"), std::string::npos); // empty label: the frame only
    const AppearanceStream odd = stamp_appearance({0, 0, 100, 50}, "a(b)\\", red);
    const std::string odd_text(odd.content.begin(), odd.content.end());
    // Without escapes the final backslash would swallow the closing parenthesis and the string
    // would never end. The C++ literal doubles each backslash, so the stream holds (a\(b\)\\) Tj.
    EXPECT_NE(odd_text.find("(a\\(b\\)\\\\) Tj"), std::string::npos) << odd_text;

    // The font must be registered under F0, the name the content selects with Tf. The copy is
    // needed because a is const and the chain ends by moving from its object.
    const Object form =
        std::move(AppearanceStream(a)).add_type1_font("F0", "Helvetica-Bold").to_form_xobject();
    const Dictionary& d = *form.as_dict();
    EXPECT_EQ(*d.get_name("Subtype"), "Form");
    EXPECT_EQ(d.get_array("BBox")->at(2).as_number(), 100.0);
    EXPECT_EQ(*d.get_dict("Resources")->get_dict("Font")->get_dict("F0")->get_name("BaseFont"),
              "Helvetica-Bold");
    // Lower-case operators fill and upper-case ones stroke; gray takes one operand and CMYK four.
    // A colour without components gives no operator at all, rather than black.
    EXPECT_EQ(fill_color_operator(writer::AnnotationColor::gray(0.5f)), "0.5 g\n");
    EXPECT_EQ(stroke_color_operator(writer::AnnotationColor::cmyk(0, 0, 0, 1)), "0 0 0 1 K\n");
    EXPECT_FALSE(fill_color_operator(writer::AnnotationColor{}));
}

TEST(StampAppearance, CreatedRecordsTakeTheReservedNumbersInOrder) {
    std::vector<EditorAnnotation> records;
    Annotation from_file;
    records.push_back({from_file, std::nullopt, new_annotation_id(), false});
    writer::StampAnnotation s;
    s.rect = {0, 0, 100, 50};
    records.push_back({std::nullopt, writer::WriterAnnotation(s), new_annotation_id(), true});
    writer::TextWatermark w;
    w.text = "wm";
    w.rect = {0, 0, 100, 50};
    records.push_back({std::nullopt, writer::WriterAnnotation(w), new_annotation_id(), true});
    // The numbers go to created records only: the file's record is passed over without using one,
    // so the stamp gets 40 and the watermark 41.
    const auto pairs = convert_editor_annotations({40, 41}, records, {}, ObjectRef{7, 0});
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].first, 40u);
    EXPECT_EQ(*pairs[0].second.get_name("Subtype"), "Stamp");
    // Here /N holds the stream itself. A PDF file can store a stream only as an indirect object,
    // so it still has to be given a number of its own on the way to the file.
    EXPECT_TRUE(pairs[0].second.get_dict("AP")->get("N")->is_stream());
    EXPECT_EQ(pairs[1].first, 41u);
    EXPECT_EQ(*pairs[1].second.get_name("Subtype"), "Watermark"); // its own /AP is kept
    EXPECT_TRUE(convert_editor_annotations({40}, {records[0]}, {}, ObjectRef{7, 0}).empty());
}

// Every standard stamp and a custom one, half opaque, on a moved page: the saved file checks
// clean, lists each /Stamp with its /Name and /AP beside the page's earlier annotations, shows
// the labels as text and paints red inside each rectangle.
TEST(AddStampSaved, EveryTypeOnAMovedPage) {
    if (!kiln_test::have_checkers()) GTEST_SKIP() << "qpdf or poppler-utils missing";
    auto e = kiln_test::editor_of_bytes(annotated_pages());
    ASSERT_TRUE(e.move_page(1, 0)); // the annotated page first
    std::vector<std::array<float, 4>> rects;
    for (uint32_t code = 0; code < 15; ++code) {
        // Three columns by five rows, with steps larger than a stamp, so no two overlap and red
        // found in one rectangle cannot come from a neighbour. The last, code 14, sits at (410,
        // 600) and ends at (590, 660), inside the 612 by 792 page.
        const float x = 20 + float(code % 3) * 195, y = 40 + float(code / 3) * 140;
        rects.push_back({x, y, 180, 60});
        // Code 14 would fall back to Draft, so the fifteenth stamp goes through the call that
        // takes a custom name.
        if (code < 14)
            ASSERT_TRUE(add_stamp(e, 0, code, x, y, 180, 60, 0.5f));
        else
            ASSERT_TRUE(add_stamp_annotation(e, 0, writer::StampType::custom_name("Reviewed (ok)"),
                                             x, y, 180, 60, 0.5f));
    }
    kiln_test::TempDir dir;
    const std::string out = kiln_test::save_to(e, dir, "stamps.pdf");
    EXPECT_EQ(kiln_test::qpdf_problems(out), "");

    const auto q = kiln_test::run_command("qpdf --json=2 --json-key=pages --json-key=qpdf " +
                                          kiln_test::shell_quote(out));
    const json j = json::parse(q.output);
    ASSERT_TRUE(j.contains("pages") && j.contains("qpdf")) << q.output.substr(0, 2000);
    // In qpdf's version 2 JSON the "qpdf" entry is a pair: a header, then the objects, keyed like
    // "obj:12 0 R".
    const json& objects = j["qpdf"][1];
    std::vector<std::string> names;
    size_t text = 0, link = 0;
    const std::string page_key = "obj:" + j["pages"][0]["object"].get<std::string>();
    const json& annots = objects[page_key]["value"]["/Annots"];
    for (const json& ref : annots) {
        const std::string key = "obj:" + ref.get<std::string>();
        // Indexing a const json with a missing key is undefined behaviour, so presence is checked
        // before the lookup.
        ASSERT_TRUE(objects.contains(key) && objects[key].contains("value")) << key;
        const json& d = objects[key]["value"];
        const std::string subtype = d.value("/Subtype", "");
        if (subtype == "/Text") ++text;
        if (subtype == "/Link") ++link;
        if (subtype != "/Stamp") continue;
        names.push_back(d.value("/Name", ""));
        EXPECT_TRUE(d.contains("/AP") && d["/AP"].contains("/N")) << d.dump();
        // 0.5 has an exact binary form, so plain equality works; a missing /CA reads as 0 and
        // fails.
        EXPECT_EQ(d.value("/CA", 0.0), 0.5) << d.dump();
    }
    EXPECT_EQ(text, 1u);
    EXPECT_EQ(link, 1u);
    ASSERT_EQ(names.size(), 15u);
    // The names are collected in /Annots order, so an index equals the code only while saving
    // keeps the order in which stamps were added.
    EXPECT_EQ(names[2], "/NotApproved");
    // Only the prefix is compared, because the space and parentheses in the name are written as #
    // escapes.
    EXPECT_TRUE(names[14].starts_with("/Reviewed")) << names[14];

    const std::string words = kiln_test::page_text(out, 1);
    for (const char* label : {"DRAFT", "NOT APPROVED", "CONFIDENTIAL", "FOR PUBLIC RELEASE",
                              "TOP SECRET", "AS IS", "REVIEWED (OK)"})
        EXPECT_NE(words.find(label), std::string::npos) << label << "\n" << words;

    // At 72 dpi one pixel is one point, so the rectangles can be used as pixel coordinates without
    // scaling.
    const auto image = kiln_test::pdftoppm_render(out, 1, 72, dir);
    ASSERT_TRUE(image);
    for (const auto& r : rects) {
        // Red (half opaque over white) somewhere inside the rectangle: its frame and label.
        size_t red = 0;
        // PDF measures y upwards from the bottom and the image counts rows from the top: y 40 with
        // height 60 becomes rows 692 to 751.
        for (uint32_t py = uint32_t(792 - r[1] - r[3]); py < uint32_t(792 - r[1]); ++py)
            for (uint32_t px = uint32_t(r[0]); px < uint32_t(r[0] + r[2]); ++px) {
                const uint8_t* p = &image->rgb[(size_t(py) * image->width + px) * 3];
                // Half-opaque red over white comes out near (255, 128, 128) and passes; white
                // fails on green and blue, black text on red.
                red += p[0] > 200 && p[1] < 170 && p[2] < 170;
            }
        EXPECT_GT(red, 50u) << r[0] << "," << r[1];
    }
}

} // namespace
} // namespace pdf_kiln
