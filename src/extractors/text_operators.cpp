// The extractor's interpreter: text state, positioning, graphics state, marked content with its
// ids, artifacts, ActualText and optional-content hiding. Path construction and painting do not
// matter to text and are ignored.
#include <algorithm>
#include <cmath>
#include <optional>
#include <variant>

#include "document/document.hpp"
#include "extractors/script_classes.hpp"
#include "extractors/text.hpp"
#include "fonts/font_dict.hpp"
#include "log.hpp"

namespace pdf_kiln::extractors {

namespace {

using K = content::OperatorKind;
using content::Matrix;

template <class T> const T* payload(const content::Operator& op) {
    // Gives null when the operator carries another payload type, so callers either fall back to a
    // default or skip the operator.
    return std::get_if<T>(&op.payload);
}

float num(const content::Operator& op, size_t i, float fallback = 0.0f) {
    // The fallback stands in only for a missing Numbers payload. The index is not checked, so i
    // must be a position the operator's numbers really have.
    const content::Numbers* n = payload<content::Numbers>(op);
    return n ? n->v[i] : fallback;
}

Matrix matrix_of(const content::Operator& op) {
    const content::Numbers* n = payload<content::Numbers>(op);
    // Without numbers the identity is used: as an operand of ConcatMatrix it leaves the CTM as it
    // was, while for SetTextMatrix it puts the text position back at the origin.
    return n ? Matrix::from(n->v) : Matrix::identity();
}

const std::string& name_of(const content::Operator& op) {
    // The function returns a reference, so the empty name needs static storage to outlive the
    // call.
    static const std::string empty;
    const content::NameValue* n = payload<content::NameValue>(op);
    return n ? n->name : empty;
}

std::string optional_text(const std::optional<uint32_t>& v) {
    return v ? fmt::format("Some({})", *v) : std::string("None");
}

// Loads a reference through the document; other values are returned as they are. Nothing
// when there is no document or the load fails.
std::optional<Object> resolved(const Object& o, const PdfDocument* doc) {
    const std::optional<ObjectRef> ref = o.as_reference();
    if (!ref) return o;
    if (!doc) return std::nullopt;
    Result<Object> r = doc->load_object(*ref);
    if (!r) return std::nullopt;
    return std::move(*r);
}

} // namespace

// Cases that move the text line, change the CTM, or open or close saved state or marked content
// flush the pending span first, so its text is emitted under the state it was gathered in. The
// status returned here is success on each path; a failing XObject is logged and the operators
// after it still run.
Status TextExtractor::execute_operator(const content::Operator& op) {
    // This refers to the top of the state stack as it was on entry. SaveState and RestoreState
    // change the stack, so their cases do not touch it afterwards.
    content::GraphicsState& s = graphics_states.top_mut();
    switch (op.kind) {
    case K::BeginText:
        s.text_matrix = Matrix::identity();
        s.text_line_matrix = Matrix::identity();
        break;
    case K::EndText: (void)flush_tj_span_buffer(); break;
    case K::SetCharSpacing: s.char_spacing = num(op, 0); break;
    case K::SetWordSpacing: s.word_spacing = num(op, 0); break;
    // Horizontal scaling is a percentage: 100 means unscaled, and the code that turns TJ offsets
    // into movement divides by 100.
    case K::SetHorizontalScaling: s.horizontal_scaling = num(op, 0, 100.0f); break;
    case K::SetLeading: s.leading = num(op, 0); break;
    case K::SetTextRise: s.text_rise = num(op, 0); break;
    case K::SetTextRenderMode:
        if (const auto* b = payload<content::ByteValue>(op)) s.render_mode = b->value;
        break;
    case K::SetFont:
        if (const auto* f = payload<content::FontValue>(op)) set_font(*f);
        break;
    case K::MoveTextPosition:
        (void)flush_tj_span_buffer();
        // The flush above has to come first, because the move overwrites the text matrix that the
        // pending span was built under.
        move_text_line(num(op, 0), num(op, 1));
        break;
    case K::MoveTextSetLeading:
        (void)flush_tj_span_buffer();
        // The leading is the downward distance between lines, so the sign flips: a move of 0 -14
        // stores a leading of 14, and a later NextLine moves by -14 again.
        s.leading = -num(op, 1);
        move_text_line(num(op, 0), num(op, 1));
        break;
    case K::NextLine:
        (void)flush_tj_span_buffer();
        move_text_line(0, -s.leading);
        break;
    // There is no flush here because set_text_matrix decides for itself whether the new matrix
    // continues the pending span or ends it.
    case K::SetTextMatrix: set_text_matrix(matrix_of(op)); break;
    case K::ShowText:
        if (const auto* t = payload<content::TextValue>(op)) show_string_op(t->text, true);
        break;
    case K::ShowTextArray:
        if (const auto* a = payload<content::TextArray>(op)) show_array_op(*a);
        break;
    case K::NextLineShowText:
        (void)flush_tj_span_buffer();
        move_text_line(0, -s.leading);
        if (const auto* t = payload<content::TextValue>(op)) show_string_op(t->text, false);
        break;
    case K::NextLineShowSpacedText:
        (void)flush_tj_span_buffer();
        if (const auto* t = payload<content::SpacedText>(op)) {
            // Both spacings are set before the string is shown because they apply to it. They also
            // stay in the graphics state for the strings that follow.
            s.word_spacing = t->word_spacing;
            s.char_spacing = t->char_spacing;
            move_text_line(0, -s.leading);
            show_string_op(t->text, false);
        }
        break;
    case K::SaveState:
        (void)flush_tj_span_buffer();
        graphics_states.save();
        break;
    case K::RestoreState:
        (void)flush_tj_span_buffer();
        restore_state();
        break;
    case K::ConcatMatrix:
        (void)flush_tj_span_buffer();
        graphics_states.concat(matrix_of(op));
        break;
    case K::SetLineCap:
        if (const auto* b = payload<content::ByteValue>(op)) s.line_cap = b->value;
        break;
    case K::SetLineJoin:
        if (const auto* b = payload<content::ByteValue>(op)) s.line_join = b->value;
        break;
    case K::SetMiterLimit: s.miter_limit = num(op, 0, 10.0f); break;
    case K::SetFlatness: s.flatness = num(op, 0, 1.0f); break;
    case K::SetRenderingIntent: s.rendering_intent = name_of(op); break;
    case K::SetExtGState:
        log::debug(kTextTarget,
                   "ExtGState '{}' referenced (transparency/blend modes not yet fully supported)",
                   name_of(op));
        break;
    case K::PaintShading:
        log::debug(kTextTarget,
                   "Shading pattern '{}' referenced (gradients not rendered in text extraction)",
                   name_of(op));
        break;
    case K::SetFillGray:
    case K::SetStrokeGray:
    case K::SetFillRgb:
    case K::SetStrokeRgb:
    case K::SetFillCmyk:
    case K::SetStrokeCmyk:
    case K::SetFillColorSpace:
    case K::SetStrokeColorSpace:
    case K::SetFillColor:
    case K::SetStrokeColor:
    case K::SetFillColorN:
    case K::SetStrokeColorN: apply_color_operator(op); break;
    case K::BeginMarkedContent:
    case K::BeginMarkedContentWithProperties:
        (void)flush_tj_span_buffer();
        if (const auto* mc = payload<content::MarkedContentValue>(op))
            begin_marked_content(*mc, op.kind == K::BeginMarkedContentWithProperties);
        break;
    case K::EndMarkedContent:
        (void)flush_tj_span_buffer();
        end_marked_content();
        break;
    case K::PaintXObject: {
        (void)flush_tj_span_buffer();
        const std::string name = name_of(op);
        // A form or image that cannot be processed costs only its own content; the error does not
        // stop the rest of the stream.
        if (Status r = process_xobject(name); !r)
            log::warn(kTextTarget, "Failed to process XObject '{}': {}", name, r.error());
        break;
    }
    case K::InlineImage:
        if (const auto* img = payload<content::InlineImageValue>(op)) {
            // Reads a size for the log message only. A key that is absent or not an integer is
            // reported as 0.
            const auto dim = [&](std::string_view key) {
                const Object* v = img->dict->get(key);
                const std::optional<int64_t> i = v ? v->as_integer() : std::nullopt;
                return i.value_or(0);
            };
            log::debug(kTextTarget,
                       "Inline image encountered: {}x{} pixels, {} bytes of data (not rendered "
                       "in text extraction)",
                       dim("W"), dim("H"), img->data.size());
        }
        break;
    // Operators without a case, such as path construction and painting, leave the text state and
    // the pending span untouched.
    default: break;
    }
    return {};
}

// ---- Text state and positioning -----------------------------------------------------------

void TextExtractor::set_font(const content::FontValue& f) {
    // A name missing from the font map yields a null font, but the name and size are still
    // recorded below, so the state reflects what the stream selected.
    const auto it = fonts.find(f.name);
    SharedFont font = it == fonts.end() ? nullptr : it->second;
    {
        // The same name and size select the same font only under the same resources: a form
        // may name another font as the page's current one.
        const content::GraphicsState& s = graphics_states.top();
        if (f.size == s.font_size && s.font_name && *s.font_name == f.name && font == current_font)
            return;
    }
    (void)flush_tj_span_buffer();
    // The font is replaced only after the flush, since the pending text belongs to the old one.
    // Reselecting the font in use returned earlier, so a redundant font operator does not split a
    // span.
    current_font = std::move(font);
    content::GraphicsState& s = graphics_states.top_mut();
    s.font_name = f.name;
    s.font_size = f.size;
    // Writing direction is kept in the graphics state so that saving and restoring carries it
    // along; a null font counts as horizontal.
    s.font_vertical = current_font && current_font->vertical;
}

// The offset is applied to the line matrix and not to the text matrix, so it counts from the start
// of the current line and not from where the last glyph left the pen. Both matrices then agree at
// the start of the new line.
void TextExtractor::move_text_line(float tx, float ty) {
    content::GraphicsState& s = graphics_states.top_mut();
    s.text_line_matrix = Matrix{1, 0, 0, 1, tx, ty}.multiply(s.text_line_matrix);
    s.text_matrix = s.text_line_matrix;
}

// Either treats the new matrix as a continuation of the pending span, adjusting only its advance,
// or flushes the span. The matrix is stored in both cases, after that decision, because the
// comparison and the flush concern the text shown before it.
void TextExtractor::set_text_matrix(const Matrix& m) {
    const content::GraphicsState& s = graphics_states.top();
    bool continues = false;
    if (tm_continuation && tj_span_buffer && !tj_span_buffer->text.empty()) {
        PendingSpan& p = *tj_span_buffer;
        const Matrix& pm = p.text_matrix;
        // The baseline may shift by half the scaled font size, but at least by 0.5 units. At size
        // 12 with d = 1 that allows 6 units, enough for a small raise or drop within a line.
        const float tolerance = std::max(0.5f, 0.5f * std::fabs(s.font_size * pm.d));
        // Scale and rotation must match exactly, and x may not go back before the start of the
        // span. Anything else ends the span.
        if (m.a == pm.a && m.b == pm.b && m.c == pm.c && m.d == pm.d &&
            std::fabs(m.f - pm.f) <= tolerance && m.e >= pm.e) {
            // The jump is in the matrix's own units; the advance is kept in text space, where
            // one unit spans |(a, b)| of them.
            const float de = m.e - pm.e, df = m.f - pm.f;
            // With a = 2, b = 0 and a jump of de = 30, len2 is 4 and the advance is 60 / 4 = 15
            // text-space units. If a and b are both zero there is no direction to project on, and
            // the raw x distance is used.
            const float len2 = m.a * m.a + m.b * m.b;
            const float advance = len2 > 0 ? (de * m.a + df * m.b) / len2 : de;
            // A jump past the end of the text shown so far that leaves a word-sized gap places
            // the next word (generators that position every word with Tm): it starts a new
            // span, as a Td would, and the merge pass decides the space.
            if (!tm_gap_separates_words(advance - p.advance)) {
                // The advance is replaced and not added to, because it is measured from the matrix
                // the span started with and so already includes the text shown so far.
                p.advance = advance;
                continues = true;
            }
        }
    }
    if (!continues) (void)flush_tj_span_buffer();
    content::GraphicsState& top = graphics_states.top_mut();
    top.text_matrix = m;
    top.text_line_matrix = m;
}

// Turns a gap in text space into the TJ offset that would produce it, so that gaps made with Tm
// and gaps made with TJ are judged by one threshold.
bool TextExtractor::tm_gap_separates_words(float gap) const {
    const content::GraphicsState& s = graphics_states.top();
    const float unit = s.font_size * s.horizontal_scaling / 100.0f;
    // With a zero or NaN unit the division below has no meaning, and a gap that is not finite
    // cannot be compared. Both count as no word gap.
    if (!(std::fabs(unit) > 0) || !std::isfinite(gap)) return false;
    // In the thousandths of the size that TJ offsets count in, and tested as a TJ offset
    // moving the pen by the same amount would be.
    const float offset = -gap / std::fabs(unit) * 1000.0f;
    // At size 10 and 100 percent scaling, a gap of 3 becomes an offset of -300, which separates
    // words under a threshold of -120. A smaller gap of 1 becomes -100 and does not.
    return offset < tj_gap_threshold();
}

void TextExtractor::restore_state() {
    graphics_states.restore();
    const content::GraphicsState& s = graphics_states.top();
    // The graphics state stores only the font's name, so the font itself is looked up again after
    // the pop. It stays null if the restored state has no font or the map does not hold the name.
    current_font = nullptr;
    if (s.font_name)
        if (const auto it = fonts.find(*s.font_name); it != fonts.end()) current_font = it->second;
    // This flag is derived from the fill color space, which the pop may have changed, so it is
    // worked out again. Without excluded inks the lookup is skipped.
    if (!excluded_inks.empty()) fill_is_excluded_ink = is_excluded_ink(s.fill_color_space);
}

// ---- Text showing operators ---------------------------------------------------------------

MarkedContentEntry* TextExtractor::innermost_actual_text() {
    // The counter spares text shown outside ActualText a walk of the stack. Otherwise the search
    // runs from the top, so with nested entries the innermost replacement text wins.
    if (actual_text_entries_ == 0) return nullptr;
    for (auto it = marked_content_stack.rbegin(); it != marked_content_stack.rend(); ++it)
        if (it->actual_text) return &*it;
    return nullptr;
}

// Shows one string by one of three routes: moving the pen only, replacing the glyphs with
// ActualText, or recording the glyphs as spans, characters or both. With actual_text_rule false
// the second route is not considered.
void TextExtractor::show_string_op(const Bytes& bytes, bool actual_text_rule) {
    if (!text_room()) {
        // Even when no more text is taken, the pen and the pending span's advance move on, so
        // positions that depend on them stay right.
        const float d = advance_text_position(bytes);
        if (tj_span_buffer) tj_span_buffer->advance += d;
        return;
    }
    if (actual_text_rule) {
        if (MarkedContentEntry* e = innermost_actual_text()) {
            if (!e->actual_text_emitted) {
                log::debug(kTextTarget, "Tj operator: emitting MC-scope ActualText '{}'",
                           *e->actual_text);
                // ActualText stands for the whole marked sequence, not for one string. The first
                // string shown emits it; later strings in the same entry skip this block and only
                // cover their glyphs and advance, so the text is not repeated.
                e->actual_text_emitted = true;
                start_actual_text_chars(*e);
                if (span_mode) put_actual_text_in_pending_span(*e);
            }
            cover_glyphs(*e, bytes);
            share_actual_text_advance(*e, bytes);
            const float d = advance_text_position(bytes);
            if (tj_span_buffer) tj_span_buffer->advance += d;
            return;
        }
    }
    if (span_mode) {
        // Characters can be recorded in the same walk as the span text or in a separate one. The
        // separate walk puts the text matrix back, so the span walk below starts from the same
        // point.
        const bool one_walk = collect_chars && chars_in_span_walk;
        if (collect_chars && !one_walk) shadow_chars(bytes);
        // A span already pending is kept, which lets consecutive strings join into one span until
        // something flushes it.
        if (!tj_span_buffer) tj_span_buffer = pending_span(graphics_states.top());
        if (one_walk)
            show_text_and_chars(bytes);
        else
            (void)show_text(bytes);
    } else {
        (void)show_text_chars(bytes);
    }
}

// Moves the pen past an array without emitting any of its text, applying both the string widths
// and the offsets between them, so that whatever follows starts where it would after a normal
// show.
void TextExtractor::advance_over_array(std::span<const content::TextArrayElement> elements) {
    for (const content::TextArrayElement& el : elements) {
        if (el.is_text()) {
            const float d = advance_text_position(el.text);
            if (tj_span_buffer) tj_span_buffer->advance += d;
        } else {
            move_by_tj_offset(el.offset);
        }
    }
}

// Follows the same order as show_string_op, but ActualText goes out as a span of its own and not
// through the pending buffer.
void TextExtractor::show_array_op(const content::TextArray& array) {
    if (!text_room()) {
        advance_over_array(array.elements);
        return;
    }
    if (MarkedContentEntry* e = innermost_actual_text()) {
        if (!e->actual_text_emitted) {
            log::debug(kTextTarget,
                       "TJ operator: emitting MC-scope ActualText '{}' (replacing {} "
                       "elements)",
                       *e->actual_text, array.elements.size());
            e->actual_text_emitted = true;
            start_actual_text_chars(*e);
            if (span_mode) {
                // The span is built before advance_over_array runs, while the text matrix still
                // stands at the start of the array, so that is where the replacement text is
                // placed.
                PendingSpan p = pending_span(graphics_states.top());
                p.text = *e->actual_text;
                give_array_advance(p, array.elements);
                emit_text_span(*this, std::move(p));
            }
        }
        cover_array_glyphs(*e, array.elements);
        advance_over_array(array.elements);
        return;
    }
    if (span_mode) {
        // One walk can serve spans and characters only if the array does not run leftward. A
        // leftward array falls through to two separate walks.
        if (collect_chars && chars_in_span_walk && !array_runs_leftward(array.elements)) {
            CharWalk walk = char_walk();
            (void)show_rightward_array(array.elements, &walk);
            return;
        }
        if (collect_chars) {
            // Recording the characters moves the pen, so the matrix is put back before the span
            // walk covers the same elements. Otherwise the array would advance twice.
            const Matrix saved = graphics_states.top().text_matrix;
            show_array_chars(array.elements);
            graphics_states.top_mut().text_matrix = saved;
        }
        (void)show_text_array(array.elements);
    } else {
        show_array_chars(array.elements);
    }
}

void TextExtractor::shadow_chars(ByteView bytes) {
    // Records characters without a net move of the pen, leaving the caller free to walk the same
    // bytes again for the span text.
    const Matrix saved = graphics_states.top().text_matrix;
    (void)show_text_chars(bytes);
    graphics_states.top_mut().text_matrix = saved;
}

namespace {

// Where the text position stands on the page, along x.
float page_x(const Matrix& tm, const Matrix& ctm) {
    return tm.e * ctm.a + tm.f * ctm.c + ctm.e;
}

} // namespace

void TextExtractor::show_array_chars(std::span<const content::TextArrayElement> elements) {
    // Nothing in the array records its offsets or turns the text, so one threshold and one
    // glyph frame serve all of them.
    std::optional<float> threshold;
    std::optional<CharFrame> frame;
    for (size_t i = 0; i < elements.size(); ++i) {
        const content::TextArrayElement& el = elements[i];
        if (el.is_text()) {
            (void)show_text_chars(el.text);
            continue;
        }
        // Computed at the first offset, so an array holding only strings does not pay for the
        // threshold and the frame.
        if (!threshold) {
            threshold = tj_gap_threshold();
            frame = char_frame();
        }
        // This is a reference into the graphics state: the call below moves the pen through it, so
        // the old page position has to be read first.
        Matrix& tm = graphics_states.top_mut().text_matrix;
        const float before = page_x(tm, graphics_states.top().ctm);
        chars_at_tj_offset(el.offset, *threshold, *frame, tm);
        // A space can be taken back only by a positive offset, which moves the pen left, with
        // another string right after it. The test compares x positions, so vertical text and
        // frames that do not point right are left out.
        if (i + 1 < elements.size() && elements[i + 1].is_text() && el.offset > 0 &&
            !frame->vertical && frame->ux > 0)
            drop_taken_back_space_char(before, page_x(tm, graphics_states.top().ctm),
                                       elements[i + 1].text);
    }
}

// The page's characters as `drop_taken_back_space` leaves the text: a space glyph between
// right-to-left letters whose advance the offset that follows takes back (the pen goes from
// `before` to `after`, at most a fifth of the space's advance right of where it began) is no
// word boundary of the line, which is what a recorded space marks when the line is rebuilt
// from its characters.
void TextExtractor::drop_taken_back_space_char(float before, float after, ByteView next) {
    if (chars.empty() || chars.back().ch != 0x20) return;
    const TextChar& space = chars.back();
    // The distance from the space's origin to the pen is its full advance as shown, before the
    // offset is applied.
    const float width = before - space.origin_x;
    // For a space starting at x = 100 with the pen at 105, the width is 5 and the offset must take
    // back at least 4, so the pen has to end at 101 or further left. Both tests are written so
    // that NaN also returns.
    if (!(width > 0) || !(before - after >= 0.8f * width)) return;
    if (chars.size() >= 2) {
        // The letter before it, unless the space is the first character of its line.
        const TextChar& last = chars[chars.size() - 2];
        const bool same_line =
            std::fabs(last.origin_y - space.origin_y) < 0.5f * std::fmax(space.font_size, 1.0f);
        // On the same line the space must follow a right-to-left letter. If the character before
        // it sits on another line, this side is not tested and only the next string decides.
        if (same_line && !is_rtl_block_char(char32_t(last.ch))) return;
    }
    if (shows_right_to_left_first(next)) chars.pop_back();
}

// Applies one TJ offset to the pen and records a space character when the offset is below the
// threshold, that is, when it opens a wide enough gap.
void TextExtractor::chars_at_tj_offset(float n, float threshold, const CharFrame& frame,
                                       Matrix& tm) {
    const content::GraphicsState& s = graphics_states.top();
    const bool vertical = s.font_vertical;
    // Offsets are thousandths of the font size and are subtracted from the position: -250 at size
    // 12 and 100 percent scaling moves the pen 3 units forward. Horizontal scaling has no part in
    // vertical movement.
    const float t = vertical ? -n / 1000.0f * s.font_size
                             : -n / 1000.0f * s.font_size * s.horizontal_scaling / 100.0f;
    // The space is recorded before the move because it begins at the old pen position. Suppressed
    // output still moves the pen, so only the character is left out.
    if (n < threshold && !output_suppressed()) append_space_char(t, frame, tm);
    move_text_matrix(tm, t, vertical);
}

void TextExtractor::append_space_char(float t, const CharFrame& frame, const Matrix& tm) {
    const content::GraphicsState& st = graphics_states.top();
    const Matrix& ctm = st.ctm;
    // The frame's axes and size are those of this text matrix and CTM.
    const float ub = frame.uy;
    const float wb = frame.wy;
    const float s = frame.size;
    // The pen position is taken through the CTM to the page, so the origin and box are in page
    // coordinates.
    const float x = tm.e * ctm.a + tm.f * ctm.c + ctm.e;
    const float y = tm.e * ctm.b + tm.f * ctm.d + ctm.f;

    TextChar c;
    c.ch = 0x20;
    const std::string_view resource_name = st.font_name ? *st.font_name : std::string_view();
    if (char_font_names) {
        // The shared name is rebuilt only when the font name differs from that of the last space,
        // so runs of spaces in one font reuse one string.
        if (space_char_font_name_ != resource_name)
            space_char_font_name_ = SharedName(resource_name);
        c.font_name = space_char_font_name_;
    }
    c.mcid = current_mcid;
    c.fill_color = st.fill_rgb;
    c.origin_x = x;
    c.origin_y = y;
    // The box needs its lower edge and a positive height even when the size is negative: size -12
    // at y = 700 gives a box from 688 with height 12.
    c.bbox = CharBox{x, s < 0 ? y + s : y, std::fabs(t), std::fabs(s)};
    c.transform = Matrix{frame.ux,
                         ub,
                         frame.wx,
                         wb,
                         ctm.e * tm.a + ctm.f * tm.c + tm.e,
                         ctm.e * tm.b + ctm.f * tm.d + tm.f};
    c.rotation = frame.rotation;
    c.advance = std::fabs(t);
    c.glyph_width = c.advance;
    c.font_size = s;
    const SharedFont* f = nullptr;
    // The font is found through the name in the graphics state. A missing name, an unknown name or
    // a null map entry all lead to the fixed metrics below.
    if (st.font_name)
        if (const auto it = fonts.find(*st.font_name); it != fonts.end() && it->second)
            f = &it->second;
    if (f) {
        const fonts::FontStyle& style = font_traits(*f).style;
        c.ascent = s * (*f)->ascent;
        c.descent = s * (*f)->descent;
        c.font_weight = style.weight;
        c.is_italic = style.italic;
    } else {
        c.ascent = 0.95f * s;
        c.descent = -0.35f * s;
    }
    chars.push_back(std::move(c));
}

// ---- Marked content -----------------------------------------------------------------------

void TextExtractor::push_marked_content(MarkedContentEntry entry) {
    // These counters mirror the stack, each flag adding 0 or 1, so the state of nested content is
    // known without walking it. end_marked_content must subtract the same terms; a new one added
    // here needs its counterpart there.
    artifact_entries_ += entry.is_artifact;
    hidden_entries_ += entry.hidden;
    placed_entries_ += entry.placed_pdf;
    actual_text_entries_ += entry.actual_text.has_value();
    artifact_kind_entries_ += entry.artifact_kind != ArtifactKind::None;
    // The entry is moved from here, so the counters above have to read it first.
    marked_content_stack.push_back(std::move(entry));
    // Testing the count and not the popped entry keeps the flag set while an outer entry of the
    // same sort is still open.
    in_artifact = artifact_entries_ > 0;
    hidden_by_oc = hidden_entries_ > 0;
    in_placed_pdf = placed_entries_ > 0;
}

// Opens a marked sequence by filling in an entry and pushing it. An entry is pushed even if its
// properties cannot be resolved, so that the matching end operator has something to remove.
void TextExtractor::begin_marked_content(const content::MarkedContentValue& mc,
                                         bool with_properties) {
    if (!with_properties && mc.tag == "ReversedChars") reversed_chars = true;
    if (marked_content_stack.size() >= kMaxMarkedContentDepth) {
        // Levels past the depth limit are only counted. If two begins are dropped, the next two
        // ends bring the count back to 0 and the third pops a real entry, so nesting stays
        // matched.
        ++marked_content_overflow_;
        return;
    }
    MarkedContentEntry e;
    e.tag = mc.tag;
    e.is_artifact = mc.tag == "Artifact";
    e.placed_pdf = mc.tag == "PlacedPDF";
    if (!with_properties) {
        if (e.is_artifact)
            log::debug(kTextTarget, "Entered /Artifact marked content (BMC, no subtype)");
        push_marked_content(std::move(e));
        return;
    }
    const std::optional<Dictionary> props = resolve_marked_content_properties(
        *mc.properties, resources ? &*resources : nullptr, document);
    if (props) {
        if (const Object* v = props->get("MCID")) {
            if (const std::optional<int64_t> id = v->as_integer()) {
                // Content opened without an MCID leaves the current one alone and so inherits that
                // of the enclosing sequence.
                current_mcid = static_cast<uint32_t>(*id);
                log::debug(kTextTarget, "Entered marked content with MCID: {}", *current_mcid);
                e.mcid = current_mcid;
            }
        }
        if (const Object* v = props->get("ActualText"); v && v->as_string()) {
            e.actual_text = decode_bom_text(*v->as_string());
            log::debug(kTextTarget, "Marked content has ActualText: {}", *e.actual_text);
            // The id may come from an enclosing sequence and not from this one, since current_mcid
            // keeps the inherited value when these properties have none.
            if (current_mcid) mcid_texts.insert(*current_mcid);
        }
        if (const Object* v = props->get("E"); v && v->as_string()) {
            e.expansion = decode_bom_text(*v->as_string());
            log::debug(kTextTarget, "Marked content has expansion /E: {}", *e.expansion);
        }
        // Visibility is worked out only for OC content, and only when some groups are hidden and
        // there is a document to resolve them in. In other cases the entry keeps its default.
        if (mc.tag == "OC" && !hidden_ocgs.empty() && document)
            e.hidden = is_marked_content_hidden(*props, document, hidden_ocgs);
        if (mc.tag == "Artifact") e.artifact_kind = classify_artifact(*props);
    }
    if (e.is_artifact) {
        if (e.artifact_kind != ArtifactKind::None)
            log::debug(kTextTarget, "Entered /Artifact marked content: {}",
                       artifact_kind_name(e.artifact_kind));
        else
            log::debug(kTextTarget, "Entered /Artifact marked content (no type specified)");
    }
    push_marked_content(std::move(e));
}

void TextExtractor::end_marked_content() {
    // The dropped begins are the innermost ones, so they are closed first. They never changed the
    // MCID or the counters, hence the early return.
    if (marked_content_overflow_ > 0) {
        --marked_content_overflow_;
        return;
    }
    if (!marked_content_stack.empty()) {
        MarkedContentEntry& e = marked_content_stack.back();
        // The entry has to be finished while it is still on the stack, because the reference to it
        // ends with the pop below.
        lay_actual_text_chars(e);
        artifact_entries_ -= e.is_artifact;
        hidden_entries_ -= e.hidden;
        placed_entries_ -= e.placed_pdf;
        actual_text_entries_ -= e.actual_text.has_value();
        artifact_kind_entries_ -= e.artifact_kind != ArtifactKind::None;
        marked_content_stack.pop_back();
        in_artifact = artifact_entries_ > 0;
        hidden_by_oc = hidden_entries_ > 0;
        in_placed_pdf = placed_entries_ > 0;
    }
    // The id to return to is the innermost one still open: leaving MCID 7 nested in MCID 3 gives 3
    // again, even with entries without an id in between. With none left it becomes empty.
    std::optional<uint32_t> restored;
    for (auto it = marked_content_stack.rbegin(); it != marked_content_stack.rend(); ++it) {
        if (it->mcid) {
            restored = it->mcid;
            break;
        }
    }
    if (current_mcid)
        log::debug(kTextTarget, "Exited marked content with MCID: {} -> restoring to {}",
                   *current_mcid, optional_text(restored));
    current_mcid = restored;
}

// ---- Excluded inks ------------------------------------------------------------------------

bool TextExtractor::is_excluded_ink(std::string_view name) const {
    // Follows the resources to their ColorSpace dictionary, then to the named space and its
    // colorants, resolving references at each level. Any missing or mistyped step answers false,
    // so the ink counts as not excluded.
    if (excluded_inks.empty() || !resources) return false;
    const std::optional<Object> res = resolved(*resources, document);
    if (!res || (!res->is_dictionary() && !res->is_stream())) return false;
    const Object* cs_entry = res->as_dict()->get("ColorSpace");
    if (!cs_entry) return false;
    const std::optional<Object> spaces = resolved(*cs_entry, document);
    if (!spaces || (!spaces->is_dictionary() && !spaces->is_stream()) || spaces->as_dict()->empty())
        return false;
    const Object* entry = spaces->as_dict()->get(name);
    if (!entry) return false;
    const std::optional<Object> space = resolved(*entry, document);
    const Array* a = space ? space->as_array() : nullptr;
    // The family name and the colorants are the first two elements of the array; a space given as
    // a bare name has no colorants to compare.
    if (!a || a->size() < 2 || !(*a)[0].as_name()) return false;
    const std::string& family = *(*a)[0].as_name();
    const std::optional<Object> colorants = resolved((*a)[1], document);
    if (!colorants) return false;
    if (family == "DeviceN") {
        const Array* names = colorants->as_array();
        if (!names) return false;
        // One excluded colorant is enough to exclude a DeviceN space, even if its other colorants
        // are not listed.
        for (const Object& n : *names)
            if (const std::string* s = n.as_name(); s && excluded_inks.contains(*s)) return true;
        return false;
    }
    if (family == "Separation") {
        const std::string* s = colorants->as_name();
        return s && excluded_inks.contains(*s);
    }
    return false;
}

// ---- Word-gap threshold -------------------------------------------------------------------

float TextExtractor::tj_gap_threshold() const {
    // Offsets are compared with this value as less than, so a more negative threshold demands a
    // wider gap before a space is assumed. With adaptation off, the configured constant is used
    // for any font and size.
    if (!config.adaptive_tj_threshold) return config.tj_space_threshold;
    const content::GraphicsState& s = graphics_states.top();
    const float size = s.font_size;
    // The space width used when the current font is not known.
    float sw = 250.0f;
    if (s.font_name)
        if (const auto it = fonts.find(*s.font_name); it != fonts.end() && it->second)
            sw = it->second->space_width();

    double cv = 0;
    bool justified = false;
    const size_t n = tj_offsets.size();
    if (n > 0) {
        double mean = 0, mean_sq = 0;
        // The running sums are valid only if they cover exactly the offsets now in the list. When
        // the counts differ, both means are computed again from the list itself.
        if (tj_offset_stats_count == n) {
            mean = tj_offset_sum / double(n);
            mean_sq = tj_offset_sum_squares / double(n);
        } else {
            for (const float v : tj_offsets) {
                mean += v;
                mean_sq += double(v) * v;
            }
            mean /= double(n);
            mean_sq /= double(n);
        }
        // Rounding can make the variance of nearly equal offsets slightly negative; the clamp
        // keeps the square root from giving NaN.
        const double sd = std::sqrt(std::max(mean_sq - mean * mean, 0.0));
        // A mean close to zero would blow up the ratio, so the spread then counts as 0 and the
        // text as not justified.
        cv = std::fabs(mean) > 0.001 ? sd / std::fabs(mean) : 0.0;
        // Offsets of -100 and -500 have mean -300 and deviation 200, so cv is about 0.67 and the
        // text counts as justified. Offsets of -280 and -320 give about 0.07 and do not.
        justified = cv > 0.5;
        log::debug(kTextTarget,
                   "TJ distribution analysis: mean={:.2}, std_dev={:.2}, cv={:.2}, justified={}",
                   mean, sd, cv, justified);
    }
    // Justified lines stretch their gaps unevenly, so the margin is tripled and a wider gap is
    // needed before it counts as a space.
    const float ratio = config.tj_margin_ratio * (justified ? 3.0f : 1.0f);
    const float threshold = -(size * sw * ratio) / 1000.0f;
    log::debug(kTextTarget,
               "TJ threshold: {} (justified={}, cv={:.2}, margin_ratio={:.3}, ISO 32000-1 "
               "\u00a79.4.4)",
               threshold, justified, cv, ratio);
    return threshold;
}

} // namespace pdf_kiln::extractors
