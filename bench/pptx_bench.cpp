// Reading presentations: a generated deck of 300 slides (title, bullets, a table, a picture
// shared by every slide, speaker notes) read from its bytes, and read then rendered as
// Markdown; reported as slides per second. A second size shows the cost stays linear, and a
// deck whose slide list repeats one slide many times shows repeats cost no re-reading. Set
// KILN_PPTX_DECK_OUT to a path to also write the 300-slide deck there, so other readers can
// be timed on the same bytes.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pptx/document.hpp"
#include "support/zip_builder.hpp"

namespace {

// Declares the prefixes a, r and p, and is spliced into the root tag of the presentation, slide
// and notes parts. A root without it would leave those prefixes undeclared, and the part would not
// be well-formed for a namespace-aware XML parser.
constexpr std::string_view kNs =
    R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" )"
    R"(xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main")";
// Ends in a slash because rels() appends the bare type name, such as "slide" or "image", straight
// after it.
constexpr std::string_view kRelBase =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// Builds a relationships part from {id, type, target} entries. The strings go in unescaped, so
// they must hold no XML special characters. Targets are relative to the folder of the part that
// owns the relationships.
std::string rels(const std::vector<std::array<std::string, 3>>& entries) {
    std::string s =
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
    for (const auto& [id, type, target] : entries)
        s += fmt::format(R"(<Relationship Id="{}" Type="{}{}" Target="{}"/>)", id, kRelBase, type,
                         target);
    return s + "</Relationships>";
}

// Lays out a text shape; `ph` and `paragraphs` are inserted as raw markup, not escaped. Positions
// are in EMU, 914400 to the inch, so the box starts half an inch from the left and is nine inches
// wide (8229600 / 914400) on the ten-inch slide that make_deck declares.
std::string shape(int id, std::string_view ph, int64_t y, std::string_view paragraphs) {
    return fmt::format(
        R"(<p:sp><p:nvSpPr><p:cNvPr id="{}" name="Shape {}"/><p:cNvSpPr/><p:nvPr>{}</p:nvPr>)"
        R"(</p:nvSpPr><p:spPr><a:xfrm><a:off x="457200" y="{}"/><a:ext cx="8229600" cy="914400"/>)"
        R"(</a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom></p:spPr><p:txBody>)"
        R"(<a:bodyPr/><a:lstStyle/>{}</p:txBody></p:sp>)",
        id, id, ph, y, paragraphs);
}

// `text` is inserted unescaped, so callers must pass text without & or <. The default size of 2400
// is in hundredths of a point, that is 24 pt.
std::string run(std::string_view text,
                std::string_view rpr = R"(<a:rPr lang="en-US" sz="2400"/>)") {
    return fmt::format("<a:r>{}<a:t>{}</a:t></a:r>", rpr, text);
}

std::string slide_part(int n) {
    std::string body;
    // Five bullets whose levels alternate 0, 1, 0, 1, 0. Each has a plain run followed by a bold
    // coloured one, so a reader has to join two runs for one line of text.
    for (int i = 0; i < 5; ++i)
        body += fmt::format(R"(<a:p><a:pPr lvl="{}"/>{}{}</a:p>)", i % 2,
                            run(fmt::format("Point {} of slide {} with some words ", i, n)),
                            run("in bold", R"(<a:rPr lang="en-US" b="1"><a:solidFill>)"
                                           R"(<a:srgbClr val="1F4E79"/></a:solidFill></a:rPr>)"));
    // Four columns of 2057400 add up to the 8229600 width of the graphic frame below, and five
    // rows of 370840 to its 1854200 height. Change the rows or columns and the frame's size has to
    // follow.
    std::string table = "<a:tbl><a:tblPr/><a:tblGrid>";
    for (int c = 0; c < 4; ++c) table += R"(<a:gridCol w="2057400"/>)";
    table += "</a:tblGrid>";
    for (int r = 0; r < 5; ++r) {
        table += R"(<a:tr h="370840">)";
        for (int c = 0; c < 4; ++c)
            table +=
                fmt::format("<a:tc><a:txBody><a:bodyPr/><a:p>{}</a:p></a:txBody><a:tcPr/></a:tc>",
                            run(fmt::format("r{}c{}", r, c)));
        table += "</a:tr>";
    }
    table += "</a:tbl>";
    // The shape ids 1 to 5 are distinct within the slide. The picture's rId3 has to match the
    // image entry that make_deck writes into the slide's relationships.
    return fmt::format(
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><p:sld {}><p:cSld name="Slide {}">)"
        R"(<p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>)"
        R"(<p:grpSpPr/>{}{})"
        R"(<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id="4" name="Table"/><p:cNvGraphicFramePr/>)"
        R"(<p:nvPr/></p:nvGraphicFramePr><p:xfrm><a:off x="457200" y="4000000"/>)"
        R"(<a:ext cx="8229600" cy="1854200"/></p:xfrm><a:graphic><a:graphicData )"
        R"(uri="http://schemas.openxmlformats.org/drawingml/2006/table">{}</a:graphicData>)"
        R"(</a:graphic></p:graphicFrame><p:pic><p:nvPicPr><p:cNvPr id="5" name="Logo" )"
        R"(descr="Company logo"/><p:cNvPicPr/><p:nvPr/></p:nvPicPr><p:blipFill>)"
        R"(<a:blip r:embed="rId3"/><a:stretch><a:fillRect/></a:stretch></p:blipFill><p:spPr>)"
        R"(<a:xfrm><a:off x="8000000" y="100000"/><a:ext cx="914400" cy="914400"/></a:xfrm>)"
        R"(</p:spPr></p:pic></p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/>)"
        R"(</p:clrMapOvr></p:sld>)",
        kNs, n, shape(2, R"(<p:ph type="title"/>)", 274638, run(fmt::format("Slide {} title", n))),
        shape(3, R"(<p:ph idx="1"/>)", 1600200, body), table);
}

std::string notes_part(int n) {
    return fmt::format(
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><p:notes {}><p:cSld><p:spTree>)"
        R"(<p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>)"
        R"({}</p:spTree></p:cSld></p:notes>)",
        kNs,
        shape(2, R"(<p:ph type="body" idx="1"/>)", 0,
              "<a:p>" + run(fmt::format("Speaker notes for slide {}.", n)) + "</a:p>"));
}

// `slides` slide parts; the slide list names each `repeats` times.
std::vector<uint8_t> make_deck(int slides, int repeats = 1) {
    kiln_test::ZipBuilder z;
    // Slides, their notes and the relationships get their content types from the extension
    // defaults; the presentation part alone is named by an override.
    z.add(
        "[Content_Types].xml",
        R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
        R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
        R"(<Default Extension="xml" ContentType="application/xml"/><Default Extension="png" ContentType="image/png"/>)"
        R"(<Override PartName="/ppt/presentation.xml" ContentType="application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml"/></Types>)");
    // The package's entry point: a reader follows this relationship to the presentation, and from
    // there the slide list to the slides.
    z.add("_rels/.rels", rels({{"rId1", "officeDocument", "ppt/presentation.xml"}}));
    std::string ids;
    std::vector<std::array<std::string, 3>> pres_rels;
    // The whole list is repeated, not each entry in place: two slides with two repeats give 1, 2,
    // 1, 2. A repeated entry keeps both its id and its rId, so slide 1 is listed as id 256 with
    // rId11 every time.
    for (int k = 0; k < repeats; ++k)
        for (int n = 1; n <= slides; ++n)
            ids += fmt::format(R"(<p:sldId id="{}" r:id="rId{}"/>)", 255 + n, n + 10);
    // One relationship per slide part, however often the list names it. The offset of 10 must
    // match the one used for the list entries above.
    for (int n = 1; n <= slides; ++n)
        pres_rels.push_back(
            {fmt::format("rId{}", n + 10), "slide", fmt::format("slides/slide{}.xml", n)});
    z.add("ppt/presentation.xml",
          fmt::format(
              R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><p:presentation {}>)"
              R"(<p:sldIdLst>{}</p:sldIdLst><p:sldSz cx="9144000" cy="6858000"/></p:presentation>)",
              kNs, ids));
    z.add("ppt/_rels/presentation.xml.rels", rels(pres_rels));
    // One 64 KiB image that every slide shows.
    std::string image = std::string("\x89PNG\r\n\x1a\n", 8);
    // Fills up to 65536 bytes after the 8-byte signature. Each byte is the top one of a 32-bit
    // product that wraps around, so the filler is the same in every run: i = 0 gives 0x00 and i =
    // 1 gives 0x9E.
    for (uint32_t i = 0; image.size() < 65536; ++i)
        image.push_back(static_cast<char>(i * 2654435761u >> 24));
    // Stored without deflate, so the picture adds its full 64 KiB to the archive, and to the bytes
    // processed that read_deck reports.
    z.add("ppt/media/image1.png", image, {.deflate = false});
    for (int n = 1; n <= slides; ++n) {
        z.add(fmt::format("ppt/slides/slide{}.xml", n), slide_part(n));
        // Targets climb out of ppt/slides, so ../media/image1.png is ppt/media/image1.png. The
        // slide's XML never mentions rId2; this entry is what ties the notes to the slide.
        z.add(fmt::format("ppt/slides/_rels/slide{}.xml.rels", n),
              rels({{"rId2", "notesSlide", fmt::format("../notesSlides/notesSlide{}.xml", n)},
                    {"rId3", "image", "../media/image1.png"}}));
        z.add(fmt::format("ppt/notesSlides/notesSlide{}.xml", n), notes_part(n));
    }
    return z.build();
}

// Keeps each built deck for the life of the process, because the library may call a benchmark
// function several times while it settles the iteration count. The returned reference stays valid
// when further decks are added, since a std::map does not move its elements.
const std::vector<uint8_t>& deck(int slides, int repeats = 1) {
    static std::map<std::pair<int, int>, std::vector<uint8_t>> decks;
    auto [it, inserted] = decks.try_emplace({slides, repeats});
    if (inserted) {
        it->second = make_deck(slides, repeats);
        // Runs when the deck is first built, so the file is written once even though two
        // benchmarks share the 300-slide deck.
        if (const char* out = std::getenv("KILN_PPTX_DECK_OUT");
            out && slides == 300 && repeats == 1)
            std::ofstream(out, std::ios::binary)
                .write(reinterpret_cast<const char*>(it->second.data()),
                       static_cast<std::streamsize>(it->second.size()));
    }
    return it->second;
}

// Shared body of the three benchmarks. The deck is fetched before the loop, so building it is not
// timed.
void read_deck(benchmark::State& state, bool markdown, int repeats) {
    const int slides = static_cast<int>(state.range(0));
    const std::vector<uint8_t>& bytes = deck(slides, repeats);
    size_t out = 0;
    for (auto _ : state) {
        auto doc = office_kiln::pptx::PptxDocument::from_archive(bytes);
        // Expects one slide per part, not per list entry: 30 parts listed 100 times must give 30
        // slides, not 3000. A mismatch ends the run with an error instead of reporting a time for
        // a wrong result.
        if (!doc || static_cast<int>(doc->slides.size()) != slides) {
            state.SkipWithError("reading failed");
            return;
        }
        // The sizes are summed and handed to DoNotOptimize after the loop, so the compiler cannot
        // drop the rendering as unused.
        if (markdown) out += doc->to_markdown().size();
        benchmark::DoNotOptimize(doc);
    }
    benchmark::DoNotOptimize(out);
    // The library multiplies the value by the iterations and divides by the time: 300 slides over
    // 10 iterations in 2 s show as 1500 per second. Repeated list entries do not count.
    state.counters["slides_per_second"] = benchmark::Counter(
        static_cast<double>(slides), benchmark::Counter::kIsIterationInvariantRate);
    // Counts the size of the zip archive, not of the XML unpacked from it.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_PptxRead(benchmark::State& state) {
    read_deck(state, false, 1);
}
void BM_PptxReadToMarkdown(benchmark::State& state) {
    read_deck(state, true, 1);
}
// 30 slide parts listed 100 times each: the repeats are left out without being read again.
void BM_PptxRepeatedSlideList(benchmark::State& state) {
    read_deck(state, false, 100);
}

} // namespace

// The second size is four times the first, so with linear cost the time grows about fourfold and
// slides per second stay level.
BENCHMARK(BM_PptxRead)->Arg(300)->Arg(1200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PptxReadToMarkdown)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PptxRepeatedSlideList)->Arg(30)->Unit(benchmark::kMillisecond);
