// A field's value set in the writer's embedded fonts, and a push button's caption centred on its
// box: the one way the renderer and the flattener both place a caption.
#include <gtest/gtest.h>

#include <limits>

#include "fonts/text_shaper.hpp"
#include "support/sfnt.hpp"
#include "writer/field_text_ops.hpp"
#include "writer/pdf_writer.hpp"

namespace pdf_kiln::writer {
namespace {

constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A writer holding DejaVu Sans under the name it returns; none without the font.
std::optional<std::string> with_font(PdfWriter& w) {
    auto bytes = kiln_test::read_font_file(kDejaVu);
    if (!bytes) return std::nullopt;
    auto font = WriterFont::parse(make_shared_bytes(std::move(*bytes)), "DejaVu");
    if (!font) return std::nullopt;
    font->shaper = fonts::TextShaper::create(font->data);
    return w.add_embedded_font(std::move(*font));
}

// The centred operations are the plain ones set from 0, moved so that the caption's middle
// meets the centre, but never starting left of 2, nor anywhere else when the centre is not a
// finite number; nothing without the font.
TEST(FieldTextOps, CentredCaptionIsTheLineSetFromZeroAndMovedToItsMiddle) {
    const RgbColor black{0, 0, 0};
    constexpr float kInf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* label;
        const char* text;
        float centre;
        // From DejaVu Sans's advances at 12 points, 2048 units to the em; the shaper's kerning
        // moves it by less than a twentieth of a point.
        float start;
    };
    for (const Case& c : {
             // S u b m i t: 7265 units
             Case{"fits", "Submit", 100, 100 - 7265 * 12 / 2048.0f / 2},
             // joined: final alef, medial beh, initial hah, final reh, initial meem: 4735 units
             Case{"Arabic, shaped", "\u0645\u0631\u062D\u0628\u0627", 60,
                  60 - 4735 * 12 / 2048.0f / 2},
             Case{"wider than its room", "A caption far too long", 5, 2},
             Case{"infinite box", "Submit", kInf, 2},
             Case{"box past the left of a float", "Submit", -kInf, 2},
             Case{"no number", "Submit", std::numeric_limits<float>::quiet_NaN(), 2},
         }) {
        PdfWriter plain_writer, centred_writer;
        const auto plain_font = with_font(plain_writer);
        const auto centred_font = with_font(centred_writer);
        if (!plain_font || !centred_font) GTEST_SKIP() << "DejaVu Sans missing";
        const std::vector<ContentOp> plain =
            field_text_ops(plain_writer, c.text, *plain_font, 0, 7, 12, black);
        const std::vector<ContentOp> centred =
            centred_field_text_ops(centred_writer, c.text, *centred_font, c.centre, 7, 12, black);
        ASSERT_EQ(centred.size(), plain.size() + 3) << c.label;
        EXPECT_EQ(centred.front(), ContentOp(op::SaveState{})) << c.label;
        const auto* moved = std::get_if<op::ConcatMatrix>(&centred[1]);
        ASSERT_TRUE(moved) << c.label;
        EXPECT_NEAR(moved->e, c.start, 0.05) << c.label;
        EXPECT_EQ(moved->f, 0) << c.label;
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), centred.begin() + 2)) << c.label;
        EXPECT_EQ(centred.back(), ContentOp(op::RestoreState{})) << c.label;
        // They can be written, with the fonts' glyph numbers as used.
        EXPECT_TRUE(serialize_content_ops(centred, {})) << c.label;
    }
    PdfWriter empty;
    EXPECT_TRUE(centred_field_text_ops(empty, "Submit", "None", 100, 7, 12, black).empty());
}

} // namespace
} // namespace pdf_kiln::writer
