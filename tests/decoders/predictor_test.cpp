#include "decoders/predictor.hpp"

#include <gtest/gtest.h>

#include "decoders/decoder_test_util.hpp"

namespace pdf_kiln::decoders {
namespace {

using kiln_test::read_fixture;

DecodeParams params(int64_t predictor, int64_t columns, int64_t colors = 1, int64_t bpc = 8) {
    DecodeParams p;
    p.Predictor = predictor;
    p.Columns = columns;
    p.Colors = colors;
    p.BitsPerComponent = bpc;
    return p;
}

// Ghostscript's PNGPredictorEncode wrote one 16 x 12 RGB image with each PNG predictor: 10 to 14
// use one filter type throughout, 15 picks a filter per row.
TEST(Predictor, PngRowsFromGhostscriptRestoreTheImage) {
    const Bytes image = read_fixture("image_16x12_rgb.raw");
    ASSERT_EQ(image.size(), 576u);
    for (int predictor = 10; predictor <= 15; ++predictor) {
        const Bytes encoded = read_fixture(fmt::format("png_predictor_{}.bin", predictor));
        ASSERT_EQ(encoded.size(), 588u);
        // Whatever the dictionary says, the tag of each row chooses the filter.
        auto out = apply_predictor(encoded, params(12, 16, 3, 8));
        ASSERT_TRUE(out) << predictor << ": " << out.error().message();
        EXPECT_EQ(*out, image) << "predictor " << predictor;
    }
}

// Ghostscript's PixelDifferenceEncode (TIFF predictor 2) at every component depth.
TEST(Predictor, TiffDifferencesFromGhostscriptRestoreTheImage) {
    const Bytes image = read_fixture("image_16x12_rgb.raw");
    for (int bpc : {1, 2, 4, 8, 16}) {
        const Bytes encoded = read_fixture(fmt::format("tiff_predictor_bpc{}.bin", bpc));
        auto out = apply_predictor(encoded, params(2, 16, 3, bpc));
        ASSERT_TRUE(out) << bpc << ": " << out.error().message();
        EXPECT_EQ(*out, image) << "bits per component " << bpc;
    }
}

TEST(Predictor, PngFiltersOnHandMadeRows) {
    // Two pixels of 3 bytes per row; rows use None, Sub, Up, Average and Paeth in turn.
    const Bytes data = {
        0, 10, 20, 30, 40,  50,  60,  // None
        1, 1,  2,  3,  4,   5,   6,   // Sub: the second pixel adds the first
        2, 1,  1,  1,  255, 255, 255, // Up
        3, 4,  4,  4,  4,   4,   4,   // Average
        4, 0,  0,  0,  1,   1,   1,   // Paeth
    };
    auto out = apply_predictor(data, params(12, 2, 3, 8));
    ASSERT_TRUE(out);
    const Bytes expected = {
        10, 20, 30, 40, 50, 60, //
        1,  2,  3,  5,  7,  9,  //
        2,  3,  4,  4,  6,  8,  // 5+255, 7+255, 9+255 wrap
        5,  5,  6,  8,  9,  11, // first pixel: 4 + up/2; then 4 + (left + up)/2
        5,  5,  6,  9,  10, 12, // Paeth picks up at the left edge, then the nearest
    };
    EXPECT_EQ(*out, expected);
}

TEST(Predictor, CrossReferenceRowsWithUpFilter) {
    // Five columns: 6-byte rows, the first restored against zeros.
    const Bytes data = {2, 1, 0, 16, 0, 0, 2, 0, 0, 10, 0, 1, 2, 0, 1, 0, 0, 0};
    auto out = apply_predictor(data, params(12, 5));
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, (Bytes{1, 0, 16, 0, 0, 1, 0, 26, 0, 1, 1, 1, 26, 0, 1}));
    // Predictor 15 without /Columns: one data byte per row.
    DecodeParams p;
    p.Predictor = 15;
    EXPECT_EQ(apply_predictor(Bytes{0, 7, 2, 1, 2, 5}, p).value(), (Bytes{7, 8, 13}));
}

TEST(Predictor, TiffByteDifferencingAtColorsDistance) {
    // Colors 3, Columns 4: 12-byte rows keep their first 3 bytes.
    Bytes data(24, 1);
    auto out = apply_predictor(data, params(2, 4, 3, 8));
    ASSERT_TRUE(out);
    const Bytes row = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
    Bytes expected = row;
    expected.insert(expected.end(), row.begin(), row.end());
    EXPECT_EQ(*out, expected);
}

TEST(Predictor, Failures) {
    struct Case {
        DecodeParams p;
        Bytes data;
        const char* message;
    };
    const Case cases[] = {
        {params(12, 5), Bytes(13, 0), "Data length 13 is not a multiple of row size 6"},
        {params(12, 1), Bytes{5, 0}, "Invalid PNG predictor tag: 5"},
        {params(12, 1), Bytes{0, 0, 255, 0}, "Invalid PNG predictor tag: 255"},
        {params(2, 4, 3), Bytes(13, 0), "Data length 13 is not a multiple of row size 12"},
        {params(2, 0), Bytes{1}, "Data length 1 is not a multiple of row size 0"},
        {params(2, 4, 0), Bytes{1}, "Data length 1 is not a multiple of row size 0"},
        {params(0, 1), Bytes{1}, "Unsupported predictor: 0"},
        {params(3, 1), Bytes{1}, "Unsupported predictor: 3"},
        {params(16, 1), Bytes{1}, "Unsupported predictor: 16"},
        {params(-12, 1), Bytes{1}, "Unsupported predictor: -12"},
    };
    for (const auto& c : cases) {
        auto out = apply_predictor(c.data, c.p);
        ASSERT_FALSE(out) << c.message;
        EXPECT_EQ(out.error().kind(), PdfErrorKind::Decode);
        EXPECT_EQ(out.error().text(), c.message);
    }
}

TEST(Predictor, DegenerateParametersStayInBounds) {
    EXPECT_EQ(apply_predictor({}, params(2, 0)).value(), Bytes{});
    EXPECT_EQ(apply_predictor({}, params(12, 5)).value(), Bytes{});
    EXPECT_EQ(apply_predictor(Bytes{1, 2, 3}, params(1, 5)).value(), (Bytes{1, 2, 3}));
    // A row of one pixel: Sub finds no left neighbour.
    EXPECT_EQ(apply_predictor(Bytes{1, 5, 6}, params(12, 1, 4, 4)).value(), (Bytes{5, 6}));
    // Negative parameters wrap to rows no data can fill.
    EXPECT_FALSE(apply_predictor(Bytes{1, 2, 3, 4}, params(12, -1)));
    // Huge ones wrap to a 2-byte row whose colour distance lies past its end: data unchanged.
    EXPECT_EQ(apply_predictor(Bytes{1, 2, 3, 4}, params(2, INT64_MAX, INT64_MAX, 16)).value(),
              (Bytes{1, 2, 3, 4}));
    // Zero-width rows leave tag bytes only.
    EXPECT_EQ(apply_predictor(Bytes{0, 4, 2}, params(12, 0)).value(), Bytes{});
}

} // namespace
} // namespace pdf_kiln::decoders
