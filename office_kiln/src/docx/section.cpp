/*
 * Turns the events of a w:sectPr element into one DocxSection. parse_section_properties pulls
 * events in a flat loop, picks out children by local name and fills the section as they arrive;
 * the helpers above it read the attributes of a single tag and leave the reader alone. An error
 * from attr ends the parse, while a page number that does not parse falls back to a default or
 * stays empty. When the reader reports end of input, the section read so far is returned.
 */
#include "docx/section.hpp"

#include "docx/values.hpp"

namespace office_kiln::docx {

namespace {

// Section numbers are strict: no unit, no fraction.
std::optional<int32_t> strict_i32(std::optional<std::string_view> v) {
    if (!v) return std::nullopt;
    auto n = parse_i32(*v);
    if (!n) return std::nullopt;
    return *n;
}

// Adds one reference to `out`, the header or footer list of the section. The type is read first,
// so an error there fails the call even without r:id; when r:id is missing, nothing is added and
// the call succeeds.
DocxResult<void> read_reference(const StartTag& tag, std::vector<HeaderFooterRef>& out) {
    auto type = parse_header_footer_type(tag);
    if (!type) return docx_fail(std::move(type.error()));
    if (auto id = attr_or_none(tag, "r:id"))
        out.push_back(HeaderFooterRef{std::string(*id), *type});
    return {};
}

DocxResult<DocxPageSize> read_page_size(const StartTag& tag) {
    std::optional<std::string_view> v[3];
    const std::string_view names[3] = {"w:w", "w:h", "w:orient"};
    for (int i = 0; i < 3; ++i) {
        auto a = attr(tag, names[i]);
        if (!a) return docx_fail(std::move(a.error()));
        v[i] = *a;
    }
    DocxPageSize size;
    // A missing or unparsable size becomes 12240 by 15840 twips, that is 8.5 by 11 inches at 1440
    // twips to the inch. Landscape does not swap the two.
    size.width = strict_i32(v[0]).value_or(12240);
    size.height = strict_i32(v[1]).value_or(15840);
    if (v[2])
        size.orientation = *v[2] == "landscape" ? Orientation::Landscape : Orientation::Portrait;
    return size;
}

DocxResult<DocxPageMargins> read_margins(const StartTag& tag) {
    std::optional<std::string_view> v[7];
    const std::string_view names[7] = {"w:top",    "w:bottom", "w:left",  "w:right",
                                       "w:header", "w:footer", "w:gutter"};
    for (int i = 0; i < 7; ++i) {
        auto a = attr(tag, names[i]);
        if (!a) return docx_fail(std::move(a.error()));
        v[i] = *a;
    }
    DocxPageMargins m;
    // The four page margins fall back to 1440 twips, one inch. Header, footer and gutter stay
    // empty instead, so a caller can tell that no usable value was given.
    m.top = strict_i32(v[0]).value_or(1440);
    m.bottom = strict_i32(v[1]).value_or(1440);
    m.left = strict_i32(v[2]).value_or(1440);
    m.right = strict_i32(v[3]).value_or(1440);
    m.header = strict_i32(v[4]);
    m.footer = strict_i32(v[5]);
    m.gutter = strict_i32(v[6]);
    return m;
}

} // namespace

DocxResult<HeaderFooterType> parse_header_footer_type(const StartTag& tag) {
    auto v = attr(tag, "w:type");
    if (!v) return docx_fail(std::move(v.error()));
    if (*v && **v == "first") return HeaderFooterType::First;
    if (*v && **v == "even") return HeaderFooterType::Even;
    return HeaderFooterType::Default;
}

DocxResult<DocxSection> parse_section_properties(Reader& reader) {
    DocxSection s;
    for (;;) {
        auto ev = pull_event(reader);
        if (!ev) return docx_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof || is_end(*ev, "sectPr")) return s;
        // Children are read as they come, not skipped: the former properties inside a
        // w:sectPrChange are read like the section's own.
        if (!is_start_or_empty(*ev)) continue;
        const StartTag tag = ev->tag();
        const std::string_view name = ev->local_name();
        if (name == "headerReference") {
            if (auto r = read_reference(tag, s.headers); !r) return docx_fail(std::move(r.error()));
        } else if (name == "footerReference") {
            if (auto r = read_reference(tag, s.footers); !r) return docx_fail(std::move(r.error()));
        } else if (name == "titlePg") {
            const auto v = attr_or_none(tag, "w:val");
            // The element alone switches the title page on: no w:val gives true, w:val="1" gives
            // true, w:val="off" gives false.
            s.title_page = !v || (*v != "0" && *v != "false" && *v != "off");
        } else if (name == "cols") {
            if (auto v = attr_or_none(tag, "w:num")) s.columns = parse_u32_decimal(*v);
            if (auto v = attr_or_none(tag, "w:space")) s.column_space = parse_u32_decimal(*v);
        } else if (name == "type") {
            if (auto v = attr_or_none(tag, "w:val")) s.start = std::string(*v);
        } else if (name == "pgSz") {
            auto size = read_page_size(tag);
            if (!size) return docx_fail(std::move(size.error()));
            s.page_size = *size;
        } else if (name == "pgMar") {
            auto m = read_margins(tag);
            if (!m) return docx_fail(std::move(m.error()));
            s.margins = *m;
        }
    }
}

} // namespace office_kiln::docx
