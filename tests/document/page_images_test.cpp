// The page image listing, the output intent and spot inks, on documents built here and on a
// few corpus files compared with pdfimages -list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <tuple>

#include <fmt/format.h>
#include <spng.h>

#include "document/document.hpp"
#include "document/page_images.hpp"
#include "extractors/images.hpp"
#include "log.hpp"
#include "parser.hpp"
#include "rendering/sidecar.hpp"
#include "source.hpp"
#include "support/corpus.hpp"
#include "support/page_fixture.hpp"
#include "support/tools.hpp"

namespace {

using namespace pdf_kiln;
using extractors::ImageListFilter;
using extractors::PdfImage;
using kiln_test::PageDoc;

// Expands a PNG of whatever colour type to 8-bit RGB, so that two files storing the same picture
// differently can be compared sample by sample. An empty vector stands for failure, whether in
// working out the size or in decoding, and the context is freed on each path.
std::vector<uint8_t> decode_rgb(const std::vector<uint8_t>& png) {
    std::vector<uint8_t> out;
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, png.data(), png.size());
    size_t size = 0;
    // The size asked for belongs to the output format and not to the file: three bytes per pixel
    // here, even when the PNG itself is grey. The same format must be passed to the decode call
    // below, or the buffer would not fit.
    if (spng_decoded_image_size(ctx, SPNG_FMT_RGB8, &size) == 0) {
        out.resize(size);
        if (spng_decode_image(ctx, out.data(), size, SPNG_FMT_RGB8, 0) != 0) out.clear();
    }
    spng_ctx_free(ctx);
    return out;
}

// Gives only the entries of the dictionary, without the angle brackets. At 8 bits and one
// component a row needs no padding, so the stream data must be w * h bytes: four bytes such as
// "abcd" for 2 by 2.
std::string gray_image(int w, int h) {
    return fmt::format("/Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace "
                       "/DeviceGray /BitsPerComponent 8",
                       w, h);
}

// The box is x, y, width, height, not two corners. The function must return void for ASSERT_TRUE
// to compile, and a failed assertion leaves only this helper, so the calling test goes on.
void expect_box(const PdfImage& img, std::array<float, 4> want, const std::string& what) {
    ASSERT_TRUE(img.bbox) << what;
    for (int i = 0; i < 4; ++i) EXPECT_NEAR((*img.bbox)[i], want[i], 1e-3) << what << " " << i;
}

TEST(PageImages, PlacementBoxesAndRotations) {
    struct Case {
        std::string cm;
        std::array<float, 4> box;
        int32_t rotation;
    };
    // An image fills the unit square, which the matrix a b c d e f maps by x' = ax + cy + e and y'
    // = bx + dy + f. For "0 1 -1 0 30 40" that is x' = 30 - y and y' = 40 + x, so x runs from 29
    // to 30 and y from 40 to 41: box 29, 40, 1, 1. The last case is mirrored, with y running from
    // 70 down to 20; its box still has a positive height and its rotation stays 0.
    const std::vector<Case> cases = {
        {"100 0 0 50 10 20", {10, 20, 100, 50}, 0},  {"0 1 -1 0 30 40", {29, 40, 1, 1}, 90},
        {"-1 0 0 -1 30 40", {29, 39, 1, 1}, 180},    {"0 -1 1 0 30 40", {30, 39, 1, 1}, 270},
        {"100 0 0 -50 10 70", {10, 20, 100, 50}, 0},
    };
    for (const Case& c : cases) {
        PageDoc d;
        const uint32_t img = d.add_stream(gray_image(2, 2), "abcd");
        d.page(fmt::format("q {} cm /Im Do Q", c.cm),
               fmt::format("<< /XObject << /Im {} 0 R >> >>", img));
        auto doc = d.open();
        auto list = doc->collect_page_images(0, ImageListFilter{});
        ASSERT_TRUE(list);
        ASSERT_EQ(list->size(), 1u) << c.cm;
        expect_box(list->front(), c.box, c.cm);
        EXPECT_EQ(list->front().rotation_degrees, c.rotation) << c.cm;
    }
}

TEST(PageImages, FormsAreWalkedOnceAndPlacedPerUse) {
    PageDoc d;
    const uint32_t img = d.add_stream(gray_image(2, 2), "abcd");
    const uint32_t form = d.add_stream(
        fmt::format("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Matrix [2 0 0 2 0 0] "
                    "/Resources << /XObject << /Im {} 0 R >> >>",
                    img),
        "q 10 0 0 10 1 1 cm /Im Do Q");
    // A form that draws itself (its own number is the next one), and one whose stream cannot
    // be decoded.
    const uint32_t self = d.add_stream(fmt::format("/Type /XObject /Subtype /Form /BBox [0 0 1 1] "
                                                   "/Resources << /XObject << /Me 5 0 R /Im {} 0 R "
                                                   ">> >>",
                                                   img),
                                       "/Im Do /Me Do");
    // The resources above had to name the form as 5 0 R before its number was known. Adding
    // another object ahead of it would make /Me point elsewhere and the recursion would no longer
    // be tested, so the number is checked here.
    ASSERT_EQ(self, 5u);
    const uint32_t broken =
        d.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Filter /NoSuchFilter", "junk");
    // /Bad comes before /Self, so the images expected from /Self also show that a form which
    // cannot be decoded does not end the walk of the page.
    d.page("q 1 0 0 1 100 0 cm /Fm Do Q q 1 0 0 1 0 300 cm /Fm Do Q /Bad Do /Self Do",
           fmt::format("<< /XObject << /Fm {} 0 R /Bad {} 0 R /Self {} 0 R >> >>", form, broken,
                       self));
    auto doc = d.open();
    // Capturing starts after the document is open, so the count below covers only what collecting
    // the images logs.
    log::Capture cap;
    auto list = doc->collect_page_images(0, ImageListFilter{});
    ASSERT_TRUE(list);
    EXPECT_EQ(cap.count(log::Level::Warn, "Failed to decode Form XObject stream"), 1u);
    // Two uses of the form, then the self-drawing form's image once.
    ASSERT_EQ(list->size(), 3u);
    // The image matrix is applied first, then the form's /Matrix, then the page's cm. The left
    // edge goes 0 to 1, to 2, to 102; the right edge goes 1 to 11, to 22, to 122. That gives x 102
    // and width 20, and the second use differs only in its offset of 0, 300.
    expect_box((*list)[0], {102, 2, 20, 20}, "first use");
    expect_box((*list)[1], {2, 302, 20, 20}, "second use, from the cache");
    // The matrix is relative to the form's own space.
    EXPECT_FLOAT_EQ((*list)[0].matrix.a, 20.0f);
}

TEST(PageImages, FormCacheIsKeptApartPerFilter) {
    PageDoc d;
    const uint32_t small = d.add_stream(gray_image(10, 10), std::string(100, 'x'));
    const uint32_t form = d.add_stream(
        fmt::format("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /S {} "
                    "0 R >> >>",
                    small),
        "/S Do");
    d.page("/Fm Do", fmt::format("<< /XObject << /Fm {} 0 R >> >>", form));
    auto doc = d.open();
    // The strict call has to come first. It rejects the 10 by 10 image, so the form yields an
    // empty list; if that result were cached under the form alone, the second call with the
    // default filter would get the empty list too.
    auto strict = doc->collect_page_images(0, ImageListFilter{32, 32, UINT64_MAX, 0});
    ASSERT_TRUE(strict);
    EXPECT_TRUE(strict->empty());
    auto all = doc->collect_page_images(0, ImageListFilter{});
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 1u);
}

TEST(PageImages, FiltersInlineImagesAndTextObjects) {
    PageDoc d;
    // A has the same 40 by 40 size as B, so its dimensions cannot be what keeps it out of the
    // list; it differs in being Indexed, with one byte per pixel in place of three.
    const uint32_t small_indexed = d.add_stream(
        "/Type /XObject /Subtype /Image /Width 40 /Height 40 /ColorSpace [/Indexed /DeviceRGB 0 "
        "<000000>] /BitsPerComponent 8",
        std::string(1600, '\0'));
    const uint32_t rgb = d.add_stream("/Type /XObject /Subtype /Image /Width 40 /Height 40 "
                                      "/ColorSpace /DeviceRGB /BitsPerComponent 8",
                                      std::string(4800, 'x'));
    // C is also expected to be left out. It differs from B in writing /Width as the real number
    // 40.0 and in having no /BitsPerComponent.
    const uint32_t real_width =
        d.add_stream("/Type /XObject /Subtype /Image /Width 40.0 /Height 40 /ColorSpace /DeviceRGB",
                     std::string(4800, 'x'));
    // B is drawn three times but listed twice: the draw inside the bare BT ... ET gives no entry,
    // while the same text object wrapped in q ... Q does. The inline image is 2 by 1 at 8 bits
    // grey, hence its two data bytes "xy".
    d.page("/A Do /B Do /C Do BI /W 2 /H 1 /CS /G /BPC 8 ID xy EI "
           "BT /B Do ET q BT /B Do ET Q",
           fmt::format("<< /XObject << /A {} 0 R /B {} 0 R /C {} 0 R >> >>", small_indexed, rgb,
                       real_width));
    auto doc = d.open();
    auto list = doc->collect_page_images(0, ImageListFilter{32, 32, 16'000'000, 64});
    ASSERT_TRUE(list);
    // B, the inline image (never filtered), and B again from inside q ... Q.
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0].width, 40u);
    EXPECT_EQ((*list)[1].width, 2u);
    // The inline image wrote the short form /G, which must come out under the full name.
    EXPECT_EQ((*list)[1].color_space.name(), "DeviceGray");
    EXPECT_EQ((*list)[2].width, 40u);

    // The document has a single page, so index 1 is out of range. That must be an error and not an
    // empty list, which would look like a page without images.
    auto none = doc->collect_page_images(1, ImageListFilter{});
    EXPECT_FALSE(none);
}

TEST(PageImages, ExtractImagesRefusesALockedDocumentAndReadsDecryptedResources) {
    if (!kiln_test::have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed";
    PageDoc d;
    // Palette and profile in streams of their own: both must be decrypted to be read.
    const uint32_t lookup = d.add_stream("", std::string("\x0a\x14\x1e\x28\x32\x3c", 6));
    // A bare 128-byte ICC header: the data colour space is at offset 16 and the signature "acsp"
    // at offset 36. The trailing blank in "RGB " is part of the four-byte field.
    std::string profile(128, '\0');
    std::memcpy(profile.data() + 16, "RGB ", 4);
    std::memcpy(profile.data() + 36, "acsp", 4);
    const uint32_t icc = d.add_stream("/N 3", profile);
    // The first 32 pixels use palette entry 0 and the last 32 use entry 1. The 64 pixels expand to
    // 192 RGB bytes, beginning with 0x0a, the first byte of entry 0, and ending with 0x3c, the
    // last byte of entry 1, which is what the checks below look for.
    const uint32_t indexed = d.add_stream(
        fmt::format("/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace [/Indexed "
                    "/DeviceRGB 1 {} 0 R] /BitsPerComponent 8",
                    lookup),
        std::string(32, '\0') + std::string(32, '\1'));
    const uint32_t icc_img = d.add_stream(
        fmt::format("/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace [/ICCBased {} "
                    "0 R] /BitsPerComponent 8",
                    icc),
        std::string(192, 'x'));
    d.page("/A Do /B Do",
           fmt::format("<< /XObject << /A {} 0 R /B {} 0 R >> >>", indexed, icc_img));
    kiln_test::TempDir dir;
    const auto plain = d.bytes();
    kiln_test::write_file(dir.file("plain.pdf"), std::string(plain.begin(), plain.end()));
    // With an empty user password a reader can open the file without being given one; with
    // "secret" it stays locked, as no password is supplied here.
    for (const char* user : {"", "secret"}) {
        ASSERT_EQ(kiln_test::run_command(fmt::format("qpdf --encrypt '{}' owner 256 -- {} {}", user,
                                                     dir.file("plain.pdf"), dir.file("enc.pdf")))
                      .status,
                  0);
        // Opening succeeds for the locked file as well. The refusal is expected only from
        // extract_images, with the kind EncryptedPdf.
        auto doc = PdfDocument::open(PdfSource::memory(kiln_test::read_file(dir.file("enc.pdf"))));
        ASSERT_TRUE(doc);
        auto list = (*doc)->extract_images(0);
        if (*user) {
            ASSERT_FALSE(list);
            EXPECT_EQ(list.error().kind(), PdfErrorKind::EncryptedPdf);
            continue;
        }
        ASSERT_TRUE(list) << list.error().message();
        ASSERT_EQ(list->size(), 2u);
        const Bytes& px = (*list)[0].data.bytes;
        ASSERT_EQ(px.size(), 192u);
        EXPECT_EQ(px[0], 0x0a);
        EXPECT_EQ(px[191], 0x3c);
        EXPECT_TRUE((*list)[1].icc_profile);
        EXPECT_EQ((*list)[1].color_space.name(), "ICCBased(3)");
    }
}

// ---- Output intents ---------------------------------------------------------------------------

std::string profile_bytes(const char* space, size_t size = 128, const char* magic = "acsp") {
    // The size must be at least 20, since the colour space is written at offset 16 without a
    // check; the signature goes in only when its four bytes at offset 36 fit. Both strings must
    // supply four bytes, so "RGB " needs its blank.
    std::string p(size, '\0');
    std::memcpy(p.data() + 16, space, 4);
    if (size >= 40) std::memcpy(p.data() + 36, magic, 4);
    return p;
}

// The streams in objs are numbered from 10 in the order given, so an intent refers to the first as
// 10 0 R and the second as 11 0 R. The result is null if the document does not open.
std::unique_ptr<PdfDocument>
with_intents(const std::string& intents,
             const std::vector<std::pair<std::string, std::string>>& objs) {
    kiln_test::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /OutputIntents " + intents + " >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
    uint32_t n = 10;
    for (const auto& [dict, data] : objs) b.stream(n++, dict, data);
    b.finish_classic();
    auto doc = PdfDocument::open(PdfSource::memory(b.data()));
    return doc ? std::move(*doc) : nullptr;
}

TEST(OutputIntent, FirstValidCmykProfileIsChosenAndCached) {
    const std::string two = "[<< /S /GTS_PDFX /DestOutputProfile 10 0 R >> << /S /GTS_PDFA1 "
                            "/DestOutputProfile 11 0 R >>]";
    {
        // The first profile is a proper RGB one with /N 3. It is passed over without a warning,
        // and the CMYK profile of the second intent is taken.
        auto doc =
            with_intents(two, {{"/N 3", profile_bytes("RGB ")}, {"/N 4", profile_bytes("CMYK")}});
        log::Capture cap;
        auto p = doc->output_intent_cmyk_profile();
        ASSERT_TRUE(p);
        EXPECT_EQ((*p)->components, 4);
        EXPECT_EQ(cap.count(log::Level::Warn, "OutputIntent"), 0u);
        // A second call must hand back the very same profile object, so the pointers are compared
        // and not the contents.
        EXPECT_EQ(doc->output_intent_cmyk_profile()->get(), p->get());
    }
    {
        // Now the first stream claims four components while its header says RGB. That
        // contradiction is worth one warning, and the search still goes on to the valid profile in
        // object 11.
        auto doc =
            with_intents(two, {{"/N 4", profile_bytes("RGB ")}, {"/N 4", profile_bytes("CMYK")}});
        log::Capture cap;
        EXPECT_TRUE(doc->output_intent_cmyk_profile());
        EXPECT_EQ(cap.count(log::Level::Warn,
                            "OutputIntent DestOutputProfile 10 0 R is not a valid N=4 ICC profile"),
                  1u);
    }
    // Each of these breaks one rule: 127 bytes is one short of the 128-byte header, and "ACSP"
    // fails because the signature is compared with regard to case.
    for (const auto& bad : {profile_bytes("CMYK", 127), profile_bytes("CMYK", 128, "ACSP")}) {
        auto doc = with_intents("[<< /DestOutputProfile 10 0 R >>]", {{"/N 4", bad}});
        EXPECT_FALSE(doc->output_intent_cmyk_profile());
    }
    auto none = with_intents("[]", {});
    log::Capture cap;
    EXPECT_FALSE(none->output_intent_cmyk_profile());
    // Asked again, because a search that found nothing must give the same answer the second time.
    EXPECT_FALSE(none->output_intent_cmyk_profile());
    EXPECT_EQ(cap.count(log::Level::Warn, ""), 0u);
}

TEST(OutputIntent, CmykImagesTakeTheProfile) {
    kiln_test::PdfBuilder b;
    b.object(1,
             "<< /Type /Catalog /Pages 2 0 R /OutputIntents [<< /DestOutputProfile 10 0 R >>] >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 4 0 R "
                "/Resources << /XObject << /Im 5 0 R >> >> >>");
    b.stream(4, "", "/Im Do");
    b.stream(5,
             "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceCMYK "
             "/BitsPerComponent 8",
             std::string(4, '\0'));
    b.stream(10, "/N 4", profile_bytes("CMYK"));
    b.finish_classic();
    auto doc = PdfDocument::open(PdfSource::memory(b.data()));
    ASSERT_TRUE(doc);
    auto list = (*doc)->collect_page_images(0, ImageListFilter{});
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    // /DeviceCMYK names no profile of its own, so the one found here can only have come from the
    // catalog's output intent.
    EXPECT_TRUE(list->front().icc_profile);
    // A header-only profile gives no transform: the naive formula, white for no ink.
    auto buf = list->front().to_rgb_image();
    ASSERT_TRUE(buf);
    EXPECT_EQ(buf->pixels, (Bytes{255, 255, 255}));
}

// ---- Spot inks --------------------------------------------------------------------------------

TEST(SpotInks, NamesFromSeparationDeviceNAndPatterns) {
    PageDoc d;
    // The page is blank: the document is there only because collect_spot_inks takes one as an
    // argument, and the colour spaces are parsed from text.
    d.page("", "");
    auto doc = d.open();
    // Keeps the object from the pair that parse_object returns. A parse failure is reported with
    // the text, and a default Object is returned so that the loop can go on.
    auto parse = [](const std::string& text) {
        auto r = parse_object(as_bytes(text));
        EXPECT_TRUE(r) << text;
        return r ? r->second : Object();
    };
    struct Case {
        std::string space;
        std::vector<std::string> inks;
        uint32_t depth = 0;
    };
    // All and None are reserved names and not inks, but only in that exact spelling, so ALL counts
    // as one. In a DeviceN space the names listed under /Process /Components are left out; without
    // that entry, Cyan and Magenta are reported like any other name. A Pattern is followed to its
    // base space, an Indexed space is not. Depth 99 is the last that is still examined; at 100
    // nothing is collected.
    const std::vector<Case> cases = {
        {"[/Separation /Gold /DeviceCMYK 0]", {"Gold"}},
        {"[/Separation /All /DeviceCMYK 0]", {}},
        {"[/Separation /None /DeviceCMYK 0]", {}},
        {"[/Separation /ALL /DeviceCMYK 0]", {"ALL"}},
        {"[/DeviceN [/Cyan /Magenta /Spot1] /DeviceCMYK 0 << /Process << /Components [/Cyan "
         "/Magenta /Yellow /Black] >> >>]",
         {"Spot1"}},
        {"[/DeviceN [/Cyan /Magenta /Spot1] /DeviceCMYK 0]", {"Cyan", "Magenta", "Spot1"}},
        {"[/Pattern [/Separation /Gold /DeviceCMYK 0]]", {"Gold"}},
        {"[/Separation]", {}},
        {"[/Indexed [/Separation /Gold /DeviceCMYK 0] 1 <00>]", {}},
        {"[/Separation /Gold /DeviceCMYK 0]", {"Gold"}, 99},
        {"[/Separation /Gold /DeviceCMYK 0]", {}, 100},
    };
    for (const Case& c : cases) {
        std::vector<std::string> inks;
        // Both containers are made anew for each case, so that neither names nor visited
        // references carry over from the one before.
        std::set<ObjectRef> seen;
        rendering::collect_spot_inks(parse(c.space), *doc, inks, seen, c.depth);
        EXPECT_EQ(inks, c.inks) << c.space << " at depth " << c.depth;
    }
    // A Pattern whose base is a reference already visited contributes nothing.
    std::vector<std::string> inks;
    std::set<ObjectRef> seen{ObjectRef{9, 0}};
    rendering::collect_spot_inks(parse("[/Pattern 9 0 R]"), *doc, inks, seen, 0);
    EXPECT_TRUE(inks.empty());
    rendering::collect_spot_inks(Object::reference(9, 0), *doc, inks, seen, 0);
    EXPECT_TRUE(inks.empty());
}

// ---- Corpus -----------------------------------------------------------------------------------

struct ListedImage {
    // Counted from zero as in the library; the numbers read from pdfimages are lowered by one to
    // match.
    uint64_t page;
    uint32_t width, height;
    std::string color;
    int bpc;
    // std::multiset sorts by this, while comparing two sets uses operator==. Both must look at the
    // same fields: if one were missing here, entries differing only in it would stay in insertion
    // order, and two equal collections could compare as different.
    bool operator<(const ListedImage& o) const {
        return std::tie(page, width, height, color, bpc) <
               std::tie(o.page, o.width, o.height, o.color, o.bpc);
    }
    bool operator==(const ListedImage&) const = default;
};

// Turns a colour space into the word pdfimages prints in its color column, so that both listings
// can be compared as text. Kinds without a case of their own, the RGB ones among them, become
// "rgb".
std::string poppler_color(const PdfImage& img) {
    using K = extractors::ImageColorSpace::Kind;
    switch (img.color_space.kind) {
    case K::DeviceGray:
    case K::CalGray: return "gray";
    case K::DeviceCMYK: return "cmyk";
    case K::Indexed: return "index";
    case K::Lab: return "lab";
    case K::Separation: return "sep";
    case K::DeviceN: return "devn";
    case K::ICCBased: return "icc";
    default: return "rgb";
    }
}

TEST(PageImagesCorpus, ListsWhatPdfimagesLists) {
    if (!kiln_test::have_tool("pdfimages")) GTEST_SKIP() << "pdfimages not installed";
    auto dir = kiln_test::sample_corpus_dir();
    if (!dir) GTEST_SKIP() << "sample corpus absent";
    const std::vector<std::string> files = {"pdf/python-reportlab-doc/reportlab-userguide.pdf",
                                            "pdf/ghostscript-doc/GS9_Color_Management.pdf",
                                            "pdf/texlive-metapost-doc/BezierApprox.pdf"};
    for (const std::string& rel : files) {
        const auto path = *dir / rel;
        // A file missing from the corpus is passed over without failing, so a partial corpus still
        // checks the files it has.
        if (!std::filesystem::exists(path)) continue;
        const auto listed =
            kiln_test::run_command("pdfimages -list " + kiln_test::shell_quote(path.string()));
        // A multiset, since an image drawn several times must be listed as often by both sides,
        // while the order within the listing is left out of the comparison.
        std::multiset<ListedImage> ref;
        std::istringstream lines(listed.output);
        std::string line;
        // The first two lines of the output are the column titles and a rule of dashes.
        std::getline(lines, line);
        std::getline(lines, line);
        while (std::getline(lines, line)) {
            std::istringstream f(line);
            ListedImage li{};
            std::string num, type, comp;
            // The columns are read by position. num and comp are not compared and are read only to
            // reach the fields after them; whatever follows bpc is ignored.
            f >> li.page >> num >> type >> li.width >> li.height >> li.color >> comp >> li.bpc;
            // pdfimages gives masks and soft masks rows of their own, with another type; only the
            // images themselves are compared.
            if (type != "image") continue;
            li.page -= 1;
            ref.insert(li);
        }
        auto doc = PdfDocument::open(PdfSource::memory(kiln_test::read_file(path)));
        ASSERT_TRUE(doc) << rel;
        auto pages = (*doc)->page_count();
        ASSERT_TRUE(pages);
        std::multiset<ListedImage> ours;
        for (uint64_t p = 0; p < *pages; ++p) {
            auto list = (*doc)->collect_page_images(p, ImageListFilter{});
            ASSERT_TRUE(list) << rel << " page " << p;
            for (const PdfImage& img : *list) {
                ours.insert({p, img.width, img.height, poppler_color(img), img.bits_per_component});
                EXPECT_TRUE(img.bbox) << rel;
            }
        }
        EXPECT_EQ(ours, ref) << rel;
    }
}

// Pixels of real images (fax, JPEG, grey) against pdfimages -png of the same page.
TEST(PageImagesCorpus, PixelsMatchPdfimages) {
    if (!kiln_test::have_tool("pdfimages")) GTEST_SKIP() << "pdfimages not installed";
    auto dir = kiln_test::sample_corpus_dir();
    if (!dir) GTEST_SKIP() << "sample corpus absent";
    // Page numbers count from one here, as the -f and -l options of pdfimages expect, so one is
    // taken off for collect_page_images.
    const std::vector<std::pair<std::string, int>> pages = {
        {"pdf/texlive-metapost-doc/BezierApprox.pdf", 1},
        {"pdf/python-reportlab-doc/reportlab-userguide.pdf", 1}};
    for (const auto& [rel, page] : pages) {
        const auto path = *dir / rel;
        if (!std::filesystem::exists(path)) continue;
        // A new directory for each file: pdfimages starts its numbering at img-000 every time, and
        // pictures of the previous file would otherwise be mistaken for those of this one.
        kiln_test::TempDir tmp;
        kiln_test::run_command(fmt::format("pdfimages -png -f {} -l {} {} {}", page, page,
                                           kiln_test::shell_quote(path.string()), tmp.file("img")));
        auto doc = PdfDocument::open(PdfSource::memory(kiln_test::read_file(path)));
        ASSERT_TRUE(doc);
        auto list = (*doc)->collect_page_images(uint64_t(page - 1), ImageListFilter{});
        ASSERT_TRUE(list);
        ASSERT_FALSE(list->empty()) << rel;
        for (size_t i = 0; i < list->size(); ++i) {
            // Image i of our list is paired with the file of the same number, which holds only
            // while both sides number the images of the page in the same order and pdfimages
            // writes no extra file, such as a mask, in between.
            const auto ref_path = tmp.file(fmt::format("img-{:03}.png", i));
            ASSERT_TRUE(std::filesystem::exists(ref_path)) << rel << " " << i;
            auto ours = (*list)[i].to_png_bytes();
            ASSERT_TRUE(ours) << rel << " " << i << ": " << ours.error().message();
            const auto a = decode_rgb(*ours);
            const auto b = decode_rgb(kiln_test::read_file(ref_path));
            // Besides comparing the dimensions roughly, this keeps b[k] within bounds in the loop
            // below, which runs over the length of a.
            ASSERT_EQ(a.size(), b.size()) << rel << " " << i;
            size_t worst = 0;
            for (size_t k = 0; k < a.size(); ++k)
                worst = std::max<size_t>(worst, size_t(std::abs(int(a[k]) - int(b[k]))));
            // The largest difference in a single sample may be 2 of 255 levels, as JPEG decoders
            // and colour conversions can round differently. An average would hide a few badly
            // wrong pixels; the maximum does not.
            EXPECT_LE(worst, 2u) << rel << " image " << i;
        }
    }
}

} // namespace
