/*
 * Turns a drawing part into lists of pictures, text shapes and chart frames, and supplies the
 * entry-name helpers for following relationships. parse_drawing_xml pulls events from a reader and
 * keeps its place in one DrawingState, which is replaced at the start of each anchor. Start tags
 * set the kind and the nesting flags, attributes and text fill the fields, and end_anchor turns
 * the state into at most one output item when the anchor closes. Relationship ids are passed on
 * unresolved; the caller looks them up and resolves their targets with resolve_entry_target.
 */
#include "xlsx/drawing.hpp"

#include <algorithm>

#include "core/xml.hpp"
#include "util/text_lines.hpp"
#include "xlsx/cell.hpp"
#include "xlsx/xml_attrs.hpp"

namespace office_kiln::xlsx {

namespace xml = core::xml;
using xml::EventKind;

namespace {

// Drawing text keeps its blanks: runs are joined as they stand.
xml::ReaderConfig untrimmed() {
    xml::ReaderConfig c = xml::office_reader_settings();
    c.trim_text_start = false;
    c.trim_text_end = false;
    return c;
}

bool is_anchor(std::string_view name) {
    return name == "twoCellAnchor" || name == "oneCellAnchor" || name == "absoluteAnchor";
}

// Text with its references decoded; text that cannot be decoded is dropped.
void append_text_event(std::string& out, const xml::Event& ev) {
    // A reference such as &amp; comes as an event of its own, so one piece of text can take
    // several calls, each appending to what is there.
    if (ev.kind == EventKind::Text) {
        if (auto t = xml::unescape_text(ev.data)) out += *t;
    } else if (ev.kind == EventKind::GeneralRef) {
        (void)xml::append_reference(out, ev.data);
    }
}

// What has been gathered for the current anchor. Fields hold the last value seen, so an anchor
// with several runs ends up with a single font, size and colour.
struct DrawingState {
    enum class Kind : uint8_t { None, Picture, TextShape, Chart };
    bool in_anchor = false;
    // The cell marker being read (xdr:from or xdr:to) and its field (col, colOff, row,
    // rowOff), with the field's text.
    std::optional<SheetCellMarker> from, to;
    // Points into from or to of this same object, so a copied state would still point at the old
    // one. Replacing the state at an anchor start resets it to null.
    SheetCellMarker* marker = nullptr;
    std::string_view field;
    std::string field_text;
    std::optional<std::string> chart_id;
    Kind kind = Kind::None;
    std::optional<std::string> embed_id, descr, font, color;
    std::string text;
    int64_t x = 0, y = 0, cx = 0, cy = 0;
    std::optional<float> size;
    bool bold = false, italic = false;
    bool in_text_body = false, in_run = false, in_text = false, in_solid_fill = false;
};

// Reads the named attributes of an empty position or extent tag as signed 64-bit numbers.
// `keep_bad` leaves the old value for an unreadable number instead of setting 0.
CoreResult<void> read_i64_pair(const xml::StartTag& tag, std::string_view a, int64_t& va,
                               std::string_view b, int64_t& vb, bool keep_bad) {
    for (auto [name, field] : {std::pair{a, &va}, std::pair{b, &vb}}) {
        auto v = xml::get_attr(tag, name);
        if (!v) return core_fail(std::move(v.error()));
        // An absent attribute leaves its field alone whatever keep_bad says; the flag matters only
        // for a value that is present but not a number.
        if (!*v) continue;
        auto n = parse_i64(**v);
        if (n)
            *field = *n;
        else if (!keep_bad)
            *field = 0;
    }
    return {};
}

// Attributes that a run does not carry keep the value from an earlier run: bold set by the first
// run stays until a later run has its own b attribute.
CoreResult<void> read_run_properties(const xml::StartTag& tag, DrawingState& st) {
    auto attrs = tag.attributes(false);
    while (auto a = attrs.next()) {
        if (!*a) return core_fail(CoreError::xml_attribute(std::move(a->error())));
        const std::string_view key = (*a)->key, value = (*a)->value;
        if (key == "b") {
            st.bold = value == "1" || value == "true";
        } else if (key == "i") {
            st.italic = value == "1" || value == "true";
        } else if (key == "sz") {
            // Sizes are stored in hundredths of a point, so "1800" gives 18.0. An unreadable size
            // keeps the previous one.
            if (auto n = parse_i32(value)) st.size = static_cast<float>(*n) / 100.0f;
        }
    }
    return {};
}

// Also called for start tags that have no handling of their own, so the same attributes count
// whether or not the element has children.
CoreResult<void> on_empty(const xml::StartTag& tag, DrawingState& st) {
    const std::string_view name = tag.local_name();
    // In a chart frame only the chart's relationship id is of interest, and the early return keeps
    // every other tag from touching the fields below.
    if (st.kind == DrawingState::Kind::Chart) {
        if (name == "chart") {
            auto id = xml::get_attr_local_unescaped(tag, "id");
            if (!id) return core_fail(std::move(id.error()));
            if (*id) st.chart_id = std::move(**id);
        }
        // A spreadsheet writes its chart frames' own offset and extent as 0: the anchor's
        // extent, read before, stands.
        return {};
    }
    // A later ext overrides an earlier one, so a picture's or shape's own extent replaces the
    // anchor's. An ext without cx and cy, such as an extension-list entry, changes nothing.
    if (name == "ext") return read_i64_pair(tag, "cx", st.cx, "cy", st.cy, false);
    if (name == "pos") return read_i64_pair(tag, "x", st.x, "y", st.y, false);
    if (name == "off") {
        // An offset is taken only while no object has begun and no extent is known; otherwise the
        // position read so far stands.
        if (st.cx == 0 && st.cy == 0 && st.kind == DrawingState::Kind::None)
            return read_i64_pair(tag, "x", st.x, "y", st.y, true);
        return {};
    }
    if (name == "blip") {
        auto id = xml::find_embed_attr(tag);
        if (!id) return core_fail(std::move(id.error()));
        if (*id) st.embed_id = std::move(**id);
        return {};
    }
    // Only a typeface inside a run counts; one named elsewhere in the shape is ignored.
    if (name == "latin" && st.in_run) {
        auto v = decoded_attr(tag, "typeface");
        if (!v) return core_fail(std::move(v.error()));
        if (*v) st.font = std::move(**v);
        return {};
    }
    // The flag is set only for a fill inside a run, so a shape's own background colour is not
    // mistaken for its text colour. The value is stored in upper case: "ff8800" becomes "FF8800".
    if (name == "srgbClr" && st.in_solid_fill) {
        auto v = xml::get_attr(tag, "val");
        if (!v) return core_fail(std::move(v.error()));
        if (*v) {
            std::string c(**v);
            for (auto& ch : c)
                if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
            st.color = std::move(c);
        }
    }
    return {};
}

void read_marker_field(DrawingState& st) {
    if (!st.marker) return;
    // The reader keeps blanks, so they are trimmed here before the number is parsed. Text that is
    // no number leaves the marker's field as it was.
    const auto n = xml::parse_plain_i64(pdf_kiln::util::trim_unicode(st.field_text));
    if (!n) return;
    // Columns and rows past a sheet's last one are read as its last.
    const auto cell = static_cast<uint32_t>(std::clamp<int64_t>(*n, 0, 1 << 20));
    if (st.field == "col")
        st.marker->column = cell;
    else if (st.field == "row")
        st.marker->row = cell;
    else if (st.field == "colOff")
        st.marker->column_offset = *n;
    else if (st.field == "rowOff")
        st.marker->row_offset = *n;
}

// Adds an item only when the kind has what it needs: a relationship id for a chart or picture,
// some text for a shape. Other anchors vanish without an error.
void end_anchor(DrawingState& st, DrawingContents& out) {
    if (st.kind == DrawingState::Kind::Chart && st.chart_id) {
        DrawingChartFrame f;
        f.chart_id = std::move(*st.chart_id);
        f.anchor.from = st.from;
        f.anchor.to = st.to;
        f.anchor.x = st.x;
        f.anchor.y = st.y;
        f.anchor.cx = st.cx;
        f.anchor.cy = st.cy;
        out.charts.push_back(std::move(f));
    } else if (st.kind == DrawingState::Kind::Picture && st.embed_id) {
        out.pictures.push_back(
            DrawingPicture{std::move(*st.embed_id), std::move(st.descr), st.x, st.y, st.cx, st.cy});
    } else if (st.kind == DrawingState::Kind::TextShape && !st.text.empty()) {
        DrawingTextShape s;
        s.text = std::move(st.text);
        s.font = std::move(st.font);
        s.color = std::move(st.color);
        s.size = st.size;
        s.bold = st.bold;
        s.italic = st.italic;
        s.x = st.x;
        s.y = st.y;
        s.cx = st.cx;
        s.cy = st.cy;
        out.text_shapes.push_back(std::move(s));
    }
    // The moved-from fields are left as they are, because the next anchor start replaces the whole
    // state before they are used again.
    st.kind = DrawingState::Kind::None;
    st.in_anchor = false;
}

} // namespace

std::string rels_entry_name(std::string_view entry) {
    // "xl/worksheets/sheet1.xml" gives "xl/worksheets/_rels/sheet1.xml.rels", and a name without a
    // folder, "a.xml", gives "_rels/a.xml.rels".
    const size_t slash = entry.rfind('/');
    if (slash == std::string_view::npos) return fmt::format("_rels/{}.rels", entry);
    return fmt::format("{}/_rels/{}.rels", entry.substr(0, slash), entry.substr(slash + 1));
}

std::string resolve_entry_target(std::string_view source, std::string_view target) {
    // A rooted target ignores the source and only loses its leading slashes; "." and ".." segments
    // within it are not resolved.
    if (target.starts_with('/')) {
        while (target.starts_with('/')) target.remove_prefix(1);
        return std::string(target);
    }
    // From "xl/drawings/drawing1.xml" the target "../media/image1.png" starts with the segments xl
    // and drawings; ".." removes drawings, and the result is "xl/media/image1.png". The segments
    // are views into the arguments until they are joined.
    std::vector<std::string_view> segments;
    auto split_into = [&](std::string_view text, bool apply) {
        size_t start = 0;
        // Setting end to the text's size for the last segment makes start one larger than the
        // size, which ends the loop. The empty segment of a blank text or a trailing slash is
        // dropped below.
        while (start <= text.size()) {
            size_t end = text.find('/', start);
            if (end == std::string_view::npos) end = text.size();
            const std::string_view seg = text.substr(start, end - start);
            if (!apply) {
                if (!seg.empty()) segments.push_back(seg);
            } else if (seg == "..") {
                // A ".." with nothing left to remove is ignored, so the result cannot climb above
                // the package root.
                if (!segments.empty()) segments.pop_back();
            } else if (!seg.empty() && seg != ".") {
                segments.push_back(seg);
            }
            start = end + 1;
        }
    };
    const size_t slash = source.rfind('/');
    if (slash != std::string_view::npos) split_into(source.substr(0, slash), false);
    split_into(target, true);
    std::string out;
    for (size_t i = 0; i < segments.size(); ++i) {
        if (i) out.push_back('/');
        out.append(segments[i]);
    }
    return out;
}

CoreResult<DrawingContents> parse_drawing_xml(std::string_view text) {
    xml::Reader reader(text, untrimmed());
    DrawingContents out;
    DrawingState st;
    for (;;) {
        auto ev = xml::next_event(reader);
        // A reader error discards the items gathered so far as well, so the result is either the
        // whole drawing or an error.
        if (!ev) return core_fail(std::move(ev.error()));
        switch (ev->kind) {
        case EventKind::Eof: return out;
        case EventKind::Start: {
            const std::string_view name = ev->local_name();
            if (is_anchor(name)) {
                // Clears everything the previous anchor left, including the marker pointer and run
                // flags, so nothing carries over into this one.
                st = DrawingState{};
                st.in_anchor = true;
            } else if (name == "pic" && st.in_anchor) {
                st.kind = DrawingState::Kind::Picture;
            } else if (name == "sp" && st.in_anchor) {
                st.kind = DrawingState::Kind::TextShape;
            } else if (name == "graphicFrame" && st.in_anchor &&
                       st.kind == DrawingState::Kind::None) {
                // A frame counts only if no object has been seen yet, whereas a later pic or sp
                // does replace the kind.
                st.kind = DrawingState::Kind::Chart;
            } else if ((name == "from" || name == "to") && st.in_anchor &&
                       st.kind == DrawingState::Kind::None) {
                // Markers are read only before the object starts. emplace begins with default
                // values, so a marker that lacks a field still has a defined one.
                auto& m = name == "from" ? st.from : st.to;
                m.emplace();
                st.marker = &*m;
            } else if (st.marker &&
                       (name == "col" || name == "row" || name == "colOff" || name == "rowOff")) {
                // Stores a literal and not the event's own name, because field must stay valid
                // until the matching end tag, several events later.
                st.field = name == "col"      ? "col"
                           : name == "row"    ? "row"
                           : name == "colOff" ? "colOff"
                                              : "rowOff";
                st.field_text.clear();
            } else if (name == "txBody" && st.in_anchor) {
                st.in_text_body = true;
            } else if (name == "r" && st.in_text_body) {
                st.in_run = true;
            } else if (name == "t" && st.in_run) {
                // Shape text is collected only from t inside r inside txBody; these flags enforce
                // that nesting.
                st.in_text = true;
            } else if (name == "solidFill" && st.in_run) {
                st.in_solid_fill = true;
            } else if (name == "rPr" && st.in_run) {
                if (auto r = read_run_properties(ev->tag(), st); !r)
                    return core_fail(std::move(r.error()));
            } else if (name == "cNvPr" && st.in_anchor) {
                auto d = decoded_attr(ev->tag(), "descr");
                if (!d) return core_fail(std::move(d.error()));
                if (*d) st.descr = std::move(**d);
            } else if (st.in_anchor) {
                // A blip with an extension list, a colour with modifiers: their attributes
                // count as those of the empty form.
                if (auto r = on_empty(ev->tag(), st); !r) return core_fail(std::move(r.error()));
            }
            break;
        }
        case EventKind::Empty: {
            // Container names set no flag here, since an empty element has no content to which the
            // flag could apply.
            const std::string_view name = ev->local_name();
            if (name == "rPr" && st.in_run) {
                if (auto r = read_run_properties(ev->tag(), st); !r)
                    return core_fail(std::move(r.error()));
            } else if (name == "cNvPr" && st.in_anchor) {
                auto d = decoded_attr(ev->tag(), "descr");
                if (!d) return core_fail(std::move(d.error()));
                if (*d) st.descr = std::move(**d);
            } else if (st.in_anchor) {
                if (auto r = on_empty(ev->tag(), st); !r) return core_fail(std::move(r.error()));
            }
            break;
        }
        case EventKind::Text:
        case EventKind::GeneralRef:
            // With both tests false the text is dropped, which covers the blanks between elements,
            // including those between the fields of a marker.
            if (st.in_text)
                append_text_event(st.text, *ev);
            else if (st.marker && !st.field.empty())
                append_text_event(st.field_text, *ev);
            break;
        case EventKind::End: {
            const std::string_view name = ev->local_name();
            // The number can be read only now, when all pieces of its text have arrived, and must
            // be read before field is cleared, because field selects the member to set.
            if (st.marker && !st.field.empty() && name == st.field) {
                read_marker_field(st);
                st.field = {};
            } else if (st.marker && (name == "from" || name == "to")) {
                st.marker = nullptr;
            }
            if (name == "r")
                st.in_run = false;
            else if (name == "t")
                st.in_text = false;
            else if (name == "txBody")
                st.in_text_body = false;
            else if (name == "solidFill")
                st.in_solid_fill = false;
            else if (is_anchor(name) && st.in_anchor)
                end_anchor(st, out);
            break;
        }
        default: break;
        }
    }
}

bool is_chart_entry_name(std::string_view entry) {
    // Accepts "xl/charts/chart1.xml" but neither "xl/charts/style1.xml" nor
    // "xl/charts/_rels/chart1.xml.rels".
    return entry.starts_with("xl/charts/chart") && entry.ends_with(".xml");
}

bool is_font_entry_name(std::string_view entry) {
    // The folder must match exactly, while the extension may be in either case: "xl/fonts/A.TTF"
    // is accepted.
    if (!entry.starts_with("xl/fonts/")) return false;
    std::string lower(entry.substr(entry.size() >= 4 ? entry.size() - 4 : 0));
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower == ".ttf" || lower == ".otf";
}

} // namespace office_kiln::xlsx
