// PDF/A conversion of documents written by the tests: the repair chosen for each issue code and
// configuration, the XMP packet and identification block, the output intent and its profile,
// the removal of scripts and attachments, font embedding, the raster repairs reached through
// hand-made issues, and whole runs that end in a document our validation accepts.
#include <gtest/gtest.h>

#include <lcms2.h>
#include <pugixml.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "compliance/pdfa_checks.hpp"
#include "compliance/pdfa_conversion.hpp"
#include "compliance/pdfa_fixture.hpp"
#include "compliance/pdfa_font_embedding.hpp"
#include "compliance/pdfa_validation.hpp"
#include "compliance/pdfa_xmp.hpp"
#include "compliance/srgb_icc_profile.hpp"
#include "document/conversion_options.hpp"
#include "document/document.hpp"
#include "editor/document_editor.hpp"
#include "editor/embedded_files.hpp"
#include "editor/full_rewrite_save.hpp"
#include "source.hpp"
#include "support/tools.hpp"

namespace pdf_kiln::compliance {
namespace {

using kiln_test::PdfAFixture;
using kiln_test::xmp_packet;

// Hands the opened document over to the editor, which owns it from then on as its source. The
// checks are EXPECT because gtest's ASSERT macros return without a value and cannot be used in a
// function that returns an editor.
DocumentEditor editor_of(const PdfAFixture& f) {
    auto doc = f.open();
    EXPECT_TRUE(doc);
    auto editor = DocumentEditor::open(std::move(doc));
    EXPECT_TRUE(editor) << (editor ? "" : editor.error().message());
    return std::move(*editor);
}

// Makes a finding by hand, so a repair can be reached without a document that provokes it. For
// font findings the location carries the font's name: the font tests pass "m" as the message and
// "Helvetica" as the location, and the embedding works from the latter.
PdfAIssue issue(PdfAIssueCode code, std::string message = "finding",
                std::optional<std::string> location = std::nullopt) {
    PdfAIssue i = PdfAIssue::make(code, std::move(message));
    i.location = std::move(location);
    return i;
}

// Looks at the editor's pending objects and not at its source, so an object that no repair has
// touched gives the shared empty dictionary and lookups in it find nothing. A pending stream
// answers with its own dictionary, which is how the raster test reads an image's Width. The
// reference points into the editor's map, so use it before that entry is replaced or the editor
// commits.
const Dictionary& pending_dict(const DocumentEditor& e, uint32_t number) {
    static const Dictionary empty;
    auto it = e.modified_objects.find(number);
    if (it == e.modified_objects.end() || !it->second.as_dict()) return empty;
    return *it->second.as_dict();
}

// Copies the data as stored, with no filter decoded. A comparison with plain XML therefore also
// shows that the stream was left uncompressed. An object that is no stream gives an empty string.
std::string stream_text(const Object& o) {
    const Stream* s = o.as_stream();
    return s ? std::string(s->data->begin(), s->data->end()) : std::string();
}

// ICC profiles store numbers with the high byte first. Each shifted byte is widened to unsigned
// before its shift, because a byte of 0x80 or more shifted by 24 would not fit a signed int.
// Example: 00 00 02 E0 gives 2 * 256 + 224 = 736.
uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// ---- sRGB profile ------------------------------------------------------------------------------

TEST(SrgbProfile, HeaderAndNineTagsAsTheOutputIntentNeeds) {
    const auto& p = SRGB_ICC_PROFILE;
    ASSERT_EQ(p.size(), 736u);
    // The first header field is the profile's own length and has to agree with the array, or a
    // reader would see a truncated or overlong profile.
    EXPECT_EQ(be32(p.data()), 736u);
    // The version field holds the major number in its first byte and the minor number in the high
    // half of the second, so 0x02100000 reads as 2.1.
    EXPECT_EQ(be32(p.data() + 8), 0x02100000u);
    EXPECT_EQ(std::string(p.begin() + 12, p.begin() + 16), "mntr");
    EXPECT_EQ(std::string(p.begin() + 16, p.begin() + 20), "RGB ");
    EXPECT_EQ(std::string(p.begin() + 20, p.begin() + 24), "XYZ ");
    EXPECT_EQ(std::string(p.begin() + 36, p.begin() + 40), "acsp");
    EXPECT_EQ(be32(p.data() + 64), 0u); // perceptual
    // The tag count follows the 128-byte header directly, and the table starts four bytes later.
    // Each entry takes 12 bytes: signature, offset and size. Entry 8, the last, starts at 132 + 8
    // * 12 = 228 and ends at 240.
    ASSERT_EQ(be32(p.data() + 128), 9u);
    const char* tags[] = {"desc", "cprt", "wtpt", "rXYZ", "gXYZ", "bXYZ", "rTRC", "gTRC", "bTRC"};
    uint32_t curve = 0;
    for (uint32_t i = 0; i < 9; ++i) {
        const uint8_t* entry = p.data() + 132 + i * 12;
        EXPECT_EQ(std::string(entry, entry + 4), tags[i]);
        const uint32_t offset = be32(entry + 4), size = be32(entry + 8);
        // Offsets count from the start of the profile, so an element has to end within its 736
        // bytes.
        EXPECT_LE(offset + size, 736u) << tags[i];
        // Entry 6 is the red curve. Its offset is remembered so that entries 7 and 8, green and
        // blue, can be compared with it; sharing one element stores the samples once instead of
        // three times.
        if (i == 6) curve = offset;
        if (i > 6) {
            EXPECT_EQ(offset, curve) << "the three curves share one element";
        }
    }
    EXPECT_EQ(std::string(p.begin() + curve, p.begin() + curve + 4), "curv");
    // A curve element has four bytes of type, four reserved and a four-byte count, then 16-bit
    // samples from byte 12. With 182 samples the last one sits at 12 + 181 * 2 = 374, which is
    // where the final check reads.
    EXPECT_EQ(be32(p.data() + curve + 8), 182u);
    EXPECT_EQ(p[curve + 12] << 8 | p[curve + 13], 0);
    // The curve has to run over the full 16-bit range, from 0 for black to 65535 for full
    // intensity. The shift binds tighter than the bitwise or, so the two bytes join high byte
    // first without parentheses.
    EXPECT_EQ(p[curve + 12 + 181 * 2] << 8 | p[curve + 13 + 181 * 2], 65535);
}

// Compares the embedded profile with the sRGB profile that Little CMS builds itself. Both are
// transformed to Lab with the same intent and the same 8-bit input, so a difference between the
// two results comes from the profiles alone.
TEST(SrgbProfile, LittleCmsMapsGreysAndPrimariesLikeItsOwnSrgb) {
    cmsHPROFILE ours = cmsOpenProfileFromMem(SRGB_ICC_PROFILE.data(), SRGB_ICC_PROFILE.size());
    ASSERT_NE(ours, nullptr);
    EXPECT_EQ(cmsGetDeviceClass(ours), cmsSigDisplayClass);
    EXPECT_EQ(cmsGetColorSpace(ours), cmsSigRgbData);
    cmsHPROFILE reference = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM a =
        cmsCreateTransform(ours, TYPE_RGB_8, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsHTRANSFORM b = cmsCreateTransform(reference, TYPE_RGB_8, lab, TYPE_Lab_DBL,
                                         INTENT_RELATIVE_COLORIMETRIC, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    std::vector<std::array<uint8_t, 3>> colours;
    // Steps of 15 give 18 greys from 0 to 255 inclusive, which probe the tone curve. The seven
    // colours added next probe the primaries and their mixtures.
    for (int g = 0; g <= 255; g += 15) colours.push_back({uint8_t(g), uint8_t(g), uint8_t(g)});
    for (const auto& c : {std::array<uint8_t, 3>{255, 0, 0},
                          {0, 255, 0},
                          {0, 0, 255},
                          {255, 255, 0},
                          {0, 255, 255},
                          {255, 0, 255},
                          {128, 64, 32}})
        colours.push_back(c);
    for (const auto& c : colours) {
        cmsCIELab la, lb;
        cmsDoTransform(a, c.data(), &la, 1);
        cmsDoTransform(b, c.data(), &lb, 1);
        // cmsDeltaE is the straight-line distance in Lab. A limit of 1.0 is about the smallest
        // difference an eye notices, so rounding in the curve samples passes and a wrong primary
        // does not.
        EXPECT_LE(cmsDeltaE(&la, &lb), 1.0) << int(c[0]) << "," << int(c[1]) << "," << int(c[2]);
    }
    // The handles are plain C resources without destructors, so each transform and profile is
    // released by hand.
    cmsDeleteTransform(a);
    cmsDeleteTransform(b);
    cmsCloseProfile(lab);
    cmsCloseProfile(reference);
    cmsCloseProfile(ours);
}

// ---- XMP -----------------------------------------------------------------------------------

TEST(PdfAXmp, PacketAndBlockHaveTheirFixedSizesAtEveryLevel) {
    const PdfALevel levels[] = {PdfALevel::A1a, PdfALevel::A1b, PdfALevel::A2a, PdfALevel::A2b,
                                PdfALevel::A2u, PdfALevel::A3a, PdfALevel::A3b, PdfALevel::A3u};
    for (const PdfALevel level : levels) {
        // Empty metadata adds no properties, so what remains is the fixed frame of the packet. The
        // part is one digit and the conformance one letter at each of the eight levels, which is
        // why a single size holds for them all.
        const std::string packet = build_xmp_packet(level, DocumentMetadata{});
        EXPECT_EQ(packet.size(), 593u) << level_text(level);
        const std::string block = identification_block(level);
        // The existing-packet test below relies on this length: it expects the closing anchor
        // exactly 173 bytes after the start of the block.
        EXPECT_EQ(block.size(), 173u) << level_text(level);
        const std::string part = fmt::format("<pdfaid:part>{}</pdfaid:part>", level_part(level));
        const std::string conf =
            fmt::format("<pdfaid:conformance>{}</pdfaid:conformance>", level_conformance(level));
        EXPECT_NE(packet.find(part), std::string::npos);
        EXPECT_NE(packet.find(conf), std::string::npos);
        EXPECT_NE(block.find(part), std::string::npos);
        EXPECT_NE(block.find(conf), std::string::npos);
        EXPECT_FALSE(packet.ends_with("\n"));
    }
    EXPECT_EQ(level_conformance(PdfALevel::A2u), 'U');
}

TEST(PdfAXmp, DocumentInformationGoesIntoTheNewPacketEscaped) {
    // The title and author contain an ampersand, angle brackets and quotes. Written raw, the title
    // would make the packet malformed and the parse below would fail.
    DocumentMetadata info;
    info.title = "Q&A <draft>";
    info.author = "Ann \"B\"";
    info.subject = "S";
    info.keywords = "k1, k2";
    info.creator = "Writer";
    info.producer = "Maker";
    info.creation_date = "D:20240102030405+01'30'";
    info.mod_date = "not a date";
    const std::string packet = build_xmp_packet(PdfALevel::A2b, info);
    pugi::xml_document xml;
    ASSERT_TRUE(xml.load_string(packet.c_str())) << packet;
    // Reading the value through the parser decodes entities again, so comparing with the original
    // text shows that the escaping is undone exactly. A path that matches nothing yields an empty
    // string and fails the comparison.
    auto text = [&](const char* path) {
        return std::string(xml.select_node(path).node().child_value());
    };
    EXPECT_EQ(text("//dc:title/rdf:Alt/rdf:li"), "Q&A <draft>");
    EXPECT_EQ(text("//dc:creator/rdf:Seq/rdf:li"), "Ann \"B\"");
    EXPECT_EQ(text("//dc:description/rdf:Alt/rdf:li"), "S");
    EXPECT_EQ(text("//pdf:Keywords"), "k1, k2");
    EXPECT_EQ(text("//xmp:CreatorTool"), "Writer");
    EXPECT_EQ(text("//pdf:Producer"), "Maker");
    // The PDF offset +01'30' becomes +01:30, the form XMP uses, and the local time is kept as
    // written rather than converted to UTC.
    EXPECT_EQ(text("//xmp:CreateDate"), "2024-01-02T03:04:05+01:30");
    EXPECT_FALSE(xml.select_node("//xmp:ModifyDate")) << "an unreadable date is left out";
}

// A date keeps the precision it came with: a bare year stays a year. An hour without minutes gets
// ":00", so 2024010203 becomes 2024-01-02T03:00, and so does an offset without minutes. The "D:"
// prefix is optional, and fewer than four digits of year give no date at all.
TEST(PdfAXmp, PdfDatesBecomeXmpDates) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"D:2024", "2024"},
        {"D:202401", "2024-01"},
        {"D:20240102", "2024-01-02"},
        {"D:2024010203", "2024-01-02T03:00"},
        {"D:202401020304", "2024-01-02T03:04"},
        {"D:20240102030405Z", "2024-01-02T03:04:05Z"},
        {"D:20240102030405-05'00'", "2024-01-02T03:04:05-05:00"},
        {"20240102030405+01", "2024-01-02T03:04:05+01:00"},
        {"D:20240102030405", "2024-01-02T03:04:05"},
        {"D:202", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(pdf_date_to_xmp(in), out) << in;
}

TEST(PdfAXmp, IdentificationGoesIntoTheExistingPacketUnfilteredAndAlone) {
    struct Case {
        std::string name;
        std::string dict;
        std::string packet;
        bool deflate;
    };
    // The closing tag occurs twice, once as markup and once inside a comment. The block has to go
    // before the first; placed before the second it would be commented out and no reader would see
    // it.
    const std::string two_anchors =
        "<x:xmpmeta><rdf:RDF><rdf:Description/></rdf:RDF><!-- </rdf:RDF> --></x:xmpmeta>";
    const Case cases[] = {
        {"plain", "/Type /Metadata /Subtype /XML", xmp_packet("", ""), false},
        {"part without conformance", "/Type /Metadata", xmp_packet("1", ""), false},
        {"compressed", "/Type /Metadata", xmp_packet("", "B"), true},
        {"two anchors", "", two_anchors, false},
    };
    for (const Case& c : cases) {
        PdfAFixture f = PdfAFixture::baseline();
        if (c.deflate) {
            // Compressed with zlib through the save's own helper.
            Object s = compress_unfiltered_stream(
                Object::stream(Dictionary(), Bytes(c.packet.begin(), c.packet.end())));
            // The deflated bytes go into object 10 with an explicit /Filter, so the repair has to
            // decode the packet before it can find the anchor in it.
            const Stream* st = s.as_stream();
            f.streams[10] = {"/Type /Metadata /Filter /FlateDecode",
                             std::string(st->data->begin(), st->data->end())};
        } else {
            f.streams[10] = {c.dict, c.packet};
        }
        DocumentEditor e = editor_of(f);
        PdfAConversionReport report(PdfALevel::A2b);
        ASSERT_TRUE(add_pdfa_identification(PdfALevel::A2b, e, report)) << c.name;
        const Object& m = e.modified_objects.at(10);
        const std::string text = stream_text(m);
        // The rewritten packet loses its /Filter. Leaving the entry over plain XML would make a
        // reader try to inflate text, and /Length has to follow the new size for the same reason.
        EXPECT_FALSE(m.as_dict()->contains("Filter")) << c.name;
        EXPECT_EQ(m.as_dict()->get_integer("Length"), int64_t(text.size())) << c.name;
        const size_t block = text.find(identification_block(PdfALevel::A2b));
        ASSERT_NE(block, std::string::npos) << c.name;
        // The block sits directly before the first closing anchor: its start plus its 173 bytes is
        // where that tag begins.
        EXPECT_EQ(text.find("</rdf:RDF>"), block + 173) << c.name;
        // Equal first and last positions mean that the tag occurs once. The cases that came with a
        // part or a conformance of their own have therefore had it taken out instead of ending
        // with two declarations.
        EXPECT_EQ(text.find("<pdfaid:part>"), text.rfind("<pdfaid:part>")) << c.name;
        EXPECT_EQ(text.find("<pdfaid:conformance>"), text.rfind("<pdfaid:conformance>")) << c.name;
        ASSERT_EQ(report.actions.size(), 1u);
        EXPECT_EQ(report.actions[0].description, "Added PDF/A-2b identification");
        // Object 1 is the catalog. The packet is rewritten under its old number, so nothing that
        // points at it needs to change.
        EXPECT_FALSE(e.modified_objects.contains(1)) << "the catalog keeps its reference";
    }
}

TEST(PdfAXmp, AMissingUnusableOrAnchorlessPacketIsReplacedByANewOne) {
    // Three ways for the old packet to be of no use. The first case has a readable stream, but its
    // text contains no place where the identification could be inserted.
    const std::string catalogs[] = {
        "/OutputIntents []",                           // /Metadata 10 0 R, no anchor below
        "/OutputIntents [] /Metadata << /Length 0 >>", // a direct value
        "/OutputIntents [] /Metadata 99 0 R",          // a missing object
    };
    for (const std::string& extra : catalogs) {
        PdfAFixture f = PdfAFixture::baseline();
        f.objects[1] = "<< /Type /Catalog /Pages 2 0 R /Metadata 10 0 R " + extra + " >>";
        f.streams[10] = {"/Type /Metadata", "no packet here"};
        DocumentEditor e = editor_of(f);
        // Read before the repair, because the new packet takes this number and the counter moves
        // on.
        const uint32_t next = e.next_object_number;
        PdfAConversionReport report(PdfALevel::A3u);
        ASSERT_TRUE(add_pdfa_identification(PdfALevel::A3u, e, report)) << extra;
        ASSERT_EQ(report.actions.size(), 1u);
        EXPECT_EQ(report.actions[0].kind, PdfAActionKind::XmpMetadataAdded) << extra;
        // A new packet is of no effect until the catalog points at it, so the catalog becomes a
        // pending object too, with a reference of generation 0.
        EXPECT_EQ(pending_dict(e, 1).get_reference("Metadata"), (ObjectRef{next, 0})) << extra;
        const std::string packet = stream_text(e.modified_objects.at(next));
        EXPECT_EQ(packet, build_xmp_packet(PdfALevel::A3u, DocumentMetadata{})) << extra;
    }
}

// ---- Dispatch ------------------------------------------------------------------------------

TEST(PdfADispatch, SwitchesLevelsAndHandledCodesDecideWhatRuns) {
    // One run through the dispatcher. The tweak alters the configuration after the level is set,
    // the issues are fed in order, and the errors have to match in text, number and order. Only
    // the number of actions is compared, not their kind.
    struct Case {
        std::string name;
        PdfALevel level;
        std::function<void(PdfAConversionConfig&)> tweak;
        std::vector<PdfAIssue> issues;
        std::vector<std::string> errors;
        size_t actions;
    };
    auto none = [](PdfAConversionConfig&) {};
    // A disabled or impossible repair leaves a message in the report. A finding that does not
    // matter at the level leaves neither message nor action, such as transparency at 2u or
    // structure at 2b.
    const Case cases[] = {
        {"fonts off: one error per font issue",
         PdfALevel::A2b,
         [](PdfAConversionConfig& c) { c.font_embedding = false; },
         {issue(4, "a", "F1"), issue(4, "b", "F2"), issue(4, "c", "F3")},
         {"Font embedding disabled in configuration", "Font embedding disabled in configuration",
          "Font embedding disabled in configuration"},
         0},
        {"scripts off: one error for two issues",
         PdfALevel::A2b,
         [](PdfAConversionConfig& c) { c.javascript_removal = false; },
         {issue(19), issue(19)},
         {"JavaScript removal disabled in configuration"},
         0},
        {"no repair: the first message",
         PdfALevel::A2b,
         none,
         {issue(12, "first"), issue(12, "second")},
         {"Cannot automatically fix: first"},
         0},
        {"structure at 2b: nothing", PdfALevel::A2b, none, {issue(15)}, {}, 0},
        {"structure at 1a without generation",
         PdfALevel::A1a,
         none,
         {issue(15)},
         {"Structure tree generation not available; consider using PDF/A-*b level"},
         0},
        {"structure at 3a with generation",
         PdfALevel::A3a,
         [](PdfAConversionConfig& c) { c.structure_generation = true; },
         {issue(15)},
         {},
         1},
        {"transparency at 2u: nothing", PdfALevel::A2u, none, {issue(18)}, {}, 0},
        {"transparency at 1b switched off",
         PdfALevel::A1b,
         [](PdfAConversionConfig& c) { c.transparency_flattening = false; },
         {issue(18)},
         {"Transparency flattening disabled for PDF/A-1"},
         0},
        {"attachments at 3b: none to relate", PdfALevel::A3b, none, {issue(27)}, {}, 0},
        {"attachments at 2b switched off",
         PdfALevel::A2b,
         [](PdfAConversionConfig& c) { c.embedded_file_removal = false; },
         {issue(27)},
         {"Embedded file removal disabled"},
         0},
        {"encryption switched off",
         PdfALevel::A2b,
         [](PdfAConversionConfig& c) { c.encryption_removal = false; },
         {issue(22)},
         {"Document is encrypted and encryption removal is disabled"},
         0},
        {"encryption step on a readable document", PdfALevel::A2b, none, {issue(22)}, {}, 1},
        {"output intent for 8 then 9 runs twice, adds once",
         PdfALevel::A2b,
         none,
         {issue(8), issue(8), issue(9)},
         {},
         1},
        {"language", PdfALevel::A1a, none, {issue(17), issue(17)}, {}, 1},
    };
    for (const Case& c : cases) {
        // An empty catalog text leaves out /OutputIntents, so the output intent case has something
        // to add.
        PdfAFixture f = PdfAFixture::baseline("");
        DocumentEditor e = editor_of(f);
        PdfAConversionConfig config = edit_conversion_config(2);
        config.level = c.level;
        c.tweak(config);
        PdfAConversionReport report(c.level);
        // One set of handled codes lasts for the whole case, and it is what silences a repeated
        // finding. For the issues 8, 8, 9 the first adds the intent, the second is skipped as
        // handled, and the third runs under its own code but finds the intent already pending: one
        // action in total.
        HandledCodes handled;
        for (const PdfAIssue& i : c.issues)
            ASSERT_TRUE(convert_to_pdfa(config, e, i, report, handled)) << c.name;
        std::vector<std::string> errors;
        for (const auto& err : report.errors) errors.push_back(err.message);
        EXPECT_EQ(errors, c.errors) << c.name;
        EXPECT_EQ(report.actions.size(), c.actions) << c.name;
        // Code 4 is never marked as handled, because each such finding names a different font.
        // Marking it would embed the first font and pass over the rest, and the first case would
        // give one error instead of three.
        EXPECT_FALSE(handled.contains(4)) << c.name;
        for (const PdfAIssue& i : c.issues)
            if (i.code != 4) {
                EXPECT_TRUE(handled.contains(i.code)) << c.name;
            }
    }
}

// Part numbers 1 to 3 choose the "b" level of that part. An unknown number such as 4, or none at
// all, falls back to part 2.
TEST(PdfADispatch, TheEditPicksItsLevelFromItsArgument) {
    EXPECT_EQ(edit_conversion_config(1).level, PdfALevel::A1b);
    EXPECT_EQ(edit_conversion_config(2).level, PdfALevel::A2b);
    EXPECT_EQ(edit_conversion_config(3).level, PdfALevel::A3b);
    EXPECT_EQ(edit_conversion_config(4).level, PdfALevel::A2b);
    EXPECT_EQ(edit_conversion_config(std::nullopt).level, PdfALevel::A2b);
    const PdfAConversionConfig c = edit_conversion_config(1);
    EXPECT_TRUE(c.font_embedding && c.javascript_removal && c.encryption_removal &&
                c.transparency_flattening && c.embedded_file_removal);
    // Structure generation is the one switch that stays off.
    EXPECT_FALSE(c.structure_generation);
    // Without a profile of its own the configuration leads to the built-in sRGB profile, as the
    // output intent test shows.
    EXPECT_FALSE(c.icc_profile);
}

// ---- Output intent -------------------------------------------------------------------------

TEST(PdfAOutputIntent, ProfileStreamComponentsAndAnExistingIntent) {
    // Builds just enough of a profile to be classified: 40 zero bytes with the colour space
    // signature at byte 16, where the ICC header keeps it.
    auto profile = [](std::string space) {
        Bytes p(40, 0);
        std::copy(space.begin(), space.end(), p.begin() + 16);
        return p;
    };
    // The component count comes from the signature: CMYK gives 4, GRAY 1 and 6CLR 6. What is not
    // recognised falls back to 3, and that includes 9CLR as well as profiles too short to hold a
    // signature.
    const std::pair<std::optional<Bytes>, int64_t> cases[] = {
        {std::nullopt, 3},    {profile("CMYK"), 4}, {profile("GRAY"), 1}, {profile("3CLR"), 3},
        {profile("9CLR"), 3}, {profile("6CLR"), 6}, {Bytes{1, 2, 3}, 3},  {Bytes{}, 3},
    };
    for (const auto& [bytes, n] : cases) {
        DocumentEditor e = editor_of(PdfAFixture::baseline(""));
        PdfAConversionConfig config;
        config.icc_profile = bytes;
        PdfAConversionReport report;
        // The profile stream takes the next free number, so the number has to be noted before the
        // repair uses it up.
        const uint32_t number = e.next_object_number;
        ASSERT_TRUE(add_srgb_output_intent(config, e, report));
        const Object& s = e.modified_objects.at(number);
        EXPECT_EQ(s.as_dict()->get_integer("N"), n);
        // A supplied profile is embedded byte for byte, whatever its signature or size. Even the
        // empty one is not exchanged for the built-in profile: its /Length is 0, while an unset
        // option gives the size of the sRGB profile.
        EXPECT_EQ(s.as_dict()->get_integer("Length"),
                  int64_t(bytes ? bytes->size() : SRGB_ICC_PROFILE.size()));
        const Array* intents = pending_dict(e, 1).get_array("OutputIntents");
        ASSERT_TRUE(intents && intents->size() == 1);
        const Dictionary* intent = (*intents)[0].as_dict();
        ASSERT_TRUE(intent);
        EXPECT_TRUE(intent->get("S")->is_name("GTS_PDFA1"));
        EXPECT_EQ(intent->get_reference("DestOutputProfile"), (ObjectRef{number, 0}));
        const Bytes* registry = intent->get("RegistryName")->as_string();
        EXPECT_EQ(registry->size(), 20u);
        EXPECT_EQ(report.actions.at(0).code, 9);
    }
    // The presence of the key is enough to hold the repair back, even with an empty array. The
    // catalog is then not made pending and no action is reported.
    DocumentEditor e = editor_of(PdfAFixture::baseline("/OutputIntents []"));
    PdfAConversionReport report;
    ASSERT_TRUE(add_srgb_output_intent(PdfAConversionConfig{}, e, report));
    EXPECT_TRUE(e.modified_objects.empty());
    EXPECT_TRUE(report.actions.empty());
}

// ---- Scripts and attachments ---------------------------------------------------------------

TEST(PdfAJavaScript, EverythingTheCheckFindsIsRemovedAndOtherActionsStay) {
    // Each case writes a script into one place where a document can carry it. The builder may add
    // objects from number 20 on, clear of those the baseline uses.
    struct Case {
        std::string name;
        std::function<void(PdfAFixture&)> build;
    };
    const std::string js = "<< /S /JavaScript /JS (app.alert(1)) >>";
    const Case cases[] = {
        {"name tree",
         [&](PdfAFixture& f) {
             f.catalog("/OutputIntents [] /Names << /JavaScript << /Names [(a) " + js + "] >> >>");
         }},
        {"open action", [&](PdfAFixture& f) { f.catalog("/OutputIntents [] /OpenAction " + js); }},
        {"open action by reference",
         [&](PdfAFixture& f) {
             f.catalog("/OutputIntents [] /OpenAction 20 0 R");
             f.objects[20] = js;
         }},
        {"chained after a GoTo",
         [&](PdfAFixture& f) {
             // The script hangs behind a harmless action through /Next, here as an array. The
             // repair has to cut the chain and keep the GoTo in front of it, which is checked
             // after the loop's common part.
             f.catalog("/OutputIntents [] /OpenAction << /S /GoTo /D [3 0 R /Fit] /Next [" + js +
                       "] >>");
         }},
        {"catalog additional actions",
         [&](PdfAFixture& f) {
             // Two events side by side, a script under /WC and a named Print action under /DP, so
             // that removing the whole /AA dictionary would be noticed.
             f.catalog("/OutputIntents [] /AA << /WC " + js + " /DP << /S /Named /N /Print >> >>");
         }},
        {"page additional actions",
         [&](PdfAFixture& f) {
             f.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << "
                            "/Font << /F1 5 0 R >> >> /Contents 4 0 R /AA << /O " +
                            js + " >> >>";
         }},
        {"link annotation",
         [&](PdfAFixture& f) {
             f.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << "
                            "/Font << /F1 5 0 R >> >> /Contents 4 0 R /Annots [20 0 R] >>";
             // The link's own action is a URI. The script is reached through its /Next as an
             // indirect object, so the search has to follow references as well as direct values.
             f.objects[20] = "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A << /S /URI "
                             "/URI (http://x) /Next 21 0 R >> >>";
             f.objects[21] = js;
         }},
        {"form field and XFA",
         [&](PdfAFixture& f) {
             f.catalog("/OutputIntents [] /AcroForm << /Fields [20 0 R] /XFA (x) >>");
             // The script belongs to a child field and not to the root field listed in /Fields, so
             // finding it takes a walk down /Kids.
             f.objects[20] = "<< /T (a) /Kids [21 0 R] >>";
             f.objects[21] = "<< /Parent 20 0 R /FT /Tx /AA << /K " + js + " >> >>";
         }},
    };
    // The JavaScript findings of a validation.
    const auto javascript_errors = [](const PdfDocument& doc) {
        // Code 19 is the JavaScript finding. Other findings are dropped, since these fixtures may
        // break further rules that this test does not care about.
        std::vector<PdfAIssue> found;
        auto validated = validate_pdfa(doc, PdfALevel::A2b, {});
        EXPECT_TRUE(validated);
        if (validated)
            for (const PdfAIssue& issue : validated->errors)
                if (issue.code == 19) found.push_back(issue);
        return found;
    };
    for (const Case& c : cases) {
        PdfAFixture f = PdfAFixture::baseline();
        c.build(f);
        DocumentEditor e = editor_of(f);
        // Guards the case itself: if the validation saw no script beforehand, the empty result
        // after the removal would prove nothing.
        ASSERT_FALSE(javascript_errors(*e.source).empty())
            << c.name << ": the fixture has a script";
        PdfAConversionReport report;
        ASSERT_TRUE(remove_javascript(e, report)) << c.name;
        ASSERT_EQ(report.actions.size(), 1u) << c.name;
        // The removal leaves its changes pending, while the validation reads the source. Without
        // the commit the second check would still see the old document and its script.
        ASSERT_TRUE(e.commit_pending(true)) << c.name;
        EXPECT_TRUE(javascript_errors(*e.source).empty()) << c.name;
        auto catalog = e.source->catalog();
        ASSERT_TRUE(catalog);
        if (c.name == "chained after a GoTo") {
            const Dictionary* open = catalog->as_dict()->get_dict("OpenAction");
            ASSERT_TRUE(open) << "the GoTo stays";
            EXPECT_TRUE(open->get("S")->is_name("GoTo"));
            EXPECT_FALSE(open->contains("Next"));
        }
        if (c.name == "catalog additional actions") {
            const Dictionary* aa = catalog->as_dict()->get_dict("AA");
            ASSERT_TRUE(aa);
            // /DP holds the Print action and has to survive; /WC held the script and has to go.
            EXPECT_TRUE(aa->contains("DP"));
            EXPECT_FALSE(aa->contains("WC"));
        }
    }
    // A document without scripts is left alone.
    DocumentEditor e = editor_of(PdfAFixture::baseline(
        "/OutputIntents [] /OpenAction [3 0 R /Fit] /AA << /DP << /S /JavaScriptX >> >>"));
    // Neither entry in this document is a script: the open action is a plain destination array,
    // and the /S name merely begins with JavaScript. A test by prefix, or one that expects a
    // dictionary, would go wrong here.
    PdfAConversionReport report;
    ASSERT_TRUE(remove_javascript(e, report));
    EXPECT_TRUE(report.actions.empty());
    EXPECT_TRUE(e.modified_objects.empty());
}

// A figure drawn as the appearance of the annotation that attaches its source stays on the
// page below PDF/A-3, without the file.
TEST(PdfAEmbeddedFiles, AnAttachmentThatShowsADrawingKeepsItWithoutTheFile) {
    // The file is named in the name tree and again by the annotations below, so removing it means
    // cleaning both places.
    PdfAFixture f =
        PdfAFixture::baseline("/OutputIntents [] /Names << /EmbeddedFiles << /Names [(fig.mp) 20 "
                              "0 R] >> >>");
    f.objects[20] = "<< /Type /Filespec /F (fig.mp) /EF << /F 21 0 R >> >>";
    f.streams[21] = {"/Type /EmbeddedFile", "draw fullcircle"};
    // Three attachment annotations share one file: object 23 with an appearance by reference, a
    // direct one without an appearance, and a direct one whose appearance stream is written in
    // place.
    f.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << "
                   "/F1 5 0 R >> >> /Contents 4 0 R /Annots [23 0 R << /Type /Annot /Subtype "
                   "/FileAttachment /Rect [0 0 9 9] /FS 20 0 R >> << /Type /Annot /Subtype "
                   "/FileAttachment /Rect [0 0 9 9] /FS 20 0 R /AP << /N << /Type /XObject "
                   "/Subtype /Form /BBox [0 0 9 9] /Length 9 >>\nstream\n0 0 9 9 re\nendstream "
                   ">> >>] >>";
    // The same drawing serves as the normal, down and rollover appearance, so that dropping the
    // last two can be seen from the size of /AP.
    f.objects[23] = "<< /Type /Annot /Subtype /FileAttachment /Rect [100 100 200 200] /F 4 /Name "
                    "/PushPin /FS 20 0 R /AP << /N 25 0 R /D 25 0 R /R 25 0 R >> >>";
    f.streams[25] = {"/Type /XObject /Subtype /Form /BBox [100 100 200 200]",
                     "0 0 1 rg 120 120 60 60 re f"};
    DocumentEditor e = editor_of(f);
    auto report = run_pdfa_conversion(edit_conversion_config(2), e);
    ASSERT_TRUE(report) << report.error().message();
    auto page = e.source->get_page(0);
    ASSERT_TRUE(page);
    const Array* annots = page->as_dict()->get_array("Annots");
    ASSERT_TRUE(annots);
    ASSERT_EQ(annots->size(), 2u) << "the one without an appearance goes";
    for (const Object& entry : *annots) {
        // Entries may be references or direct dictionaries. Both are brought to an object first,
        // so the same checks apply to either form.
        Object annot = entry;
        if (const auto ref = entry.as_reference()) annot = *e.source->load_object(*ref);
        const Dictionary* d = annot.as_dict();
        ASSERT_TRUE(d);
        // The annotation turns into a stamp, a type that shows its appearance and has no file
        // behind it. /FS would keep the attachment reachable, and /Name would still ask for the
        // pushpin icon.
        EXPECT_TRUE(d->get("Subtype")->is_name("Stamp"));
        EXPECT_FALSE(d->contains("FS"));
        EXPECT_FALSE(d->contains("Name"));
        const Dictionary* ap = d->get_dict("AP");
        ASSERT_TRUE(ap);
        EXPECT_EQ(ap->size(), 1u) << "only the normal appearance";
        // A stream has to be an indirect object in a PDF, so the one written in place has to be
        // moved out and referred to.
        const auto normal = ap->get_reference("N");
        ASSERT_TRUE(normal) << "a stream inside the annotation becomes an object of its own";
        auto face = e.source->load_object(*normal);
        ASSERT_TRUE(face && face->as_stream());
    }
    auto validation = validate_pdfa(*e.source, PdfALevel::A2b, {});
    ASSERT_TRUE(validation);
    // Code 27 is the finding for embedded files. Other findings are left to other tests.
    for (const auto& issue : validation->errors) EXPECT_NE(issue.code, 27) << issue.message;
}

TEST(PdfAEmbeddedFiles, NameTreeAndAttachmentAnnotationsGoBelowPartThree) {
    // /Dests stands beside the attachments in the same dictionary, to show that one name tree can
    // go without the other.
    PdfAFixture f = PdfAFixture::baseline(
        "/OutputIntents [] /Names << /EmbeddedFiles << /Names [(a) 20 0 R] >> /Dests 22 0 R >>");
    f.objects[20] = "<< /Type /Filespec /F (a.txt) /EF << /F 21 0 R >> >>";
    f.streams[21] = {"/Type /EmbeddedFile", "attached"};
    f.objects[22] = "<< >>";
    // One attachment without an appearance and one text note. Below part 3 the first has nothing
    // to show without its file and is dropped, which leaves one annotation; at part 3 both remain.
    f.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << "
                   "/F1 5 0 R >> >> /Contents 4 0 R /Annots [23 0 R 24 0 R] >>";
    f.objects[23] = "<< /Type /Annot /Subtype /FileAttachment /Rect [0 0 9 9] /FS 20 0 R >>";
    f.objects[24] = "<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] >>";
    for (const int level : {2, 3}) {
        // Each level starts from a fresh editor on the same fixture, because a conversion replaces
        // the editor's source.
        DocumentEditor e = editor_of(f);
        auto report = run_pdfa_conversion(edit_conversion_config(level), e);
        ASSERT_TRUE(report) << report.error().message();
        auto catalog = e.source->catalog();
        const Dictionary* names = catalog->as_dict()->get_dict("Names");
        ASSERT_TRUE(names) << "the other name trees stay";
        EXPECT_TRUE(names->contains("Dests"));
        EXPECT_EQ(names->contains("EmbeddedFiles"), level == 3);
        auto page = e.source->get_page(0);
        ASSERT_TRUE(page);
        const Array* annots = page->as_dict()->get_array("Annots");
        ASSERT_TRUE(annots);
        EXPECT_EQ(annots->size(), level == 3 ? 2u : 1u);
        if (level == 3) {
            // Kept, related to the document and listed as an associated file.
            EXPECT_TRUE(report->success);
            const Array* af = catalog->as_dict()->get_array("AF");
            ASSERT_TRUE(af && af->size() == 1);
            const Object* listed = names->get("EmbeddedFiles");
            ASSERT_TRUE(listed);
            const auto tree = read_name_tree(
                *listed, [&](ObjectRef r) { return e.source->load_object(r).value_or(Object()); });
            ASSERT_EQ(tree.size(), 1u);
            // The /AF entry and the name tree lead to the same object. With two copies of the
            // specification the relationship might be set on one and looked up on the other.
            EXPECT_EQ((*af)[0].as_reference(), tree[0].second.as_reference());
            auto spec = e.source->load_object(*(*af)[0].as_reference());
            ASSERT_TRUE(spec && spec->as_dict());
            // The fixture's specification states no relationship, so the conversion supplies the
            // neutral value.
            EXPECT_TRUE(spec->as_dict()->get("AFRelationship")->is_name("Unspecified"));
        }
    }
}

// ---- Fonts ---------------------------------------------------------------------------------

TEST(PdfAFonts, CandidateFamiliesForAName) {
    using C = FontCandidate;
    // The lists are compared in order, since an earlier candidate is preferred. For
    // ABCDEF+Helvetica-Bold the subset prefix goes, the two substitutes come first at weight 700,
    // then the full name, then the part before the hyphen. Light does not lower the weight from
    // 400, a comma does not split off a family, and "+-X" ends with an empty family.
    const std::pair<std::string, std::vector<C>> cases[] = {
        {"ABCDEF+Helvetica-Bold",
         {{"Nimbus Sans", 700, false},
          {"Liberation Sans", 700, false},
          {"Helvetica-Bold", 700, false},
          {"Helvetica", 700, false}}},
        {"Arial,BoldItalic", {{"Arial,BoldItalic", 700, true}, {"Liberation Sans", 700, true}}},
        // Makers' names of the common faces end with their metric-compatible substitute.
        {"ArialMT", {{"ArialMT", 400, false}, {"Liberation Sans", 400, false}}},
        {"ABCDEF+TimesNewRomanPS-BoldItalicMT",
         {{"TimesNewRomanPS-BoldItalicMT", 700, true},
          {"TimesNewRomanPS", 700, true},
          {"Liberation Serif", 700, true}}},
        {"CourierNewPSMT", {{"CourierNewPSMT", 400, false}, {"Liberation Mono", 400, false}}},
        // A relative of other widths gets no stand-in.
        {"ArialNarrow", {{"ArialNarrow", 400, false}}},
        {"Times-BoldItalic",
         {{"Nimbus Roman", 700, true},
          {"Liberation Serif", 700, true},
          {"Times-BoldItalic", 700, true},
          {"Times", 700, true}}},
        {"MyFont-Light", {{"MyFont-Light", 400, false}, {"MyFont", 400, false}}},
        {"Symbol", {{"Symbol", 400, false}}},
        {"ABC", {{"ABC", 400, false}}},
        {"+-X", {{"-X", 400, false}, {"", 400, false}}},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(font_candidates(name), expected) << name;
}

// A page using the given fonts (numbers 20 on) with text in each.
PdfAFixture fonts_fixture(const std::vector<std::string>& fonts) {
    PdfAFixture f = PdfAFixture::baseline();
    std::string resources, content;
    for (size_t i = 0; i < fonts.size(); ++i) {
        // Resource name, object number and line position come from the same index: entry 1 is /G1,
        // object 21, drawn at 680. An entry can refer to a later one by its number, as the
        // descriptor in the next test does.
        const uint32_t n = 20 + static_cast<uint32_t>(i);
        resources += fmt::format("/G{} {} 0 R ", i, n);
        content += fmt::format("BT /G{} 12 Tf 72 {} Td (Hello) Tj ET ", i, 700 - 20 * i);
        f.objects[n] = fonts[i];
    }
    f.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << " +
                   resources + ">> >> /Contents 4 0 R >>";
    f.streams[4] = {"", content};
    return f;
}

TEST(PdfAFonts, AStandardFontGetsAProgramThatAgreesWithItsDictionary) {
    // Both parts are tried because the container for a CFF program depends on the level, as the
    // check on /FontFile3 further down shows.
    for (const PdfALevel level : {PdfALevel::A1b, PdfALevel::A2b}) {
        PdfAFixture f = fonts_fixture(
            {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
             "<< /Type /Font /Subtype /TrueType /BaseFont /Helvetica /FontDescriptor 22 0 R >>",
             "<< /Type /FontDescriptor /FontName /Helvetica /Flags 32 /FontFile2 5 0 R >>"});
        // Takes the place of the third list entry with a descriptor that has no font program, so
        // font 21 has a descriptor yet counts as not embedded.
        f.objects[22] = "<< /Type /FontDescriptor /FontName /Helvetica /Flags 32 >>";
        DocumentEditor e = editor_of(f);
        PdfAConversionReport report(level);
        // One finding covers every font of that name on the page: fonts 20 and 21 are both
        // repaired by this call, under a single action.
        ASSERT_TRUE(embed_system_font(level, e, issue(4, "m", "Helvetica"), report));
        // The streamed message is evaluated only when the assertion fails, that is when there is
        // an error to read, so the index is valid there.
        ASSERT_EQ(report.errors.size(), 0u) << report.errors[0].message;
        ASSERT_EQ(report.actions.size(), 1u);
        for (const uint32_t font : {20u, 21u}) {
            const Dictionary& d = pending_dict(e, font);
            const auto desc = d.get_reference("FontDescriptor");
            ASSERT_TRUE(desc) << font;
            const Dictionary& fd = pending_dict(e, desc->id);
            // Which key appears depends on the face installed on the machine. The test accepts
            // each of the three and then checks that the font dictionary agrees with the kind of
            // program embedded.
            const char* key = fd.contains("FontFile2")   ? "FontFile2"
                              : fd.contains("FontFile3") ? "FontFile3"
                                                         : "FontFile";
            const auto file = fd.get_reference(key);
            ASSERT_TRUE(file) << font;
            const Dictionary* fs = e.modified_objects.at(file->id).as_dict();
            const std::string subtype = *d.get_name("Subtype");
            if (std::string(key) == "FontFile2") {
                // The font's /Subtype has to follow the program and not its old value: font 20
                // began as Type1 and has to become TrueType if a TrueType face was found.
                EXPECT_EQ(subtype, "TrueType");
            } else if (std::string(key) == "FontFile") {
                EXPECT_EQ(subtype, "Type1");
                // A Type 1 program is stored in three sections, and a reader needs the length of
                // each to tell them apart.
                EXPECT_TRUE(fs->contains("Length1") && fs->contains("Length2") &&
                            fs->contains("Length3"));
            } else {
                const std::string* sub = fs->get_name("Subtype");
                ASSERT_TRUE(sub);
                // Part 1 takes a bare CFF program, while the later parts get it wrapped as
                // OpenType.
                EXPECT_EQ(*sub, is_pdfa1(level) ? "Type1C" : "OpenType");
                if (*sub == "Type1C") {
                    EXPECT_EQ(subtype, "Type1");
                }
            }
            const Array* widths = d.get_array("Widths");
            ASSERT_TRUE(widths) << font;
            const auto first = d.get_integer("FirstChar"), last = d.get_integer("LastChar");
            ASSERT_TRUE(first && last);
            // One width for each code from first to last inclusive: a range of 32 to 255 needs 224
            // entries. One too few or too many would shift or cut off the widths.
            EXPECT_EQ(int64_t(widths->size()), *last - *first + 1);
            if (*first <= 'H' && 'H' <= *last) {
                // The array starts at FirstChar, so the index is the code less that: with
                // FirstChar 32, 'H' (72) is entry 40. The margin of 30 leaves room for a
                // metric-compatible substitute.
                const auto h = (*widths)[size_t('H' - *first)].as_number();
                EXPECT_NEAR(h.value_or(0), 722, 30) << "Helvetica's H";
            }
        }
        // Descriptor 22 was rewritten in place. An untouched object would give the empty
        // dictionary here, so this also shows that the descriptor is pending.
        EXPECT_TRUE(pending_dict(e, 22).contains("Flags")) << "the descriptor keeps its entries";
    }
}

TEST(PdfAFonts, FontsDrawnInsideFormsAndAppearancesAreEmbedded) {
    PdfAFixture f = PdfAFixture::baseline();
    f.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << "
                   "/F1 5 0 R >> /XObject << /X1 12 0 R >> >> /Contents 4 0 R /Annots [14 0 R] >>";
    // The page itself draws nothing but the form, so /G0 can be found only by looking into the
    // form's own resources. /G1 is reachable only through the widget's normal appearance.
    f.streams[4] = {"", "/X1 Do"};
    f.streams[12] = {"/Type /XObject /Subtype /Form /BBox [0 0 200 20] /Resources << /Font << "
                     "/G0 20 0 R >> >>",
                     "BT /G0 12 Tf (Hello) Tj ET"};
    f.objects[14] = "<< /Type /Annot /Subtype /Widget /Rect [0 0 90 20] /AP << /N 13 0 R >> >>";
    f.streams[13] = {"/Type /XObject /Subtype /Form /BBox [0 0 90 20] /Resources << /Font << "
                     "/G1 21 0 R >> >>",
                     "BT /G1 10 Tf (Field) Tj ET"};
    f.objects[20] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold >>";
    f.objects[21] = "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>";
    DocumentEditor e = editor_of(f);
    auto doc = f.open();
    ASSERT_TRUE(doc);
    auto before = validate_pdfa(*doc, PdfALevel::A2b, {});
    ASSERT_TRUE(before);
    EXPECT_FALSE(before->compliant) << "the validation sees both fonts";
    // Both fonts are embedded into the same editor, one after the other, so the second call has to
    // cope with the objects the first left pending. The fresh report keeps the error count to one
    // font.
    for (const auto& [name, number] : {std::pair{"Helvetica-Bold", 20u}, {"Courier", 21u}}) {
        PdfAConversionReport report(PdfALevel::A2b);
        ASSERT_TRUE(embed_system_font(PdfALevel::A2b, e, issue(4, "m", name), report));
        ASSERT_EQ(report.errors.size(), 0u) << report.errors[0].message;
        const auto desc = pending_dict(e, number).get_reference("FontDescriptor");
        ASSERT_TRUE(desc) << name;
        const Dictionary& fd = pending_dict(e, desc->id);
        EXPECT_TRUE(fd.contains("FontFile") || fd.contains("FontFile2") || fd.contains("FontFile3"))
            << name;
    }
}

// Ligatures have no single character, so the widths the embedded face gives them come by glyph
// name: with a width of 0 the next letter was drawn over them.
TEST(PdfAFonts, WidthsFromTheFaceCoverLigaturesNamedByDifferences) {
    // In a /Differences array a number sets the code and the names after it count up from there:
    // fi is 2, fl is 3, and 110 starts again with n.
    PdfAFixture f = fonts_fixture({"<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman "
                                   "/Encoding << /Differences [2 /fi /fl 110 /n] >> >>"});
    DocumentEditor e = editor_of(f);
    PdfAConversionReport report(PdfALevel::A2b);
    ASSERT_TRUE(embed_system_font(PdfALevel::A2b, e, issue(4, "m", "Times-Roman"), report));
    ASSERT_EQ(report.errors.size(), 0u) << report.errors[0].message;
    const Dictionary& d = pending_dict(e, 20);
    const Array* widths = d.get_array("Widths");
    ASSERT_TRUE(widths);
    const int64_t first = d.get_integer("FirstChar").value_or(-1);
    // The codes 2 and 3 stand for the ligatures. Finding them through a character would give 0,
    // far outside the margin of 20 around 556. Code 110 is an ordinary letter for comparison.
    for (const auto& [code, width] : {std::pair{2, 556}, {3, 556}, {110, 500}}) {
        ASSERT_GE(code, first);
        ASSERT_LT(size_t(code - first), widths->size());
        EXPECT_NEAR((*widths)[size_t(code - first)].as_number().value_or(0), width, 20) << code;
    }
}

TEST(PdfAFonts, NamesThatMatchNothingAreReportedAndChangeNothing) {
    // Arial does not match the subset name ABCDEF+Arial, since the font names are compared with
    // their prefix. Comp is a composite font, which this embedding does not take as a match
    // although the page uses it. The remaining name is in the document, but no installed face
    // answers to it.
    const std::pair<std::string, std::string> cases[] = {
        {"Arial", "Font 'Arial' not found in document resources"},
        {"NoSuchFamilyQzx", "Font 'NoSuchFamilyQzx' not found in system fonts; install the font "
                            "to embed it"},
        {"Comp", "Font 'Comp' not found in document resources"},
    };
    PdfAFixture f =
        fonts_fixture({"<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Arial >>",
                       "<< /Type /Font /Subtype /Type1 /BaseFont /NoSuchFamilyQzx >>",
                       "<< /Type /Font /Subtype /Type0 /BaseFont /Comp /Encoding /Identity-H "
                       "/DescendantFonts [23 0 R] >>"});
    f.objects[23] = "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Comp >>";
    for (const auto& [name, message] : cases) {
        DocumentEditor e = editor_of(f);
        PdfAConversionReport report;
        ASSERT_TRUE(embed_system_font(PdfALevel::A2b, e, issue(4, "m", name), report));
        ASSERT_EQ(report.errors.size(), 1u) << name;
        EXPECT_EQ(report.errors[0].message, message);
        EXPECT_EQ(report.errors[0].code, 4);
        // A failed embedding has to leave the editor as it was. A descriptor or a stream left
        // pending would end up in the saved file without a purpose.
        EXPECT_TRUE(e.modified_objects.empty()) << name;
    }
}

// ---- Raster repairs --------------------------------------------------------------------------

TEST(PdfARaster, AnnotationsWithoutAppearanceGetPicturesOfTheirRectangle) {
    PdfAFixture f = PdfAFixture::baseline();
    f.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << "
                   "/F1 5 0 R >> >> /Contents 4 0 R /Annots [20 0 R 21 0 R 22 0 R 23 0 R 24 0 R "
                   "<< /Subtype /Square /Rect [0 0 5 5] >>] >>";
    // The blue rectangle covers exactly the link's area, from 100,100 to 300,150, so the picture
    // made for the link has a known colour.
    f.streams[4] = {"", "0 0 1 rg 100 100 200 50 re f"};
    f.objects[20] = "<< /Type /Annot /Subtype /Link /Rect [100 100 300 150] >>";
    // Object 21 has an appearance dictionary but no normal appearance, so it still needs a
    // picture. The next one has /N and is left alone.
    f.objects[21] = "<< /Type /Annot /Subtype /Square /Rect [10 10 20 30] /AP << /D 30 0 R >> >>";
    f.objects[22] = "<< /Type /Annot /Subtype /Square /Rect [10 10 20 30] /AP << /N 30 0 R >> >>";
    // Object 23 gives its corners in reverse order and object 24 has a string for a coordinate.
    // Neither yields a rectangle to draw, so both are passed over without an error.
    f.objects[23] = "<< /Type /Annot /Subtype /Square /Rect [300 150 100 100] >>";
    f.objects[24] = "<< /Type /Annot /Subtype /Square /Rect [0 0 1 (x)] >>";
    f.streams[30] = {"/Type /XObject /Subtype /Form /BBox [0 0 1 1]", ""};
    DocumentEditor e = editor_of(f);
    const uint32_t n = e.next_object_number;
    PdfAConversionReport report;
    HandledCodes handled;
    ASSERT_TRUE(convert_to_pdfa(edit_conversion_config(2), e, issue(24), report, handled));
    ASSERT_EQ(report.actions.size(), 1u);
    // Two of the six annotations count: the link and the square that had only /D.
    EXPECT_EQ(report.actions[0].description, "Generated raster /AP N streams for 2 annotation(s)");
    // Image, form, image, form.
    const Dictionary& image = pending_dict(e, n);
    // The picture has two pixels for each point: the rectangle is 200 by 50 points, so the image
    // is 400 by 100.
    EXPECT_EQ(image.get_integer("Width"), 400);
    EXPECT_EQ(image.get_integer("Height"), 100);
    // Three bytes of RGB for each pixel, not compressed at this stage: 400 * 100 * 3 = 120000.
    EXPECT_EQ(e.modified_objects.at(n).as_stream()->data->size(), 400u * 100 * 3);
    const Object& form = e.modified_objects.at(n + 1);
    // An image is drawn into the unit square, so the matrix stretches it to its pixel size, and
    // the form's box has the same size. A viewer then fits that box into the annotation's
    // rectangle, which brings it back to points.
    EXPECT_EQ(stream_text(form), "q 400 0 0 100 0 0 cm /Im Do Q");
    const Array* bbox = form.as_dict()->get_array("BBox");
    ASSERT_TRUE(bbox && bbox->size() == 4);
    EXPECT_EQ((*bbox)[2].as_integer(), 400);
    EXPECT_EQ(pending_dict(e, n + 2).get_integer("Width"), 20);
    EXPECT_EQ(pending_dict(e, n + 2).get_integer("Height"), 40);
    // Each annotation uses two numbers, image first and form second. The first form is therefore n
    // + 1 and the second n + 3.
    EXPECT_EQ(pending_dict(e, 20).get_dict("AP")->get_reference("N"), (ObjectRef{n + 1, 0}));
    const Dictionary* ap = pending_dict(e, 21).get_dict("AP");
    ASSERT_TRUE(ap);
    // /D pointed at an appearance of its own. It goes, so the annotation looks the same when
    // pressed.
    EXPECT_FALSE(ap->contains("D"));
    EXPECT_EQ(ap->get_reference("N"), (ObjectRef{n + 3, 0}));
    for (const uint32_t skipped : {22u, 23u, 24u})
        EXPECT_FALSE(e.modified_objects.contains(skipped)) << skipped;
    // The picture under the blue rectangle is blue.
    const Bytes& rgb = *e.modified_objects.at(n).as_stream()->data;
    // The centre of the picture: row 50 of 100 and column 200 of 400, at three bytes for each
    // pixel, is byte 60600. The margins on red and blue allow for colour conversion.
    const size_t mid = (50 * 400 + 200) * 3;
    EXPECT_LT(rgb[mid], 40);
    EXPECT_GT(rgb[mid + 2], 200);
}

TEST(PdfARaster, FlatteningReplacesThePagesByPicturesWithoutTemporaryFiles) {
    kiln_test::TempDir tmp;
    const char* old = std::getenv("TMPDIR");
    // The old value is copied, because the pointer from getenv may no longer be valid once setenv
    // changes the variable.
    const std::string saved = old ? old : "";
    // An empty directory takes the place of the temporary one, so a file the flattening writes
    // there and leaves behind would be found in it afterwards.
    setenv("TMPDIR", tmp.file("").c_str(), 1);
    PdfAFixture f = PdfAFixture::baseline();
    f.kids("3 0 R 8 0 R", 2);
    // A landscape page of another size beside the portrait one, to show what flattening does with
    // differing formats.
    f.objects[8] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 842 595] /Contents 4 0 R >>";
    DocumentEditor e = editor_of(f);
    // An edit that is pending when flattening starts. The pages go into a new source document, and
    // this checks that the old pending objects do not linger and overwrite objects of the new one.
    e.modified_objects.insert_or_assign(1, Object::dictionary(Dictionary()));
    PdfAConversionReport report(PdfALevel::A1b);
    HandledCodes handled;
    PdfAConversionConfig config = edit_conversion_config(1);
    ASSERT_TRUE(convert_to_pdfa(config, e, issue(18), report, handled));
    if (old)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << "nothing is written to disk";
    ASSERT_EQ(report.actions.size(), 1u);
    EXPECT_EQ(report.actions[0].kind, PdfAActionKind::TransparencyFlattened);
    EXPECT_TRUE(e.modified_objects.empty());
    ASSERT_EQ(e.source->page_count(), 2u);
    for (uint64_t i = 0; i < 2; ++i) {
        auto box = e.source->page_media_box(i);
        ASSERT_TRUE(box);
        // The result has one page size, 612 by 792, whatever the original format; the landscape
        // page is fitted into it.
        EXPECT_EQ((*box)[2] - (*box)[0], 612);
        EXPECT_EQ((*box)[3] - (*box)[1], 792);
    }
    EXPECT_GT(e.next_object_number, 1u);
    // At part 2 the same issue does nothing.
    DocumentEditor e2 = editor_of(f);
    // Transparency is allowed from part 2 on, so the finding leads to neither an action nor an
    // error.
    PdfAConversionReport r2(PdfALevel::A2b);
    HandledCodes h2;
    ASSERT_TRUE(convert_to_pdfa(edit_conversion_config(2), e2, issue(18), r2, h2));
    EXPECT_TRUE(r2.actions.empty() && r2.errors.empty());
}

// ---- Whole runs ----------------------------------------------------------------------------

TEST(PdfAConversionRun, ACompliantDocumentIsLeftExactlyAsItWas) {
    DocumentEditor e = editor_of(PdfAFixture::baseline());
    // The address is noted because a commit puts a new document in place of the source. An
    // unchanged pointer shows that the conversion did not even rewrite the file.
    const PdfDocument* before = e.source.get();
    auto report = run_pdfa_conversion(edit_conversion_config(2), e);
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->success);
    EXPECT_TRUE(report->actions.empty());
    EXPECT_EQ(e.source.get(), before) << "not committed";
    EXPECT_TRUE(e.modified_objects.empty());
    EXPECT_FALSE(e.modified);
}

TEST(PdfAConversionRun, ARepairedDocumentValidatesAtEachLevel) {
    for (const int level : {1, 2, 3}) {
        PdfAFixture f = fonts_fixture(
            {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"});
        // Gives the conversion several things to do at once: an opening script, an attachment, no
        // output intent and, from the fixture above, a font without a program.
        f.catalog("/OpenAction << /S /JavaScript /JS (x) >> /Names << /EmbeddedFiles << /Names "
                  "[(a) << /AFRelationship /Data >>] >> >>");
        // The packet claims part 1 without a conformance, so it has to be replaced or completed at
        // each of the three levels.
        f.streams[10] = {"/Type /Metadata", xmp_packet("1", "")};
        f.trailer_extra = "/Info 11 0 R";
        f.objects[11] = "<< /Title (T) >>";
        DocumentEditor e = editor_of(f);
        const PdfAConversionConfig config = edit_conversion_config(level);
        auto report = run_pdfa_conversion(config, e);
        ASSERT_TRUE(report) << report.error().message();
        EXPECT_TRUE(report->success) << level;
        EXPECT_TRUE(report->validation.errors.empty()) << level;
        // Validates the committed source once more, independently of the validation stored in the
        // report, with the options the conversion used.
        auto again = validate_pdfa(*e.source, config.level, config.validation_options);
        ASSERT_TRUE(again);
        EXPECT_TRUE(again->compliant) << level;
        // The declared level is read back from the document, so this shows that the old claim of
        // part 1 did not survive beside the new one.
        EXPECT_EQ(again->declared_level, config.level) << level;
        EXPECT_FALSE(e.modified);
        // The packet is stored unfiltered.
        auto catalog = e.source->catalog();
        const auto meta = catalog->as_dict()->get_reference("Metadata");
        ASSERT_TRUE(meta);
        auto stream = e.source->load_object(*meta);
        ASSERT_TRUE(stream && stream->as_stream());
        EXPECT_FALSE(stream->as_dict()->contains("Filter"));
    }
}

TEST(PdfAConversionRun, TheCatalogPacketIsSavedUnfilteredWhateverItsDictionarySays) {
    // Already identified, so no XMP repair rewrites the packet; the blue fill without an output
    // intent makes the conversion run. The save compresses every stream not typed as metadata.
    const std::string packet = xmp_packet("2", "B");
    // The deflated form comes from the helper the save uses, so the last two cases look like files
    // that an earlier save has compressed.
    const Object deflated =
        compress_unfiltered_stream(Object::stream(Dictionary(), Bytes(packet.begin(), packet.end())));
    const std::string deflated_data(deflated.as_stream()->data->begin(),
                                    deflated.as_stream()->data->end());
    struct Case {
        const char* name;
        std::string dict;
        std::string data;
    };
    // The same packet in four disguises. The dictionary may lack the type that marks it as
    // metadata, the data may be deflated, or both.
    const Case cases[] = {
        {"untyped and plain", "", packet},
        {"typed without subtype", "/Type /Metadata", packet},
        {"typed and deflated", "/Type /Metadata /Subtype /XML /Filter /FlateDecode", deflated_data},
        {"untyped and deflated", "/Filter /FlateDecode", deflated_data},
    };
    for (const Case& c : cases) {
        PdfAFixture f = PdfAFixture::baseline("");
        f.streams[4] = {"", "0 0 1 rg 72 600 200 80 re f BT /F1 12 Tf 72 700 Td (Hi) Tj ET"};
        f.streams[10] = {c.dict, c.data};
        DocumentEditor e = editor_of(f);
        auto report = run_pdfa_conversion(edit_conversion_config(2), e);
        ASSERT_TRUE(report) << c.name << ": " << report.error().message();
        EXPECT_FALSE(report->actions.empty()) << c.name << ": the conversion ran";
        EXPECT_TRUE(report->success) << c.name;
        // Committed, then saved again with the editor's defaults, as editorSave does.
        auto saved = save_to_bytes(e, SaveOptions{});
        ASSERT_TRUE(saved) << c.name;
        auto doc = PdfDocument::open(PdfSource::memory(std::move(*saved)));
        ASSERT_TRUE(doc) << c.name;
        auto catalog = (*doc)->catalog();
        ASSERT_TRUE(catalog && catalog->as_dict()) << c.name;
        const auto ref = catalog->as_dict()->get_reference("Metadata");
        ASSERT_TRUE(ref) << c.name;
        auto stream = (*doc)->load_object(*ref);
        ASSERT_TRUE(stream && stream->as_stream()) << c.name;
        EXPECT_FALSE(stream->as_dict()->contains("Filter")) << c.name;
        // The type has to be added where it was absent, since it is what exempts the stream from
        // compression in the save.
        EXPECT_TRUE(stream->as_dict()->get("Type")->is_name("Metadata")) << c.name;
        EXPECT_TRUE(stream->as_dict()->get("Subtype")->is_name("XML")) << c.name;
        // Compared byte for byte: the packet was already identified, so the conversion may decode
        // it but not alter its text.
        EXPECT_EQ(stream_text(*stream), packet) << c.name;
    }
}

TEST(PdfAConversionRun, EditsPendingBeforeTheConversionAreSavedOnce) {
    // The conversion commits the editor: whatever was pending goes into the new source and must
    // not be applied a second time by the save that follows.
    PdfAFixture other = PdfAFixture::baseline();
    other.kids("3 0 R 8 0 R", 2);
    other.objects[8] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] >>";
    // Kept outside the cases, because the view passed to the merge points into this string.
    const std::string other_bytes = other.bytes();
    struct Case {
        const char* name;
        std::function<void(DocumentEditor&)> edit;
        uint64_t pages;
    };
    const Case cases[] = {
        {"merged pages",
         [&](DocumentEditor& e) {
             ASSERT_TRUE(e.merge_from_bytes(ByteView(
                 reinterpret_cast<const uint8_t*>(other_bytes.data()), other_bytes.size())));
         },
         3},
        {"title set", [](DocumentEditor& e) { e.set_title("Archive copy"); }, 1},
    };
    for (const Case& c : cases) {
        PdfAFixture f = PdfAFixture::baseline("");
        f.streams[4] = {"", "0 0 1 rg 72 600 200 80 re f BT /F1 12 Tf 72 700 Td (Hi) Tj ET"};
        DocumentEditor e = editor_of(f);
        c.edit(e);
        auto report = run_pdfa_conversion(edit_conversion_config(2), e);
        ASSERT_TRUE(report) << c.name << ": " << report.error().message();
        EXPECT_TRUE(report->success) << c.name;
        // One page plus the two merged ones makes three. If the merge were applied again by a
        // later step, five would be counted here or after the save.
        EXPECT_EQ(e.page_count(), c.pages) << c.name;
        // The save below starts from this state, so an edit still marked as pending would go into
        // the file a second time.
        EXPECT_FALSE(e.is_modified()) << c.name << ": nothing left pending";
        auto saved = save_to_bytes(e, SaveOptions{});
        ASSERT_TRUE(saved) << c.name;
        auto doc = PdfDocument::open(PdfSource::memory(std::move(*saved)));
        ASSERT_TRUE(doc) << c.name;
        auto pages = (*doc)->page_count();
        ASSERT_TRUE(pages) << c.name;
        EXPECT_EQ(*pages, c.pages) << c.name;
        auto v = validate_pdfa(**doc, PdfALevel::A2b, {});
        ASSERT_TRUE(v) << c.name;
        EXPECT_TRUE(v->compliant) << c.name;
    }
}

TEST(PdfAConversionRun, AnEncryptedDocumentComesOutInTheClear) {
    DocumentEditor plain = editor_of(fonts_fixture(
        {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"}));
    SaveOptions options;
    // The encrypted input is made by the editor's own save. The document has a font without a
    // program, so it has ordinary repairs to go through as well.
    options.encryption = EncryptionSettings{};
    options.encryption->user_password = "";
    options.encryption->owner_password = "owner";
    options.encryption->algorithm = Algorithm::Aes128;
    auto encrypted = save_to_bytes(plain, options);
    ASSERT_TRUE(encrypted) << encrypted.error().message();
    auto doc = PdfDocument::open(PdfSource::memory(std::move(*encrypted)));
    ASSERT_TRUE(doc);
    ASSERT_TRUE((*doc)->is_encrypted());
    // Authentication comes before the editor takes the document over, since strings and streams
    // need the key to be read.
    ASSERT_TRUE((*doc)->authenticate({}));
    auto editor = DocumentEditor::open(std::move(*doc));
    ASSERT_TRUE(editor);
    auto report = run_pdfa_conversion(edit_conversion_config(2), *editor);
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_TRUE(report->success);
    bool stripped = false;
    // The order of the actions is not fixed here, so the flag collects a match anywhere in the
    // list.
    for (const auto& a : report->actions) stripped |= a.kind == PdfAActionKind::EncryptionRemoved;
    EXPECT_TRUE(stripped);
    // The commit put a plain document in place of the encrypted source, so later saves have
    // nothing to decrypt.
    EXPECT_FALSE(editor->source->is_encrypted());
    // A later save with the editor's defaults stays in the clear and carries an identifier.
    auto saved = save_to_bytes(*editor, SaveOptions{});
    ASSERT_TRUE(saved);
    const std::string text(saved->begin(), saved->end());
    EXPECT_EQ(text.find("/Encrypt"), std::string::npos);
    EXPECT_NE(text.find("/ID ["), std::string::npos);
    // Its content reads back without a password (the save compresses it, so look through the
    // reader rather than at the bytes).
    auto reopened = PdfDocument::open(PdfSource::memory(std::move(*saved)));
    ASSERT_TRUE(reopened);
    EXPECT_FALSE((*reopened)->is_encrypted());
    const auto page_text = (*reopened)->page_plain_text(0, ConversionOptions{});
    ASSERT_TRUE(page_text);
    EXPECT_NE(page_text->find("Hello"), std::string::npos) << "content readable";
}

// Part 1 admits no transparency: the conversion flattens the pages before any other repair,
// so the result conforms; with flattening off it names the reason instead.
TEST(PdfAConversionRun, TransparencyAtPartOneIsFlattenedFirst) {
    // Each entry gives the page one source of transparency. The content stream is the same in all
    // three and names both /G and /Im, whichever of them the page defines.
    const std::pair<std::string, std::string> cases[] = {
        {"constant alpha", "/Resources << /ExtGState << /G << /ca 0.5 >> >> >> "},
        {"an image with a soft mask", "/Resources << /XObject << /Im 21 0 R >> >> "},
        {"a transparency group", "/Group << /S /Transparency >> "},
    };
    for (const auto& [name, page_extra] : cases) {
        SCOPED_TRACE(name);
        PdfAFixture f = PdfAFixture::baseline("");
        // The packet already declares 1b, so the identification is not among the things to repair.
        f.streams[10] = {"", xmp_packet("1", "B")};
        f.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] " + page_extra +
                       "/Contents 4 0 R >>";
        f.streams[4] = {"", "/G gs /Im Do 0 0 1 rg 20 20 100 100 re f"};
        f.streams[21] = {"/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace "
                         "/DeviceGray /BitsPerComponent 8 /SMask 22 0 R",
                         "a"};
        f.streams[22] = {"/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace "
                         "/DeviceGray /BitsPerComponent 8",
                         "b"};
        PdfAConversionConfig config = edit_conversion_config(1);
        {
            auto doc = f.open();
            auto before = validate_pdfa(*doc, PdfALevel::A1b, {});
            ASSERT_TRUE(before);
            // Confirms that the fixture does provoke code 18 at part 1; otherwise the action
            // checked below could not be put down to it.
            EXPECT_TRUE(std::any_of(before->errors.begin(), before->errors.end(),
                                    [](const PdfAIssue& i) { return i.code == 18; }));
        }
        DocumentEditor e = editor_of(f);
        auto report = run_pdfa_conversion(config, e);
        ASSERT_TRUE(report) << report.error().message();
        EXPECT_TRUE(report->success);
        ASSERT_FALSE(report->actions.empty());
        // Flattening has to come first because it replaces the source and empties the pending
        // objects, as the raster test shows. A repair made before it would be lost.
        EXPECT_EQ(report->actions[0].kind, PdfAActionKind::TransparencyFlattened);
        auto saved = save_to_bytes(e, SaveOptions{});
        ASSERT_TRUE(saved) << saved.error().message();
        auto doc = PdfDocument::open(PdfSource::memory(std::move(*saved)));
        ASSERT_TRUE(doc);
        auto after = validate_pdfa(**doc, PdfALevel::A1b, {});
        ASSERT_TRUE(after);
        EXPECT_TRUE(after->compliant) << (after->errors.empty() ? "" : after->errors[0].message);

        config.transparency_flattening = false;
        // A fresh editor on the same fixture, because the first one now holds flattened pages and
        // would pass without any repair.
        DocumentEditor kept = editor_of(f);
        auto refused = run_pdfa_conversion(config, kept);
        ASSERT_TRUE(refused);
        EXPECT_FALSE(refused->success);
        // The list is compared as a whole: the refusal appears once, with the code of the finding
        // behind it.
        EXPECT_EQ(refused->errors, (std::vector<PdfAConversionError>{
                                       {"Transparency flattening disabled for PDF/A-1", 18}}));
        ASSERT_FALSE(refused->validation.errors.empty());
        EXPECT_EQ(refused->validation.errors[0].code, 18);
    }
}

// The document information of a pdfTeX file beside a packet that was identified by hand: the
// packet takes the information's values and keeps its other properties.
TEST(PdfAConversionRun, TheInformationDictionaryIsWrittenIntoTheExistingPacket) {
    PdfAFixture f = PdfAFixture::baseline();
    // The identification is given as attributes and not as elements. It is valid for 2b, so what
    // the conversion has to work on is the difference between the packet and the document
    // information.
    f.streams[10] = {"/Type /Metadata /Subtype /XML",
                     "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
                     "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
                     "rdf:about='' xmlns:pdfaid='http://www.aiim.org/pdfa/ns/id/' "
                     "xmlns:dc='http://purl.org/dc/elements/1.1/' "
                     "xmlns:xmpMM='http://ns.adobe.com/xap/1.0/mm/' pdfaid:part='2' "
                     "pdfaid:conformance='B'><dc:title><rdf:Alt><rdf:li xml:lang='x-default'>Old "
                     "title</rdf:li></rdf:Alt></dc:title><xmpMM:DocumentID>uuid:1</xmpMM:"
                     "DocumentID></rdf:Description></rdf:RDF></x:xmpmeta>"};
    // The title differs from the packet's, while the producer, the creator and the date are absent
    // from it. This covers both replacing a value and adding one.
    f.objects[11] = "<< /Title (New title) /Producer (pdfTeX-1.40.25) /Creator (TeX) "
                    "/CreationDate (D:20240102030405+01'00') >>";
    f.trailer_extra = "/Info 11 0 R";
    DocumentEditor e = editor_of(f);
    auto report = run_pdfa_conversion(edit_conversion_config(2), e);
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_TRUE(report->success) << (report->validation.errors.empty()
                                         ? ""
                                         : report->validation.errors[0].message);
    auto xmp = read_xmp_metadata(*e.source);
    ASSERT_TRUE(xmp && *xmp);
    EXPECT_EQ((*xmp)->title, "New title");
    EXPECT_EQ((*xmp)->producer, "pdfTeX-1.40.25");
    EXPECT_EQ((*xmp)->creator_tool, "TeX");
    EXPECT_EQ((*xmp)->create_date, "2024-01-02T03:04:05+01:00");
    // A property with no counterpart in the document information has to be kept, so the packet is
    // edited and not built anew.
    EXPECT_EQ((*xmp)->custom["xmpMM:DocumentID"], "uuid:1");
    // Looks at the raw text as well: a second title entry beside the old one could still read back
    // as the new title.
    EXPECT_EQ((*xmp)->raw_xml.find("Old title"), std::string::npos);
}

TEST(PdfAConversionRun, ALoopedPageTreeIsWrittenAfresh) {
    PdfAFixture f = PdfAFixture::baseline();
    // The root leads to node 8, whose kids are the page and the root again. A walk that does not
    // remember the nodes it has visited would never end, and the stated counts do not help either.
    f.objects[2] = "<< /Type /Pages /Kids [8 0 R] /Count 2 >>";
    f.objects[8] = "<< /Type /Pages /Parent 2 0 R /Kids [3 0 R 2 0 R] /Count 1 >>";
    DocumentEditor e = editor_of(f);
    auto report = run_pdfa_conversion(edit_conversion_config(2), e);
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_TRUE(report->success) << (report->validation.errors.empty()
                                         ? ""
                                         : report->validation.errors[0].message);
    EXPECT_TRUE(report->errors.empty());
    // The page is reached once, so the new tree has one page, whatever the old /Count claimed.
    EXPECT_EQ(*e.source->page_count(), 1u);
}

TEST(PdfAConversionRun, UnembeddedSymbolAndDingbatsFacesBecomeWarnings) {
    PdfAValidationReport r;
    // A warning that is there from the start, to show that the lowered errors are appended and do
    // not replace the list.
    r.warnings.push_back(PdfAWarning{"earlier", std::nullopt, 6});
    // Symbol and ZapfDingbats qualify, the latter despite its subset prefix. SymbolMT has to stay
    // an error although it begins with the same letters, so the name is compared as a whole.
    for (const char* name : {"Symbol", "ABCDEF+ZapfDingbats", "Helvetica", "SymbolMT"}) {
        PdfAIssue i = PdfAIssue::make(4, fmt::format("Font '{}' (Type1) has no embedded "
                                                     "/FontFile* stream",
                                                     name));
        i.location = name;
        r.add_error(std::move(i).with_clause("6.3.4"));
    }
    // Another code whose message happens to be the font's name: it must not be lowered, because
    // the rule applies to font findings.
    r.add_error(PdfAIssue::make(8, "Symbol"));
    const PdfAValidationReport lowered = lower_symbolic_font_errors(r);
    // Five errors went in and two were lowered. The three that stay keep their order, and the
    // warnings grow from one to three.
    ASSERT_EQ(lowered.errors.size(), 3u);
    EXPECT_EQ(lowered.errors[0].location, "Helvetica");
    EXPECT_EQ(lowered.errors[1].location, "SymbolMT");
    EXPECT_EQ(lowered.errors[2].code, 8);
    ASSERT_EQ(lowered.warnings.size(), 3u);
    // The lowered entry keeps its location, gets a suffix that explains it, and carries warning
    // code 7 in place of the error's 4.
    EXPECT_EQ(lowered.warnings[1],
              (PdfAWarning{"Font 'Symbol' (Type1) has no embedded /FontFile* stream (downgraded "
                           "from error — no open-source equivalent available)",
                           "Symbol", 7}));
    EXPECT_EQ(lowered.warnings[2].location, "ABCDEF+ZapfDingbats");
}

TEST(PdfAConversionRun, ACatalogThatIsNoDictionaryOrATrailerWithoutRootFails) {
    // The documents open for validation, so the failure comes from the repairs' own reading of
    // the catalog through the trailer.
    DocumentEditor e = editor_of(PdfAFixture::baseline(""));
    PdfAFixture broken = PdfAFixture::baseline("");
    broken.objects[1] = "[/Type /Catalog /Pages 2 0 R]";
    auto doc = broken.open();
    ASSERT_TRUE(doc);
    // The editor was opened on a sound document and gets the damaged one only now, so the failure
    // comes from the conversion and not from opening the editor.
    e.source = std::move(doc);
    auto r = run_pdfa_conversion(edit_conversion_config(2), e);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Invalid PDF: Catalog is not a dictionary");

    DocumentEditor e2 = editor_of(PdfAFixture::baseline(""));
    PdfAConversionReport report;
    // A pending object under the catalog's number that is no dictionary is ignored, and the
    // catalog is read from the source instead.
    e2.modified_objects.insert_or_assign(1, Object::integer(1)); // another kind is passed over
    EXPECT_TRUE(editor_catalog(e2));
    PdfAFixture no_root = PdfAFixture::baseline("");
    no_root.trailer_extra = "/Root << >>";
    if (auto d = no_root.open()) {
        e2.source = std::move(d);
        auto root = editor_root_ref(e2);
        // Opening may refuse such a file or may supply a reference of its own. The message is
        // checked only when the trailer still holds no reference to the root.
        if (!e2.source->trailer().as_dict()->get_reference("Root")) {
            ASSERT_FALSE(root);
            EXPECT_EQ(root.error().message(), "Invalid PDF: Trailer missing /Root reference");
        }
    }
}

} // namespace
} // namespace pdf_kiln::compliance
