// Pairs of real documents merged through the editor, and pages extracted from them, read back
// by the independent tools beside qpdf doing the same work.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "document/open_from_bytes.hpp"
#include "editor/document_editor.hpp"
#include "editor/full_rewrite_save.hpp"
#include "support/corpus.hpp"
#include "support/editor_checks.hpp"
#include "support/tools.hpp"

namespace pdf_kiln {
namespace {

namespace fs = std::filesystem;
using kiln_test::run_command;
using kiln_test::shell_quote;

// Documents the sweep takes: small enough to keep the run short, opened without a password.
constexpr uintmax_t kMaxFileBytes = uintmax_t(4) << 20;
constexpr uint64_t kMaxPages = 400;
// Fifty pairs at the default corpus stride of four; CI's stride of eight takes half as many
// (each pair costs a dozen peer runs over up to 800 pages).
size_t pair_count() {
    return std::max<size_t>(10, 200 / kiln_test::corpus_stride());
}

struct Candidate {
    fs::path path;
    Bytes bytes;
    uint64_t pages = 0;
};

// Up to two documents a pair, spread over the whole corpus (sorted, so runs repeat).
std::vector<Candidate> candidates() {
    const auto files = kiln_test::corpus_files("pdf", {".pdf"});
    std::vector<Candidate> out;
    if (files.empty()) return out;
    const size_t pairs = pair_count();
    const size_t step = std::max<size_t>(1, files.size() / (3 * pairs));
    for (size_t start = 0; start < step && out.size() < 2 * pairs; ++start)
        for (size_t i = start; i < files.size() && out.size() < 2 * pairs; i += step) {
            std::error_code ec;
            if (fs::file_size(files[i], ec) > kMaxFileBytes || ec) continue;
            Candidate c{files[i], kiln_test::read_file(files[i]), 0};
            auto doc = open_document_from_bytes(c.bytes);
            if (!doc || (*doc)->is_encrypted()) continue;
            auto pages = (*doc)->page_count();
            if (!pages || *pages == 0 || *pages > kMaxPages) continue;
            c.pages = *pages;
            if (std::any_of(out.begin(), out.end(),
                            [&](const Candidate& o) { return o.path == c.path; }))
                continue;
            out.push_back(std::move(c));
        }
    return out;
}

// pdftotext's text of each page, in order.
std::vector<std::string> page_texts(const std::string& path) {
    const std::string all = run_command("pdftotext -enc UTF-8 " + shell_quote(path) + " -").output;
    std::vector<std::string> pages;
    size_t from = 0;
    for (size_t at; (at = all.find('\f', from)) != std::string::npos; from = at + 1)
        pages.push_back(all.substr(from, at - from));
    return pages;
}

// pdfinfo's box lines of every page ("Page    3 MediaBox: …").
std::vector<std::string> page_boxes(const std::string& path, uint64_t pages) {
    const std::string all =
        run_command(fmt::format("pdfinfo -box -f 1 -l {} {}", pages, shell_quote(path))).output;
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t at; (at = all.find('\n', from)) != std::string::npos; from = at + 1)
        if (all.compare(from, 5, "Page ") == 0 && all.find("Box:", from) < at)
            out.push_back(all.substr(from, at - from));
    return out;
}

bool qpdf_made(const std::string& command, const std::string& out) {
    const auto r = run_command(command);
    return (r.status == 0 || r.status == 3) && fs::exists(out);
}

Bytes save(DocumentEditor& e) {
    auto bytes = save_to_bytes(e, SaveOptions{});
    if (!bytes) throw std::runtime_error(bytes.error().message());
    return std::move(*bytes);
}

DocumentEditor editor_of(const Bytes& bytes) {
    return kiln_test::editor_of_bytes(bytes);
}

TEST(PageMergeCorpus, PairsAgreeWithQpdf) {
    if (!kiln_test::have_checkers() || !kiln_test::have_tool("pdfinfo"))
        GTEST_SKIP() << "qpdf and poppler-utils are needed";
    const std::vector<Candidate> docs = candidates();
    if (docs.size() < 2) GTEST_SKIP() << "sample corpus absent";

    size_t pairs = 0, counted = 0, texts = 0, boxes = 0, clean = 0, small = 0, extracted = 0,
           extractions = 0;
    std::vector<double> ratios;
    for (size_t k = 0; k + 1 < docs.size(); k += 2) {
        const Candidate& a = docs[k];
        const Candidate& b = docs[k + 1];
        const std::string where = a.path.filename().string() + " + " + b.path.filename().string();
        SCOPED_TRACE(where);
        kiln_test::TempDir dir;
        const std::string pa = a.path.string(), pb = b.path.string();
        const std::string ref = dir.file("ref.pdf"), yard = dir.file("yard.pdf");
        if (!qpdf_made("qpdf --empty --pages " + shell_quote(pa) + " " + shell_quote(pb) + " -- " +
                           ref,
                       ref) ||
            !qpdf_made("qpdf --object-streams=disable " + shell_quote(pa) + " --pages " +
                           shell_quote(pa) + " " + shell_quote(pb) + " -- " + yard,
                       yard))
            continue; // qpdf cannot merge them either
        ++pairs;

        // Odd pairs merge an opened document (the host's stream path), even pairs bytes.
        DocumentEditor e = editor_of(a.bytes);
        Result<uint64_t> merged = 0;
        if (k / 2 % 2) {
            auto other = open_document_from_bytes(b.bytes);
            ASSERT_TRUE(other);
            merged = e.merge_from(**other);
        } else {
            merged = e.merge_from_bytes(b.bytes);
        }
        ASSERT_TRUE(merged) << merged.error().message();
        const Bytes out = save(e);
        const std::string ours = dir.file("ours.pdf");
        kiln_test::write_file(ours, std::string(out.begin(), out.end()));
        const uint64_t total = a.pages + b.pages;

        auto reopened = open_document_from_bytes(out);
        ASSERT_TRUE(reopened);
        const bool count_ok = (*reopened)->page_count().value_or(0) == total;
        EXPECT_TRUE(count_ok);
        counted += count_ok;
        const auto our_texts = page_texts(ours);
        const bool text_ok = our_texts.size() == total && our_texts == page_texts(ref);
        EXPECT_TRUE(text_ok);
        texts += text_ok;
        const auto our_boxes = page_boxes(ours, total);
        const bool box_ok = our_boxes.size() >= total && our_boxes == page_boxes(ref, total);
        EXPECT_TRUE(box_ok);
        boxes += box_ok;
        // A warning that qpdf's own merge of the pair also draws comes from the sources.
        const std::string problems = kiln_test::qpdf_problems(ours);
        const bool clean_ok = problems.empty() || !kiln_test::qpdf_problems(yard).empty();
        EXPECT_TRUE(clean_ok) << problems;
        clean += clean_ok;
        const double ratio = double(out.size()) / double(fs::file_size(yard));
        ratios.push_back(ratio);
        EXPECT_LE(ratio, 1.2);
        small += ratio <= 1.2;

        // Pages 3, 1, 3 of the first document, and a random selection (seeded by the pair, so
        // runs repeat), as qpdf selects them.
        std::vector<std::vector<uint64_t>> selections;
        if (a.pages >= 3) selections.push_back({2, 0, 2});
        std::mt19937 random(static_cast<uint32_t>(k));
        std::vector<uint64_t> chosen(1 + random() % 4);
        for (uint64_t& p : chosen) p = random() % a.pages;
        selections.push_back(chosen);
        for (const auto& selection : selections) {
            writer::ByteCursor sink;
            ASSERT_TRUE(e.extract_pages(selection, sink));
            const Bytes picked = sink.take_bytes();
            const std::string mine = dir.file("picked.pdf"), theirs = dir.file("picked-ref.pdf");
            kiln_test::write_file(mine, std::string(picked.begin(), picked.end()));
            std::string numbers;
            for (const uint64_t p : selection)
                numbers += (numbers.empty() ? "" : ",") + std::to_string(p + 1);
            if (qpdf_made("qpdf " + shell_quote(pa) + " --pages " + shell_quote(pa) + " " +
                              numbers + " -- " + theirs,
                          theirs)) {
                const auto got = page_texts(mine);
                const bool same = got.size() == selection.size() && got == page_texts(theirs);
                EXPECT_TRUE(same) << "extraction " << numbers;
                extracted += same;
                ++extractions;
            }
        }
    }
    std::sort(ratios.begin(), ratios.end());
    std::cout << fmt::format("[merge corpus] pairs {}: page count {}, text {}, boxes {}, qpdf "
                             "--check {}, size within 1.2x {} (median {:.3f}, max {:.3f}); "
                             "extractions agreeing {} of {}\n",
                             pairs, counted, texts, boxes, clean, small,
                             ratios.empty() ? 0.0 : ratios[ratios.size() / 2],
                             ratios.empty() ? 0.0 : ratios.back(), extracted, extractions);
}

// Ten pages taken out of a long document weigh about what qpdf's selection of the same pages
// weighs: the extraction writes what those pages reach, not the whole document. A few documents
// of 50 pages or more, spread over the corpus (the whole corpus is a bench script's work).
TEST(PageExtractionCorpus, TenPagesOfALongDocumentStayNearQpdfsSize) {
    const auto files = kiln_test::corpus_files("pdf", {".pdf"});
    if (files.empty()) GTEST_SKIP() << "sample corpus not present";
    if (!kiln_test::have_tool("qpdf")) GTEST_SKIP() << "qpdf missing";
    const size_t wanted = std::max<size_t>(2, 16 / kiln_test::corpus_stride());
    kiln_test::TempDir dir;
    size_t taken = 0;
    for (size_t i = 0; i < files.size() && taken < wanted; i += 7) {
        std::error_code ec;
        if (fs::file_size(files[i], ec) > (uintmax_t(16) << 20) || ec) continue;
        const Bytes bytes = kiln_test::read_file(files[i]);
        auto doc = open_document_from_bytes(bytes);
        if (!doc || (*doc)->is_encrypted() || (*doc)->page_count().value_or(0) < 50) continue;
        auto editor = DocumentEditor::open(std::move(*doc));
        if (!editor) continue;
        const std::string theirs = dir.file("ref.pdf"), mine = dir.file("mine.pdf");
        std::filesystem::remove(theirs);
        run_command("qpdf " + shell_quote(files[i].string()) + " --pages . 1-10 -- " +
                    shell_quote(theirs));
        if (!fs::exists(theirs)) continue;
        ++taken;
        writer::ByteCursor sink;
        ASSERT_TRUE(editor->extract_pages({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, sink)) << files[i];
        const Bytes picked = sink.take_bytes();
        kiln_test::write_file(mine, std::string(picked.begin(), picked.end()));
        EXPECT_LE(picked.size(), 2 * fs::file_size(theirs)) << files[i];
        // Clean, unless qpdf finds its own selection of the document unclean too.
        const std::string problems = kiln_test::qpdf_problems(mine);
        EXPECT_TRUE(problems.empty() || !kiln_test::qpdf_problems(theirs).empty())
            << files[i] << problems;
    }
}

} // namespace
} // namespace pdf_kiln
