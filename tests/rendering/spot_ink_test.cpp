// Spot inks: the ink information of a colour, the inks a page names, the pre-pass that decides
// whether a render keeps side planes, and what painting writes into them.
#include <gtest/gtest.h>

#include "color_fixture.hpp"
#include "log.hpp"
#include "parser.hpp"
#include "rendering/ink_discovery.hpp"
#include "rendering/sidecar.hpp"

namespace {

using namespace kiln_test;
using namespace pdf_kiln;
using namespace pdf_kiln::rendering;

// The first half of the parser's result is dropped and only the object is kept. A typo in a test's
// object text throws, so the test fails with the offending text instead of going on with an empty
// object.
Object parse(const std::string& text) {
    auto o = parse_object(ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    if (!o) throw std::runtime_error("bad object text: " + text);
    return o->second;
}

// Turns each tint into a plain pair, so one EXPECT_EQ checks ink names, tint values and their
// order together.
std::vector<std::pair<std::string, float>> tints(const std::vector<SpotInkTint>& v) {
    std::vector<std::pair<std::string, float>> out;
    for (const auto& t : v) out.emplace_back(t.ink, t.tint);
    return out;
}

TEST(SpotInks, ColourStateOfASelectedSpace) {
    auto doc = open_pdf(colour_pdf("", ""));
    using Tints = std::vector<std::pair<std::string, float>>;
    const Object gold = parse("[/Separation /Gold /DeviceCMYK 5 0 R]");
    // Selecting a Separation space starts it at tint 1, full ink, so both the single component and
    // the Gold tint are 1.
    auto s = initial_color_state("CS", &gold, *doc);
    EXPECT_EQ(std::vector<float>(s.components.begin(), s.components.end()), std::vector<float>{1});
    EXPECT_EQ(tints(s.spot_inks), (Tints{{"Gold", 1.0f}}));
    // These two colorant names are reserved: None marks nothing and All addresses every colorant,
    // so neither may be reported as a spot ink.
    for (const char* colorant : {"None", "All"}) {
        const Object o = parse(fmt::format("[/Separation /{} /DeviceCMYK 5 0 R]", colorant));
        EXPECT_TRUE(initial_color_state("CS", &o, *doc).spot_inks.empty()) << colorant;
    }

    // Three names give three components. Cyan is claimed by /Process and None is dropped, which
    // leaves Spot1 as the only ink. With Cyan alone in /Components there is no full CMYK set, so
    // process_cmyk stays empty.
    const Object one_process = parse("[/DeviceN [/Cyan /Spot1 /None] /DeviceCMYK 5 0 R << "
                                     "/Process << /ColorSpace /DeviceCMYK /Components [/Cyan] >> >>]");
    s = initial_color_state("D", &one_process, *doc);
    EXPECT_EQ(s.components.size(), 3u);
    EXPECT_EQ(tints(s.spot_inks), (Tints{{"Spot1", 1.0f}}));
    EXPECT_FALSE(s.process_cmyk);

    const Object four = parse("[/DeviceN [/Cyan /Magenta /Yellow /Black /Spot1] /DeviceCMYK 5 0 R "
                              "<< /Process << /ColorSpace /DeviceCMYK /Components [/Cyan /Magenta "
                              "/Yellow /Black] >> >>]");
    // Five different values, so a mixed-up index shows. The first four belong to the process names
    // and the fifth, 0.5, to Spot1. The cases below reuse the array, some through a shorter span.
    const float c[5] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
    EXPECT_EQ(devicen_process_cmyk(four, c, *doc), (std::array<float, 4>{0.1f, 0.2f, 0.3f, 0.4f}));
    EXPECT_EQ(tints(spot_inks_of_color(four, c, *doc)), (Tints{{"Spot1", 0.5f}}));
    // Fewer components than names: the missing tints are 0.
    EXPECT_EQ(tints(spot_inks_of_color(four, std::span<const float>(c, 2), *doc)),
              (Tints{{"Spot1", 0.0f}}));

    // A process colorant missing from the names: a warning, no process colour, every colorant
    // a spot ink.
    const Object mismatched = parse("[/DeviceN [/Cyan /Spot1] /DeviceCMYK 5 0 R << /Process << "
                                    "/ColorSpace /DeviceCMYK /Components [/Cyan /Magenta] >> >>]");
    // The capture has to exist before the call below, or the warning would be logged with nothing
    // recording it.
    pdf_kiln::log::Capture cap;
    EXPECT_FALSE(devicen_process_cmyk(mismatched, c, *doc));
    EXPECT_TRUE(cap.contains("DeviceN /Process /Components entry \"Magenta\" is not present"));
    // Two names meet five values here: 0.1 and 0.2 are taken in name order and the surplus is
    // ignored.
    EXPECT_EQ(tints(spot_inks_of_color(mismatched, c, *doc)),
              (Tints{{"Cyan", 0.1f}, {"Spot1", 0.2f}}));

    // The components of a Pattern space belong to its underlying space, so the one value passed,
    // 0.1, becomes the tint of Gold.
    const Object pattern = parse("[/Pattern [/Separation /Gold /DeviceCMYK 5 0 R]]");
    EXPECT_EQ(tints(spot_inks_of_color(pattern, std::span<const float>(c, 1), *doc)),
              (Tints{{"Gold", 0.1f}}));

    // Four components count as process CMYK even through ICCBased, but the starting colour
    // differs: all zeros here, against 0 0 0 1, black, for DeviceCMYK below. That second call also
    // shows that a device name needs no space object.
    const Object icc4 = parse("[/ICCBased << /N 4 >>]");
    s = initial_color_state("P", &icc4, *doc);
    EXPECT_EQ(s.components.size(), 4u);
    EXPECT_EQ(s.process_cmyk, (std::array<float, 4>{0, 0, 0, 0}));
    s = initial_color_state("DeviceCMYK", nullptr, *doc);
    EXPECT_EQ(s.process_cmyk, (std::array<float, 4>{0, 0, 0, 1}));
}

TEST(SpotInks, PatternThatIsItsOwnBaseEndsWithoutInks) {
    // Object 10 names itself as its base, so following bases never reaches a real space. The
    // lookup must return at all, and return no inks.
    auto doc = open_pdf(colour_pdf("", "", {{10, "[/Pattern 10 0 R]"}}));
    const float c[1] = {1};
    EXPECT_TRUE(spot_inks_of_color(parse("[/Pattern 10 0 R]"), c, *doc).empty());
}

TEST(SpotInks, DiscoveryListsPageAndFormInksOnceSorted) {
    // The only braces are the slot for the ink name. The text is a run-time string, so each use
    // wraps it in fmt::runtime to skip the compile-time format check.
    const std::string sep = "[/Separation /{} /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C1 [0 0 0 1] >>]";
    // In a PDF name #20 stands for a space, so the first ink must come back as "Spot Red".
    const std::string resources =
        "/ColorSpace << /CS0 " + fmt::format(fmt::runtime(sep), "Spot#20Red") + " /CS1 " +
        fmt::format(fmt::runtime(sep), "All") + " /CS2 " + fmt::format(fmt::runtime(sep), "gold") +
        " >> /XObject << /F 10 0 R /Img 12 0 R >>";
    // Form 10 adds Zeta and repeats Spot Red in its own resources, then draws form 11, which has
    // no resources. Image 12 carries its ink in its own /ColorSpace, and that ink is not expected
    // in the result.
    const std::vector<ExtraObject> objects = {
        {10, "/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /ColorSpace << /A " +
                 fmt::format(fmt::runtime(sep), "Zeta") + " /B " +
                 fmt::format(fmt::runtime(sep), "Spot#20Red") + " >> /XObject << /G 11 0 R >> >>",
         std::string("/G Do")},
        {11, "/Type /XObject /Subtype /Form /BBox [0 0 10 10]", std::string("0 0 1 1 re f")},
        {12, "/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace " +
                 fmt::format(fmt::runtime(sep), "ImageOnly"),
         std::string("\x80", 1)},
    };
    auto doc = open_pdf(colour_pdf("/F Do /F Do /F Do /Img Do", resources, objects));
    auto inks = discover_spot_inks(*doc, 0);
    ASSERT_TRUE(inks) << inks.error().message();
    // The order is by character code, so capitals come before lower case and gold is last. All and
    // ImageOnly are absent.
    EXPECT_EQ(*inks, (std::vector<std::string>{"Spot Red", "Zeta", "gold"}));
}

TEST(SpotInks, DiscoveryFailsOnFormsNestedTooDeep) {
    // Each form draws the next: 101 levels pass the depth bound of 100.
    std::vector<ExtraObject> objects;
    // Object 10 + i draws object 11 + i, so the last pass, i = 100, makes object 110 point at 111.
    for (uint32_t i = 0; i < 101; ++i)
        objects.push_back({10 + i,
                           fmt::format("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources "
                                       "<< /XObject << /N {} 0 R >> >>",
                                       11 + i),
                           std::string("/N Do")});
    // Ends the chain with an empty form, so every reference resolves and depth is the only reason
    // to fail.
    objects.push_back({111, "/Type /XObject /Subtype /Form /BBox [0 0 1 1]", std::string("")});
    auto doc = open_pdf(colour_pdf("/N Do", "/XObject << /N 10 0 R >>", objects));
    auto inks = discover_spot_inks(*doc, 0);
    ASSERT_FALSE(inks);
    EXPECT_EQ(inks.error().kind(), PdfErrorKind::RecursionLimitExceeded);
}

TEST(SpotInks, PrePassFindsOverprintAndTransparency) {
    struct Case {
        const char* resources;
        std::vector<ExtraObject> objects;
        bool expected;
    };
    // An alpha counts only when it differs from 1, also through a reference, as with object 10
    // holding 0. A blend mode array is decided by its first known name: /Foo is skipped and
    // Multiply counts, while a leading Normal settles it as false. Either overprint flag is
    // enough, but /OPM alone is not. The last form lists itself and must end as false.
    const std::vector<Case> cases = {
        {"/ExtGState << /G << /CA 0.5 >> >>", {}, true},
        {"/ExtGState << /G << /CA 1 /ca 1.0 >> >>", {}, false},
        {"/ExtGState << /G << /CA 10 0 R >> >>", {{10, "0"}}, true},
        {"/ExtGState << /G << /SMask /None >> >>", {}, false},
        {"/ExtGState << /G << /SMask << /S /Luminosity >> >> >>", {}, true},
        {"/ExtGState << /G << /BM /Compatible >> >>", {}, false},
        {"/ExtGState << /G << /BM [/Foo /Multiply] >> >>", {}, true},
        {"/ExtGState << /G << /BM [/Normal /Multiply] >> >>", {}, false},
        {"/ExtGState << /G << /OP false /op true >> >>", {}, true},
        {"/ExtGState << /G << /OPM 1 >> >>", {}, false},
        {"/XObject << /I 10 0 R >>",
         {{10, "/Subtype /Image /Width 1 /Height 1 /SMask 11 0 R", std::string("x")}},
         true},
        {"/XObject << /F 10 0 R >>",
         {{10, "/Subtype /Form /Group << /S /Transparency >>", std::string("")}},
         true},
        {"/XObject << /F 10 0 R >>",
         {{10, "/Subtype /Form /Resources << /XObject << /F 10 0 R >> >>", std::string("")}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resources);
        // The page content is empty, so the answer comes from the resources alone, whether or not
        // anything is drawn.
        auto doc = open_pdf(colour_pdf("", c.resources, c.objects));
        const auto page = doc->get_page(0);
        ASSERT_TRUE(page);
        const Object* res = page->as_dict()->get("Resources");
        ASSERT_TRUE(res);
        // A new set for each case, because object number 10 means something different in each
        // document.
        std::set<ObjectRef> visited;
        EXPECT_EQ(uses_overprint_or_transparency(*doc, *res, visited, 0), c.expected);
    }
}

} // namespace
