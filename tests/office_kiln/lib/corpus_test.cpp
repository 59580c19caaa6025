// Real-world office files through the C interface: every sampled file opens or answers a
// clear code, what opens gives text, HTML and IR JSON that parses, and its text holds the words
// that independent readers find (catppt, catdoc and xls2csv from catdoc; python3-docx and
// python3-openpyxl), so that text a reader loses fails here.
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cfb/byte_source.hpp"
#include "cfb/compound_file.hpp"
#include "office_kiln.h"
#include "support/corpus.hpp"
#include "support/tools.hpp"
#include "xls/workbook.hpp"

namespace {

namespace fs = std::filesystem;

TEST(OfficeCorpus, SampledFilesOpenOrAnswerACode) {
    const auto files = kiln_test::corpus_files(
        "office", {".docx", ".xlsx", ".xlsm", ".pptx", ".doc", ".xls", ".ppt"});
    if (files.empty()) GTEST_SKIP() << "no sample corpus";
    // A few files of each extension keep the sanitizer run short.
    std::map<std::string, int> taken;
    int opened = 0;
    for (const auto& f : files) {
        if (++taken[f.extension().string()] > 3) continue;
        int err = -1;
        OfficeDocumentHandle doc = office_document_open(f.c_str(), &err);
        if (!doc) {
            EXPECT_TRUE(err == 2 || err == 3 || err == 5 || err == 6) << f << ": " << err;
            continue;
        }
        ++opened;
        EXPECT_EQ(err, 0);
        for (auto render : {office_document_plain_text, office_document_to_markdown,
                            office_document_to_html, office_document_to_ir_json}) {
            err = -1;
            char* s = render(doc, &err);
            ASSERT_TRUE(s) << f;
            EXPECT_EQ(err, 0);
            if (render == office_document_to_ir_json) {
                EXPECT_TRUE(nlohmann::json::accept(s)) << f;
            }
            office_kiln_free_string(s);
        }
        office_document_free(doc);
    }
    EXPECT_GT(opened, 0);
}

// Decimal numbers with their trailing fraction zeros dropped ("0.10300" and "0.103", "2.0" and
// "2"): a peer that shows stored values and one that shows them through their number format
// name the same number.
std::string canonical_numbers(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (size_t i = 0; i < text.size();) {
        if (!digit(text[i])) {
            out += text[i++];
            continue;
        }
        size_t j = i;
        while (j < text.size() && digit(text[j])) ++j;
        size_t k = j;
        if (j + 1 < text.size() && text[j] == '.' && digit(text[j + 1])) {
            k = j + 1;
            while (k < text.size() && digit(text[k])) ++k;
            size_t end = k;
            while (end > j + 1 && text[end - 1] == '0') --end;
            out.append(text.substr(i, j - i));
            if (end > j + 1) out.append(text.substr(j, end - j));
        } else {
            out.append(text.substr(i, j - i));
        }
        i = k;
    }
    return out;
}

// Words as the text-agreement measure takes them: runs of letters, digits and underscores,
// ASCII letters folded to lower case; any byte of a multi-byte character counts as a letter.
std::map<std::string, int> words(std::string_view raw, bool numbers = true) {
    const std::string text = canonical_numbers(raw);
    std::map<std::string, int> out;
    std::string w;
    auto flush = [&] {
        if (!w.empty() && (numbers || w.find_first_not_of("0123456789") != std::string::npos))
            ++out[w];
        w.clear();
    };
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80 || (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || u == '_')
            w.push_back(c);
        else if (u >= 'A' && u <= 'Z')
            w.push_back(static_cast<char>(u - 'A' + 'a'));
        else
            flush();
    }
    flush();
    return out;
}

struct Agreement {
    double f1 = 0;
    size_t ours = 0, theirs = 0;
    double recall = 0; // the share of the peer's words that ours hold
};

Agreement agreement(std::string_view ours, std::string_view theirs, bool numbers) {
    const auto a = words(ours, numbers), b = words(theirs, numbers);
    Agreement r;
    size_t common = 0;
    for (const auto& [w, n] : a) {
        r.ours += n;
        if (const auto it = b.find(w); it != b.end()) common += std::min(n, it->second);
    }
    for (const auto& [w, n] : b) r.theirs += n;
    r.recall = r.theirs ? double(common) / r.theirs : 1.0;
    if (r.ours == 0 && r.theirs == 0) {
        r.f1 = 1;
    } else if (common > 0) {
        const double p = double(common) / r.ours, rc = double(common) / r.theirs;
        r.f1 = 2 * p * rc / (p + rc);
    }
    return r;
}

// The independent reader of each extension: the command (the file's quoted path appended) and
// the tool that must be installed.
struct Peer {
    std::string command;
    std::string tool;
};

std::optional<Peer> peer_for(const fs::path& file) {
    std::string ext = file.extension().string();
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string script =
        "/usr/bin/python3 " +
        kiln_test::shell_quote(
            (fs::path(KILN_SOURCE_DIR) / "tests/support/office_text_peer.py").string());
    if (ext == ".ppt") return Peer{"catppt -d utf-8", "catppt"};
    if (ext == ".doc") return Peer{"catdoc -d utf-8 -w", "catdoc"};
    if (ext == ".xls") return Peer{"xls2csv -d utf-8 -q0", "xls2csv"};
    if (ext == ".docx") return Peer{script, "docx"};
    if (ext == ".xlsx" || ext == ".xlsm") return Peer{script, "openpyxl"};
    return std::nullopt;
}

bool peer_installed(const Peer& peer) {
    if (peer.tool == "docx" || peer.tool == "openpyxl")
        return kiln_test::run_command("/usr/bin/python3 -c 'import " + peer.tool + "'").status == 0;
    return kiln_test::have_tool(peer.tool);
}

// Below this word F1 against the peer a file has lost text (or shows words that are not there).
constexpr double kMinF1 = 0.9;

// What the peer's text is compared with. For a workbook, the cell texts of its sheets, as
// xls2csv writes them (without the sheet names that our text holds); for every other file our
// plain text.
std::string our_text(const fs::path& file) {
    if (file.extension() == ".xls") {
        auto source = office_kiln::cfb::FileSource::open(file);
        if (!source) return {};
        auto cf = office_kiln::cfb::CompoundFile::open(std::move(*source));
        if (!cf) return {};
        const auto doc = office_kiln::xls::XlsDocument::read(*cf);
        if (!doc) return {};
        std::string out;
        for (const auto& sheet : doc->sheets)
            for (const auto& cell : sheet.cells) {
                cell.value.append_display_string(out);
                out += '\n';
            }
        return out;
    }
    int err = -1;
    char* text = office_extract_text(file.c_str(), &err);
    if (!text) return {};
    std::string out(text);
    office_kiln_free_string(text);
    return out;
}

TEST(OfficeCorpus, TextAgreesWithIndependentReaders) {
    const auto files =
        kiln_test::corpus_files("office", {".docx", ".xlsx", ".xlsm", ".doc", ".xls", ".ppt"});
    if (files.empty()) GTEST_SKIP() << "no sample corpus";
    std::map<std::string, bool> installed;
    int compared = 0;
    for (const auto& f : files) {
        const auto peer = peer_for(f);
        if (!peer) continue;
        auto [it, fresh] = installed.try_emplace(peer->tool, false);
        if (fresh) it->second = peer_installed(*peer);
        if (!it->second) continue;
        // Standard error is kept: catdoc's tools say there when they lack a file's code page.
        const auto theirs = kiln_test::run_command(
            "(" + peer->command + " " + kiln_test::shell_quote(f.string()) + " 2>&1)");
        ASSERT_EQ(theirs.output.find("Traceback"), std::string::npos) << theirs.output;
        if (theirs.status != 0) continue; // the peer cannot read it: nothing to compare with
        const bool xls = f.extension() == ".xls", ppt = f.extension() == ".ppt";
        const std::string ours = our_text(f);
        // Workbooks' numbers are compared without their format: we show the stored values of
        // binary workbooks (dates as serial numbers), xls2csv shows them through the formats.
        const Agreement a = agreement(ours, theirs.output, !xls);
        ++compared;
        // A peer that finds under a tenth of our words has failed to read the file (catppt
        // loses its way in the ZIP-bodied round-trip atoms of PowerPoint 2007 and later), and
        // one without the file's code page shows other characters; such a file is shown, not
        // judged.
        const bool no_charset = theirs.output.find("Cannot load charset") != std::string::npos;
        if (a.theirs * 10 < a.ours || no_charset) {
            std::printf("[ not judged ] %s: f1 %.3f, words %zu ours, %zu theirs%s\n",
                        f.filename().c_str(), a.f1, a.ours, a.theirs,
                        no_charset ? ", the peer lacks the code page" : "");
            continue;
        }
        // catppt reads the text of the slide lists only; the text boxes of slide drawings and
        // masters that we read too are not in its text. It must find nothing we lose.
        if (ppt) {
            std::printf("[ recall     ] %s: %.3f, f1 %.3f, words %zu ours, %zu theirs\n",
                        f.filename().c_str(), a.recall, a.f1, a.ours, a.theirs);
            EXPECT_GE(a.recall, kMinF1) << f;
            continue;
        }
        EXPECT_GE(a.f1, kMinF1) << f << ": words " << a.ours << " ours, " << a.theirs << " theirs";
    }
    if (compared == 0) GTEST_SKIP() << "no peer reader installed";
}

} // namespace
