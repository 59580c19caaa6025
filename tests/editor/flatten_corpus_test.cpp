// Flattening every annotation of the corpus documents that carry annotations other than links,
// set against qpdf doing the same: the result checks clean, keeps no annotation that had a face
// to draw, and its pages render at least as close to the source as qpdf's do.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "document/annotations.hpp"
#include "document/open_from_bytes.hpp"
#include "editor/flatten.hpp"
#include "support/corpus.hpp"
#include "support/editor_checks.hpp"
#include "support/raster_compare.hpp"
#include "support/tools.hpp"

namespace pdf_kiln {
namespace {

namespace fs = std::filesystem;

// The pages (from 1) that carry an annotation other than a link.
std::vector<int> annotated_pages(const Bytes& bytes) {
    std::vector<int> out;
    auto doc = open_document_from_bytes(bytes);
    if (!doc) return out;
    const auto count = (*doc)->page_count();
    for (uint64_t i = 0; count && i < *count; ++i) {
        auto annotations = read_page_annotations(**doc, i, AnnotEntries::All);
        if (!annotations) continue;
        for (const Annotation& a : *annotations)
            if (a.subtype != AnnotationSubtype::Link) {
                out.push_back(static_cast<int>(i) + 1);
                break;
            }
    }
    return out;
}

TEST(FlattenCorpus, AnnotationsFlattenAsCloseToTheSourceAsQpdfs) {
    const auto corpus = kiln_test::sample_corpus_dir();
    if (!corpus) GTEST_SKIP() << "sample corpus absent";
    if (!kiln_test::have_checkers()) GTEST_SKIP() << "qpdf or poppler-utils missing";
    // Text notes, and file attachments with and without their own appearance.
    const char* documents[] = {
        "pdf/texlive-latex-base-doc/slides.pdf",
        "pdf/texlive-metapost-doc/tb88henderson.pdf",
        "pdf/texlive-metapost-doc/mpintro.pdf",
        "pdf/golang-github-jung-kurt-gofpdf-dev/Fpdf_FileAnnotations.pdf",
    };
    size_t checked = 0;
    for (const char* name : documents) {
        const fs::path source = *corpus / name;
        if (!fs::exists(source)) continue;
        SCOPED_TRACE(name);
        ++checked;
        const Bytes bytes = kiln_test::read_file(source);
        const std::vector<int> pages = annotated_pages(bytes);
        EXPECT_FALSE(pages.empty());
        DocumentEditor e = kiln_test::editor_of_bytes(bytes);
        for (uint64_t i = 0; i < e.page_count(); ++i)
            e.annotation_flatten_pages.insert(e.page_key(i));
        kiln_test::TempDir dir;
        const std::string ours = kiln_test::save_to(e, dir, "ours.pdf");
        const std::string peer = dir.file("qpdf.pdf");
        // qpdf exits 3 when it only warns.
        const auto q = kiln_test::run_command(
            fmt::format("qpdf --flatten-annotations=all {} {} 2>&1",
                        kiln_test::shell_quote(source.string()), kiln_test::shell_quote(peer)));
        ASSERT_TRUE(q.status == 0 || fs::exists(peer)) << q.output;

        EXPECT_EQ(kiln_test::qpdf_problems(ours), "");
        // What had a face to draw is page content now; what stays an annotation had none
        // (links, pop-ups and hidden ones).
        auto flat = open_document_from_bytes(kiln_test::read_file(ours));
        ASSERT_TRUE(flat);
        for (uint64_t i = 0; i < *(*flat)->page_count(); ++i) {
            const auto kept = read_page_annotations(**flat, i, AnnotEntries::All);
            ASSERT_TRUE(kept);
            for (const Annotation& a : *kept)
                EXPECT_TRUE(!annotation_is_drawn(a) || !a.dictionary->contains("AP"))
                    << a.type_name << " on page " << i + 1;
        }

        for (const int page : pages) {
            const auto src = kiln_test::pdftoppm_render(source, page, 100, dir, "src");
            const auto mine = kiln_test::pdftoppm_render(ours, page, 100, dir, "ours");
            const auto theirs = kiln_test::pdftoppm_render(peer, page, 100, dir, "qpdf");
            ASSERT_TRUE(src && mine && theirs) << "page " << page;
            const double ours_psnr = kiln_test::psnr(*src, *mine);
            const double qpdf_psnr = kiln_test::psnr(*src, *theirs);
            EXPECT_GE(ours_psnr, qpdf_psnr - 0.01) << "page " << page;
        }
    }
    if (checked == 0) GTEST_SKIP() << "none of the annotated documents is in the corpus";
}

} // namespace
} // namespace pdf_kiln
