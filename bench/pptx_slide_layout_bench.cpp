// Slides whose text stands where their layouts put it, in process, on decks built here:
//   BM_PptxReadLayouts/N  reading a deck of N slides, each on a layout of its own whose eight
//                         placeholders give their levels margins in their own list styles
//                         (every layout is read as the slides on it are read)
//   BM_PptxBoxesToPdf/N   converting a deck of N slides, each with a text box of twelve
//                         paragraphs that wrap over several lines, to PDF
// Reported as slides per second; two sizes show the cost stays linear.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "converters/office/office_to_pdf.hpp"
#include "office_kiln/pptx/deck_builder.hpp"
#include "pptx/document.hpp"

namespace {

namespace deck = kiln_test::pptx;

// Ends in a slash so that a type name can be appended. A string_view has no + with a literal,
// hence the std::string made from it in layouts_deck.
constexpr std::string_view kRels = "http://schemas.openxmlformats.org/officeDocument/2006/"
                                   "relationships/";

// The vertical offset grows by 600000 with each id, the same as the height, so consecutive ids
// stack without overlapping: id 2 starts at 1657200 and id 3 at 2257200. `body` follows the body
// properties directly, so it may open with a list style, as the layouts' does, or with paragraphs.
std::string placeholder(int id, std::string_view ph, std::string_view body) {
    return fmt::format(R"(<p:sp><p:nvSpPr><p:cNvPr id="{}" name="P{}"/><p:cNvSpPr/><p:nvPr>{})"
                       R"(</p:nvPr></p:nvSpPr><p:spPr>{}</p:spPr><p:txBody><a:bodyPr/>{})"
                       R"(</p:txBody></p:sp>)",
                       id, id, ph, deck::xfrm(457200, 457200 + id * 600000, 8229600, 600000), body);
}

std::string layout_part() {
    std::string list_style = "<a:lstStyle>";
    // List styles name their levels from 1 to 9, each 342900 further in, so level 3 has a margin
    // of 1028700. The negative indent hangs the first line a quarter of an inch to the left of
    // that margin.
    for (int level = 1; level <= 9; ++level)
        list_style += fmt::format(R"(<a:lvl{}pPr marL="{}" indent="-228600"><a:defRPr sz="2000"/>)"
                                  R"(</a:lvl{}pPr>)",
                                  level, level * 342900, level);
    // The format requires at least one paragraph in a text body, so an empty one follows the list
    // style.
    list_style += "</a:lstStyle><a:p><a:endParaRPr/></a:p>";
    std::string tree = placeholder(2, R"(<p:ph type="title"/>)", list_style);
    // Seven body placeholders with idx 1 to 7 take ids 3 to 9, after the title's id 2.
    for (int i = 1; i < 8; ++i)
        tree += placeholder(2 + i, fmt::format(R"(<p:ph idx="{}"/>)", i), list_style);
    return deck::slide_xml(tree);
}

// The layout's XML is built once but stored under a new part name for each slide, so a reader that
// remembers layouts by part name still has to read all of them.
std::vector<uint8_t> layouts_deck(int slides) {
    deck::DeckBuilder b;
    const std::string layout = layout_part();
    std::string paragraphs;
    // Levels run 0, 1, 2, 0, 1. The attribute counts from 0 while list styles count from 1, so
    // lvl="2" takes its margin from lvl3pPr. The paragraphs set no margin themselves and leave it
    // to the layout.
    for (int i = 0; i < 5; ++i)
        paragraphs +=
            fmt::format(R"(<a:p><a:pPr lvl="{}"/><a:r><a:t>Point {}</a:t></a:r></a:p>)", i % 3, i);
    for (int n = 1; n <= slides; ++n) {
        // The idx of 1 is what pairs this placeholder with the layout's. The target is relative to
        // the slide's folder and must name the part added just below.
        b.add_slide(deck::slide_xml(placeholder(3, R"(<p:ph idx="1"/>)", paragraphs)),
                    {{"rIdL", std::string(kRels) + "slideLayout",
                      fmt::format("../slideLayouts/slideLayout{}.xml", n)}});
        b.part(fmt::format("ppt/slideLayouts/slideLayout{}.xml", n), layout);
    }
    return b.build();
}

// The box is 3048000 EMU wide, 240 pt, so text at 14 pt has to wrap. It is a plain text box, not a
// placeholder, and takes no position from a layout.
std::vector<uint8_t> boxes_deck(int slides) {
    deck::DeckBuilder b;
    std::string paragraphs;
    for (int i = 0; i < 12; ++i)
        paragraphs += fmt::format(R"(<a:p><a:r><a:rPr sz="1400"/><a:t>Paragraph {} of the box, )"
                                  R"(long enough to wrap over three or four lines of a box )"
                                  R"(that stands a third of the slide wide</a:t></a:r></a:p>)",
                                  i);
    const std::string box =
        fmt::format(R"(<p:sp><p:nvSpPr><p:cNvPr id="2" name="Box"/><p:cNvSpPr txBox="1"/><p:nvPr/>)"
                    R"(</p:nvSpPr><p:spPr>{}</p:spPr><p:txBody><a:bodyPr/>{}</p:txBody></p:sp>)",
                    deck::xfrm(457200, 457200, 3048000, 5943600), paragraphs);
    // Every slide carries the same box, so the work per slide is equal and the time should depend
    // on the count alone.
    for (int n = 1; n <= slides; ++n) b.add_slide(deck::slide_xml(box));
    return b.build();
}

void slides_per_second(benchmark::State& state, int slides) {
    state.counters["slides_per_second"] = benchmark::Counter(
        static_cast<double>(slides), benchmark::Counter::kIsIterationInvariantRate);
}

// Building the deck stays outside the timed loop, but it is repeated on each call of this function
// because nothing caches it.
void BM_PptxReadLayouts(benchmark::State& state) {
    const int slides = static_cast<int>(state.range(0));
    const std::vector<uint8_t> bytes = layouts_deck(slides);
    for (auto _ : state) {
        auto doc = office_kiln::pptx::PptxDocument::from_archive(bytes);
        // Checking the slide count keeps a partial read from passing as a fast one.
        if (!doc || static_cast<int>(doc->slides.size()) != slides) {
            state.SkipWithError("reading failed");
            return;
        }
        benchmark::DoNotOptimize(doc);
    }
    slides_per_second(state, slides);
}

// Times the whole way from the archive's bytes to the finished PDF, so reading the deck is
// included along with laying out its text.
void BM_PptxBoxesToPdf(benchmark::State& state) {
    const int slides = static_cast<int>(state.range(0));
    const std::vector<uint8_t> bytes = boxes_deck(slides);
    for (auto _ : state) {
        auto pdf = pdf_kiln::converters::convert_office_bytes_to_pdf(bytes, "pptx");
        if (!pdf) {
            state.SkipWithError("conversion failed");
            return;
        }
        benchmark::DoNotOptimize(pdf);
    }
    slides_per_second(state, slides);
}

} // namespace

BENCHMARK(BM_PptxReadLayouts)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond);
// Smaller counts than for reading, but the same fourfold step between the two sizes.
BENCHMARK(BM_PptxBoxesToPdf)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);
