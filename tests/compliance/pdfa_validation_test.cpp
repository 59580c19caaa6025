// PDF/A validation over documents written by the tests: every finding the checks can make, with
// its exact message, code, clause and location, in report order; the levels and the report's
// own rules; and damaged documents, which give findings or a failure but never a crash.
#include <gtest/gtest.h>

#include <functional>

#include "compliance/pdfa_checks.hpp"
#include "compliance/pdfa_report.hpp"
#include "compliance/pdfa_validation.hpp"
#include "compliance/pdfa_fixture.hpp"
#include "support/print.hpp"

namespace pdf_kiln::compliance {

inline void PrintTo(const PdfAIssue& i, std::ostream* os) {
    *os << "{" << unsigned(i.code) << ", \"" << i.message << "\", clause "
        << i.clause.value_or("-") << ", location " << i.location.value_or("-") << "}";
}
inline void PrintTo(const PdfAWarning& w, std::ostream* os) {
    *os << "{" << unsigned(w.code) << ", \"" << w.message << "\"}";
}

namespace {

using kiln_test::PdfAFixture;
using kiln_test::xmp_packet;

PdfAIssue error(PdfAIssueCode code, std::string message, std::optional<std::string> clause,
                std::optional<std::string> location = std::nullopt) {
    return PdfAIssue{std::move(message), std::move(location), std::move(clause), code};
}
PdfAWarning warning(PdfAIssueCode code, std::string message) {
    return PdfAWarning{std::move(message), std::nullopt, code};
}

const PdfAWarning kAnnotations =
    warning(6, "Full annotation validation requires page-level access");
const PdfAWarning kTransparency =
    warning(6, "Full transparency validation requires rendering feature");
const PdfAWarning kNoIntent =
    warning(2, "No output intent specified; device-dependent colors may cause issues");
const PdfAIssue kJavaScript =
    error(19, "JavaScript is not allowed in PDF/A documents", "6.6.1");

PdfAIssue font_error(const std::string& base, const std::string& subtype) {
    return error(4, "Font '" + base + "' (" + subtype + ") has no embedded /FontFile* stream",
                 "6.3.4", base);
}

// Two pages that share the font resources given (written into each page's /Resources).
void two_pages_with_fonts(PdfAFixture& f, const std::string& fonts) {
    f.kids("3 0 R 8 0 R", 2);
    const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] "
                             "/Resources << /Font " + fonts + " >> /Contents 4 0 R >>";
    f.objects[3] = page;
    f.objects[8] = page;
}

struct Case {
    std::string name;
    std::function<void(PdfAFixture&)> change;
    PdfALevel level = PdfALevel::A2b;
    std::vector<PdfAIssue> errors = {};
    std::vector<PdfAWarning> warnings = {kAnnotations};
    PdfAValidationOptions options = {};
};

std::vector<Case> finding_cases() {
    const auto helvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    return {
        {"the baseline is compliant", [](PdfAFixture&) {}},
        // Check 1.
        {"catalog not a dictionary", [](PdfAFixture& f) { f.objects[1] = "[1 0 R]"; },
         PdfALevel::A2b, {error(0, "Document catalog is invalid", std::nullopt)}},
        {"catalog without /Metadata",
         [](PdfAFixture& f) {
             f.objects[1] = "<< /Type /Catalog /Pages 2 0 R /OutputIntents [] >>";
         },
         PdfALevel::A2b, {error(0, "Document is missing XMP metadata stream", "6.7.2")}},
        {"metadata that fails to decode",
         [](PdfAFixture& f) { f.streams[10] = {"/Filter /FlateDecode", "not deflated"}; },
         PdfALevel::A2b, {},
         {warning(6, "Failed to parse XMP metadata for PDF/A identification"), kAnnotations}},
        {"direct /Metadata dictionary",
         [](PdfAFixture& f) {
             f.objects[1] = "<< /Type /Catalog /Pages 2 0 R /OutputIntents [] "
                            "/Metadata << /Type /Metadata >> >>";
         },
         PdfALevel::A2b, {},
         {warning(6, "Failed to parse XMP metadata for PDF/A identification"), kAnnotations}},
        {"metadata without an XMP packet",
         [](PdfAFixture& f) { f.streams[10] = {"", "plain words, no packet"}; },
         PdfALevel::A2b,
         {error(0, "Could not extract XMP metadata from document", "6.7.11")}},
        {"no pdfaid:part",
         [](PdfAFixture& f) { f.streams[10] = {"", xmp_packet("", "B")}; }, PdfALevel::A2b,
         {error(1, "XMP metadata missing pdfaid:part identification", "6.7.11")}},
        {"no pdfaid:conformance",
         [](PdfAFixture& f) { f.streams[10] = {"", xmp_packet("2", "")}; }, PdfALevel::A2b,
         {error(1, "XMP metadata missing pdfaid:conformance identification", "6.7.11")}},
        {"neither pdfaid property, part first",
         [](PdfAFixture& f) { f.streams[10] = {"", xmp_packet("", "")}; }, PdfALevel::A2b,
         {error(1, "XMP metadata missing pdfaid:part identification", "6.7.11"),
          error(1, "XMP metadata missing pdfaid:conformance identification", "6.7.11")}},
        {"part 2 validated as PDF/A-1b", [](PdfAFixture&) {}, PdfALevel::A1b, {},
         {warning(2, "XMP pdfaid:part is '2' but validating against PDF/A-1 (expected '1')"),
          kTransparency, kAnnotations}},
        {"part 01 validated as PDF/A-1b",
         [](PdfAFixture& f) { f.streams[10] = {"", xmp_packet("01", "B")}; }, PdfALevel::A1b,
         {},
         {warning(2, "XMP pdfaid:part is '01' but validating against PDF/A-1 (expected '1')"),
          kTransparency, kAnnotations}},
        {"identification as attributes of rdf:Description",
         [](PdfAFixture& f) {
             f.streams[10] = {"", "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf="
                                  "'http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
                                  "<rdf:Description rdf:about='' xmlns:pdfaid="
                                  "'http://www.aiim.org/pdfa/ns/id/' pdfaid:part='2' "
                                  "pdfaid:conformance='B'/></rdf:RDF></x:xmpmeta>"};
         }},
        // Check 2.
        {"a standard font without a program",
         [=](PdfAFixture& f) { f.objects[5] = helvetica; }, PdfALevel::A2b,
         {font_error("Helvetica", "Type1")}},
        {"a font without /BaseFont and /Subtype",
         [](PdfAFixture& f) { f.objects[5] = "<< /Type /Font >>"; }, PdfALevel::A2b,
         {font_error("Unknown", "")}},
        {"a descriptor without a font file",
         [](PdfAFixture& f) { f.objects[6] = "<< /Type /FontDescriptor /FontName /Embedded >>"; },
         PdfALevel::A2b, {font_error("Embedded", "TrueType")}},
        {"a descriptor that cannot be loaded",
         [](PdfAFixture& f) {
             f.objects.erase(6);
             f.unloadable = {6};
         },
         PdfALevel::A2b,
         {font_error("Embedded", "TrueType")}},
        {"FontFile3 counts, the stream unopened",
         [](PdfAFixture& f) {
             f.objects[6] = "<< /Type /FontDescriptor /FontFile3 99 0 R >>";
         }},
        {"a Type3 font needs no program",
         [](PdfAFixture& f) { f.objects[5] = "<< /Type /Font /Subtype /Type3 >>"; }},
        {"one shared font on two pages: one error",
         [=](PdfAFixture& f) {
             f.objects[5] = helvetica;
             two_pages_with_fonts(f, "<< /F1 5 0 R >>");
         },
         PdfALevel::A2b, {font_error("Helvetica", "Type1")}},
        {"a direct font on two pages: one error per page",
         [=](PdfAFixture& f) { two_pages_with_fonts(f, std::string("<< /F1 ") + helvetica + " >>"); },
         PdfALevel::A2b, {font_error("Helvetica", "Type1"), font_error("Helvetica", "Type1")}},
        {"a Type0 font whose /DescendantFonts is a reference",
         [](PdfAFixture& f) {
             f.objects[5] = "<< /Type /Font /Subtype /Type0 /BaseFont /Composite "
                            "/DescendantFonts 9 0 R >>";
             f.objects[9] = "[11 0 R]";
             f.objects[11] = "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Bare >>";
         }},
        {"a Type0 font's descendant by reference without a program",
         [](PdfAFixture& f) {
             f.objects[5] = "<< /Type /Font /Subtype /Type0 /BaseFont /Composite "
                            "/DescendantFonts [11 0 R] >>";
             f.objects[11] = "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Bare >>";
         },
         PdfALevel::A2b, {font_error("Bare", "CIDFontType2")}},
        {"fonts drawn only inside a form and a tiling pattern the page paints, nested",
         [=](PdfAFixture& f) {
             f.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << "
                            "/Font << /F1 5 0 R >> /XObject << /X1 12 0 R /Im 15 0 R >> "
                            "/Pattern << /P1 17 0 R >> >> /Contents 4 0 R >>";
             // A tiling pattern reaching the same form: one error still.
             f.streams[17] = {"/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox "
                              "[0 0 9 9] /XStep 9 /YStep 9 /Resources << /XObject << /X3 14 0 R "
                              ">> /Font << /F4 18 0 R >> >>",
                              "/X3 Do"};
             f.objects[18] = "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>";
             f.streams[12] = {"/Type /XObject /Subtype /Form /BBox [0 0 9 9] /Resources << "
                              "/XObject << /X2 14 0 R >> >>",
                              "/X2 Do"};
             f.streams[14] = {"/Type /XObject /Subtype /Form /BBox [0 0 9 9] /Resources << "
                              "/Font << /F2 13 0 R >> >>",
                              "BT /F2 9 Tf (a) Tj ET"};
             f.objects[13] = helvetica;
             f.streams[15] = {"/Type /XObject /Subtype /Image /Width 1 /Height 1 "
                              "/ColorSpace /DeviceGray /BitsPerComponent 8 /Resources << /Font << "
                              "/F3 13 0 R >> >>",
                              "x"};
         },
         PdfALevel::A2b, {font_error("Helvetica", "Type1"), font_error("Courier", "Type1")}},
        {"a font of an annotation's appearance states, the shared face read once",
         [=](PdfAFixture& f) {
             f.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << "
                            "/Font << /F1 5 0 R >> >> /Contents 4 0 R /Annots [16 0 R << "
                            "/Subtype /Square /Rect [0 0 1 1] /AP << /N 12 0 R >> >>] >>";
             f.objects[16] = "<< /Type /Annot /Subtype /Widget /Rect [0 0 9 9] /AP << /N << /On "
                             "12 0 R /Off 12 0 R >> >> >>";
             f.streams[12] = {"/Type /XObject /Subtype /Form /BBox [0 0 9 9] /Resources << "
                              "/Font << /F2 << /Type /Font /Subtype /Type1 /BaseFont /Courier >> "
                              ">> >>",
                              "BT /F2 9 Tf (a) Tj ET"};
         },
         PdfALevel::A2b, {font_error("Courier", "Type1")}},
        {"resources inherited from the page tree go unchecked",
         [=](PdfAFixture& f) {
             f.objects[2] = std::string("<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources << "
                                        "/Font << /F1 ") + helvetica + " >> >> >>";
             f.objects[3] = "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>";
         }},
        // Check 3.
        {"no output intent, colours set with cs and scn only",
         [](PdfAFixture& f) {
             f.catalog("");
             f.streams[4] = {"", "/CS0 cs 0.5 scn 0 0 10 10 re f /CS0 CS 1 SCN"};
         },
         PdfALevel::A2b, {}, {kNoIntent, kAnnotations}},
        {"no output intent, the second page uses rg and k: one error for page 2",
         [](PdfAFixture& f) {
             f.catalog("");
             f.kids("3 0 R 8 0 R", 2);
             f.objects[8] = "<< /Type /Page /Parent 2 0 R /Contents 12 0 R >>";
             f.streams[12] = {"", "1 0 0 rg 0 0 10 10 re f 0 0 0 1 k 0 0 5 5 re f"};
         },
         PdfALevel::A2b,
         {error(8, "Page 2 uses device-dependent color operators without /OutputIntents",
                "6.2.3")},
         {kNoIntent, kAnnotations}},
        {"no output intent, each device operator counts",
         [](PdfAFixture& f) {
             f.catalog("");
             f.kids("3 0 R 8 0 R 9 0 R 11 0 R 12 0 R 13 0 R", 6);
             const char* ops[] = {"1 0 0 RG", "0.5 g", "0.5 G", "0 0 0 1 K", "0 0 1 rg"};
             const uint32_t pages[] = {8, 9, 11, 12, 13};
             f.streams[4] = {"", "0 0 0 1 k"};
             for (int i = 0; i < 5; ++i) {
                 f.objects[pages[i]] = fmt::format(
                     "<< /Type /Page /Parent 2 0 R /Contents {} 0 R >>", 20 + i);
                 f.streams[20 + i] = {"", ops[i]};
             }
         },
         PdfALevel::A2b,
         [] {
             std::vector<PdfAIssue> e;
             for (int page = 1; page <= 6; ++page)
                 e.push_back(error(8, fmt::format("Page {} uses device-dependent color operators "
                                                  "without /OutputIntents", page),
                                   "6.2.3"));
             return e;
         }(),
         {kNoIntent, kAnnotations}},
        {"with an output intent device colours are allowed",
         [](PdfAFixture& f) { f.streams[4] = {"", "1 0 0 rg 0 0 10 10 re f"}; }},
        // Check 4.
        {"an /Encrypt entry in the trailer",
         [](PdfAFixture& f) {
             f.objects[15] = "<< /Filter /Standard /V 99 /R 99 >>";
             f.trailer_extra = "/Encrypt 15 0 R";
         },
         PdfALevel::A2b, {error(22, "PDF/A documents must not be encrypted", "6.1.4")}},
        // Check 6.
        {"level A without marking, structure tree and language",
         [](PdfAFixture& f) { f.streams[10] = {"", xmp_packet("2", "A")}; }, PdfALevel::A2a,
         {error(15, "Document must be marked (Tagged PDF) for PDF/A level A conformance", "6.8"),
          error(15, "Document must have a structure tree for PDF/A level A conformance", "6.8"),
          error(17, "Document must specify a primary language for PDF/A level A conformance",
                "6.8.1")}},
        {"level A with /Marked not a Boolean",
         [](PdfAFixture& f) {
             f.catalog("/OutputIntents [] /MarkInfo 16 0 R /StructTreeRoot 17 0 R /Lang ()");
             f.objects[16] = "<< /Marked /true >>";
             f.objects[17] = "<< /Type /StructTreeRoot >>";
         },
         PdfALevel::A1a,
         {error(15, "Document must be marked (Tagged PDF) for PDF/A level A conformance", "6.8")},
         {warning(2, "XMP pdfaid:part is '2' but validating against PDF/A-1 (expected '1')"),
          kTransparency, kAnnotations}},
        {"level A satisfied",
         [](PdfAFixture& f) {
             f.catalog("/OutputIntents [] /MarkInfo << /Marked true >> /StructTreeRoot 17 0 R "
                       "/Lang (en)");
             f.objects[17] = "<< /Type /StructTreeRoot >>";
             f.streams[10] = {"", xmp_packet("3", "A")};
         },
         PdfALevel::A3a},
        {"level B does not look at the structure",
         [](PdfAFixture& f) { f.streams[10] = {"", xmp_packet("3", "B")}; }, PdfALevel::A3b},
        // Check 7.
        {"/Names with /JavaScript",
         [](PdfAFixture& f) { f.catalog("/OutputIntents [] /Names << /JavaScript 16 0 R >>"); },
         PdfALevel::A2b, {kJavaScript}},
        {"a JavaScript /OpenAction and /Names with /JavaScript: two errors",
         [](PdfAFixture& f) {
             f.catalog("/OutputIntents [] /Names 16 0 R /OpenAction << /S /JavaScript /JS (x) >>");
             f.objects[16] = "<< /JavaScript << /Names [] >> >>";
         },
         PdfALevel::A2b,
         {kJavaScript,
          error(19, "JavaScript OpenAction is not allowed in PDF/A documents", "6.6.1")}},
        {"an /OpenAction destination array",
         [](PdfAFixture& f) { f.catalog("/OutputIntents [] /OpenAction [3 0 R /Fit]"); }},
        {"/Names referring to an object that cannot be loaded",
         [](PdfAFixture& f) {
             f.catalog("/OutputIntents [] /Names 16 0 R");
             f.unloadable = {16};
         }},
        // Check 8.
        {"embedded files below PDF/A-3",
         [](PdfAFixture& f) {
             f.catalog("/OutputIntents [] /Names << /EmbeddedFiles << /Names [(a) << >>] >> >>");
         },
         PdfALevel::A2b,
         {error(27, "Embedded files are not allowed in PDF/A-2b (only PDF/A-3)", "6.9")}},
        {"a PDF/A-3 file without /AFRelationship at index 1",
         [](PdfAFixture& f) {
             f.streams[10] = {"", xmp_packet("3", "B")};
             f.catalog("/OutputIntents [] /Names << /EmbeddedFiles 16 0 R >>");
             f.objects[16] = "<< /Names [(a) << /AFRelationship /Data >> (b) 17 0 R (c) 42] >>";
             f.objects[17] = "<< /Type /Filespec /F (b) >>";
         },
         PdfALevel::A3b,
         {error(27, "Embedded file at index 1 missing required AFRelationship", "6.8")}},
        {"the same file validated as PDF/A-2b",
         [](PdfAFixture& f) {
             f.catalog("/OutputIntents [] /Names << /EmbeddedFiles 16 0 R >>");
             f.objects[16] = "<< /Names [(a) << /AFRelationship /Data >> (b) 17 0 R] >>";
             f.objects[17] = "<< /Type /Filespec /F (b) >>";
         },
         PdfALevel::A2b,
         {error(27, "Embedded files are not allowed in PDF/A-2b (only PDF/A-3)", "6.9")}},
        // Options.
        {"stop at the first error: no /Metadata, then nothing else runs",
         [=](PdfAFixture& f) {
             f.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
             f.objects[5] = helvetica;
         },
         PdfALevel::A2b, {error(0, "Document is missing XMP metadata stream", "6.7.2")}, {},
         {true, true}},
        {"stop at the first error: both pdfaid errors of check 1",
         [](PdfAFixture& f) { f.streams[10] = {"", xmp_packet("", "")}; f.catalog(""); },
         PdfALevel::A2b,
         {error(1, "XMP metadata missing pdfaid:part identification", "6.7.11"),
          error(1, "XMP metadata missing pdfaid:conformance identification", "6.7.11")},
         {}, {true, true}},
        {"without warnings",
         [](PdfAFixture& f) { f.catalog(""); }, PdfALevel::A1b, {}, {}, {false, false}},
    };
}

TEST(PdfAValidation, EveryFindingWithItsMessageCodeClauseAndLocation) {
    for (const Case& c : finding_cases()) {
        SCOPED_TRACE(c.name);
        PdfAFixture f = PdfAFixture::baseline();
        c.change(f);
        auto doc = f.open();
        ASSERT_TRUE(doc);
        auto report = validate_pdfa(*doc, c.level, c.options);
        ASSERT_TRUE(report) << report.error();
        EXPECT_EQ(report->errors, c.errors);
        EXPECT_EQ(report->warnings, c.warnings);
        EXPECT_EQ(report->compliant, c.errors.empty());
        EXPECT_EQ(report->level, c.level);
    }
}

// JavaScript outside /Names and the /OpenAction itself: each place gives the one error.
TEST(PdfAValidation, JavaScriptInEveryPlaceItCanHide) {
    const std::string js = "<< /S /JavaScript /JS (app.alert(1)) >>";
    const std::string page_start = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] "
                                   "/Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R ";
    struct JsCase {
        std::string name;
        std::function<void(PdfAFixture&)> change;
        bool found;
    };
    const JsCase cases[] = {
        {"catalog /AA", [&](PdfAFixture& f) { f.catalog("/OutputIntents [] /AA << /WC " + js + " >>"); }, true},
        {"page /AA by reference",
         [&](PdfAFixture& f) {
             f.objects[3] = page_start + "/AA 16 0 R >>";
             f.objects[16] = "<< /O 17 0 R >>";
             f.objects[17] = js;
         },
         true},
        {"annotation /A",
         [&](PdfAFixture& f) {
             f.objects[3] = page_start + "/Annots [16 0 R] >>";
             f.objects[16] = "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /A " + js + " >>";
         },
         true},
        {"annotation /AA",
         [&](PdfAFixture& f) {
             f.objects[3] = page_start + "/Annots 18 0 R >>";
             f.objects[18] = "[16 0 R]";
             f.objects[16] = "<< /Type /Annot /Subtype /Widget /AA << /E " + js + " >> >>";
         },
         true},
        {"a form field's kid, through /Next",
         [&](PdfAFixture& f) {
             f.catalog("/OutputIntents [] /AcroForm << /Fields [16 0 R] >>");
             f.objects[16] = "<< /T (parent) /Kids [17 0 R] >>";
             f.objects[17] = "<< /T (kid) /A << /S /URI /URI (x) /Next [18 0 R] >> >>";
             f.objects[18] = js;
         },
         true},
        {"an XFA form",
         [](PdfAFixture& f) { f.catalog("/OutputIntents [] /AcroForm << /Fields [] /XFA 16 0 R >>"); f.objects[16] = "[]"; },
         true},
        {"chained to a plain /OpenAction",
         [&](PdfAFixture& f) {
             f.catalog("/OutputIntents [] /OpenAction << /S /GoTo /D [3 0 R /Fit] /Next " + js + " >>");
         },
         true},
        {"a /Next loop without JavaScript ends",
         [](PdfAFixture& f) {
             f.catalog("/OutputIntents [] /OpenAction 16 0 R /AA << /O 17 0 R >>");
             f.objects[16] = "<< /S /GoTo /D [3 0 R /Fit] /Next 17 0 R >>";
             f.objects[17] = "<< /S /GoTo /D [3 0 R /Fit] /Next [16 0 R 17 0 R] >>";
         },
         false},
        {"a /Kids loop of form fields ends",
         [](PdfAFixture& f) {
             f.catalog("/OutputIntents [] /AcroForm << /Fields [16 0 R] >>");
             f.objects[16] = "<< /T (a) /Kids [17 0 R] >>";
             f.objects[17] = "<< /T (b) /Kids [16 0 R] /Parent 16 0 R >>";
         },
         false},
        {"a JavaScript name string in /S does not count",
         [](PdfAFixture& f) { f.catalog("/OutputIntents [] /AA << /WC << /S (JavaScript) >> >>"); },
         false},
    };
    for (const JsCase& c : cases) {
        SCOPED_TRACE(c.name);
        PdfAFixture f = PdfAFixture::baseline();
        c.change(f);
        auto doc = f.open();
        ASSERT_TRUE(doc);
        auto report = validate_pdfa(*doc, PdfALevel::A2b, {});
        ASSERT_TRUE(report) << report.error();
        EXPECT_EQ(report->errors, c.found ? std::vector<PdfAIssue>{kJavaScript}
                                          : std::vector<PdfAIssue>{});
    }
}

TEST(PdfAValidation, DeclaredLevelFromTheIdentification) {
    struct DeclaredCase {
        std::string part, conformance;
        std::optional<PdfALevel> declared;
    };
    const DeclaredCase cases[] = {
        {"2", "B", PdfALevel::A2b}, {"1", "a", PdfALevel::A1a}, {"3", "u", PdfALevel::A3u},
        {"1", "U", std::nullopt},   {"2", "", std::nullopt},    {"4", "B", std::nullopt},
    };
    for (const DeclaredCase& c : cases) {
        SCOPED_TRACE(c.part + "/" + c.conformance);
        PdfAFixture f = PdfAFixture::baseline();
        f.streams[10] = {"", xmp_packet(c.part, c.conformance)};
        auto doc = f.open();
        ASSERT_TRUE(doc);
        auto report = validate_pdfa(*doc, PdfALevel::A2b, {});
        ASSERT_TRUE(report);
        EXPECT_EQ(report->declared_level, c.declared);
    }
}

TEST(PdfAValidation, AFailingCheckEndsValidationWithItsError) {
    // A Type0 font's first descendant given by a reference that cannot be loaded.
    PdfAFixture f = PdfAFixture::baseline();
    f.objects[5] = "<< /Type /Font /Subtype /Type0 /BaseFont /C /DescendantFonts [11 0 R] >>";
    f.unloadable = {11};
    auto doc = f.open();
    ASSERT_TRUE(doc);
    ASSERT_FALSE(doc->load_object(11, 0));
    auto report = validate_pdfa(*doc, PdfALevel::A2b, {});
    ASSERT_FALSE(report);
}

TEST(PdfALevels, TextsPartsAndIdentification) {
    struct LevelCase {
        PdfALevel level;
        std::string_view text;
        char part;
        bool level_a;
        bool files;
    };
    const LevelCase levels[] = {
        {PdfALevel::A1a, "PDF/A-1a", '1', true, false},
        {PdfALevel::A1b, "PDF/A-1b", '1', false, false},
        {PdfALevel::A2a, "PDF/A-2a", '2', true, false},
        {PdfALevel::A2b, "PDF/A-2b", '2', false, false},
        {PdfALevel::A2u, "PDF/A-2u", '2', false, false},
        {PdfALevel::A3a, "PDF/A-3a", '3', true, true},
        {PdfALevel::A3b, "PDF/A-3b", '3', false, true},
        {PdfALevel::A3u, "PDF/A-3u", '3', false, true},
    };
    for (const LevelCase& l : levels) {
        EXPECT_EQ(level_text(l.level), l.text);
        EXPECT_EQ(level_part(l.level), l.part) << l.text;
        EXPECT_EQ(is_level_a(l.level), l.level_a) << l.text;
        EXPECT_EQ(allows_embedded_files(l.level), l.files) << l.text;
        const std::string conformance(1, l.text.back());
        EXPECT_EQ(level_from_identification(std::string(1, l.part), conformance), l.level);
    }
    const std::pair<std::string, std::string> none[] = {
        {"01", "B"}, {"1.0", "B"}, {"2", "AB"}, {"1", "U"}, {"", "B"}, {"2", ""}, {"0", "A"},
        {"2", "\xC3\x9F"}, // ß upper-cases to "SS"
    };
    for (const auto& [part, conformance] : none)
        EXPECT_FALSE(level_from_identification(part, conformance)) << part << "/" << conformance;
}

TEST(PdfAReport, VerdictWarningsAndClauses) {
    PdfAValidationReport r;
    r.add_warning(6, "note");
    EXPECT_FALSE(r.compliant);
    PdfAValidationReport done = std::move(r).finish(true);
    EXPECT_TRUE(done.compliant);
    EXPECT_EQ(done.warnings.size(), 1u);

    done.add_error(PdfAIssue::make(4, "bad").with_clause("6.1"));
    EXPECT_FALSE(done.compliant);
    PdfAValidationReport quiet = std::move(done).finish(false);
    EXPECT_FALSE(quiet.compliant);
    EXPECT_TRUE(quiet.warnings.empty());
    ASSERT_EQ(quiet.errors.size(), 1u);
    EXPECT_EQ(std::move(quiet.errors[0]).with_clause("6.2").clause, "6.2");
}

} // namespace
} // namespace pdf_kiln::compliance
