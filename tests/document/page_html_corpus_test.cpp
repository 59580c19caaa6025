// Page HTML of real documents against independent tools: every page fragment passes
// html-validate's standard preset, a page's images (with include_images) are those pdfimages
// lists, with the bytes and pixels it writes, and each positioned box starts where pdftotext
// -bbox puts the span's first word. Skips without the corpus or the tools; html-validate is
// found through $KILN_HTML_VALIDATE (the program's path) or on PATH.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spng.h>

#include "document/conversion_options.hpp"
#include "document/document.hpp"
#include "document/page_image_output.hpp"
#include "extractors/images.hpp"
#include "log.hpp"
#include "source.hpp"
#include "support/corpus.hpp"
#include "support/tools.hpp"

namespace pdf_kiln {
namespace page_html_corpus {

namespace fs = std::filesystem;
using nlohmann::json;

std::string quoted(const fs::path& p) {
    return kiln_test::shell_quote(p.string());
}

// Reads the file into memory and opens it from there. A failed open comes back as null with its
// error dropped, so each caller decides whether that fails the test or passes the document over.
std::unique_ptr<PdfDocument> open_path(const fs::path& p) {
    auto bytes = kiln_test::read_file(p);
    auto doc = PdfDocument::open(PdfSource::memory(Bytes(bytes.begin(), bytes.end())));
    return doc ? std::move(*doc) : nullptr;
}

uint64_t peer_page_count(const fs::path& p) {
    const std::string info = kiln_test::run_command("pdfinfo " + quoted(p)).output;
    // The label is six characters long, and strtoull skips the padding between it and the number.
    // Output without the label gives 0, which the caller takes as a document to leave out.
    const size_t at = info.find("Pages:");
    return at == std::string::npos ? 0 : std::strtoull(info.c_str() + at + 6, nullptr, 10);
}

constexpr size_t kTextDocuments = 50;
constexpr uint64_t kTextPages = 5;

// The documents of the plain-text check: spread evenly over the sorted corpus, each holding at
// least 200 bytes of pdftotext text in its first five pages.
std::vector<std::pair<fs::path, uint64_t>> text_check_documents() {
    const std::vector<fs::path> files = kiln_test::corpus_files("pdf", {".pdf"});
    std::vector<std::pair<fs::path, uint64_t>> out;
    // Aims at about twice as many candidates as there are places, since some are rejected below:
    // 1000 files give a step of 10, so 100 candidates for 50 places. With fewer than 100 files the
    // division gives 0, and without the lower bound of 1 the loop would never advance.
    const size_t step = std::max<size_t>(1, files.size() / (kTextDocuments * 2));
    for (size_t i = 0; i < files.size() && out.size() < kTextDocuments; i += step) {
        const uint64_t pages = std::min(peer_page_count(files[i]), kTextPages);
        if (pages == 0) continue;
        const std::string text =
            kiln_test::run_command(fmt::format("pdftotext -l {} -enc UTF-8 {} -", pages,
                                               quoted(files[i])))
                .output;
        // This counts bytes of the whole output, whitespace included, so it is a rough filter for
        // documents with next to no text, such as scans.
        if (text.size() < 200) continue;
        out.emplace_back(files[i], pages);
    }
    return out;
}

std::optional<std::string> html_validate_program() {
    // A variable that is set decides alone: if its path does not exist the result is empty and the
    // test skips, with no fall back to PATH. The value is checked as a path, so a bare command
    // name would be looked for in the current directory.
    if (const char* env = std::getenv("KILN_HTML_VALIDATE"); env && *env)
        return fs::exists(env) ? std::optional<std::string>(env) : std::nullopt;
    if (kiln_test::have_tool("html-validate")) return std::string("html-validate");
    return std::nullopt;
}

// Writes all fragments to one directory first and then runs the validator once over it, rather
// than starting a process for each page. The origin map leads each reported file back to its
// document and page.
TEST(PageHtmlCorpus, EveryFragmentPassesHtmlValidate) {
    if (!kiln_test::sample_corpus_dir()) GTEST_SKIP() << "no sample corpus";
    const auto validator = html_validate_program();
    if (!validator) GTEST_SKIP() << "html-validate not installed (set KILN_HTML_VALIDATE)";
    if (!kiln_test::have_tool("pdftotext") || !kiln_test::have_tool("pdfinfo"))
        GTEST_SKIP() << "poppler-utils not installed";
    log::set_max_level(log::Level::Error);
    // Has to live until the validator has run, since the fragments are in it.
    kiln_test::TempDir tmp;
    std::map<std::string, std::string> origin; // fragment file → document and page
    size_t documents = 0;
    for (const auto& [path, pages] : text_check_documents()) {
        auto doc = open_path(path);
        ASSERT_TRUE(doc) << path;
        // Counted before the pages are written, so the first document is number 1. The number
        // keeps names apart between documents: its first page gives d1_p0.html and d1_p0_pos.html.
        ++documents;
        for (uint64_t page = 0; page < pages; ++page) {
            // The page as `extract` writes it, and its positioned form.
            for (const bool positioned : {false, true}) {
                ConversionOptions o;
                o.preserve_layout = positioned;
                auto html = doc->to_html(page, o);
                ASSERT_TRUE(html) << path << " page " << page << ": " << html.error().message();
                const std::string name =
                    tmp.file(fmt::format("d{}_p{}{}.html", documents, page, positioned ? "_pos" : ""));
                kiln_test::write_file(name, *html);
                // The key is the full file name as written, because the validator's filePath is
                // looked up against it. A path that did not match would still be reported as a
                // failure, only with an empty origin.
                origin[name] = fmt::format("{} page {}{}", path.string(), page,
                                           positioned ? " (positioned)" : "");
            }
        }
    }
    if (documents == 0) GTEST_SKIP() << "no document of the plain-text check in the corpus";
    // The pattern stands outside the quotes so that the shell expands it; inside them it would be
    // taken as a literal name.
    const auto r = kiln_test::run_command(fmt::format(
        "{} --preset standard --formatter json {}/*.html", kiln_test::shell_quote(*validator),
        quoted(tmp.path())));
    // The last argument turns exceptions off. Output that is not JSON becomes a discarded value,
    // which is not an array, so the check below fails and shows the start of what the tool really
    // said.
    const json report = json::parse(r.output, nullptr, false);
    ASSERT_TRUE(report.is_array()) << "html-validate answered: " << r.output.substr(0, 500);
    size_t errors = 0;
    for (const json& file : report) {
        for (const json& m : file.value("messages", json::array())) {
            // Severity 2 is an error and 1 a warning. Warnings do not fail the test, nor does a
            // message without a severity, which reads as 0.
            if (m.value("severity", 0) < 2) continue;
            ++errors;
            const std::string at = origin[file.value("filePath", std::string())];
            ADD_FAILURE() << at << ": " << m.value("ruleId", std::string()) << ": "
                          << m.value("message", std::string()) << " at line "
                          << m.value("line", 0);
        }
    }
    std::cout << documents << " documents, " << origin.size() << " fragments, " << errors
              << " errors\n";
}

// ---- Images ---------------------------------------------------------------------------------

struct ListedImage {
    uint32_t width = 0, height = 0;
    std::string colour, encoding;
};

// Pages are counted from 0 here and from 1 by the poppler tools, hence the added one. Giving the
// same number as first and last page limits the listing to that page.
std::vector<ListedImage> pdfimages_list(const fs::path& path, uint64_t page) {
    const std::string out =
        kiln_test::run_command(fmt::format("pdfimages -list -f {0} -l {0} {1}", page + 1,
                                           quoted(path)))
            .output;
    std::vector<ListedImage> images;
    std::istringstream lines(out);
    std::string line;
    // The listing opens with a line of column titles and a line of dashes; both are dropped before
    // the rows are read.
    std::getline(lines, line);
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string pg, num, type, comp, bpc;
        ListedImage li;
        // Columns are taken by position, so the ones not needed must still be read to reach those
        // after them.
        f >> pg >> num >> type >> li.width >> li.height >> li.colour >> comp >> bpc >> li.encoding;
        // Soft masks, masks and stencils have rows of their own with other type names. They belong
        // to an image or are painted as a shape, and are not counted as images.
        if (type != "image") continue;
        images.push_back(li);
    }
    return images;
}

// What a page's HTML may hold of pdfimages' listing: each placement of an image, less those under
// 32 pixels a side, over 16,000,000 pixels, or palette images under 64 pixels a side.
std::multiset<std::pair<uint32_t, uint32_t>> expected_sizes(const std::vector<ListedImage>& all) {
    // A multiset, so that two placements of one size count twice: a page that shows a 200x100
    // image in two places must yield both.
    std::multiset<std::pair<uint32_t, uint32_t>> out;
    for (const ListedImage& li : all) {
        if (li.width < 32 || li.height < 32) continue;
        // Widened before multiplying, because a 32-bit product can wrap: 65536 x 65536 would come
        // out as 0 and pass. The limit itself is allowed, so 4000 x 4000 stays in.
        if (uint64_t(li.width) * li.height > 16'000'000) continue;
        // One short side is enough to drop a palette image: at 100 x 40 it is left out, while an
        // RGB image of that size is kept.
        if (li.colour == "index" && (li.width < 64 || li.height < 64)) continue;
        out.insert({li.width, li.height});
    }
    return out;
}

std::vector<uint8_t> base64_decode(std::string_view s) {
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int bits = 0;
    for (const char c : s) {
        int v = -1;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        // Passes over the '=' padding and any other character outside the alphabet. Bits left over
        // at the end are dropped: "TQ==" gives 12 bits, of which 8 become the byte 77 and 4 are
        // discarded.
        if (v < 0) continue;
        // Each character adds six bits at the low end, and a byte is taken as soon as eight are
        // waiting. For "TWFu", T and W (19, 22) make 1238; shifted right by 4 that is 77, 'M',
        // with four bits waiting. F then completes 'a' and u completes 'n'. Bits already used stay
        // in the accumulator, but the cast to uint8_t cuts them off.
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(uint8_t(acc >> bits));
        }
    }
    return out;
}

struct Pixels {
    uint32_t width = 0, height = 0;
    // Three bytes a pixel, whatever the PNG's own format was, so that a palette or gray file can
    // be compared with an RGB one.
    std::vector<uint8_t> rgb;
    // Width and height take part in the comparison: a 2 x 3 and a 3 x 2 image can hold the same 18
    // bytes and are still different.
    bool operator==(const Pixels&) const = default;
};

std::optional<Pixels> decode_png(const std::vector<uint8_t>& png) {
    spng_ctx* ctx = spng_ctx_new(0);
    // The context reads from the caller's buffer, so the vector has to stay alive until decoding
    // is done; it does, as decoding ends within this function.
    spng_set_png_buffer(ctx, png.data(), png.size());
    Pixels p;
    spng_ihdr ihdr{};
    size_t size = 0;
    // The header and the decoded size are needed before the pixel buffer can be made. A failure at
    // either step skips the decoding and leads to an empty result.
    bool ok = spng_get_ihdr(ctx, &ihdr) == 0 &&
              spng_decoded_image_size(ctx, SPNG_FMT_RGB8, &size) == 0;
    if (ok) {
        p.width = ihdr.width;
        p.height = ihdr.height;
        p.rgb.resize(size);
        ok = spng_decode_image(ctx, p.rgb.data(), size, SPNG_FMT_RGB8, 0) == 0;
    }
    // Failures are carried in a flag instead of returning early, so the context is freed on each
    // path.
    spng_ctx_free(ctx);
    return ok ? std::optional(std::move(p)) : std::nullopt;
}

// The data URIs of the page's image block, in order ("" where a comment stands for an image
// above the inline cap).
std::vector<std::string> image_uris(const std::string& html) {
    std::vector<std::string> out;
    // A page without the block yields an empty list, which the caller accepts only if no images
    // were collected for the page either.
    const size_t block = html.find("<div class=\"page-images\">");
    if (block == std::string::npos) return out;
    // Scanned by hand: a data URI is far too long for std::regex's recursive matcher.
    const std::string_view img = "<img src=\"", comment = "<!--";
    for (size_t at = block;;) {
        const size_t i = html.find(img, at), c = html.find(comment, at);
        if (i == std::string::npos && c == std::string::npos) break;
        // This also covers a missing match: npos is the largest size_t, so a comment found with no
        // image after it is less than i, and a missing comment is never less.
        if (c < i) {
            // The empty entry holds the place of the image that was not inlined, so that entry i
            // of the list still belongs to collected image i.
            out.emplace_back();
            at = c + comment.size();
            continue;
        }
        const size_t from = i + img.size(), to = html.find('"', from);
        if (to == std::string::npos) break;
        out.push_back(html.substr(from, to - from));
        at = to;
    }
    return out;
}

std::vector<std::vector<uint8_t>> files_with_extension(const fs::path& dir, const std::string& ext) {
    std::vector<fs::path> names;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ext) names.push_back(e.path());
    // Directory iteration has no defined order; sorting by name makes the result the same on each
    // run.
    std::sort(names.begin(), names.end());
    std::vector<std::vector<uint8_t>> out;
    for (const fs::path& p : names) out.push_back(kiln_test::read_file(p));
    return out;
}

constexpr size_t kImagePagesPerDocument = 3;

TEST(PageHtmlCorpus, PageImagesAreThoseOfPdfimages) {
    if (!kiln_test::sample_corpus_dir()) GTEST_SKIP() << "no sample corpus";
    if (!kiln_test::have_tool("pdfimages")) GTEST_SKIP() << "pdfimages not installed";
    log::set_max_level(log::Level::Error);
    const std::vector<fs::path> files = kiln_test::corpus_files("pdf", {".pdf"});
    size_t pages_checked = 0, jpegs = 0, pixel_images = 0, documents = 0;
    // Visits one file in every corpus_stride(), since each document costs several runs of outside
    // tools.
    for (size_t f = 0; f < files.size(); f += kiln_test::corpus_stride()) {
        const fs::path& path = files[f];
        const std::string all = kiln_test::run_command("pdfimages -list " + quoted(path)).output;
        // The pages that draw an image, from the whole listing.
        std::set<uint64_t> image_pages;
        std::istringstream lines(all);
        std::string line;
        std::getline(lines, line);
        std::getline(lines, line);
        while (std::getline(lines, line) && image_pages.size() < kImagePagesPerDocument) {
            std::istringstream fields(line);
            uint64_t page = 0;
            std::string num, type;
            fields >> page >> num >> type;
            // The set makes several images on one page count as a single page, so the limit is on
            // pages and not on rows. A row whose page number cannot be read gives 0, and
            // subtracting one from that would wrap round to a huge page index.
            if (type == "image" && page > 0) image_pages.insert(page - 1);
        }
        if (image_pages.empty()) continue;
        auto doc = open_path(path);
        if (!doc) continue; // pdfimages reads it, our open does not: not this check's concern
        ++documents;
        for (const uint64_t page : image_pages) {
            const std::string where = fmt::format("{} page {}", path.string(), page);
            ConversionOptions o;
            o.include_images = true;
            // Uses the same options as the to_html call below, so both should select the same
            // images in the same order; the checks further down pair them by index.
            auto images = doc->collect_page_images(page, page_image_limits(o));
            ASSERT_TRUE(images) << where << ": " << images.error().message();
            std::multiset<std::pair<uint32_t, uint32_t>> ours;
            for (const auto& img : *images) ours.insert({img.width, img.height});
            // Compares sizes and how often each occurs, without regard to order.
            EXPECT_EQ(ours, expected_sizes(pdfimages_list(path, page))) << where;

            auto html = doc->to_html(page, o);
            ASSERT_TRUE(html) << where;
            const std::vector<std::string> uris = image_uris(*html);
            // Must stop the test when it fails, because the loop below indexes the collected
            // images by position in this list.
            ASSERT_EQ(uris.size(), images->size()) << where;
            ++pages_checked;

            // A new directory for each page, so that the files of an earlier page cannot satisfy
            // the search for this one.
            kiln_test::TempDir tmp;
            const fs::path jpg_dir = tmp / "j", png_dir = tmp / "png";
            fs::create_directories(jpg_dir);
            fs::create_directories(png_dir);
            // Two runs for two kinds of evidence: -j writes JPEG images as they are stored, for
            // comparing bytes, and -png writes images as PNG, for comparing pixels. Files the
            // first run writes in other formats are left out by the extension filter.
            kiln_test::run_command(fmt::format("pdfimages -j -f {0} -l {0} {1} {2}/i", page + 1,
                                               quoted(path), quoted(jpg_dir)));
            kiln_test::run_command(fmt::format("pdfimages -png -f {0} -l {0} {1} {2}/i", page + 1,
                                               quoted(path), quoted(png_dir)));
            const auto peer_jpegs = files_with_extension(jpg_dir, ".jpg");
            std::vector<Pixels> peer_pixels;
            for (const auto& png : files_with_extension(png_dir, ".png"))
                if (auto px = decode_png(png)) peer_pixels.push_back(std::move(*px));

            for (size_t i = 0; i < uris.size(); ++i) {
                const auto& img = (*images)[i];
                const std::string which = fmt::format("{} image {} ({}x{})", where, i, img.width,
                                                      img.height);
                if (uris[i].empty()) continue; // above the inline cap: a comment stands for it
                // The payload starts after the first comma, and base64 itself has none. Were there
                // no comma, npos + 1 would be 0 and the whole string would be decoded, but the
                // prefix check below then fails the test.
                const size_t comma = uris[i].find(',');
                const std::vector<uint8_t> bytes = base64_decode(uris[i].substr(comma + 1));
                if (uris[i].starts_with("data:image/jpeg;base64,")) {
                    ++jpegs;
                    // Searches all the files instead of taking the one at the same index:
                    // pdfimages also writes the small images and masks that the HTML leaves out,
                    // so the numbering does not agree.
                    EXPECT_NE(std::find(peer_jpegs.begin(), peer_jpegs.end(), bytes),
                              peer_jpegs.end())
                        << which << ": the JPEG is not one pdfimages -j writes";
                    continue;
                }
                ASSERT_TRUE(uris[i].starts_with("data:image/png;base64,")) << which;
                const auto px = decode_png(bytes);
                ASSERT_TRUE(px) << which << ": not a PNG";
                EXPECT_EQ(px->width, img.width) << which;
                EXPECT_EQ(px->height, img.height) << which;
                using K = extractors::ImageColorSpace::Kind;
                // Pixels are compared only for device RGB and gray without an ICC profile. Other
                // colour spaces need a conversion to RGB, in which two programs may round or
                // choose differently, so for those only the size is checked.
                const bool plain = (img.color_space.kind == K::DeviceRGB ||
                                    img.color_space.kind == K::DeviceGray) &&
                                   !img.icc_profile;
                if (!plain) continue;
                ++pixel_images;
                EXPECT_NE(std::find(peer_pixels.begin(), peer_pixels.end(), *px),
                          peer_pixels.end())
                    << which << ": the pixels are not those of pdfimages -png";
            }
        }
    }
    if (documents == 0) GTEST_SKIP() << "no corpus document with images";
    std::cout << documents << " documents, " << pages_checked << " pages, " << jpegs
              << " JPEGs, " << pixel_images << " images compared by pixels\n";
}

// File mode: each image is written as page{p}_{i}.png of the image's size.
TEST(PageHtmlCorpus, ImageFilesHaveTheImagesSize) {
    const auto dir = kiln_test::sample_corpus_dir();
    if (!dir) GTEST_SKIP() << "no sample corpus";
    if (!kiln_test::have_tool("file")) GTEST_SKIP() << "file not installed";
    log::set_max_level(log::Level::Error);
    const struct {
        const char* path;
        uint64_t page;
    } pages[] = {
        {"python-reportlab-doc/reportlab-userguide.pdf", 1},
        {"texlive-metapost-doc/BezierApprox.pdf", 0},
    };
    size_t written = 0;
    for (const auto& c : pages) {
        const fs::path path = *dir / "pdf" / c.path;
        // A document that is not in the corpus is passed over; the test skips only if no image was
        // checked in any of them.
        if (!fs::exists(path)) continue;
        auto doc = open_path(path);
        ASSERT_TRUE(doc) << c.path;
        kiln_test::TempDir tmp;
        ConversionOptions o;
        o.include_images = true;
        o.embed_images = false;
        // The trailing slash is deliberate input for the src check below, which expects a path
        // with a single separator.
        o.image_output_dir = tmp.path().string() + "/";
        auto images = doc->collect_page_images(c.page, page_image_limits(o));
        ASSERT_TRUE(images);
        auto html = doc->to_html(c.page, o);
        ASSERT_TRUE(html);
        for (size_t i = 0; i < images->size(); ++i) {
            // Both numbers in the name count from 1, while the page and the index count from 0:
            // the first image of page index 1 is page2_1.png.
            const fs::path p = tmp / fmt::format("page{}_{}.png", c.page + 1, i + 1);
            ASSERT_TRUE(fs::exists(p)) << c.path << ": " << p << " not written";
            // The reference is the path as built, without a doubled separator.
            EXPECT_NE(html->find("src=\"" + p.string() + "\""), std::string::npos) << *html;
            // With -b the answer leaves out the file name and so begins with the type and size;
            // bit depth and colour type follow, hence a test of the prefix only.
            const std::string kind = kiln_test::run_command("file -b " + quoted(p)).output;
            EXPECT_TRUE(kind.starts_with(fmt::format("PNG image data, {} x {}", (*images)[i].width,
                                                     (*images)[i].height)))
                << c.path << " " << p << ": " << kind;
            ++written;
        }
    }
    if (written == 0) GTEST_SKIP() << "none of the documents is in the corpus";
}

// ---- Positioned boxes -----------------------------------------------------------------------

struct Word {
    // In points from the top left corner of the page, the same origin as the left and top of a
    // positioned box, so the two can be compared directly.
    float x_min, y_min, x_max;
    std::string text;
};

std::string unescape(std::string s) {
    // The ampersand comes last on purpose. The text "&amp;lt;" must end as "&lt;"; with the
    // ampersand replaced first, the later step would turn it into "<".
    static const std::pair<const char*, const char*> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&#x27;", "'"}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto& [from, to] : entities)
        for (size_t at; (at = s.find(from)) != std::string::npos;)
            s.replace(at, std::strlen(from), to);
    return s;
}

std::vector<Word> bbox_words(const fs::path& path, uint64_t page) {
    const std::string out =
        kiln_test::run_command(fmt::format("pdftotext -bbox -f {0} -l {0} {1} -", page + 1,
                                           quoted(path)))
            .output;
    // Works on the whole output rather than by lines. The word is captured with its entities still
    // in place and is unescaped when stored.
    static const std::regex word(
        R"re(<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="[-0-9.]+">([^<]*)</word>)re");
    std::vector<Word> words;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), word); it != std::sregex_iterator();
         ++it)
        words.push_back({std::stof((*it)[1].str()), std::stof((*it)[2].str()),
                         std::stof((*it)[3].str()), unescape((*it)[4].str())});
    return words;
}

// The span's first word can start inside `word`: a tail of `word` begins that first word.
bool starts_inside(const std::string& word, const std::string& first) {
    // Starts at 1 because the caller has already tried the whole word. For "f(x)" and a span that
    // begins with "(x)", the tail at k = 1 matches.
    for (size_t k = 1; k < word.size(); ++k) {
        const std::string tail = word.substr(k);
        // Either may be the longer one: the span can stop before the word ends, as "(" does in
        // "f(x)", or run on past it.
        if (first.starts_with(tail) || tail.starts_with(first)) return true;
    }
    return false;
}

struct Box {
    float left, top, font_size;
    std::string first_word;
    // The HTML line as it was found, kept for the failure message.
    std::string line;
};

std::vector<Box> positioned_boxes(const std::string& html) {
    // Depends on the order of the style properties and on each box filling exactly one line, as
    // the whole line has to match. A div written in another way is passed over without a failure.
    static const std::regex div(
        R"re(<div style="position:absolute;left:([-0-9.]+)pt;top:([-0-9.]+)pt;font-size:([-0-9.]+)pt;[^"]*">(.*)</div>)re");
    static const std::regex tag("<[^>]+>");
    std::vector<Box> boxes;
    std::istringstream lines(html);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (!std::regex_match(line, m, div)) continue;
        // Tags go before entities are decoded. The other way round, text such as "&lt;b&gt;" would
        // turn into a tag and be deleted.
        const std::string text = unescape(std::regex_replace(m[4].str(), tag, ""));
        std::istringstream words(text);
        std::string first;
        // A box of nothing but whitespace has no word to look up.
        if (!(words >> first)) continue;
        boxes.push_back(
            {std::stof(m[1].str()), std::stof(m[2].str()), std::stof(m[3].str()), first, line});
    }
    return boxes;
}

TEST(PageHtmlCorpus, PositionedBoxesStartAtPdftotextsWords) {
    const auto dir = kiln_test::sample_corpus_dir();
    if (!dir) GTEST_SKIP() << "no sample corpus";
    if (!kiln_test::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext not installed";
    log::set_max_level(log::Level::Error);
    // Ten pages of varied make: LaTeX, reportlab, LibreOffice, gofpdf, Ghostscript's own manual.
    const struct {
        const char* path;
        uint64_t page;
    } pages[] = {
        {"texlive-latex-base-doc/fntguide.pdf", 9},
        {"texlive-latex-base-doc/fntguide.pdf", 23},
        {"python-reportlab-doc/reportlab-userguide.pdf", 2},
        {"python-reportlab-doc/reportlab-userguide.pdf", 40},
        {"cups-filters/form_english.pdf", 0},
        {"erlang-doc/stdlib-4.2.pdf", 30},
        {"installation-guide-amd64/install.en.pdf", 10},
        {"ghostscript-doc/GS9_Color_Management.pdf", 3},
        {"golang-github-jung-kurt-gofpdf-dev/Fpdf_MultiCell.pdf", 0},
        {"texlive-metapost-doc/BezierApprox.pdf", 1},
    };
    size_t boxes_checked = 0, pages_checked = 0;
    for (const auto& c : pages) {
        const fs::path path = *dir / "pdf" / c.path;
        if (!fs::exists(path)) continue;
        auto doc = open_path(path);
        ASSERT_TRUE(doc) << c.path;
        ConversionOptions o;
        o.preserve_layout = true;
        auto html = doc->to_html(c.page, o);
        ASSERT_TRUE(html) << c.path;
        const std::vector<Word> words = bbox_words(path, c.page);
        ++pages_checked;
        for (const Box& b : positioned_boxes(*html)) {
            // A word pdftotext does not read the same way (a ligature, a symbol font) cannot be
            // placed. One it reads, whole or with the rest of its run (punctuation), must start
            // where the box starts; a span that starts inside one of its words (a bracket or a
            // maths symbol set apart) must start within that word.
            bool known = false, placed = false;
            for (const Word& w : words) {
                // Allows half the font size either way: a 12 pt box at top 100 accepts words whose
                // top lies between 94 and 106. The slack is there because two programs may take
                // the top of a line from different font metrics.
                const bool line = std::fabs(w.y_min - b.top) <= b.font_size / 2;
                if (w.text.starts_with(b.first_word) || b.first_word.starts_with(w.text)) {
                    // Set wherever on the page the word occurs, which is what obliges the box to
                    // be placed. A common word may match many entries, and one of them at the
                    // right spot is enough.
                    known = true;
                    placed = placed || (line && std::fabs(w.x_min - b.left) <= 1.0f);
                } else if (line && starts_inside(w.text, b.first_word) &&
                           b.left >= w.x_min - 1.0f && b.left <= w.x_max + 1.0f) {
                    // Both are set together, and only when the position already fits. A shared
                    // letter can be enough for starts_inside, too little to demand a placement
                    // from a word elsewhere on the page.
                    known = placed = true;
                }
            }
            if (!known) continue;
            ++boxes_checked;
            EXPECT_TRUE(placed) << c.path << " page " << c.page << ": " << b.line;
        }
    }
    if (pages_checked == 0) GTEST_SKIP() << "none of the pages is in the corpus";
    // The totals show how much was really compared, since missing documents and unknown words are
    // passed over silently.
    std::cout << pages_checked << " pages, " << boxes_checked << " boxes placed\n";
}

} // namespace page_html_corpus
} // namespace pdf_kiln
