// How slides of a binary presentation look: the master's background and shapes, the slide's own
// shapes and pictures, where each text stands and how its lines print. Presentations are built
// in code, record by record.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "cfb/compound_file.hpp"
#include "convert_legacy.hpp"
#include "converters/office/office_to_pdf.hpp"
#include "lib/legacy.hpp"
#include "ppt/ppt_document.hpp"
#include "ppt/slide_looks.hpp"
#include "ppt/text_props.hpp"
#include "support/bytes.hpp"
#include "support/cfb_builder.hpp"
#include "support/image_files.hpp"
#include "support/officeart_records.hpp"
#include "support/tools.hpp"

namespace {

namespace ppt = office_kiln::ppt;
using Bytes = std::vector<uint8_t>;

void put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v)), b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
    put16(b, v & 0xFFFF), put16(b, v >> 16);
}
Bytes rec(uint16_t version, uint16_t instance, uint16_t type, const Bytes& body) {
    return officeart_test::record(static_cast<uint16_t>(version | instance << 4), type, body);
}
using officeart_test::cat;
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
Bytes latin(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// A shape: its type and flags, its properties (id, value), its anchor (top, left, right,
// bottom) and any further records.
Bytes shape(uint16_t type, uint32_t id, std::vector<std::pair<uint16_t, uint32_t>> props,
            std::array<int16_t, 4> anchor, const Bytes& more = {}, uint32_t flags = 0xA00) {
    Bytes opt;
    for (auto [pid, value] : props) put16(opt, pid), put32(opt, value);
    Bytes a;
    for (int16_t v : anchor) put16(a, static_cast<uint16_t>(v));
    return box(0xF004, cat({rec(2, type, 0xF00A, words32({id, flags})),
                            rec(3, static_cast<uint16_t>(props.size()), 0xF00B, opt),
                            atom(0xF010, a), more}));
}
Bytes patriarch() {
    return box(0xF004, cat({rec(1, 0, 0xF009, words32({0, 0, 0, 0})),
                            rec(2, 0, 0xF00A, words32({0x400, 0x5}))}));
}
Bytes drawing(const Bytes& shapes, const Bytes& background = {}) {
    return box(0x040C, box(0xF002, cat({box(0xF003, cat({patriarch(), shapes})), background})));
}
Bytes text_box(uint32_t type, const Bytes& text_atom, const Bytes& style = {}) {
    return box(0xF00D, cat({atom(0x0F9F, words32({type})), text_atom, style}));
}
Bytes placeholder(uint8_t kind) {
    return box(0xF011, atom(0x0BC3, Bytes{0, 0, 0, 0, kind, 0, 0, 0}));
}
// A character exception naming its size, colour (RGB) and weight.
Bytes char_props(uint16_t points, std::array<uint8_t, 3> rgb, bool bold) {
    Bytes b;
    put32(b, 1u | 1u << 17 | 1u << 18);
    put16(b, bold ? 1 : 0);
    put16(b, points);
    b.insert(b.end(), {rgb[0], rgb[1], rgb[2], 0xFE});
    return b;
}
// A master text style of one level: a bullet of `bullet` (none when 0), then its characters.
Bytes master_style(char16_t bullet, const Bytes& chars) {
    Bytes b;
    put16(b, 1);
    if (bullet) {
        put32(b, 1u | 1u << 7);
        put16(b, 1);
        put16(b, bullet);
    } else {
        put32(b, 1u);
        put16(b, 0);
    }
    return cat({b, chars});
}

constexpr uint32_t kScheme = 0x08000000; // a colour reference naming scheme entry n: kScheme | n

struct Deck {
    Bytes stream, pictures;
};

// A presentation of one slide on one master. The master: a blue background, a green band
// along its foot, a picture in its top right corner and its title placeholder; titles 32 pt
// bold navy, body text with square bullets. The slide: a title in its placeholder (through the
// slide list), a text box of two lines whose first word is bold red, and an orange ellipse.
// `slide_flags`: the slide's own flags (1 master shapes, 2 master scheme, 4 master background).
// `picture`: the PNG file the store holds (a small red one by default). `slide_repeats`: more
// slide list entries naming the same slide, each with a title of its own. `master_repeats`:
// more entries of the masters' list naming the master again. `shape_slides`: more slides after
// it without any text, each showing one purple rectangle, their list entries naming no text.
// `more_shapes`, `more_master_shapes`: shape containers drawn on the slide after its own, on the
// master after its own. `box_props`: further properties of the text box. `shape_slide_scheme`:
// the colours of a scheme of the shape slides' own (none when empty).
Deck make_deck(uint16_t slide_flags = 0x7, std::optional<Bytes> picture = std::nullopt,
               size_t slide_repeats = 0, size_t master_repeats = 0, size_t shape_slides = 0,
               const Bytes& more_shapes = {}, const Bytes& more_master_shapes = {},
               const std::vector<std::pair<uint16_t, uint32_t>>& box_props = {},
               const Bytes& shape_slide_scheme = {}) {
    const Bytes scheme = atom(
        0x07F0, Bytes{0x00, 0x00, 0xFF, 0, 0,    0,    0,    0, 0x80, 0x80, 0x80, 0, 0, 0, 0, 0,
                      0x00, 0xC0, 0x00, 0, 0xFF, 0x80, 0x00, 0, 0,    0,    0,    0, 0, 0, 0, 0},
        1);
    const Bytes master_shapes = cat({
        shape(1, 0x402, {{0x0181, kScheme | 4}, {0x01BF, 0x100010}, {0x01FF, 0x80000}},
              {3900, 0, 5760, 4320}),
        shape(75, 0x403, {{0x4104, 1}}, {0, 5000, 5760, 600}),
        shape(1, 0x404, {{0x01BF, 0x100000}, {0x01FF, 0x80000}}, {0, 0, 5760, 700},
              cat({placeholder(13), text_box(0, atom(0x0FA8, latin("Click to edit")))})),
        more_master_shapes,
    });
    const Bytes master_background =
        shape(1, 0x401, {{0x0181, kScheme | 0}, {0x01BF, 0x100010}}, {0, 0, 5760, 4320}, {}, 0xC00);
    const Bytes master = box(
        0x03F8, cat({scheme, atom(0x0FA3, master_style(0, char_props(32, {0, 0, 0x80}, true)), 0),
                     atom(0x0FA3, master_style(0xA7, char_props(20, {0, 0, 0}, false)), 1),
                     drawing(master_shapes, master_background)}));

    Bytes style;
    put32(style, 13); // one paragraph of "Bold\vsecond" and its end mark
    put16(style, 0);
    put32(style, 0);
    put32(style, 5); // "Bold " in its own look, the rest in the master's
    style = cat({style, char_props(24, {0xFF, 0, 0}, true)});
    put32(style, 8);
    put32(style, 0);
    const Bytes slide_shapes = cat({
        shape(1, 0x802, {{0x0301, 0x404}}, {50, 100, 5600, 650},
              cat({placeholder(13),
                   box(0xF00D, cat({atom(0x0F9F, words32({0})), atom(0x0F9E, words32({0}))}))})),
        shape(202, 0x803,
              [&] {
                  std::vector<std::pair<uint16_t, uint32_t>> props = {{0x01BF, 0x100000},
                                                                      {0x01FF, 0x80000}};
                  props.insert(props.end(), box_props.begin(), box_props.end());
                  return props;
              }(),
              {1000, 500, 3000, 2000},
              text_box(4, atom(0x0FA8, latin("Bold \vsecond")), atom(0x0FA1, style))),
        shape(3, 0x804, {{0x0181, 0x0000A0FF}, {0x01BF, 0x100010}, {0x01FF, 0x80000}},
              {2500, 3500, 5000, 3800}),
        more_shapes,
    });
    const Bytes slide_atom = atom(
        0x03EF, cat({words32({0, 0, 0, 0x80000001, 0}), Bytes{uint8_t(slide_flags), 0, 0, 0}}), 0);
    const Bytes slide = box(0x03EE, cat({slide_atom, drawing(slide_shapes)}));

    // A picture store of one PNG, the picture at offset 0 of "Pictures".
    const Bytes png =
        picture ? *picture
                : kiln_test::make_png(2, 2, 2, 8, {255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0});
    Bytes blip = cat({Bytes(16, 0xAB), Bytes{0xFF}, png});
    const Bytes pictures = rec(0, 0x6E0, 0xF01E, blip);
    Bytes fbse{6, 6};
    fbse.insert(fbse.end(), 16, 0xAB);
    put16(fbse, 0xFF);
    put32(fbse, static_cast<uint32_t>(pictures.size()));
    put32(fbse, 1);
    put32(fbse, 0); // at offset 0
    put32(fbse, 0);
    const Bytes drawing_group = box(0x040B, box(0xF000, box(0xF001, rec(2, 6, 0xF007, fbse), 1)));

    // The presentation's fonts: Arial, then Courier New.
    auto face = [](std::string_view name, uint16_t index) {
        Bytes b(64, 0);
        for (size_t k = 0; k < name.size(); ++k) b[2 * k] = uint8_t(name[k]);
        return atom(0x0FB7, b, index);
    };
    Bytes masters_list;
    for (size_t k = 0; k <= master_repeats; ++k)
        masters_list = cat({masters_list, atom(0x03F3, words32({1, 0, 0, 0x80000001, 0}))});
    // Appended in place: a list of very many entries is built in time linear in its length.
    Bytes slides_list = cat({atom(0x03F3, words32({2, 0, 1, 256, 0})), atom(0x0F9F, words32({0})),
                             atom(0x0FA8, latin("Placed title"))});
    const Bytes again = cat({atom(0x03F3, words32({2, 0, 1, 256, 0})), atom(0x0F9F, words32({0})),
                             atom(0x0FA8, latin("Again title"))});
    for (size_t k = 0; k < slide_repeats; ++k)
        slides_list.insert(slides_list.end(), again.begin(), again.end());
    for (size_t k = 0; k < shape_slides; ++k)
        slides_list = cat(
            {slides_list, atom(0x03F3, words32({uint32_t(3 + k), 0, 0, uint32_t(257 + k), 0}))});
    const Bytes document = box(
        0x03E8, cat({atom(0x03E9, words32({5760, 4320, 0, 0, 0, 0, 0, 0, 0, 0})),
                     box(0x03F2, box(0x07D5, cat({face("Arial", 0), face("Courier New", 1)}))),
                     drawing_group, box(0x0FF0, masters_list, 1), box(0x0FF0, slides_list, 0)}));
    Bytes slides = slide;
    std::vector<uint32_t> offsets{uint32_t(document.size()),
                                  uint32_t(document.size() + master.size())};
    for (size_t k = 0; k < shape_slides; ++k) {
        offsets.push_back(uint32_t(document.size() + master.size() + slides.size()));
        const Bytes own_scheme =
            shape_slide_scheme.empty() ? Bytes{} : atom(0x07F0, shape_slide_scheme, 1);
        slides = cat({slides, box(0x03EE, cat({slide_atom, own_scheme,
                                               drawing(shape(1, 0x900, {{0x0181, 0x00800080}},
                                                             {1000, 1000, 4000, 3000}))}))});
    }
    Bytes directory;
    put32(directory, 1u | uint32_t(offsets.size()) << 20);
    for (uint32_t at : offsets) put32(directory, at);
    return {cat({document, master, slides, atom(0x1772, directory)}), pictures};
}

Bytes deck_file(const Deck& deck) {
    return kiln_test::build_cfb({{"PowerPoint Document", deck.stream}, {"Pictures", deck.pictures}})
        .bytes;
}

// The deck converted to PDF and written into `dir` as `name`: its path, or nothing (a failure
// recorded) when it does not convert.
std::string deck_pdf(const Deck& deck, const kiln_test::TempDir& dir, const std::string& name) {
    auto pdf = pdf_kiln::converters::convert_office_bytes_to_pdf(deck_file(deck), "ppt");
    EXPECT_TRUE(pdf.has_value()) << pdf.error().message();
    if (!pdf) return {};
    const std::string path = dir.file(name);
    kiln_test::write_file(path, std::string(pdf->begin(), pdf->end()));
    return path;
}

ppt::PptDocument read(const Deck& deck) {
    // The file's bytes outlive the compound file that borrows them.
    const Bytes bytes = deck_file(deck);
    auto file =
        office_kiln::cfb::CompoundFile::open(office_kiln::cfb::MemorySource::borrowed(bytes));
    EXPECT_TRUE(file.has_value());
    auto doc = ppt::PptDocument::read(*file);
    EXPECT_TRUE(doc.has_value());
    return doc ? std::move(*doc) : ppt::PptDocument{};
}

TEST(PptSlideLooks, MasterBackgroundShapesAndPicturesUnderTheSlidesOwn) {
    const Deck deck = make_deck();
    const ppt::PptDocument doc = read(deck);
    ASSERT_EQ(doc.slides.size(), 1u);
    ASSERT_EQ(doc.looks.size(), 1u);
    const ppt::PptSlideLook& look = doc.looks[0];
    EXPECT_EQ(look.background, (ppt::PptColor{0, 0, 0xFF}));
    // The master's band and picture, then the slide's text box (no fill, no line: not drawn)
    // and ellipse; the placeholders draw nothing.
    ASSERT_EQ(look.shapes.size(), 3u);
    EXPECT_EQ(look.shapes[0].kind, ppt::PptShapeKind::Rect);
    EXPECT_EQ(look.shapes[0].fill, (ppt::PptColor{0, 0xC0, 0}));
    EXPECT_EQ(look.shapes[0].line, std::nullopt);
    EXPECT_EQ(look.shapes[0].box, (ppt::PptRect{0, 3900, 5760, 4320}));
    EXPECT_EQ(look.shapes[1].kind, ppt::PptShapeKind::Picture);
    ASSERT_TRUE(look.shapes[1].picture.has_value());
    EXPECT_EQ(doc.images.at(*look.shapes[1].picture).format, office_kiln::cfb::PictureFormat::Png);
    EXPECT_EQ(look.shapes[2].kind, ppt::PptShapeKind::Ellipse);
    EXPECT_EQ(look.shapes[2].fill, (ppt::PptColor{0xFF, 0xA0, 0}));
}

TEST(PptSlideLooks, MastersPrintInEachSlidesColourScheme) {
    // The first slide takes its master's scheme; the two after it have a scheme of their own
    // (a red background entry, a navy entry where the master's band takes its colour), and
    // then print the master's background and band in those colours. The master's looks are made
    // once and shared: that must not carry one slide's colours onto another.
    Bytes own(32, 0);
    own[0] = 0xC0;                            // entry 0, the background: red
    own[16] = 0, own[17] = 0, own[18] = 0x80; // entry 4, the band: navy
    const ppt::PptDocument doc = read(make_deck(0x5, std::nullopt, 0, 0, 2, {}, {}, {}, own));
    ASSERT_EQ(doc.looks.size(), 3u);
    const ppt::PptColor master_band{0, 0xC0, 0}, own_band{0, 0, 0x80};
    const ppt::PptColor master_background{0, 0, 0xFF}, own_background{0xC0, 0, 0};
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const ppt::PptSlideLook& look = doc.looks[k];
        ASSERT_FALSE(look.shapes.empty());
        EXPECT_EQ(look.shapes[0].box, (ppt::PptRect{0, 3900, 5760, 4320}));
        EXPECT_EQ(look.shapes[0].fill, k == 0 ? master_band : own_band);
        EXPECT_EQ(look.background, k == 0 ? master_background : own_background);
    }
}

TEST(PptSlideLooks, SlideFlagsHideTheMastersShapesAndBackground) {
    const ppt::PptDocument doc = read(make_deck(0x2));
    ASSERT_EQ(doc.looks.size(), 1u);
    // The slide keeps only its ellipse; with no background of its own it prints on white.
    ASSERT_EQ(doc.looks[0].shapes.size(), 1u);
    EXPECT_EQ(doc.looks[0].shapes[0].kind, ppt::PptShapeKind::Ellipse);
    EXPECT_EQ(doc.looks[0].background, (ppt::PptColor{255, 255, 255}));
}

TEST(PptSlideLooks, TextTakesItsShapesPlaceAndItsOwnElseTheMastersLook) {
    const ppt::PptDocument doc = read(make_deck());
    ASSERT_EQ(doc.slides.size(), 1u);
    const ppt::PptSlide& s = doc.slides[0];
    ASSERT_EQ(s.size(), 2u) << s[0].text << "|" << s[1].text << "|" << s.back().text;
    // The title, listed in the slide list, stands where the placeholder that names it does
    // (less the text's insets: 0.05 inch above and below, 0.1 inch at the sides, of each of
    // which the page keeps two points itself; of the right one a hundredth of the width stays
    // for letters that run wider than the slide's, here all of it), in the master's title
    // style.
    EXPECT_EQ(s[0].text, "Placed title");
    EXPECT_EQ(s[0].anchor, (ppt::PptRect{141, 62, 5600, 638}));
    ASSERT_EQ(s[0].looks.size(), 1u);
    ASSERT_EQ(s[0].looks[0].runs.size(), 1u);
    const ppt::PptRunLook& title = s[0].looks[0].runs[0];
    EXPECT_EQ(title.points, 32);
    EXPECT_TRUE(title.bold);
    EXPECT_EQ(title.color, (ppt::PptColor{0, 0, 0x80}));
    EXPECT_EQ(title.font, "");

    // The text box: its first word in its own look, the rest in the styles of other text
    // (none here: the defaults); the line after the break goes on its paragraph.
    EXPECT_EQ(s[1].anchor, (ppt::PptRect{541, 1012, 2983, 1988}));
    ASSERT_EQ(s[1].looks.size(), 2u);
    ASSERT_EQ(s[1].looks[0].runs.size(), 1u);
    EXPECT_EQ(s[1].looks[0].runs[0].text, "Bold ");
    EXPECT_EQ(s[1].looks[0].runs[0].points, 24);
    EXPECT_TRUE(s[1].looks[0].runs[0].bold);
    EXPECT_EQ(s[1].looks[0].runs[0].color, (ppt::PptColor{0xFF, 0, 0}));
    EXPECT_FALSE(s[1].looks[0].continues);
    ASSERT_EQ(s[1].looks[1].runs.size(), 1u);
    EXPECT_EQ(s[1].looks[1].runs[0].text, "second");
    EXPECT_FALSE(s[1].looks[1].runs[0].bold);
    EXPECT_EQ(s[1].looks[1].runs[0].points, 18);
    EXPECT_TRUE(s[1].looks[1].continues);
}

TEST(PptSlideLooks, ABrokenPictureIsLeftOutAndTheSlideStillPrints) {
    // A PNG cut after its signature and header start: the page shows everything else.
    Bytes broken = kiln_test::make_png(2, 2, 2, 8, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    broken.resize(20);
    const Deck deck = make_deck(0x7, broken);
    auto pdf = pdf_kiln::converters::convert_office_bytes_to_pdf(deck_file(deck), "ppt");
    ASSERT_TRUE(pdf.has_value()) << pdf.error().message();
    if (!kiln_test::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext missing";
    kiln_test::TempDir dir;
    const std::string path = dir.file("slide.pdf");
    kiln_test::write_file(path, std::string(pdf->begin(), pdf->end()));
    const std::string text =
        kiln_test::run_command("pdftotext " + kiln_test::shell_quote(path) + " -").output;
    EXPECT_NE(text.find("Placed title"), std::string::npos) << text;
    EXPECT_NE(text.find("second"), std::string::npos) << text;
}

// Text that wraps does so inside its shape's insets at the sides (0.1 inch unless the shape
// says, less the two points the page keeps), a hundredth of the frame's width given back on the
// right where the inset has it; text that does not wrap keeps the whole width of its shape.
TEST(PptSlideLooks, WrappingTextKeepsInsideItsSideInsets) {
    struct Case {
        std::vector<std::pair<uint16_t, uint32_t>> props;
        int32_t left, right; // of the text box's frame; its shape spans 500 to 3000
    };
    const Case cases[] = {
        {{}, 541, 2983},
        {{{0x0081, 0}, {0x0083, 0}}, 500, 3000},
        {{{0x0081, 457200}, {0x0083, 12700}}, 772, 3000},
        {{{0x0085, 2}}, 500, 3000},
        {{{0x0085, 2}, {0x0081, 457200}}, 500, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.props.size() << " properties, left " << c.left);
        const ppt::PptDocument doc = read(make_deck(0x7, std::nullopt, 0, 0, 0, {}, {}, c.props));
        ASSERT_EQ(doc.slides.size(), 1u);
        ASSERT_EQ(doc.slides[0].size(), 2u);
        const ppt::PptRect& frame = *doc.slides[0][1].anchor;
        EXPECT_EQ(frame.left, c.left);
        EXPECT_EQ(frame.right, c.right);
        EXPECT_EQ(frame.top, 1012);
        EXPECT_EQ(frame.bottom, 1988);
    }
}

TEST(PptSlideLooks, ShapesInGroupsStandWhereTheirGroupsPutThem) {
    // A group whose space (0, 0)-(100, 100) fills the box (left 2000, top 1000)-(3000, 2000),
    // holding a shape at (50, 50)-(100, 100) of that space and a group of its own whose space
    // (0, 0)-(10, 10) fills (0, 0)-(50, 50), holding a shape over all of it.
    auto group_shape = [](std::array<int32_t, 4> space, const Bytes& anchor) {
        return box(0xF004, cat({rec(1, 0, 0xF009,
                                    words32({uint32_t(space[0]), uint32_t(space[1]),
                                             uint32_t(space[2]), uint32_t(space[3])})),
                                rec(2, 0, 0xF00A, words32({0x500, 0x201})), anchor}));
    };
    auto child = [](uint16_t type, uint32_t id, std::array<uint32_t, 4> ltrb) {
        return box(0xF004, cat({rec(2, type, 0xF00A, words32({id, 0xA02})),
                                atom(0xF00F, words32({ltrb[0], ltrb[1], ltrb[2], ltrb[3]}))}));
    };
    Bytes client;
    for (int16_t v : {1000, 2000, 3000, 2000}) put16(client, uint16_t(v));
    const Bytes inner =
        box(0xF003, cat({group_shape({0, 0, 10, 10}, atom(0xF00F, words32({0, 0, 50, 50}))),
                         child(3, 0x503, {0, 0, 10, 10})}));
    const Bytes outer = box(0xF003, cat({group_shape({0, 0, 100, 100}, atom(0xF010, client)),
                                         child(1, 0x502, {50, 50, 100, 100}), inner}));
    const ppt::PptDrawing d =
        ppt::read_drawing(box(0xF002, box(0xF003, cat({patriarch(), outer}))));
    ASSERT_EQ(d.shapes.size(), 2u);
    EXPECT_EQ(d.shapes[0].anchor, (ppt::PptRect{2500, 1500, 3000, 2000}));
    EXPECT_EQ(d.shapes[1].shape_type, 3);
    EXPECT_EQ(d.shapes[1].anchor, (ppt::PptRect{2000, 1000, 2500, 1500}));
}

TEST(PptSlideLooks, LinesEndInTheirHeadsAndKeepTheirDashes) {
    // A dotted line from the top left to the bottom right of its box (flipped: from the top right),
    // 2 points wide, its head at its end: a triangle in its colour, its point on the line's end.
    struct Case {
        bool flip_h;
        std::pair<float, float> tip; // the head's point, as a fraction of the line's box
    } cases[] = {{false, {1, 1}}, {true, {0, 1}}};
    for (const Case& c : cases) {
        ppt::PptDocument doc;
        doc.slides = {{ppt::PptTextBlock{"text", ppt::PptTextType::Other}}};
        ppt::PptShape line;
        line.kind = ppt::PptShapeKind::Line;
        line.box = {576, 576, 1152, 1152}; // one inch to two inches
        line.line = ppt::PptColor{0, 0, 0x99};
        line.line_width_emu = 25400;
        line.flip_h = c.flip_h;
        line.end_arrow = true;
        line.dashing = 2; // round dots
        doc.looks = {ppt::PptSlideLook{ppt::PptColor{255, 255, 255}, std::nullopt, {line}}};
        const office_kiln::DocumentIR ir = office_kiln::legacy_to_ir(doc);
        ASSERT_EQ(ir.sections.size(), 1u);
        const auto& e = ir.sections[0].elements;
        ASSERT_GE(e.size(), 2u);
        const auto* drawn = e[0].get<office_kiln::IrShape>();
        const auto* head = e[1].get<office_kiln::IrShape>();
        ASSERT_TRUE(drawn && head);
        EXPECT_EQ(drawn->outline.size(), 2u);
        EXPECT_EQ(drawn->dash, (std::vector<float>{1, 1}));
        ASSERT_EQ(head->outline.size(), 3u);
        EXPECT_EQ(head->fill_rgb, (office_kiln::RgbColor{0, 0, 0x99}));
        const double tip_x = double(head->x_emu) + head->outline[0].first * double(head->width_emu);
        const double tip_y =
            double(head->y_emu) + head->outline[0].second * double(head->height_emu);
        EXPECT_NEAR(tip_x, 914400 + c.tip.first * 914400, 2);
        EXPECT_NEAR(tip_y, 914400 + c.tip.second * 914400, 2);
        // Six points long (three widths) and six wide: on the diagonal it spans 4.5 times the
        // square root of 2 points each way.
        EXPECT_NEAR(double(head->width_emu), 4.5 * std::sqrt(2.0) * 12700, 1270);
        EXPECT_NEAR(double(head->height_emu), 4.5 * std::sqrt(2.0) * 12700, 1270);
    }
}

TEST(PptSlideLooks, AFreeformOfSeveralPiecesEndsInHeadsAtItsFirstStartAndLastEnd) {
    // A freeform over one inch to two inches of two pieces: across the top from the left, then
    // across the foot to the right. Its start head points at where the first piece starts, its
    // end head at where the last ends; a closed piece takes no head.
    using Points = std::vector<std::pair<float, float>>;
    using Tip = std::pair<double, double>; // in inches
    struct Case {
        const char* what;
        bool first_closed, last_closed;
        std::vector<Tip> tips; // the heads' points, as drawn
    } cases[] = {
        {"both open", false, false, {{1, 1}, {2, 2}}},
        {"the first closed", true, false, {{2, 2}}},
        {"the last closed", false, true, {{1, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ppt::PptDocument doc;
        doc.slides = {{ppt::PptTextBlock{"text", ppt::PptTextType::Other}}};
        ppt::PptShape shape;
        shape.kind = ppt::PptShapeKind::Freeform;
        shape.box = {576, 576, 1152, 1152};
        shape.line = ppt::PptColor{0x99, 0, 0};
        shape.start_arrow = shape.end_arrow = true;
        shape.paths = {{Points{{0, 0}, {.5f, 0}}, c.first_closed},
                       {Points{{0, 1}, {1, 1}}, c.last_closed}};
        doc.looks = {ppt::PptSlideLook{ppt::PptColor{255, 255, 255}, std::nullopt, {shape}}};
        const office_kiln::DocumentIR ir = office_kiln::legacy_to_ir(doc);
        ASSERT_EQ(ir.sections.size(), 1u);
        std::vector<Tip> tips;
        for (const auto& e : ir.sections[0].elements)
            if (const auto* head = e.get<office_kiln::IrShape>(); head && !head->stroke_rgb) {
                ASSERT_EQ(head->outline.size(), 3u);
                const double x =
                    double(head->x_emu) + head->outline[0].first * double(head->width_emu);
                const double y =
                    double(head->y_emu) + head->outline[0].second * double(head->height_emu);
                tips.emplace_back(std::round(x / 914400 * 100) / 100,
                                  std::round(y / 914400 * 100) / 100);
            }
        EXPECT_EQ(tips, c.tips);
    }
}

TEST(PptSlideLooks, DrawnShapesStopAtThePresentationsBudgetAndTextStays) {
    // Three slides of four rectangles each, as a master's shapes repeat on every slide, drawn
    // with a budget of ten: the first ten are drawn, the last two not, and every text stays.
    ppt::PptDocument doc;
    ppt::PptShape rect;
    rect.kind = ppt::PptShapeKind::Rect;
    rect.box = {0, 0, 576, 576};
    rect.fill = ppt::PptColor{0, 0x80, 0};
    for (int k = 0; k < 3; ++k) {
        doc.slides.push_back(
            {ppt::PptTextBlock{fmt::format("slide {}", k), ppt::PptTextType::Other}});
        doc.looks.push_back(ppt::PptSlideLook{
            ppt::PptColor{255, 255, 255}, std::nullopt, {rect, rect, rect, rect}});
    }
    auto count = [](const office_kiln::DocumentIR& ir) {
        std::pair<size_t, size_t> shapes_and_others{0, 0};
        for (const auto& section : ir.sections)
            for (const auto& e : section.elements)
                ++(e.get<office_kiln::IrShape>() ? shapes_and_others.first
                                                 : shapes_and_others.second);
        return shapes_and_others;
    };
    const auto all = count(office_kiln::legacy_to_ir(doc));
    EXPECT_EQ(all.first, 12u);
    const auto capped = count(office_kiln::legacy_to_ir(doc, 10));
    EXPECT_EQ(capped.first, 10u);
    EXPECT_EQ(capped.second, all.second);
    EXPECT_GE(capped.second, 3u);
}

// A text box of the master that is no placeholder: "Footer words" along the slide's foot.
Bytes master_footer() {
    return shape(202, 0x405, {{0x01BF, 0x100000}, {0x01FF, 0x80000}}, {4000, 200, 3000, 4300},
                 text_box(4, atom(0x0FA8, latin("Footer words"))));
}

TEST(PptSlideLooks, SlideListEntriesNamingOneSlideShareItsLook) {
    // Three entries name the one slide: each is a slide of its own with its own title, and each
    // shows the look of the first and prints its master's footer where the first does.
    const ppt::PptDocument once = read(make_deck(0x7, std::nullopt, 0, 0, 0, {}, master_footer()));
    const Deck deck = make_deck(0x7, std::nullopt, 2, 0, 0, {}, master_footer());
    const ppt::PptDocument doc = read(deck);
    ASSERT_EQ(doc.slides.size(), 3u);
    ASSERT_EQ(doc.looks.size(), 3u);
    ASSERT_EQ(once.looks.size(), 1u);
    EXPECT_FALSE(doc.looks[0].shapes.empty());
    EXPECT_EQ(doc.looks[0], once.looks[0]);
    EXPECT_EQ(doc.looks[1], doc.looks[0]);
    EXPECT_EQ(doc.looks[2], doc.looks[0]);
    ASSERT_FALSE(once.slides[0].empty());
    const ppt::PptTextBlock& footer = once.slides[0].back();
    ASSERT_TRUE(footer.from_master);
    ASSERT_TRUE(footer.anchor.has_value());
    EXPECT_EQ(doc.slides[0], once.slides[0]);
    for (size_t k = 1; k < 3; ++k) {
        ASSERT_GE(doc.slides[k].size(), 2u);
        EXPECT_EQ(doc.slides[k][0].text, "Again title");
        EXPECT_EQ(doc.slides[k].back(), footer) << k;
    }
    // The footer is printed, not read: the text is that of the deck without it.
    EXPECT_EQ(doc.plain_text(), read(make_deck(0x7, std::nullopt, 2)).plain_text());

    if (!kiln_test::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext missing";
    kiln_test::TempDir dir;
    const std::string path = deck_pdf(deck, dir, "repeats.pdf");
    ASSERT_FALSE(path.empty());
    for (int page : {1, 2, 3}) {
        const std::string text =
            kiln_test::run_command(
                fmt::format("pdftotext -f {} -l {} {} -", page, page, kiln_test::shell_quote(path)))
                .output;
        EXPECT_NE(text.find("Footer words"), std::string::npos) << page << ": " << text;
    }
}

TEST(PptSlideLooks, RepeatedMasterListEntriesGiveTheOneMaster) {
    // The masters' list names the master three times: the slide shows it as when named once.
    const ppt::PptDocument once = read(make_deck());
    const ppt::PptDocument doc = read(make_deck(0x7, std::nullopt, 0, 2));
    ASSERT_EQ(once.looks.size(), 1u);
    ASSERT_EQ(doc.looks.size(), 1u);
    EXPECT_EQ(doc.looks[0], once.looks[0]);
    EXPECT_EQ(doc.slides, once.slides);
}

TEST(PptSlideLooks, FlippedShapesFaceTheOtherWay) {
    // A right triangle, its right angle at the bottom left, and a right arrow: flipped across
    // they face left, flipped down they stand on their heads.
    using Points = std::vector<std::pair<float, float>>;
    struct Case {
        ppt::PptShapeKind kind;
        bool flip_h, flip_v;
        Points points;
    } cases[] = {
        {ppt::PptShapeKind::RightTriangle, false, false, {{0, 0}, {1, 1}, {0, 1}}},
        {ppt::PptShapeKind::RightTriangle, true, false, {{1, 0}, {0, 1}, {1, 1}}},
        {ppt::PptShapeKind::RightTriangle, false, true, {{0, 1}, {1, 0}, {0, 0}}},
        {ppt::PptShapeKind::RightTriangle, true, true, {{1, 1}, {0, 0}, {1, 0}}},
        {ppt::PptShapeKind::Triangle, false, true, {{.5f, 1}, {1, 0}, {0, 0}}},
        {ppt::PptShapeKind::RightArrow,
         true,
         false,
         {{1, .25f}, {.25f, .25f}, {.25f, 0}, {0, .5f}, {.25f, 1}, {.25f, .75f}, {1, .75f}}},
    };
    for (const Case& c : cases) {
        ppt::PptDocument doc;
        doc.slides = {{ppt::PptTextBlock{"text", ppt::PptTextType::Other}}};
        ppt::PptShape s;
        s.kind = c.kind;
        s.box = {576, 576, 1152, 1152};
        s.fill = ppt::PptColor{0, 0x80, 0};
        s.flip_h = c.flip_h;
        s.flip_v = c.flip_v;
        doc.looks = {ppt::PptSlideLook{ppt::PptColor{255, 255, 255}, std::nullopt, {s}}};
        const office_kiln::DocumentIR ir = office_kiln::legacy_to_ir(doc);
        ASSERT_EQ(ir.sections.size(), 1u);
        ASSERT_FALSE(ir.sections[0].elements.empty());
        const auto* drawn = ir.sections[0].elements[0].get<office_kiln::IrShape>();
        ASSERT_TRUE(drawn);
        EXPECT_EQ(drawn->kind, office_kiln::ShapeKind::Polygon);
        EXPECT_EQ(drawn->outline, c.points) << int(c.kind) << c.flip_h << c.flip_v;
    }
}

TEST(PptSlideLooks, MasterStylesGiveBulletsByTheirFont) {
    // Body level 0: a bullet of Wingdings' square; the style's fields as stored.
    Bytes style = master_style(0xA7, char_props(20, {1, 2, 3}, false));
    const ppt::PptMasterStyle levels = ppt::read_master_style(style, 1);
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_EQ(levels[0].para.bullet, true);
    EXPECT_EQ(levels[0].para.bullet_char, u'\xA7');
    EXPECT_EQ(levels[0].chars.size, 20);
    EXPECT_EQ(levels[0].chars.bold, false);
    EXPECT_EQ(levels[0].chars.color, (ppt::PptColorIndex{1, 2, 3, 0xFE}));
    // Every cut of the atom reads what fits and stops.
    for (size_t n = 0; n < style.size(); ++n)
        EXPECT_LE(ppt::read_master_style(std::span(style).first(n), 1).size(), 1u) << n;
}

TEST(PptSlideLooks, DamagedDrawingsAreReadWithinTheirContainers) {
    // Groups nested far deeper than any slide holds, and a shape record whose length runs
    // past its container: both are read without harm and without the damaged part.
    Bytes nested = shape(1, 9, {{0x0181, 0xFF}, {0x01BF, 0x100010}}, {0, 0, 10, 10});
    for (int k = 0; k < 200; ++k) nested = box(0xF003, cat({patriarch(), nested}));
    const ppt::PptDrawing deep = ppt::read_drawing(box(0xF002, nested));
    EXPECT_TRUE(deep.shapes.empty());

    Bytes cut = shape(1, 7, {{0x0181, 0xFF}}, {0, 0, 10, 10});
    cut[4] = 0xFF; // the shape container claims more than its group holds
    const Bytes group = box(0xF003, cat({patriarch(), cut, shape(3, 8, {}, {0, 0, 5, 5})}));
    const ppt::PptDrawing damaged = ppt::read_drawing(box(0xF002, group));
    EXPECT_TRUE(damaged.shapes.empty());

    // Every cut of a whole deck's stream reads without fault.
    const Deck deck = make_deck();
    for (size_t n = 0; n < deck.stream.size(); n += 7)
        (void)ppt::PptDocument::from_stream(std::span(deck.stream).first(n), {}, true);
}

TEST(PptSlideLooks, PrintsItsShapesUnderItsTextOnAPageOfTheSlidesSize) {
    const Deck deck = make_deck();
    const ppt::PptDocument doc = read(deck);
    const office_kiln::DocumentIR ir = office_kiln::legacy_to_ir(doc);
    ASSERT_EQ(ir.sections.size(), 1u);
    const office_kiln::IrSection& s = ir.sections[0];
    EXPECT_EQ(s.background_rgb, (office_kiln::RgbColor{0, 0, 0xFF}));
    ASSERT_TRUE(s.page_setup.has_value());
    EXPECT_EQ(s.page_setup->width_twips, 14400u);
    // The band, the picture's frame and the ellipse come before every text.
    ASSERT_GE(s.elements.size(), 5u);
    EXPECT_TRUE(s.elements[0].get<office_kiln::IrShape>());
    EXPECT_TRUE(s.elements[1].get<office_kiln::IrTextBox>());
    EXPECT_EQ(s.elements[2].get<office_kiln::IrShape>()->kind, office_kiln::ShapeKind::Ellipse);
    const auto* title = s.elements[3].get<office_kiln::IrHeading>();
    ASSERT_TRUE(title && title->frame_position);
    EXPECT_EQ(title->frame_position->y_twips, 155);
    EXPECT_EQ(title->content.front().text()->font_size_half_pt, 64u);
    EXPECT_TRUE(s.elements[4].get<office_kiln::IrTextBox>());

    if (!kiln_test::have_tools({"pdftotext", "pdftoppm"})) GTEST_SKIP() << "poppler missing";
    kiln_test::TempDir dir;
    const std::string path = deck_pdf(deck, dir, "slide.pdf");
    ASSERT_FALSE(path.empty());
    const std::string text =
        kiln_test::run_command("pdftotext " + kiln_test::shell_quote(path) + " -").output;
    for (const char* word : {"Placed", "title", "Bold", "second"})
        EXPECT_NE(text.find(word), std::string::npos) << word << " in " << text;
    // At 10 pixels an inch the page is 100 by 75: blue at its middle, the band green at its
    // foot.
    const std::string ppm =
        kiln_test::run_command("pdftoppm -r 10 " + kiln_test::shell_quote(path)).output;
    auto pixel = [&](size_t x, size_t y) {
        // "P6\n100 75\n255\n" then three bytes a pixel.
        const size_t header = ppm.find("255\n") + 4;
        const size_t at = header + (y * 100 + x) * 3;
        return at + 3 <= ppm.size() ? std::array<int, 3>{uint8_t(ppm[at]), uint8_t(ppm[at + 1]),
                                                         uint8_t(ppm[at + 2])}
                                    : std::array<int, 3>{-1, -1, -1};
    };
    ASSERT_EQ(ppm.substr(0, 10), "P6\n100 75\n");
    EXPECT_EQ(pixel(80, 30), (std::array<int, 3>{0, 0, 255}));
    EXPECT_EQ(pixel(50, 72), (std::array<int, 3>{0, 192, 0}));
}

TEST(PptSlideLooks, SlidesWithoutTextPrintAsPagesOfTheirOwn) {
    // Two slides after the titled one show a rectangle and no text: each is a page with its
    // master's look and its own shape, and the text reads as the one slide's did.
    const ppt::PptDocument once = read(make_deck());
    const Deck deck = make_deck(0x7, std::nullopt, 0, 0, 2);
    const ppt::PptDocument doc = read(deck);
    ASSERT_EQ(doc.slides.size(), 3u);
    ASSERT_EQ(doc.looks.size(), 3u);
    for (size_t k = 1; k < 3; ++k) {
        EXPECT_TRUE(doc.slides[k].empty());
        EXPECT_EQ(doc.looks[k].background, (ppt::PptColor{0, 0, 0xFF}));
        ASSERT_EQ(doc.looks[k].shapes.size(), 3u);
        EXPECT_EQ(doc.looks[k].shapes[2].fill, (ppt::PptColor{0x80, 0, 0x80}));
    }
    EXPECT_EQ(doc.plain_text(), once.plain_text());
    EXPECT_EQ(doc.to_markdown(), once.to_markdown());

    if (!kiln_test::have_tools({"pdfinfo", "pdftoppm"})) GTEST_SKIP() << "poppler missing";
    kiln_test::TempDir dir;
    const std::string path = deck_pdf(deck, dir, "slides.pdf");
    ASSERT_FALSE(path.empty());
    const std::string info =
        kiln_test::run_command("pdfinfo " + kiln_test::shell_quote(path)).output;
    EXPECT_NE(info.find("Pages:           3"), std::string::npos) << info;
    // The last page, at 10 pixels an inch: the rectangle purple at its middle.
    const std::string ppm =
        kiln_test::run_command("pdftoppm -r 10 -f 3 -l 3 " + kiln_test::shell_quote(path)).output;
    ASSERT_EQ(ppm.substr(0, 10), "P6\n100 75\n");
    const size_t at = ppm.find("255\n") + 4 + (35 * 100 + 40) * 3;
    ASSERT_LT(at + 2, ppm.size());
    EXPECT_EQ((std::array<int, 3>{uint8_t(ppm[at]), uint8_t(ppm[at + 1]), uint8_t(ppm[at + 2])}),
              (std::array<int, 3>{0x80, 0, 0x80}));
}

// An OfficeArt array: its count, the count it has room for, the size of an element (0xFFF0:
// two 16-bit values), then the elements; `length` is what the property's entry claims, the
// whole array's size unless given.
struct ArrayProp {
    uint16_t id;
    Bytes data;
    std::optional<uint32_t> length = std::nullopt;
};
Bytes array_of(uint16_t count, uint16_t size, const Bytes& elements) {
    Bytes b;
    put16(b, count), put16(b, count), put16(b, size);
    return cat({b, elements});
}
Bytes points16(std::initializer_list<std::pair<int16_t, int16_t>> pts) {
    Bytes b;
    for (auto [x, y] : pts) put16(b, uint16_t(x)), put16(b, uint16_t(y));
    return array_of(uint16_t(pts.size()), 0xFFF0, b);
}
Bytes points32(std::initializer_list<std::pair<int32_t, int32_t>> pts) {
    Bytes b;
    for (auto [x, y] : pts) put32(b, uint32_t(x)), put32(b, uint32_t(y));
    return array_of(uint16_t(pts.size()), 8, b);
}
Bytes segments(std::initializer_list<uint16_t> segs) {
    Bytes b;
    for (uint16_t v : segs) put16(b, v);
    return array_of(uint16_t(segs.size()), 2, b);
}
// A freeform: simple properties, then the complex ones with their data after the entries.
Bytes freeform(uint32_t id, std::vector<std::pair<uint16_t, uint32_t>> props,
               std::vector<ArrayProp> arrays, std::array<int16_t, 4> anchor) {
    Bytes opt, tail;
    for (auto [pid, value] : props) put16(opt, pid), put32(opt, value);
    for (const ArrayProp& a : arrays) {
        put16(opt, uint16_t(a.id | 0x8000));
        put32(opt, a.length.value_or(uint32_t(a.data.size())));
        tail = cat({tail, a.data});
    }
    Bytes where;
    for (int16_t v : anchor) put16(where, static_cast<uint16_t>(v));
    return box(0xF004, cat({rec(2, 0, 0xF00A, words32({id, 0xA00})),
                            rec(3, static_cast<uint16_t>(props.size() + arrays.size()), 0xF00B,
                                cat({opt, tail})),
                            atom(0xF010, where)}));
}

TEST(PptSlideLooks, FreeformsDrawTheirOutlinesThroughTheirVertices) {
    using Points = std::vector<std::pair<float, float>>;
    // Geometry 0..100 each way; segments: 0x4000 move, 0x0001 one line, 0x2001 one curve,
    // 0x6001 close, 0x8000 end, 0xAC00 a hint that takes no vertex.
    const std::vector<std::pair<uint16_t, uint32_t>> geo = {{0x0142, 100}, {0x0143, 100}};
    struct Case {
        const char* what;
        std::vector<ArrayProp> arrays;
        std::vector<ppt::PptPath> paths;
    } cases[] = {
        {"a closed triangle of 16-bit points",
         {{0x0145, points16({{0, 0}, {100, 50}, {0, 100}})},
          {0x0146, segments({0x4000, 0x0002, 0x6001, 0x8000})}},
         {{Points{{0, 0}, {1, .5f}, {0, 1}}, true}}},
        {"an open line of 32-bit points past hints",
         {{0x0145, points32({{0, 0}, {50, 50}, {100, 0}})},
          {0x0146, segments({0x4000, 0xAC00, 0x0001, 0xAC00, 0x0001, 0x8000})}},
         {{Points{{0, 0}, {.5f, .5f}, {1, 0}}, false}}},
        {"segments wanting more vertices than given draw lines through them all",
         {{0x0145, points16({{0, 0}, {100, 50}, {0, 100}})},
          {0x0146, segments({0x4000, 0x2001, 0x2001, 0x8000})}},
         {{Points{{0, 0}, {1, .5f}, {0, 1}}, false}}},
        {"no segments: lines through the vertices",
         {{0x0145, points16({{100, 0}, {0, 100}})}},
         {{Points{{1, 0}, {0, 1}}, false}}},
        {"two pieces, each from its own move",
         {{0x0145, points16({{0, 0}, {100, 0}, {0, 100}, {100, 100}})},
          {0x0146, segments({0x4000, 0x0001, 0x8000, 0x4000, 0x0001, 0x8000})}},
         {{Points{{0, 0}, {1, 0}}, false}, {Points{{0, 1}, {1, 1}}, false}}},
        {"arrays whose lengths leave out their headers",
         {{0x0145, points16({{0, 0}, {100, 100}}), 8}, {0x0146, segments({0x4000, 0x0001}), 4}},
         {{Points{{0, 0}, {1, 1}}, false}}},
        {"a count past the data keeps what is there",
         {{0x0145,
           [] {
               Bytes b = points16({{0, 0}, {100, 100}});
               b[0] = 200;
               return b;
           }()}},
         {{Points{{0, 0}, {1, 1}}, false}}},
    };
    for (const Case& c : cases) {
        const ppt::PptDrawing d = ppt::read_drawing(box(
            0xF002, box(0xF003, cat({patriarch(), freeform(7, geo, c.arrays, {0, 0, 100, 100})}))));
        ASSERT_EQ(d.shapes.size(), 1u) << c.what;
        EXPECT_EQ(ppt::freeform_paths(d.shapes[0]), c.paths) << c.what;
    }

    // A curve from its move through two control points ends on its last vertex, flattened.
    const ppt::PptDrawing d = ppt::read_drawing(
        box(0xF002,
            box(0xF003, cat({patriarch(),
                             freeform(7, geo,
                                      {{0x0145, points16({{0, 0}, {0, 100}, {100, 100}, {100, 0}})},
                                       {0x0146, segments({0x4000, 0x2001, 0x8000})}},
                                      {0, 0, 100, 100})}))));
    ASSERT_EQ(d.shapes.size(), 1u);
    const auto curve = ppt::freeform_paths(d.shapes[0]);
    ASSERT_EQ(curve.size(), 1u);
    ASSERT_GT(curve[0].points.size(), 4u);
    EXPECT_EQ(curve[0].points.back(), (std::pair<float, float>{1, 0}));
    EXPECT_NEAR(curve[0].points[curve[0].points.size() / 2].second, .75, .05); // its top

    // Every cut of a freeform's properties reads without fault.
    const Bytes whole = freeform(7, geo,
                                 {{0x0145, points32({{0, 0}, {100, 100}, {5, 5}})},
                                  {0x0146, segments({0x4000, 0x2001, 0x6001})}},
                                 {0, 0, 100, 100});
    for (size_t n = 0; n < whole.size(); ++n) {
        Bytes cut(whole.begin(), whole.begin() + long(n));
        const auto drawing = ppt::read_drawing(box(0xF002, box(0xF003, cat({patriarch(), cut}))));
        for (const auto& shape : drawing.shapes) (void)ppt::freeform_paths(shape);
    }
}

// Guides as stored: each its operation with flags, then three parameters.
Bytes guides(std::initializer_list<std::array<uint16_t, 4>> gs) {
    Bytes b;
    for (const auto& g : gs)
        for (uint16_t v : g) put16(b, v);
    return array_of(uint16_t(gs.size()), 8, b);
}
// A 32-bit vertex coordinate that takes guide `n`'s value.
constexpr int32_t guide(uint16_t n) {
    return static_cast<int32_t>(0x80000000u | n);
}

TEST(PptSlideLooks, FreeformsInTheirOwnUnitsDrawFromTheirGuides) {
    using Points = std::vector<std::pair<float, float>>;
    const std::vector<std::pair<uint16_t, uint32_t>> zero = {
        {0x0140, 0}, {0x0141, 0}, {0x0142, 0}, {0x0143, 0}};
    // A rectangle as a writer that leaves the space's sides at 0 stores it: its corners are
    // guides worked out from its size (2540 by 1270), every array's length leaves out its
    // header, and connection sites and a text box come among them.
    const std::vector<ArrayProp> guided_rectangle = {
        {0x0145, points32({{0, 0}, {guide(3), 0}, {guide(3), guide(2)}, {0, guide(2)}}), 32},
        {0x0146, segments({0x4000, 0x0003, 0x6001, 0x8000}), 8},
        {0x0151, points32({{guide(0), 0}}), 8},
        {0x0156,
         guides({{0x0001, 2540, 1, 2},
                 {0x0001, 1270, 1, 2},
                 {0x0000, 1270, 0, 0},
                 {0x2000, 0x0400, 0x0400, 0}}),
         32},
        {0x0157, points32({{0, 0}, {guide(3), guide(2)}}), 16},
    };
    const Points unit_box{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    struct Case {
        const char* what;
        std::vector<std::pair<uint16_t, uint32_t>> geometry;
        std::vector<ArrayProp> arrays;
        std::vector<ppt::PptPath> paths;
    } cases[] = {
        {"32-bit points in the space a freeform takes when its sides are not given",
         {},
         {{0x0145, points32({{0, 0}, {21600, 10800}, {0, 21600}})},
          {0x0146, segments({0x4000, 0x0002, 0x6001, 0x8000})}},
         {{Points{{0, 0}, {1, .5f}, {0, 1}}, true}}},
        {"sides at 0: a rectangle from its guides fills its box",
         zero,
         guided_rectangle,
         {{unit_box, true}}},
        {"sides at 0: literal points reach to the furthest vertex each way",
         zero,
         {{0x0145, points32({{0, 100}, {100, 0}, {200, 100}})},
          {0x0146, segments({0x4000, 0x0002, 0x6001, 0x8000})}},
         {{Points{{0, 1}, {.5f, 0}, {1, 1}}, true}}},
        {"sides at 0: a vertex before the near sides leaves the outline unknown",
         zero,
         {{0x0145, points32({{0, 100}, {-50, 0}, {200, 100}})},
          {0x0146, segments({0x4000, 0x0002, 0x6001, 0x8000})}},
         {}},
        {"sides at 0: vertices the segments leave over (figures not written) leave it unknown",
         zero,
         {{0x0145, points32({{0, 50}, {100, 50}, {180, 90}, {200, 100}})},
          {0x0146, segments({0x4000, 0x0001, 0x0001, 0x6001, 0x8000})}},
         {}},
        {"a guide past the last reads 0",
         {{0x0142, 100}, {0x0143, 100}},
         {{0x0145, points32({{guide(9), 0}, {100, 100}})}},
         {{Points{{0, 0}, {1, 1}}, false}}},
    };
    for (const Case& c : cases) {
        const ppt::PptDrawing d = ppt::read_drawing(box(
            0xF002,
            box(0xF003, cat({patriarch(), freeform(7, c.geometry, c.arrays, {0, 0, 576, 288})}))));
        ASSERT_EQ(d.shapes.size(), 1u) << c.what;
        EXPECT_EQ(ppt::freeform_paths(d.shapes[0]), c.paths) << c.what;
    }

    // Each operation once, in a space 0 to 1000 across: vertex k stands at guide k. Angles are
    // degrees in 16.16; 0x2000, 0x4000 and 0x8000 make the parameters references (0x400 + n a
    // guide, 0x147 the first adjust value, 0x142 the space's right side).
    struct Op {
        std::array<uint16_t, 4> guide;
        float at; // the guide's value over 1000
    } ops[] = {
        {{0x0000, 300, 200, 100}, .4f},        // sum: a + b - c
        {{0x0001, 300, 200, 100}, .6f},        // product: a * b / c
        {{0x0002, 300, 200, 0}, .25f},         // mid
        {{0x0003, uint16_t(-300), 0, 0}, .3f}, // abs
        {{0x0004, 300, 200, 0}, .2f},          // min
        {{0x0005, 300, 200, 0}, .3f},          // max
        {{0x0006, 0, 100, 700}, .7f},          // if a > 0 then b else c
        {{0x0007, 300, 400, 0}, .5f},          // modulus
        {{0x2001, 0x0147, 1, 2}, .45f},        // the first adjust value (900) halved
        {{0x4000, 0, 0x0142, 0}, 1},           // the space's right side
        {{0x6000, 0x0402, 0x0404, 0}, .45f},   // guides 2 and 4 added
        {{0x000E, 0, 30, 0}, 1966.08f},        // an angle sum: 30 degrees
        {{0x4009, 1000, 0x040B, 0}, .5f},      // 1000 times the sine of guide 11
        {{0x0008, 1000, 1000, 0}, 2949.12f},   // the angle to (1000, 1000): 45 degrees
        {{0x400A, 1000, 0x040D, 0}, .7071f},   // 1000 times the cosine of guide 13
        {{0x000D, 250, 0, 0}, .01581f},        // square root
    };
    Bytes all;
    std::vector<std::pair<int32_t, int32_t>> points;
    for (size_t k = 0; k < std::size(ops); ++k) {
        for (uint16_t v : ops[k].guide) put16(all, v);
        points.emplace_back(guide(uint16_t(k)), 0);
    }
    Bytes vertices;
    for (auto [x, y] : points) put32(vertices, uint32_t(x)), put32(vertices, uint32_t(y));
    const ppt::PptDrawing d = ppt::read_drawing(box(
        0xF002, box(0xF003, cat({patriarch(),
                                 freeform(7, {{0x0142, 1000}, {0x0143, 1000}, {0x0147, 900}},
                                          {{0x0145, array_of(uint16_t(points.size()), 8, vertices)},
                                           {0x0156, array_of(uint16_t(std::size(ops)), 8, all)}},
                                          {0, 0, 576, 288})}))));
    ASSERT_EQ(d.shapes.size(), 1u);
    const auto paths = ppt::freeform_paths(d.shapes[0]);
    ASSERT_EQ(paths.size(), 1u);
    ASSERT_EQ(paths[0].points.size(), std::size(ops));
    for (size_t k = 0; k < std::size(ops); ++k)
        EXPECT_NEAR(paths[0].points[k].first, ops[k].at, 1e-3) << "guide " << k;

    // Every cut of the guided rectangle's records reads without fault.
    const Bytes whole = freeform(7, zero, guided_rectangle, {0, 0, 576, 288});
    for (size_t n = 0; n < whole.size(); ++n) {
        Bytes cut(whole.begin(), whole.begin() + long(n));
        const auto drawing = ppt::read_drawing(box(0xF002, box(0xF003, cat({patriarch(), cut}))));
        for (const auto& shape : drawing.shapes) (void)ppt::freeform_paths(shape);
    }

    // Printed, the guided rectangle fills its anchor with its colour.
    const ppt::PptDocument doc =
        read(make_deck(0x2, std::nullopt, 0, 0, 0,
                       freeform(0x901,
                                {{0x0140, 0},
                                 {0x0141, 0},
                                 {0x0142, 0},
                                 {0x0143, 0},
                                 {0x0181, 0x000000FF},
                                 {0x01BF, 0x100010}},
                                guided_rectangle, {1000, 1000, 2000, 1500})));
    ASSERT_EQ(doc.looks.size(), 1u);
    const ppt::PptShape& printed = doc.looks[0].shapes.back();
    EXPECT_EQ(printed.kind, ppt::PptShapeKind::Freeform);
    EXPECT_EQ(printed.box, (ppt::PptRect{1000, 1000, 2000, 1500}));
    EXPECT_EQ(printed.paths, (std::vector<ppt::PptPath>{{unit_box, true}}));
    const office_kiln::DocumentIR ir = office_kiln::legacy_to_ir(doc);
    ASSERT_EQ(ir.sections.size(), 1u);
    const office_kiln::IrShape* drawn = nullptr;
    for (const auto& e : ir.sections[0].elements)
        if (const auto* shape = e.get<office_kiln::IrShape>()) drawn = shape;
    ASSERT_NE(drawn, nullptr);
    EXPECT_NEAR(double(drawn->x_emu), 1000 * 1587.5, 2);
    EXPECT_NEAR(double(drawn->width_emu), 1000 * 1587.5, 2);
    EXPECT_NEAR(double(drawn->height_emu), 500 * 1587.5, 2);
    EXPECT_EQ(drawn->outline, unit_box);
    EXPECT_EQ(drawn->fill_rgb, (office_kiln::RgbColor{0xFF, 0, 0}));
}

TEST(PptSlideLooks, TurnedAndFreeformShapesPrintAsTheSlideShowsThem) {
    // A rectangle turned a quarter: its anchor (left 1000, top 1000, 2000 by 1000) is the box it
    // takes turned, so its own box stands 1000 by 2000 about the same centre. A rectangle turned
    // an eighth keeps its box. A freeform triangle, flipped across.
    Bytes flipped_freeform =
        freeform(0x901, {{0x0142, 100}, {0x0143, 100}, {0x0181, 0x00FF0000}, {0x01BF, 0x100010}},
                 {{0x0145, points16({{0, 0}, {100, 50}, {0, 100}})},
                  {0x0146, segments({0x4000, 0x0002, 0x6001, 0x8000})}},
                 {3000, 3000, 4000, 4000});
    flipped_freeform[8 + 8 + 4] |= 0x40; // the shape record's flags: flipped across
    const Bytes more = cat({
        shape(1, 0x902, {{0x0004, 90u << 16}, {0x0181, 0x000000FF}}, {1000, 1000, 3000, 2000}),
        shape(1, 0x903, {{0x0004, 45u << 16}, {0x0181, 0x000000FF}}, {0, 4000, 5000, 1000}),
        flipped_freeform,
    });
    const ppt::PptDocument doc = read(make_deck(0x2, std::nullopt, 0, 0, 0, more));
    ASSERT_EQ(doc.looks.size(), 1u);
    const auto& shapes = doc.looks[0].shapes;
    ASSERT_EQ(shapes.size(), 4u); // the ellipse first
    EXPECT_EQ(shapes[1].box, (ppt::PptRect{1500, 500, 2500, 2500}));
    EXPECT_EQ(shapes[1].rotation, 5400000);
    EXPECT_EQ(shapes[2].box, (ppt::PptRect{4000, 0, 5000, 1000}));
    EXPECT_EQ(shapes[2].rotation, 2700000);
    EXPECT_EQ(shapes[3].kind, ppt::PptShapeKind::Freeform);
    EXPECT_TRUE(shapes[3].flip_h);
    EXPECT_EQ(shapes[3].fill, (ppt::PptColor{0, 0, 0xFF}));

    const office_kiln::DocumentIR ir = office_kiln::legacy_to_ir(doc);
    ASSERT_EQ(ir.sections.size(), 1u);
    std::vector<const office_kiln::IrShape*> drawn;
    for (const auto& e : ir.sections[0].elements)
        if (const auto* shape = e.get<office_kiln::IrShape>()) drawn.push_back(shape);
    ASSERT_EQ(drawn.size(), 4u);
    auto near = [](const office_kiln::IrShape& s, std::array<double, 4> box_in_units) {
        // Master units are 1587.5 EMU.
        EXPECT_NEAR(double(s.x_emu), box_in_units[0] * 1587.5, 2);
        EXPECT_NEAR(double(s.y_emu), box_in_units[1] * 1587.5, 2);
        EXPECT_NEAR(double(s.width_emu), box_in_units[2] * 1587.5, 2);
        EXPECT_NEAR(double(s.height_emu), box_in_units[3] * 1587.5, 2);
    };
    // Turned a quarter, the rectangle covers its anchor again, its corners gone round.
    EXPECT_EQ(drawn[1]->kind, office_kiln::ShapeKind::Polygon);
    near(*drawn[1], {1000, 1000, 2000, 1000});
    ASSERT_EQ(drawn[1]->outline.size(), 4u);
    EXPECT_NEAR(drawn[1]->outline[0].first, 1, 1e-4);
    EXPECT_NEAR(drawn[1]->outline[0].second, 0, 1e-4);
    // Turned an eighth, the square's corners touch the sides of a box wider by the root of 2.
    near(*drawn[2], {4500 - 500 * std::sqrt(2.0), 500 - 500 * std::sqrt(2.0), 1000 * std::sqrt(2.0),
                     1000 * std::sqrt(2.0)});
    EXPECT_NEAR(drawn[2]->outline[0].first, .5, 1e-4);
    EXPECT_NEAR(drawn[2]->outline[0].second, 0, 1e-4);
    // The triangle, flipped, points left, and closes.
    EXPECT_EQ(drawn[3]->outline, (std::vector<std::pair<float, float>>{{1, 0}, {0, .5f}, {1, 1}}));
    EXPECT_FALSE(drawn[3]->open);
    EXPECT_EQ(drawn[3]->fill_rgb, (office_kiln::RgbColor{0, 0, 0xFF}));
}

TEST(PptSlideLooks, EachRunOfALineKeepsItsOwnFace) {
    // A centred line whose first word names Arial and whose second names Courier New, the
    // second also smaller: each run keeps its own face, not the paragraph's first.
    Bytes style;
    put32(style, 10), put16(style, 0), put32(style, 1u << 11), put16(style, 1); // centred
    for (auto [count, font, points] : {std::tuple{5u, 0u, 24u}, std::tuple{5u, 1u, 12u}}) {
        put32(style, count), put32(style, 1u << 16 | 1u << 17);
        put16(style, font), put16(style, points);
    }
    const Bytes more =
        shape(202, 0x905, {{0x01BF, 0x100000}, {0x01FF, 0x80000}}, {2000, 500, 5000, 2600},
              text_box(4, atom(0x0FA8, latin("Sans mono")), atom(0x0FA1, style)));
    const Deck deck = make_deck(0x2, std::nullopt, 0, 0, 0, more);
    const ppt::PptDocument doc = read(deck);
    ASSERT_EQ(doc.slides.size(), 1u);
    const auto& block = doc.slides[0].back();
    ASSERT_EQ(block.looks.size(), 1u);
    ASSERT_EQ(block.looks[0].runs.size(), 2u);
    EXPECT_EQ(block.looks[0].runs[0].font, "Arial");
    EXPECT_EQ(block.looks[0].runs[1].font, "Courier New");
}

TEST(PptSlideLooks, MasterTextsThatAreNoPlaceholdersPrintOnEverySlide) {
    // The master's foot holds a line of its own and a slide number field; its title placeholder
    // holds "Click to edit". Every slide prints the line where it stands, in the master's looks,
    // and neither the field's stand-in nor the placeholder's text; the text reads as before.
    const Bytes none = {};
    const Bytes more_master = cat({
        master_footer(),
        shape(202, 0x406, {{0x01BF, 0x100000}, {0x01FF, 0x80000}}, {4000, 4000, 5500, 4300},
              box(0xF00D, cat({atom(0x0F9F, words32({4})), atom(0x0FA8, latin("*")),
                               atom(0x0FD8, words32({0}))}))),
    });
    const ppt::PptDocument once = read(make_deck(0x7, std::nullopt, 0, 0, 1));
    const Deck deck = make_deck(0x7, std::nullopt, 0, 0, 1, none, more_master);
    const ppt::PptDocument doc = read(deck);
    ASSERT_EQ(doc.slides.size(), 2u);
    for (const ppt::PptSlide& slide : doc.slides) {
        ASSERT_FALSE(slide.empty());
        const ppt::PptTextBlock& footer = slide.back();
        EXPECT_EQ(footer.text, "Footer words");
        EXPECT_TRUE(footer.from_master);
        ASSERT_TRUE(footer.anchor.has_value());
        EXPECT_EQ(footer.anchor->left, 241); // its shape's left, less the text's inset
        for (const ppt::PptTextBlock& b : slide) {
            EXPECT_NE(b.text, "*");
            EXPECT_NE(b.text, "Click to edit");
        }
    }
    // Shown on a slide that hides its master's objects, they are not printed.
    const ppt::PptDocument hidden = read(make_deck(0x6, std::nullopt, 0, 0, 0, none, more_master));
    ASSERT_EQ(hidden.slides.size(), 1u);
    for (const ppt::PptTextBlock& b : hidden.slides[0]) EXPECT_FALSE(b.from_master) << b.text;
    EXPECT_EQ(doc.plain_text(), once.plain_text());
    EXPECT_EQ(doc.to_markdown(), once.to_markdown());

    if (!kiln_test::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext missing";
    kiln_test::TempDir dir;
    const std::string path = deck_pdf(deck, dir, "footer.pdf");
    ASSERT_FALSE(path.empty());
    for (int page : {1, 2}) {
        const std::string text =
            kiln_test::run_command(
                fmt::format("pdftotext -f {} -l {} {} -", page, page, kiln_test::shell_quote(path)))
                .output;
        EXPECT_NE(text.find("Footer words"), std::string::npos) << page << ": " << text;
    }
}

TEST(PptSlideLooks, ShapeCopiesStopAtThePresentationsBudget) {
    // A freeform of the most vertices a shape keeps costs as many copies as its points: on a
    // master shown by sixty slides, or on a slide the list names sixty times, it would pass the
    // budget. Copies stop there (the budget holds), the first slides keep it, and every slide
    // keeps its background and text.
    Bytes zigzag;
    for (size_t k = 0; k < ppt::kMaxFreeformVertices; ++k)
        put16(zigzag, uint16_t(k % 100)), put16(zigzag, uint16_t(k % 2 ? 100 : 0));
    const Bytes big =
        freeform(0x950, {{0x0142, 100}, {0x0143, 100}},
                 {{0x0145, array_of(uint16_t(ppt::kMaxFreeformVertices), 0xFFF0, zigzag)}},
                 {100, 100, 500, 500});
    const size_t budget = ppt::PptLookReader::kMaxMasterShapeCopies;
    auto cost = [](const ppt::PptSlideLook& look) {
        size_t n = 0;
        for (const ppt::PptShape& s : look.shapes) n += ppt::copy_cost(s);
        return n;
    };
    auto has_big = [](const ppt::PptSlideLook& look) {
        return std::any_of(look.shapes.begin(), look.shapes.end(), [](const ppt::PptShape& s) {
            return s.kind == ppt::PptShapeKind::Freeform;
        });
    };
    struct Case {
        const char* what;
        Deck deck;
        size_t slides;
        std::string last_text; // the last slide's text ("" for none)
        bool footer;           // every slide prints the master's footer
    } cases[] = {
        {"a master's freeform on sixty slides", make_deck(0x7, std::nullopt, 0, 0, 59, {}, big), 60,
         "", false},
        {"a slide's freeform named sixty times", make_deck(0x7, std::nullopt, 59, 0, 0, big), 60,
         "Again title", false},
        // Copying its look for every entry before counting it would hold or churn through
        // gigabytes: the count comes first, and the small footers still fit.
        {"a slide's freeform named five thousand times, under a master's footer",
         make_deck(0x7, std::nullopt, 4999, 0, 0, big, master_footer()), 5000, "Again title", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ppt::PptDocument doc = read(c.deck);
        ASSERT_EQ(doc.slides.size(), c.slides);
        ASSERT_EQ(doc.looks.size(), c.slides);
        size_t copied = 0;
        for (size_t k = 1; k < doc.looks.size(); ++k) copied += cost(doc.looks[k]);
        EXPECT_LE(copied, budget);
        EXPECT_TRUE(has_big(doc.looks[0]));
        EXPECT_TRUE(has_big(doc.looks[30]));
        EXPECT_FALSE(has_big(doc.looks.back()));
        for (const ppt::PptSlideLook& look : doc.looks)
            EXPECT_EQ(look.background, (ppt::PptColor{0, 0, 0xFF}));
        ASSERT_FALSE(doc.slides.front().empty());
        EXPECT_EQ(doc.slides.front().front().text, "Placed title");
        EXPECT_EQ(doc.slides.back().empty() ? "" : doc.slides.back().front().text, c.last_text);
        if (c.footer) {
            for (const ppt::PptSlide& slide : doc.slides)
                ASSERT_TRUE(!slide.empty() && slide.back().text == "Footer words");
        }
    }
}

TEST(PptSlideLooks, LongMasterTextsStopAtTheBudget) {
    // A master text of 64 KiB in one line, shown by three hundred slides: copied onto each it
    // would take 19 MiB. Its copies count its length, so they stop within the budget; the first
    // slides print it and every slide keeps its own look.
    std::string words;
    while (words.size() < 65536) words += "long words ";
    const Bytes long_text = shape(202, 0x407, {{0x01BF, 0x100000}, {0x01FF, 0x80000}},
                                  {4000, 200, 3000, 4300}, text_box(4, atom(0x0FA8, latin(words))));
    const ppt::PptDocument doc = read(make_deck(0x7, std::nullopt, 0, 0, 299, {}, long_text));
    ASSERT_EQ(doc.slides.size(), 300u);
    ASSERT_EQ(doc.looks.size(), 300u);
    size_t copied = 0;
    std::vector<bool> printed;
    for (const ppt::PptSlide& slide : doc.slides) {
        printed.push_back(false);
        for (const ppt::PptTextBlock& b : slide)
            if (b.from_master) copied += ppt::copy_cost(b), printed.back() = b.text == words;
    }
    EXPECT_LE(copied, ppt::PptLookReader::kMaxMasterShapeCopies);
    EXPECT_TRUE(printed.front());
    EXPECT_TRUE(printed[100]);
    EXPECT_FALSE(printed.back());
    for (const ppt::PptSlideLook& look : doc.looks)
        EXPECT_EQ(look.background, (ppt::PptColor{0, 0, 0xFF}));
}

TEST(PptSlideLooks, ShapesInTurnedGroupsTurnWithThem) {
    // A group whose space (0, 0)-(100, 100) fills the box (left 1000, top 1000)-(2000, 2000),
    // turned a quarter clockwise (or a half), holding a shape over the left half of its space:
    // the shape turns with the group about the group's centre.
    struct Case {
        uint32_t degrees;
        ppt::PptRect anchor; // as stored: a quarter-turned box has its sides swapped
        uint32_t rotation;
    } cases[] = {
        {90, {1000, 1000, 2000, 1500}, 90u << 16},
        {180, {1500, 1000, 2000, 2000}, 180u << 16},
        {0, {1000, 1000, 1500, 2000}, 0},
    };
    for (const Case& c : cases) {
        Bytes client, opt;
        for (int16_t v : {1000, 1000, 2000, 2000}) put16(client, uint16_t(v));
        put16(opt, 0x0004), put32(opt, c.degrees << 16);
        const Bytes group_shape = box(0xF004, cat({rec(1, 0, 0xF009, words32({0, 0, 100, 100})),
                                                   rec(2, 0, 0xF00A, words32({0x500, 0x201})),
                                                   rec(3, 1, 0xF00B, opt), atom(0xF010, client)}));
        const Bytes child = box(0xF004, cat({rec(2, 1, 0xF00A, words32({0x501, 0xA02})),
                                             atom(0xF00F, words32({0, 0, 50, 100}))}));
        const ppt::PptDrawing d = ppt::read_drawing(
            box(0xF002, box(0xF003, cat({patriarch(), box(0xF003, cat({group_shape, child}))}))));
        ASSERT_EQ(d.shapes.size(), 1u) << c.degrees;
        EXPECT_EQ(d.shapes[0].anchor, c.anchor) << c.degrees;
        EXPECT_EQ(uint32_t(d.shapes[0].rotation.value_or(0)), c.rotation) << c.degrees;
    }
}

TEST(PptSlideLooks, TurnedGroupsInUnevenlyStretchedGroupsKeepTheirProportions) {
    // A group whose space (0, 0)-(2000, 4000) fills the box (1000, 1000)-(5000, 3000): twice as
    // wide, half as tall. Inside, a group over (500, 500)-(1500, 1000) of that space, its own
    // space the same, turned; its child over the left half of its space. A quarter-turned group
    // is stored with its sides swapped and grows as stored, so once turned back it is 500 wide
    // and 1000 tall about (3000, 1375): its child, 250 by 1000, turns to stand above the centre.
    struct Case {
        uint32_t degrees;
        ppt::PptRect anchor; // as stored: a quarter-turned box has its sides swapped
    } cases[] = {
        {90, {2500, 1125, 3500, 1375}},
        {180, {3000, 1250, 4000, 1500}},
        {0, {2000, 1250, 3000, 1500}},
    };
    auto group_shape = [](std::array<uint32_t, 4> space, const Bytes& anchor, uint32_t degrees) {
        Bytes opt;
        put16(opt, 0x0004), put32(opt, degrees << 16);
        return box(
            0xF004,
            cat({rec(1, 0, 0xF009, words32({space[0], space[1], space[2], space[3]})),
                 rec(2, 0, 0xF00A, words32({0x500, 0x201})), rec(3, 1, 0xF00B, opt), anchor}));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.degrees);
        Bytes client;
        for (int16_t v : {1000, 1000, 5000, 3000}) put16(client, uint16_t(v));
        const ppt::PptRect inner_box = c.degrees == 90 ? ppt::PptRect{750, 250, 1250, 1250}
                                                       : ppt::PptRect{500, 500, 1500, 1000};
        const Bytes inner = box(
            0xF003,
            cat({group_shape(
                     {500, 500, 1500, 1000},
                     atom(0xF00F, words32({uint32_t(inner_box.left), uint32_t(inner_box.top),
                                           uint32_t(inner_box.right), uint32_t(inner_box.bottom)})),
                     c.degrees),
                 box(0xF004, cat({rec(2, 1, 0xF00A, words32({0x502, 0xA02})),
                                  atom(0xF00F, words32({500, 500, 1000, 1000}))}))}));
        const Bytes outer =
            box(0xF003, cat({group_shape({0, 0, 2000, 4000}, atom(0xF010, client), 0), inner}));
        const ppt::PptDrawing d =
            ppt::read_drawing(box(0xF002, box(0xF003, cat({patriarch(), outer}))));
        ASSERT_EQ(d.shapes.size(), 1u);
        EXPECT_EQ(d.shapes[0].anchor, c.anchor);
        EXPECT_EQ(uint32_t(d.shapes[0].rotation.value_or(0)), c.degrees << 16);
    }
}

// The paragraphs of the slide's framed text boxes, in order.
std::vector<const office_kiln::IrParagraph*> box_paragraphs(const office_kiln::DocumentIR& ir) {
    std::vector<const office_kiln::IrParagraph*> out;
    for (const auto& e : ir.sections.at(0).elements)
        if (const auto* b = e.get<office_kiln::IrTextBox>())
            for (const auto& inner : b->content)
                if (const auto* p = inner.get<office_kiln::IrParagraph>()) out.push_back(p);
    return out;
}

TEST(PptSlideLooks, LinesPrintAsFarInAsTheirLeadingSpacesAndTabsSetThem) {
    // A listing in 20 pt Courier New: a space is 0.6 em (12 pt). Without a ruler a tab goes on
    // to the next inch; the ruler here sets a stop at an inch and a quarter (720 units), and
    // half an inch between the default stops past it.
    struct Case {
        std::string line, word;
        std::optional<int32_t> plain_tabs, ruled_tabs; // the indent, in twips
    } cases[] = {
        {"plain", "plain", std::nullopt, std::nullopt},
        {"    code", "code", 4 * 240, 4 * 240},
        {"\tTabbed", "Tabbed", 1440, 1800},
        {"  \t\tTwo", "Two", 2 * 1440, 1800 + 360}, // the spaces stay short of the first stop
    };
    std::string text;
    for (const Case& c : cases) text += (text.empty() ? "" : "\r") + c.line;
    const auto chars = static_cast<uint32_t>(text.size() + 1);
    Bytes style;
    put32(style, chars), put16(style, 0), put32(style, 0);
    put32(style, chars), put32(style, 1u << 16 | 1u << 17), put16(style, 1), put16(style, 20);
    Bytes ruler;
    put32(ruler, 1u | 4u), put16(ruler, 288), put16(ruler, 1), put16(ruler, 720), put16(ruler, 0);
    for (const bool ruled : {false, true}) {
        SCOPED_TRACE(ruled ? "ruled" : "default stops");
        const Bytes more =
            shape(202, 0x906, {{0x01BF, 0x100000}, {0x01FF, 0x80000}}, {2100, 200, 5500, 4200},
                  text_box(4, atom(0x0FA8, latin(text)),
                           cat({atom(0x0FA1, style), ruled ? atom(0x0FA6, ruler) : Bytes{}})));
        const Deck deck = make_deck(0x2, std::nullopt, 0, 0, 0, more);
        const office_kiln::DocumentIR ir = office_kiln::legacy_to_ir(read(deck));
        const auto paragraphs = box_paragraphs(ir);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.word);
            const auto p = std::find_if(paragraphs.begin(), paragraphs.end(), [&](const auto* q) {
                return office_kiln::inline_plain_text(q->content) == c.word;
            });
            ASSERT_NE(p, paragraphs.end());
            EXPECT_EQ((*p)->indent_left_twips, ruled ? c.ruled_tabs : c.plain_tabs);
        }

        if (!kiln_test::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext missing";
        kiln_test::TempDir dir;
        const std::string path = deck_pdf(deck, dir, "listing.pdf");
        const std::string html =
            kiln_test::run_command("pdftotext -bbox " + kiln_test::shell_quote(path) + " -").output;
        const auto plain = kiln_test::bbox_word_box(html, "plain");
        ASSERT_TRUE(plain) << html;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.word);
            const auto word = kiln_test::bbox_word_box(html, c.word);
            ASSERT_TRUE(word) << html;
            const int32_t indent = (ruled ? c.ruled_tabs : c.plain_tabs).value_or(0);
            EXPECT_NEAR((*word)[0] - (*plain)[0], indent / 20.0, 1.0);
        }
    }
}

TEST(PptSlideLooks, TextRulersGiveTheirTabs) {
    auto ruler = [](uint32_t masks, std::initializer_list<uint16_t> words) {
        Bytes b;
        put32(b, masks);
        for (uint16_t w : words) put16(b, w);
        return b;
    };
    struct Case {
        const char* what;
        Bytes data;
        ppt::PptTabs tabs;
    } cases[] = {
        {"levels, default distance and two stops",
         ruler(1u | 2u | 4u, {3, 288, 2, 100, 0, 900, 2}),
         {288, {100, 900}}},
        {"the levels only", ruler(2u, {5}), {}},
        {"margins after the stops are not tabs", ruler(4u | 8u, {1, 50, 0, 400}), {{}, {50}}},
        {"stops cut short keep those read", ruler(1u | 4u, {576, 3, 100, 0, 200}), {576, {100}}},
        {"a default distance cut short", ruler(1u, {}), {}},
        {"no masks", Bytes{1, 2}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ppt::read_text_ruler(c.data), c.tabs);
    }
}

TEST(PptSlideLooks, TurnedShapesTurnTheirTextAndPictures) {
    // A text box turned a quarter (stored as the box it takes turned: 2000 across, 1000 down)
    // and a picture turned 30 degrees.
    const Bytes more = cat({
        shape(202, 0x907, {{0x0004, 90u << 16}, {0x01BF, 0x100000}, {0x01FF, 0x80000}},
              {1000, 1000, 3000, 2000}, text_box(4, atom(0x0FA8, latin("Sideways")))),
        shape(75, 0x908, {{0x0004, 30u << 16}, {0x4104, 1}}, {2500, 3500, 4500, 3500}),
    });
    const Deck deck = make_deck(0x2, std::nullopt, 0, 0, 0, more);
    const ppt::PptDocument doc = read(deck);
    ASSERT_EQ(doc.slides.size(), 1u);
    const auto turned = std::find_if(doc.slides[0].begin(), doc.slides[0].end(),
                                     [](const auto& b) { return b.text == "Sideways"; });
    ASSERT_NE(turned, doc.slides[0].end());
    EXPECT_EQ(turned->rotation, 5400000);
    ASSERT_TRUE(turned->anchor);
    // The frame stands upright about the shape's centre (2000, 1500), taller than wide.
    const ppt::PptRect& a = *turned->anchor;
    EXPECT_GT(a.bottom - a.top, a.right - a.left);
    EXPECT_NEAR((a.left + a.right) / 2.0, 2000, 2);
    EXPECT_NEAR((a.top + a.bottom) / 2.0, 1500, 60); // its top inset is not its foot's

    const office_kiln::DocumentIR ir = office_kiln::legacy_to_ir(doc);
    std::optional<int32_t> picture_turn, text_turn;
    for (const auto& e : ir.sections.at(0).elements)
        if (const auto* b = e.get<office_kiln::IrTextBox>(); b && !b->content.empty()) {
            if (b->content[0].get<office_kiln::IrImage>()) picture_turn = b->rotation;
            if (const auto* p = b->content[0].get<office_kiln::IrParagraph>();
                p && office_kiln::inline_plain_text(p->content) == "Sideways")
                text_turn = b->rotation;
        }
    EXPECT_EQ(picture_turn, 1800000);
    EXPECT_EQ(text_turn, 5400000);

    if (!kiln_test::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext missing";
    kiln_test::TempDir dir;
    const std::string path = deck_pdf(deck, dir, "turned.pdf");
    const std::string html =
        kiln_test::run_command("pdftotext -bbox " + kiln_test::shell_quote(path) + " -").output;
    const auto word = kiln_test::bbox_word_box(html, "Sideways");
    ASSERT_TRUE(word) << html;
    // Read down the page: the word's box is taller than wide.
    EXPECT_GT((*word)[3] - (*word)[1], (*word)[2] - (*word)[0]) << html;
}

} // namespace
