// Laying the document builder's pages out as writer pages.
#include "writer/builder_composition.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "util/utf8.hpp"
#include "writer/content_stream.hpp"
#include "writer/field_text_ops.hpp"
#include "writer/object_serializer.hpp"

namespace pdf_kiln::writer {

namespace {

// Turns a document builder into writer pages and, at the end, into PDF bytes.
// compose_builder_pages moves the settings and fonts into a PdfWriter, then fills one page at a
// time with its elements, header and footer, annotations, form fields and footnotes. Form fields
// pass through add_builder_form_field, which picks a branch by field kind, builds separate entry
// lists for field and widget, and pushes the resulting record onto the page. Fonts have to be
// registered before the pages are filled, because a text field's face is set from the writer's
// font list. A page has to exist in the writer before anything is drawn on it.
template <class... F> struct Overloaded : F... { using F::operator()...; };
template <class... F> Overloaded(F...) -> Overloaded<F...>;

// The field flags are bits of /Ff and are combined with OR. The PDF standard counts bit positions
// from 1, so its position 16 for radio buttons is 1 << 15 here.
constexpr int64_t kReadOnlyFlag = 1;
constexpr int64_t kRequiredFlag = 2;
constexpr int64_t kRadioFlag = 1 << 15;
constexpr int64_t kPushButtonFlag = 1 << 16;
constexpr int64_t kComboFlag = 1 << 17;
constexpr int64_t kMultiSelectFlag = 1 << 21;

// In points, so one inch. The footnote block is stacked on top of this margin.
constexpr float kBottomMargin = 72;

Object text(std::string_view s) {
    return Object::string(encode_pdf_text_string(s));
}

// The shortest decimal that reads back as the float, so 0.85f is written 0.85.
Object real(float v) {
    // Widening the float directly would keep its binary error and give 0.8500000238418579 for
    // 0.85f. Going through the shortest text and parsing that as a double gives 0.85.
    return Object::real(std::strtod(fmt::format("{}", v).c_str(), nullptr));
}

Object rgb(const RgbColor& c) {
    return Object::array({real(c.r), real(c.g), real(c.b)});
}

// The list is taken by value, so each value can be moved out of it rather than copied.
Dictionary to_dict(DictEntries entries) {
    Dictionary d;
    for (auto& [key, value] : entries) d.insert(key, std::move(value));
    return d;
}

// The appearance defaults of a field kind.
struct Look {
    // Black border on white, one point wide and solid ("S"). A kind that wants something else
    // changes its own copy, and a caption left unset means no /CA entry.
    RgbColor border{0, 0, 0};
    RgbColor background{1, 1, 1};
    float border_width = 1;
    const char* border_style = "S";
    std::optional<std::string> caption;
};

// Push buttons differ from the default look by a light grey face and a beveled border ("B").
Look button_look() {
    return {{0, 0, 0}, {0.85f, 0.85f, 0.85f}, 1, "B", std::nullopt};
}

std::string number_text(float v) {
    return fmt::format("{}", v);
}

// Font Helv at 12 points with a black fill, where the three zeros are the red, green and blue
// operands of rg. The result is content stream syntax, not text for a reader, so callers store it
// without the text string encoding.
std::string default_appearance() {
    return fmt::format("/{} {} Tf {} {} {} rg", "Helv", number_text(12), number_text(0),
                       number_text(0), number_text(0));
}

// The normal appearance of a text field showing `value` on one line in Helvetica, as the
// field's /DA asks (12 pt, smaller when the box is lower), inside its border: what a reader
// that does not build appearances itself shows.
constexpr float kFieldInset = 2;

// The box height less the inset at top and bottom, held between 1 and 12 points. A height of 20
// gives 16 and is cut to 12, a height of 10 gives 6, and a height of 3 gives -1 and is raised to
// 1.
float field_text_size(const BoxRect& b) {
    return std::clamp(b.height - 2 * kFieldInset, 1.0f, 12.0f);
}

// Centres the text size in the box and lifts the baseline by 0.22 of the size to leave room for
// descenders, but never below the inset. Height 20 with size 12 gives 4 + 2.64 = 6.64. Height 3
// with size 1 gives 1.22, which becomes 2.
float field_baseline(const BoxRect& b, float size) {
    return std::max((b.height - size) / 2 + size * 0.22f, kFieldInset);
}

Object text_field_appearance(const BoxRect& raw, std::string_view value) {
    const BoxRect b = normalise_box(raw);
    constexpr float kInset = kFieldInset;
    const float size = field_text_size(b);
    const float baseline = field_baseline(b, size);
    // The order of the operators matters. The clip takes the rectangle just before it, and EndPath
    // then finishes that path without painting it. SaveState and RestoreState keep the clip from
    // outliving the text, and the /Tx BMC and EMC pair marks the part a reader replaces when the
    // value changes.
    const std::vector<ContentOp> ops = {op::Raw{"/Tx BMC\n"},
                                        op::SaveState{},
                                        op::Rectangle{kInset, kInset,
                                                      std::max(b.width - 2 * kInset, 0.0f),
                                                      std::max(b.height - 2 * kInset, 0.0f)},
                                        op::Clip{},
                                        op::EndPath{},
                                        op::BeginText{},
                                        op::SetFont{"Helv", size},
                                        op::SetFillRgb{0, 0, 0},
                                        op::SetTextMatrix{1, 0, 0, 1, kInset, baseline},
                                        op::ShowText{std::string(value)},
                                        op::EndText{},
                                        op::RestoreState{},
                                        op::Raw{"EMC\n"}};
    // If the operators cannot be serialized the content becomes empty, so the field still gets a
    // valid form, just one that shows nothing.
    Bytes content = serialize_content_ops(ops, GlyphRemaps{}).value_or(Bytes{});
    Dictionary font = to_dict({{"Type", Object::name("Font")},
                               {"Subtype", Object::name("Type1")},
                               {"BaseFont", Object::name("Helvetica")},
                               {"Encoding", Object::name("WinAnsiEncoding")}});
    // The key Helv must stay the same as the name given to SetFont above, since the content finds
    // its font through this resource entry.
    Dictionary resources = to_dict(
        {{"Font", Object::dictionary(to_dict({{"Helv", Object::dictionary(std::move(font))}}))}});
    // The box starts at 0,0 because the content is drawn relative to the widget's own corner, not
    // to the page. Length is read here, before the content is moved into the stream below.
    Dictionary form =
        to_dict({{"Type", Object::name("XObject")},
                 {"Subtype", Object::name("Form")},
                 {"BBox", Object::array({real(0), real(0), real(b.width), real(b.height)})},
                 {"Resources", Object::dictionary(std::move(resources))},
                 {"Length", Object::integer(static_cast<int64_t>(content.size()))}});
    return Object::stream(std::move(form), std::move(content));
}

// The face of a text field whose value Helvetica cannot show, set in the document's embedded
// fonts as the same text on a page is (shaped, in reading order), where the document has any.
std::optional<WriterFormField::PendingFace>
embedded_text_field_face(PdfWriter& writer, const BoxRect& raw, std::string_view value) {
    // Without a face the caller falls back to the plain Helvetica appearance, which is enough for
    // a value within WinAnsi and all that is possible with no embedded font.
    if (writer.font_order.empty() || !beyond_winansi(value)) return std::nullopt;
    const BoxRect b = normalise_box(raw);
    const float size = field_text_size(b);
    // Starts from the first registered font and uses the same size, inset and baseline as the
    // Helvetica appearance, so both kinds of field line up.
    std::vector<ContentOp> text = field_text_ops(writer, value, writer.font_order.front(),
                                                 kFieldInset, field_baseline(b, size), size, {});
    if (text.empty()) return std::nullopt;
    WriterFormField::PendingFace face;
    face.width = b.width;
    face.height = b.height;
    // The same frame as in text_field_appearance, opened here and closed after the text. The text
    // operators have to go in between, or they would escape the clip and the marked content.
    face.ops = {op::Raw{"/Tx BMC\n"}, op::SaveState{},
                op::Rectangle{kFieldInset, kFieldInset, std::max(b.width - 2 * kFieldInset, 0.0f),
                              std::max(b.height - 2 * kFieldInset, 0.0f)},
                op::Clip{}, op::EndPath{}};
    face.ops.insert(face.ops.end(), std::make_move_iterator(text.begin()),
                    std::make_move_iterator(text.end()));
    face.ops.push_back(op::RestoreState{});
    face.ops.push_back(op::Raw{"EMC\n"});
    return face;
}

// Returns 0 when nothing is set, which several callers use to leave /Ff out. Required and
// read-only together give 2 | 1 = 3. Push buttons pass false for honours_required because they
// hold no value that could be required.
int64_t flags(const FieldOptions& o, bool honours_required) {
    int64_t f = 0;
    if (honours_required && o.required) f |= kRequiredFlag;
    if (o.read_only) f |= kReadOnlyFlag;
    return f;
}

// The widget entries every kind but the signature field shares; /P is a placeholder the
// writer replaces with the page's own reference.
DictEntries widget(const BoxRect& raw, std::optional<std::string> appearance_state,
                   const std::optional<std::string>& tooltip, const Look& look) {
    const BoxRect b = normalise_box(raw);
    // /Rect holds two opposite corners, not an origin and a size, so a box at 100,200 that is 150
    // wide and 20 high becomes [100 200 250 220]. The 4 in /F is the Print flag, without which the
    // widget would not appear on paper.
    DictEntries w = {
        {"Type", Object::name("Annot")},
        {"Subtype", Object::name("Widget")},
        {"Rect", Object::array({real(b.x), real(b.y), real(b.x + b.width), real(b.y + b.height)})},
        {"P", Object::reference(0, 0)},
        {"F", Object::integer(4)}};
    // The state names the appearance that is currently on. Checkboxes and radio buttons pass one,
    // and the other kinds pass nothing and get no /AS.
    if (appearance_state) w.emplace_back("AS", Object::name(std::move(*appearance_state)));
    if (tooltip) w.emplace_back("TU", text(*tooltip));
    // A border width of zero or less leaves out the whole /BS entry, while the colours in /MK are
    // still written.
    if (look.border_width > 0)
        w.emplace_back("BS", dict_from_entries({{"W", real(look.border_width)},
                                                {"S", Object::name(look.border_style)}}));
    DictEntries mk = {{"BC", rgb(look.border)}, {"BG", rgb(look.background)}};
    if (look.caption) mk.emplace_back("CA", text(*look.caption));
    w.emplace_back("MK", dict_from_entries(std::move(mk)));
    return w;
}

// Adds one /AA entry for each script that is set, and no /AA at all when none is. The test is on
// the optional, so a script that is set but empty still gets an action. Scripts are passed as
// pointers to avoid copying them, so they must outlive the call.
void add_actions(
    DictEntries& field,
    std::initializer_list<std::pair<const char*, const std::optional<std::string>*>> scripts) {
    DictEntries aa;
    for (const auto& [key, script] : scripts)
        if (*script) aa.emplace_back(key, javascript_action(**script));
    if (!aa.empty()) field.emplace_back("AA", dict_from_entries(std::move(aa)));
}

Array option_strings(const std::vector<std::string>& options) {
    return text_string_objects(options);
}

// Keeps field and widget entries in two separate dictionaries. Either may be empty: a radio
// group's parent has no widget entries, and its buttons have no field entries. Links such as
// parent and has_kids are left for the caller to set afterwards.
WriterFormField record(std::string name, const char* type, DictEntries field, DictEntries w,
                       BoxRect box) {
    WriterFormField out;
    out.qualified_name = std::move(name);
    out.field_type = type;
    out.field_entries = to_dict(std::move(field));
    out.widget_entries = to_dict(std::move(w));
    (void)box;
    return out;
}

// The page must already be in the writer, since at() throws for an index that is out of range.
void push(PdfWriter& writer, size_t page_index, WriterFormField f) {
    writer.pages.at(page_index).form_fields.push_back(std::move(f));
}

void add_checkbox(PdfWriter& writer, size_t page_index, const form_field_spec::Checkbox& c,
                  const FieldOptions& o) {
    // One name serves as value, default value and widget state, so the three cannot disagree about
    // whether the box is checked.
    const char* state = c.checked ? "Yes" : "Off";
    DictEntries field = {{"FT", Object::name("Btn")},
                         {"T", text(c.name)},
                         {"V", Object::name(state)},
                         {"DV", Object::name(state)}};
    if (const int64_t f = flags(o, true)) field.emplace_back("Ff", Object::integer(f));
    Look look;
    look.caption = "4"; // ZapfDingbats check mark
    push(writer, page_index,
         record(c.name, "Btn", std::move(field), widget(c.box, state, o.tooltip, look), c.box));
}

// Writes one parent field that holds the name, value, flags and tooltip, followed by one widget
// record per option that points back to it.
void add_radio_group(PdfWriter& writer, size_t page_index, const form_field_spec::RadioGroup& g,
                     const FieldOptions& o) {
    DictEntries field = {{"FT", Object::name("Btn")}, {"T", text(g.name)}};
    const std::string value = g.selected.value_or("Off");
    field.emplace_back("V", Object::name(value));
    field.emplace_back("DV", Object::name(value));
    // The radio flag is always set, so /Ff is never zero here and needs no test. A required group
    // gets 2 | 32768 = 32770.
    field.emplace_back("Ff", Object::integer(flags(o, true) | kRadioFlag));
    if (o.tooltip) field.emplace_back("TU", text(*o.tooltip));
    WriterFormField parent = record(g.name, "Btn", std::move(field), {}, BoxRect{});
    parent.has_kids = true;
    // The parent's index is the list size just before it is pushed. Nothing may be added to the
    // page's fields between these two steps, or the kids would point at the wrong record.
    const size_t parent_index = writer.pages.at(page_index).form_fields.size();
    push(writer, page_index, std::move(parent));
    Look look;
    look.caption = "l"; // ZapfDingbats round bullet
    for (const auto& option : g.options) {
        // A button is on when its export value equals the group's selection. With "red" selected,
        // the "red" button gets the state "red" and the others get "Off". With no selection all of
        // them are "Off", matching the parent's value.
        const std::string state =
            g.selected && *g.selected == option.export_value ? option.export_value : "Off";
        // The qualified name joins group and option, so option "red" of group "colour" becomes
        // "colour_red". No tooltip is passed, because the parent already carries it.
        WriterFormField kid = record(fmt::format("{}_{}", g.name, option.export_value), "Btn", {},
                                     widget(option.box, state, std::nullopt, look), option.box);
        kid.parent = parent_index;
        push(writer, page_index, std::move(kid));
    }
}

} // namespace

Object javascript_action(std::string_view script) {
    return dict_from_entries({{"S", Object::name("JavaScript")}, {"JS", text(script)}});
}

// Keeps the order of the input and any duplicates, with one string object per text.
Array text_string_objects(const std::vector<std::string>& texts) {
    Array out;
    out.reserve(texts.size());
    for (const std::string& t : texts) out.push_back(text(t));
    return out;
}

// Appends the records for one field to the given page. Each kind has its own branch because the
// required entries, flags and supported scripts differ. The default appearance is built once up
// front and used by the kinds that show text: text fields, combo boxes and list boxes.
void add_builder_form_field(PdfWriter& writer, size_t page_index, const BuilderFormField& spec,
                            const FieldOptions& o) {
    const std::string da = default_appearance();
    std::visit(
        Overloaded{
            [&](const form_field_spec::TextField& f) {
                DictEntries field = {{"FT", Object::name("Tx")}, {"T", text(f.name)}};
                // The default is also the value the field shows until someone types.
                if (f.default_value) field.emplace_back("V", text(*f.default_value));
                if (f.default_value) field.emplace_back("DV", text(*f.default_value));
                if (const int64_t ff = flags(o, true))
                    field.emplace_back("Ff", Object::integer(ff));
                field.emplace_back("DA", Object::string(std::string_view(da)));
                // The keys are the PDF trigger names: K on each keystroke, F before the value is
                // shown, V when it changes and C to recalculate it.
                add_actions(field, {{"K", &o.keystroke},
                                    {"F", &o.format},
                                    {"V", &o.validate},
                                    {"C", &o.calculate}});
                DictEntries w = widget(f.box, std::nullopt, o.tooltip, Look{});
                std::optional<WriterFormField::PendingFace> face;
                // A non-empty default gets either an embedded font face or a ready /AP stream,
                // never both. An empty or missing default gets neither. The check for a face has
                // to come before the face is moved into the record below.
                if (f.default_value && !f.default_value->empty())
                    face = embedded_text_field_face(writer, f.box, *f.default_value);
                if (f.default_value && !f.default_value->empty() && !face)
                    w.emplace_back(
                        "AP",
                        dict_from_entries({{"N", text_field_appearance(f.box, *f.default_value)}}));
                WriterFormField r = record(f.name, "Tx", std::move(field), std::move(w), f.box);
                r.pending_face = std::move(face);
                push(writer, page_index, std::move(r));
            },
            [&](const form_field_spec::Checkbox& f) { add_checkbox(writer, page_index, f, o); },
            [&](const form_field_spec::ComboBox& f) {
                DictEntries field = {{"FT", Object::name("Ch")},
                                     {"T", text(f.name)},
                                     {"Opt", Object::array(option_strings(f.options))}};
                if (f.selected) field.emplace_back("V", text(*f.selected));
                // The combo flag is what separates this from a list box, as both are /Ch fields.
                // It makes /Ff nonzero every time, for example 2 | 131072 = 131074 for a required
                // one.
                field.emplace_back("Ff", Object::integer(flags(o, true) | kComboFlag));
                field.emplace_back("DA", Object::string(std::string_view(da)));
                add_actions(field, {{"K", &o.keystroke}, {"V", &o.validate}});
                push(writer, page_index,
                     record(f.name, "Ch", std::move(field),
                            widget(f.box, std::nullopt, o.tooltip, Look{}), f.box));
            },
            [&](const form_field_spec::RadioGroup& f) {
                add_radio_group(writer, page_index, f, o);
            },
            [&](const form_field_spec::PushButton& f) {
                // A push button keeps no value, so it has no /V, /DV or /DA, and the required
                // option is ignored.
                DictEntries field = {{"FT", Object::name("Btn")},
                                     {"T", text(f.name)},
                                     {"Ff", Object::integer(flags(o, false) | kPushButtonFlag)}};
                Look look = button_look();
                // An empty caption is treated as no caption, so /CA is left out rather than
                // written as an empty string.
                if (!f.caption.empty()) look.caption = f.caption;
                push(writer, page_index,
                     record(f.name, "Btn", std::move(field),
                            widget(f.box, std::nullopt, o.tooltip, look), f.box));
            },
            [&](const form_field_spec::ListBox& f) {
                DictEntries field = {{"FT", Object::name("Ch")},
                                     {"T", text(f.name)},
                                     {"Opt", Object::array(option_strings(f.options))}};
                if (f.selected) field.emplace_back("V", text(*f.selected));
                // Unlike the combo box there is no flag that is always set, so /Ff is left out
                // when this stays 0. Read-only with multiple selection gives 1 | 2097152 =
                // 2097153.
                int64_t ff = flags(o, true);
                if (f.multiple) ff |= kMultiSelectFlag;
                if (ff) field.emplace_back("Ff", Object::integer(ff));
                field.emplace_back("DA", Object::string(std::string_view(da)));
                add_actions(field, {{"V", &o.validate}});
                push(writer, page_index,
                     record(f.name, "Ch", std::move(field),
                            widget(f.box, std::nullopt, o.tooltip, Look{}), f.box));
            },
            [&](const form_field_spec::SignatureField& f) {
                // The value is null because nothing has been signed yet. Of the two flag options,
                // read-only alone is honoured here.
                DictEntries field = {
                    {"FT", Object::name("Sig")}, {"T", text(f.name)}, {"V", Object::null()}};
                if (o.read_only) field.emplace_back("Ff", Object::integer(kReadOnlyFlag));
                if (o.tooltip) field.emplace_back("TU", text(*o.tooltip));
                const BoxRect b = normalise_box(f.box);
                // Built by hand rather than with widget(), so a signature field gets no border
                // style, colours or print flag. /H /N turns off the highlight when it is clicked.
                DictEntries w = {{"Type", Object::name("Annot")},
                                 {"Subtype", Object::name("Widget")},
                                 {"Rect", Object::array({real(b.x), real(b.y), real(b.x + b.width),
                                                         real(b.y + b.height)})},
                                 {"P", Object::reference(0, 0)},
                                 {"H", Object::name("N")}};
                // This is set on the writer as a whole, not on the page, and stays set once any
                // signature field has been added.
                writer.has_signature_fields = true;
                push(writer, page_index,
                     record(f.name, "Sig", std::move(field), std::move(w), f.box));
            },
        },
        spec);
}

// Copies the parts that are present, in the order of the band, and skips the empty slots.
std::vector<HeaderFooterPart> collect_header_footer_parts(const HeaderFooterBand& band) {
    std::vector<HeaderFooterPart> parts;
    for (const auto& part : band.parts)
        if (part) parts.push_back(*part);
    return parts;
}

// Replaces the known fields in one pass from left to right, so "Page {page} of {pages}" on page 2
// of 10 becomes "Page 2 of 10". Inserted values are not searched again, so a title that contains
// "{page}" is printed as it is.
std::string substitute_header_footer_fields(std::string_view text,
                                            const HeaderFooterValues& values) {
    const std::string page = std::to_string(values.page_number);
    const std::string pages = std::to_string(values.page_count);
    // Each name includes its closing brace, so "{page}" cannot match the start of "{pages}" and
    // the order of the entries does not matter.
    const std::pair<std::string_view, const std::string*> fields[] = {
        {"{page}", &page},        {"{pages}", &pages},        {"{date}", &values.date},
        {"{time}", &values.time}, {"{title}", &values.title}, {"{author}", &values.author}};
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t brace = text.find('{', pos);
        if (brace == std::string_view::npos) break;
        out.append(text.substr(pos, brace - pos));
        bool matched = false;
        for (const auto& [name, value] : fields)
            if (text.substr(brace).starts_with(name)) {
                out += *value;
                pos = brace + name.size();
                matched = true;
                break;
            }
        // A brace that starts no known field is kept as plain text. Moving on by just one
        // character guarantees progress and still finds a field right behind it, so "{{page}" on
        // page 2 gives "{2".
        if (!matched) {
            out += '{';
            pos = brace + 1;
        }
    }
    // Adds what follows the last brace, which is the whole text when there was none.
    out.append(text.substr(std::min(pos, text.size())));
    return out;
}

void draw_header_footer(PdfWriter& writer, size_t index, size_t count,
                        const HeaderFooterSettings& settings, const HeaderFooterValues& values) {
    (void)count;
    WriterPage& page = writer.pages.at(index);
    const float width = page.width, height = page.height;
    const FontManager fonts;
    // Pages after the first use the regular band. The first page prefers its own band. Without one
    // it stays blank if different_first_page is set, and otherwise falls back to the regular band.
    auto choose = [&](const std::optional<HeaderFooterBand>& every,
                      const std::optional<HeaderFooterBand>& first) -> const HeaderFooterBand* {
        if (index > 0) return every ? &*every : nullptr;
        if (first) return &*first;
        if (settings.different_first_page) return nullptr;
        return every ? &*every : nullptr;
    };
    auto draw = [&](const HeaderFooterBand* band, bool header) {
        if (!band) return;
        for (const HeaderFooterPart& part : collect_header_footer_parts(*band)) {
            // Fields are filled in before measuring, because the alignment depends on the width of
            // the final text.
            std::string line = substitute_header_footer_fields(part.text, values);
            const TextStyle& style = part.style ? *part.style : band->style;
            // The width of the part is that of its widest wrapped line. A width that is not a
            // number is skipped so that it cannot spoil the position.
            float w = 0;
            for (const WrappedLine& l :
                 wrap_text_to_width(fonts, line, style.font_name, style.font_size, width))
                if (!std::isnan(l.width)) w = std::max(w, l.width);
            // Alignment 1 centres, 2 sets against the right margin, and any other value starts at
            // the left margin. On a page 612 wide with a right margin of 72, a text 100 wide
            // starts at 256 when centred and at 440 when set right.
            float x = settings.margin_left;
            if (part.alignment == 1)
                x = (width - w) * 0.5f;
            else if (part.alignment == 2)
                x = width - settings.margin_right - w;
            // The distance is measured from the nearer page edge. With a distance of 36 on a page
            // 792 high, the header sits at 756 and the footer at 36.
            const float y = header ? height - band->distance : band->distance;
            const BoxRect box = normalise_box({x, y, w, style.font_size});
            TextContent t;
            t.text = std::move(line);
            t.font_name = style.font_name;
            t.font_size = style.font_size;
            t.x = box.x;
            t.y = box.y;
            t.width = box.width;
            t.height = box.height;
            t.color = style.color;
            t.font_weight = style.bold ? 700 : 400;
            // Marks the text as pagination, so that it is not taken for part of the document's
            // real content.
            t.artifact = header ? ArtifactKind::PaginationHeader : ArtifactKind::PaginationFooter;
            WriterPage::add_element(writer, index, ContentElement(std::move(t)));
        }
    };
    draw(choose(settings.header, settings.first_header), true);
    draw(choose(settings.footer, settings.first_footer), false);
}

// Draws a short rule with the notes below it. The block grows upwards from the bottom margin, so
// all notes are broken into lines and counted before anything is placed.
void draw_footnotes(PdfWriter& writer, size_t index, const std::vector<PageFootnote>& notes,
                    bool tagged) {
    if (notes.empty()) return;
    const float width = writer.pages.at(index).width;
    const FontManager fonts;
    // A note longer than the line goes on under itself, never past the right margin.
    std::vector<std::vector<std::string>> lines;
    size_t count = 0;
    for (const PageFootnote& note : notes) {
        // One entry per note, so lines[n] always belongs to notes[n]. The drawing loop relies on
        // this to find the marker.
        lines.push_back(footnote_block_lines(fonts, {note}, width));
        count += lines.back().size();
    }
    const float s = footnote_block_height(count) + kBottomMargin;
    // The rule starts at 72 and ends at a third of the page width, or at the right margin if that
    // comes first. A page 612 wide gives the smaller of 204 and 540, so 204.
    float x2 = std::min(width / 3, width - 72);
    if (std::isnan(x2)) x2 = width / 3;
    PathContent rule;
    rule.segments = {op::MoveTo{72, s}, op::LineTo{x2, s}};
    rule.stroke_color = RgbColor{0.3f, 0.3f, 0.3f};
    rule.line_width = 0.5f;
    rule.artifact = ArtifactKind::Layout;
    WriterPage::add_element(writer, index, ContentElement(std::move(rule)));
    // The first line sits one text size and a gap of 4 points below the rule, and each further
    // line moves down by kFootnoteAdvance, across notes as well as within one.
    float y = s - 4 - kFootnoteSize;
    for (size_t n = 0; n < notes.size(); ++n) {
        for (std::string& text : lines[n]) {
            const BoxRect box = normalise_box({72, y, width - 144, kFootnoteSize});
            TextContent t;
            t.text = std::move(text);
            t.font_name = "Helvetica";
            t.font_size = kFootnoteSize;
            t.x = box.x;
            t.y = box.y;
            t.width = box.width;
            t.height = box.height;
            // In a tagged document each line is wrapped in its own Note node, which takes its
            // alternative text from the note's marker. The bounds are copied from the box because
            // the text is moved into the node.
            if (tagged) {
                StructureNode wrapper;
                wrapper.struct_type = "Note";
                wrapper.alt_text = fmt::format("Footnote {}", notes[n].marker);
                wrapper.bbox = std::array<float, 4>{box.x, box.y, box.width, box.height};
                wrapper.children.emplace_back(std::move(t));
                WriterPage::add_element(writer, index, ContentElement(std::move(wrapper)));
            } else {
                WriterPage::add_element(writer, index, ContentElement(std::move(t)));
            }
            y -= kFootnoteAdvance;
        }
    }
}

// Takes the builder by value because it is used up: settings, fonts and scripts are moved out, and
// each page is emptied once it has been laid out.
PdfWriter compose_builder_pages(DocumentBuilder builder) {
    WriterConfig config;
    config.custom_info = std::move(builder.custom_info);
    // Only values that were set are passed on, so the writer's own defaults stay in place for the
    // rest.
    if (builder.title) config.title = std::move(builder.title);
    if (builder.author) config.author = std::move(builder.author);
    if (builder.subject) config.subject = std::move(builder.subject);
    if (builder.keywords) config.keywords = std::move(builder.keywords);
    if (builder.creator) config.creator = std::move(builder.creator);
    if (builder.version) config.version = std::move(*builder.version);
    if (builder.language) config.lang = std::move(builder.language);
    if (builder.open_script) config.open_action_js = std::move(builder.open_script);
    config.compress = builder.compress;
    config.tagged = builder.tagged;
    const bool tagged = builder.tagged;
    PdfWriter writer(std::move(config));
    writer.text_in_logical_order = true;

    // Maps the name used in the builder to the resource name the writer hands out. If two fonts
    // share a name, both are added but the alias points to the later one.
    for (EmbeddedBuilderFont& f : builder.fonts) {
        std::string resource = writer.add_embedded_font(std::move(f.font));
        writer.font_aliases.insert_or_assign(std::move(f.name), std::move(resource));
    }
    builder.fonts.clear();
    if (builder.outline) writer.outline_items = std::move(builder.outline);
    if (builder.page_labels) writer.page_labels = std::move(builder.page_labels);

    const size_t count = builder.pages.size();
    writer.pages.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        BuilderPage& page = builder.pages[i];
        writer.pages.emplace_back(sane_page_extent(page.width), sane_page_extent(page.height));
        {
            WriterPage& out = writer.pages.back();
            // Maps 0, 1 and 2 to R, C and S, the PDF tab orders by row, by column and by
            // structure. A larger number is ignored, which also keeps the index inside the string.
            if (page.tab_order && *page.tab_order <= 2) out.tab_order = U"RCS"[*page.tab_order];
            out.open_js = std::move(page.open_script);
            out.close_js = std::move(page.close_script);
        }
        for (const ContentElement& element : page.elements)
            WriterPage::add_element(writer, i, element);
        if (builder.header_footer) {
            // Page numbers start at 1 while the index starts at 0. Title and author are read back
            // from the writer's configuration because they were moved out of the builder earlier.
            HeaderFooterValues values = collect_header_footer_values(i + 1, count);
            values.title = writer.config.title.value_or("");
            values.author = writer.config.author.value_or("");
            draw_header_footer(writer, i, count, *builder.header_footer, values);
        }
        for (const WriterAnnotation& a : page.annotations) writer.pages[i].annotations.push_back(a);
        const FieldOptions none;
        // Options are matched to fields by position. A field beyond the end of the options list
        // gets the defaults.
        for (size_t k = 0; k < page.form_fields.size(); ++k)
            add_builder_form_field(writer, i, page.form_fields[k],
                                   k < page.field_options.size() ? page.field_options[k] : none);
        // Footnotes are the last thing drawn on the page, and end_text follows once no more
        // elements will be added.
        draw_footnotes(writer, i, page.footnotes, tagged);
        writer.pages[i].end_text();
        // Release the page's content as soon as it is composed.
        page = BuilderPage{};
    }
    return writer;
}

// Composes the pages, then writes the document into memory. An error from writing is passed on to
// the caller, and the bytes are taken from the cursor only after success, so a partial file is
// never returned.
Result<Bytes> compose_and_write_pdf_bytes(DocumentBuilder builder) {
    PdfWriter writer = compose_builder_pages(std::move(builder));
    ByteCursor cursor;
    if (auto ok = write_document(std::move(writer), cursor); !ok) return fail(ok.error());
    return cursor.take_bytes();
}

} // namespace pdf_kiln::writer
