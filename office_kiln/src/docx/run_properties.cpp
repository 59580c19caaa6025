/*
 * Reads w:rPr into DocxRunProperties, for runs and for the run properties inside w:pPr alike.
 * parse_run_properties() is the single event loop; it takes what it needs from each child's
 * attributes, using helpers for color, underline and font size, and then skips any content the
 * child has. An attribute that cannot be read in a color or size, or a size that is not a number,
 * fails the parse, while other unknown values become empty, a fallback or plain text.
 */
#include "docx/run_properties.hpp"

#include "core/xml.hpp"
#include "docx/values.hpp"

namespace office_kiln::docx {

namespace {

// Maps a hex byte to the range 0 to 1: "80" is 128, giving 128 / 255, about 0.502, and "FF" gives
// 1. Missing and unparsable values both give nothing.
std::optional<double> fraction_of_255(std::optional<std::string_view> v) {
    if (!v) return std::nullopt;
    auto b = parse_u8_hex(*v);
    if (!b) return std::nullopt;
    return static_cast<double>(*b) / 255.0;
}

} // namespace

// A recognized theme color takes precedence over w:val; an unrecognized theme name falls through
// to w:val as if it were absent. An empty result means that no color could be read, which is
// distinct from DocxAutoColor.
DocxResult<std::optional<DocxColor>> parse_color(const StartTag& tag) {
    auto val = attr(tag, "w:val");
    if (!val) return docx_fail(std::move(val.error()));
    auto theme = attr(tag, "w:themeColor");
    if (!theme) return docx_fail(std::move(theme.error()));
    if (*theme) {
        if (auto slot = core::theme_color_slot_from_scheme_name(**theme)) {
            auto tint = attr(tag, "w:themeTint");
            if (!tint) return docx_fail(std::move(tint.error()));
            auto shade = attr(tag, "w:themeShade");
            if (!shade) return docx_fail(std::move(shade.error()));
            // The literal color beside the theme reference is kept too: w:val="FF0000" with a
            // known theme name gives the slot plus FF0000 in `written`. If w:val is "auto" or
            // malformed, `written` stays empty.
            std::optional<core::Rgb> written;
            if (*val && val->value().size() == 6)
                if (auto rgb = core::parse_hex_color(**val)) written = *rgb;
            return DocxColor(
                DocxThemeColor{*slot, fraction_of_255(*tint), fraction_of_255(*shade), written});
        }
    }
    if (!*val) return std::optional<DocxColor>();
    if (val->value().size() == 6) {
        if (auto rgb = core::parse_hex_color(**val)) return DocxColor(*rgb);
        return std::optional<DocxColor>();
    }
    if (**val == "auto") return DocxColor(DocxAutoColor{});
    return std::optional<DocxColor>();
}

// A w:u without a readable w:val counts as a single underline. Names must match exactly; one
// outside the table, such as "wavyDouble", is kept as text under Other.
DocxUnderline parse_underline(const StartTag& tag) {
    using K = DocxUnderline::Kind;
    auto v = attr_or_none(tag, "w:val");
    if (!v) return {K::Single, {}};
    static constexpr std::pair<std::string_view, K> kNames[] = {
        {"single", K::Single},
        {"double", K::Double},
        {"thick", K::Thick},
        {"dotted", K::Dotted},
        {"dash", K::Dash},
        {"dotDash", K::DotDash},
        {"dotDotDash", K::DotDotDash},
        {"wave", K::Wave},
        {"words", K::Words},
        {"none", K::None},
    };
    for (const auto& [name, kind] : kNames)
        if (*v == name) return {kind, {}};
    return {K::Other, std::string(*v)};
}

// A missing w:val is not an error and gives nothing, but one that does not parse is. The number is
// passed on without further conversion.
DocxResult<std::optional<uint32_t>> parse_font_size(const StartTag& tag) {
    auto v = attr(tag, "w:val");
    if (!v) return docx_fail(std::move(v.error()));
    if (!*v) return std::optional<uint32_t>();
    auto size = parse_measure_u32(**v);
    if (!size) return docx_fail(CoreError::parse_int(size.error()));
    return std::optional<uint32_t>(*size);
}

DocxResult<DocxRunProperties> parse_run_properties(Reader& reader) {
    DocxRunProperties rp;
    for (;;) {
        auto ev = pull_event(reader);
        if (!ev) return docx_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof || is_end(*ev, "rPr")) return rp;
        if (!is_start_or_empty(*ev)) continue;
        // Start and empty-element tags are treated alike from here on; only the skip at the end of
        // the loop tells them apart.
        const StartTag tag = ev->tag();
        const std::string_view name = ev->local_name();
        if (name == "b") {
            rp.bold = core::xml::read_on_off_attr(tag, "w:val");
        } else if (name == "i") {
            rp.italic = core::xml::read_on_off_attr(tag, "w:val");
        } else if (name == "strike") {
            rp.strike = core::xml::read_on_off_attr(tag, "w:val");
        } else if (name == "dstrike") {
            rp.double_strike = core::xml::read_on_off_attr(tag, "w:val");
        } else if (name == "caps") {
            rp.caps = core::xml::read_on_off_attr(tag, "w:val");
        } else if (name == "smallCaps") {
            rp.small_caps = core::xml::read_on_off_attr(tag, "w:val");
        } else if (name == "u") {
            rp.underline = parse_underline(tag);
        } else if (name == "sz") {
            auto size = parse_font_size(tag);
            if (!size) return docx_fail(std::move(size.error()));
            if (*size) rp.size = **size;
        } else if (name == "color") {
            auto color = parse_color(tag);
            if (!color) return docx_fail(std::move(color.error()));
            // Assigned even when empty, so a later w:color that gives no color clears an earlier
            // one. A w:sz without a value, in contrast, keeps the earlier size.
            rp.color = std::move(*color);
        } else if (name == "rFonts") {
            // The literal font and the theme font are stored side by side, and no choice between
            // them is made here.
            if (auto v = attr_or_none(tag, "w:ascii")) rp.font = std::string(*v);
            if (auto v = attr_or_none(tag, "w:asciiTheme")) rp.theme_font = std::string(*v);
        } else if (name == "rStyle") {
            if (auto v = attr_or_none(tag, "w:val")) rp.style_id = std::string(*v);
        } else if (name == "vertAlign") {
            if (auto v = attr_or_none(tag, "w:val")) {
                // Any other value counts as baseline, while a missing w:val leaves the alignment
                // as it was.
                rp.vertical_align = *v == "superscript" ? DocxVerticalAlign::Superscript
                                    : *v == "subscript" ? DocxVerticalAlign::Subscript
                                                        : DocxVerticalAlign::Baseline;
            }
        } else if (name == "highlight") {
            if (auto v = attr_or_none(tag, "w:val")) rp.highlight = std::string(*v);
        }
        // Runs for unknown children as well. It keeps w:rPrChange closed, whose inner w:rPr would
        // otherwise overwrite the current values and end the loop with its end tag.
        if (ev->kind == EventKind::Start) {
            if (auto s = skip_rest(reader); !s) return docx_fail(std::move(s.error()));
        }
    }
}

} // namespace office_kiln::docx
