// Dressing the slides of a binary presentation (PptDocument::from_stream with their looks) on
// generated decks, at two sizes each so that the cost shows itself linear in the slides:
//   MasterOnManySlides/N   N slides showing one master of 20 freeforms and a footer text box;
//   SlideNamedManyTimes/N  a slide list naming one slide of a 4,096-point freeform N times.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "ppt/ppt_document.hpp"
#include "support/officeart_records.hpp"

namespace {

using officeart_test::Bytes;
using officeart_test::cat;

void put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v)), b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
    put16(b, v & 0xFFFF), put16(b, v >> 16);
}
Bytes rec(uint16_t version, uint16_t instance, uint16_t type, const Bytes& body) {
    return officeart_test::record(static_cast<uint16_t>(version | instance << 4), type, body);
}
Bytes box(uint16_t type, const Bytes& children, uint16_t instance = 0) {
    return rec(0xF, instance, type, children);
}
Bytes atom(uint16_t type, const Bytes& body, uint16_t instance = 0) {
    return rec(0, instance, type, body);
}
Bytes words32(std::initializer_list<uint32_t> values) {
    Bytes b;
    for (uint32_t v : values) put32(b, v);
    return b;
}
Bytes anchor(int16_t top, int16_t left, int16_t right, int16_t bottom) {
    Bytes a;
    for (int16_t v : {top, left, right, bottom}) put16(a, static_cast<uint16_t>(v));
    return atom(0xF010, a);
}

// A filled freeform of `vertices` points zigzagging across its box.
Bytes freeform(uint32_t id, size_t vertices, int16_t top) {
    Bytes points;
    put16(points, uint32_t(vertices)), put16(points, uint32_t(vertices)), put16(points, 0xFFF0);
    for (size_t k = 0; k < vertices; ++k)
        put16(points, uint32_t(k % 100)), put16(points, k % 2 ? 100u : 0u);
    Bytes opt;
    for (auto [pid, value] : {std::pair<uint16_t, uint32_t>{0x0142, 100},
                              {0x0143, 100},
                              {0x0181, 0x00A0FF},
                              {0x01BF, 0x100010}})
        put16(opt, pid), put32(opt, value);
    put16(opt, 0x0145 | 0x8000), put32(opt, uint32_t(points.size()));
    return box(0xF004,
               cat({rec(2, 0, 0xF00A, words32({id, 0xA00})), rec(3, 5, 0xF00B, cat({opt, points})),
                    anchor(top, 100, 600, int16_t(top + 200))}));
}

Bytes drawing(const Bytes& shapes) {
    const Bytes patriarch = box(0xF004, cat({rec(1, 0, 0xF009, words32({0, 0, 0, 0})),
                                             rec(2, 0, 0xF00A, words32({0x400, 0x5}))}));
    return box(0x040C, box(0xF002, box(0xF003, cat({patriarch, shapes}))));
}

// A deck of `slides` slide objects on one master; its slide list has `entries` entries, the
// k-th naming slide k modulo `slides`. The master holds `master_freeforms` freeforms of
// `master_points` points and a footer; the first slide a freeform of `slide_points` points.
Bytes make_deck(size_t slides, size_t entries, size_t master_freeforms, size_t master_points,
                size_t slide_points) {
    Bytes master_shapes;
    for (size_t k = 0; k < master_freeforms; ++k)
        master_shapes = cat({master_shapes, freeform(uint32_t(0x500 + k), master_points,
                                                     int16_t(100 + 150 * (k % 20)))});
    const std::string_view footer = "A footer line on every slide";
    master_shapes =
        cat({master_shapes,
             box(0xF004,
                 cat({rec(2, 202, 0xF00A, words32({0x4FF, 0xA00})), rec(3, 0, 0xF00B, {}),
                      anchor(4000, 200, 3000, 4300),
                      box(0xF00D, cat({atom(0x0F9F, words32({4})),
                                       atom(0x0FA8, Bytes(footer.begin(), footer.end()))}))}))});
    Bytes scheme(32, 0);
    scheme[0] = scheme[1] = scheme[2] = 0xFF;
    const Bytes master = box(0x03F8, cat({atom(0x07F0, scheme, 1), drawing(master_shapes)}));
    const Bytes slide_atom = atom(0x03EF, words32({0, 0, 0, 0x80000001, 0, 0x7}));

    Bytes masters_list = atom(0x03F3, words32({1, 0, 0, 0x80000001, 0}));
    Bytes slides_list;
    const std::string_view title = "A slide's title";
    for (size_t k = 0; k < entries; ++k) {
        const Bytes entry = cat(
            {atom(0x03F3, words32({uint32_t(2 + k % slides), 0, 1, uint32_t(256 + k % slides), 0})),
             atom(0x0F9F, words32({0})), atom(0x0FA8, Bytes(title.begin(), title.end()))});
        slides_list.insert(slides_list.end(), entry.begin(), entry.end());
    }
    const Bytes document =
        box(0x03E8, cat({atom(0x03E9, words32({5760, 4320, 0, 0, 0, 0, 0, 0, 0, 0})),
                         box(0x0FF0, masters_list, 1), box(0x0FF0, slides_list, 0)}));
    Bytes out = cat({document, master});
    std::vector<uint32_t> offsets{uint32_t(document.size())};
    for (size_t k = 0; k < slides; ++k) {
        offsets.push_back(uint32_t(out.size()));
        const Bytes own = k == 0 && slide_points ? freeform(0x900, slide_points, 1000) : Bytes{};
        const Bytes slide = box(0x03EE, cat({slide_atom, drawing(own)}));
        out.insert(out.end(), slide.begin(), slide.end());
    }
    Bytes directory;
    put32(directory, 1u | uint32_t(offsets.size()) << 20);
    for (uint32_t at : offsets) put32(directory, at);
    return cat({out, atom(0x1772, directory)});
}

void dress(benchmark::State& state, const Bytes& deck) {
    for (auto _ : state) {
        auto doc = office_kiln::ppt::PptDocument::from_stream(deck, {}, true);
        benchmark::DoNotOptimize(doc.looks.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(deck.size()));
    // What the slides print, to check that both versions of the reader dress alike.
    const auto doc = office_kiln::ppt::PptDocument::from_stream(deck, {}, true);
    size_t shapes = 0, blocks = 0;
    for (const auto& look : doc.looks) shapes += look.shapes.size();
    for (const auto& slide : doc.slides) blocks += slide.size();
    state.counters["shapes"] = double(shapes);
    state.counters["texts"] = double(blocks);
}

void BM_MasterOnManySlides(benchmark::State& state) {
    const auto n = static_cast<size_t>(state.range(0));
    dress(state, make_deck(n, n, 20, 40, 0));
}
BENCHMARK(BM_MasterOnManySlides)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_SlideNamedManyTimes(benchmark::State& state) {
    const auto n = static_cast<size_t>(state.range(0));
    dress(state, make_deck(1, n, 0, 0, 4096));
}
BENCHMARK(BM_SlideNamedManyTimes)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond);

} // namespace
