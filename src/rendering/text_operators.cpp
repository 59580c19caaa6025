// The text operators of the renderer: text objects, text state, positioning and showing. Strings
// of ordinary fonts go to the text rasteriser inside the paint sequence; strings of Type 3 fonts
// run their glyph procedures. Render modes 4 to 7 collect the glyphs into a clip that ET adds to
// the clip of the state.
#include <cmath>

#include <fmt/format.h>

#include "log.hpp"
#include "rendering/operator_run.hpp"
#include "rendering/text_rasterizer.hpp"

namespace pdf_kiln::rendering {

namespace {

using content::GraphicsState;
using content::Operator;
using K = content::OperatorKind;

std::string matrix_text(const Matrix& m) {
    return fmt::format("[{}, {}, {}, {}, {}, {}]", m.a, m.b, m.c, m.d, m.e, m.f);
}

// Modes 4 to 6 paint as 0 to 2 do and add the glyphs to the clip. Modes 3 and 7 paint neither
// side, so they are missing from this test and from the stroke test.
bool is_fill_mode(uint8_t mode) {
    return mode == 0 || mode == 2 || mode == 4 || mode == 6;
}

bool is_stroke_mode(uint8_t mode) {
    return mode == 1 || mode == 2 || mode == 5 || mode == 6;
}

// Td: the line matrix moves by (tx, ty) in its own space; the text matrix follows it.
void move_line(GraphicsState& s, float tx, float ty) {
    // Both sums read only a to d and their own old offset, so the matrix can be changed in place.
    // With [2 0 0 2 10 20], a move by (5, -3) gives e = 2*5 + 10 = 20 and f = 2*-3 + 20 = 14.
    Matrix& m = s.text_line_matrix;
    m.e = tx * m.a + ty * m.c + m.e;
    m.f = tx * m.b + ty * m.d + m.f;
    // This copy also drops the advances of the strings shown so far on the old line.
    s.text_matrix = m;
}

// Moves the pen along the writing direction: the (a, b) row for horizontal fonts, the (c, d) row
// for vertical ones. With a = 2 and b = 0 an advance of 5 adds 10 to e. The line matrix is left
// alone, because the next Td or T* measures from the start of the line and not from the pen.
void advance_text_matrix(GraphicsState& s, float advance) {
    Matrix& m = s.text_matrix;
    if (s.font_vertical) {
        m.e += advance * m.c;
        m.f += advance * m.d;
    } else {
        m.e += advance * m.a;
        m.f += advance * m.b;
    }
}

// Opaque black in mode 0, normal blending, no soft mask: the state coverage is drawn with.
GraphicsState coverage_state(const GraphicsState& s) {
    // Font, spacing and matrices survive the copy, so the glyphs fall where the visible ones
    // would.
    GraphicsState c = s;
    c.fill_rgb = {0, 0, 0};
    c.stroke_rgb = {0, 0, 0};
    c.fill_alpha = 1;
    c.stroke_alpha = 1;
    c.blend_mode = "Normal";
    c.soft_mask.reset();
    // Without this, mode 7 would reach the rasteriser, which gives that mode a transparent colour,
    // and the layer would stay empty.
    c.render_mode = 0;
    return c;
}

// A name missing from the font table counts as not Type 3, which sends the string to the ordinary
// rasteriser and its substitute faces.
bool is_type3_font(const PageRenderer& r, const GraphicsState& s) {
    if (!s.font_name) return false;
    auto it = r.fonts().find(*s.font_name);
    return it != r.fonts().end() && it->second->subtype == "Type3";
}

// Resolves the colour of each side the render mode paints and reports it only when a component or
// the alpha is more than 1e-6 away from the state's own value. An empty result means that the
// state's colours stand; modes 3 and 7 end there because they have no side to resolve.
std::optional<TextPaint> text_paint_override(OperatorRun& run, const GraphicsState& s) {
    const uint8_t mode = s.render_mode;
    if (mode == 3) return std::nullopt;
    TextPaint p;
    auto differs = [](const std::array<float, 4>& c, const std::array<float, 3>& rgb, float a) {
        for (int i = 0; i < 3; ++i)
            if (std::fabs(c[i] - rgb[i]) > 1e-6f) return true;
        return std::fabs(c[3] - a) > 1e-6f;
    };
    if (is_fill_mode(mode))
        if (auto c = resolve_side_color(run, s, PaintSide::Fill);
            c && differs(*c, s.fill_rgb, s.fill_alpha)) {
            p.fill_override = true;
            p.fill = *c;
        }
    if (is_stroke_mode(mode))
        if (auto c = resolve_side_color(run, s, PaintSide::Stroke);
            c && differs(*c, s.stroke_rgb, s.stroke_alpha)) {
            p.stroke_override = true;
            p.stroke = *c;
        }
    if (!p.fill_override && !p.stroke_override) return std::nullopt;
    return p;
}

// Draws one string, or the elements of a TJ array, with the text rasteriser.
Result<float> draw_text(OperatorRun& run, Pixmap& target, const Operator& op,
                        std::span<const uint8_t> text, const GraphicsState& state,
                        const std::optional<TextPaint>& paint, const CoverageMask* clip) {
    const Matrix device = run.device_transform();
    const FontTable& fonts = run.renderer.fonts();
    const FontDb& db = run.renderer.font_db();
    if (op.kind != K::ShowTextArray)
        return TextRasterizer::render_text(db, target, text, device, state, paint, clip, fonts);
    // The pen moves in a private copy, so that each element starts where the one before ended. The
    // state of the run is moved once, by `show`, with the returned total.
    GraphicsState work = state;
    float total = 0;
    for (const auto& e : op.text_array().elements) {
        float advance;
        if (e.is_text()) {
            auto r =
                TextRasterizer::render_text(db, target, e.text, device, work, paint, clip, fonts);
            // Elements drawn before the failing one stay on the target.
            if (!r) return r;
            advance = *r;
        } else {
            // Offsets are thousandths of the font size and are subtracted: at size 12 an offset of
            // -250 moves the pen 3 units forward, and 250 moves it 3 back.
            advance = -e.offset / 1000.0f * work.font_size;
        }
        advance_text_matrix(work, advance);
        total += advance;
    }
    return total;
}

// The glyphs of a string drawn opaque black into the run's text clip layer.
void accumulate_text_clip(OperatorRun& run, const Operator& op, std::span<const uint8_t> text,
                          const GraphicsState& state) {
    // The layer is made by the first clipping string and shared by the later ones, so their glyphs
    // add up until ET. It is drawn without the current clip, since ET joins it to that clip, and a
    // failed drawing is ignored here so that the string itself can still be shown.
    if (!run.text_clip) {
        run.text_clip = Pixmap::create(run.target.width(), run.target.height());
        if (!run.text_clip) return;
    }
    (void)draw_text(run, *run.text_clip, op, text, coverage_state(state), std::nullopt, nullptr);
}

// Filled text in a Pattern fill space: the pattern painted through the glyphs' coverage. The
// advance, or nothing when the text is not filled with a usable pattern and is drawn in its
// colour instead.
Result<std::optional<float>> fill_text_with_pattern(OperatorRun& run, const Operator& op,
                                                    std::span<const uint8_t> text,
                                                    const GraphicsState& state) {
    // An empty optional is no error: it tells `show` to draw the string in its colour.
    if (!is_fill_mode(state.render_mode) || !uses_fill_pattern(run, state))
        return std::optional<float>{};
    auto glyphs = Pixmap::create(run.target.width(), run.target.height());
    if (!glyphs) return std::optional<float>{};
    // The current clip is applied while the scratch glyphs are drawn, so the coverage read from
    // them is already clipped.
    auto drawn = draw_text(run, *glyphs, op, text, coverage_state(state), std::nullopt, run.clip());
    if (!drawn) return fail(drawn.error());
    CoverageMask coverage{glyphs->width(), glyphs->height(), {}};
    const auto px = glyphs->data();
    coverage.coverage.resize(px.size() / 4);
    // Only the alpha byte of each four-byte pixel counts: two pixels take bytes 3 and 7.
    for (size_t i = 0; i < coverage.coverage.size(); ++i) coverage.coverage[i] = px[i * 4 + 3];
    auto painted = run.renderer.fill_coverage_with_pattern(run.target, coverage, run.base, state,
                                                           run.doc, run.resources);
    if (!painted) return fail(painted.error());
    if (!*painted) return std::optional<float>{};
    return std::optional<float>{*drawn};
}

float show_type3(OperatorRun& run, const Operator& op, std::span<const uint8_t> text,
                 const GraphicsState& state) {
    // Hidden text is measured and not drawn, because the strings after it must still start at the
    // right place.
    if (run.hidden_depth > 0)
        return op.kind == K::ShowTextArray
                   ? tj_array_advance(op.text_array().elements, state, run.renderer.fonts())
                   : shown_text_advance(text, state, run.renderer.fonts());
    if (op.kind != K::ShowTextArray)
        return run.renderer.render_type3_glyph(run.target, text, run.base, state, run.doc,
                                               run.resources);
    // Same stepping as in `draw_text`: the copy carries the pen from element to element and the
    // caller applies the total once.
    GraphicsState work = state;
    float total = 0;
    for (const auto& e : op.text_array().elements) {
        const float advance = e.is_text()
                                  ? run.renderer.render_type3_glyph(run.target, e.text, run.base,
                                                                    work, run.doc, run.resources)
                                  : -e.offset / 1000.0f * work.font_size;
        advance_text_matrix(work, advance);
        total += advance;
    }
    return total;
}

// Tj, TJ, ' and ": draws the string (or array) and moves the text matrix by its advance.
Status show(OperatorRun& run, const Operator& op, std::span<const uint8_t> text) {
    GraphicsState& state = run.state();
    float advance = 0;
    // With text drawing switched off the pen still moves and the clipping modes still collect
    // their glyphs, so later content keeps its position and its clip.
    if (!run.renderer.options().render_text) {
        if (state.render_mode >= 4 && run.hidden_depth == 0)
            accumulate_text_clip(run, op, text, state);
        advance = op.kind == K::ShowTextArray
                      ? tj_array_advance(op.text_array().elements, state, run.renderer.fonts())
                      : shown_text_advance(text, state, run.renderer.fonts());
    } else if (is_type3_font(run.renderer, state)) {
        // Tested ahead of the hidden case because `show_type3` makes that check itself. Glyph
        // procedures run outside the begin_paint and finish_paint pair used for ordinary fonts.
        advance = show_type3(run, op, text, state);
    } else if (run.hidden_depth > 0) {
        advance = op.kind == K::ShowTextArray
                      ? tj_array_advance(op.text_array().elements, state, run.renderer.fonts())
                      : shown_text_advance(text, state, run.renderer.fonts());
    } else {
        if (op.kind == K::ShowTextArray && log::enabled(log::Level::Debug))
            log::debug(kPageRendererTarget, "TJ: rendering array at Tm={}",
                       matrix_text(state.text_matrix));
        // The clip layer needs its own drawing: in mode 7 the drawing on the target below has zero
        // alpha.
        if (state.render_mode >= 4) accumulate_text_clip(run, op, text, state);
        const auto paint = text_paint_override(run, state);
        // Must come before either way of drawing, as finish_paint takes these snapshots
        // afterwards. An error in between returns without finish_paint and without moving the text
        // matrix.
        PaintSnapshots snaps = begin_paint(run, state, PaintSide::Fill);
        auto patterned = fill_text_with_pattern(run, op, text, state);
        if (!patterned) return fail(patterned.error());
        // The outer value tells failure, the inner one whether a pattern was painted. An advance
        // of 0 still counts as painted.
        if (*patterned) {
            advance = **patterned;
        } else {
            auto drawn = draw_text(run, run.target, op, text, state, paint, run.clip());
            if (!drawn) return fail(drawn.error());
            advance = *drawn;
        }
        if (auto ok = finish_paint(run, snaps, state, PaintSide::Fill); !ok) return ok;
    }
    // The helpers above move copies only, so this is the single step that carries the advance into
    // the state.
    advance_text_matrix(run.state(), advance);
    return {};
}

// ET: the collected text clip joins the clip of the state.
void end_text_clip(OperatorRun& run) {
    if (!run.text_clip) return;
    const auto px = run.text_clip->data();
    bool any = false;
    // Looks for any alpha that is not zero. A layer without ink, such as one from a string of
    // spaces, adds no mask and leaves the clip as it was.
    for (size_t i = 3; i < px.size(); i += 4)
        if (px[i] != 0) {
            any = true;
            break;
        }
    if (any) {
        content::CoverageMask mask{run.text_clip->width(), run.text_clip->height(), {}};
        mask.coverage.resize(px.size() / 4);
        for (size_t i = 0; i < mask.coverage.size(); ++i) mask.coverage[i] = px[i * 4 + 3];
        run.clips.clip_mask(std::move(mask));
    }
    run.text_clip.reset();
}

} // namespace

// Works in two stages. The first switch takes BT, ET and the text state operators, which are valid
// outside a text object; the second takes positioning and showing, which need one. Kinds that
// neither switch knows succeed without effect.
Status run_text_operator(OperatorRun& run, const Operator& op) {
    GraphicsState& s = run.state();
    switch (op.kind) {
    case K::BeginText:
        // Drops a layer left by a text object that had no ET, so its glyphs do not clip this one.
        run.text_clip.reset();
        s.text_matrix = Matrix::identity();
        s.text_line_matrix = Matrix::identity();
        run.in_text = true;
        log::debug(kPageRendererTarget, "BT (BeginText)");
        return {};
    case K::EndText:
        end_text_clip(run);
        run.in_text = false;
        return {};
    case K::SetCharSpacing: s.char_spacing = op.num(0); return {};
    case K::SetWordSpacing: s.word_spacing = op.num(0); return {};
    case K::SetHorizontalScaling: s.horizontal_scaling = op.num(0); return {};
    case K::SetLeading: s.leading = op.num(0); return {};
    case K::SetTextRise: s.text_rise = op.num(0); return {};
    case K::SetTextRenderMode: s.render_mode = op.byte(); return {};
    case K::SetFont: {
        s.font_name = op.font().name;
        s.font_size = op.font().size;
        auto it = run.renderer.fonts().find(op.font().name);
        // Kept in the state so that advances need no font lookup to learn the direction. An
        // unknown name is still stored, and counts as horizontal.
        s.font_vertical = it != run.renderer.fonts().end() && it->second->vertical;
        return {};
    }
    default: break;
    }
    // Outside BT and ET these operators are skipped and reported as success.
    if (!run.in_text) return {};
    switch (op.kind) {
    case K::MoveTextPosition:
        move_line(s, op.num(0), op.num(1));
        log::debug(kPageRendererTarget, "Td: [{}, {}], text_matrix now: {}", op.num(0), op.num(1),
                   matrix_text(s.text_matrix));
        return {};
    case K::MoveTextSetLeading:
        // Leading is the downward distance, hence the sign: "0 -14 TD" stores 14, and a following
        // T* moves by (0, -14) again.
        s.leading = -op.num(1);
        move_line(s, op.num(0), op.num(1));
        log::debug(kPageRendererTarget, "TD: [{}, {}], text_matrix now: {}", op.num(0), op.num(1),
                   matrix_text(s.text_matrix));
        return {};
    case K::SetTextMatrix: {
        const Matrix m{op.num(0), op.num(1), op.num(2), op.num(3), op.num(4), op.num(5)};
        // Tm replaces both matrices; it does not multiply into the old ones.
        s.text_matrix = m;
        s.text_line_matrix = m;
        log::debug(kPageRendererTarget, "Tm: [{}, {}, {}, {}, {}, {}], text_matrix now: {}", m.a,
                   m.b, m.c, m.d, m.e, m.f, matrix_text(s.text_matrix));
        return {};
    }
    case K::NextLine:
        move_line(s, 0, -s.leading);
        log::debug(kPageRendererTarget, "T*: text_matrix now: {}", matrix_text(s.text_matrix));
        return {};
    case K::ShowText: return show(run, op, op.text());
    // The span stays empty because the elements of an array are read from `op` itself.
    case K::ShowTextArray: return show(run, op, {});
    case K::NextLineShowText:
        move_line(s, 0, -s.leading);
        log::debug(kPageRendererTarget, "' (Quote): rendering text at Tm={}",
                   matrix_text(s.text_matrix));
        return show(run, op, op.text());
    case K::NextLineShowSpacedText: {
        const auto& st = op.spaced_text();
        // Both spacings must be set before `show`, which reads them from the state. They stay in
        // force for later strings.
        s.word_spacing = st.word_spacing;
        s.char_spacing = st.char_spacing;
        move_line(s, 0, -s.leading);
        log::debug(kPageRendererTarget, "DoubleQuote: rendering text at Tm={}",
                   matrix_text(s.text_matrix));
        return show(run, op, st.text);
    }
    default: return {};
    }
}

} // namespace pdf_kiln::rendering
