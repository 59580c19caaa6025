/*
 * Turns the attributes of a sheet's page and column tags into plain structs, with paper sizes and
 * margins ending up in twips (1440 to the inch). The readers work on one start tag each and keep
 * no state between calls. A failed attribute lookup ends a reader with that error, while a tag
 * without enough usable data gives a successful but empty result. Margins stay in inches, and
 * paper is already in twips, until combine_page_setup merges the two into one SheetPageSetup.
 */
#include "xlsx/page_setup.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "core/xml.hpp"
#include "util/text_lines.hpp"
#include "xlsx/cell.hpp"
#include "xlsx/workbook.hpp"

namespace office_kiln::xlsx {

namespace xml = core::xml;

namespace {

// Twips rounded half away from zero and clamped to the unsigned 32-bit range (NaN gives 0).
uint32_t to_twips(double v) {
    // NaN needs its own test because it compares false with everything and would slip past `v <=
    // 0`.
    if (std::isnan(v) || v <= 0) return 0;
    const double r = std::round(v);
    // The upper bound is checked before the cast, since converting an out-of-range double to an
    // integer is undefined behaviour.
    if (r >= 4294967295.0) return 4294967295u;
    return static_cast<uint32_t>(r);
}

constexpr uint32_t kA4[2] = {11906, 16838};

// The paper number is used directly as the table index, so the order of the rows matters. Numbers
// from 14 up fall back to A4, as do the slots in the table that repeat its size.
void paper_from_number(uint32_t n, uint32_t& w, uint32_t& h) {
    static constexpr uint32_t table[14][2] = {
        {11906, 16838}, {12240, 15840}, {11906, 16838}, {15840, 24480}, {11906, 16838},
        {12240, 20160}, {11906, 16838}, {10440, 15120}, {16838, 23811}, {11906, 16838},
        {11906, 16838}, {8392, 11906},  {14171, 20012}, {10318, 14570},
    };
    if (n < 14) {
        w = table[n][0];
        h = table[n][1];
    } else {
        w = kA4[0];
        h = kA4[1];
    }
}

} // namespace

std::pair<uint32_t, uint32_t> paper_size_twips(uint32_t number) {
    std::pair<uint32_t, uint32_t> size;
    paper_from_number(number, size.first, size.second);
    return size;
}

// A missing attribute is a success holding no value, so callers test twice: first for an error,
// then for a number.
CoreResult<std::optional<double>> get_attr_f64(const xml::StartTag& tag, std::string_view name) {
    auto v = xml::get_attr(tag, name);
    if (!v) return core_fail(std::move(v.error()));
    if (!*v) return std::optional<double>();
    return parse_f64(**v);
}

CoreResult<std::optional<PageMargins>> read_page_margins(const xml::StartTag& tag) {
    // Margins the tag leaves out keep the defaults of PageMargins.
    PageMargins m;
    bool any = false;
    for (auto [name, field] : {std::pair{"left", &PageMargins::left},
                               {"right", &PageMargins::right},
                               {"top", &PageMargins::top},
                               {"bottom", &PageMargins::bottom}}) {
        auto v = get_attr_f64(tag, name);
        if (!v) return core_fail(std::move(v.error()));
        if (*v) {
            m.*field = **v;
            any = true;
        }
    }
    // Header and footer do not set `any`: a tag with only these two counts as having no margins.
    for (auto [name, field] :
         {std::pair{"header", &PageMargins::header}, {"footer", &PageMargins::footer}}) {
        auto v = get_attr_f64(tag, name);
        if (!v) return core_fail(std::move(v.error()));
        if (*v) m.*field = **v;
    }
    if (!any) return std::optional<PageMargins>();
    return std::optional<PageMargins>(m);
}

std::optional<uint32_t> parse_paper_dimension(std::string_view text) {
    text = pdf_kiln::util::trim_unicode(text);
    if (text.empty()) return std::nullopt;
    // A number without a unit is read as millimetres. "210mm" gives 210 * 1440 / 25.4 = 11905.5,
    // rounded to 11906 twips.
    double factor = 1440.0 / 25.4;
    if (text.size() > 1) {
        if (text.ends_with("mm")) {
            text.remove_suffix(2);
        } else if (text.ends_with("cm")) {
            factor = 14400.0 / 25.4;
            text.remove_suffix(2);
        } else if (text.ends_with("in")) {
            factor = 1440.0;
            text.remove_suffix(2);
        }
    }
    // The second trim allows a space between number and unit, as in "210 mm".
    text = pdf_kiln::util::trim_unicode(text);
    auto v = parse_f64(text);
    // Written as a negated comparison so that NaN is rejected along with zero and negative sizes.
    if (!v || !(*v > 0)) return std::nullopt;
    return to_twips(*v * factor);
}

CoreResult<std::optional<PaperSize>> read_page_setup(const xml::StartTag& tag) {
    std::optional<uint32_t> width, height, number;
    auto w = xml::get_attr(tag, "paperWidth");
    if (!w) return core_fail(std::move(w.error()));
    if (*w) width = parse_paper_dimension(**w);
    auto h = xml::get_attr(tag, "paperHeight");
    if (!h) return core_fail(std::move(h.error()));
    if (*h) height = parse_paper_dimension(**h);
    auto n = xml::get_attr(tag, "paperSize");
    if (!n) return core_fail(std::move(n.error()));
    if (*n) number = parse_plain_u32(**n);
    auto o = xml::get_attr(tag, "orientation");
    if (!o) return core_fail(std::move(o.error()));
    PaperSize p;
    p.landscape = *o && **o == "landscape";
    // Explicit dimensions count only as a pair. If either is missing or unreadable, the paper
    // number decides; without that too, the result is empty and the orientation goes with it.
    // Width and height are not swapped for landscape, only flagged.
    if (width && height) {
        p.width_twips = *width;
        p.height_twips = *height;
    } else if (number) {
        paper_from_number(*number, p.width_twips, p.height_twips);
    } else {
        return std::optional<PaperSize>();
    }
    return std::optional<PaperSize>(p);
}

CoreResult<std::optional<ColumnFormat>> read_column_format(const xml::StartTag& tag) {
    // The last column a sheet can have, one-based.
    constexpr uint32_t kLastColumn = 16384;
    std::optional<uint32_t> min, max;
    for (auto [name, field] : {std::pair{"min", &min}, {"max", &max}}) {
        auto v = xml::get_attr(tag, name);
        if (!v) return core_fail(std::move(v.error()));
        if (*v) *field = parse_plain_u32(**v);
    }
    auto width = get_attr_f64(tag, "width");
    if (!width) return core_fail(std::move(width.error()));
    auto hidden = xml::get_attr(tag, "hidden");
    if (!hidden) return core_fail(std::move(hidden.error()));
    // This range test comes after all attribute lookups, so a lookup error is reported even when
    // the column range is unusable.
    if (!min || !max || *min == 0 || *min > *max || *min > kLastColumn)
        return std::optional<ColumnFormat>();
    ColumnFormat c;
    // The one-based inclusive range becomes zero-based and still inclusive: min 3 and max 20000
    // give first 2 and last 16383.
    c.first = *min - 1;
    c.last = std::min(*max, kLastColumn) - 1;
    // A width that is missing, not finite or not positive leaves the default in place; larger ones
    // are capped at 255.
    if (*width && std::isfinite(**width) && **width > 0) c.width = std::min(**width, 255.0);
    c.hidden = *hidden && parse_bool_attr(**hidden);
    return std::optional<ColumnFormat>(c);
}

// Updates `print` in place, so fields set before a failed lookup stay changed.
CoreResult<void> read_print_setup(const xml::StartTag& tag, SheetPrintSetup& print) {
    for (auto [name, field, low, high] :
         {std::tuple{"scale", &SheetPrintSetup::scale_percent, 10u, 400u},
          {"fitToWidth", &SheetPrintSetup::fit_width_pages, 0u, 32767u},
          {"fitToHeight", &SheetPrintSetup::fit_height_pages, 0u, 32767u}}) {
        auto v = xml::get_attr(tag, name);
        if (!v) return core_fail(std::move(v.error()));
        if (!*v) continue;
        // An unreadable or out-of-range number is skipped rather than clamped: a scale of 5 leaves
        // scale_percent as it was.
        if (auto n = parse_plain_u32(**v); n && *n >= low && *n <= high) print.*field = *n;
    }
    auto order = xml::get_attr(tag, "pageOrder");
    if (!order) return core_fail(std::move(order.error()));
    if (*order) print.over_then_down = **order == "overThenDown";
    auto orientation = xml::get_attr(tag, "orientation");
    if (!orientation) return core_fail(std::move(orientation.error()));
    // Unlike the page order, which keeps its value when absent, landscape is overwritten on each
    // call, and a missing orientation sets it to false.
    print.landscape = *orientation && **orientation == "landscape";
    return {};
}

std::optional<SheetPageSetup> combine_page_setup(const std::optional<PageMargins>& margins,
                                                 const std::optional<PaperSize>& paper) {
    // With only one of the two present, the other half keeps the defaults of SheetPageSetup.
    if (!margins && !paper) return std::nullopt;
    SheetPageSetup s;
    if (paper) {
        s.paper_width_twips = paper->width_twips;
        s.paper_height_twips = paper->height_twips;
        s.landscape = paper->landscape;
    }
    if (margins) {
        // Inches to twips: 0.7 becomes 1008. Negative margins become 0 in to_twips.
        s.margin_top_twips = to_twips(margins->top * 1440);
        s.margin_bottom_twips = to_twips(margins->bottom * 1440);
        s.margin_left_twips = to_twips(margins->left * 1440);
        s.margin_right_twips = to_twips(margins->right * 1440);
        s.margin_header_twips = to_twips(margins->header * 1440);
        s.margin_footer_twips = to_twips(margins->footer * 1440);
    }
    return s;
}

} // namespace office_kiln::xlsx
