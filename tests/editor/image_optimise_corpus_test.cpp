// Real documents with raster pictures re-encoded as JPEG through the editor, read back by
// pdfimages and compared page by page with pdftoppm against the source.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "editor/image_edits.hpp"
#include "support/corpus.hpp"
#include "support/editor_checks.hpp"
#include "support/raster_compare.hpp"
#include "support/tools.hpp"

namespace pdf_kiln {
namespace {

namespace fs = std::filesystem;

constexpr uintmax_t kMaxFileBytes = uintmax_t(8) << 20;
// Documents re-encoded before the sweep stops, and pages rendered from each.
constexpr size_t kDocuments = 20;
constexpr size_t kPagesPerDocument = 4;

// One line of `pdfimages -list`: its page, place in the list, encoding and object number.
struct Listed {
    int page = 0;
    int num = 0;
    std::string type;
    std::string enc;
    int object = 0;
};

std::vector<Listed> list_images(const std::string& path) {
    const auto r = kiln_test::run_command("pdfimages -list " + kiln_test::shell_quote(path));
    std::vector<Listed> out;
    std::istringstream lines(r.output);
    std::string line;
    for (int n = 0; std::getline(lines, line); ++n) {
        if (n < 2) continue;
        std::istringstream f(line);
        std::string w, h, color, comp, bpc, interp, id;
        Listed l;
        if (f >> l.page >> l.num >> l.type >> w >> h >> color >> comp >> bpc >> l.enc >> interp >>
            l.object >> id)
            out.push_back(l);
    }
    return out;
}

bool mentions_images(const Bytes& bytes) {
    static constexpr std::string_view kImage = "/Image";
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return text.find(kImage) != std::string_view::npos;
}

TEST(OptimizeImagesCorpus, PicturesBecomeSmallerJpegsThatLookTheSame) {
    if (!kiln_test::have_checkers() || !kiln_test::have_tool("pdfimages"))
        GTEST_SKIP() << "qpdf and poppler-utils are needed";
    const auto files = kiln_test::corpus_files("pdf", {".pdf"});
    if (files.empty()) GTEST_SKIP() << "sample corpus absent";

    size_t documents = 0, counted = 0, smaller = 0, pages = 0, sharp = 0, clean = 0;
    double lowest = 1e9;
    for (const fs::path& file : files) {
        if (documents >= kDocuments) break;
        std::error_code ec;
        if (fs::file_size(file, ec) > kMaxFileBytes || ec) continue;
        const Bytes bytes = kiln_test::read_file(file);
        if (!mentions_images(bytes)) continue;
        auto doc = PdfDocument::open(PdfSource::memory(bytes));
        if (!doc || (*doc)->is_encrypted()) continue;
        auto opened = DocumentEditor::open(std::move(*doc));
        if (!opened) continue;
        DocumentEditor& e = *opened;
        auto count = optimize_images(e, 75, 128);
        if (!count || *count == 0) continue;
        ++documents;
        SCOPED_TRACE(file.string());
        kiln_test::TempDir dir;
        const std::string out = kiln_test::save_to(e, dir, "optimised.pdf");
        const std::string src = file.string();

        // The objects pdfimages shows as JPEG now and as something else before. The save numbers
        // objects afresh: an image is matched by its place in the list, which the unchanged
        // pages keep.
        std::map<int, std::string> before;
        for (const Listed& l : list_images(src)) before.emplace(l.num, l.enc);
        std::set<int> turned;
        std::set<int> turned_pages;
        for (const Listed& l : list_images(out))
            if (l.enc == "jpeg" && before.contains(l.num) && before[l.num] != "jpeg") {
                turned.insert(l.object);
                turned_pages.insert(l.page);
            }
        EXPECT_EQ(*count, turned.size());
        counted += *count == turned.size();
        // Against the same document saved without the optimisation: a source packed in object
        // streams comes out larger from any full rewrite, which says nothing of its pictures.
        auto plain_doc = PdfDocument::open(PdfSource::memory(bytes));
        ASSERT_TRUE(plain_doc);
        auto plain = DocumentEditor::open(std::move(*plain_doc));
        ASSERT_TRUE(plain);
        const std::string plain_out = kiln_test::save_to(*plain, dir, "plain.pdf");
        const bool shrank = fs::file_size(out) < fs::file_size(plain_out);
        EXPECT_TRUE(shrank);
        smaller += shrank;
        const std::string problems = kiln_test::qpdf_problems(out);
        const bool ok = problems.empty() || !kiln_test::qpdf_problems(src).empty();
        EXPECT_TRUE(ok) << problems;
        clean += ok;

        size_t rendered = 0;
        for (const int page : turned_pages) {
            if (rendered++ >= kPagesPerDocument) break;
            const auto a = kiln_test::pdftoppm_render(src, page, 72, dir, "a");
            const auto b = kiln_test::pdftoppm_render(out, page, 72, dir, "b");
            ASSERT_TRUE(a && b) << "page " << page;
            const double db = kiln_test::psnr(*a, *b);
            EXPECT_GE(db, 30.0) << "page " << page;
            ++pages;
            sharp += db >= 30.0;
            lowest = std::min(lowest, db);
        }
    }
    std::cout << fmt::format("[optimise corpus] documents {}: count agreeing {}, smaller {}, "
                             "qpdf --check {}; pages rendered {}, at least 30 dB {} (lowest "
                             "{:.1f} dB)\n",
                             documents, counted, smaller, clean, pages, sharp, lowest);
}

} // namespace
} // namespace pdf_kiln
