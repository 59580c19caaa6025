// PDF/A validation over documents written by the tests: every finding the checks can make, with
// its exact message, code, clause and location, in report order; the levels and the report's
// own rules; and damaged documents, which give findings or a failure but never a crash.
#include <gtest/gtest.h>

#include <functional>

#include "compliance/pdfa_checks.hpp"
#include "compliance/pdfa_fixture.hpp"
#include "compliance/pdfa_report.hpp"
#include "compliance/pdfa_validation.hpp"
#include "decoders/decoder_test_util.hpp"
#include "log.hpp"
#include "support/print.hpp"

namespace pdf_kiln::compliance {

// GoogleTest looks for PrintTo in the namespace of the printed type, so both overloads stand
// outside the unnamed namespace below, where that lookup would not find them. The cast to unsigned
// makes the code print as a number whatever integer type lies behind it, and an absent clause or
// location prints as "-".
inline void PrintTo(const PdfAIssue& i, std::ostream* os) {
    *os << "{" << unsigned(i.code) << ", \"" << i.message << "\", clause " << i.clause.value_or("-")
        << ", location " << i.location.value_or("-") << "}";
}
// Only the code and the message are printed. Two warnings that differ in their optional second
// member alone would therefore look the same in a failure message.
inline void PrintTo(const PdfAWarning& w, std::ostream* os) {
    *os << "{" << unsigned(w.code) << ", \"" << w.message << "\"}";
}

namespace {

using kiln_test::PdfAFixture;
using kiln_test::xmp_packet;

// Takes its arguments in the order in which a row reads best: code, message, clause, then the
// location, which can be left out where a finding names no place.
PdfAIssue error(PdfAIssueCode code, std::string message, std::optional<std::string> clause,
                std::optional<std::string> location = std::nullopt) {
    // The braces follow the member order of PdfAIssue: message, location, clause, code. Location
    // and clause are both optional strings, so exchanging them would still compile and show only
    // as failed comparisons.
    return PdfAIssue{std::move(message), std::move(location), std::move(clause), code};
}
// The second member stays empty for the warnings built here, so a warning that carried a value
// there would not compare equal.
PdfAWarning warning(PdfAIssueCode code, std::string message) {
    return PdfAWarning{std::move(message), std::nullopt, code};
}

// Expected as the last warning of each row that keeps warnings and runs to its end. The rows that
// stop at the first error and the row without warnings expect an empty list instead.
const PdfAWarning kAnnotations =
    warning(6, "Full annotation validation requires page-level access");
// Expected, before the annotation warning, where the catalog has no /OutputIntents entry at all.
// An empty array is enough to keep it away, which is why many rows below write /OutputIntents []
// when they replace the catalog.
const PdfAWarning kNoIntent =
    warning(2, "No output intent specified; device-dependent colors may cause issues");
// Shared by the table below and the JavaScript test. It carries no location, so the same value is
// expected wherever the script was found.
const PdfAIssue kJavaScript = error(19, "JavaScript is not allowed in PDF/A documents", "6.6.1");

// The font's name goes into both the message and the location. A font without /Subtype gives empty
// parentheses, as in "Font 'Unknown' () has no embedded /FontFile* stream".
PdfAIssue font_error(const std::string& base, const std::string& subtype) {
    return error(4, "Font '" + base + "' (" + subtype + ") has no embedded /FontFile* stream",
                 "6.3.4", base);
}

// Two pages that share the font resources given (written into each page's /Resources).
void two_pages_with_fonts(PdfAFixture& f, const std::string& fonts) {
    f.kids("3 0 R 8 0 R", 2);
    // Both pages get the same text and draw the same content stream. A font given as a reference
    // is then one object met twice, while a font written out directly is two separate
    // dictionaries; the two rows that call this expect one error and two errors for that reason.
    const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] "
                             "/Resources << /Font " +
                             fonts + " >> /Contents 4 0 R >>";
    f.objects[3] = page;
    f.objects[8] = page;
}

// One row: a change to a fresh baseline document, the level and options to validate with, and the
// exact findings wanted. The members are filled by position, so the order level, errors, warnings,
// options matters, and a row may stop early and take the defaults: PDF/A-2b, no errors, and the
// annotation warning.
struct Case {
    std::string name;
    std::function<void(PdfAFixture&)> change;
    PdfALevel level = PdfALevel::A2b;
    std::vector<PdfAIssue> errors = {};
    // A row that names its own warnings replaces this list, so it has to repeat kAnnotations if
    // that warning is still due.
    std::vector<PdfAWarning> warnings = {kAnnotations};
    PdfAValidationOptions options = {};
};

// Builds the table of findings, grouped by check. The changes work on fixed object numbers of the
// baseline: 1 is the catalog, 2 the page tree root, 3 the page, 4 its content, 5 its font, 6 that
// font's descriptor and 10 the XMP stream. Other numbers are free for a row to use.
std::vector<Case> finding_cases() {
    // The lambdas that use this are stored in the returned rows and run after this function has
    // ended, so they capture it by value with [=]. A capture by reference would dangle. The copied
    // pointer stays good because it points to a string literal.
    const auto helvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    return {
        {"the baseline is compliant", [](PdfAFixture&) {}},
        // Check 1.
        {"catalog not a dictionary",
         [](PdfAFixture& f) { f.objects[1] = "[1 0 R]"; },
         PdfALevel::A2b,
         {error(0, "Document catalog is invalid", std::nullopt)}},
        {"catalog without /Metadata",
         [](PdfAFixture& f) {
             // The catalog is written out in full because f.catalog() supplies /Metadata itself,
             // as the rows that call it show by having no finding about it. The empty
             // /OutputIntents keeps the output intent warning out of this row.
             f.objects[1] = "<< /Type /Catalog /Pages 2 0 R /OutputIntents [] >>";
         },
         PdfALevel::A2b,
         {error(0, "Document is missing XMP metadata stream", "6.7.2")}},
        {"metadata that fails to decode",
         [](PdfAFixture& f) {
             // The dictionary announces deflated data but the bytes are not, so decoding fails.
             // That is only a warning: the row has no errors, and the loop below therefore expects
             // the document to count as compliant.
             f.streams[10] = {"/Filter /FlateDecode", "not deflated"};
         },
         PdfALevel::A2b,
         {},
         {warning(6, "Failed to parse XMP metadata for PDF/A identification"), kAnnotations}},
        {"direct /Metadata dictionary",
         [](PdfAFixture& f) {
             // The entry exists, so it is not reported as missing, but a direct dictionary has no
             // stream data to read. It ends in the same warning as a stream that does not decode.
             f.objects[1] = "<< /Type /Catalog /Pages 2 0 R /OutputIntents [] "
                            "/Metadata << /Type /Metadata >> >>";
         },
         PdfALevel::A2b,
         {},
         {warning(6, "Failed to parse XMP metadata for PDF/A identification"), kAnnotations}},
        {"metadata without an XMP packet",
         [](PdfAFixture& f) {
             // This stream decodes without trouble and merely holds no packet. That is an error,
             // unlike the two rows above where the data could not be read at all.
             f.streams[10] = {"", "plain words, no packet"};
         },
         PdfALevel::A2b,
         {error(0, "Could not extract XMP metadata from document", "6.7.11")}},
        {"no pdfaid:part",
         [](PdfAFixture& f) {
             // xmp_packet takes the part first and the conformance second. Leaving one blank is
             // how this row and the next two get a packet without that property.
             f.streams[10] = {"", xmp_packet("", "B")};
         },
         PdfALevel::A2b,
         {error(1, "XMP metadata missing pdfaid:part identification", "6.7.11")}},
        {"no pdfaid:conformance",
         [](PdfAFixture& f) {
             f.streams[10] = {"", xmp_packet("2", "")};
         },
         PdfALevel::A2b,
         {error(1, "XMP metadata missing pdfaid:conformance identification", "6.7.11")}},
        {"neither pdfaid property, part first",
         [](PdfAFixture& f) {
             // Both properties are reported in one pass, the part before the conformance. The
             // comparison of the vectors checks that order too.
             f.streams[10] = {"", xmp_packet("", "")};
         },
         PdfALevel::A2b,
         {error(1, "XMP metadata missing pdfaid:part identification", "6.7.11"),
          error(1, "XMP metadata missing pdfaid:conformance identification", "6.7.11")}},
        // A file that claims another part is no file of this one.
        {"part 2 validated as PDF/A-1b",
         [](PdfAFixture&) {},
         PdfALevel::A1b,
         {error(1, "XMP pdfaid:part is '2' but validating against PDF/A-1 (expected '1')",
                "6.7.11")}},
        {"part 01 validated as PDF/A-1b",
         [](PdfAFixture& f) {
             // The part is compared as text and not as a number: "01" is not "1", and the message
             // quotes the packet's own spelling.
             f.streams[10] = {"", xmp_packet("01", "B")};
         },
         PdfALevel::A1b,
         {error(1, "XMP pdfaid:part is '01' but validating against PDF/A-1 (expected '1')",
                "6.7.11")}},
        {"part 1 validated as PDF/A-2b",
         [](PdfAFixture& f) {
             // The opposite direction of the rows above: a file that claims a lower part is not
             // accepted at a higher one either.
             f.streams[10] = {"", xmp_packet("1", "B")};
         },
         PdfALevel::A2b,
         {error(1, "XMP pdfaid:part is '1' but validating against PDF/A-2 (expected '2')",
                "6.7.11")}},
        {"identification as attributes of rdf:Description",
         [](PdfAFixture& f) {
             // RDF/XML lets simple properties be written as attributes of rdf:Description as well
             // as child elements. This packet uses only the attribute form and must be read as
             // part 2, conformance B, with no finding.
             f.streams[10] = {"", "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf="
                                  "'http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
                                  "<rdf:Description rdf:about='' xmlns:pdfaid="
                                  "'http://www.aiim.org/pdfa/ns/id/' pdfaid:part='2' "
                                  "pdfaid:conformance='B'/></rdf:RDF></x:xmpmeta>"};
         }},
        // Check 2.
        {"a standard font without a program",
         [=](PdfAFixture& f) { f.objects[5] = helvetica; },
         PdfALevel::A2b,
         {font_error("Helvetica", "Type1")}},
        {"a font without /BaseFont and /Subtype",
         [](PdfAFixture& f) { f.objects[5] = "<< /Type /Font >>"; },
         PdfALevel::A2b,
         {font_error("Unknown", "")}},
        {"a descriptor without a font file",
         [](PdfAFixture& f) { f.objects[6] = "<< /Type /FontDescriptor /FontName /Embedded >>"; },
         PdfALevel::A2b,
         {font_error("Embedded", "TrueType")}},
        {"a descriptor that cannot be loaded",
         [](PdfAFixture& f) {
             // The font still refers to object 6, which is now marked as impossible to load. Here
             // that counts as having no font file and gives the ordinary font error; a Type0
             // descendant that cannot be loaded ends the whole validation instead, as
             // AFailingCheckEndsValidationWithItsError shows.
             f.objects.erase(6);
             f.unloadable = {6};
         },
         PdfALevel::A2b,
         {font_error("Embedded", "TrueType")}},
        {"FontFile3 counts, the stream unopened",
         [](PdfAFixture& f) { f.objects[6] = "<< /Type /FontDescriptor /FontFile3 99 0 R >>"; }},
        {"a Type3 font needs no program",
         [](PdfAFixture& f) { f.objects[5] = "<< /Type /Font /Subtype /Type3 >>"; }},
        {"one shared font on two pages: one error",
         [=](PdfAFixture& f) {
             // Both pages name object 5, so the font can be recognised by its object number when
             // it is met again, and it is reported once.
             f.objects[5] = helvetica;
             two_pages_with_fonts(f, "<< /F1 5 0 R >>");
         },
         PdfALevel::A2b,
         {font_error("Helvetica", "Type1")}},
        {"a direct font on two pages: one error per page",
         [=](PdfAFixture& f) {
             // A font written directly in the resources has no object number to be recognised by,
             // so each page's copy gives its own error, and the two errors are equal.
             two_pages_with_fonts(f, std::string("<< /F1 ") + helvetica + " >>");
         },
         PdfALevel::A2b,
         {font_error("Helvetica", "Type1"), font_error("Helvetica", "Type1")}},
        {"a Type0 font whose /DescendantFonts is a reference",
         [](PdfAFixture& f) {
             f.objects[5] = "<< /Type /Font /Subtype /Type0 /BaseFont /Composite "
                            "/DescendantFonts 9 0 R >>";
             f.objects[9] = "[11 0 R]";
             f.objects[11] = "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Bare >>";
         }},
        {"a Type0 font's descendant by reference without a program",
         [](PdfAFixture& f) {
             // The array is written inside the font and only its entry is a reference. The error
             // names the descendant, /Bare with CIDFontType2, and not the Type0 font /Composite
             // around it.
             f.objects[5] = "<< /Type /Font /Subtype /Type0 /BaseFont /Composite "
                            "/DescendantFonts [11 0 R] >>";
             f.objects[11] = "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Bare >>";
         },
         PdfALevel::A2b,
         {font_error("Bare", "CIDFontType2")}},
        {"fonts drawn only inside a form and a tiling pattern the page paints, nested",
         [=](PdfAFixture& f) {
             // The page reaches Helvetica through two forms, X1 (object 12), then X2 (object 14),
             // then F2 (object 13). The pattern P1 (object 17) reaches form 14 a second time and
             // adds Courier (object 18). The wanted order is therefore Helvetica, then Courier,
             // each once.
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
             // An image also sits among the XObjects, with /Resources that name the same Helvetica
             // as the form. It must not add a second error.
             f.streams[15] = {"/Type /XObject /Subtype /Image /Width 1 /Height 1 "
                              "/ColorSpace /DeviceGray /BitsPerComponent 8 /Resources << /Font << "
                              "/F3 13 0 R >> >>",
                              "x"};
         },
         PdfALevel::A2b,
         {font_error("Helvetica", "Type1"), font_error("Courier", "Type1")}},
        {"a font of an annotation's appearance states, the shared face read once",
         [=](PdfAFixture& f) {
             // Courier is written directly inside form 12, and a direct font gives one error for
             // each time it is read. The single error wanted here therefore shows that the form is
             // read once, although three appearance entries lead to it: the states On and Off of
             // object 16, and the /N of the direct annotation.
             f.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << "
                            "/Font << /F1 5 0 R >> >> /Contents 4 0 R /Annots [16 0 R << "
                            "/Subtype /Square /Rect [0 0 1 1] /AP << /N 12 0 R >> >>] >>";
             // Here /N is a dictionary of named states and not a stream, so the forms lie one
             // level deeper than in the second annotation.
             f.objects[16] = "<< /Type /Annot /Subtype /Widget /Rect [0 0 9 9] /AP << /N << /On "
                             "12 0 R /Off 12 0 R >> >> >>";
             f.streams[12] = {"/Type /XObject /Subtype /Form /BBox [0 0 9 9] /Resources << "
                              "/Font << /F2 << /Type /Font /Subtype /Type1 /BaseFont /Courier >> "
                              ">> >>",
                              "BT /F2 9 Tf (a) Tj ET"};
         },
         PdfALevel::A2b,
         {font_error("Courier", "Type1")}},
        {"resources inherited from the page tree go unchecked",
         [=](PdfAFixture& f) {
             f.objects[2] = std::string("<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources << "
                                        "/Font << /F1 ") +
                            helvetica + " >> >> >>";
             f.objects[3] = "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>";
         }},
        // Check 3.
        {"no output intent, colours set with cs and scn only",
         [](PdfAFixture& f) {
             // Writes the catalog without /OutputIntents, which is what the color findings of
             // check 3 depend on.
             f.catalog("");
             // These operators pick a color space by its resource name. Operators such as rg, g
             // and k carry a device space in themselves, so only those count as device operators,
             // and this content leaves just the warning.
             f.streams[4] = {"", "/CS0 cs 0.5 scn 0 0 10 10 re f /CS0 CS 1 SCN"};
         },
         PdfALevel::A2b,
         {},
         {kNoIntent, kAnnotations}},
        {"no output intent: page 1 paints text in the initial gray, page 2 uses rg and k",
         [](PdfAFixture& f) {
             f.catalog("");
             f.kids("3 0 R 8 0 R", 2);
             // Object 8 becomes page 2 with content of its own, while page 1 keeps the baseline's
             // text, for which no color is set. The two pages thus show both wordings of error 8:
             // one names the color space painted in, the other speaks of operators.
             f.objects[8] = "<< /Type /Page /Parent 2 0 R /Contents 12 0 R >>";
             // Two different device operators on one page still give one error for that page.
             f.streams[12] = {"", "1 0 0 rg 0 0 10 10 re f 0 0 0 1 k 0 0 5 5 re f"};
         },
         PdfALevel::A2b,
         {error(8,
                "Page 1 paints in the device-dependent color space DeviceGray without "
                "/OutputIntents",
                "6.2.3"),
          error(8, "Page 2 uses device-dependent color operators without /OutputIntents", "6.2.3")},
         {kNoIntent, kAnnotations}},
        {"no output intent, each device operator counts",
         [](PdfAFixture& f) {
             f.catalog("");
             // One page for each of the six device operators. Page 1 is the baseline's page with k
             // in stream 4, and the five pages that follow take the operators from the list below.
             f.kids("3 0 R 8 0 R 9 0 R 11 0 R 12 0 R 13 0 R", 6);
             const char* ops[] = {"1 0 0 RG", "0.5 g", "0.5 G", "0 0 0 1 K", "0 0 1 rg"};
             // The object numbers of pages 2 to 6, in the order given to f.kids above. Number 10
             // is passed over because it holds the XMP packet.
             const uint32_t pages[] = {8, 9, 11, 12, 13};
             f.streams[4] = {"", "0 0 0 1 k"};
             for (int i = 0; i < 5; ++i) {
                 // Page and content are paired by index: i = 0 makes object 8, which draws stream
                 // 20 with "1 0 0 RG" and is reported as page 2. An operator that went unnoticed
                 // would show by its page number.
                 f.objects[pages[i]] =
                     fmt::format("<< /Type /Page /Parent 2 0 R /Contents {} 0 R >>", 20 + i);
                 f.streams[20 + i] = {"", ops[i]};
             }
         },
         PdfALevel::A2b,
         [] {
             // A lambda called on the spot builds the six expected errors, because the braces of a
             // table row cannot hold a loop.
             std::vector<PdfAIssue> e;
             for (int page = 1; page <= 6; ++page)
                 e.push_back(error(8,
                                   fmt::format("Page {} uses device-dependent color operators "
                                               "without /OutputIntents",
                                               page),
                                   "6.2.3"));
             return e;
         }(),
         {kNoIntent, kAnnotations}},
        {"with an output intent device colours are allowed",
         [](PdfAFixture& f) {
             // The baseline has an /OutputIntents entry and this row keeps it, so the same kind of
             // operator as above gives no finding.
             f.streams[4] = {"", "1 0 0 rg 0 0 10 10 re f"};
         }},
        // Check 4.
        {"an /Encrypt entry in the trailer",
         [](PdfAFixture& f) {
             // The loop requires the document to open with this entry in place, so the finding
             // comes from the validation itself and not from a failure to open.
             f.objects[15] = "<< /Filter /Standard /V 99 /R 99 >>";
             f.trailer_extra = "/Encrypt 15 0 R";
         },
         PdfALevel::A2b,
         {error(22, "PDF/A documents must not be encrypted", "6.1.4")}},
        // Check 6.
        {"level A without marking, structure tree and language",
         [](PdfAFixture& f) {
             // Changes only the packet. The catalog still lacks all three things level A asks for,
             // and each gives its own error; two of them share code 15 and differ in the message.
             f.streams[10] = {"", xmp_packet("2", "A")};
         },
         PdfALevel::A2a,
         {error(15, "Document must be marked (Tagged PDF) for PDF/A level A conformance", "6.8"),
          error(15, "Document must have a structure tree for PDF/A level A conformance", "6.8"),
          error(17, "Document must specify a primary language for PDF/A level A conformance",
                "6.8.1")}},
        {"level A with /Marked not a Boolean",
         [](PdfAFixture& f) {
             // The packet is left at the baseline's part 2, so validating as PDF/A-1a also gives
             // the part error, which comes first because the identification is checked before the
             // structure.
             f.catalog("/OutputIntents [] /MarkInfo 16 0 R /StructTreeRoot 17 0 R /Lang ()");
             // /true with a slash is a name, not the Boolean true, so the document counts as not
             // marked. The dictionary is a separate object, which shows that /MarkInfo is followed
             // through a reference.
             f.objects[16] = "<< /Marked /true >>";
             f.objects[17] = "<< /Type /StructTreeRoot >>";
         },
         PdfALevel::A1a,
         {error(1, "XMP pdfaid:part is '2' but validating against PDF/A-1 (expected '1')",
                "6.7.11"),
          error(15, "Document must be marked (Tagged PDF) for PDF/A level A conformance", "6.8")}},
        {"level A satisfied",
         [](PdfAFixture& f) {
             // All three requirements are met at once. The packet below is changed to part 3 as
             // well, so that the identification agrees with the level A3a.
             f.catalog("/OutputIntents [] /MarkInfo << /Marked true >> /StructTreeRoot 17 0 R "
                       "/Lang (en)");
             f.objects[17] = "<< /Type /StructTreeRoot >>";
             f.streams[10] = {"", xmp_packet("3", "A")};
         },
         PdfALevel::A3a},
        {"level B does not look at the structure",
         [](PdfAFixture& f) {
             // This catalog has no marking, structure tree or language either, yet at level B
             // nothing is reported.
             f.streams[10] = {"", xmp_packet("3", "B")};
         },
         PdfALevel::A3b},
        // Check 7.
        {"/Names with /JavaScript",
         [](PdfAFixture& f) { f.catalog("/OutputIntents [] /Names << /JavaScript 16 0 R >>"); },
         PdfALevel::A2b,
         {kJavaScript}},
        {"a JavaScript /OpenAction and /Names with /JavaScript: two errors",
         [](PdfAFixture& f) {
             // The two places are judged separately and their messages differ. The name tree's
             // error comes first, whatever the order of the entries in the catalog.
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
             // A name tree that cannot be loaded is passed over: it gives no finding and does not
             // make the validation fail.
             f.catalog("/OutputIntents [] /Names 16 0 R");
             f.unloadable = {16};
         }},
        // Check 8.
        {"embedded files below PDF/A-3",
         [](PdfAFixture& f) {
             // Below part 3 the embedded files are refused as a whole, so what the file
             // specification contains does not matter.
             f.catalog("/OutputIntents [] /Names << /EmbeddedFiles << /Names [(a) << >>] >> >>");
         },
         PdfALevel::A2b,
         {error(27, "Embedded files are not allowed in PDF/A-2b (only PDF/A-3)", "6.9")}},
        {"a PDF/A-3 file without /AFRelationship at index 1",
         [](PdfAFixture& f) {
             f.streams[10] = {"", xmp_packet("3", "B")};
             f.catalog("/OutputIntents [] /Names << /EmbeddedFiles 16 0 R >>");
             // /Names lists pairs of a name and a file specification, and the index counts pairs
             // from 0. Entry (a) has the relationship; (b), in array positions 2 and 3, is pair 1
             // and lacks it; (c) has a number where a dictionary belongs and is passed over.
             f.objects[16] = "<< /Names [(a) << /AFRelationship /Data >> (b) 17 0 R (c) 42] >>";
             f.objects[17] = "<< /Type /Filespec /F (b) >>";
         },
         PdfALevel::A3b,
         {error(27, "Embedded file at index 1 missing required AFRelationship", "6.8")}},
        {"the same file validated as PDF/A-2b",
         [](PdfAFixture& f) {
             f.catalog("/OutputIntents [] /Names << /EmbeddedFiles 16 0 R >>");
             // File (b) still lacks its relationship, but at PDF/A-2b only the one error about
             // embedded files as such is wanted.
             f.objects[16] = "<< /Names [(a) << /AFRelationship /Data >> (b) 17 0 R] >>";
             f.objects[17] = "<< /Type /Filespec /F (b) >>";
         },
         PdfALevel::A2b,
         {error(27, "Embedded files are not allowed in PDF/A-2b (only PDF/A-3)", "6.9")}},
        // Options.
        {"stop at the first error: no /Metadata, then nothing else runs",
         [=](PdfAFixture& f) {
             // Without the stop this document would also give the font error for Helvetica and the
             // warning about the missing output intent. The row wants neither, so both later
             // checks and their warnings have to be left out.
             f.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
             f.objects[5] = helvetica;
         },
         PdfALevel::A2b,
         {error(0, "Document is missing XMP metadata stream", "6.7.2")},
         {},
         {true, true}},
        {"stop at the first error: both pdfaid errors of check 1",
         [](PdfAFixture& f) {
             // The stop takes effect between checks and not between single errors: both errors of
             // check 1 are kept. The missing output intent set up next would give a warning if
             // check 3 still ran.
             f.streams[10] = {"", xmp_packet("", "")};
             f.catalog("");
         },
         PdfALevel::A2b,
         {error(1, "XMP metadata missing pdfaid:part identification", "6.7.11"),
          error(1, "XMP metadata missing pdfaid:conformance identification", "6.7.11")},
         {},
         {true, true}},
        {"without warnings",
         [](PdfAFixture& f) {
             // The missing output intent would normally give a warning. The content is emptied
             // too, because the baseline's text in the initial gray would otherwise give an error.
             f.catalog("");
             f.streams[4] = {"", ""};
         },
         PdfALevel::A2b,
         {},
         {},
         {false, false}},
    };
}

// Runs each row of the table on a document of its own and compares the whole report. Errors and
// warnings are compared as ordered vectors, so a surplus finding, a missing one or a changed order
// fails just as a changed message does.
TEST(PdfAValidation, EveryFindingWithItsMessageCodeClauseAndLocation) {
    for (const Case& c : finding_cases()) {
        SCOPED_TRACE(c.name);
        // A new baseline for each row keeps one row's changes from reaching the next.
        PdfAFixture f = PdfAFixture::baseline();
        c.change(f);
        auto doc = f.open();
        ASSERT_TRUE(doc);
        auto report = validate_pdfa(*doc, c.level, c.options);
        // An error result here means that validation could not be carried out, which is different
        // from a report with errors in it.
        ASSERT_TRUE(report) << report.error();
        EXPECT_EQ(report->errors, c.errors);
        EXPECT_EQ(report->warnings, c.warnings);
        // The verdict depends on the errors alone; rows that expect only warnings are still
        // compliant.
        EXPECT_EQ(report->compliant, c.errors.empty());
        EXPECT_EQ(report->level, c.level);
    }
}

// JavaScript outside /Names and the /OpenAction itself: each place gives the one error.
TEST(PdfAValidation, JavaScriptInEveryPlaceItCanHide) {
    // The rows below capture this and page_start by reference. That works here because the table
    // lives and runs within this one test, unlike the rows that finding_cases() returns.
    const std::string js = "<< /S /JavaScript /JS (app.alert(1)) >>";
    // Left open on purpose: each row adds its own entries and the closing ">>". The rest repeats
    // what an ordinary page needs, so that no other finding mixes in.
    const std::string page_start = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] "
                                   "/Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R ";
    struct JsCase {
        std::string name;
        std::function<void(PdfAFixture&)> change;
        bool found;
    };
    // Each row hides the script in one place or builds a look-alike that must not count. Where a
    // script is found the result is one kJavaScript error, whatever the place.
    const JsCase cases[] = {
        {"catalog /AA",
         [&](PdfAFixture& f) { f.catalog("/OutputIntents [] /AA << /WC " + js + " >>"); }, true},
        {"page /AA by reference",
         [&](PdfAFixture& f) {
             // The script lies two references away from the page: /AA is object 16, and its /O
             // entry is object 17.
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
             // The /Annots entry is itself a reference to an array, in contrast to the row above,
             // where the array is in the page.
             f.objects[3] = page_start + "/Annots 18 0 R >>";
             f.objects[18] = "[16 0 R]";
             f.objects[16] = "<< /Type /Annot /Subtype /Widget /AA << /E " + js + " >> >>";
         },
         true},
        {"a form field's kid, through /Next",
         [&](PdfAFixture& f) {
             // The way to the script runs through the field's /Kids to object 17, whose own action
             // is a harmless URI, and then through /Next, which is an array here. /Next may also
             // hold a single action, as later rows show.
             f.catalog("/OutputIntents [] /AcroForm << /Fields [16 0 R] >>");
             f.objects[16] = "<< /T (parent) /Kids [17 0 R] >>";
             f.objects[17] = "<< /T (kid) /A << /S /URI /URI (x) /Next [18 0 R] >> >>";
             f.objects[18] = js;
         },
         true},
        {"an XFA form",
         [](PdfAFixture& f) {
             // The XFA entry points to an empty array. Its being there is what counts, not what it
             // contains.
             f.catalog("/OutputIntents [] /AcroForm << /Fields [] /XFA 16 0 R >>");
             f.objects[16] = "[]";
         },
         true},
        {"chained to a plain /OpenAction",
         [&](PdfAFixture& f) {
             // The opening action itself is a GoTo, so the wanted message is the general one. The
             // separate "JavaScript OpenAction" message is for an opening action that is a script
             // itself.
             f.catalog("/OutputIntents [] /OpenAction << /S /GoTo /D [3 0 R /Fit] /Next " + js +
                       " >>");
         },
         true},
        {"a /Next loop without JavaScript ends",
         [](PdfAFixture& f) {
             // Object 16 leads to 17, and 17 leads back to 16 and to itself. The walk must
             // remember the actions it has visited, or it would never end.
             f.catalog("/OutputIntents [] /OpenAction 16 0 R /AA << /O 17 0 R >>");
             f.objects[16] = "<< /S /GoTo /D [3 0 R /Fit] /Next 17 0 R >>";
             f.objects[17] = "<< /S /GoTo /D [3 0 R /Fit] /Next [16 0 R 17 0 R] >>";
         },
         false},
        {"a /Kids loop of form fields ends",
         [](PdfAFixture& f) {
             // The same danger in the field tree: 16 and 17 are each other's kids.
             f.catalog("/OutputIntents [] /AcroForm << /Fields [16 0 R] >>");
             f.objects[16] = "<< /T (a) /Kids [17 0 R] >>";
             f.objects[17] = "<< /T (b) /Kids [16 0 R] /Parent 16 0 R >>";
         },
         false},
        {"a link's direct action, through a direct /Next",
         [&](PdfAFixture& f) {
             f.objects[3] = page_start + "/Annots [16 0 R 17 0 R] >>";
             // A plain link comes first, so that finding nothing in one annotation must not end
             // the search of the others.
             f.objects[16] = "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /A << /S /GoTo /D "
                             "(a) >> >>";
             // Three actions nested without any reference: GoTo, then Named, then the script
             // inside a /Next array. /D stands before /S in the first one, so the type cannot be
             // taken from a fixed position.
             f.objects[17] = "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /A << /D (b) /S "
                             "/GoTo /Next << /S /Named /N /NextPage /Next [" +
                             js + "] >> >> >>";
         },
         true},
        {"a direct annotation's direct action, through /Next by reference",
         [&](PdfAFixture& f) {
             f.objects[3] = page_start + "/Annots [<< /Subtype /Link /Rect [0 0 1 1] /A << /S /URI "
                                         "/URI (x) /Next 16 0 R >> >>] >>";
             f.objects[16] = js;
         },
         true},
        {"links whose direct actions chain to none",
         [&](PdfAFixture& f) {
             // Neither link may count. In the first, "JavaScript" is only the text of a
             // destination string.
             f.objects[3] = page_start + "/Annots [16 0 R 17 0 R] >>";
             f.objects[16] = "<< /Subtype /Link /Rect [0 0 1 1] /A << /S /GoTo /D (a) /Next "
                             "<< /S /GoTo /D (JavaScript) >> >> >>";
             // In a PDF name #20 stands for a space, so the first key is "S " and not /S. The
             // action's real type is the /URI that follows.
             f.objects[17] = "<< /Subtype /Link /Rect [0 0 1 1] /A << /S#20 /JavaScript /S /URI "
                             "/URI (x) >> >>";
         },
         false},
        {"links whose JavaScript is written in ways a quick look at their bytes cannot take",
         [&](PdfAFixture& f) {
             // The first two links are plain and the third has the script. Finding it requires the
             // unusual spelling in it to be read as the PDF syntax says.
             f.objects[3] = page_start + "/Annots [16 0 R 17 0 R 18 0 R] >>";
             f.objects[16] = "<< /Subtype /Link /Rect [0 0 1 1] /A << /S /GoTo /D (a) >> >>";
             // A PDF comment ends at the line break, so the /A after it is an ordinary entry of
             // the annotation.
             f.objects[17] = "<< /Subtype /Link /Rect [0 0 1 1] % a note\n /A << /S /GoTo /D (b) "
                             ">> >>";
             // #41 is the letter A, so this key is /AA, and the script sits in an additional
             // action.
             f.objects[18] = "<< /Subtype /Link /Rect [0 0 1 1] /A#41 << /U " + js + " >> >>";
         },
         true},
        {"a link with an escaped JavaScript type",
         [&](PdfAFixture& f) {
             f.objects[3] = page_start + "/Annots [16 0 R 17 0 R] >>";
             f.objects[16] = "<< /Subtype /Link /Rect [0 0 1 1] /A << /S /GoTo /D (a) >> >>";
             // #53 is the letter S, so the type reads /JavaScript once the name is decoded.
             // Comparing the raw bytes would miss it.
             f.objects[17] = "<< /Subtype /Link /Rect [0 0 1 1] /A << /S /Java#53cript /JS (x) "
                             ">> >>";
         },
         true},
        {"a JavaScript name string in /S does not count",
         [](PdfAFixture& f) { f.catalog("/OutputIntents [] /AA << /WC << /S (JavaScript) >> >>"); },
         false},
    };
    // Objects stored plainly, and in an object stream, where pages, annotations and fields are
    // read with only the entries the checks look at.
    for (const bool packed : {false, true})
        for (const JsCase& c : cases) {
            SCOPED_TRACE(c.name + (packed ? ", in an object stream" : ""));
            PdfAFixture f = PdfAFixture::baseline();
            c.change(f);
            f.packed = packed;
            auto doc = f.open();
            ASSERT_TRUE(doc);
            auto report = validate_pdfa(*doc, PdfALevel::A2b, {});
            ASSERT_TRUE(report) << report.error();
            // The whole list of errors is compared, so a script found twice, or any finding of
            // another check caused by the row's page, fails the row as well.
            EXPECT_EQ(report->errors,
                      c.found ? std::vector<PdfAIssue>{kJavaScript} : std::vector<PdfAIssue>{});
        }
}

// The errors of one document at one level.
std::vector<PdfAIssue> errors_of(const PdfAFixture& f, PdfALevel level) {
    // The ASSERT macros return without a value and so cannot be used in a function that returns
    // one. EXPECT records the failure, and the checks on doc and report return an empty list
    // instead of reading a missing result.
    auto doc = f.open();
    EXPECT_TRUE(doc);
    if (!doc) return {};
    auto report = validate_pdfa(*doc, level, {});
    EXPECT_TRUE(report) << report.error();
    return report ? report->errors : std::vector<PdfAIssue>{};
}

// A packet identified as PDF/A-2b that also carries `properties` (elements, in the dc, pdf and
// xmp namespaces).
std::string packet_with(const std::string& properties) {
    // The properties go inside the same rdf:Description as the identification, after it, and can
    // use the prefixes declared here. The fixed part 2 and conformance B keep check 1 quiet, so
    // that only differences between /Info and the packet show.
    return "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
           "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
           "rdf:about='' xmlns:pdfaid='http://www.aiim.org/pdfa/ns/id/' "
           "xmlns:dc='http://purl.org/dc/elements/1.1/' xmlns:pdf='http://ns.adobe.com/pdf/1.3/' "
           "xmlns:xmp='http://ns.adobe.com/xap/1.0/'><pdfaid:part>2</pdfaid:part>"
           "<pdfaid:conformance>B</pdfaid:conformance>" +
           properties + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

TEST(PdfAValidation, DocumentInformationMustAgreeWithTheXmpPacket) {
    // What pdfTeX writes into /Info, beside a hand-made identification without the rest.
    const std::string info = "<< /Producer (pdfTeX-1.40.25) /Creator (TeX) /CreationDate "
                             "(D:20240102030405+01'00') /ModDate (D:20240102030405Z) /Title () "
                             ">>";
    // The findings of this check share their code, clause and opening words and differ only in the
    // part after the colon.
    auto disagree = [](const std::string& what) {
        return error(3, "Document information and XMP metadata disagree: " + what, "6.7.3");
    };
    struct InfoCase {
        std::string name, packet_properties;
        std::vector<PdfAIssue> errors;
    };
    // Dates are compared as instants. /CreationDate is 03:04:05 at +01:00, which is 02:04:05Z, so
    // row two agrees and row three, with 03:04:05Z, is an hour off. /ModDate is 03:04:05Z and
    // equals 05:04:05.250 at +02:00, the fraction of a second being ignored. Findings come in the
    // order creator, producer, creation date, modification date.
    const InfoCase cases[] = {
        {"no equivalents at all",
         "",
         {disagree("/Creator has no XMP xmp:CreatorTool equivalent"),
          disagree("/Producer has no XMP pdf:Producer equivalent"),
          disagree("/CreationDate has no XMP xmp:CreateDate equivalent"),
          disagree("/ModDate has no XMP xmp:ModifyDate equivalent")}},
        {"every equivalent, dates at the same instants written in other zones",
         "<xmp:CreatorTool>TeX</xmp:CreatorTool><pdf:Producer>pdfTeX-1.40.25</pdf:Producer>"
         "<xmp:CreateDate>2024-01-02T02:04:05Z</xmp:CreateDate>"
         "<xmp:ModifyDate>2024-01-02T05:04:05.250+02:00</xmp:ModifyDate>",
         {}},
        {"other texts and another instant",
         "<xmp:CreatorTool>LaTeX</xmp:CreatorTool><pdf:Producer>pdfTeX-1.40.25</pdf:Producer>"
         "<xmp:CreateDate>2024-01-02T03:04:05Z</xmp:CreateDate>"
         "<xmp:ModifyDate>2024-01-02T03:04:05Z</xmp:ModifyDate>",
         {disagree("/Creator does not agree with XMP xmp:CreatorTool"),
          disagree("/CreationDate does not agree with XMP xmp:CreateDate")}},
    };
    for (const InfoCase& c : cases) {
        SCOPED_TRACE(c.name);
        PdfAFixture f = PdfAFixture::baseline();
        f.streams[10] = {"", packet_with(c.packet_properties)};
        f.objects[11] = info;
        // The information dictionary is reached only through the trailer, so object 11 would have
        // no effect without this entry.
        f.trailer_extra = "/Info 11 0 R";
        EXPECT_EQ(errors_of(f, PdfALevel::A2b), c.errors);
    }
    // Authors: one, or several listed in order.
    PdfAFixture f = PdfAFixture::baseline();
    // The document information has room for one author string, while XMP keeps a list. "Ann, Bob"
    // agrees with the entries Ann and Bob joined by a comma and a space; the title is matched with
    // the x-default entry.
    f.objects[11] = "<< /Author (Ann, Bob) /Title (T) >>";
    f.trailer_extra = "/Info 11 0 R";
    f.streams[10] = {"", packet_with("<dc:creator><rdf:Seq><rdf:li>Ann</rdf:li><rdf:li>Bob"
                                     "</rdf:li></rdf:Seq></dc:creator><dc:title><rdf:Alt>"
                                     "<rdf:li xml:lang='x-default'>T</rdf:li></rdf:Alt>"
                                     "</dc:title>")};
    EXPECT_TRUE(errors_of(f, PdfALevel::A2b).empty());
}

// Without an output intent, painting is a finding even when no device operator occurs, because a
// page starts in DeviceGray. The rows differ in whether something is really painted and in which
// color space is current at that moment.
TEST(PdfAValidation, DeviceColourThatNoOperatorSets) {
    const std::string page_start = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] ";
    const std::string fonts = "/Font << /F1 5 0 R >> ";
    // A calibrated space for the rows that must not be reported. The bytes of stream 30 are no
    // real ICC profile, so the rows rely only on the space being of the ICCBased kind.
    const std::string icc = "/ColorSpace << /CS0 [/ICCBased 30 0 R] >> ";
    struct ColourCase {
        std::string name, resources, content;
        std::string space; // empty: no finding
        std::string annots = "";
    };
    // Invisible text (3 Tr) and a path ended with n paint nothing, so the initial color does no
    // harm there. Q restores the color saved by q, so a space chosen between the two is lost
    // again. An Indexed space is judged by its base, and a DefaultGray resource takes the place of
    // DeviceGray.
    const ColourCase cases[] = {
        {"text in the initial colour", fonts, "BT /F1 12 Tf (Hi) Tj ET", "DeviceGray"},
        {"invisible text", fonts, "BT 3 Tr /F1 12 Tf (Hi) Tj ET", ""},
        {"text after an ICC colour space", fonts + icc, "/CS0 cs 0.2 sc BT /F1 12 Tf (Hi) Tj ET",
         ""},
        {"Q brings the initial colour back", fonts + icc, "q /CS0 cs Q BT /F1 12 Tf [(Hi)] TJ ET",
         "DeviceGray"},
        {"a stroke in the initial colour", "", "0 0 m 9 9 l S", "DeviceGray"},
        {"a path that is only a clip", "", "0 0 9 9 re W n", ""},
        {"DefaultGray stands in for the device space",
         fonts + "/ColorSpace << /DefaultGray [/ICCBased 30 0 R] >> ", "BT /F1 12 Tf (Hi) Tj ET",
         ""},
        {"an RGB image", "/XObject << /Im 31 0 R >> ", "q 9 0 0 9 0 0 cm /Im Do Q", "DeviceRGB"},
        {"an image mask in the initial colour", "/XObject << /Im 32 0 R >> ", "/Im Do",
         "DeviceGray"},
        {"an Indexed space over DeviceRGB",
         "/ColorSpace << /P [/Indexed /DeviceRGB 1 <000000FFFFFF>] >> ", "/P cs 1 sc 0 0 9 9 re f",
         "DeviceRGB"},
        {"a CMYK shading", "/Shading << /Sh 33 0 R >> ", "/Sh sh", "DeviceCMYK"},
        {"a form entered in the initial colour", "/XObject << /Fm 34 0 R >> " + icc, "/Fm Do",
         "DeviceGray"},
        {"the same form entered after an ICC space", "/XObject << /Fm 34 0 R >> " + icc,
         "/CS0 cs 0 sc /Fm Do", ""},
        {"an annotation appearance", "", "", "DeviceGray",
         "<< /Subtype /Square /Rect [0 0 9 9] "
         "/AP << /N 34 0 R >> >>"},
    };
    for (const ColourCase& c : cases) {
        SCOPED_TRACE(c.name);
        PdfAFixture f = PdfAFixture::baseline("");
        // The page is rewritten with the row's own resources and annotations. Many rows leave the
        // annotation list empty, which gives "/Annots []".
        f.objects[3] = page_start + "/Resources << " + c.resources +
                       ">> /Contents 4 0 R /Annots [" + c.annots + "] >>";
        f.streams[4] = {"", c.content};
        // Streams 30 to 32 and 34 and object 33 are written for each row, but they matter only
        // where the row's resources or annotations refer to them.
        f.streams[30] = {"/N 1", "profile"};
        f.streams[31] = {"/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceRGB "
                         "/BitsPerComponent 8",
                         "abc"};
        // An image mask has no color space of its own. It is painted with the current fill color,
        // which is why its row reports DeviceGray.
        f.streams[32] = {"/Type /XObject /Subtype /Image /Width 1 /Height 1 /ImageMask true", "a"};
        f.objects[33] = "<< /ShadingType 2 /ColorSpace /DeviceCMYK /Coords [0 0 1 1] /Function "
                        "<< /FunctionType 2 /Domain [0 1] /N 1 >> >>";
        // This form sets no color and takes over the one that is current when it is drawn. The
        // same object is therefore a finding after a plain start and none after /CS0 cs, so a
        // result kept for the form alone would be wrong for one of the two rows.
        f.streams[34] = {"/Type /XObject /Subtype /Form /BBox [0 0 9 9] /Resources << /Font << "
                         "/F1 5 0 R >> >>",
                         "BT /F1 9 Tf (a) Tj ET"};
        std::vector<PdfAIssue> want;
        if (!c.space.empty())
            want.push_back(error(8,
                                 "Page 1 paints in the device-dependent color space " + c.space +
                                     " without /OutputIntents",
                                 "6.2.3"));
        // Compares the full list, so a page that paints several times in one device space must
        // still give one error.
        EXPECT_EQ(errors_of(f, PdfALevel::A2b), want);
    }
}

// The colour check ends a page's reading at its first device colour operator; what comes
// before it (a device space, the initial gray), a form read once and met again, an annotation
// read after the content, and the transparency check that reads the same pages must all give
// what a full reading gives.
TEST(PdfAValidation, DeviceColourOperatorsSettleAPageWhereverTheyAppear) {
    PdfAFixture f = PdfAFixture::baseline("");
    // Part 1 is chosen so that the transparency check runs over the same pages, beside the color
    // check.
    f.streams[10] = {"", xmp_packet("1", "B")};
    f.kids("3 0 R 8 0 R 9 0 R 11 0 R 12 0 R", 5);
    // Shared by all five pages. The half-transparent state /G is thus available on each, but only
    // the page that applies it with gs may be reported for it.
    const std::string resources = "/Resources << /XObject << /Fm 30 0 R /Fm2 31 0 R >> "
                                  "/ExtGState << /G << /ca 0.5 >> >> >> ";
    const auto page = [&](uint32_t content, const std::string& extra = "") {
        return fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] {}{}/Contents "
                           "{} 0 R >>",
                           resources, extra, content);
    };
    f.objects[3] = page(4);
    // Page 1 paints in DeviceRGB before the first device operator appears. The wanted message is
    // the one about operators, not the one naming the space painted in.
    f.streams[4] = {"", "/DeviceRGB cs 0 0 9 9 re f 1 0 0 rg"};
    f.objects[8] = page(20);
    // On page 2 the only device operator is inside the form, "0.5 g" in stream 30.
    f.streams[20] = {"", "/Fm Do"};
    f.objects[9] = page(21);
    // Page 3 meets the same form again, already read for page 2, and must be reported all the
    // same. The gs after it has to reach the transparency check, although the form has already
    // settled the color question.
    f.streams[21] = {"", "/Fm Do /G gs 0 0 9 9 re f"};
    // Page 4's content only paints in the initial gray; its device operator, RG, is in the
    // annotation's appearance, stream 32. The wording about operators still wins.
    f.objects[11] = page(22, "/Annots [<< /Subtype /Square /Rect [0 0 9 9] /AP << /N 32 0 R "
                             ">> >>] ");
    f.streams[22] = {"", "0 0 9 9 re f"};
    f.objects[12] = page(23);
    // On page 5 the very first operator settles the color, yet the transparency group of form 31
    // after it has to be found.
    f.streams[23] = {"", "0 g /Fm2 Do"};
    f.streams[30] = {"/Type /XObject /Subtype /Form /BBox [0 0 9 9]", "0.5 g 0 0 9 9 re f"};
    f.streams[31] = {"/Type /XObject /Subtype /Form /BBox [0 0 9 9] /Group << /S /Transparency "
                     ">>",
                     "0 0 9 9 re f"};
    f.streams[32] = {"/Type /XObject /Subtype /Form /BBox [0 0 9 9]", "1 0 0 RG 0 0 9 9 re S"};
    std::vector<PdfAIssue> want;
    // Each of the five pages gets the same color error, and all of these come before the
    // transparency errors, because one check finishes its pages before the other reports.
    for (int n = 1; n <= 5; ++n)
        want.push_back(error(
            8,
            fmt::format("Page {} uses device-dependent color operators without /OutputIntents", n),
            "6.2.3"));
    // Only pages 3 and 5 use transparency. The number is the page's position in the list, not its
    // object number.
    for (const auto& [n, what] :
         {std::pair{3, "constant alpha /ca 0.5"}, std::pair{5, "a transparency group"}})
        want.push_back(error(
            18,
            fmt::format("Page {} uses transparency ({}), which PDF/A-1 does not allow", n, what),
            "6.4"));
    EXPECT_EQ(errors_of(f, PdfALevel::A1b), want);
}

// Content longer than the starts the colour check reads first (512 bytes, then 4096): a
// device colour operator there settles the page, one further on is found in the whole, and
// what a cut leaves at the end of a start (the "g" of "/G gs", a name a reader may take for the
// operator it spells) is no colour.
TEST(PdfAValidation, LongContentIsSettledByItsStartAsByTheWhole) {
    // Longer than both starts together with anything before it, so whatever follows this padding
    // can only be seen when the whole content is read.
    const std::string pad(5000, ' ');
    // Chooses a calibrated fill space first. Otherwise the "re f" in the rows without an operator
    // would paint in the initial gray and be reported for that.
    const std::string icc = "/CS0 cs 0.2 sc ";
    struct LongCase {
        std::string name, content;
        bool device;
    };
    // Text placed to end at byte `cut`, where a start the check reads first ends.
    const auto ending_at = [&](size_t cut, const std::string& text) {
        // The prefix is 15 bytes long, so for a cut at 512 and the text "/G g" this adds 512 - 15
        // - 4 = 493 spaces, and the text's last byte is byte 512. The text and the prefix together
        // must not be longer than the cut, or the unsigned subtraction would wrap around.
        return icc + std::string(cut - icc.size() - text.size(), ' ') + text;
    };
    // 15 + 1000 = 1015 bytes, so what follows lies after the first start of 512 bytes and inside
    // the second of 4096.
    const std::string between = icc + std::string(1000, ' ');
    // In the rows with a cut the next piece completes the token: "/G g" followed by "s" is really
    // "/G gs", a graphics state and no color. The last row is the reverse check: after a cut that
    // means nothing, a real "1 g" follows and must still be found.
    const LongCase cases[] = {
        {"an operator at the start", "1 0 0 rg" + pad + "0 0 9 9 re f", true},
        {"an operator in the second start", between + "0 0 1 rg" + pad + "0 0 9 9 re f", true},
        {"an operator past the start", icc + pad + "0 0 1 rg 0 0 9 9 re f", true},
        {"no operator at all", icc + pad + "0 0 9 9 re f", false},
        {"an operator cut short", ending_at(4096, "/G g") + "s 0 0 9 9 re f" + pad, false},
        {"an operand left at the cut", ending_at(4096, "/G ") + "0 0 9 9 re f" + pad, false},
        {"an operator cut short at the first start",
         ending_at(512, "/G g") + "s 0 0 9 9 re f" + pad, false},
        {"an operand left at the first cut, then an operator",
         ending_at(512, "/G ") + "0 0 9 9 re f 1 g" + pad, true},
    };
    for (const LongCase& c : cases) {
        SCOPED_TRACE(c.name);
        PdfAFixture f = PdfAFixture::baseline("");
        // Defines /G as a graphics state that only sets a line width, so the complete "/G gs"
        // brings no finding from this check or any other.
        f.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << "
                       "/ColorSpace << /CS0 [/ICCBased 30 0 R] >> /ExtGState << /G << /LW 2 >> "
                       ">> >> /Contents 4 0 R >>";
        f.streams[4] = {"", c.content};
        f.streams[30] = {"/N 1", "profile"};
        std::vector<PdfAIssue> want;
        if (c.device)
            want.push_back(error(
                8, "Page 1 uses device-dependent color operators without /OutputIntents", "6.2.3"));
        EXPECT_EQ(errors_of(f, PdfALevel::A2b), want);
    }
}

TEST(PdfAValidation, TransparencyIsAnErrorAtPartOne) {
    const std::string page_start = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] ";
    struct TransparencyCase {
        std::string name, page_extra, content, what; // `what` empty: no finding
    };
    // Transparency is reported for what is used and not for what is merely defined: a state that
    // no gs names gives nothing. Neither does a state whose values mean opaque, with alpha 1,
    // blend mode Normal and soft mask None.
    const TransparencyCase cases[] = {
        {"constant alpha", "/Resources << /ExtGState << /G 20 0 R >> >> ", "/G gs 0 0 9 9 re f",
         "constant alpha /ca 0.5"},
        {"an image with a soft mask", "/Resources << /XObject << /Im 21 0 R >> >> ", "/Im Do",
         "an image with a soft mask"},
        {"a transparency group drawn as a form", "/Resources << /XObject << /Fm 23 0 R >> >> ",
         "/Fm Do", "a transparency group"},
        {"the page as a transparency group", "/Group << /S /Transparency /CS /DeviceRGB >> ", "",
         "a transparency group"},
        {"a blend mode", "/Resources << /ExtGState << /G << /BM /Multiply >> >> >> ", "/G gs",
         "blend mode Multiply"},
        {"annotation opacity", "/Annots [<< /Subtype /Square /Rect [0 0 9 9] /CA 0.25 >>] ", "",
         "annotation opacity 0.25"},
        {"a graphics state that is never used", "/Resources << /ExtGState << /G 20 0 R >> >> ",
         "0 0 9 9 re f", ""},
        {"an opaque graphics state",
         "/Resources << /ExtGState << /G << /CA 1 /ca 1.0 /BM "
         "/Normal /SMask /None >> >> >> ",
         "/G gs", ""},
    };
    for (const TransparencyCase& c : cases) {
        SCOPED_TRACE(c.name);
        PdfAFixture f = PdfAFixture::baseline();
        f.streams[10] = {"", xmp_packet("1", "B")};
        // Each row supplies only the entries that differ. Objects 20 to 23 below are the same for
        // all rows and matter where a row refers to them.
        f.objects[3] = page_start + c.page_extra + "/Contents 4 0 R >>";
        f.streams[4] = {"", c.content};
        f.objects[20] = "<< /Type /ExtGState /ca 0.5 >>";
        f.streams[21] = {"/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace "
                         "/DeviceGray /BitsPerComponent 8 /SMask 22 0 R",
                         "a"};
        f.streams[22] = {"/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace "
                         "/DeviceGray /BitsPerComponent 8",
                         "b"};
        f.streams[23] = {"/Type /XObject /Subtype /Form /BBox [0 0 9 9] /Group << /S "
                         "/Transparency >>",
                         "0 0 9 9 re f"};
        std::vector<PdfAIssue> want;
        if (!c.what.empty())
            want.push_back(
                error(18, "Page 1 uses transparency (" + c.what + "), which PDF/A-1 does not allow",
                      "6.4"));
        // The baseline's output intent is kept, so the device colors in these pages and images add
        // no findings of their own.
        EXPECT_EQ(errors_of(f, PdfALevel::A1b), want);
        // Part 2 allows it.
        f.streams[10] = {"", xmp_packet("2", "B")};
        // Only the packet has changed since the comparison above, so the missing error is due to
        // the level and not to a different document.
        EXPECT_TRUE(errors_of(f, PdfALevel::A2b).empty());
    }
}

TEST(PdfAValidation, FileAttachmentAnnotationsBelowPartThree) {
    PdfAFixture f = PdfAFixture::baseline();
    // Object 20 is listed twice and a plain text annotation comes before it. One error is wanted
    // for the document, not one for each entry.
    f.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << "
                   "/F1 5 0 R >> >> /Contents 4 0 R /Annots [<< /Subtype /Text /Rect [0 0 1 1] "
                   ">> 20 0 R 20 0 R] >>";
    f.objects[20] = "<< /Type /Annot /Subtype /FileAttachment /Rect [0 0 9 9] /FS << /Type "
                    "/Filespec /F (a.txt) /EF << /F 21 0 R >> >> >>";
    f.streams[21] = {"/Type /EmbeddedFile", "attached"};
    // The same page is checked at both lower parts. The message names the level, and the clause
    // differs: 6.5.3 for part 1 and 6.8 for part 2.
    const std::pair<std::string, PdfALevel> below[] = {{"1", PdfALevel::A1b},
                                                       {"2", PdfALevel::A2b}};
    for (const auto& [part, level] : below) {
        f.streams[10] = {"", xmp_packet(part, "B")};
        const std::vector<PdfAIssue> want = {
            error(27,
                  fmt::format("File attachment annotations are not allowed in {} (only PDF/A-3)",
                              level_text(level)),
                  level == PdfALevel::A1b ? "6.5.3" : "6.8")};
        EXPECT_EQ(errors_of(f, level), want) << part;
    }
    // The page stays as it was; with part 3 in the packet and in the level the attachment is
    // accepted.
    f.streams[10] = {"", xmp_packet("3", "B")};
    EXPECT_TRUE(errors_of(f, PdfALevel::A3b).empty());
}

TEST(PdfAValidation, APageTreeThatReachesANodeTwiceIsMalformed) {
    PdfAFixture f = PdfAFixture::baseline();
    // The inner node lists the root again; /Count is not what a reader would trust either.
    f.objects[2] = "<< /Type /Pages /Kids [8 0 R] /Count 2 >>";
    // The walk goes from 2 to 8, then to page 3, and then meets 2 again, so the error names object
    // 2. Without a record of the nodes already visited, the walk would go round for ever.
    f.objects[8] = "<< /Type /Pages /Parent 2 0 R /Kids [3 0 R 2 0 R] /Count 1 >>";
    f.objects[3] = "<< /Type /Page /Parent 8 0 R /MediaBox [0 0 595 842] /Resources << /Font << "
                   "/F1 5 0 R >> >> /Contents 4 0 R >>";
    // A single error is wanted: the repeated node is reported once, and reading the tree does not
    // fail.
    const std::vector<PdfAIssue> want = {
        error(5, "Page tree is malformed: object 2 0 R is reached more than once", "6.1")};
    EXPECT_EQ(errors_of(f, PdfALevel::A2b), want);
    // A page listed by two parents.
    f.objects[2] = "<< /Type /Pages /Kids [8 0 R 3 0 R] /Count 3 >>";
    // No loop this time: page 3 is reached through node 8 and then again directly from the root,
    // so the error names object 3. Being reached twice is enough, even where the walk would end by
    // itself.
    f.objects[8] = "<< /Type /Pages /Parent 2 0 R /Kids [3 0 R] /Count 1 >>";
    const std::vector<PdfAIssue> shared = {
        error(5, "Page tree is malformed: object 3 0 R is reached more than once", "6.1")};
    EXPECT_EQ(errors_of(f, PdfALevel::A2b), shared);
}

// The font, JavaScript and attachment checks read every page in one walk beside the page tree
// check: pages after the point where that check stops reading the tree are read all the same.
TEST(PdfAValidation, PagesPastAMalformedTreeAreStillChecked) {
    PdfAFixture f = PdfAFixture::baseline();
    // Two branches: node 8 is filled in differently by each round below, and node 9 holds the page
    // with the three faults. Node 8 comes first, so trouble there is met before node 9 is read.
    f.objects[2] = "<< /Type /Pages /Kids [8 0 R 9 0 R] /Count 3 >>";
    f.objects[9] = "<< /Type /Pages /Parent 2 0 R /Kids [12 0 R] /Count 1 >>";
    f.objects[12] = "<< /Type /Page /Parent 9 0 R /MediaBox [0 0 595 842] /Resources << /Font << "
                    "/F2 13 0 R >> >> /Contents 4 0 R /Annots [14 0 R 15 0 R] >>";
    f.objects[13] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    f.objects[14] = "<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] "
                    "/A << /S /JavaScript /JS (app.alert(1)) >> >>";
    f.objects[15] = "<< /Type /Annot /Subtype /FileAttachment /Rect [0 0 9 9] >>";
    // The findings of the page under node 9, in the order of the checks: font, JavaScript,
    // attachment.
    const PdfAIssue later_pages[] = {
        font_error("Helvetica", "Type1"), kJavaScript,
        error(27, "File attachment annotations are not allowed in PDF/A-2b (only PDF/A-3)", "6.8")};
    // The two versions of node 8, a sound one and one that lists its page twice, each with the
    // tree error it should cause.
    const std::pair<std::string, std::optional<PdfAIssue>> trees[] = {
        {"<< /Type /Pages /Parent 2 0 R /Kids [3 0 R] /Count 1 >>", std::nullopt},
        // The tree check stops at the first page listed twice, before node 9.
        {"<< /Type /Pages /Parent 2 0 R /Kids [3 0 R 3 0 R] /Count 2 >>",
         error(5, "Page tree is malformed: object 3 0 R is reached more than once", "6.1")}};
    for (const auto& [node, tree_error] : trees) {
        SCOPED_TRACE(node);
        f.objects[8] = node;
        std::vector<PdfAIssue> want;
        // The tree error comes before the findings of the page walk, and the three later ones must
        // be the same in both rounds.
        if (tree_error) want.push_back(*tree_error);
        want.insert(want.end(), std::begin(later_pages), std::end(later_pages));
        EXPECT_EQ(errors_of(f, PdfALevel::A2b), want);
    }
}

// Among many plain links, the one annotation that matters is found, whether the annotations
// are stored on their own or in an object stream, where plain links are passed over unread.
TEST(PdfAValidation, TheOneAnnotationThatMattersAmongPlainLinks) {
    const PdfAIssue attachment =
        error(27, "File attachment annotations are not allowed in PDF/A-2b (only PDF/A-3)", "6.8");
    struct AnnotationCase {
        std::string name, annotation;
        std::vector<PdfAIssue> want;
    };
    // The first row is the control: objects 31 and 32, a script and a font that is not embedded,
    // are in the file there too, but nothing refers to them, so nothing may be reported.
    const AnnotationCase cases[] = {
        {"only plain links",
         "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /A << /S /URI /URI (x) >> >>",
         {}},
        {"a file attachment",
         "<< /Type /Annot /Subtype /FileAttachment /Rect [0 0 9 9] >>",
         {attachment}},
        {"an appearance drawn with a font that is not embedded",
         "<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /Border [0 0 0] /AP << /N 30 0 R >> >>",
         {font_error("Helvetica", "Type1")}},
        {"a JavaScript action",
         "<< /Subtype /Link /Rect [0 0 9 9] /A << /S /JavaScript /JS (x) >> >>",
         {kJavaScript}},
        {"a link whose action chains to another",
         "<< /Subtype /Link /Rect [0 0 9 9] /A << /S /GoTo /D (a) /Next 31 0 R >> >>",
         {kJavaScript}},
        {"a link whose action is an indirect object",
         "<< /Subtype /Link /Rect [0 0 9 9] /A 31 0 R >>",
         {kJavaScript}},
    };
    // The links listed in the page, or in an array of their own (as a manual lists hundreds).
    for (const bool packed : {false, true})
        for (const bool listed_apart : {false, true})
            for (const AnnotationCase& c : cases) {
                SCOPED_TRACE(c.name + (packed ? ", in an object stream" : "") +
                             (listed_apart ? ", listed in an array object" : ""));
                PdfAFixture f = PdfAFixture::baseline();
                f.packed = packed;
                std::string annots;
                // Ten links, objects 16 to 25. Number 16 gets the rectangle [0 16 9 17] and the
                // destination a.16, so the links are alike in form but not in bytes.
                for (uint32_t n = 16; n <= 25; ++n) {
                    f.objects[n] =
                        fmt::format("<< /Type /Annot /Subtype /Link /Border [0 0 0] /Rect "
                                    "[0 {} 9 {}] /A << /S /GoTo /D (a.{}) >> >>",
                                    n, n + 1, n);
                    annots += fmt::format("{} 0 R\n", n);
                }
                // Replaces the fifth of the ten, so plain links stand both before and after the
                // one that matters. Skipping must neither end the search early nor carry on over
                // this one.
                f.objects[20] = c.annotation;
                std::string list = "[" + annots + "]";
                // Moves the list into object 26 and leaves a reference in the page.
                if (listed_apart) {
                    f.objects[26] = list;
                    list = "26 0 R";
                }
                f.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << "
                               "/Font << /F1 5 0 R >> >> /Contents 4 0 R /Annots " +
                               list + " >>";
                f.streams[30] = {
                    "/Type /XObject /Subtype /Form /BBox [0 0 9 9] /Resources << /Font "
                    "<< /F9 32 0 R >> >>",
                    "BT /F9 9 Tf (a) Tj ET"};
                f.objects[31] = "<< /S /JavaScript /JS (app.alert(1)) >>";
                f.objects[32] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
                EXPECT_EQ(errors_of(f, PdfALevel::A2b), c.want);
            }
}

// Only a page's fonts, forms and patterns are read from its resources; wherever the resources
// and those categories are held, the same fonts are found as when they are read whole.
TEST(PdfAValidation, FontsAreFoundWhereverTheResourcesHoldThem) {
    const std::vector<PdfAIssue> helvetica = {font_error("Helvetica", "Type1")};
    struct ResourcesCase {
        std::string name, resources;
        std::vector<PdfAIssue> want;
    };
    // The rows vary what holds the resources, the category and the font: a direct dictionary, an
    // object, or an object that is itself a reference. A row that finds the font wants it once.
    const ResourcesCase cases[] = {
        {"direct, naming the font directly", "<< /Font << /F9 32 0 R >> >>", helvetica},
        {"an object among other categories", "40 0 R", helvetica},
        {"an object that is a reference to the dictionary", "41 0 R", helvetica},
        {"a form that draws with the font", "<< /XObject 42 0 R >>", helvetica},
        {"a tiling pattern that draws with the font", "<< /Pattern << /P 43 0 R >> >>", helvetica},
        {"no dictionary", "44 0 R", {}},
        {"only other categories", "<< /ExtGState << /G << /CA 1 >> >> /ProcSet [/PDF] >>", {}},
    };
    for (const bool packed : {false, true})
        for (const ResourcesCase& c : cases) {
            SCOPED_TRACE(c.name + (packed ? ", in an object stream" : ""));
            PdfAFixture f = PdfAFixture::baseline();
            f.packed = packed;
            f.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources " +
                           c.resources + " /Contents 4 0 R >>";
            f.objects[32] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
            // The longest way runs from the page to object 41, from there to 40, then through
            // /Font to 45 and at last to font 32. The categories around /Font are there to be
            // passed over.
            f.objects[40] = "<< /ExtGState << /G << /CA 1 >> >> /Font 45 0 R /ProcSet [/PDF] >>";
            f.objects[41] = "40 0 R";
            f.objects[42] = "<< /Fm 30 0 R >>";
            f.streams[30] = {"/Type /XObject /Subtype /Form /BBox [0 0 9 9] /Resources << /Font "
                             "<< /F9 32 0 R >> >>",
                             "BT /F9 9 Tf (a) Tj ET"};
            f.streams[43] = {"/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 9 9] /XStep 9 "
                             "/YStep 9 /Resources << /Font << /F9 32 0 R >> >>",
                             "BT /F9 9 Tf (a) Tj ET"};
            // An array where the resources dictionary belongs. The page then has no fonts to
            // check, and validation still succeeds.
            f.objects[44] = "[/PDF /Text]";
            f.objects[45] = "<< /F9 32 0 R >>";
            EXPECT_EQ(errors_of(f, PdfALevel::A2b), c.want);
        }
}

// The declared level is read from the packet and does not depend on the level asked for: each row
// is validated as PDF/A-2b, whatever it claims to be.
TEST(PdfAValidation, DeclaredLevelFromTheIdentification) {
    struct DeclaredCase {
        std::string part, conformance;
        std::optional<PdfALevel> declared;
    };
    // Case does not matter in the conformance letter. There is no declared level when the pair
    // names none: part 1 has no level U, part 4 is not known here, and a missing conformance
    // leaves the pair incomplete.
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
    // The descendant array is in the font, and its only entry refers to an object that cannot be
    // loaded. Unlike a missing descriptor, this is not turned into a font finding.
    f.objects[5] = "<< /Type /Font /Subtype /Type0 /BaseFont /C /DescendantFonts [11 0 R] >>";
    f.unloadable = {11};
    auto doc = f.open();
    ASSERT_TRUE(doc);
    // Makes sure that the object really fails to load, so that the failure below cannot have
    // another cause.
    ASSERT_FALSE(doc->load_object(11, 0));
    auto report = validate_pdfa(*doc, PdfALevel::A2b, {});
    // No report comes back at all, not even the findings collected up to then.
    ASSERT_FALSE(report);
}

// Page dictionaries, which page walks do not keep, each in an object stream of nearly a
// megabyte: a validation whose checks each walked the pages on their own would read them all
// again for each.
std::string document_of_large_object_streams(uint32_t pages) {
    kiln_test::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 10 0 R /OutputIntents [] >>");
    std::string kids;
    for (uint32_t i = 0; i < pages; ++i) kids += fmt::format("{} 0 R ", 100 + i);
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
    b.stream(4, "", "BT /F1 12 Tf 72 700 Td (Hi) Tj ET");
    const std::string packet = xmp_packet("2", "B");
    b.stream(10, "/Type /Metadata /Subtype /XML", packet);
    // Puts one object into an object stream of its own. The header gives the member's number and
    // its offset 0, and /First is the header's length: for member 100 the header is "100 0 ", so
    // /First is 6.
    const auto padded_stream = [&](uint32_t stream, uint32_t member, const std::string& body) {
        const std::string header = fmt::format("{} 0 ", member);
        // The padding is 950 * 1024 = 972800 spaces. Deflate makes it small in the file, but each
        // decoding yields nearly a megabyte, which is what strains the cache and the limit.
        b.flate_stream(stream, fmt::format("/Type /ObjStm /N 1 /First {}", header.size()),
                       header + body + std::string(950u << 10, ' '));
        // The entry says that the object is member 0 of the given stream, so it can be loaded only
        // by decoding that stream.
        b.set_entry(member, {kiln_test::PdfBuilder::Kind::Compressed, stream, 0});
    };
    // Page i is object 100 + i in stream 200 + i. With three pages these are the streams 200 to
    // 202 that the tests count.
    for (uint32_t i = 0; i < pages; ++i)
        padded_stream(200 + i, 100 + i,
                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font "
                      "<< /F1 5 0 R >> >> /Contents 4 0 R >>");
    // The shared font gets a stream of its own, 300. It is not embedded, so there is a known
    // finding to look for.
    padded_stream(300, 5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    // A classic cross-reference table has no kind of entry for objects held in streams, so the
    // file has to end with a cross-reference stream.
    b.finish_xref_stream(11);
    return b.str();
}

TEST(PdfAValidation, ObjectStreamsAreDecodedOnceAcrossTheChecks) {
    const std::string bytes = document_of_large_object_streams(3);
    const std::vector<PdfAIssue> want = {font_error("Helvetica", "Type1")};
    // With a cap of one megabyte the decompression budget runs out before the last page's
    // stream: the font, read with the first page, is found all the same, and no stream is
    // decoded twice to make up for it.
    for (const auto& cap : {std::optional<std::string>{}, std::optional<std::string>{"1"}}) {
        SCOPED_TRACE(cap.value_or("default cap"));
        // Set before the document is opened, so that the limit is in force for both the opening
        // and the validation.
        const kiln_test::EnvGuard cap_guard("PDF_KILN_MAX_DECOMPRESS_MB", cap);
        auto doc =
            PdfDocument::open(PdfSource::memory(std::vector<uint8_t>(bytes.begin(), bytes.end())));
        ASSERT_TRUE(doc);
        // Starts after the opening, so the counts below cover the validation alone.
        log::Capture logs;
        auto report = validate_pdfa(**doc, PdfALevel::A2b, {});
        ASSERT_TRUE(report) << report.error();
        EXPECT_EQ(report->errors, want);
        // Each stream is decoded once, although the pages are read by several checks.
        for (const uint32_t stream : {200u, 201u, 202u, 300u}) {
            // Decodings are counted by the loader's debug message, so a change to that wording
            // must be made here too. Under the small limit a stream may never be read, hence at
            // most one; without it each has to be read exactly once.
            const size_t decoded = logs.count(
                log::Level::Debug, fmt::format("About to parse object {} gen 0", stream));
            if (cap)
                EXPECT_LE(decoded, 1u) << stream;
            else
                EXPECT_EQ(decoded, 1u) << stream;
        }
        // Afterwards the cache holds no more than it may.
        auto cache = (*doc)->objstm_cache.lock();
        EXPECT_LE(cache->current_bytes(), ObjectStreamCache::kDefaultMaxBytes);
    }
}

TEST(PdfAValidation, ValidationAfterAPageListDecodesNoStreamAgain) {
    // Listing the pages (as opening a document for a caller does) reads every page's stream;
    // a validation right after it reads them all again, and would decode each a second time
    // if the first reading had already pushed it out.
    const std::string bytes = document_of_large_object_streams(3);
    auto doc =
        PdfDocument::open(PdfSource::memory(std::vector<uint8_t>(bytes.begin(), bytes.end())));
    ASSERT_TRUE(doc);
    // Starts before the page list is made, so the single decoding allowed below covers the listing
    // and the validation together.
    log::Capture logs;
    static constexpr std::string_view kKeys[] = {"MediaBox"};
    // The callback does nothing: the walk is made only because it loads each page dictionary and
    // with it each page's stream. It returns the number of pages, checked below.
    auto listed =
        (*doc)->walk_pages(kKeys, [](uint64_t, const Dictionary&, const InheritedAttributes&) {});
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(*listed, 3u);
    auto report = validate_pdfa(**doc, PdfALevel::A2b, {});
    ASSERT_TRUE(report) << report.error();
    // The first three streams hold the pages and 300 holds the font. A second message for any of
    // them would mean that its content had been dropped between the two passes.
    for (const uint32_t stream : {200u, 201u, 202u, 300u})
        EXPECT_EQ(
            logs.count(log::Level::Debug, fmt::format("About to parse object {} gen 0", stream)),
            1u)
            << stream;
}

TEST(PdfALevels, TextsPartsAndIdentification) {
    struct LevelCase {
        PdfALevel level;
        std::string_view text;
        char part;
        bool level_a;
        bool files;
    };
    // The eight levels with the answers each helper must give. Part 1 has no level U, and only
    // part 3 allows embedded files.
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
        // The last letter of the text is the conformance, in lower case: "PDF/A-2u" gives "u".
        // With the part it must lead back to the same level, so this also tests that lower case is
        // accepted.
        const std::string conformance(1, l.text.back());
        EXPECT_EQ(level_from_identification(std::string(1, l.part), conformance), l.level);
    }
    // The part must be exactly one known digit, so "01" and "1.0" are refused although they have
    // the value 1, and the conformance must be a single letter.
    const std::pair<std::string, std::string> none[] = {
        {"01", "B"}, {"1.0", "B"}, {"2", "AB"}, {"1", "U"},
        {"", "B"},   {"2", ""},    {"0", "A"},  {"2", "\xC3\x9F"}, // ß upper-cases to "SS"
    };
    for (const auto& [part, conformance] : none)
        EXPECT_FALSE(level_from_identification(part, conformance)) << part << "/" << conformance;
}

TEST(PdfAReport, VerdictWarningsAndClauses) {
    PdfAValidationReport r;
    r.add_warning(6, "note");
    // A report is not compliant until finish() has given its verdict, even with no errors in it. A
    // validation that broke off could not pass for a good one.
    EXPECT_FALSE(r.compliant);
    // With true the warnings are kept, and a report with warnings but no errors becomes compliant.
    // The report is moved from, so r is not used again.
    PdfAValidationReport done = std::move(r).finish(true);
    EXPECT_TRUE(done.compliant);
    EXPECT_EQ(done.warnings.size(), 1u);

    // Adding an error takes the verdict back at once, even after finish().
    done.add_error(PdfAIssue::make(4, "bad").with_clause("6.1"));
    EXPECT_FALSE(done.compliant);
    // With false the warnings are dropped, while the error and the negative verdict stay.
    PdfAValidationReport quiet = std::move(done).finish(false);
    EXPECT_FALSE(quiet.compliant);
    EXPECT_TRUE(quiet.warnings.empty());
    ASSERT_EQ(quiet.errors.size(), 1u);
    // A second with_clause replaces the first, "6.1", and does not keep or join it.
    EXPECT_EQ(std::move(quiet.errors[0]).with_clause("6.2").clause, "6.2");
}

} // namespace
} // namespace pdf_kiln::compliance
