// Hand-written rather than through a JSON library: the member order, the omitted members and
// the escapes are fixed to the byte, and no tree of values is built on the way.
#include "ir_json.hpp"

#include <array>
#include <charconv>
#include <string_view>
#include <type_traits>
#include <unordered_map>

namespace office_kiln {

namespace {

// The tables from here to kRunAligns are indexed by the numeric value of an enumerator, so their
// entries must stand in the order of the enum. An enumerator added in the middle of an enum shifts
// the names after it unless its table gets the new name at the same place.
constexpr std::array<std::string_view, 4> kBreakTypes = {"continuous", "next_page", "even_page",
                                                         "odd_page"};
constexpr std::array<std::string_view, 5> kAlignments = {"left", "center", "right", "justify",
                                                         "distribute"};
constexpr std::array<std::string_view, 3> kTableAlignments = {"left", "center", "right"};
constexpr std::array<std::string_view, 3> kVerticalAligns = {"top", "center", "bottom"};
constexpr std::array<std::string_view, 3> kTextDirections = {"lr_tb", "tb_rl", "bt_lr"};
constexpr std::array<std::string_view, 10> kBorderStyles = {
    "none",   "single", "thick",          "double", "dotted",
    "dashed", "wave",   "dash_small_gap", "outset", "inset"};
constexpr std::array<std::string_view, 9> kListStyles = {
    "bullet",      "decimal", "lower_roman", "upper_roman", "lower_alpha",
    "upper_alpha", "dash",    "square",      "circle"};
constexpr std::array<std::string_view, 7> kImageFormats = {"png", "jpeg", "gif", "tiff",
                                                           "bmp", "emf",  "wmf"};
constexpr std::array<std::string_view, 4> kAnchors = {"page", "margin", "column", "paragraph"};
constexpr std::array<std::string_view, 6> kWraps = {"square",         "tight",  "through",
                                                    "top_and_bottom", "behind", "in_front"};
constexpr std::array<std::string_view, 4> kShapeKinds = {"line", "rect", "ellipse", "polygon"};
constexpr std::array<std::string_view, 10> kUnderlines = {
    "single",   "double",       "thick", "dotted", "dash",
    "dot_dash", "dot_dot_dash", "wave",  "words",  "none"};
constexpr std::array<std::string_view, 3> kRunAligns = {"superscript", "subscript", "baseline"};
// Used as member names instead of values: a paragraph's line spacing is an object whose only key
// is the rule.
constexpr std::array<std::string_view, 4> kSpacingRules = {"auto", "multiple", "exact", "at_least"};

// Writes JSON text straight into the buffer as the IR arrives, so the output is well-formed only
// if the calls come in order: begin_document, then for each section begin_section, its elements
// and tables, end_section, and at last end_document. A begin method leaves brackets open for its
// end method to close. A table may come whole through element or as begin_table, table_row and
// end_table; both ways end in row_body and table_rest, which keeps their members and order the
// same.
class JsonWriter final : public IrSink {
public:
    explicit JsonWriter(core::TextBuffer& out) : out_(out) {}

    void begin_document(const IrMetadata& m) override {
        raw("{\"metadata\":");
        metadata(m);
        // This array stays open while sections are written; end_document closes it together with
        // the document object, so a document without sections still ends as "sections":[]}.
        raw(",\"sections\":[");
        first_section_ = true;
    }

    void begin_section(const std::optional<std::string>& title) override {
        // The comma goes before an item, not after it, because while streaming it is not known
        // whether another one follows.
        if (!first_section_) raw(",");
        first_section_ = false;
        raw("{");
        key("title");
        opt_string(title);
        next("elements");
        raw("[");
        // The section's elements are its first level, as when the list is written whole.
        depth_ = 1;
        first_element_ = true;
    }

    // Also takes tables that come whole; those go through element_body and leave first_row_ alone.
    void element(const Element& e) override {
        element_separator();
        element_value(e);
    }

    // Opens the table object as far as its rows array. One first_row_ flag is enough because
    // streamed tables do not nest: a table inside a cell is written by element_body, which counts
    // its rows with a local index.
    void begin_table() override {
        element_separator();
        begin_element("table");
        next("rows");
        raw("[");
        first_row_ = true;
    }

    void table_row(const IrTableRow& row) override {
        if (!first_row_) raw(",");
        first_row_ = false;
        row_body(row);
    }

    // `rest` supplies the members that follow the rows; the rows it may hold itself are not read
    // here.
    void end_table(const IrTable& rest) override {
        raw("]");
        table_rest(rest);
    }

    void end_section(const IrSection& s) override {
        raw("]");
        // Headers and footers are element lists of their own beside the section's body, so they
        // start from 0 and elements raises the level to 1 for them, the same level begin_section
        // gives the body.
        depth_ = 0;
        section_rest(s);
    }

    void end_document() override { raw("]}"); }

private:
    // Shared by element and begin_table, so the commas come out right however streamed tables and
    // whole elements are mixed. It must run before anything of the new element is written.
    void element_separator() {
        if (!first_element_) raw(",");
        first_element_ = false;
    }

    void raw(std::string_view s) { out_.append(s); }
    // The name is written without escaping, so it must hold nothing that JSON escapes. Callers
    // pass literals or an entry of kSpacingRules.
    void key(std::string_view k) {
        out_.push_back('"');
        out_.append(k);
        out_.append("\":");
    }
    // A member after the first of its object.
    void next(std::string_view k) {
        out_.push_back(',');
        key(k);
    }

    // to_chars ignores the locale and writes a byte-sized integer as digits, not as a character.
    // The longest 64-bit integer takes 20 characters, sign included, so it fits the buffer and the
    // error code is not looked at.
    template <class T> void number(T v) {
        std::array<char, 24> buf{};
        auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v);
        out_.append(std::string_view(buf.data(), static_cast<size_t>(r.ptr - buf.data())));
    }
    void boolean(bool b) { raw(b ? "true" : "false"); }
    void null() { raw("null"); }

    // Copies stretches of plain bytes in one go and stops only at bytes that JSON requires to be
    // escaped. For a"b the quote at index 1 flushes a, writes the escaped quote and sets run to 2;
    // the b goes out after the loop. Bytes from 0x80 up pass unchanged, so UTF-8 text stays as it
    // is and is not checked.
    void string(std::string_view s) {
        static constexpr char kHex[] = "0123456789abcdef";
        out_.push_back('"');
        size_t run = 0;
        for (size_t i = 0; i < s.size(); ++i) {
            const auto c = static_cast<unsigned char>(s[i]);
            if (c >= 0x20 && c != '"' && c != '\\') continue;
            out_.append(s.substr(run, i - run));
            run = i + 1;
            switch (c) {
            case '"': raw("\\\""); break;
            case '\\': raw("\\\\"); break;
            case 0x08: raw("\\b"); break;
            case 0x09: raw("\\t"); break;
            case 0x0A: raw("\\n"); break;
            case 0x0C: raw("\\f"); break;
            case 0x0D: raw("\\r"); break;
            default:
                raw("\\u00");
                out_.push_back(kHex[c >> 4]);
                out_.push_back(kHex[c & 15]);
            }
        }
        // When the last byte was escaped, run equals the size; substr allows that and gives an
        // empty view.
        out_.append(s.substr(run));
        out_.push_back('"');
    }

    // The index is not checked, so `v` must be an enumerator that has an entry in `names`.
    template <class E, size_t N> void name(E v, const std::array<std::string_view, N>& names) {
        string(names[static_cast<size_t>(v)]);
    }

    // An unset value is written as null instead of dropping the member, since the name is already
    // in the buffer by the time this runs. `f` gets the value itself and writes it.
    template <class T, class F> void opt(const std::optional<T>& v, F&& f) {
        if (v)
            f(*v);
        else
            null();
    }
    // OptBox is a type of its own that the overload above would not match; the result is the same.
    template <class T, class F> void opt(const OptBox<T>& v, F&& f) {
        if (v)
            f(*v);
        else
            null();
    }
    template <class T> void opt_number(const std::optional<T>& v) {
        opt(v, [&](T x) { number(x); });
    }
    void opt_string(const std::optional<std::string>& v) {
        opt(v, [&](const std::string& s) { string(s); });
    }
    void opt_string(const OptString& v) {
        if (v)
            string(*v);
        else
            null();
    }
    template <class E, size_t N>
    void opt_name(const std::optional<E>& v, const std::array<std::string_view, N>& names) {
        opt(v, [&](E x) { name(x, names); });
    }

    // An array in the order red, green, blue, so pure red with channels 255, 0 and 0 is [255,0,0].
    void rgb(const RgbColor& c) {
        raw("[");
        number(c.red);
        raw(",");
        number(c.green);
        raw(",");
        number(c.blue);
        raw("]");
    }
    void opt_rgb(const std::optional<RgbColor>& c) {
        opt(c, [&](const RgbColor& x) { rgb(x); });
    }

    template <class T> void number_array(const std::vector<T>& v) {
        raw("[");
        for (size_t i = 0; i < v.size(); ++i) {
            if (i) raw(",");
            number(v[i]);
        }
        raw("]");
    }

    // Unset texts become null and missing keywords an empty array, so the object has the same
    // members in the same order for each document.
    void metadata(const IrMetadata& m) {
        raw("{");
        key("format");
        string(format_name(m.format));
        next("title");
        opt_string(m.title);
        next("author");
        opt_string(m.author);
        next("subject");
        opt_string(m.subject);
        next("keywords");
        raw("[");
        for (size_t i = 0; i < m.keywords.size(); ++i) {
            if (i) raw(",");
            string(m.keywords[i]);
        }
        raw("]");
        next("created");
        opt_string(m.created);
        next("modified");
        opt_string(m.modified);
        next("description");
        opt_string(m.description);
        raw("}");
    }

    // Keeps two cases apart: a section without this header or footer gets null, one whose header
    // or footer holds nothing gets an object with an empty content array.
    void header_footer(const std::optional<HeaderFooter>& h) {
        opt(h, [&](const HeaderFooter& x) {
            raw("{");
            key("content");
            elements(x.content);
            raw("}");
        });
    }

    // The members of a section after its elements.
    void section_rest(const IrSection& s) {
        // Starts with a comma because title and elements stand before it in the same object. The
        // closing brace at the end of this method is the section's own, opened in begin_section.
        next("page_setup");
        opt(s.page_setup, [&](const PageSetup& p) {
            raw("{");
            key("width_twips");
            number(p.width_twips);
            next("height_twips");
            number(p.height_twips);
            next("margin_top_twips");
            number(p.margin_top_twips);
            next("margin_bottom_twips");
            number(p.margin_bottom_twips);
            next("margin_left_twips");
            number(p.margin_left_twips);
            next("margin_right_twips");
            number(p.margin_right_twips);
            next("landscape");
            boolean(p.landscape);
            next("header_distance_twips");
            number(p.header_distance_twips);
            next("footer_distance_twips");
            number(p.footer_distance_twips);
            raw("}");
        });
        next("columns");
        opt(s.columns, [&](const SectionColumns& c) {
            raw("{");
            key("count");
            number(c.count);
            next("space_twips");
            opt_number(c.space_twips);
            next("separator");
            boolean(c.separator);
            next("column_widths_twips");
            number_array(c.column_widths_twips);
            raw("}");
        });
        next("break_type");
        name(s.break_type, kBreakTypes);
        next("header");
        header_footer(s.header);
        next("footer");
        header_footer(s.footer);
        next("first_page_header");
        header_footer(s.first_page_header);
        next("first_page_footer");
        header_footer(s.first_page_footer);
        next("even_page_header");
        header_footer(s.even_page_header);
        next("even_page_footer");
        header_footer(s.even_page_footer);
        // Left out when unset, unlike the members before it, which are written as null. A reader
        // must therefore accept a section without this name.
        if (s.background_rgb) {
            next("background_rgb");
            rgb(*s.background_rgb);
        }
        raw("}");
    }

    void elements(const Elements& list) {
        raw("[");
        // At the limit the children are dropped but the brackets are still written, so the text
        // stays valid JSON and recursion ends. depth_ is raised once for the whole list, so
        // siblings share a level. Images dropped here are not counted by image_data either.
        if (depth_ < kMaxIrDepth) {
            ++depth_;
            for (size_t i = 0; i < list.size(); ++i) {
                if (i) raw(",");
                element_value(list[i]);
            }
            --depth_;
        }
        raw("]");
    }

    void frame(const FramePosition& f) {
        raw("{");
        key("x_twips");
        number(f.x_twips);
        next("y_twips");
        number(f.y_twips);
        next("width_twips");
        number(f.width_twips);
        next("height_twips");
        number(f.height_twips);
        raw("}");
    }

    // A side that is not set is null, while a side set to have no line is an object with the style
    // "none"; the two must not be merged.
    void border_side(const std::optional<BorderSide>& b) {
        opt(b, [&](const BorderSide& s) {
            raw("{");
            key("style");
            name(s.style, kBorderStyles);
            next("color");
            opt_rgb(s.color);
            next("size");
            opt_number(s.size);
            next("space");
            opt_number(s.space);
            raw("}");
        });
    }

    // Serves whole tables and single cells alike, so a cell's border carries the inside_h and
    // inside_v members too.
    void table_borders(const OptBox<TableBorders>& b) {
        opt(b, [&](const TableBorders& t) {
            raw("{");
            key("top");
            border_side(t.top);
            next("bottom");
            border_side(t.bottom);
            next("left");
            border_side(t.left);
            next("right");
            border_side(t.right);
            next("inside_h");
            border_side(t.inside_h);
            next("inside_v");
            border_side(t.inside_v);
            raw("}");
        });
    }

    // Each item is written by the inline_item overload for the type it holds, so a new kind of
    // inline content needs an overload here. Order is kept and neighbouring runs are not merged.
    void inlines(const std::vector<InlineContent>& content) {
        raw("[");
        for (size_t i = 0; i < content.size(); ++i) {
            if (i) raw(",");
            std::visit([&](const auto& v) { inline_item(v); }, content[i].value);
        }
        raw("]");
    }

    // Writes the full set of members for each run, flags as false and unset values as null, so a
    // plain run is as long as a formatted one. The hyperlink is copied as it is; the scheme test
    // of the HTML writer is not applied here.
    void inline_item(const TextRun& r) {
        raw("{");
        key("type");
        string("text");
        next("text");
        string(r.text);
        next("bold");
        boolean(r.bold);
        next("italic");
        boolean(r.italic);
        next("strikethrough");
        boolean(r.strikethrough);
        next("hyperlink");
        opt_string(r.hyperlink);
        next("font_size_half_pt");
        opt_number(r.font_size_half_pt);
        next("color");
        opt_rgb(r.color);
        next("underline");
        opt_name(r.underline, kUnderlines);
        next("font_name");
        opt_string(r.font_name);
        next("highlight");
        opt_rgb(r.highlight);
        next("vertical_align");
        opt_name(r.vertical_align, kRunAligns);
        next("all_caps");
        boolean(r.all_caps);
        next("small_caps");
        boolean(r.small_caps);
        next("char_spacing_half_pt");
        opt_number(r.char_spacing_half_pt);
        raw("}");
    }
    void inline_item(const LineBreak&) { raw("{\"type\":\"line_break\"}"); }
    // Both kinds of reference bind to NoteRef and differ in the output only by the type text.
    void note_ref(std::string_view type, const NoteRef& n) {
        raw("{");
        key("type");
        string(type);
        next("note_id");
        number(n.note_id);
        next("marker");
        opt_string(n.marker);
        raw("}");
    }
    void inline_item(const FootnoteRef& n) { note_ref("footnote_ref", n); }
    void inline_item(const EndnoteRef& n) { note_ref("endnote_ref", n); }

    // Leaves the object open. "type" takes the first place, so the caller adds its members with
    // next and writes the closing brace itself.
    void begin_element(std::string_view type) {
        raw("{");
        key("type");
        string(type);
    }

    // Writes neither a comma nor a change of depth; that is left to the caller, which is elements
    // for nested content and element for the top level of a section.
    void element_value(const Element& e) {
        std::visit([&](const auto& v) { element_body(v); }, e.value);
    }

    void element_body(const IrHeading& h) {
        begin_element("heading");
        next("level");
        number(h.level);
        next("content");
        inlines(h.content);
        // These three members appear only when set, so an ordinary heading has just type, level
        // and content. A paragraph treats frame_position the same way but writes an unset
        // alignment as null.
        if (h.frame_position) {
            next("frame_position");
            frame(*h.frame_position);
        }
        if (h.alignment) {
            next("alignment");
            name(*h.alignment, kAlignments);
        }
        if (h.plain_weight) {
            next("plain_weight");
            raw("true");
        }
        raw("}");
    }

    void element_body(const IrParagraph& p) {
        begin_element("paragraph");
        next("content");
        inlines(p.content);
        next("alignment");
        opt_name(p.alignment, kAlignments);
        next("indent_left_twips");
        opt_number(p.indent_left_twips);
        next("indent_right_twips");
        opt_number(p.indent_right_twips);
        next("first_line_indent_twips");
        opt_number(p.first_line_indent_twips);
        next("space_before_twips");
        opt_number(p.space_before_twips);
        next("space_after_twips");
        opt_number(p.space_after_twips);
        next("line_spacing");
        // The rule becomes the key and the amount its value, so an exact spacing of 240 is written
        // as {"exact":240}.
        opt(p.line_spacing, [&](const LineSpacing& l) {
            raw("{");
            key(kSpacingRules[static_cast<size_t>(l.rule)]);
            number(l.value);
            raw("}");
        });
        next("background_color");
        opt_rgb(p.background_color);
        next("border");
        opt(p.border, [&](const ParagraphBorders& b) {
            raw("{");
            key("top");
            border_side(b.top);
            next("bottom");
            border_side(b.bottom);
            next("left");
            border_side(b.left);
            next("right");
            border_side(b.right);
            next("between");
            border_side(b.between);
            raw("}");
        });
        next("keep_with_next");
        boolean(p.keep_with_next);
        next("keep_together");
        boolean(p.keep_together);
        next("page_break_before");
        boolean(p.page_break_before);
        next("outline_level");
        opt_number(p.outline_level);
        if (p.frame_position) {
            next("frame_position");
            frame(*p.frame_position);
        }
        raw("}");
    }

    // The content passes through elements and so uses one more level of depth; a table inside a
    // cell, and the cells of that table, count towards the same limit.
    void cell(const IrTableCell& c) {
        raw("{");
        key("content");
        elements(c.content);
        next("col_span");
        number(c.col_span);
        next("row_span");
        number(c.row_span);
        next("background_color");
        opt_rgb(c.background_color);
        next("border");
        table_borders(c.border);
        next("vertical_align");
        opt_name(c.vertical_align, kVerticalAligns);
        next("text_align");
        opt_name(c.text_align, kAlignments);
        next("width_twips");
        opt_number(c.width_twips);
        next("padding");
        // Null can stand at two places: for the padding as a whole, or inside the object for a
        // single side that is not set.
        opt(c.padding, [&](const CellPadding& p) {
            raw("{");
            key("top_twips");
            opt_number(p.top_twips);
            next("bottom_twips");
            opt_number(p.bottom_twips);
            next("left_twips");
            opt_number(p.left_twips);
            next("right_twips");
            opt_number(p.right_twips);
            raw("}");
        });
        next("text_direction");
        opt_name(c.text_direction, kTextDirections);
        raw("}");
    }

    // Used by table_row and by element_body for whole tables. The comma between rows is left to
    // them, as only they know whether a row came before.
    void row_body(const IrTableRow& row) {
        raw("{");
        key("cells");
        raw("[");
        for (size_t c = 0; c < row.cells.size(); ++c) {
            if (c) raw(",");
            cell(row.cells[c]);
        }
        raw("]");
        next("is_header");
        boolean(row.is_header);
        next("height_twips");
        opt_number(row.height_twips);
        next("allow_break");
        boolean(row.allow_break);
        next("repeat_as_header");
        boolean(row.repeat_as_header);
        raw("}");
    }

    // For tables that come whole, at the top of a section or nested in other content. It repeats
    // the opening that begin_table writes, so a member added before the rows has to be added in
    // both places.
    void element_body(const IrTable& t) {
        begin_element("table");
        next("rows");
        raw("[");
        for (size_t r = 0; r < t.rows.size(); ++r) {
            if (r) raw(",");
            row_body(t.rows[r]);
        }
        raw("]");
        table_rest(t);
    }

    // The members of a table after its rows, and its closing brace.
    void table_rest(const IrTable& t) {
        next("column_widths_twips");
        number_array(t.column_widths_twips);
        next("border");
        table_borders(t.border);
        next("alignment");
        opt_name(t.alignment, kTableAlignments);
        next("cell_padding_twips");
        opt_number(t.cell_padding_twips);
        next("caption");
        opt_string(t.caption);
        next("width_twips");
        opt_number(t.width_twips);
        next("indent_left_twips");
        opt_number(t.indent_left_twips);
        raw("}");
    }

    // The members of a list after its opening brace (and "type", for a list element).
    void list_members(const IrList& l, bool first) {
        // Decides whether "ordered" needs a comma. A list element has already written its "type"
        // and does; a nested list carries no "type", so "ordered" is the first member of its
        // object.
        if (first)
            key("ordered");
        else
            next("ordered");
        boolean(l.ordered);
        next("items");
        raw("[");
        for (size_t i = 0; i < l.items.size(); ++i) {
            const IrListItem& item = l.items[i];
            if (i) raw(",");
            raw("{");
            key("content");
            elements(item.content);
            next("nested");
            // The nested list does not pass through elements, so its level is counted here; the
            // contents of its items add their own on top. At the limit null is written, which
            // looks the same as an item without a nested list.
            if (item.nested && depth_ < kMaxIrDepth) {
                ++depth_;
                raw("{");
                list_members(*item.nested, true);
                raw("}");
                --depth_;
            } else {
                null();
            }
            raw("}");
        }
        raw("]");
        next("start_number");
        opt_number(l.start_number);
        next("style");
        opt_name(l.style, kListStyles);
        next("level");
        number(l.level);
    }

    void element_body(const IrList& l) {
        begin_element("list");
        list_members(l, false);
        raw("}");
    }

    void element_body(const IrImage& im) {
        begin_element("image");
        next("alt_text");
        opt_string(im.alt_text);
        next("data");
        // Called once for every image element, with or without bytes, because the call also gives
        // the image its number.
        image_data(im.data);
        next("format");
        opt_name(im.format, kImageFormats);
        next("display_width_emu");
        opt_number(im.display_width_emu);
        next("display_height_emu");
        opt_number(im.display_height_emu);
        next("pixel_width");
        opt_number(im.pixel_width);
        next("pixel_height");
        opt_number(im.pixel_height);
        next("decorative");
        boolean(im.decorative);
        next("positioning");
        // The value has two forms: the plain string "inline", or an object whose one member
        // "floating" holds the position. A reader has to test which it got.
        if (!im.positioning) {
            string("inline");
        } else {
            const FloatingPosition& f = *im.positioning;
            raw("{\"floating\":{");
            key("x_emu");
            number(f.x_emu);
            next("y_emu");
            number(f.y_emu);
            next("width_emu");
            number(f.width_emu);
            next("height_emu");
            number(f.height_emu);
            next("h_anchor");
            name(f.h_anchor, kAnchors);
            next("v_anchor");
            name(f.v_anchor, kAnchors);
            next("text_wrap");
            name(f.text_wrap, kWraps);
            next("allow_overlap");
            boolean(f.allow_overlap);
            // Closes the floating object and the object around it; the image's own brace follows
            // below.
            raw("}}");
        }
        raw("}");
    }

    // An image's bytes are written in full once; a later image showing the same bytes refers
    // to the image that wrote them, so a picture drawn a hundred times is not written a
    // hundred times over.
    void image_data(const SharedBytes& data) {
        // Counted before the test for missing bytes, so an image without data also takes a number.
        // With images holding X, nothing and X again, the numbers are 0, 1 and 2, and the third is
        // written as {"same_as":0}.
        const size_t index = images_++;
        if (!data) return null();
        // The key is what data.shared() gives; the bytes themselves are not compared here.
        // try_emplace leaves an existing entry alone, so same_as refers to the image that wrote
        // the bytes in full, never to another reference.
        auto [it, fresh] = written_images_.try_emplace(data.shared(), index);
        if (!fresh) {
            raw("{\"same_as\":");
            number(it->second);
            raw("}");
            return;
        }
        // The bytes become an array of decimal numbers, so the two bytes FF 00 are written as
        // [255,0].
        number_array(*data);
    }

    // These carry nothing but their type, so the whole object is a literal.
    void element_body(const ThematicBreak&) { raw("{\"type\":\"thematic_break\"}"); }
    void element_body(const PageBreak&) { raw("{\"type\":\"page_break\"}"); }
    void element_body(const ColumnBreak&) { raw("{\"type\":\"column_break\"}"); }

    void element_body(const IrTextBox& t) {
        begin_element("text_box");
        next("content");
        elements(t.content);
        next("width_emu");
        opt_number(t.width_emu);
        next("height_emu");
        opt_number(t.height_emu);
        next("x_emu");
        opt_number(t.x_emu);
        next("y_emu");
        opt_number(t.y_emu);
        next("h_anchor");
        name(t.h_anchor, kAnchors);
        next("v_anchor");
        name(t.v_anchor, kAnchors);
        next("wrap");
        name(t.wrap, kWraps);
        raw("}");
    }

    // Footnote and Endnote both bind to IrNote and differ only by the type text. The content goes
    // through elements and counts as one more level.
    void note(std::string_view type, const IrNote& n) {
        begin_element(type);
        next("id");
        number(n.id);
        next("content");
        elements(n.content);
        next("marker");
        opt_string(n.marker);
        raw("}");
    }
    void element_body(const Footnote& n) { note("footnote", n); }
    void element_body(const Endnote& n) { note("endnote", n); }

    void element_body(const IrCodeBlock& c) {
        begin_element("code_block");
        next("language");
        opt_string(c.language);
        next("content");
        // Line feeds and tabs of the code are escaped by string, so the block stays one JSON
        // string.
        string(c.content);
        raw("}");
    }

    void element_body(const IrShape& s) {
        begin_element("shape");
        next("kind");
        name(s.kind, kShapeKinds);
        next("x_emu");
        number(s.x_emu);
        next("y_emu");
        number(s.y_emu);
        next("width_emu");
        number(s.width_emu);
        next("height_emu");
        number(s.height_emu);
        next("h_anchor");
        name(s.h_anchor, kAnchors);
        next("v_anchor");
        name(s.v_anchor, kAnchors);
        // Stroke and fill members are left out when unset, so a missing name is how a reader
        // learns that the shape has none.
        if (s.stroke_rgb) {
            next("stroke_rgb");
            rgb(*s.stroke_rgb);
        }
        if (s.fill_rgb) {
            next("fill_rgb");
            rgb(*s.fill_rgb);
        }
        if (s.stroke_w_emu) {
            next("stroke_w_emu");
            number(*s.stroke_w_emu);
        }
        raw("}");
    }

    core::TextBuffer& out_;
    // Levels of nested element lists and nested lists open at this point: 1 in a section's body, 0
    // outside it.
    uint32_t depth_ = 0;
    // Whether the next section, element or streamed row is the first in its array and so goes
    // without a comma. The element flag is set anew by begin_section, the row flag by begin_table.
    bool first_section_ = true;
    bool first_element_ = true;
    bool first_row_ = true;
    size_t images_ = 0; // image elements written so far
    // Maps the bytes of a picture to the number of the image that wrote them. Neither this nor
    // images_ is reset between sections, so the numbers run through the whole document, and
    // another document needs a new writer.
    std::unordered_map<SharedBytes::Pointer, size_t> written_images_;
};

} // namespace

// `out` is declared before the writer because the writer refers to it; emit_ir makes the sink
// calls for the whole document, so the text matches what a json_writer sink gives for the same
// calls.
std::string ir_to_json(const DocumentIR& doc) {
    core::TextBuffer out;
    JsonWriter w(out);
    emit_ir(doc, w);
    return out.str();
}

// The sink keeps a reference to `out`, so the buffer must live at least as long. The text is
// complete only after end_document.
std::unique_ptr<IrSink> json_writer(core::TextBuffer& out) {
    return std::make_unique<JsonWriter>(out);
}

} // namespace office_kiln
