// Code to Unicode through cached font records: ten million codes per font kind, after one
// warm-up pass fills the per-font cache. Kinds: a WinAnsi Type 1 font, a Type 1 font with
// /Differences, a TrueType font with a ToUnicode CMap, a Type0 Identity-H font with a two-byte
// ToUnicode CMap, a Type0 Identity-H font without ToUnicode (CID as Unicode), a predefined CJK
// CMap (90ms-RKSJ-H through Shift_JIS) and a Type 3 font. The one-byte table read is measured
// too, as text extraction uses it for simple fonts.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "document/document.hpp"
#include "fonts/font_dict.hpp"
#include "support/pdf_builder.hpp"

namespace {

using namespace pdf_kiln;
using namespace pdf_kiln::fonts;

// Codes looked up per benchmark iteration. The 4096 sample codes are walked about 2,441 times
// over, so warm-cache lookups dominate the timing.
constexpr int64_t kCodes = 10'000'000;

// Maps codes 1 to 4000 onto U+4E01 to U+5DA0, which matches the range that sample_codes(3) draws
// from. Code 0 stays unmapped.
std::string two_byte_tounicode() {
    std::string body = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                       "1 begincodespacerange <0000> <FFFF> endcodespacerange\n";
    for (uint32_t block = 0; block < 40; ++block) {
        // The CMap format allows at most 100 entries in one bfchar section, hence 40 blocks of
        // 100. Block 39 with i = 99 gives code 4000, the last one.
        body += "100 beginbfchar\n";
        for (uint32_t i = 0; i < 100; ++i) {
            const uint32_t code = block * 100 + i + 1;
            body += fmt::format("<{:04X}> <{:04X}>\n", code, 0x4E00 + code);
        }
        body += "endbfchar\n";
    }
    return body + "endcmap end end\n";
}

std::string one_byte_tounicode() {
    // The single bfrange maps 0x20 to 0x7E onto themselves: the same 95 codes that the default
    // case of sample_codes produces.
    std::string body = "begincmap 1 begincodespacerange <00> <FF> endcodespacerange\n"
                       "1 beginbfrange <20> <7E> <0020> endbfrange\nendcmap\n";
    return body;
}

// Members are destroyed in reverse order, so the fonts are released before the document they were
// read from. Keep doc declared first.
struct Fonts {
    std::unique_ptr<PdfDocument> doc;
    std::vector<std::pair<std::string, std::shared_ptr<const FontInfo>>> fonts;
};

const Fonts& fonts() {
    // Built once, on the first call, and shared by both benchmarks. A cache filled in one run
    // therefore stays filled for later runs on the same font.
    static const Fonts f = [] {
        kiln_test::PdfBuilder b;
        kiln_test::add_simple_pages(b, 1);
        b.object(10, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                     "/Encoding /WinAnsiEncoding >>");
        // A number in /Differences sets the code of the next name and later names count up from
        // it: 11 to 14 are the ligatures, 123 is endash, 124 emdash. The sample codes reach 39,
        // 123 and 124 but not the ligatures.
        b.object(11, "<< /Type /Font /Subtype /Type1 /BaseFont /CMR10 /Encoding << /Differences "
                     "[11 /ff /fi /fl /ffi 39 /quoteright 123 /endash /emdash] >> >>");
        b.stream(20, "", one_byte_tounicode());
        b.object(12, "<< /Type /Font /Subtype /TrueType /BaseFont /Arial /ToUnicode 20 0 R >>");
        b.stream(21, "", two_byte_tounicode());
        b.object(13, "<< /Type /Font /Subtype /Type0 /BaseFont /Sub /Encoding /Identity-H "
                     "/ToUnicode 21 0 R /DescendantFonts [<< /Subtype /CIDFontType2 "
                     "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) >> >>] >>");
        b.object(14, "<< /Type /Font /Subtype /Type0 /BaseFont /Plain /Encoding /Identity-H "
                     "/DescendantFonts [<< /Subtype /CIDFontType2 /CIDSystemInfo << /Registry "
                     "(Adobe) /Ordering (Identity) >> >>] >>");
        b.object(15, "<< /Type /Font /Subtype /Type0 /BaseFont /HeiseiMin-W3 /Encoding "
                     "/90ms-RKSJ-H /DescendantFonts [<< /Subtype /CIDFontType0 /CIDSystemInfo "
                     "<< /Registry (Adobe) /Ordering (Japan1) /Supplement 2 >> >>] >>");
        // Names only codes 32 to 39, so most of the 95 sampled codes have no entry in
        // /Differences.
        b.object(16, "<< /Type /Font /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] "
                     "/Encoding << /Differences [32 /space /a /b /c /d /e /f /g] >> >>");
        b.finish_classic();
        Fonts out;
        out.doc = std::move(*PdfDocument::open(PdfSource::memory(b.data())));
        const char* names[] = {"Type1 WinAnsi",    "Type1 Differences", "TrueType ToUnicode",
                               "Type0 ToUnicode",  "Type0 CID-as-Unicode", "Type0 90ms-RKSJ-H",
                               "Type3 Differences"};
        // Object number minus 10 is the index into names, into Fonts::fonts and into the cases of
        // sample_codes. A new font has to keep all three in step; objects 20 and 21 are CMaps and
        // stay outside the loop.
        for (uint32_t n = 10; n <= 16; ++n) {
            auto font = FontInfo::from_dict(*out.doc->load_object(n, 0), *out.doc);
            out.fonts.emplace_back(names[n - 10], std::make_shared<const FontInfo>(std::move(*font)));
        }
        return out;
    }();
    return f;
}

// Codes a page of that kind of font shows: one-byte text or two-byte CIDs.
std::vector<uint32_t> sample_codes(size_t kind) {
    std::vector<uint32_t> codes;
    // 4096 is a power of two, so the timed loops can wrap their index with & 4095 instead of a
    // division.
    for (uint32_t i = 0; i < 4096; ++i) {
        switch (kind) {
        // 37 shares no factor with 4000, so the first 4000 steps visit every mapped code once in
        // scattered order, and the last 96 repeat.
        case 3: codes.push_back(1 + (i * 37) % 4000); break;       // ToUnicode CIDs
        case 4: codes.push_back(0x4E00 + (i * 37) % 0x5000); break; // ideographs
        // Every third code is a single byte from 0x20 up; the others are two-byte values from
        // 0x8140 to at most 0x9C3F.
        case 5: codes.push_back(i % 3 ? 0x8140 + (i * 7) % 0x1B00 : 0x20 + i % 90); break;
        default: codes.push_back(0x20 + (i * 7) % 95); break;
        }
    }
    return codes;
}

void BM_UnicodeForCode(benchmark::State& state) {
    const size_t kind = static_cast<size_t>(state.range(0));
    const auto& [name, font] = fonts().fonts[kind];
    const std::vector<uint32_t> codes = sample_codes(kind);
    for (uint32_t c : codes) (void)font->unicode_for_code(c); // fill the cache
    for (auto _ : state) {
        size_t bytes = 0;
        for (int64_t i = 0; i < kCodes; ++i) {
            auto t = font->unicode_for_code(codes[size_t(i) & 4095]);
            // A code without a mapping adds nothing. The sum exists so that the lookups have a
            // result the compiler must keep.
            bytes += t ? t->size() : 0;
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.SetLabel(name);
    state.SetItemsProcessed(state.iterations() * kCodes);
}
// The arguments are indexes into Fonts::fonts, one for each of its seven entries.
BENCHMARK(BM_UnicodeForCode)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

void BM_ByteCharTable(benchmark::State& state) {
    const auto& [name, font] = fonts().fonts[static_cast<size_t>(state.range(0))];
    // Kind 0 yields only codes from 0x20 to 0x7E, so the same one-byte sample serves as table
    // index for each font measured here.
    const std::vector<uint32_t> codes = sample_codes(0);
    (void)font->byte_char_table();
    for (auto _ : state) {
        uint64_t sum = 0;
        // The accessor is called for each code, so its own cost is part of the measurement.
        for (int64_t i = 0; i < kCodes; ++i) sum += font->byte_char_table()[codes[size_t(i) & 4095]];
        benchmark::DoNotOptimize(sum);
    }
    state.SetLabel(name);
    state.SetItemsProcessed(state.iterations() * kCodes);
}
// Type1 WinAnsi, Type1 Differences and Type3 Differences: the one-byte fonts here that have no
// ToUnicode CMap.
BENCHMARK(BM_ByteCharTable)->Arg(0)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond);

} // namespace
