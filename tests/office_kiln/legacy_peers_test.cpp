// Real DOC, XLS and PPT files against independent readers (catdoc, xls2csv and catppt from the
// catdoc package): the words they find must be in our text. Layout differs by design (sheet
// names as lines, no number formats, table marks as tabs), so words are compared, not lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "doc/doc_document.hpp"
#include "ppt/ppt_document.hpp"
#include "support/corpus.hpp"
#include "support/tools.hpp"
#include "xls/workbook.hpp"

namespace {

namespace fs = std::filesystem;
using office_kiln::cfb::CompoundFile;
using office_kiln::cfb::FileSource;

CompoundFile open_file(const fs::path& p) {
    auto source = FileSource::open(p);
    if (!source) throw std::runtime_error("cannot open " + p.string());
    auto cf = CompoundFile::open(std::move(*source));
    if (!cf) throw std::runtime_error(cf.error().message());
    return std::move(*cf);
}

// Words: runs of bytes that are not ASCII space or punctuation (UTF-8 letters stay whole).
std::map<std::string, int> words(std::string_view text) {
    std::map<std::string, int> out;
    std::string w;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80 || (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') ||
            (u >= 'a' && u <= 'z')) {
            w.push_back(c);
        } else if (!w.empty()) {
            ++out[w];
            w.clear();
        }
    }
    if (!w.empty()) ++out[w];
    return out;
}

// The share of the peer's words (with repeats) that our text holds.
double recall(std::string_view ours, std::string_view peer) {
    const auto a = words(ours), b = words(peer);
    int total = 0, found = 0;
    for (const auto& [w, n] : b) {
        total += n;
        const auto it = a.find(w);
        found += std::min(n, it == a.end() ? 0 : it->second);
    }
    return total ? static_cast<double>(found) / total : 1.0;
}

fs::path fixture(const char* name) {
    return fs::path(KILN_SOURCE_DIR) / "tests/fixtures/office/legacy" / name;
}

TEST(LegacyPeers, WordDocumentsWrittenByLibreOffice) {
    struct Case {
        const char* file;
        const char* text;
    };
    const Case cases[] = {
        {"legacy.doc",
         "Quarterly report\n"
         "Sales rose by 12 % in the \u201Cnorthern\u201D region \u2014 a record. Price: 5 \u20AC.\n"
         "Second paragraph with accents: caf\u00E9, na\u00EFve, \u00C6r\u00F8sk\u00F8bing; and "
         "Greek: \u03B1\u03B2\u03B3.\n"
         "Name\tValue\t\tApples\t42\t\tVisit  HYPERLINK \"http://example.com/\"the site for more.\n"
         "Last line.\n"},
        {"latin.doc",
         "Plain ASCII text only, written as one paragraph.\nAnother paragraph here.\n"},
    };
    for (const auto& c : cases) {
        auto cf = open_file(fixture(c.file));
        const auto doc = office_kiln::doc::DocDocument::read(cf);
        ASSERT_TRUE(doc) << doc.error().message();
        EXPECT_EQ(doc->text, c.text) << c.file;
        if (kiln_test::have_tool("catdoc")) {
            const auto peer = kiln_test::run_command(
                "catdoc -d utf-8 " + kiln_test::shell_quote(fixture(c.file).string()));
            EXPECT_GE(recall(doc->text, peer.output), 0.99) << c.file << "\n" << peer.output;
        }
    }
}

TEST(LegacyPeers, CorpusWorkbooksAndPresentations) {
    struct Case {
        const char* name;
        const char* tool; // the peer command, file name appended
        double min_recall;
    };
    // Dates show as serial numbers here and as dates in xls2csv, hence the lower bound for
    // workbooks.
    const Case cases[] = {
        {"Test97.xls", "xls2csv -d utf-8 -q0", 0.85},
        {"Rich.xls", "xls2csv -d utf-8 -q0", 0.95},
    };
    const auto files = kiln_test::corpus_files("office", {".xls"});
    if (files.empty()) GTEST_SKIP() << "no sample corpus";
    int compared = 0;
    for (const auto& c : cases) {
        const auto it = std::find_if(files.begin(), files.end(),
                                     [&](const fs::path& p) { return p.filename() == c.name; });
        if (it == files.end()) continue;
        auto cf = open_file(*it);
        const auto doc = office_kiln::xls::XlsDocument::read(cf);
        ASSERT_TRUE(doc) << doc.error().message();
        const std::string text = doc->plain_text();
        EXPECT_FALSE(text.empty()) << c.name;
        const std::string tool(c.tool);
        if (!kiln_test::have_tool(tool.substr(0, tool.find(' ')))) continue;
        const auto peer = kiln_test::run_command(tool + " " + kiln_test::shell_quote(it->string()));
        ASSERT_EQ(peer.status, 0) << c.name;
        EXPECT_GE(recall(text, peer.output), c.min_recall) << c.name;
        ++compared;
    }
    if (compared == 0) GTEST_SKIP() << "no corpus file or peer tool";
}

TEST(LegacyPeers, EveryCorpusPresentation) {
    const auto files = kiln_test::corpus_files("office", {".ppt"});
    if (files.empty()) GTEST_SKIP() << "no sample corpus";
    const bool peer = kiln_test::have_tool("catppt");
    for (const auto& f : files) {
        auto cf = open_file(f);
        const auto doc = office_kiln::ppt::PptDocument::read(cf);
        ASSERT_TRUE(doc) << f << ": " << doc.error().message();
        const std::string text = doc->plain_text();
        EXPECT_FALSE(text.empty()) << f;
        EXPECT_EQ(text.find('\r'), std::string::npos) << f;
        if (!peer) continue;
        const auto theirs =
            kiln_test::run_command("catppt -d utf-8 " + kiln_test::shell_quote(f.string()));
        ASSERT_EQ(theirs.status, 0) << f;
        size_t ours_words = 0, their_words = 0;
        for (const auto& [w, n] : words(text)) ours_words += n;
        for (const auto& [w, n] : words(theirs.output)) their_words += n;
        // catppt loses its way in the ZIP-bodied round-trip atoms that PowerPoint 2007 and
        // later write, and then finds next to nothing; its words are no measure there.
        if (their_words * 10 < ours_words) continue;
        EXPECT_GE(recall(text, theirs.output), 0.95) << f;
    }
}

} // namespace
