/*
 * Builds the style sheet from the XML of the styles part and answers lookups on it.
 * DocxStyles::parse walks the document and hands each w:docDefaults and each w:style with an id to
 * a parser of its own, which in turn calls the shared paragraph, run, table and cell property
 * parsers. All of them pull from one Reader, and each must read through the end tag of its
 * element, or its caller would resume in the wrong place. The first error ends the whole parse.
 * The lookups at the end need the finished map, since basedOn may name a style that comes later in
 * the document.
 */
#include "docx/styles.hpp"

#include "docx/paragraph_properties.hpp"
#include "docx/run_properties.hpp"
#include "docx/table.hpp"

namespace office_kiln::docx {

namespace {

// A style has at most one format per region; a style that repeats them keeps the first few,
// so that no file can make one style grow without bound.
constexpr size_t kMaxTableRegions = 32;

// A missing or unknown w:type counts as a paragraph style, so DocxStyles::parse may also record
// such a style as the default paragraph style.
DocxStyleType parse_style_type(std::optional<std::string_view> v) {
    if (v && *v == "character") return DocxStyleType::Character;
    if (v && *v == "table") return DocxStyleType::Table;
    if (v && *v == "numbering") return DocxStyleType::Numbering;
    return DocxStyleType::Paragraph;
}

// w:pPrDefault or w:rPrDefault: the w:pPr or w:rPr inside, read by `parse`.
template <class Props, class Parse>
DocxResult<std::optional<Props>> parse_default(Reader& reader, std::string_view end_name,
                                               std::string_view inner, Parse parse) {
    std::optional<Props> props;
    for (;;) {
        auto ev = pull_event(reader);
        if (!ev) return docx_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof || is_end(*ev, end_name)) return props;
        // An empty element has no end tag for `parse` to stop at, so calling it there would read
        // on into what follows. It is passed over and `props` keeps its value.
        if (ev->kind != EventKind::Start) continue;
        if (ev->local_name() == inner) {
            // `parse` takes over just after the start tag and returns past the end tag, so the
            // loop goes on with the next sibling. A second inner element replaces the first.
            auto p = parse(reader);
            if (!p) return docx_fail(std::move(p.error()));
            props = std::move(*p);
        } else if (auto s = skip_rest(reader); !s) {
            return docx_fail(std::move(s.error()));
        }
    }
}

DocxResult<DocxDocDefaults> parse_doc_defaults(Reader& reader) {
    DocxDocDefaults d;
    for (;;) {
        auto ev = pull_event(reader);
        if (!ev) return docx_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof || is_end(*ev, "docDefaults")) return d;
        if (ev->kind != EventKind::Start) continue;
        const std::string_view name = ev->local_name();
        if (name == "pPrDefault") {
            auto p = parse_default<DocxParagraphProperties>(reader, "pPrDefault", "pPr",
                                                            parse_paragraph_properties);
            if (!p) return docx_fail(std::move(p.error()));
            d.paragraph_properties = std::move(*p);
        } else if (name == "rPrDefault") {
            auto r =
                parse_default<DocxRunProperties>(reader, "rPrDefault", "rPr", parse_run_properties);
            if (!r) return docx_fail(std::move(r.error()));
            // The value is itself optional: a w:rPrDefault without a w:rPr start tag inside leaves
            // run_properties empty rather than holding default-built properties.
            d.run_properties = std::move(*r);
        } else if (auto s = skip_rest(reader); !s) {
            return docx_fail(std::move(s.error()));
        }
    }
}

// Matches the whole name, case included. A name that is not in the table gives nullopt, on which
// parse_style skips the region.
std::optional<DocxTableRegion> parse_table_region(std::string_view v) {
    using R = DocxTableRegion;
    static constexpr std::pair<std::string_view, R> kRegions[] = {
        {"band1Vert", R::Band1Vert}, {"band2Vert", R::Band2Vert},  {"band1Horz", R::Band1Horz},
        {"band2Horz", R::Band2Horz}, {"firstCol", R::FirstColumn}, {"lastCol", R::LastColumn},
        {"firstRow", R::FirstRow},   {"lastRow", R::LastRow},      {"neCell", R::NeCell},
        {"nwCell", R::NwCell},       {"seCell", R::SeCell},        {"swCell", R::SwCell},
    };
    for (const auto& [name, region] : kRegions)
        if (v == name) return region;
    return std::nullopt;
}

// The body of a w:tblStylePr: the run, paragraph and cell formats of its region (its row and
// table formats are not kept).
DocxResult<DocxTableStyleRegion> parse_table_style_region(Reader& reader,
                                                          DocxTableStyleRegion region) {
    // `region` comes in with its kind set and its three formats empty; it is filled in place and
    // handed back. A format that is repeated replaces the earlier one.
    for (;;) {
        auto ev = pull_event(reader);
        if (!ev) return docx_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof || is_end(*ev, "tblStylePr")) return region;
        if (ev->kind != EventKind::Start) continue;
        const std::string_view name = ev->local_name();
        if (name == "rPr") {
            auto r = parse_run_properties(reader);
            if (!r) return docx_fail(std::move(r.error()));
            region.run_properties = std::move(*r);
        } else if (name == "tcPr") {
            auto c = parse_cell_properties(reader);
            if (!c) return docx_fail(std::move(c.error()));
            region.cell_properties = std::move(*c);
        } else if (name == "pPr") {
            auto p = parse_paragraph_properties(reader);
            if (!p) return docx_fail(std::move(p.error()));
            region.paragraph_properties = std::move(*p);
        } else if (auto s = skip_rest(reader); !s) {
            return docx_fail(std::move(s.error()));
        }
    }
}

// The body of a w:style whose id was read.
DocxResult<DocxStyle> parse_style(Reader& reader, DocxStyle style) {
    for (;;) {
        auto ev = pull_event(reader);
        if (!ev) return docx_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof || is_end(*ev, "style")) return style;
        // Empty elements pass here because w:basedOn and w:name carry all they have in w:val and
        // need no end tag.
        if (!is_start_or_empty(*ev)) continue;
        const std::string_view name = ev->local_name();
        const bool start = ev->kind == EventKind::Start;
        if (name == "basedOn" || name == "name") {
            if (auto v = attr_or_none(ev->tag(), "w:val"))
                (name == "name" ? style.name : style.based_on) = std::string(*v);
            // Only a start tag leaves content and an end tag to pass; for an empty element the
            // skip would start on what comes after it.
            if (start)
                if (auto s = skip_rest(reader); !s) return docx_fail(std::move(s.error()));
        } else if (!start) {
            // The branches below all read up to an end tag, which an empty element does not have.
            continue;
        } else if (name == "pPr") {
            auto p = parse_paragraph_properties(reader);
            if (!p) return docx_fail(std::move(p.error()));
            style.paragraph_properties = std::move(*p);
        } else if (name == "rPr") {
            auto r = parse_run_properties(reader);
            if (!r) return docx_fail(std::move(r.error()));
            style.run_properties = std::move(*r);
        } else if (name == "tblPr") {
            auto t = parse_table_properties(reader);
            if (!t) return docx_fail(std::move(t.error()));
            style.table_properties = std::move(*t);
        } else if (name == "tcPr") {
            auto c = parse_cell_properties(reader);
            if (!c) return docx_fail(std::move(c.error()));
            style.cell_properties = std::move(*c);
        } else if (name == "tblStylePr") {
            const auto region = parse_table_region(attr_or_none(ev->tag(), "w:type").value_or(""));
            // An unknown region, or one beyond the first 32, must still be read past. Otherwise
            // this loop would meet its w:rPr or w:tcPr and overwrite the formats of the style
            // itself.
            if (!region || style.regions.size() >= kMaxTableRegions) {
                if (auto s = skip_rest(reader); !s) return docx_fail(std::move(s.error()));
                continue;
            }
            auto r = parse_table_style_region(reader, DocxTableStyleRegion{*region, {}, {}, {}});
            if (!r) return docx_fail(std::move(r.error()));
            style.regions.push_back(std::move(*r));
        } else if (auto s = skip_rest(reader); !s) {
            return docx_fail(std::move(s.error()));
        }
    }
}

} // namespace

DocxResult<DocxStyles> DocxStyles::parse(std::string_view xml) {
    DocxStyles sheet;
    Reader reader(xml, core::xml::office_reader_settings());
    for (;;) {
        auto ev = pull_event(reader);
        if (!ev) return docx_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof) return sheet;
        // Elements with other names are entered, not skipped. That is how the loop gets through
        // the root element to the styles inside it.
        if (ev->kind != EventKind::Start) continue;
        const std::string_view name = ev->local_name();
        if (name == "docDefaults") {
            auto d = parse_doc_defaults(reader);
            if (!d) return docx_fail(std::move(d.error()));
            sheet.doc_defaults = std::move(*d);
        } else if (name == "style") {
            const StartTag tag = ev->tag();
            auto id = attr(tag, "w:styleId");
            if (!id) return docx_fail(std::move(id.error()));
            if (!*id) continue; // not a style: its children go on through this loop
            auto type = attr(tag, "w:type");
            if (!type) return docx_fail(std::move(type.error()));
            DocxStyle style;
            style.style_id = std::string(**id);
            style.style_type = parse_style_type(*type);
            if (auto d = attr_or_none(tag, "w:default"); d && (*d == "1" || *d == "true")) {
                // When several styles of one type are marked as default, the last one in the
                // document wins. Character and numbering defaults are not recorded.
                if (style.style_type == DocxStyleType::Paragraph)
                    sheet.default_paragraph_style = style.style_id;
                else if (style.style_type == DocxStyleType::Table)
                    sheet.default_table_style = style.style_id;
            }
            auto parsed = parse_style(reader, std::move(style));
            if (!parsed) return docx_fail(std::move(parsed.error()));
            // The key needs a string of its own, because the style is moved into the map together
            // with its id. A repeated id replaces the earlier style.
            std::string key = parsed->style_id;
            sheet.styles.insert_or_assign(std::move(key), std::move(*parsed));
        }
    }
}

const DocxStyle* DocxStyles::find(std::string_view style_id) const {
    // The lookup takes the string_view as it is, without building a std::string. The pointer
    // returned leads into `styles` and holds until that entry or the map goes away; adding other
    // styles does not move it.
    auto it = styles.find(style_id);
    return it == styles.end() ? nullptr : &it->second;
}

// Paragraph properties without an outline level do not end the search. If style A has none and is
// based on B with level 1, the answer for A is 1. An unknown id, or a chain that gives no level,
// yields an empty result.
std::optional<uint8_t> DocxStyles::heading_level(std::string_view style_id) const {
    return inherited(style_id, [](const DocxStyle& s) -> std::optional<uint8_t> {
        if (s.paragraph_properties) return s.paragraph_properties->outline_level;
        return std::nullopt;
    });
}

// The nearest style that carries a numbering reference gives the whole of it; its parts are not
// merged with those of an ancestor.
std::optional<DocxNumberingRef> DocxStyles::list_numbering(std::string_view style_id) const {
    return inherited(style_id, [](const DocxStyle& s) -> std::optional<DocxNumberingRef> {
        if (s.paragraph_properties) return s.paragraph_properties->numbering;
        return std::nullopt;
    });
}

} // namespace office_kiln::docx
