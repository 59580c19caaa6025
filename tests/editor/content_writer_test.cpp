// The content-stream writer: each operator's written form, strings, names and objects, the
// compact number form, and the image-placement rewrite; on the sample corpus, content written
// back through it renders and reads as the source does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "content/parser.hpp"
#include "editor/content_writer.hpp"
#include "editor/image_edits.hpp"
#include "support/corpus.hpp"
#include "support/editor_checks.hpp"
#include "support/pdf_builder.hpp"
#include "support/raster_compare.hpp"

namespace pdf_kiln {
namespace {

std::string written(std::string_view content) {
    Bytes out;
    const Bytes in(content.begin(), content.end());
    for (const auto& op : content::parse_content_stream(in)) editor::write_operator(out, op);
    return std::string(out.begin(), out.end());
}

TEST(ContentWriter, OperatorForms) {
    const std::pair<const char*, const char*> cases[] = {
        {"0 0 1 rg", "0.000000 0.000000 1.000000 rg\n"},
        {"612 792 m 0.1 -0.0000001 l", "612.000000 792.000000 m\n0.100000 -0.000000 l\n"},
        {"1 0 0 1 72 720 cm", "1.000000 0.000000 0.000000 1.000000 72.000000 720.000000 cm\n"},
        {"[(AB) -250 (CD)] TJ", "[(AB)-250.000000(CD)] TJ\n"},
        {"[(A) 5 7 (B)] TJ", "[(A)5.000000 7.000000(B)] TJ\n"},
        {"(a\\(b\\)c\\\\d) Tj", "(a\\(b\\)c\\\\d) Tj\n"},
        {"<0941> Tj", "<0941> Tj\n"},
        {"<FF> '", "<FF> '\n"},
        {"1 2 (x) \"", "1.000000 2.000000 (x) \"\n"},
        {"/F1 12 Tf 2 Tr", "/F1 12.000000 Tf\n2 Tr\n"},
        {"1 J 2 j [3 1] 0 d [] 0 d", "1 J\n2 j\n[3.000000 1.000000] 0.000000 d\n[] 0.000000 d\n"},
        {"/P1 cs 0.5 sc /Pat scn 1 0 0 SCN",
         "/P1 cs\n0.500000 sc\n/Pat scn\n1.000000 0.000000 0.000000 SCN\n"},
        {"q /Im1 Do Q", "q\n/Im1 Do\nQ\n"},
        {"/Span <</ActualText (x)>> BDC EMC /Art BMC EMC",
         "/Span <</ActualText (x)>> BDC\nEMC\n/Art BMC\nEMC\n"},
        {"/GS0 gs /Sh sh /Perceptual ri", "/GS0 gs\n/Sh sh\n/Perceptual ri\n"},
        {"0 0 10 10 re W n h f* B b* S",
         "0.000000 0.000000 10.000000 10.000000 re\nW\nn\nh\nf*\nB\nb*\nS\n"},
        {"BX 1 2 d0 EX", "BX\n1 2 d0\nEX\n"},
        // Names are escaped as the serialiser escapes them: a raw space would split the name.
        {"/A#20B gs /C#28 Do", "/A#20B gs\n/C#28 Do\n"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(written(in), want) << in;
}

TEST(ContentWriter, InlineImagesAndObjects) {
    const std::string out =
        written("BI /W 8 /H 1 /BPC 8 /CS /G ID \x01\x02\x03\x04\x05\x06\x07\x08 EI");
    EXPECT_NE(out.find("BI\n"), std::string::npos);
    EXPECT_NE(out.find("/W 8\n"), std::string::npos);
    EXPECT_NE(out.find("ID \x01\x02\x03\x04\x05\x06\x07\x08\nEI\n"), std::string::npos) << out;

    Bytes o;
    editor::write_object_operand(
        o, Object::array({Object::null(), Object::boolean(true), Object::integer(-3),
                          Object::real(-0.0), Object::name("a b"), Object::reference(4, 0),
                          Object::stream(Dictionary{}, Bytes{})}));
    EXPECT_EQ(std::string(o.begin(), o.end()), "[null true -3 -0.000000 /a#20b 4 0 R (stream)]");
}

TEST(ContentWriter, CompactNumbers) {
    const std::pair<float, const char*> cases[] = {
        {0.5f, "0.5"},
        {1, "1"},
        {0.33333f, "0.3333"},
        {12.34567f, "12.3457"},
        {-0.00001f, "0"},
        {-2.5f, "-2.5"},
        {100, "100"},
        {-0.00004f, "0"},
        {std::numeric_limits<float>::quiet_NaN(), "0"},
        {std::numeric_limits<float>::infinity(), "0"},
    };
    for (const auto& [v, want] : cases) EXPECT_EQ(editor::format_compact_number(v), want) << v;
}

TEST(ContentWriter, RewritesOnlyTheCmOfAnOverriddenImage) {
    const std::map<std::string, ImagePlacementOverride> overrides = {
        {"Im1", {std::nullopt, std::nullopt, 200.0f, 80.0f}}};
    const auto run = [&](std::string_view in) {
        auto out = editor::rewrite_image_placements(Bytes(in.begin(), in.end()), overrides);
        return out ? std::string(out->begin(), out->end()) : std::string("error");
    };
    EXPECT_EQ(run("q 100 0 0 50 10 20 cm /Im1 Do Q"),
              "q\n200.000000 0.000000 0.000000 80.000000 10.000000 20.000000 cm\n/Im1 Do\nQ\n");
    EXPECT_EQ(run("100 0 0 50 10 20 cm q /Im1 Do Q"),
              "100.000000 0.000000 0.000000 50.000000 10.000000 20.000000 cm\nq\n/Im1 Do\nQ\n");
    EXPECT_EQ(run("100 0 0 50 10 20 cm /Im2 Do /Im1 Do"),
              "100.000000 0.000000 0.000000 50.000000 10.000000 20.000000 cm\n/Im2 Do\n/Im1 Do\n");
    EXPECT_EQ(run("1 0 0 1 0 0 cm 0 g /Im1 Do"),
              "200.000000 0.000000 0.000000 80.000000 0.000000 0.000000 cm\n0.000000 g\n/Im1 Do\n");
}

// Numbers go back as the stream wrote them, not as the 32-bit payload holds them: 762.12 as a
// float is 762.119995, and a nine-digit coordinate loses its last digits.
TEST(ContentWriter, RewrittenNumbersKeepTheirSourcePrecision) {
    const std::map<std::string, ImagePlacementOverride> none;
    const std::map<std::string, ImagePlacementOverride> resized = {
        {"Im1", {std::nullopt, std::nullopt, 200.0f, 80.0f}}};
    const auto run = [](std::string_view in, const auto& overrides) {
        auto out = editor::rewrite_image_placements(Bytes(in.begin(), in.end()), overrides);
        return out ? std::string(out->begin(), out->end()) : std::string("error");
    };
    const std::pair<const char*, const char*> cases[] = {
        {"BT 73.70 762.12 Td ET", "BT\n73.700000 762.120000 Td\nET\n"},
        {"116.478863 0 0 95.30099 272.007872 -0.0000108385 cm",
         "116.478863 0.000000 0.000000 95.300990 272.007872 -0.000011 cm\n"},
        {"18.429697 0 0 18.429697 288.395957 160.251931 Tm",
         "18.429697 0.000000 0.000000 18.429697 288.395957 160.251931 Tm\n"},
        {"302.102 392.797 56.895 -56.895 re 264.133 804.031 m 256.91 789.645 l",
         "302.102000 392.797000 56.895000 -56.895000 re\n264.133000 804.031000 m\n"
         "256.910000 789.645000 l\n"},
        {"1234.5678 0.57 Td 3 Tz", "1234.567800 0.570000 Td\n3.000000 Tz\n"},
        // Missing operands keep the defaults of the payload.
        {"5 cm", "5.000000 0.000000 0.000000 1.000000 0.000000 0.000000 cm\n"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(run(in, none), want) << in;
    // An overridden placement takes the new size and keeps the rest as written.
    EXPECT_EQ(run("q 56.896113 0.0000001 0 56.896113 302.100235 335.900426 cm /Im1 Do Q", resized),
              "q\n200.000000 0.000000 0.000000 80.000000 302.100235 335.900426 cm\n/Im1 Do\nQ\n");
}

// A one-page document with `content` on a page of `height` points, its font F1 Helvetica and
// its image Im a 48 x 48 RGB pattern.
std::vector<uint8_t> page_with(std::string_view content, std::string_view height) {
    kiln_test::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.28 {}] /Contents 4 "
                            "0 R /Resources << /Font << /F1 5 0 R >> /XObject << /Im 6 0 R >> >> "
                            ">>",
                            height));
    b.stream(4, "", content);
    b.object(5,
             "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    std::string pixels;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x)
            for (int c = 0; c < 3; ++c) pixels.push_back(char((x * 37 + y * 53 + c * 90) % 256));
    b.stream(6,
             "/Type /XObject /Subtype /Image /Width 48 /Height 48 /BitsPerComponent 8 "
             "/ColorSpace /DeviceRGB",
             pixels);
    b.finish_classic();
    return b.data();
}

// Pages whose drawing depends on the last digits of their numbers render the same after the
// writer: text lines at two-decimal positions (a 32-bit rounding moves glyphs across the
// renderer's sub-pixel steps) and an image whose top edge meets the page's top exactly
// (rounded, it stops a pixel row short).
TEST(ContentWriterRendered, PagesKeepTheirDrawingThroughTheWriter) {
    if (!kiln_test::have_checkers()) GTEST_SKIP() << "qpdf or poppler-utils missing";
    std::string lines = "BT /F1 8.00 Tf ET\n";
    for (int i = 0; i < 50; ++i)
        lines += fmt::format("BT 73.70 {:.2f} Td (Lorem ipsum dolor sit amet, consectetur "
                             "adipisicing elit, sed do eiusmod)Tj ET\n",
                             762.12 - 13 * i);
    const std::pair<const char*, std::vector<uint8_t>> pages[] = {
        {"text lines", page_with(lines, "841.89")},
        {"image at the page edge",
         page_with("q 302.102 392.797 56.895 -56.895 re W n q 56.896113 0 0 56.896113 "
                   "302.100235 335.900426 cm /Im Do Q Q",
                   "392.796539")},
    };
    kiln_test::TempDir dir;
    int n = 0;
    for (const auto& [what, bytes] : pages) {
        auto e = kiln_test::editor_of_bytes(bytes);
        ASSERT_TRUE(resize_image(e, 0, "NoSuchImageName", 1, 1));
        const std::string src = dir.file(fmt::format("src{}.pdf", n));
        kiln_test::write_file(src, std::string(bytes.begin(), bytes.end()));
        const std::string out = kiln_test::save_to(e, dir, fmt::format("out{}.pdf", n++));
        const auto a = kiln_test::pdftoppm_render(src, 1, 72, dir, "a");
        const auto b = kiln_test::pdftoppm_render(out, 1, 72, dir, "b");
        ASSERT_TRUE(a && b) << what;
        EXPECT_GE(kiln_test::psnr(*a, *b), 50.0) << what;
        EXPECT_EQ(kiln_test::page_text(src, 1), kiln_test::page_text(out, 1)) << what;
    }
}

// Every page's content of real documents written back through the writer (a resize of an image
// name no page draws re-emits it) renders and reads as the source.
TEST(ContentWriterCorpus, RewrittenPagesRenderAsTheSource) {
    if (!kiln_test::have_checkers()) GTEST_SKIP() << "qpdf or poppler-utils missing";
    const auto files = kiln_test::corpus_files("pdf", {".pdf"});
    if (files.empty()) GTEST_SKIP() << "sample corpus absent";
    kiln_test::TempDir dir;
    size_t documents = 0, pages = 0;
    // Four peer runs a page: forty documents spread over the whole corpus (every folder, many
    // producers) rather than its first hundred files, which were a few folders only.
    const size_t step = std::max<size_t>(1, files.size() / 40);
    for (size_t f = 0; f < files.size(); f += step) {
        std::vector<uint8_t> bytes;
        try {
            bytes = kiln_test::read_file(files[f]);
        } catch (...) {
            continue;
        }
        if (bytes.size() > 3'000'000) continue; // keeps the run short; sizes vary widely
        auto opened = PdfDocument::open(PdfSource::memory(bytes));
        if (!opened || (*opened)->is_encrypted()) continue;
        auto e = DocumentEditor::open(std::move(*opened));
        if (!e) continue;
        const uint64_t count = std::min<uint64_t>(e->page_count(), 3);
        if (count == 0) continue;
        for (uint64_t p = 0; p < count; ++p)
            ASSERT_TRUE(resize_image(*e, p, "NoSuchImageName", 1, 1));
        const std::string src = dir.file(fmt::format("src{}.pdf", f));
        kiln_test::write_file(src, std::string(bytes.begin(), bytes.end()));
        std::string out;
        try {
            out = kiln_test::save_to(*e, dir, fmt::format("out{}.pdf", f));
        } catch (const std::exception& ex) {
            ADD_FAILURE() << files[f] << ": " << ex.what();
            continue;
        }
        ++documents;
        for (uint64_t p = 1; p <= count; ++p) {
            const auto a = kiln_test::pdftoppm_render(src, int(p), 72, dir, "a");
            const auto b = kiln_test::pdftoppm_render(out, int(p), 72, dir, "b");
            if (!a) continue;
            ASSERT_TRUE(b) << files[f] << " page " << p;
            EXPECT_GE(kiln_test::psnr(*a, *b), 50.0) << files[f] << " page " << p;
            EXPECT_EQ(kiln_test::page_text(src, int(p)), kiln_test::page_text(out, int(p)))
                << files[f] << " page " << p;
            ++pages;
        }
    }
    std::printf("documents %zu, pages %zu\n", documents, pages);
}

} // namespace
} // namespace pdf_kiln
