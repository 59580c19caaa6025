// The form as the editor reads it (qualified names, values, the guard against cyclic and
// over-deep field trees) and the values a save writes into it, read back from the saved file.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "document/open_from_bytes.hpp"
#include "editor/full_rewrite_save.hpp"
#include "support/editor_checks.hpp"
#include "support/pdf_builder.hpp"

namespace pdf_kiln {
namespace {

using kiln_test::PdfBuilder;

// A text field, a radio group (one widget by reference, one given directly), a check box whose
// on-state is /On, a field given directly in /Fields, a parent with two kids and a field that
// lists itself among its kids.
Bytes form_pdf(std::string_view acroform_in_catalog = "") {
    PdfBuilder b;
    // By default the form is an object of its own. Text passed in is written into the catalog
    // instead, and object 5 is then still in the file but the catalog no longer leads to it.
    if (acroform_in_catalog.empty())
        b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 5 0 R >>");
    else
        b.object(
            1, fmt::format("<< /Type /Catalog /Pages 2 0 R /AcroForm {} >>", acroform_in_catalog));
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3,
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [6 0 R 8 0 R 9 0 R] >>");
    // The fourth entry has no object number, so reading and saving must reach it through its place
    // in the array.
    b.object(5, "<< /Fields [6 0 R 7 0 R 9 0 R << /FT /Tx /T (direct) /V (d0) >> 12 0 R 13 0 R] "
                "/DA (/Helv 0 Tf 0 g) >>");
    // Holds values the reader has to filter: a dash array with a fraction in it and a background
    // with one gray component.
    b.object(6, "<< /FT /Tx /T (name) /V (old) /Subtype /Widget /Rect [10 10 100 30] /P 3 0 R "
                "/Ff 2 /MaxLen 20 /BS << /W 2 /S /D /D [3 1.5 2] >> /MK << /BG [0.5] /BC [1 0 0] "
                "/CA (x) >> >>");
    // Each widget's on-state is known only from the keys of its /AP /N: /A for object 8 and /B for
    // the one written in place.
    b.object(7, "<< /FT /Btn /Ff 49152 /T (choice) /V /Off /Kids [8 0 R << /Subtype /Widget "
                "/Parent 7 0 R /AP << /N << /B 20 0 R /Off 20 0 R >> >> /AS /Off >>] >>");
    b.object(8, "<< /Subtype /Widget /Parent 7 0 R /Rect [0 0 10 10] /AP << /N << /A 20 0 R "
                "/Off 20 0 R >> >> /AS /Off >>");
    b.object(9, "<< /FT /Btn /T (agree) /V /Off /AS /Off /Subtype /Widget /Rect [0 0 9 9] /AP << "
                "/N << /On 20 0 R /Off 20 0 R >> >> >>");
    // Has a name and kids but no /FT. Its name becomes the prefix of theirs, giving a.b and a.c.
    b.object(12, "<< /T (a) /Kids [14 0 R 15 0 R] >>");
    b.object(13, "<< /T (loop) /FT /Tx /Kids [13 0 R] >>");
    b.object(14, "<< /T (b) /FT /Tx /Parent 12 0 R >>");
    b.object(15, "<< /T (c) /FT /Ch /V /Yes /Parent 12 0 R >>");
    // One empty appearance serves every state, since the tests look at the state names and not at
    // what is drawn.
    b.stream(20, "/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "");
    b.finish_classic();
    return b.data();
}

DocumentEditor editor_of(const Bytes& bytes) {
    return kiln_test::editor_of_bytes(bytes);
}

// Reads back what a save writes. It can be called more than once on the same editor, which lets a
// test change values between two saves.
std::unique_ptr<PdfDocument> saved(DocumentEditor& e) {
    auto bytes = save_to_bytes(e, SaveOptions{});
    if (!bytes) throw std::runtime_error(bytes.error().message());
    auto doc = open_document_from_bytes(*bytes);
    if (!doc) throw std::runtime_error(doc.error().message());
    return std::move(*doc);
}

// The dictionary `value` is or refers to.
Dictionary dict_of(const PdfDocument& doc, const Object* value) {
    // Throwing here lets the helpers below be chained: a missing entry ends the test with a
    // message instead of a null dereference.
    if (!value) throw std::runtime_error("entry missing");
    // A direct value is wrapped in the same Result as a loaded one, so a single check covers both.
    // The dictionary is returned by value and does not depend on the loaded object.
    auto o =
        value->as_reference() ? doc.load_object(*value->as_reference()) : Result<Object>(*value);
    if (!o || !o->as_dict()) throw std::runtime_error("not a dictionary");
    return *o->as_dict();
}

// A save numbers its objects afresh: they are found from the catalog.
Dictionary catalog_of(const PdfDocument& doc) {
    return dict_of(doc, doc.trailer().as_dict()->get("Root"));
}

// Works for a form in its own object and for one held in the catalog, because dict_of accepts
// both.
Dictionary form_of(const PdfDocument& doc) {
    return dict_of(doc, catalog_of(doc).get("AcroForm"));
}

// Entry `i` of the form's /Fields.
Dictionary field_of(const PdfDocument& doc, size_t i) {
    // The copy is kept in a local because `fields` points into it.
    const Dictionary form = form_of(doc);
    const Array* fields = form.get_array("Fields");
    if (!fields || i >= fields->size()) throw std::runtime_error("field missing");
    return dict_of(doc, &(*fields)[i]);
}

// Kid `i` of `parent`.
Dictionary kid_of(const PdfDocument& doc, const Dictionary& parent, size_t i) {
    const Array* kids = parent.get_array("Kids");
    if (!kids || i >= kids->size()) throw std::runtime_error("kid missing");
    return dict_of(doc, &(*kids)[i]);
}

// The placeholder makes a missing name show up as a readable mismatch, where dereferencing the
// null pointer would crash.
std::string name_of(const Dictionary& d, std::string_view key) {
    const std::string* n = d.get_name(key);
    return n ? *n : "<none>";
}

TEST(FormFields, ReadsTheTreeWithQualifiedNames) {
    DocumentEditor e = editor_of(form_pdf());
    auto fields = read_acroform_fields(e);
    ASSERT_TRUE(fields) << fields.error().message();
    std::vector<std::string> names;
    for (const FieldInfo& f : *fields) names.push_back(f.name);
    // Kids come before their parent, so a.b and a.c precede a. The nameless widgets of the radio
    // group add no entries, and the field that is its own kid is listed once.
    EXPECT_EQ(names, (std::vector<std::string>{"name", "choice", "agree", "direct", "a.b", "a.c",
                                               "a", "loop"}));
    const FieldInfo& text = (*fields)[0];
    EXPECT_EQ(text.value, FieldValue(std::string("old")));
    EXPECT_EQ(text.flags, std::optional<uint32_t>(2));
    EXPECT_EQ(text.max_len, std::optional<uint32_t>(20));
    ASSERT_TRUE(text.border);
    EXPECT_EQ(text.border->style, BorderStyle::Dashed);
    // The source says [3 1.5 2]. The fraction is dropped, not rounded, which leaves 3 and 2.
    EXPECT_EQ(text.border->dash, std::optional<std::vector<int32_t>>(std::vector<int32_t>{3, 2}));
    ASSERT_TRUE(text.appearance);
    EXPECT_FALSE(text.appearance->background); // gray counts as absent
    EXPECT_EQ(text.appearance->border_color, (std::optional<Rgb>{{1, 0, 0}}));
    EXPECT_EQ(text.appearance->normal_caption, std::optional<std::string>("x"));
    EXPECT_EQ(text.object_ref, (std::optional<ObjectRef>{{6, 0}}));
    EXPECT_EQ((*fields)[2].value, FieldValue(false));                      // /Off of a button
    EXPECT_EQ((*fields)[5].value, FieldValue(FieldValueName{"Yes"}));      // /Yes of a choice
    EXPECT_EQ((*fields)[6].field_type, (FieldType{FieldKind::Other, ""})); // intermediate
    // A field written directly in /Fields has no object number to report, so its location is what
    // identifies it.
    EXPECT_FALSE((*fields)[3].object_ref);
    EXPECT_TRUE((*fields)[3].location);

    // The field type decides what a name means: /On is true for a button but stays the name On for
    // a text field. In an array only strings and names count, so (a) 1 /b gives a and b, and a
    // lone integer reads as empty.
    struct Case {
        Object object;
        FieldType type;
        FieldValue value;
    } cases[] = {
        {Object::name("On"), {FieldKind::Button, ""}, true},
        {Object::name("No"), {FieldKind::Button, ""}, false},
        {Object::name("On"), {FieldKind::Text, ""}, FieldValueName{"On"}},
        {Object::boolean(true), {FieldKind::Text, ""}, true},
        {Object::string("t"), {FieldKind::Choice, ""}, std::string("t")},
        {Object::array({Object::string("a"), Object::integer(1), Object::name("b")}),
         {FieldKind::Choice, ""},
         std::vector<std::string>{"a", "b"}},
        {Object::integer(3), {FieldKind::Text, ""}, FieldValueEmpty{}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_field_value(c.object, c.type), c.value);

    // A document without a form has no fields.
    PdfBuilder b;
    // The form dictionary is there but has no /Fields. That reads as an empty list, not as an
    // error.
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << >> >>");
    b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.finish_classic();
    DocumentEditor plain = editor_of(b.data());
    ASSERT_TRUE(read_acroform_fields(plain));
    EXPECT_TRUE(read_acroform_fields(plain)->empty());
    // Setting a value does not create a field: a name the form lacks is an error that repeats the
    // name.
    auto missing = plain.set_form_field_value("x", std::string("v"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "Invalid PDF: Form field not found: x");
}

TEST(FormFields, OverDeepTreesEndInAnError) {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [10 0 R] >> >>");
    b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    // Objects 10 to 199 each have the next one as their only kid, and 200 ends the chain, 191
    // levels in all. No object repeats, so a check for cycles alone would not stop the descent.
    for (uint32_t i = 10; i < 200; ++i)
        b.object(i, fmt::format("<< /T (f{}) /FT /Tx /Kids [{} 0 R] >>", i, i + 1));
    b.object(200, "<< /T (leaf) /FT /Tx >>");
    b.finish_classic();
    DocumentEditor e = editor_of(b.data());
    auto fields = read_acroform_fields(e);
    // The whole read fails, with no partial list. The self-referring field of the main fixture, by
    // contrast, is read without an error.
    ASSERT_FALSE(fields);
    EXPECT_EQ(fields.error().message(), "Invalid PDF: Form field tree is too deep");
}

TEST(FormFields, SavedValuesAndButtonStates) {
    DocumentEditor e = editor_of(form_pdf());
    // A refused name must leave no trace: the editor stays unmodified and no pending value is
    // stored for the save.
    auto unknown = e.set_form_field_value("Name", std::string("x")); // case matters
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "Invalid PDF: Form field not found: Name");
    EXPECT_FALSE(e.is_modified());
    EXPECT_TRUE(e.form_fields.empty());

    ASSERT_TRUE(e.set_form_field_value("name", std::string("New text")));
    // Button values are given as plain strings here. The save has to turn them into names and
    // choose the matching widget states.
    ASSERT_TRUE(e.set_form_field_value("choice", std::string("B")));
    ASSERT_TRUE(e.set_form_field_value("agree", std::string("Yes")));
    ASSERT_TRUE(e.set_form_field_value("direct", std::string("dv")));
    ASSERT_TRUE(e.set_form_field_value("loop", std::string("L")));
    EXPECT_TRUE(e.is_modified());
    EXPECT_TRUE(e.forms_dirty);

    auto doc = saved(e);
    // The index follows /Fields, not the list read_acroform_fields returns. The field "loop" is
    // entry 5 here but element 7 there, since that list also holds a.b and a.c.
    const Dictionary text = field_of(*doc, 0);
    EXPECT_EQ(*text.get("V")->as_string(), Bytes({'N', 'e', 'w', ' ', 't', 'e', 'x', 't'}));
    // Appearance states belong to buttons, so a text field must not gain one.
    EXPECT_FALSE(text.contains("AS"));
    const Dictionary radio = field_of(*doc, 1);
    EXPECT_EQ(name_of(radio, "V"), "B");
    EXPECT_EQ(name_of(kid_of(*doc, radio, 0), "AS"), "Off"); // offers /A only
    // Taking the dictionary straight from the array also checks that this kid is still written in
    // place and was not turned into a reference.
    const Dictionary* direct_kid = (*radio.get_array("Kids"))[1].as_dict();
    ASSERT_TRUE(direct_kid);
    EXPECT_EQ(name_of(*direct_kid, "AS"), "B");
    const Dictionary check = field_of(*doc, 2);
    EXPECT_EQ(name_of(check, "V"), "On"); // Yes becomes the box's own on-state
    EXPECT_EQ(name_of(check, "AS"), "On");
    const Dictionary form = form_of(*doc);
    // The flag asks viewers to rebuild field appearances, needed because the values have changed.
    EXPECT_EQ(form.get("NeedAppearances")->as_bool(), std::optional<bool>(true));
    const Dictionary* direct = (*form.get_array("Fields"))[3].as_dict();
    ASSERT_TRUE(direct);
    EXPECT_EQ(*direct->get("V")->as_string(), Bytes({'d', 'v'}));
    // The field lists itself among its kids, so this also shows that the save finishes on a cycle.
    EXPECT_EQ(*field_of(*doc, 5).get("V")->as_string(), Bytes({'L'}));

    // A second value for the radio group moves the state to the other widget; Off clears it.
    ASSERT_TRUE(e.set_form_field_value("choice", std::string("A")));
    // The box offers /On and /Off. Here Off must reach both /V and /AS, replacing the On from the
    // first save.
    ASSERT_TRUE(e.set_form_field_value("agree", std::string("Off")));
    // The same editor is saved a second time, so values set after one save must appear in the
    // next.
    auto again = saved(e);
    const Dictionary radio_again = field_of(*again, 1);
    EXPECT_EQ(name_of(kid_of(*again, radio_again, 0), "AS"), "A");
    EXPECT_EQ(name_of(*(*radio_again.get_array("Kids"))[1].as_dict(), "AS"), "Off");
    EXPECT_EQ(name_of(field_of(*again, 2), "AS"), "Off");
    EXPECT_EQ(name_of(field_of(*again, 2), "V"), "Off");
}

TEST(FormFields, FormHeldInTheCatalogGetsNeedAppearancesThere) {
    // Only object 6 is listed, and the form has no object number of its own, so the save must
    // change the catalog to alter it.
    DocumentEditor e = editor_of(form_pdf("<< /Fields [6 0 R] >>"));
    ASSERT_TRUE(e.set_form_field_value("name", std::string("v")));
    auto doc = saved(e);
    const Dictionary catalog = catalog_of(*doc);
    // Read with get_dict from the catalog, not through form_of, to show that the form is still
    // held there after the save.
    const Dictionary* form = catalog.get_dict("AcroForm");
    ASSERT_TRUE(form);
    EXPECT_EQ(form->get("NeedAppearances")->as_bool(), std::optional<bool>(true));
    EXPECT_EQ(*field_of(*doc, 0).get("V")->as_string(), Bytes({'v'}));
}

} // namespace
} // namespace pdf_kiln
