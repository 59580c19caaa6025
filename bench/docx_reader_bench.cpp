// Throughput of the DOCX reader on a generated document of about 10 MB (deflated, as real DOCX
// files are): reading the package into the model, then its plain text or its Markdown. Figures
// are per byte of the DOCX file.
//
// KILN_DOCX_OUT=PATH also writes the generated file there, so other readers (python-docx) can
// be timed on the same bytes. KILN_DOCX_FILE=PATH benchmarks that file instead, and adds a
// single-iteration run for whole-process timing; KILN_DOCX_TEXT_OUT=PATH and
// KILN_DOCX_MARKDOWN_OUT=PATH write the plain text and the Markdown read from it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "core/namespaces.hpp"
#include "core/opc_writer.hpp"
#include "docx/document.hpp"
#include "docx/text_output.hpp"

namespace {

using namespace office_kiln;

// A synthetic Word document is assembled from a seeded word stream, packed with its styles and
// numbering, and read back by the benchmarks. Words picks the text and formatting, the append
// functions turn it into body markup, and make_docx enlarges that body until the package reaches
// the wanted size. The docx function holds the resulting bytes, or those of a file named in the
// environment, for all benchmarks of the process. Each benchmark fetches them before its loop, so
// generation and file reading stay out of the measured time.
constexpr std::string_view kWords[] = {
    "the",      "engine",   "reads",   "documents", "quickly", "table",    "section",
    "heading",  "numbered", "list",    "paragraph", "with",    "several",  "runs",
    "bold",     "italic",   "report",  "quarter",   "revenue", "growth",   "customer",
    "service",  "delivery", "across",  "regions",   "because", "although", "however",
    "planning", "budget",   "review",  "approved",  "draft",   "final",    "version",
    "appendix", "figure",   "summary", "analysis",  "results", "method",   "sample",
    "&amp;",    "€uro",     "naïve",   "日本語",    "straße",  "Ελληνικά", "data",
};

// A deterministic word stream, so every run benchmarks the same document.
class Words {
public:
    // Advances the state by three xor-shifts and uses the remainder as index, which stays inside
    // kWords when words are added or removed.
    std::string_view next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return kWords[state_ % std::size(kWords)];
    }
    // Gives a value from 0 to n - 1; n must not be zero. It takes a step from the same sequence as
    // next(), so adding or removing one roll changes all the text generated after it.
    uint64_t roll(uint64_t n) {
        next();
        return state_ % n;
    }

private:
    // Must not be zero: the xor-shifts would keep a zero state at zero, and each call would return
    // the first word.
    uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

void append_sentence(Words& w, std::string& out, int words) {
    for (int i = 0; i < words; ++i) {
        if (i) out += ' ';
        // Words go into the markup unescaped, which is why the ampersand in kWords is already
        // written as an entity. A new word must be valid XML text too.
        out += w.next();
    }
}

// The paragraph number n decides the style, list membership and hyperlink, while the word stream
// decides the number of runs, their formatting and their text.
void append_paragraph(Words& w, std::string& body, uint64_t n) {
    body += "<w:p>";
    // Headings are tested first, so paragraph 280, a multiple of both 40 and 7, becomes a heading
    // and not a list item. Paragraph 40 gets Heading2, since 40 % 3 is 1.
    if (n % 40 == 0)
        body += fmt::format(R"(<w:pPr><w:pStyle w:val="Heading{}"/></w:pPr>)", 1 + n % 3);
    else if (n % 7 == 0)
        body += fmt::format(R"(<w:pPr><w:numPr><w:ilvl w:val="{}"/><w:numId w:val="{}"/>)"
                            R"(</w:numPr><w:spacing w:after="120"/></w:pPr>)",
                            n % 3, 1 + n % 2);
    else
        body += R"(<w:pPr><w:spacing w:after="200" w:line="276" w:lineRule="auto"/></w:pPr>)";
    // At least two runs, so run 1, the one wrapped in a hyperlink, exists in every paragraph.
    const int runs = 2 + static_cast<int>(w.roll(4));
    for (int r = 0; r < runs; ++r) {
        if (n % 25 == 0 && r == 1) body += R"(<w:hyperlink w:anchor="top">)";
        body += "<w:r>";
        switch (w.roll(4)) {
        case 0: body += R"(<w:rPr><w:b/><w:sz w:val="24"/></w:rPr>)"; break;
        case 1: body += R"(<w:rPr><w:i/><w:color w:val="1F3864"/></w:rPr>)"; break;
        case 2: body += R"(<w:rPr><w:rFonts w:ascii="Calibri" w:hAnsi="Calibri"/></w:rPr>)"; break;
        default: break;
        }
        // Without the preserve attribute, the space added after the sentence could be dropped and
        // the words of neighbouring runs would join.
        body += R"(<w:t xml:space="preserve">)";
        append_sentence(w, body, 6 + static_cast<int>(w.roll(12)));
        body += " </w:t></w:r>";
        // Must repeat the condition that opened the hyperlink, or the markup would be unbalanced.
        if (n % 25 == 0 && r == 1) body += "</w:hyperlink>";
    }
    body += "</w:p>";
}

void append_table(Words& w, std::string& body) {
    body += R"(<w:tbl><w:tblPr><w:tblStyle w:val="TableGrid"/><w:tblW w:w="0" w:type="auto"/>)"
            R"(</w:tblPr><w:tblGrid><w:gridCol w:w="3000"/><w:gridCol w:w="3000"/>)"
            R"(<w:gridCol w:w="3000"/></w:tblGrid>)";
    for (int r = 0; r < 4; ++r) {
        body += "<w:tr>";
        for (int c = 0; c < 3; ++c) {
            body += R"(<w:tc><w:tcPr><w:tcW w:w="3000" w:type="dxa"/></w:tcPr><w:p><w:r><w:t>)";
            append_sentence(w, body, 1 + static_cast<int>(w.roll(4)));
            body += "</w:t></w:r></w:p></w:tc>";
        }
        body += "</w:tr>";
    }
    body += "</w:tbl>";
}

// Returns an empty vector when the package cannot be finished. The body, the paragraph number and
// the word stream carry over between attempts, so a larger attempt extends the previous body
// instead of starting again.
std::vector<uint8_t> make_docx(size_t target_bytes) {
    constexpr std::string_view kMain =
        "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";
    const std::string rel = std::string(core::ns::kTransitionalRelPrefix);
    // Deflate shrinks this markup about sixfold; grow the body until the package is near the
    // target, checking the compressed size only now and then.
    Words w;
    std::string body;
    uint64_t n = 0;
    // For a target of 10,000,000 bytes the body is first grown to 50,000,000, then to 55,000,000
    // and so on. The loop has no condition of its own and ends only through the returns below.
    for (size_t xml_target = target_bytes * 5;; xml_target += target_bytes / 2) {
        while (body.size() < xml_target) {
            append_paragraph(w, body, n++);
            // n has already been advanced here, so the first table follows the sixtieth paragraph
            // and none comes after the first.
            if (n % 60 == 0) append_table(w, body);
        }
        auto writer = core::OpcWriter::create();
        const std::string doc =
            R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
            R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
            R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><w:body>)" +
            body +
            R"(<w:sectPr><w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="1440" w:right="1440" )"
            R"(w:bottom="1440" w:left="1440" w:header="720" w:footer="720"/></w:sectPr></w:body></w:document>)";
        std::string styles =
            R"(<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)";
        // The style ids must match those written by append_paragraph. Outline levels count from
        // zero, so Heading1 has level 0.
        for (int h = 1; h <= 3; ++h)
            styles += fmt::format(
                R"(<w:style w:type="paragraph" w:styleId="Heading{0}"><w:name w:val="heading {0}"/>)"
                R"(<w:basedOn w:val="Normal"/><w:pPr><w:outlineLvl w:val="{1}"/></w:pPr></w:style>)",
                h, h - 1);
        styles += "</w:styles>";
        // List 1 points to the bulleted definition and list 2 to the numbered one.
        const std::string numbering =
            R"(<w:numbering xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
            R"(<w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:numFmt w:val="bullet"/></w:lvl>)"
            R"(<w:lvl w:ilvl="1"><w:numFmt w:val="bullet"/></w:lvl><w:lvl w:ilvl="2"><w:numFmt w:val="bullet"/></w:lvl></w:abstractNum>)"
            R"(<w:abstractNum w:abstractNumId="1"><w:lvl w:ilvl="0"><w:numFmt w:val="decimal"/></w:lvl>)"
            R"(<w:lvl w:ilvl="1"><w:numFmt w:val="lowerLetter"/></w:lvl><w:lvl w:ilvl="2"><w:numFmt w:val="lowerRoman"/></w:lvl></w:abstractNum>)"
            R"(<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num><w:num w:numId="2"><w:abstractNumId w:val="1"/></w:num></w:numbering>)";
        const auto main = *core::PartName::create("/word/document.xml");
        (void)writer->add_part(main, kMain, doc);
        (void)writer->add_part(
            *core::PartName::create("/word/styles.xml"),
            "application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml", styles);
        (void)writer->add_part(
            *core::PartName::create("/word/numbering.xml"),
            "application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml",
            numbering);
        // Targets are relative to the folder of the source part, so styles.xml means
        // /word/styles.xml. The package relationship below starts from the root and therefore
        // needs the word/ prefix.
        writer->add_part_relationship("/word/document.xml", rel + "styles", "styles.xml");
        writer->add_part_relationship("/word/document.xml", rel + "numbering", "numbering.xml");
        writer->package_rels.add_internal(core::ns::kOfficeDocumentRelType, "word/document.xml");
        auto bytes = writer->finish();
        if (!bytes) return {};
        if (bytes->size() >= target_bytes) return std::move(*bytes);
    }
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::vector<uint8_t>& docx() {
    static const std::vector<uint8_t> bytes = [] {
        // A named file takes precedence and returns at once, so KILN_DOCX_OUT has no effect
        // together with it.
        if (const char* file = std::getenv("KILN_DOCX_FILE")) return read_file(file);
        auto b = make_docx(10u * 1000 * 1000);
        if (const char* out = std::getenv("KILN_DOCX_OUT"))
            std::ofstream(out, std::ios::binary)
                .write(reinterpret_cast<const char*>(b.data()),
                       static_cast<std::streamsize>(b.size()));
        return b;
    }();
    return bytes;
}

// The facade's plain text: the body's text without its final line ends.
std::string plain_text(const docx::DocxDocument& d) {
    std::string text;
    docx::append_blocks_text(d.blocks, text);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

void BM_DocxReadPlainText(benchmark::State& state) {
    const auto& bytes = docx();
    size_t chars = 0;
    for (auto _ : state) {
        auto d = docx::DocxDocument::from_reader(std::span<const uint8_t>(bytes));
        if (!d) {
            state.SkipWithError(d.error().message().c_str());
            return;
        }
        // This is the length in bytes of the UTF-8 text, so a word such as 日本語 counts nine.
        chars = plain_text(*d).size();
        benchmark::DoNotOptimize(chars);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    state.counters["docx_MB"] = static_cast<double>(bytes.size()) / 1e6;
    state.counters["text_MB"] = static_cast<double>(chars) / 1e6;
    // The text is written after the loop from a separate read, which keeps file output out of the
    // timing. The library may call this function several times while it settles the iteration
    // count; each call then writes the file again.
    if (const char* out = std::getenv("KILN_DOCX_TEXT_OUT")) {
        auto d = docx::DocxDocument::from_reader(std::span<const uint8_t>(bytes));
        if (d) std::ofstream(out, std::ios::binary) << plain_text(*d) << '\n';
    }
    if (const char* out = std::getenv("KILN_DOCX_MARKDOWN_OUT")) {
        auto d = docx::DocxDocument::from_reader(std::span<const uint8_t>(bytes));
        if (d) std::ofstream(out, std::ios::binary) << d->to_markdown() << '\n';
    }
}
BENCHMARK(BM_DocxReadPlainText)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_DocxReadMarkdown(benchmark::State& state) {
    const auto& bytes = docx();
    for (auto _ : state) {
        auto d = docx::DocxDocument::from_reader(std::span<const uint8_t>(bytes));
        if (!d) {
            state.SkipWithError(d.error().message().c_str());
            return;
        }
        benchmark::DoNotOptimize(d->to_markdown().size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DocxReadMarkdown)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// One read of KILN_DOCX_FILE, for timing the whole process against a peer's.
void BM_DocxFileOnce(benchmark::State& state) {
    const auto& bytes = docx();
    for (auto _ : state) {
        auto d = docx::DocxDocument::from_reader(std::span<const uint8_t>(bytes));
        if (d) benchmark::DoNotOptimize(plain_text(*d).size());
    }
}
// The fixed count stops the library from repeating the read to reach a minimum time. Without
// KILN_DOCX_FILE, the time of the whole process would also include generating the document.
BENCHMARK(BM_DocxFileOnce)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
