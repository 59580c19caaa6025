// Document features on the real documents of the corpus, against independent readers: bookmark
// split plans against qpdf's outline, named destinations against pdfinfo -dests, form values
// against qpdf's form listing, page kinds against pdftotext and pdfimages (and image-only copies
// made with pdftoppm, img2pdf, gs and tiff2pdf), and the accessibility verdict against the
// catalog facts qpdf and pdfinfo report. Skips without the corpus or the tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "document/accessibility.hpp"
#include "document/classification.hpp"
#include "document/conversion_options.hpp"
#include "document/destinations.hpp"
#include "document/document.hpp"
#include "document/outline_split.hpp"
#include "source.hpp"
#include "support/corpus.hpp"
#include "support/tools.hpp"
#include "text/char_classes.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::unique_ptr<PdfDocument> open_file(const fs::path& p) {
    auto bytes = kiln_test::read_file(p);
    auto doc = PdfDocument::open(PdfSource::memory(Bytes(bytes.begin(), bytes.end())));
    return doc ? std::move(*doc) : nullptr;
}

std::string quoted(const fs::path& p) {
    return kiln_test::shell_quote(p.string());
}

std::optional<json> qpdf_json(const fs::path& p, const std::string& keys) {
    const auto r = kiln_test::run_command(fmt::format("qpdf --json {} {}", keys, quoted(p)));
    if (r.output.empty()) return std::nullopt;
    json j = json::parse(r.output, nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

// The documents of the plain-text check.
const char* const kTextDocs[] = {
    "texlive-latex-base-doc/fntguide.pdf",
    "cups-filters/form_english.pdf",
    "python-reportlab-doc/reportlab-userguide.pdf",
};

// ---- Bookmarks and destinations -----------------------------------------------------------

// The page of a qpdf outline entry: its destpageposfrom1, else the page its destination array
// (or the /D of a destination dictionary) names, looked up in qpdf's page list.
std::optional<uint64_t> qpdf_entry_page(const json& entry,
                                        const std::map<std::string, uint64_t>& pages) {
    if (entry.contains("destpageposfrom1") && entry["destpageposfrom1"].is_number())
        return entry["destpageposfrom1"].get<uint64_t>() - 1;
    json dest = entry.value("dest", json());
    if (dest.is_object() && dest.contains("/D")) dest = dest["/D"];
    if (!dest.is_array() || dest.empty() || !dest[0].is_string()) return std::nullopt;
    const auto it = pages.find(dest[0].get<std::string>());
    if (it == pages.end()) return std::nullopt;
    return it->second;
}

TEST(DocFeaturesCorpus, SplitPlansFollowQpdfOutlines) {
    if (!kiln_test::sample_corpus_dir()) GTEST_SKIP() << "no sample corpus";
    if (!kiln_test::have_tools({"qpdf"})) GTEST_SKIP() << "qpdf not installed";
    size_t with_outline = 0, without = 0;
    // qpdf's JSON of a whole file is slow on the large manuals: the sweep samples the corpus.
    const auto files = kiln_test::corpus_files("pdf", {".pdf"});
    for (size_t i = 0; i < files.size(); i += kiln_test::corpus_stride()) {
        const fs::path& path = files[i];
        const auto outline = qpdf_json(path, "--json-key=outlines");
        if (!outline || !(*outline)["outlines"].is_array()) continue;
        auto doc = open_file(path);
        if (!doc) continue;
        auto plan = plan_split_by_bookmarks(*doc);
        const json& entries = (*outline)["outlines"];
        if (entries.empty()) {
            ++without;
            ASSERT_FALSE(plan) << path;
            EXPECT_EQ(plan.error().message(), "Invalid operation: document has no "
                                              "bookmarks/outline; use a plain per-page split "
                                              "instead")
                << path;
            continue;
        }
        ++with_outline;
        const auto listing = qpdf_json(path, "--json-key=pages");
        ASSERT_TRUE(listing) << path;
        std::map<std::string, uint64_t> pages;
        for (const json& p : (*listing)["pages"])
            pages[p["object"].get<std::string>()] = pages.size();
        std::vector<SplitPoint> points;
        for (const json& e : entries)
            if (const auto page = qpdf_entry_page(e, pages))
                points.push_back({*page, e.value("title", std::string())});
        std::stable_sort(points.begin(), points.end(),
                         [](const SplitPoint& a, const SplitPoint& b) { return a.page < b.page; });
        std::vector<SplitPoint> firsts;
        for (const SplitPoint& p : points)
            if (firsts.empty() || firsts.back().page != p.page) firsts.push_back(p);
        if (firsts.empty()) {
            EXPECT_FALSE(plan) << path;
            continue;
        }
        ASSERT_TRUE(plan) << path << ": " << plan.error().message();
        EXPECT_EQ(*plan, build_split_ranges(firsts, pages.size())) << path;
    }
    if (with_outline + without == 0) GTEST_SKIP() << "no readable documents";
    std::cout << with_outline << " documents with an outline, " << without << " without\n";
}

// pdfinfo prints a name's bytes as they are only when they are plain ASCII: a name holding a
// UTF-16 text (lshort.pdf's "page." followed by an Arabic page label in UTF-16) comes out
// converted, so it cannot be looked up by what pdfinfo prints. Every stride-th file is read, as
// the other whole-corpus sweeps do (all names of all files take minutes under the sanitizers).
TEST(DocFeaturesCorpus, NamedDestinationsResolveToPdfinfosPages) {
    if (!kiln_test::sample_corpus_dir()) GTEST_SKIP() << "no sample corpus";
    if (!kiln_test::have_tools({"pdfinfo"})) GTEST_SKIP() << "pdfinfo not installed";
    size_t names = 0;
    const auto files = kiln_test::corpus_files("pdf", {".pdf"});
    for (size_t f = 0; f < files.size(); f += kiln_test::corpus_stride()) {
        const fs::path& path = files[f];
        const auto listing = kiln_test::run_command("pdfinfo -dests " + quoted(path));
        std::istringstream lines(listing.output);
        std::string line;
        std::getline(lines, line); // the heading
        std::unique_ptr<PdfDocument> doc;
        while (std::getline(lines, line)) {
            // "   1 [ XYZ  125  716 null      ] "Doc-Start""
            const size_t q = line.find(" \"");
            if (q == std::string::npos || line.back() != '"') continue;
            const std::string name = line.substr(q + 2, line.size() - q - 3);
            if (!std::ranges::all_of(name, [](char c) { return c >= 0x20 && c < 0x7f; })) continue;
            const uint64_t page = std::stoull(line);
            if (!doc) doc = open_file(path);
            ASSERT_TRUE(doc) << path;
            // pdfinfo prints the name's bytes as they are; ours are looked up the same way.
            auto r = resolve_destination(*doc, Object::string(name));
            ASSERT_TRUE(r) << path << " " << name;
            EXPECT_EQ(*r, ResolvedDestination::at_page(page - 1)) << path << " " << name;
            ++names;
        }
    }
    if (names == 0) GTEST_SKIP() << "no named destinations in the corpus";
    std::cout << names << " named destinations\n";
}

// ---- Form values --------------------------------------------------------------------------

TEST(DocFeaturesCorpus, VisibleFieldsShowQpdfsValues) {
    if (!kiln_test::sample_corpus_dir()) GTEST_SKIP() << "no sample corpus";
    if (!kiln_test::have_tools({"qpdf"})) GTEST_SKIP() << "qpdf not installed";
    size_t fields = 0;
    for (const fs::path& path : kiln_test::corpus_files("pdf", {".pdf"})) {
        // Starting qpdf for every file of the corpus made this one of the longest tests; only a
        // catalog with /AcroForm can have fields, so qpdf is asked about those, and about every
        // file whose catalog we cannot read (a form we fail to open still fails the test).
        auto doc = open_file(path);
        if (doc) {
            const auto catalog = doc->catalog();
            if (catalog && catalog->is_dictionary() && !catalog->as_dict()->get("AcroForm"))
                continue;
        }
        const auto form = qpdf_json(path, "--json-key=acroform");
        if (!form || !(*form)["acroform"]["fields"].is_array() ||
            (*form)["acroform"]["fields"].empty())
            continue;
        ASSERT_TRUE(doc) << path;
        std::map<uint64_t, std::string> page_text;
        std::map<uint64_t, std::vector<std::string>> page_spans;
        for (const json& f : (*form)["acroform"]["fields"]) {
            const json& annot = f["annotation"];
            const int flags = annot.value("annotationflags", 0);
            if (flags & 0x23) continue;
            const uint64_t page = f.value("pageposfrom1", 0u) - 1;
            if (!page_spans.contains(page)) {
                for (const auto& s : doc->annotation_spans(page))
                    page_spans[page].push_back(s.text);
                auto text = doc->page_plain_text(page, ConversionOptions{});
                page_text[page] = text ? *text : "";
            }
            std::optional<std::string> want;
            const std::string type = f.value("fieldtype", "");
            // qpdf writes text strings as "u:" and their text.
            std::string value = f["value"].is_string() ? f["value"].get<std::string>() : "";
            if (value.starts_with("u:")) value.erase(0, 2);
            if (f.value("ischeckbox", false) || f.value("isradiobutton", false)) {
                const std::string state = annot.value("appearancestate", "");
                if (!state.empty() && state != "/Off") want = "[x]";
            } else if (type == "/Tx" && (f.value("fieldflags", 0) & 8192)) {
                want = "********";
            } else if (type == "/Tx" && !value.empty()) {
                const size_t first = value.find_first_not_of(" \t\r\n");
                if (first != std::string::npos)
                    want = value.substr(first, value.find_last_not_of(" \t\r\n") + 1 - first);
            }
            if (!want || want->empty()) continue;
            ++fields;
            const auto& spans = page_spans[page];
            // A long value is cut to what its box can show: at least 64 characters stay.
            const bool shown = std::any_of(spans.begin(), spans.end(), [&](const std::string& s) {
                return s == *want || (s.size() >= 64 && want->starts_with(s));
            });
            EXPECT_TRUE(shown) << path << " field " << f.value("fullname", "") << " wants "
                               << *want;
            EXPECT_NE(page_text[page].find(want->substr(0, 64)), std::string::npos)
                << path << " field " << f.value("fullname", "") << " not in plain text";
        }
    }
    if (fields == 0) GTEST_SKIP() << "no filled visible fields in the corpus";
    std::cout << fields << " field values\n";
}

// ---- Classification -----------------------------------------------------------------------

size_t letters(const std::string& text) {
    size_t n = 0;
    util::for_each_code_point(text, [&](char32_t c) { n += text::is_letter(c) ? 1 : 0; });
    return n;
}

// pdftotext's text of every page, and pdfimages' count of images on every page: one run of
// each for the whole document (a run per page made this test one of the longest).
std::vector<std::string> peer_page_texts(const fs::path& path) {
    const std::string all =
        kiln_test::run_command(fmt::format("pdftotext {} -", quoted(path))).output;
    std::vector<std::string> pages;
    size_t from = 0;
    for (size_t at; (at = all.find('\f', from)) != std::string::npos; from = at + 1)
        pages.push_back(all.substr(from, at - from));
    return pages;
}

std::map<uint64_t, size_t> peer_page_images(const fs::path& path) {
    const std::string list =
        kiln_test::run_command(fmt::format("pdfimages -list {}", quoted(path))).output;
    std::map<uint64_t, size_t> counts; // by one-based page, from the first column
    std::istringstream lines(list);
    std::string line;
    for (size_t n = 0; std::getline(lines, line); ++n) {
        if (n < 2) continue; // the heading and its rule
        std::istringstream fields(line);
        uint64_t page = 0;
        if (fields >> page) ++counts[page];
    }
    return counts;
}

TEST(DocFeaturesCorpus, PageKindsAgreeWithTextAndImageListings) {
    const auto dir = kiln_test::sample_corpus_dir();
    if (!dir) GTEST_SKIP() << "no sample corpus";
    if (!kiln_test::have_tools({"pdftotext", "pdfimages", "gs"}))
        GTEST_SKIP() << "poppler or gs not installed";
    size_t checked = 0;
    for (const char* name : kTextDocs) {
        const fs::path path = *dir / "pdf" / name;
        if (!fs::exists(path)) continue;
        auto doc = open_file(path);
        ASSERT_TRUE(doc) << name;
        const uint64_t count = *doc->page_count();
        const std::vector<std::string> peer_texts = peer_page_texts(path);
        ASSERT_EQ(peer_texts.size(), count) << name;
        const std::map<uint64_t, size_t> peer_images = peer_page_images(path);
        for (uint64_t page = 0; page < count; ++page) {
            auto c = classify_page(*doc, page);
            ASSERT_TRUE(c) << name << " page " << page;
            const size_t peer_letters = letters(peer_texts[page]);
            const auto listed = peer_images.find(page + 1);
            const size_t images = listed == peer_images.end() ? 0 : listed->second;
            const std::string why = fmt::format("{} page {}: {} letters, {} images: {}", name, page,
                                                peer_letters, images, debug_text(*c));
            if (peer_letters >= 24 && images == 0) {
                ++checked;
                if (c->kind == PageKind::TextLayer) continue;
                // Only the text-quality test or the garbled share may overturn the text layer.
                const bool explained = c->reason == ClassificationReason::TextLayerBelowThreshold ||
                                       c->reason == ClassificationReason::GlyphMappingMissing;
                std::cout << "disagrees: " << why << "\n";
                EXPECT_TRUE(explained) << why;
            } else if (peer_letters == 0 && images == 0) {
                const std::string bbox =
                    kiln_test::run_command(fmt::format("gs -q -dNOPAUSE -dBATCH -sDEVICE=bbox "
                                                       "-dFirstPage={0} -dLastPage={0} {1} 2>&1",
                                                       page + 1, quoted(path)))
                        .output;
                if (bbox.find("%%BoundingBox: 0 0 0 0") != std::string::npos) {
                    ++checked;
                    EXPECT_EQ(c->kind, PageKind::Empty) << why;
                }
            }
        }
    }
    if (checked == 0) GTEST_SKIP() << "none of the documents is in the corpus";
}

TEST(DocFeaturesCorpus, ImageOnlyCopiesAreScanned) {
    const auto dir = kiln_test::sample_corpus_dir();
    if (!dir) GTEST_SKIP() << "no sample corpus";
    if (!kiln_test::have_tools({"pdftoppm", "img2pdf", "gs", "tiff2pdf"}))
        GTEST_SKIP() << "pdftoppm, img2pdf, gs or tiff2pdf not installed";
    kiln_test::TempDir tmp;
    size_t made = 0;
    for (const char* name : kTextDocs) {
        const fs::path path = *dir / "pdf" / name;
        if (!fs::exists(path)) continue;
        auto doc = open_file(path);
        const uint64_t count = doc ? *doc->page_count() : 0;
        // Twenty pages spread over the three documents: seven of each, the first pages first.
        for (uint64_t page = 0; page < count && page < 7 && made < 20; ++page, ++made) {
            const std::string stem = tmp.file(fmt::format("p{}", made));
            ASSERT_EQ(
                kiln_test::run_command(
                    fmt::format("pdftoppm -jpeg -r 50 -f {0} -l {0} -singlefile {1} {2} && img2pdf "
                                "{2}.jpg -o {2}-jpeg.pdf",
                                page + 1, quoted(path), stem))
                    .status,
                0);
            ASSERT_EQ(kiln_test::run_command(
                          fmt::format(
                              "gs -q -dNOPAUSE -dBATCH -sDEVICE=tiffg4 -r100 -dFirstPage={0} "
                              "-dLastPage={0} -sOutputFile={2}.tif {1} && tiff2pdf -o {2}-fax.pdf "
                              "{2}.tif",
                              page + 1, quoted(path), stem))
                          .status,
                      0);
            for (const auto& [suffix, confidence, codec] :
                 {std::tuple{"-jpeg.pdf", 0.85f, ImageCodec::Dct},
                  std::tuple{"-fax.pdf", 0.95f, ImageCodec::Ccitt}}) {
                auto copy = open_file(stem + suffix);
                ASSERT_TRUE(copy) << stem << suffix;
                auto c = classify_page(*copy, 0);
                ASSERT_TRUE(c) << stem << suffix;
                const std::string why =
                    fmt::format("{} page {} {}: {}", name, page, suffix, debug_text(*c));
                EXPECT_EQ(c->kind, PageKind::Scanned) << why;
                EXPECT_EQ(c->reason, ClassificationReason::NoTextLayerPresent) << why;
                EXPECT_EQ(c->confidence, confidence) << why;
                EXPECT_EQ(c->signals.codec, codec) << why;
            }
        }
    }
    if (made == 0) GTEST_SKIP() << "none of the documents is in the corpus";
}

// ---- Accessibility ------------------------------------------------------------------------

TEST(DocFeaturesCorpus, AccessibilityVerdictFollowsCatalogFacts) {
    if (!kiln_test::sample_corpus_dir()) GTEST_SKIP() << "no sample corpus";
    if (!kiln_test::have_tools({"qpdf", "pdfinfo"}))
        GTEST_SKIP() << "qpdf or pdfinfo not installed";
    size_t checked = 0, valid = 0;
    // Every file costs several peer runs: the sweep samples the corpus as the others do.
    const auto files = kiln_test::corpus_files("pdf", {".pdf"});
    for (size_t f = 0; f < files.size(); f += kiln_test::corpus_stride()) {
        const fs::path& path = files[f];
        // Only the objects needed are asked for: the trailer, the catalog and what it names.
        const auto fetch = [&](const std::string& which) -> json {
            const auto j = qpdf_json(path, "--json-key=qpdf --json-object=" + which);
            if (!j || !(*j)["qpdf"].is_array() || (*j)["qpdf"].size() < 2) return json();
            for (const auto& [key, value] : (*j)["qpdf"][1].items())
                if (key == "trailer" || key.starts_with("obj:"))
                    return value.value("value", json());
            return json();
        };
        const json trailer = fetch("trailer");
        if (!trailer.is_object() || !trailer.contains("/Root")) continue;
        const auto object = [&](const json& v) -> json {
            if (v.is_string()) {
                const std::string s = v.get<std::string>();
                if (s.size() > 2 && s.ends_with(" R")) return fetch(s.substr(0, s.find(' ')));
            }
            return v;
        };
        const json catalog = object(trailer["/Root"]);
        if (!catalog.is_object()) continue;
        const json mark = object(catalog.value("/MarkInfo", json()));
        const json prefs = object(catalog.value("/ViewerPreferences", json()));
        const bool marked = mark.is_object() && mark.value("/Marked", json()) == json(true);
        const bool display =
            prefs.is_object() && prefs.value("/DisplayDocTitle", json()) == json(true);
        const bool facts =
            marked && catalog.contains("/StructTreeRoot") && catalog.contains("/Lang") && display;
        const std::string info = kiln_test::run_command("pdfinfo " + quoted(path)).output;
        const bool titled =
            info.find("\nTitle:") != std::string::npos || info.starts_with("Title:");
        auto doc = open_file(path);
        if (!doc) continue;
        auto report = validate_pdf_ua(*doc, UaOptions{true}, false);
        ASSERT_TRUE(report) << path;
        if (!facts) {
            EXPECT_FALSE(report->compliant) << path;
        } else if (titled) {
            EXPECT_TRUE(report->compliant) << path;
        }
        ++checked;
        valid += report->compliant;
    }
    if (checked == 0) GTEST_SKIP() << "no readable documents";
    std::cout << checked << " documents, " << valid << " valid\n";
}

} // namespace
} // namespace pdf_kiln
