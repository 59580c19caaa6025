// The writer with embedded fonts and images: pages of text drawn in a large TrueType font
// (subset, widths and ToUnicode map written once per document), and pages placing PNG and JPEG
// images (re-encoded or passed through, repeated ones stored once), each at two sizes. The
// fonts are the system's DejaVu Sans (Latin, ~750 KB) and Droid Sans Fallback (CJK, ~4 MB).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include <spng.h>
#include <turbojpeg.h>

#include "writer/pdf_writer.hpp"

namespace {

using namespace pdf_kiln;
using namespace pdf_kiln::writer;

// Both paths are fixed. When a font is absent, load_font gives no value and only the runs that
// need it are skipped with an error.
constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kDroid = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";

// Reads the file in 64 KB pieces and hands the bytes over as one shared buffer to the parser. A
// file that cannot be opened and one the parser rejects both come back as an empty optional, so
// the caller has one case to test.
std::optional<WriterFont> load_font(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return std::nullopt;
    Bytes bytes;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    auto font = WriterFont::parse(make_shared_bytes(std::move(bytes)));
    if (!font) return std::nullopt;
    return std::move(*font);
}

// 48 lines a page; the CJK text walks through 3,000 ideographs so the subset keeps growing.
PdfWriter text_document(const WriterFont& font, size_t pages, bool cjk) {
    WriterConfig config;
    config.compress = true;
    PdfWriter w(config);
    // The alias, the order list and the font map all use the key "Body", the same name each text
    // element sets as its font_name below.
    w.font_aliases.emplace("Body", "Body");
    w.font_order.push_back("Body");
    w.fonts.emplace("Body", font);
    // Declared outside both loops, so the walk carries on from line to line and page to page
    // instead of restarting.
    char32_t ideograph = 0x4E00;
    for (size_t p = 0; p < pages; ++p) {
        w.pages.emplace_back(612, 792);
        for (int line = 0; line < 48; ++line) {
            TextContent t;
            t.font_name = "Body";
            t.font_size = 11;
            t.x = 72;
            t.y = 740 - 14.0f * static_cast<float>(line);
            if (cjk) {
                std::u32string run;
                for (int k = 0; k < 30; ++k) {
                    run.push_back(ideograph);
                    // The walk includes both ends, U+4E00 to U+59B8, which is 3,001 characters. A
                    // page uses 48 * 30 = 1,440 of them, so the whole set has been seen during the
                    // third page; later pages add text but no new glyphs.
                    ideograph = ideograph >= 0x4E00 + 3000 ? 0x4E00 : ideograph + 1;
                }
                // The three-byte form is enough because the whole range lies between U+0800 and
                // U+FFFF. U+4E00 gives 0xE0 | 4 = E4, 0x80 | 0x38 = B8 and 0x80 | 0 = 80.
                for (const char32_t c : run) {
                    // UTF-8 of the ideograph
                    t.text += static_cast<char>(0xE0 | (c >> 12));
                    t.text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                    t.text += static_cast<char>(0x80 | (c & 0x3F));
                }
            } else {
                t.text = "Line " + std::to_string(line + 1) + " of page " + std::to_string(p + 1) +
                         ": naïve café prose — “quoted” words, enough to fill a line.";
            }
            WriterPage::add_element(w, p, t);
        }
        // Called once per page, after its last element has been added.
        w.pages[p].end_text();
    }
    return w;
}

void BM_WriteEmbeddedFontText(benchmark::State& state) {
    const bool cjk = state.range(1) != 0;
    // Function statics, so each font is read and parsed once per process and outside the timed
    // loop. The first run loads both, whichever script it measures.
    static const std::optional<WriterFont> latin = load_font(kDejaVu);
    static const std::optional<WriterFont> chinese = load_font(kDroid);
    const auto& font = cjk ? chinese : latin;
    if (!font) {
        state.SkipWithError("font missing");
        return;
    }
    const auto pages = static_cast<size_t>(state.range(0));
    size_t bytes = 0;
    for (auto _ : state) {
        ByteCursor out;
        // The document is built inside the timed loop, so the figure covers copying the font into
        // the writer and filling the pages as well as writing.
        if (!write_document(text_document(*font, pages, cjk), out)) state.SkipWithError("failed");
        bytes = out.bytes().size();
        benchmark::DoNotOptimize(out.bytes().data());
    }
    state.counters["pages/s"] = benchmark::Counter(static_cast<double>(pages * state.iterations()),
                                                   benchmark::Counter::kIsRate);
    state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
}
// The arguments are the page count and a flag, 0 for the Latin font and 1 for the CJK one.
BENCHMARK(BM_WriteEmbeddedFontText)
    ->Args({100, 0})
    ->Args({1000, 0})
    ->Args({100, 1})
    ->Args({1000, 1})
    ->Unit(benchmark::kMillisecond);

Bytes make_png(uint32_t side) {
    Bytes px(size_t(side) * side * 4);
    // The product alone would repeat every 256 bytes; the shifted term changes the pattern every
    // 512 bytes. Every fourth byte is alpha, so transparency varies across the image too.
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>((i * 131) ^ (i >> 9));
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    // Has to be set before encoding, since spng_get_png_buffer only works on a context that
    // encodes to its own buffer.
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = ihdr.height = side;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    ihdr.bit_depth = 8;
    spng_set_ihdr(ctx, &ihdr);
    // SPNG_FMT_PNG says the pixels already have the layout given in the header, so the length must
    // be exactly side * side * 4. The finalize flag writes the closing chunk.
    spng_encode_image(ctx, px.data(), px.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    size_t len = 0;
    int err = 0;
    // Ownership of the buffer passes to the caller, so it is copied and then released with free;
    // spng_ctx_free does not release it.
    auto* out = static_cast<uint8_t*>(spng_get_png_buffer(ctx, &len, &err));
    Bytes png(out, out + len);
    std::free(out);
    spng_ctx_free(ctx);
    return png;
}

Bytes make_jpeg(int side) {
    Bytes px(size_t(side) * side * 3);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 7);
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long len = 0;
    // A pitch of 0 means tightly packed rows of side * 3 bytes. With a null output pointer the
    // library allocates the buffer, which is why it goes back through tjFree.
    tjCompress2(tj, px.data(), side, 0, side, TJPF_RGB, &out, &len, TJSAMP_420, 85, 0);
    Bytes jpeg(out, out + len);
    tjFree(out);
    tjDestroy(tj);
    return jpeg;
}

// Every page places one of seven PNGs (each decoded and re-encoded with a soft mask per
// placement, stored once per distinct file), the same JPEG
// as every other page (stored once) and the same logo PNG (stored once).
void BM_WriteImageDocument(benchmark::State& state) {
    const auto pages = static_cast<size_t>(state.range(0));
    const auto side = static_cast<uint32_t>(state.range(1));
    std::vector<SharedBytes> pngs;
    for (size_t p = 0; p < pages; ++p) {
        // The side runs from 256 to 262 when the argument is 256. Pages 0 and 7 get byte-identical
        // files in separate buffers, so their equality shows in the content, not in the buffer.
        Bytes png = make_png(side + static_cast<uint32_t>(p % 7));
        pngs.push_back(make_shared_bytes(std::move(png)));
    }
    const SharedBytes jpeg = make_shared_bytes(make_jpeg(static_cast<int>(side) * 2));
    const SharedBytes logo = make_shared_bytes(make_png(64));
    size_t bytes = 0;
    // The image files are made before this loop; building the pages and writing the document are
    // both timed.
    for (auto _ : state) {
        PdfWriter w;
        for (size_t p = 0; p < pages; ++p) {
            w.pages.emplace_back(612, 792);
            for (const SharedBytes& data : {pngs[p], jpeg, logo}) {
                ImageContent image;
                image.data = data;
                image.bbox = {72, 72, 200, 200};
                WriterPage::add_element(w, p, image);
            }
        }
        ByteCursor out;
        if (!write_document(std::move(w), out)) state.SkipWithError("failed");
        bytes = out.bytes().size();
        benchmark::DoNotOptimize(out.bytes().data());
    }
    state.counters["pages/s"] = benchmark::Counter(static_cast<double>(pages * state.iterations()),
                                                   benchmark::Counter::kIsRate);
    state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
}
// The arguments are pages and PNG side. Both sizes use the same nine distinct files (seven PNGs,
// the JPEG, the logo), placed 60 times for 20 pages and 600 times for 200.
BENCHMARK(BM_WriteImageDocument)->Args({20, 256})->Args({200, 256})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
