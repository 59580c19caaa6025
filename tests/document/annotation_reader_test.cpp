// The annotation reader: every entry of the record from a fixture built here, the lenient cases
// (broken rectangles, short quad points, cyclic destinations and actions), and, on the sample
// corpus, the same subtypes, rectangles, flags, URIs and destination pages that qpdf reports.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "document/annotations.hpp"
#include "support/corpus.hpp"
#include "support/pdf_builder.hpp"
#include "support/tools.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln {
namespace {

using json = nlohmann::json;
using kiln_test::PdfBuilder;

// Throws when the bytes do not open, so a broken fixture fails the running test at once and no
// caller has to check for a null document.
std::unique_ptr<PdfDocument> open_bytes(const std::vector<uint8_t>& bytes) {
    auto doc = PdfDocument::open(PdfSource::memory(bytes));
    if (!doc) throw std::runtime_error(doc.error().message());
    return std::move(*doc);
}

// One page (object 3) whose /Annots lists `annots`; the objects from 10 on are the given ones.
std::unique_ptr<PdfDocument> page_with(const std::string& annots,
                                       const std::vector<std::pair<uint32_t, std::string>>& objs) {
    // Objects 1 to 4 are taken by this skeleton. Object 4 is a second page without /Annots: links
    // use it as their target, and it serves as the page with no annotations. The annots text is
    // pasted in as it is, so it may be an array or a reference.
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots " + annots + " >>");
    b.object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    for (const auto& [n, body] : objs) b.object(n, body);
    b.finish_classic();
    return open_bytes(b.data());
}

// Reads a single annotation whose body becomes object 10, so the extra objects must use other
// numbers above 4. The document is destroyed on return, which means that callers use the copied
// annotation, its dictionary included, without the document behind it.
Annotation only(const std::string& body,
                const std::vector<std::pair<uint32_t, std::string>>& more = {}) {
    auto objs = more;
    objs.emplace_back(10, body);
    auto doc = page_with("[10 0 R]", objs);
    auto list = read_page_annotations(*doc, 0);
    // The exception also guards the index below: with an error or an empty list there is no first
    // element to copy.
    if (!list || list->size() != 1) throw std::runtime_error("expected one annotation");
    return (*list)[0];
}

TEST(AnnotationReader, ReadsTheCommonEntries) {
    const Annotation a =
        only("<< /Type /Annot /Subtype /Square /Rect [10 20.5 (x) 40] /Contents (hi) /T (Ann) "
             "/CreationDate (D:2020) /M (D:2021) /Subj (s) /F 4294967300 /C [1 0 /x 0.5] /CA 0.5 "
             "/Border [1 2 3 [4]] /IC [] /QuadPoints [1 2 3 4 5 6 7 8] >>");
    EXPECT_EQ(a.subtype, AnnotationSubtype::Square);
    EXPECT_EQ(a.subtype_name, "Square");
    EXPECT_EQ(a.type_name, "Annot");
    // A rectangle keeps the place of an entry that is not a number and reads it as 0. The colour
    // below works the other way: /x is dropped and the three remaining numbers close up.
    EXPECT_EQ(a.rect, (std::array<double, 4>{10, 20.5, 0, 40}));
    EXPECT_EQ(a.contents, "hi");
    EXPECT_EQ(a.author, "Ann");
    EXPECT_EQ(a.creation_date, "D:2020");
    EXPECT_EQ(a.modified, "D:2021");
    EXPECT_EQ(a.subject, "s");
    // 4294967300 is 2^32 + 4, which leaves 4.
    EXPECT_EQ(a.flags, 4u); // low 32 bits
    EXPECT_EQ(a.color, (std::vector<double>{1, 0, 0.5}));
    EXPECT_EQ(a.opacity, 0.5);
    // Only the three leading numbers are kept; the dash array [4] has no place in the record,
    // though the raw /Border entry stays reachable through the dictionary.
    EXPECT_EQ(a.border, (std::array<double, 3>{1, 2, 3}));
    EXPECT_FALSE(a.interior_color); // empty array
    EXPECT_FALSE(a.quad_points);     // not read for a Square
    ASSERT_TRUE(a.dictionary);
    EXPECT_TRUE(a.dictionary->contains("Border"));
}

TEST(AnnotationReader, DefaultsAndSubtypeNames) {
    // Three numbers make no rectangle at all, unlike four entries of which one is not a number. A
    // missing /Subtype leaves the name absent, whereas a missing /Type reads as "Unknown".
    const Annotation bare = only("<< /Rect [0 0 1] >>");
    EXPECT_EQ(bare.subtype, AnnotationSubtype::Unknown);
    EXPECT_FALSE(bare.subtype_name);
    EXPECT_EQ(bare.type_name, "Unknown");
    EXPECT_FALSE(bare.rect);
    EXPECT_EQ(bare.flags, 0u);
    EXPECT_TRUE(bare.dictionary);

    // Names are matched with their case, so "link" is not Link.
    const std::pair<const char*, AnnotationSubtype> names[] = {
        {"3D", AnnotationSubtype::ThreeD},       {"link", AnnotationSubtype::Unknown},
        {"Redact", AnnotationSubtype::Redact},   {"RichMedia", AnnotationSubtype::RichMedia},
        {"Text", AnnotationSubtype::Text},       {"Watermark", AnnotationSubtype::Watermark},
    };
    for (const auto& [name, subtype] : names) EXPECT_EQ(annotation_subtype_from_name(name), subtype);
    // The name is kept as written even when it maps to Unknown, so the caller can still tell what
    // the file said.
    EXPECT_EQ(only("<< /Subtype /link >>").subtype_name, "link");
}

TEST(AnnotationReader, QuadPointsOfMarkupAndRedact) {
    struct Case {
        const char* body;
        size_t quads; // 0: absent
    };
    // Numbers are taken in groups of eight and a remainder is dropped: twelve give one quad,
    // sixteen give two. Entries that are null are removed before counting, so seven numbers and a
    // null are still too few, while eight numbers with a null among them make one quad.
    const Case cases[] = {
        {"<< /Subtype /Highlight /QuadPoints [1 2 3 4 5 6 7 8 9 10 11 12] >>", 1},
        {"<< /Subtype /Highlight /QuadPoints [1 2 3 4 5 6 7] >>", 0},
        {"<< /Subtype /Underline /QuadPoints [1 2 3 4 5 6 7 null] >>", 0},
        {"<< /Subtype /Redact /QuadPoints [1 2 3 4 5 6 7 8 1 2 3 4 5 6 7 8] >>", 2},
        {"<< /Subtype /StrikeOut /QuadPoints [1 2 3 4 null 5 6 7 8] >>", 1},
    };
    for (const Case& c : cases) {
        const Annotation a = only(c.body);
        // An absent list is counted as 0, which is how the table writes it.
        EXPECT_EQ(a.quad_points ? a.quad_points->size() : 0u, c.quads) << c.body;
    }
    EXPECT_EQ(only(cases[4].body).quad_points->front()[4], 5.0); // the null takes no place
}

TEST(AnnotationReader, LinkDestinationsAndActions) {
    // The annotations come back in /Annots order, so l[i] below is object 10 + i.
    auto doc = page_with(
        "[10 0 R 11 0 R 12 0 R 13 0 R 14 0 R 15 0 R 16 0 R 17 0 R 18 0 R 19 0 R]",
        {{10, "<< /Subtype /Link /Dest [4 0 R /XYZ null 700 0] >>"},
         {11, "<< /Subtype /Link /Dest [4 0 R] >>"},
         {12, "<< /Subtype /Link /Dest << /D [4 0 R /Fit] >> >>"},
         {13, "<< /Subtype /Link /A << /S /URI /URI (http://example.com/\xff) >> >>"},
         {14, "<< /Subtype /Link /A 30 0 R >>"},
         {15, "<< /Subtype /Link /A << /S /JavaScript /JS (x) >> >>"},
         {16, "<< /Subtype /Link /A << /S /GoToR /F << /F (other.pdf) >> /D (chap) >> >>"},
         {17, "<< /Subtype /Link /Dest 31 0 R >>"},
         // Destinations and actions that refer to themselves end as absent, not as a hang.
         {18, "<< /Subtype /Link /Dest 32 0 R /A 33 0 R >>"},
         {19, "<< /Subtype /Link /A << /S /URI /URI 34 0 R >> >>"},
         {30, "<< /S /GoTo /D [7 /FitH 500] >>"},
         {31, "(named)"},
         {32, "32 0 R"},
         {33, "33 0 R"},
         {34, "(by reference)"}});
    auto list = read_page_annotations(*doc, 0);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 10u);
    const auto& l = *list;
    // The page is held as the object number of the reference, here 4, and not as a page index. The
    // null in the /XYZ array is left out, so 700 comes first among the numbers.
    EXPECT_EQ(l[0].destination, Destination(ExplicitDestination{4, "XYZ", {700, 0}}));
    // An array with nothing after the page reads as Fit.
    EXPECT_EQ(l[1].destination, Destination(ExplicitDestination{4, "Fit", {}}));
    // A dictionary with /D is not accepted directly under /Dest.
    EXPECT_FALSE(l[2].destination);
    ASSERT_TRUE(l[3].action);
    // The byte 0xFF cannot occur in UTF-8 and becomes U+FFFD, written EF BF BD.
    EXPECT_EQ(std::get<UriAction>(*l[3].action).uri, "http://example.com/\xEF\xBF\xBD");
    ASSERT_TRUE(l[4].action);
    // The action is reached through a reference, and its destination gives the page as a plain
    // integer. That 7 is stored as it stands, although the document has two pages.
    EXPECT_EQ(std::get<GoToAction>(*l[4].action).destination,
              Destination(ExplicitDestination{7, "FitH", {500}}));
    EXPECT_EQ(std::get<OtherAction>(*l[5].action).name, "JavaScript");
    const auto& gotor = std::get<GoToRAction>(*l[6].action);
    // The file specification is a dictionary here, and its own /F supplies the name.
    EXPECT_EQ(gotor.file, "other.pdf");
    EXPECT_EQ(gotor.destination, Destination(NamedDestination{"chap"}));
    EXPECT_EQ(l[7].destination, Destination(NamedDestination{"named"}));
    EXPECT_FALSE(l[8].destination);
    EXPECT_FALSE(l[8].action);
    EXPECT_FALSE(l[9].action); // /URI is not followed through a reference
}

TEST(AnnotationReader, WidgetFieldsInheritThroughParents) {
    // Objects 20 to 22 are parents only: they are not listed in /Annots and so yield no
    // annotations themselves. The doubled backslashes leave octal escapes for the PDF parser,
    // which turns \376\377\000W into the bytes FE FF 00 57, UTF-16 for "W".
    auto doc = page_with(
        "[10 0 R 11 0 R 12 0 R 13 0 R 14 0 R 15 0 R]",
        {{10, "<< /Subtype /Widget /Parent 20 0 R /AS /On /T (\\376\\377\\000W) >>"},
         {11, "<< /Subtype /Widget /Parent 21 0 R /AS /Yes >>"},
         {12, "<< /Subtype /Widget /FT /Btn /AS /Off >>"},
         {13, "<< /Subtype /Widget /FT /Ch /V (b) /Opt [(a) [(b) (Bee)] /c 5] >>"},
         {14, "<< /Subtype /Widget /FT /Tx /Parent 22 0 R >>"},
         {15, "<< /Subtype /Widget /FT /Btn /Ff 32768 /Contents (\\376\\377\\000W) >>"},
         {20, "<< /FT /Btn /Ff 65536 /V /On >>"},
         {21, "<< /Parent 20 0 R /Ff 0 /DV 2.5 >>"},
         // A /Parent cycle: the walk stops after its bound.
         {22, "<< /Parent 22 0 R >>"}});
    auto list = read_page_annotations(*doc, 0);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 6u);
    const auto& l = *list;
    // Neither /FT nor /Ff is in the widget: both come from object 20, where 65536 marks a push
    // button. The value "On" further down is inherited from the same place, while the button state
    // is the widget's own /AS.
    EXPECT_EQ(l[0].widget_kind(), WidgetKind::PushButton);
    EXPECT_EQ(l[0].widget_value->button_state, "On");
    EXPECT_EQ(l[0].field_name, "W");
    EXPECT_EQ(l[0].value, "On");
    EXPECT_EQ(l[1].widget_kind(), WidgetKind::Checkbox); // own /Ff 0 wins over the grandparent
    // Any state name other than /Off can mean checked; here it is /Yes, and the /Off of the next
    // widget gives false.
    EXPECT_TRUE(l[1].widget_value->checked);
    // A number is turned into text, and it is found one level up, in object 21.
    EXPECT_EQ(l[1].default_value, "2.5");
    EXPECT_EQ(l[2].widget_kind(), WidgetKind::Checkbox);
    EXPECT_FALSE(l[2].widget_value->checked);
    ASSERT_EQ(l[3].widget_kind(), WidgetKind::Choice);
    // A pair contributes its first element, so [(b) (Bee)] gives "b". The name /c is accepted as
    // text and the number 5 is left out.
    EXPECT_EQ(l[3].widget_value->options, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(l[3].widget_value->selected, "b");
    // The type is in the widget itself, but other field entries are still looked up through the
    // parent that points to itself. Getting here at all shows that the walk ends.
    EXPECT_EQ(l[4].widget_kind(), WidgetKind::Text);
    EXPECT_EQ(l[5].widget_kind(), WidgetKind::RadioButton);
    // /Contents is read as UTF-8 bytes, a widget's /T as a text string.
    EXPECT_EQ(l[5].contents, std::string("\xEF\xBF\xBD\xEF\xBF\xBD") + std::string(1, '\0') + "W");
}

TEST(AnnotationReader, PageLevelLeniency) {
    // Direct entries and entries that do not load are left out; a broken /Annots reference is
    // the page's error.
    auto doc = page_with("[<< /Subtype /Text >> 10 0 R 99 0 R 11 0 R]",
                         {{10, "<< /Subtype /Text >>"}, {11, "42"}});
    auto list = read_page_annotations(*doc, 0);
    ASSERT_TRUE(list);
    // Only object 10 remains: the first entry is direct, 99 does not exist and 11 is a number, not
    // a dictionary.
    EXPECT_EQ(list->size(), 1u);
    // The index counts pages from 0. Page 1 has no /Annots and gives an empty list, while page 2
    // is past the end and gives an error.
    auto none = read_page_annotations(*doc, 1);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_FALSE(read_page_annotations(*doc, 2));
    // An /Annots that resolves to something other than an array counts as no annotations, not as a
    // failure.
    auto not_array = page_with("12 0 R", {{12, "<< >>"}});
    ASSERT_TRUE(read_page_annotations(*not_array, 0));
    EXPECT_TRUE(read_page_annotations(*not_array, 0)->empty());
    EXPECT_EQ(read_number_list(nullptr), std::nullopt);
}

// ---- Against qpdf on real documents --------------------------------------------------------

json resolved(const json& objects, const json& value) {
    // Follows one reference in qpdf's listing, where the object 12 0 R is stored under the key
    // "obj:12 0 R" with either a value or a stream, of which the dictionary is returned. Anything
    // else comes back unchanged, including a text that merely ends in " R", since no key matches
    // it. References inside the result are left for the caller to resolve.
    if (value.is_string()) {
        const std::string s = value.get<std::string>();
        if (s.size() > 2 && s.ends_with(" R")) {
            auto it = objects.find("obj:" + s);
            if (it != objects.end()) {
                if (it->contains("value")) return (*it)["value"];
                if (it->contains("stream")) return (*it)["stream"]["dict"];
            }
        }
    }
    return value;
}

std::optional<double> json_number(const json& v) {
    // Callers replace an absent result with 0, as the reader does for a rectangle entry that is
    // not a number.
    if (v.is_number()) return v.get<double>();
    return std::nullopt;
}

// qpdf writes text strings as "u:…" (decoded) or "b:…" (hex of the bytes). A "u:" text is
// qpdf's reading of the bytes (PDFDocEncoding among others), so only an ASCII one names the
// bytes themselves; the reader takes URI bytes as UTF-8.
std::optional<std::string> json_string_bytes(const json& v) {
    if (!v.is_string()) return std::nullopt;
    const std::string s = v.get<std::string>();
    if (s.starts_with("u:")) {
        for (const char c : s)
            if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
        return s.substr(2);
    }
    if (s.starts_with("b:")) {
        std::string out;
        // Two hex digits make one byte, so "b:ff41" gives FF 41. The bound leaves out a last digit
        // without a partner.
        for (size_t i = 2; i + 1 < s.size(); i += 2)
            out.push_back(static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16)));
        return out;
    }
    return std::nullopt;
}

TEST(AnnotationReaderCorpus, MatchesQpdfOnAnnotatedPages) {
    if (!kiln_test::have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed";
    const auto files = kiln_test::corpus_files("pdf", {".pdf"});
    if (files.empty()) GTEST_SKIP() << "sample corpus absent";
    size_t documents = 0, annotations = 0, uris = 0, destinations = 0;
    // qpdf's whole object listing is read for every file: a sample of the corpus, as the other
    // sweeps that run a peer on each file take.
    for (size_t f = 0; f < files.size(); f += kiln_test::corpus_stride()) {
        const auto& file = files[f];
        const auto r = kiln_test::run_command(
            "qpdf --json=2 --json-key=pages --json-key=qpdf " +
            kiln_test::shell_quote(file.string()));
        // qpdf exits with 3 when it only has warnings; its output is still complete enough to
        // compare. Other failures skip the file.
        if (r.status != 0 && r.status != 3) continue;
        json q;
        try {
            q = json::parse(r.output);
        } catch (...) {
            continue;
        }
        auto opened = PdfDocument::open(PdfSource::memory(kiln_test::read_file(file)));
        // This test compares what both programs can read, so a file that does not open here is
        // passed over without a failure.
        if (!opened) continue;
        const PdfDocument& doc = **opened;
        // The first element of this array describes the JSON itself; the second is the map of
        // objects.
        const json& objects = q["qpdf"][1];
        bool annotated = false;
        for (size_t p = 0; p < q["pages"].size(); ++p) {
            const json& page = q["pages"][p];
            std::vector<std::string> refs;
            if (!page.contains("object")) continue;
            const json page_dict = resolved(objects, page["object"]);
            if (!page_dict.is_object() || !page_dict.contains("/Annots")) continue;
            const json annots = resolved(objects, page_dict["/Annots"]);
            if (!annots.is_array()) continue;
            // Applies the reader's own rule for which entries count: references that lead to a
            // dictionary. Direct entries and missing objects are left out, so that position i
            // means the same annotation on both sides.
            for (const json& a : annots)
                if (a.is_string() && a.get<std::string>().ends_with(" R"))
                    if (resolved(objects, a).is_object()) refs.push_back(a.get<std::string>());
            if (refs.empty()) continue;
            annotated = true;
            auto ours = read_page_annotations(doc, p);
            ASSERT_TRUE(ours) << file << " page " << p;
            // The loop below pairs the lists by index, so unequal sizes must stop the test before
            // an element is read out of range.
            ASSERT_EQ(ours->size(), refs.size()) << file << " page " << p;
            for (size_t i = 0; i < refs.size(); ++i) {
                const Annotation& a = (*ours)[i];
                const json d = resolved(objects, refs[i]);
                const std::string where = file.string() + " page " + std::to_string(p) + " " +
                                          refs[i];
                ++annotations;
                const json subtype = d.value("/Subtype", json());
                // qpdf writes names with their slash, which the reader drops. A missing or
                // unusable subtype is compared as an empty string.
                EXPECT_EQ(a.subtype_name.value_or(""),
                          subtype.is_string() && subtype.get<std::string>().starts_with("/")
                              ? subtype.get<std::string>().substr(1)
                              : std::string())
                    << where;
                const json rect = d.value("/Rect", json());
                // Only a four-element array must give a rectangle; other shapes are not compared.
                if (rect.is_array() && rect.size() == 4) {
                    ASSERT_TRUE(a.rect) << where;
                    for (size_t k = 0; k < 4; ++k)
                        EXPECT_NEAR((*a.rect)[k], json_number(rect[k]).value_or(0), 1e-3)
                            << where;
                }
                // The detour through signed 64 bits keeps the low 32 bits of a negative value, so
                // -1 becomes 4294967295. Converting a negative floating-point number straight to
                // an unsigned type would be undefined.
                const uint32_t flags = static_cast<uint32_t>(static_cast<uint64_t>(
                    static_cast<int64_t>(json_number(d.value("/F", json())).value_or(0))));
                EXPECT_EQ(a.flags, flags) << where;
                if (a.subtype != AnnotationSubtype::Link) continue;
                const json action = resolved(objects, d.value("/A", json()));
                if (action.is_object() && action.value("/S", json()) == "/URI") {
                    // The /URI value is deliberately not resolved. A reference has neither the
                    // "u:" nor the "b:" prefix, so it gives nothing here and is skipped, in line
                    // with the reader, which does not follow it either.
                    if (auto uri = json_string_bytes(action.value("/URI", json()))) {
                        ASSERT_TRUE(a.action) << where;
                        ASSERT_TRUE(std::holds_alternative<UriAction>(*a.action)) << where;
                        // The expected bytes pass through the same lossy UTF-8 conversion, so that
                        // invalid bytes become U+FFFD on both sides.
                        EXPECT_EQ(std::get<UriAction>(*a.action).uri,
                                  util::utf8_lossy(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(uri->data()), uri->size())))
                            << where;
                        ++uris;
                    }
                }
                const json dest = resolved(objects, d.value("/Dest", json()));
                // Only arrays that begin with a page reference are compared. Named destinations
                // and integer page numbers fail this condition.
                if (dest.is_array() && !dest.empty() && dest[0].is_string() &&
                    dest[0].get<std::string>().ends_with(" R")) {
                    ASSERT_TRUE(a.destination) << where;
                    const auto* e = std::get_if<ExplicitDestination>(&*a.destination);
                    ASSERT_TRUE(e) << where;
                    // The reader stores the object number of the page, so "4 0 R" is cut at its
                    // first space and compared as "4".
                    EXPECT_EQ(std::to_string(e->page),
                              dest[0].get<std::string>().substr(0, dest[0].get<std::string>().find(' ')))
                        << where;
                    ++destinations;
                }
            }
        }
        // The flag adds 1 for a document with at least one compared page, however many pages it
        // has.
        documents += annotated;
    }
    // The totals depend on the corpus and the stride, so they are printed and not asserted.
    std::printf("annotated documents %zu, annotations %zu, URIs %zu, destinations %zu\n",
                documents, annotations, uris, destinations);
}

} // namespace
} // namespace pdf_kiln
