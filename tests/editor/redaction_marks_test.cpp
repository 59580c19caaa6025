// Redaction marks and their destructive application, region erasing and metadata scrubbing,
// checked on documents built here by reading the saved file back and with pdftotext and qpdf.
#include "editor/redaction_marks.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "document/page_refs.hpp"
#include "editor/redacted_metadata.hpp"
#include "fonts/cff_encoding.hpp"
#include "redaction/sanitize.hpp"
#include "rendering/glyph_face.hpp"
#include "search/text_search.hpp"
#include "support/editor_checks.hpp"
#include "support/image_files.hpp"
#include "support/pdf_builder.hpp"
#include "support/sfnt.hpp"
#include "support/tools.hpp"
#include "support/word_bag.hpp"

namespace pdf_kiln {
namespace {

using kiln_test::PdfBuilder;

// Page 1 shows "Secret Alpha Public" (Helvetica 12 at 100 700: "Secret" spans x 100..134.7),
// "Secret" again at 100 650 inside marked content with /ActualText, a form drawing
// "FormSecret Kept" at 100 510, and a white 2 × 2 image over 300..350. Its annotations: a
// note at 100 690 over the first word, a note far away whose text repeats the word, and a
// Redact annotation over the form's first word. The outline, the information dictionary and
// the XMP repeat the word, and so does the structure element of the marked content; page 2
// carries an XMP stream of its own.
Bytes redaction_fixture(std::string_view page_font = "/F1 3 0 R") {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 20 0 R /Metadata 30 0 R "
                "/OpenAction [10 0 R /Fit] /StructTreeRoot 60 0 R /MarkInfo << /Marked true >> >>");
    b.object(2, "<< /Type /Pages /Kids [10 0 R 12 0 R] /Count 2 >>");
    b.object(3,
             "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    b.object(4, "<< /Title (Secret title) /Author (Ann Author) /Subject (Subj) /Keywords (Kw) "
                "/Creator (Maker) /Producer (Prod) /CreationDate (D:20200101000000Z) >>");
    b.object(10, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources "
                             "<< /Font << {} >> /XObject << /Fm1 40 0 R /Im1 41 0 R >> >> "
                             "/Contents 11 0 R /Annots [50 0 R 51 0 R 52 0 R] >>",
                             page_font));
    b.stream(11, "",
             "BT /F1 12 Tf 100 700 Td (Secret Alpha Public) Tj ET\n"
             "/Span << /ActualText (Secret) /MCID 0 >> BDC BT /F1 12 Tf 100 650 Td (Secret) Tj ET "
             "EMC\n"
             "q 1 0 0 1 100 500 cm /Fm1 Do Q\n"
             "q 50 0 0 50 300 300 cm /Im1 Do Q\n");
    b.object(12, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << "
                 "/F1 3 0 R >> >> /Contents 13 0 R /Metadata 31 0 R >>");
    b.stream(13, "", "BT /F1 12 Tf 100 700 Td (Other page) Tj ET");
    b.object(20, "<< /Type /Outlines /First 21 0 R /Last 21 0 R /Count 1 >>");
    b.object(21, "<< /Title (About Secret) /Parent 20 0 R /Dest [10 0 R /Fit] >>");
    b.stream(30, "/Type /Metadata /Subtype /XML", "<x:xmpmeta>Secret title</x:xmpmeta>");
    b.stream(31, "/Type /Metadata /Subtype /XML", "<x:xmpmeta>PageXMP</x:xmpmeta>");
    b.stream(40,
             "/Type /XObject /Subtype /Form /BBox [0 0 200 50] /Resources << /Font << /F1 3 0 R "
             ">> >>",
             "BT /F1 12 Tf 0 10 Td (FormSecret Kept) Tj ET");
    b.stream(41,
             "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB "
             "/BitsPerComponent 8",
             std::string(12, '\xFF'));
    b.object(50, "<< /Type /Annot /Subtype /Text /Rect [100 690 120 710] /Contents (note) >>");
    b.object(51, "<< /Type /Annot /Subtype /Text /Rect [400 100 420 120] /T (Reviewer) "
                 "/Contents (Mentions Secret here) >>");
    b.object(52, "<< /Type /Annot /Subtype /Redact /Rect [99 505 162 520] >>");
    b.object(60, "<< /Type /StructTreeRoot /K [61 0 R] >>");
    b.object(61, "<< /Type /StructElem /S /P /P 60 0 R /Pg 10 0 R /K 0 /Alt (Secret alt) "
                 "/E (Secret) >>");
    b.finish_classic(kiln_test::BuilderSection().set_extra("/Info 4 0 R"));
    return b.data();
}

Bytes save(DocumentEditor& e, SaveOptions o = {}) {
    auto bytes = save_to_bytes(e, o);
    if (!bytes) throw std::runtime_error(bytes.error().message());
    return std::move(*bytes);
}

std::unique_ptr<PdfDocument> reopen(const Bytes& bytes) {
    auto doc = PdfDocument::open(PdfSource::memory(bytes));
    if (!doc) throw std::runtime_error(doc.error().message());
    return std::move(*doc);
}

// Every object of the file with its streams decoded, as qpdf writes it.
std::string qdf_text(const std::string& path) {
    return kiln_test::run_command("qpdf --qdf --object-streams=disable " +
                                  kiln_test::shell_quote(path) + " -")
        .output;
}

// The decoded samples of the first image the first page draws (directly).
Bytes first_image_samples(const PdfDocument& doc) {
    auto page = doc.load_object(collect_page_refs(doc)->front());
    const Dictionary* res = page->as_dict()->get_dict("Resources");
    const Object* xo = res->get("XObject");
    for (const auto& [name, value] : *xo->as_dict()) {
        auto object = doc.load_object(*value.as_reference());
        const std::string* subtype = object->as_dict()->get_name("Subtype");
        if (subtype && *subtype == "Image")
            return *doc.decode_stream(*object, value.as_reference()->id, 0);
    }
    return {};
}

TEST(RedactionMarks, CountsAnnotationsAndMarks) {
    DocumentEditor e = kiln_test::editor_of_bytes(redaction_fixture());
    struct Case {
        uint64_t page;
        int marks;
        uint64_t expected;
    };
    for (const Case c : {Case{0, 0, 1}, Case{0, 2, 3}, Case{1, 0, 0}}) {
        DocumentEditor fresh = kiln_test::editor_of_bytes(redaction_fixture());
        for (int i = 0; i < c.marks; ++i)
            ASSERT_TRUE(fresh.add_redaction(c.page, 300, 500, 100, 400));
        auto n = fresh.redaction_count(c.page);
        ASSERT_TRUE(n) << n.error().message();
        EXPECT_EQ(*n, c.expected);
    }
    auto bad = e.redaction_count(2);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "Invalid PDF: Page index 2 out of range");
    EXPECT_FALSE(e.add_redaction(2, 0, 0, 1, 1));
    EXPECT_FALSE(e.is_modified());

    // Corners in any order give the same normalised mark.
    ASSERT_TRUE(e.add_redaction(0, 300, 500, 100, 400));
    EXPECT_EQ(e.redactions.at(0).front(), (RedactionArea{100, 400, 300, 500, std::nullopt}));
    EXPECT_TRUE(e.is_modified());
}

TEST(RedactionMarks, RemovesTheWordsWhereverTheDocumentKeepsThem) {
    if (!kiln_test::have_checkers()) GTEST_SKIP() << "qpdf or poppler-utils missing";
    DocumentEditor e = kiln_test::editor_of_bytes(redaction_fixture());
    ASSERT_TRUE(e.add_redaction(0, 99, 698, 134, 708));  // first "Secret" of the line
    ASSERT_TRUE(e.add_redaction(0, 99, 648, 134, 658));  // the marked "Secret"
    ASSERT_TRUE(e.add_redaction(0, 310, 310, 320, 320)); // one pixel of the image
    auto report = e.apply_redactions(ScrubOptions{});
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->regions_applied, 4u);
    EXPECT_EQ(report->glyphs_removed, 6u + 6u + 10u);
    EXPECT_TRUE(e.redactions.empty());

    kiln_test::TempDir dir;
    const Bytes bytes = save(e);
    const std::string path = dir.file("redacted.pdf");
    kiln_test::write_file(path, std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(kiln_test::qpdf_problems(path), "");

    const std::string text =
        kiln_test::run_command("pdftotext " + kiln_test::shell_quote(path) + " -").output;
    EXPECT_EQ(text.find("Secret"), std::string::npos) << text;
    for (const char* kept : {"Alpha Public", "Kept", "Other page"})
        EXPECT_NE(text.find(kept), std::string::npos) << kept << "\n" << text;

    // Nothing of the word is left in any object or decoded stream: not the outline, the note
    // that repeats it, the replacement text, the information dictionary or the XMP; the
    // annotation over the word and the applied Redact annotation are gone too. What never held
    // the word stays: the rest of the metadata, the page's XMP, the markup author, the open
    // action.
    const std::string all = qdf_text(path);
    ASSERT_FALSE(all.empty());
    for (const char* gone : {"Secret", "/ActualText", "(note)", "/Redact"})
        EXPECT_EQ(all.find(gone), std::string::npos) << gone;
    for (const char* kept : {"About", "Mentions", "/OpenAction", "PageXMP", "Reviewer",
                             "Ann Author", "Maker", "<x:xmpmeta> title</x:xmpmeta>"})
        EXPECT_NE(all.find(kept), std::string::npos) << kept;

    // The image keeps its size; the one pixel under the region is black, the others white.
    auto doc = reopen(bytes);
    const Bytes samples = first_image_samples(*doc);
    ASSERT_EQ(samples.size(), 12u);
    EXPECT_EQ(Bytes(samples.begin() + 6, samples.begin() + 9), (Bytes{0, 0, 0}));
    for (const size_t i : {0u, 3u, 9u}) EXPECT_EQ(samples[i], 0xFF) << i;
}

TEST(RedactionMarks, KeepsTheDocumentInformationButTheRedactedWord) {
    // Redaction takes the word out of the metadata; clearing the rest is the sanitising edit's
    // job. A title set by an edit just before is treated the same.
    if (!kiln_test::have_checkers() || !kiln_test::have_tool("pdfinfo"))
        GTEST_SKIP() << "poppler-utils missing";
    struct Case {
        const char* name;
        const char* pending_title; // set before the redaction, or null
        const char* title;         // as pdfinfo shows it afterwards
    };
    for (const Case c : {Case{"source title", nullptr, "title"},
                         Case{"title set by an edit", "Secret plan", "plan"}}) {
        SCOPED_TRACE(c.name);
        DocumentEditor e = kiln_test::editor_of_bytes(redaction_fixture());
        if (c.pending_title) e.set_title(c.pending_title);
        ASSERT_TRUE(e.add_redaction(0, 99, 698, 134, 708)); // the first "Secret"
        auto report = e.apply_redactions(ScrubOptions{});
        ASSERT_TRUE(report) << report.error().message();
        kiln_test::TempDir dir;
        const std::string path = kiln_test::save_to(e, dir, "redacted.pdf");
        std::map<std::string, std::string> info;
        std::istringstream lines(
            kiln_test::run_command("pdfinfo " + kiln_test::shell_quote(path)).output);
        for (std::string line; std::getline(lines, line);)
            if (const size_t colon = line.find(':'); colon != std::string::npos) {
                const size_t start = line.find_first_not_of(' ', colon + 1);
                info[line.substr(0, colon)] = start == std::string::npos ? "" : line.substr(start);
            }
        const std::pair<const char*, const char*> expected[] = {
            {"Title", c.title}, {"Author", "Ann Author"}, {"Subject", "Subj"},
            {"Keywords", "Kw"}, {"Creator", "Maker"},     {"Producer", "Prod"}};
        for (const auto& [key, value] : expected) EXPECT_EQ(info[key], value) << key;
        EXPECT_TRUE(info.contains("CreationDate"));
        const std::string meta =
            kiln_test::run_command("pdfinfo -meta " + kiln_test::shell_quote(path)).output;
        EXPECT_NE(meta.find("xmpmeta"), std::string::npos) << meta;
        EXPECT_EQ(meta.find("Secret"), std::string::npos) << meta;
    }
}

TEST(RedactionMarks, StripsWordsFromXmlTextOnly) {
    struct Case {
        const char* xml;
        std::vector<std::string> words;
        const char* expected;
    };
    const Case cases[] = {
        {"<dc:title><rdf:li xml:lang=\"x-default\">Secret title</rdf:li></dc:title>",
         {"Secret"},
         "<dc:title><rdf:li xml:lang=\"x-default\"> title</rdf:li></dc:title>"},
        // Names and markup stay whatever the words are.
        {"<dc:title>My title</dc:title>", {"title", "dc"}, "<dc:title>My </dc:title>"},
        {"<rdf:Description pdf:Producer='Secret maker'/>",
         {"Secret", "Producer"},
         "<rdf:Description pdf:Producer=' maker'/>"},
        {"a &amp; amp", {"amp"}, "a &amp; "},
        {"<!-- Secret --><![CDATA[Secret<x>]]>", {"Secret"}, "<!--  --><![CDATA[<x>]]>"},
        {"<a>Secret", {"Secret"}, "<a>"},
    };
    for (const Case& c : cases) EXPECT_EQ(strip_words_in_xml(c.xml, c.words), c.expected) << c.xml;
}

// Page 1 draws one 4 × 4 red image twice: at 100 100 and at 300 300, 40 units square. The
// image carries `mask_key` (SMask or Mask), object 21: a soft mask whose opacities form a
// pattern (255 where x + y is odd, else 60), or an explicit stencil whose rows are 0101.
Bytes masked_image_fixture(std::string_view mask_key) {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>");
    b.object(10, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << "
                 "/Im1 20 0 R >> >> /Contents 11 0 R >>");
    b.stream(11, "", "q 40 0 0 40 100 100 cm /Im1 Do Q\nq 40 0 0 40 300 300 cm /Im1 Do Q\n");
    std::string red;
    for (int i = 0; i < 16; ++i) red += std::string("\xFF\x00\x00", 3);
    b.stream(20,
             fmt::format("/Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace "
                         "/DeviceRGB /BitsPerComponent 8 /{} 21 0 R",
                         mask_key),
             red);
    if (mask_key == "SMask") {
        std::string alpha;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) alpha += (x + y) % 2 ? '\xFF' : '\x3C';
        b.stream(21,
                 "/Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace /DeviceGray "
                 "/BitsPerComponent 8",
                 alpha);
    } else {
        b.stream(21,
                 "/Type /XObject /Subtype /Image /Width 4 /Height 4 /ImageMask true "
                 "/BitsPerComponent 1",
                 std::string(4, '\x50'));
    }
    b.finish_classic();
    return b.data();
}

// The decoded samples of an image the first page names, and of its mask under `mask_key`.
std::pair<Bytes, Bytes> image_and_mask(const PdfDocument& doc, const std::string& name,
                                       const std::string& mask_key) {
    auto page = doc.load_object(collect_page_refs(doc)->front());
    const Dictionary* xobjects = page->as_dict()->get_dict("Resources")->get_dict("XObject");
    const ObjectRef ref = *xobjects->get_reference(name);
    auto image = doc.load_object(ref);
    const ObjectRef mask_ref = *image->as_dict()->get_reference(mask_key);
    auto mask = doc.load_object(mask_ref);
    return {*doc.decode_stream(*image, ref.id, 0), *doc.decode_stream(*mask, mask_ref.id, 0)};
}

TEST(RedactionMarks, ClearsTheMasksOfImagesUnderTheRegion) {
    // A signature or logo kept as alpha is as readable as its colours: under the region both
    // lose what they held. The image is also drawn away from the region, and there it keeps
    // its samples and its mask (the redacted drawing uses copies of both).
    const std::string red("\xFF\x00\x00", 3), black(3, '\0');
    for (const std::string key : {"SMask", "Mask"}) {
        SCOPED_TRACE(key);
        DocumentEditor e = kiln_test::editor_of_bytes(masked_image_fixture(key));
        ASSERT_TRUE(e.add_redaction(0, 295, 295, 320, 345)); // columns 0 and 1 of the second
        auto report = e.apply_redactions(ScrubOptions{});
        ASSERT_TRUE(report) << report.error().message();
        const Bytes saved = save(e);
        auto doc = reopen(saved);
        std::string image_row, kept_row;
        const auto [kept_image, kept_mask] = image_and_mask(*doc, "Im1", key);
        const auto [image, mask] = image_and_mask(*doc, "RdX0", key);
        for (int y = 0; y < 4; ++y) {
            SCOPED_TRACE(y);
            const auto row = [&](const Bytes& b) {
                return std::string(b.begin() + 12 * y, b.begin() + 12 * (y + 1));
            };
            EXPECT_EQ(row(kept_image), red + red + red + red);
            EXPECT_EQ(row(image), black + black + red + red);
        }
        if (key == "SMask") {
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x) {
                    const uint8_t original = (x + y) % 2 ? 0xFF : 0x3C;
                    EXPECT_EQ(kept_mask[4 * y + x], original) << x << "," << y;
                    EXPECT_EQ(mask[4 * y + x], x < 2 ? 0 : original) << x << "," << y;
                }
        } else {
            // Stencil bits 1 leave the page unpainted: the cleared columns paint nothing.
            EXPECT_EQ(kept_mask, Bytes(4, 0x50));
            EXPECT_EQ(mask, Bytes(4, 0xD0));
        }
        // The original mask is no longer drawn under the region, so only the copies change.
        if (key != "SMask" || !kiln_test::have_tool("pdfimages")) continue;
        kiln_test::TempDir dir;
        const std::string path = dir.file("masked.pdf");
        kiln_test::write_file(path, std::string(saved.begin(), saved.end()));
        ASSERT_EQ(kiln_test::run_command("pdfimages -png " + kiln_test::shell_quote(path) + " " +
                                         kiln_test::shell_quote(dir.file("img")))
                      .status,
                  0);
        // Drawn in order: the image away from the region and its mask, then the copies.
        const auto png_grey = [&](int index) {
            const auto png = kiln_test::read_file(dir.file(fmt::format("img-{:03}.png", index)));
            return kiln_test::decode_png_rgba8(png);
        };
        const auto far_mask = png_grey(1), near_mask = png_grey(3), near_image = png_grey(2);
        ASSERT_EQ(far_mask.size(), 64u);
        ASSERT_EQ(near_mask.size(), 64u);
        ASSERT_EQ(near_image.size(), 64u);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                const size_t at = 4 * (4 * static_cast<size_t>(y) + static_cast<size_t>(x));
                const uint8_t original = (x + y) % 2 ? 0xFF : 0x3C;
                EXPECT_EQ(far_mask[at], original) << x << "," << y;
                EXPECT_EQ(near_mask[at], x < 2 ? 0 : original) << x << "," << y;
                EXPECT_EQ(near_image[at], x < 2 ? 0 : 0xFF) << x << "," << y;
            }
    }
}

TEST(RedactionMarks, RefusalLeavesTheDocumentAsItWas) {
    // A vertical composite font on the page: nothing can be split safely.
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Font /Subtype /Type0 /BaseFont /V /Encoding /Identity-V "
                "/DescendantFonts [4 0 R] >>");
    b.object(4, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /V /CIDSystemInfo << /Registry "
                "(Adobe) /Ordering (Identity) /Supplement 0 >> /DW 1000 >>");
    b.object(10, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << "
                 "/V1 3 0 R >> >> /Contents 11 0 R >>");
    b.stream(11, "", "BT /V1 12 Tf 100 700 Td <00410042> Tj ET");
    b.finish_classic();
    DocumentEditor e = kiln_test::editor_of_bytes(b.data());
    ASSERT_TRUE(e.add_redaction(0, 90, 600, 130, 720));
    const auto before_next = e.next_object_number;
    auto report = e.apply_redactions(ScrubOptions{});
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().kind(), PdfErrorKind::Unsupported);
    EXPECT_NE(report.error().message().find("refusing"), std::string::npos);
    EXPECT_EQ(e.next_object_number, before_next);
    EXPECT_TRUE(e.rewritten_contents.empty());
    EXPECT_TRUE(e.dropped_objects.empty());
    EXPECT_EQ(e.modified_objects.size(), 0u);

    // The mark was not applied: it is saved as a Redact annotation, nothing is painted, and
    // the save says why.
    auto doc = reopen(save(e));
    ASSERT_EQ(e.warnings.size(), 1u);
    EXPECT_NE(e.warnings.front().find("not painted"), std::string::npos) << e.warnings.front();
    auto annotations = read_page_annotations(*doc, 0);
    ASSERT_TRUE(annotations);
    ASSERT_EQ(annotations->size(), 1u);
    EXPECT_EQ(annotations->front().subtype, AnnotationSubtype::Redact);
    auto content = doc->decode_page_contents(0);
    ASSERT_TRUE(content);
    EXPECT_EQ(std::string(content->begin(), content->end()).find(" re"), std::string::npos);
}

TEST(RedactionMarks, EraseTwiceKeepsBothRemovals) {
    if (!kiln_test::have_checkers()) GTEST_SKIP() << "poppler-utils missing";
    DocumentEditor e = kiln_test::editor_of_bytes(redaction_fixture());
    ASSERT_TRUE(e.erase_regions(0, {{99, 698, 134, 708}}));
    // "Public" starts after "Secret Alpha " (2890 + 278 + 2557 + 278 units at 12 pt).
    ASSERT_TRUE(e.erase_regions(0, {{172.1f, 698, 210, 708}}));
    kiln_test::TempDir dir;
    const std::string path = kiln_test::save_to(e, dir, "erased.pdf");
    const std::string text = kiln_test::page_text(path, 1);
    EXPECT_EQ(text.find("Public"), std::string::npos) << text;
    EXPECT_EQ(text.find("Secret Alpha"), std::string::npos) << text;
    EXPECT_NE(text.find("Alpha"), std::string::npos) << text;
    // Erasing paints nothing and leaves the metadata alone.
    auto doc = reopen(save(e));
    auto content = doc->decode_page_contents(0);
    ASSERT_TRUE(content);
    EXPECT_EQ(std::string(content->begin(), content->end()).find(" re\nf"), std::string::npos);
    EXPECT_NE(kiln_test::run_command("pdfinfo " + kiln_test::shell_quote(path))
                  .output.find("Secret title"),
              std::string::npos);
}

TEST(Sanitize, ScrubLeavesNoMetadataAndKeepsActions) {
    if (!kiln_test::have_checkers()) GTEST_SKIP() << "poppler-utils missing";
    DocumentEditor e = kiln_test::editor_of_bytes(redaction_fixture());
    auto report = sanitize_document(e, ScrubOptions{});
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->items_removed, 2u); // the catalog's and the page's XMP
    kiln_test::TempDir dir;
    const std::string path = kiln_test::save_to(e, dir, "scrubbed.pdf");
    const std::string info =
        kiln_test::run_command("pdfinfo " + kiln_test::shell_quote(path)).output;
    for (const char* key : {"Title:", "Author:", "Subject:", "Keywords:", "Creator:", "Producer:",
                            "CreationDate:", "ModDate:"})
        EXPECT_EQ(info.find(key), std::string::npos) << key << "\n" << info;
    const std::string meta =
        kiln_test::run_command("pdfinfo -meta " + kiln_test::shell_quote(path)).output;
    EXPECT_EQ(meta.find("xmpmeta"), std::string::npos) << meta;
    const std::string all = qdf_text(path);
    EXPECT_EQ(all.find("PageXMP"), std::string::npos);
    EXPECT_EQ(all.find("Reviewer"), std::string::npos);
    EXPECT_NE(all.find("/OpenAction"), std::string::npos);
    // The page text is untouched.
    EXPECT_NE(kiln_test::page_text(path, 1).find("Secret Alpha Public"), std::string::npos);
}

// A page cut out of a larger sheet (its crop box starts at 67 365) whose text is all in one
// form XObject: one syllable per text object, each code of a simple Type 1 font named through
// /Differences with uniXXXX glyph names and a ToUnicode map without entries, as Korean LaTeX
// output through a PDF printer has it. The first line reads "나는 아주머니는".
Bytes cropped_form_fixture() {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /KoSubset /FirstChar 33 /LastChar 38 "
                "/Widths 4 0 R /Encoding << /Type /Encoding /Differences [33 /uniB098 /uniB294 "
                "/uniC544 /uniC8FC /uniBA38 /uniB2C8] >> /ToUnicode 5 0 R >>");
    b.object(4, "[940 940 940 940 940 940]");
    b.stream(5, "",
             "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName "
             "/Adobe-Identity-UCS def /CMapType 2 def 1 begincodespacerange <00> <FF> "
             "endcodespacerange endcmap CMapName currentdict /CMap defineresource pop end end");
    b.object(10, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.276 841.89] /CropBox [67 365 354 "
                 "717] /Resources << /XObject << /Fm1 11 0 R >> >> /Contents 12 0 R >>");
    std::string form = "q 0 0 595.276 841.89 re W n\n";
    // Code and x of each syllable: "나는" then, after a gap, "아주머니는"; the second line
    // repeats "나는".
    const std::pair<char, double> line[] = {{'!', 83.7},   {'"', 94.94},  {'#', 120},
                                            {'$', 131.24}, {'%', 142.48}, {'&', 153.72},
                                            {'"', 164.96}};
    for (const auto& [code, x] : line)
        form +=
            fmt::format("BT 11.9552 0 0 11.9552 {} 701.148 Tm /F1.1 1 Tf ({}) Tj ET\n", x, code);
    form += "BT 11.9552 0 0 11.9552 83.7 681.89 Tm /F1.1 1 Tf (!\") Tj ET\nQ\n";
    b.stream(11,
             "/Type /XObject /Subtype /Form /FormType 1 /BBox [0 0 595.276 841.89] "
             "/Resources << /Font << /F1.1 3 0 R >> >>",
             form);
    b.stream(12, "", "q Q q Q q /Fm1 Do Q");
    b.finish_classic();
    return b.data();
}

// The box of a word as `pdftotext -bbox -cropbox` reports it (top-left origin, crop box units).
std::optional<std::array<double, 4>> cropbox_word_box(const std::string& path,
                                                      const std::string& word) {
    const std::string html =
        kiln_test::run_command("pdftotext -bbox -cropbox " + kiln_test::shell_quote(path) + " -")
            .output;
    return kiln_test::bbox_word_box(html, word);
}

TEST(RedactionMarks, RemovesAWordOfACroppedPageDrawnThroughAForm) {
    // Regions are in default user space: a word found by its crop-box position moves by the
    // crop box's corner. Its glyphs must go from the form the page draws, every other word
    // stays, and both poppler and MuPDF agree.
    if (!kiln_test::have_checkers()) GTEST_SKIP() << "poppler-utils missing";
    kiln_test::TempDir dir;
    const Bytes source = cropped_form_fixture();
    const std::string source_path = dir.file("cropped.pdf");
    kiln_test::write_file(source_path, std::string(source.begin(), source.end()));
    const std::string word = "\uc544\uc8fc\uba38\ub2c8\ub294"; // 아주머니는
    const auto box = cropbox_word_box(source_path, word);
    ASSERT_TRUE(box) << kiln_test::page_text(source_path, 1);
    const double crop_x0 = 67, crop_y1 = 717;

    DocumentEditor e = kiln_test::editor_of_bytes(source);
    ASSERT_TRUE(e.add_redaction(0, float(crop_x0 + (*box)[0]), float(crop_y1 - (*box)[3]),
                                float(crop_x0 + (*box)[2]), float(crop_y1 - (*box)[1])));
    auto report = e.apply_redactions(ScrubOptions{});
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->glyphs_removed, 5u);
    const std::string path = kiln_test::save_to(e, dir, "redacted.pdf");
    EXPECT_EQ(kiln_test::qpdf_problems(path), "");

    const std::string poppler =
        kiln_test::run_command("pdftotext " + kiln_test::shell_quote(path) + " -").output;
    EXPECT_EQ(poppler.find(word), std::string::npos) << poppler;
    EXPECT_EQ(kiln_test::occurrences(poppler, "\ub098\ub294"), 2u) << poppler; // 나는 twice
    if (kiln_test::have_tool("mutool")) {
        const std::string mupdf =
            kiln_test::run_command("mutool draw -F txt -o - " + kiln_test::shell_quote(path))
                .output;
        // MuPDF parts syllables drawn one by one with spaces: compare without them.
        std::string joined;
        for (const char c : mupdf)
            if (!std::isspace(static_cast<unsigned char>(c))) joined += c;
        EXPECT_EQ(joined.find(word), std::string::npos) << mupdf;
        EXPECT_EQ(kiln_test::occurrences(joined, "\ub098\ub294"), 2u) << mupdf;
    }
}

TEST(RedactionMarks, Type3GlyphsReachAsFarAsTheirProceduresDeclare) {
    // A Type 3 font drawn as a TeX driver writes bitmap fonts: glyph space is flipped by the
    // font matrix and flipped back by the text matrix, and the font's box (2.76 below to 8.16
    // above the baseline at this size) is wider than most glyphs. Lines at 700, 686.44 and
    // 672.88. The wide region covers the middle line, grazes the descender of "p" 1.5 units
    // below the first baseline, and ends 2.7 units above the last line's letters but under the
    // top of the font's box there: only the middle line goes. The thin region lies under the
    // first baseline, where only the descender of "p" lies: the procedures' boxes tell "p" from
    // "a", which the font's box would take as well.
    if (!kiln_test::have_checkers()) GTEST_SKIP() << "poppler-utils missing";
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>");
    std::string widths;
    for (int code = 97; code <= 120; ++code)
        widths += code == 97 ? "45 " : code == 112 ? "51 " : code == 120 ? "48 " : "0 ";
    b.object(3, "<< /Type /Font /Subtype /Type3 /FontBBox [-5 -23 90 68] /FontMatrix [1 0 0 -1 0 "
                "0] /CharProcs << /a 4 0 R /p 5 0 R /x 6 0 R >> /Encoding << /Type /Encoding "
                "/Differences [97 /a 112 /p 120 /x] >> /FirstChar 97 /LastChar 120 /Widths [" +
                    widths + "] /Resources << >> >>");
    b.stream(4, "", "45 0 0 0 40 45 d1 0 0 40 45 re f");
    b.stream(5, "", "51 0 0 -20 45 45 d1 0 -20 45 65 re f");
    b.stream(6, "", "48 0 0 0 45 45 d1 0 0 45 45 re f");
    b.object(10, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << "
                 "/T 3 0 R >> >> /Contents 11 0 R >>");
    b.stream(11, "",
             "BT /T 1 Tf 0.12 0 0 -0.12 100 700 Tm (ap) Tj 0 113 Td (xxxx) Tj 0 113 Td "
             "(ax) Tj ET");
    b.finish_classic();
    const auto words = [](const std::string& text) {
        std::vector<std::string> out;
        for (size_t i = 0; i < text.size();) {
            while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
            size_t j = i;
            while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j]))) ++j;
            if (j > i) out.push_back(text.substr(i, j - i));
            i = j;
        }
        return out;
    };
    struct Case {
        const char* name;
        std::array<float, 4> region;
        uint64_t removed;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"wide", {90, 681, 200, 698.5f}, 4, {"ap", "ax"}},
        {"thin", {90, 698, 200, 699}, 1, {"a", "xxxx", "ax"}},
    };
    kiln_test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentEditor e = kiln_test::editor_of_bytes(b.data());
        const auto& r = c.region;
        ASSERT_TRUE(e.add_redaction(0, r[0], r[1], r[2], r[3]));
        auto report = e.apply_redactions(ScrubOptions{});
        ASSERT_TRUE(report) << report.error().message();
        EXPECT_EQ(report->glyphs_removed, c.removed);
        const std::string path = kiln_test::save_to(e, dir, std::string(c.name) + ".pdf");
        EXPECT_EQ(kiln_test::qpdf_problems(path), "");
        EXPECT_EQ(words(kiln_test::page_text(path, 1)), c.words);
        if (kiln_test::have_tool("mutool")) {
            const std::string mupdf =
                kiln_test::run_command("mutool draw -F txt -o - " + kiln_test::shell_quote(path))
                    .output;
            EXPECT_EQ(words(mupdf), c.words);
        }
    }
}

// Searches the first page of `source` for `word`, redacts the hit's box, applies and saves:
// the word must be gone for poppler and MuPDF, and each of `kept` still there as often as
// listed.
void redact_found_word(const Bytes& source, std::string_view word,
                       const std::vector<std::string>& kept_words, const kiln_test::TempDir& dir) {
    const auto doc = reopen(source);
    auto hits = search::search_document(*doc, fmt::format("\\b{}\\b", word), {});
    ASSERT_TRUE(hits) << hits.error().message();
    ASSERT_EQ(hits->size(), 1u);
    const search::HitBox& box = hits->front().bbox;

    DocumentEditor e = kiln_test::editor_of_bytes(source);
    ASSERT_TRUE(e.add_redaction(0, box.x, box.y, box.x + box.width, box.y + box.height));
    auto report = e.apply_redactions(ScrubOptions{});
    ASSERT_TRUE(report) << report.error().message();
    // The word's glyphs, and at most the glyph that touches it on either side: the region is
    // grown by a little tolerance.
    EXPECT_GE(report->glyphs_removed, word.size());
    EXPECT_LE(report->glyphs_removed, word.size() + 2);
    const std::string path = kiln_test::save_to(e, dir, "found.pdf");

    const std::string text = kiln_test::page_text(path, 1);
    EXPECT_EQ(text.find(word), std::string::npos) << text;
    std::map<std::string, int> kept;
    for (const std::string& w : kept_words) ++kept[w];
    const kiln_test::WordBag after = kiln_test::blank_separated_words(text);
    for (const auto& [w, n] : kept) {
        const auto it = after.find(w);
        EXPECT_EQ(it == after.end() ? 0 : it->second, n) << w << "\n" << text;
    }
    if (kiln_test::have_tool("mutool")) {
        const std::string mupdf =
            kiln_test::run_command("mutool draw -F txt -o - " + kiln_test::shell_quote(path))
                .output;
        EXPECT_EQ(mupdf.find(word), std::string::npos) << mupdf;
    }
}

TEST(RedactionMarks, RemovesTheWordSearchFoundAndKeepsItsNeighbours) {
    // The region is the box search gives the word, passed as its two corners. Shapes of real
    // pages: a word cut across the strings of a kerned TJ at a scaled text matrix; a word whose
    // string a Td places from the start of the string before it, with character spacing; a
    // word of a form drawn near the page's left edge, after a Td back to the start of the line,
    // above a line that repeats its neighbours (a region reaching from the hit's corner to its
    // size would take glyphs of that line and the one before the word, and keep the word);
    // and that form on pages turned by a quarter and a half; and a word under a line whose
    // descenders come within the usual proportions of a font, in a font whose descriptor says its
    // glyphs reach less far (the word's box must follow the font, or the line above loses its
    // descenders); and a word near the start of a long stream, under a cm that comes before the
    // first q (its box must be where the word is drawn, or the word stays).
    if (!kiln_test::have_checkers()) GTEST_SKIP() << "poppler-utils missing";
    const std::string form_page = "q 1 0 0 1 -118 -614 cm /Fm Do Q";
    const std::string form =
        "q 1 0 0 1 72 720 cm BT /F1 10.959 Tf 61.768 -63.794 Td ( ) Tj /F1 9.9626 Tf 0 0 Td "
        "[(With) -333 (KashidaOn:)] TJ ET BT /F1 10.959 Tf 64.618 -87.704 Td ( ) Tj /F1 9.9626 "
        "Tf 0 0 Td [(With) -332 (KashidaOff:)] TJ ET Q";
    // A stream long enough to be read for its text in parts, mostly paths.
    std::string paths;
    while (paths.size() < 300 * 1024) paths += "0 0 m 100 100 l 5 5 10 10 re S\n";
    struct Case {
        const char* name;
        std::string content;
        std::string media_box;
        int rotate;
        const char* word;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {"kerned TJ at a scaled text matrix",
         "BT 18.311282 0 0 18.311282 133.060805 607.991748 Tm /F1 1 Tf [(Laster opp)] TJ "
         "0 -10.996094 Td [(T) 169 (esting forfr) 19 (emmes til stable)] TJ 0 -1.25 Td "
         "[(av utgivelsesadm) -3 (instrator)] TJ ET",
         "0 0 765.35 813.28",
         0,
         "forfremmes",
         {"Laster", "opp", "Testing", "til", "stable", "av", "utgivelsesadminstrator"}},
        {"strings placed from the start of the one before",
         "BT /F1 9.963 Tf 0.0001 Tc 1 0 0 1 -0.15 109.92 Tm (PageStyle) Tj 0.00314951 Tc "
         "56.1 0 Td (running) Tj 0.00164127 Tc 43.6695 0 Td (heading) Tj 38.7203 0 Td (foot) "
         "Tj ET",
         "0 0 296 119",
         0,
         "heading",
         {"PageStyle", "running", "foot"}},
        {"form near the left edge",
         form_page,
         "0 0 374 69",
         0,
         "KashidaOn",
         {"With", "With", "KashidaOff:"}},
        {"form on a page turned a quarter",
         form_page,
         "0 0 374 69",
         90,
         "KashidaOn",
         {"With", "With", "KashidaOff:"}},
        {"form on a page turned a half",
         form_page,
         "0 0 374 69",
         180,
         "KashidaOn",
         {"With", "With", "KashidaOff:"}},
        {"text drawn flipped twice ahead of a long stream of paths",
         "1 0 0 -1 0 200 cm q BT 10 0 0 -10 72 60 Tm /F1 1 Tf (find the needle here) Tj ET Q\n" +
             paths,
         "0 0 300 200",
         0,
         "needle",
         {"find", "the", "here"}},
        {"descenders of the line above",
         "BT /F2 10.5 Tf 72 100 Td [(going) -333 (upping)] TJ 0 -12 Td [(the) -333 (current) "
         "-333 (line)] TJ ET",
         "0 0 300 200",
         0,
         "current",
         {"going", "upping", "the", "line"}},
    };
    kiln_test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>");
        b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding "
                    "/WinAnsiEncoding >>");
        std::string widths;
        for (int i = 32; i <= 126; ++i) widths += " 500";
        b.object(4, fmt::format("<< /Type /Font /Subtype /Type1 /BaseFont /CMR10 /FirstChar 32 "
                                "/LastChar 126 /Widths [{}] /FontDescriptor 5 0 R >>",
                                widths));
        b.object(5, "<< /Type /FontDescriptor /FontName /CMR10 /Flags 34 /FontBBox [-40 -250 1009 "
                    "750] /ItalicAngle 0 /Ascent 694 /Descent -194 /CapHeight 683 /StemV 69 >>");
        b.object(10, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [{}] /Rotate {} "
                                 "/Resources << /Font << /F1 3 0 R /F2 4 0 R >> /XObject << /Fm "
                                 "12 0 R >> >> /Contents 11 0 R >>",
                                 c.media_box, c.rotate));
        b.stream(11, "", c.content);
        b.stream(12,
                 "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 "
                 "3 0 R >> >>",
                 form);
        b.finish_classic();
        redact_found_word(b.data(), c.word, c.kept, dir);
    }
}

TEST(RedactionMarks, RemovesAWordOfACompositeCffFontAndKeepsTheLinesAround) {
    // Three lines of a composite font with a CFF program (Nimbus Mono, every glyph 600 units
    // wide, descenders 182 units deep, the underscore 65 to 116 units under the baseline), as a
    // TeX engine writes it: a descriptor whose ascent and descent are the font's box. The word's
    // box then reaches 9.33 units above its baseline, past the descenders of the line above at
    // a leading of 10.8. With a descriptor that reaches as far as the letters and their accents
    // and a leading of 10, the descenders end within the tolerance of the box instead. Either
    // way the lines around the word stay whole.
    if (!kiln_test::have_checkers()) GTEST_SKIP() << "poppler-utils missing";
    auto otf = kiln_test::read_font_file(kiln_test::urw_otf("NimbusMonoPS-Regular"));
    if (!otf) GTEST_SKIP() << "fonts-urw-base35 missing";
    const auto cff = fonts::find_cff_table(*otf);
    ASSERT_TRUE(cff);
    auto face = rendering::GlyphFace::open(make_shared_bytes(Bytes(otf->begin(), otf->end())), 0);
    ASSERT_TRUE(face);
    const std::string lines[3] = {"a_jiggy_quippy day", "my secret note", "tall hills"};
    std::map<char, uint32_t> glyph_of;
    for (const std::string& line : lines)
        for (const char c : line) glyph_of[c] = (*face)->unicode_glyph(char32_t(c));
    std::string to_unicode = fmt::format(
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Mono def "
        "1 begincodespacerange <0000> <FFFF> endcodespacerange {} beginbfchar\n",
        glyph_of.size());
    for (const auto& [c, g] : glyph_of) to_unicode += fmt::format("<{:04X}> <{:04X}>\n", g, c);
    to_unicode += "endbfchar endcmap CMapName currentdict /CMap defineresource pop end end";
    const auto shown = [&](const std::string& line) {
        std::string hex = "<";
        for (const char c : line) hex += fmt::format("{:04X}", glyph_of[c]);
        return hex + ">";
    };
    struct Case {
        const char* name;
        int ascent, descent;
        float leading;
    };
    const Case cases[] = {
        {"the font's box as ascent and descent", 933, -317, 10.8f},
        {"descenders within the tolerance", 800, -182, 10},
    };
    kiln_test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>");
        b.object(3, "<< /Type /Font /Subtype /Type0 /BaseFont /NimbusMonoPS-Regular /Encoding "
                    "/Identity-H /DescendantFonts [4 0 R] /ToUnicode 7 0 R >>");
        b.object(4, "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /NimbusMonoPS-Regular "
                    "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
                    "/FontDescriptor 5 0 R /DW 600 >>");
        b.object(5, fmt::format("<< /Type /FontDescriptor /FontName /NimbusMonoPS-Regular "
                                "/Flags 5 /FontBBox [-161 {} 761 {}] /ItalicAngle 0 /Ascent {} "
                                "/Descent {} /CapHeight 559 /StemV 80 /FontFile3 6 0 R >>",
                                c.descent, c.ascent, c.ascent, c.descent));
        b.stream(6, "/Subtype /CIDFontType0C", std::string(cff->begin(), cff->end()));
        b.stream(7, "", to_unicode);
        b.object(10, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /Font "
                     "<< /F3 3 0 R >> >> /Contents 11 0 R >>");
        b.stream(11, "",
                 fmt::format("BT /F3 10 Tf 72 120 Td {} Tj 0 {} Td {} Tj 0 {} Td {} Tj ET",
                             shown(lines[0]), -c.leading, shown(lines[1]), -c.leading,
                             shown(lines[2])));
        b.finish_classic();
        redact_found_word(b.data(), "secret",
                          {"a_jiggy_quippy", "day", "my", "note", "tall", "hills"}, dir);
    }
}

TEST(RedactionMarks, StripsWholeWordsOnly) {
    struct Case {
        const char* text;
        std::vector<std::string> removed;
        const char* expected;
    };
    const Case cases[] = {
        {"About Secret", {"Secret"}, "About "},
        {"Secretary of Secret", {"Secret"}, "Secretary of "},
        {"A Secret Alpha", {"Secret Alpha"}, "A  "},
        {"nothing here", {"x"}, "nothing here"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(strip_removed_words(c.text, c.removed), c.expected) << c.text;
}

} // namespace
} // namespace pdf_kiln
