// Decks written by other producers (pptxgenjs from npm, the same deck saved again by
// LibreOffice Impress) read into the expected slides, and their words agree with an
// independent reader (tests/support/pptx_reference.py: zipfile over the slides' a:t texts,
// picture descriptions and notes bodies). Set KILN_PPTX_SWEEP_DIR to a folder of .pptx files
// to run the same word comparison over all of them by hand; with KILN_PPTX_SWEEP_OUT set to a
// folder as well, each deck's plain text and Markdown are written there for other tools.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "pptx/document.hpp"
#include "support/tools.hpp"

using namespace office_kiln;
using namespace office_kiln::pptx;
namespace fs = std::filesystem;

namespace {

const fs::path kFixtures = fs::path(KILN_SOURCE_DIR) / "tests/fixtures/office";

std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> out;
    std::istringstream in{std::string(text)};
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

constexpr const char* kPython = "/usr/bin/python3";

// Per file, per slide, the reference reader's words in its order; empty when the reader
// cannot run.
std::map<std::string, std::vector<std::vector<std::string>>>
reference_words(const std::vector<fs::path>& files) {
    std::map<std::string, std::vector<std::vector<std::string>>> out;
    if (::access(kPython, X_OK) != 0 || files.empty()) return out;
    std::string command = kPython;
    auto add_argument = [&](const fs::path& p) {
        command.push_back(' ');
        command.append(kiln_test::shell_quote(p.string()));
    };
    add_argument(fs::path(KILN_SOURCE_DIR) / "tests/support/pptx_reference.py");
    // Two files at least, so that every deck's text follows its "=== PATH" line.
    for (const auto& f : files) add_argument(f);
    if (files.size() == 1) add_argument(files[0]);
    auto r = kiln_test::run_command(command);
    if (r.status != 0) return {};
    std::vector<std::vector<std::string>>* slides = nullptr;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("=== ")) {
            slides = &out[line.substr(4)];
            slides->clear();
            slides->emplace_back();
        } else if (!slides) {
            continue;
        } else if (line == "---") {
            slides->emplace_back();
        } else {
            for (auto& w : words_of(line)) slides->back().push_back(std::move(w));
        }
    }
    return out;
}

// Our words of one slide: its plain text without the notes marker.
std::vector<std::string> our_words(const PptxDocument& doc, size_t slide) {
    auto words = words_of(*doc.slide_plain_text(slide));
    std::erase(words, "[Notes]");
    return words;
}

// Words one side has and the other lacks, as "+word" (ours only) and "-word" (reference only).
std::vector<std::string> word_differences(std::vector<std::string> ours,
                                          std::vector<std::string> ref) {
    std::map<std::string, int> count;
    for (auto& w : ours) ++count[w];
    for (auto& w : ref) --count[w];
    std::vector<std::string> out;
    for (const auto& [w, n] : count)
        if (n != 0) out.push_back((n > 0 ? "+" : "-") + w);
    return out;
}

void expect_words_agree(const std::vector<fs::path>& files) {
    const auto ref = reference_words(files);
    if (ref.empty()) GTEST_SKIP() << kPython << " cannot run the reference reader";
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        auto doc = PptxDocument::from_archive(file);
        ASSERT_TRUE(doc) << doc.error().message();
        const auto it = ref.find(file.string());
        ASSERT_NE(it, ref.end());
        ASSERT_EQ(it->second.size(), std::max<size_t>(doc->slides.size(), 1));
        for (size_t i = 0; i < doc->slides.size(); ++i)
            EXPECT_EQ(word_differences(our_words(*doc, i), it->second[i]),
                      std::vector<std::string>{})
                << "slide " << i + 1;
    }
}

} // namespace

TEST(PptxProducers, WordsAgreeWithAnIndependentReader) {
    expect_words_agree({kFixtures / "pptxgenjs.pptx", kFixtures / "pptx/pptxgenjs_rich.pptx",
                        kFixtures / "pptx/libreoffice_impress.pptx"});
}

TEST(PptxProducers, RichDeckReadsAsAUserSeesIt) {
    for (const char* name : {"pptx/pptxgenjs_rich.pptx", "pptx/libreoffice_impress.pptx"}) {
        SCOPED_TRACE(name);
        auto doc = PptxDocument::from_archive(kFixtures / name);
        ASSERT_TRUE(doc) << doc.error().message();
        ASSERT_EQ(doc->slides.size(), 4u);
        const std::string md = doc->to_markdown();
        // Titles head their slides; the body follows with its list levels, formatting and link.
        EXPECT_TRUE(md.starts_with("## Quarterly review\n\n")) << md;
        EXPECT_NE(md.find("***strongly***"), std::string::npos) << md;
        EXPECT_NE(md.find("  - Costs fell in every region"), std::string::npos) << md;
        EXPECT_NE(md.find("[Details online](https://example.org/report)"), std::string::npos) << md;
        EXPECT_NE(md.find("~~Struck figure~~"), std::string::npos) << md;
        EXPECT_NE(md.find("> Mention the new office.\n> Thank the team."), std::string::npos) << md;
        // The table: merged cells left out, the header row first.
        EXPECT_NE(md.find("## Regional table\n\n| Region | Q1 | Q2 |\n| --- | --- | --- |\n"
                          "| North & East | 10 | 12 |\n| 11 | 13 |  |\n"
                          "| Total over both quarters |  |  |"),
                  std::string::npos)
            << md;
        // Top to bottom, then left to right.
        const std::string third = *doc->slide_plain_text(2);
        const size_t upper_left = third.find("Upper left box");
        const size_t upper_right = third.find("Upper right box");
        const size_t logo = third.find("Red square logo");
        const size_t lower = third.find("Lower box");
        EXPECT_LT(upper_left, upper_right) << third;
        EXPECT_LT(upper_right, logo) << third;
        EXPECT_LT(logo, lower) << third;
        EXPECT_TRUE(md.find("![Red square logo]()") != std::string::npos) << md;
        // Pictures carry their image bytes.
        bool found_png = false;
        for (const SlideShape& s : doc->slides[2].shapes)
            if (const auto* p = std::get_if<SlideShape::Picture>(&s.value))
                found_png = found_png || (p->image_data && p->image_ext == "png");
        EXPECT_TRUE(found_png);
        // A chart frame gives no text; the slide keeps its other shapes.
        EXPECT_EQ(*doc->slide_markdown(3), "## Slide 4\n\nChart slide\n\nShape caption");
    }
}

TEST(PptxProducers, HandRunSweep) {
    const char* dir = std::getenv("KILN_PPTX_SWEEP_DIR");
    if (!dir || !*dir) GTEST_SKIP() << "set KILN_PPTX_SWEEP_DIR to sweep a folder of decks";
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file() && e.path().extension() == ".pptx") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    expect_words_agree(files);
    const char* out = std::getenv("KILN_PPTX_SWEEP_OUT");
    if (!out || !*out) return;
    for (const auto& f : files) {
        auto doc = PptxDocument::from_archive(f);
        if (!doc) continue;
        const fs::path stem = fs::path(out) / f.stem();
        kiln_test::write_file(stem.string() + ".txt", doc->plain_text());
        kiln_test::write_file(stem.string() + ".md", doc->to_markdown());
    }
}
