// The document-level accessibility checks and the deep resolution of catalog values they read,
// on catalogs built here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "document/accessibility.hpp"
#include "document/document.hpp"
#include "log.hpp"
#include "support/page_fixture.hpp"
#include "support/trailer_info.hpp"

namespace {

using namespace pdf_kiln;
using kiln_test::PageDoc;

// The tests compare message lists as a whole and in order, so these texts must match the
// validator's wording to the letter. The kE texts are expected among the errors; the four that
// follow are warnings, which even a compliant catalog draws.
constexpr const char* kE2 = "Document must be a Tagged PDF (MarkInfo/Marked = true)";
constexpr const char* kE3 = "Document must have a structure tree (StructTreeRoot)";
constexpr const char* kE4 = "Document must specify a primary language (/Lang in catalog)";
constexpr const char* kE5 = "ViewerPreferences/DisplayDocTitle must be true";
constexpr const char* kE6 = "Document must have a title in document info or XMP metadata";
constexpr const char* kHeadings = "Heading sequence validation requires full structure tree "
                                  "traversal";
constexpr const char* kFigures = "Figure alt text validation requires structure tree traversal";
constexpr const char* kTables = "Table header validation requires structure tree traversal";
constexpr const char* kAnnots = "Full annotation validation requires page-level access";
// Meets the checks behind kE2 to kE5; the title that kE6 asks for comes from check(). The trailing
// space lets a test append further catalog entries directly.
constexpr const char* kGood =
    "/MarkInfo << /Marked true >> /StructTreeRoot << /Type /StructTreeRoot /K [] >> /Lang (en-US) "
    "/ViewerPreferences << /DisplayDocTitle true >> ";

// The report reduced to its message texts, so that a test can compare a whole list in one step.
struct Checked {
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    bool compliant = false;
};

// The title is raw PDF syntax placed after /Title, so a test can pass a string, a name such as
// /Report or a reference such as 12 0 R. An empty one adds no info dictionary at all. The call
// adds objects and a page to the fixture, so each PageDoc goes through it once.
Checked check(PageDoc& d, const std::string& title = "(Report)") {
    const uint32_t info = title.empty() ? 0 : d.add("<< /Title " + title + " >>");
    d.page("", "");
    auto doc = info ? kiln_test::open_with_info(d, info) : d.open();
    auto report = validate_pdf_ua(*doc, UaOptions{true}, false);
    // ASSERT_TRUE would need a function that returns void, so a failed validation is recorded here
    // and the caller gets empty lists and compliant = false.
    EXPECT_TRUE(report);
    Checked c;
    if (!report) return c;
    for (const UaIssue& e : report->errors) c.errors.push_back(e.message);
    for (const UaNote& w : report->warnings) c.warnings.push_back(w.message);
    c.compliant = report->compliant;
    return c;
}

using Texts = std::vector<std::string>;

TEST(Accessibility, CompliantCatalog) {
    PageDoc d;
    d.catalog_extra = kGood;
    const Checked c = check(d);
    EXPECT_TRUE(c.compliant);
    EXPECT_EQ(c.errors, Texts{});
    EXPECT_EQ(c.warnings, (Texts{kHeadings, kFigures, kTables, kAnnots}));
}

TEST(Accessibility, EmptyCatalogAndTitles) {
    PageDoc d;
    Checked c = check(d, "");
    EXPECT_FALSE(c.compliant);
    EXPECT_EQ(c.errors, (Texts{kE2, kE3, kE4, kE5, kE6}));
    // The heading note is absent here: with no structure tree, only the other three limitations
    // are listed.
    EXPECT_EQ(c.warnings, (Texts{kFigures, kTables, kAnnots}));

    // Neither an empty string nor a name counts as a title. The rest of the catalog is in order,
    // so kE6 must stand alone.
    for (const std::string title : {"()", "/Report"}) {
        PageDoc t;
        t.catalog_extra = kGood;
        EXPECT_EQ(check(t, title).errors, Texts{kE6}) << title;
    }
    {
        // A title stored as an object of its own counts.
        PageDoc t;
        t.catalog_extra = kGood;
        const uint32_t title = t.add("(Indirect)");
        EXPECT_TRUE(check(t, fmt::format("{} 0 R", title)).compliant);
    }
    {
        // A dc:title in the XMP metadata counts as well.
        PageDoc t;
        const uint32_t xmp = t.add_stream(
            "/Type /Metadata /Subtype /XML",
            "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
            "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
            "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title><rdf:Alt><rdf:li "
            "xml:lang=\"x-default\">From XMP</rdf:li></rdf:Alt></dc:title></rdf:Description>"
            "</rdf:RDF></x:xmpmeta>");
        // No info dictionary is made in this case, which leaves the metadata stream as the only
        // source of a title.
        t.catalog_extra = std::string(kGood) + fmt::format("/Metadata {} 0 R", xmp);
        EXPECT_TRUE(check(t, "").compliant);
    }
}

TEST(Accessibility, EntriesOfTheWrongShape) {
    // The second case has a structure tree root without /K, which is a warning and not an error,
    // and a string "(true)" where the boolean is needed, which is an error. In the third,
    // /MarkInfo refers to an object the fixture does not add and fails as if missing, while the
    // number under /StructTreeRoot and the name under /Lang both count as present.
    const struct {
        std::string catalog;
        Texts errors;
        Texts findings; // warnings other than the fixed limitations
    } cases[] = {
        {"/MarkInfo << /Marked false >> /StructTreeRoot << /K [] >> /Lang (en) "
         "/ViewerPreferences << /DisplayDocTitle true >>",
         {kE2},
         {}},
        {"/MarkInfo << /Marked true >> /StructTreeRoot << >> /Lang (en) "
         "/ViewerPreferences << /DisplayDocTitle (true) >>",
         {kE5},
         {"Structure tree root has no children"}},
        {"/MarkInfo 999 0 R /StructTreeRoot 5 /Lang /en "
         "/ViewerPreferences << /DisplayDocTitle true >>",
         {kE2},
         {}},
    };
    for (const auto& c : cases) {
        PageDoc d;
        d.catalog_extra = c.catalog;
        const Checked got = check(d);
        EXPECT_EQ(got.errors, c.errors) << c.catalog;
        Texts findings;
        // The four fixed notes are dropped wherever they occur, so a case lists only what its own
        // catalog causes.
        for (const std::string& w : got.warnings)
            if (w != kHeadings && w != kFigures && w != kTables && w != kAnnots)
                findings.push_back(w);
        EXPECT_EQ(findings, c.findings) << c.catalog;
    }
}

TEST(Accessibility, LanguageTagsAndFormFields) {
    // A doubtful tag is a warning, so each of these documents stays compliant. Two or three
    // letters pass as the language part; one letter, seven letters, digits and an empty string do
    // not. A name in place of the string draws no finding.
    const struct {
        std::string lang;
        bool finding;
    } langs[] = {{"(eng)", false},  {"(en-US)", false}, {"(e)", true}, {"(english)", true},
                 {"(12-US)", true}, {"()", true},       {"/en", false}};
    for (const auto& l : langs) {
        PageDoc d;
        d.catalog_extra = "/MarkInfo << /Marked true >> /StructTreeRoot << /K [] >> "
                          "/ViewerPreferences << /DisplayDocTitle true >> /Lang " +
                          l.lang;
        const Checked c = check(d);
        EXPECT_TRUE(c.compliant) << l.lang;
        // The message quotes the tag without its parentheses: "(12-US)" is looked up as "12-US". A
        // name has no string to quote and is looked up as an empty tag.
        const std::string decoded =
            l.lang.starts_with("(") ? l.lang.substr(1, l.lang.size() - 2) : "";
        const bool found = std::find(c.warnings.begin(), c.warnings.end(),
                                     fmt::format("Language tag '{}' may not be a valid BCP 47 tag",
                                                 decoded)) != c.warnings.end();
        EXPECT_EQ(found, l.finding) << l.lang;
    }

    PageDoc d;
    const uint32_t named = d.add("<< /T (name) >>");
    // The four fields are a tooltip alone, a name alone behind a reference, an empty dictionary
    // and a number. Together they must draw exactly one finding, placed between the table and
    // annotation notes.
    d.catalog_extra =
        std::string(kGood) +
        fmt::format("/AcroForm << /Fields [<< /TU (tip) >> {} 0 R << >> 7] >>", named);
    const Checked c = check(d);
    EXPECT_TRUE(c.compliant);
    EXPECT_EQ(c.warnings, (Texts{kHeadings, kFigures, kTables,
                                 "Form field missing TU (tooltip) or T (name)", kAnnots}));
}

TEST(Accessibility, DeepResolution) {
    PageDoc d;
    const uint32_t six = d.add("<< /Leaf true >>");
    const uint32_t five = d.add(fmt::format("<< /Kids {} 0 R >>", six));
    d.page("", "");
    auto doc = d.open();
    const Object ref = Object::reference(five, 0);
    // With no steps to spend, the reference comes back unchanged and not as an error.
    EXPECT_EQ(*resolve_object_deep(*doc, ref, 0), ref);
    auto one = resolve_object_deep(*doc, ref, 1);
    ASSERT_TRUE(one && one->as_dict());
    EXPECT_EQ(one->as_dict()->get("Kids")->as_reference(), std::optional<ObjectRef>({six, 0}));
    // Each level is one step: loading the reference takes the first, the dictionary's values
    // the next.
    auto two = resolve_object_deep(*doc, ref, 2);
    ASSERT_TRUE(two && two->as_dict());
    EXPECT_TRUE(two->as_dict()->get("Kids")->as_reference());
    auto three = resolve_object_deep(*doc, ref, 3);
    ASSERT_TRUE(three && three->as_dict() && three->as_dict()->get("Kids")->as_dict());
    // Starting from the loaded dictionary saves the step that loads it, so 2 reaches as far here
    // as 3 does from the reference.
    auto direct = resolve_object_deep(*doc, *doc->load_object(five, 0), 2);
    ASSERT_TRUE(direct && direct->as_dict() && direct->as_dict()->get("Kids")->as_dict());

    const Object list = Object::array(
        {Object::reference(six, 0), Object::reference(900, 0), Object::reference(five, 0)});
    // One step goes to the array's elements and one to loading each reference. Object 900 is not
    // in the file: it must neither fail the call nor shift its neighbours, so index 2 still holds
    // the last entry.
    auto arr = resolve_object_deep(*doc, list, 2);
    ASSERT_TRUE(arr && arr->as_array());
    EXPECT_TRUE((*arr->as_array())[0].as_dict());
    EXPECT_TRUE((*arr->as_array())[2].as_dict());
}

} // namespace
