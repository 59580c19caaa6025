// Text colour: the fill and stroke colours kept as RGB approximations per graphics state. No
// colour management here: spaces that are not converted exactly are approximated, and values
// are stored as computed, without clamping.
#include <algorithm>
#include <cmath>
#include <variant>

#include "extractors/text.hpp"
#include "log.hpp"
#include "util/debug_text.hpp"

namespace pdf_kiln::extractors {

namespace {

using K = content::OperatorKind;
using Rgb = std::array<float, 3>;
using Cmyk = std::array<float, 4>;

float cmyk_channel(float ink, float k) {
    const float sum = ink + k;
    return 1.0f - (std::isnan(sum) ? 1.0f : std::min(1.0f, sum));
}

Rgb cmyk_to_rgb(const Cmyk& v) {
    return {cmyk_channel(v[0], v[3]), cmyk_channel(v[1], v[3]), cmyk_channel(v[2], v[3])};
}

Rgb gray(float g) {
    return {g, g, g};
}

// One side (fill or stroke) of the top graphics state.
struct ColorSide {
    const std::string& space;
    Rgb& rgb;
    std::optional<Cmyk>& cmyk;
    bool stroke;

    void set_cmyk(std::span<const float> v) {
        const Cmyk c{v[0], v[1], v[2], v[3]};
        cmyk = c;
        rgb = cmyk_to_rgb(c);
    }
    // 1 operand gray, 3 RGB, 4 CMYK; any other count changes nothing.
    void by_count(std::span<const float> v) {
        if (v.size() == 1)
            rgb = gray(v[0]);
        else if (v.size() == 3)
            rgb = {v[0], v[1], v[2]};
        else if (v.size() == 4)
            set_cmyk(v);
    }
    void fallback(std::span<const float> v) {
        by_count(v);
        log::debug(kTextTarget,
                   "Unknown {} color space {} with {} components; applied component-count "
                   "fallback",
                   stroke ? "stroke" : "fill", util::debug_quote(space), v.size());
    }
    // sc, scn, SC, SCN. The simplified-conversion notes are written for sc and SC only.
    void set(std::span<const float> v, const std::optional<std::string>& pattern, bool is_n) {
        if (is_n && pattern) {
            log::debug(kTextTarget, "Pattern {} color not yet supported: {}",
                       stroke ? "stroke" : "fill", *pattern);
            return;
        }
        const auto note = [&](const char* fill_text, const char* stroke_text) {
            if (!is_n) log::debug(kTextTarget, "{}", stroke ? stroke_text : fill_text);
        };
        const size_t n = v.size();
        if ((space == "DeviceGray" || space == "CalGray") && n == 1) {
            rgb = gray(v[0]);
        } else if ((space == "DeviceRGB" || space == "CalRGB") && n == 3) {
            rgb = {v[0], v[1], v[2]};
        } else if (space == "DeviceCMYK" && n == 4) {
            set_cmyk(v);
        } else if (space == "Lab" && n == 3) {
            rgb = gray(v[0] / 100.0f);
            note("Lab color space simplified to grayscale (full conversion not yet implemented)",
                 "Lab stroke color space simplified to grayscale");
        } else if (space == "Separation" && n == 1) {
            rgb = gray(1.0f - v[0]);
            note("Separation color space simplified to grayscale",
                 "Separation stroke color simplified to grayscale");
        } else if (space == "DeviceN" && n > 0) {
            if (n == 4)
                set_cmyk(v);
            else
                rgb = gray(1.0f - v[0]);
            note("DeviceN color space using simplified conversion",
                 "DeviceN stroke color using simplified conversion");
        } else if (space == "ICCBased") {
            by_count(v);
            note("ICCBased color space using simplified conversion (ICC profile not processed)",
                 "ICCBased stroke color using simplified conversion");
        } else {
            fallback(v);
        }
    }
};

} // namespace

void TextExtractor::apply_color_operator(const content::Operator& op) {
    content::GraphicsState& s = graphics_states.top_mut();
    const Rgb fill_before = s.fill_rgb;
    set_color(op, s);
    // Text shown so far keeps the colour it was drawn in: a change between two strings of one
    // line ends the span, so that each part carries its own colour.
    if (s.fill_rgb != fill_before && tj_span_buffer && !tj_span_buffer->text.empty())
        (void)flush_tj_span_buffer();
}

void TextExtractor::set_color(const content::Operator& op, content::GraphicsState& s) {
    ColorSide fill{s.fill_color_space, s.fill_rgb, s.fill_cmyk, false};
    ColorSide stroke{s.stroke_color_space, s.stroke_rgb, s.stroke_cmyk, true};
    const content::Numbers* nums = std::get_if<content::Numbers>(&op.payload);
    const content::ColorValue* color = std::get_if<content::ColorValue>(&op.payload);
    const content::NameValue* name = std::get_if<content::NameValue>(&op.payload);
    switch (op.kind) {
    case K::SetFillGray:
        if (nums) s.fill_rgb = gray(nums->v[0]);
        fill_is_excluded_ink = false;
        break;
    case K::SetStrokeGray:
        if (nums) s.stroke_rgb = gray(nums->v[0]);
        break;
    case K::SetFillRgb:
        if (nums) s.fill_rgb = {nums->v[0], nums->v[1], nums->v[2]};
        fill_is_excluded_ink = false;
        break;
    case K::SetStrokeRgb:
        if (nums) s.stroke_rgb = {nums->v[0], nums->v[1], nums->v[2]};
        break;
    case K::SetFillCmyk:
        if (nums) fill.set_cmyk(std::span<const float>(nums->v.data(), 4));
        fill_is_excluded_ink = false;
        break;
    case K::SetStrokeCmyk:
        if (nums) stroke.set_cmyk(std::span<const float>(nums->v.data(), 4));
        break;
    case K::SetFillColorSpace:
        if (name) {
            fill_is_excluded_ink = is_excluded_ink(name->name);
            if (fill_is_excluded_ink)
                log::debug(kTextTarget,
                           "Fill color space {} matches excluded ink, suppressing text",
                           util::debug_quote(name->name));
            s.fill_color_space = name->name;
            s.fill_rgb = {0, 0, 0};
            s.fill_cmyk.reset();
        }
        break;
    case K::SetStrokeColorSpace:
        if (name) {
            s.stroke_color_space = name->name;
            s.stroke_rgb = {0, 0, 0};
            s.stroke_cmyk.reset();
        }
        break;
    case K::SetFillColor:
    case K::SetFillColorN:
        if (color) fill.set(color->components, color->pattern, op.kind == K::SetFillColorN);
        break;
    case K::SetStrokeColor:
    case K::SetStrokeColorN:
        if (color) stroke.set(color->components, color->pattern, op.kind == K::SetStrokeColorN);
        break;
    default: break;
    }
}

} // namespace pdf_kiln::extractors
