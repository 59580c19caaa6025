/*
 * Takes the glyphs that meet redaction regions out of a content stream and can paint fills over
 * those regions. The stream is parsed into operators, and a walk replays them in order, following
 * the text and graphics state to place each glyph; text that loses glyphs is written again as
 * separately positioned runs. Fonts read beforehand from the page resources supply widths and
 * boxes. Text that cannot be measured marks the walk as refused, and the whole call then fails
 * instead of returning a partly checked stream.
 */
#include "redaction/content_redaction.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "content/graphics_state.hpp"
#include "content/operator.hpp"
#include "content/parser.hpp"
#include "editor/content_writer.hpp"
#include "extractors/actual_text_chars.hpp"
#include "extractors/optional_content.hpp"
#include "fonts/font_dict.hpp"
#include "fonts/redaction_font_map.hpp"
#include "fonts/scalar.hpp"
#include "rendering/text_rasterizer.hpp"

namespace pdf_kiln::redaction {

namespace {

using content::Matrix;
using content::Operator;
using content::OperatorKind;

Matrix translation(float tx, float ty) {
    return Matrix{1, 0, 0, 1, tx, ty};
}

std::array<float, 6> values(const Matrix& m) {
    return {m.a, m.b, m.c, m.d, m.e, m.f};
}

// A Type 0 font with another encoding or with vertical writing gives false here, and font_check
// then refuses its text, because lay_out knows only one-byte codes and horizontal two-byte ones.
bool is_two_byte(const FontInfo& f) {
    return f.is_type0() && f.encoding.kind == fonts::FontEncoding::Kind::Identity && !f.vertical;
}

// How far past its advance and its baseline the ink of a glyph of an ordinary font may reach, in
// ems. The large delimiters of maths fonts hang about three ems below the baseline.
constexpr float kReachSide = 1.0f, kReachBelow = -3.5f, kReachAbove = 3.5f;

// Comparisons with NaN are false, so a box with a NaN corner has no area; the finite tests also
// reject infinite corners and differences that overflow.
bool has_area(const std::array<float, 4>& b) {
    return b[2] > b[0] && b[3] > b[1] && std::isfinite(b[2] - b[0]) && std::isfinite(b[3] - b[1]);
}

// The box of the quadrilateral `m` maps the rectangle (x0, y0)-(x1, y1) to.
std::array<float, 4> mapped_box(const Matrix& m, float x0, float y0, float x1, float y1) {
    // Starts as an inside-out box that the first corner replaces. All four corners are needed
    // because a rotation changes which one is outermost: a quarter turn {0, 1, -1, 0, 0, 0} maps
    // (0, 0)-(2, 1) to (-1, 0)-(0, 2).
    float lo_x = std::numeric_limits<float>::infinity(), lo_y = lo_x, hi_x = -lo_x, hi_y = -lo_x;
    for (const float x : {x0, x1})
        for (const float y : {y0, y1}) {
            const auto p = m.apply(x, y);
            lo_x = std::min(lo_x, p[0]), hi_x = std::max(hi_x, p[0]);
            lo_y = std::min(lo_y, p[1]), hi_y = std::max(hi_y, p[1]);
        }
    return {lo_x, lo_y, hi_x, hi_y};
}

// BeginText resets only the two matrices; the other values carry over from one text object to the
// next. th is a factor, not a percentage, so an operand of 50 is stored as 0.5.
struct TextState {
    Matrix tm, tlm;
    float tc = 0, tw = 0, th = 1, tl = 0, rise = 0, size = 0;
    std::string font;
};

// An open marked-content sequence whose properties carry replacement text.
struct OpenMarked {
    // Position of the opening operator in Walk::out. It is an index because out reallocates as it
    // grows, and it stays valid because out is only appended to.
    size_t output_index = 0;
    bool carries_text = false;
    bool hit = false;
    std::optional<int64_t> mcid;
    // Its ActualText, which stands for the glyphs it shows (their codes may map to nothing: the
    // shaped glyphs of a conjunct or a ligature), and whether each of them was removed, in
    // showing order.
    std::optional<std::string> actual_text;
    // Grows with each string shown inside the sequence, hit or not, since the replacement text is
    // spread over all the glyphs together.
    std::vector<bool> removed_glyphs;
};

// The characters of an ActualText whose glyphs were removed, one entry per stretch of
// consecutive ones, as the text extractor lays the characters over the glyphs (the controls it
// leaves out are no characters here either).
void append_removed_replacement(const std::string& text, const std::vector<bool>& removed,
                                std::vector<std::string>& out) {
    const std::vector<char32_t> chars = extractors::replacement_chars(text);
    const size_t n = chars.size(), m = removed.size();
    if (n == 0 || m == 0) return;
    bool open = false;
    // A character counts as gone as soon as one glyph under it was removed. If a, b and d are gone
    // and c stays, the result is two entries, "ab" and "d".
    for (size_t i = 0; i < n; ++i) {
        const extractors::GlyphShare g = extractors::glyphs_under_char(i, n, m);
        bool gone = false;
        for (size_t j = g.first; j < g.last; ++j) gone = gone || removed[j];
        if (!gone) {
            open = false;
            continue;
        }
        if (!open) out.emplace_back();
        fonts::append_scalar(out.back(), uint32_t(chars[i]));
        open = true;
    }
}

// Replays one stream's operators and collects the rewritten ones in out. An object serves a single
// run, as nothing resets its state. It keeps references to the font map and the areas, so both
// must outlive it. font_check has to accept a string before lay_out and cut see it, because those
// two use the current font without testing for it.
class Walk {
public:
    Walk(const std::vector<RedactionArea>& regions, const ScrubOptions& options,
         const PageFontMap& fonts, const Matrix& base, const RedactionHooks* hooks)
        : fonts_(fonts), hooks_(hooks), tolerance_(options.tolerance), areas_(regions) {
        for (const RedactionArea& r : regions)
            regions_.push_back(fonts::RedactionRegion{r.x0, r.y0, r.x1, r.y1});
        // Starting from the caller's matrix puts glyph boxes in the same space as the regions they
        // are compared with.
        gs_.top_mut().ctm = base;
    }

    Status run(const std::vector<Operator>& ops);

    std::vector<Operator> out;
    RedactionCounts counts;
    std::vector<std::string> removed_text;
    std::vector<int64_t> hit_mcids;
    // Set by removed glyphs and by replaced XObjects, both through mark_hit.
    bool changed = false;
    // Does not stop the walk; redact_content_stream looks at it afterwards and drops the whole
    // result.
    bool refused = false;

private:
    const RedactionFont* current_font() const {
        auto it = fonts_.find(text_.font);
        return it == fonts_.end() ? nullptr : &it->second;
    }
    bool font_check(std::initializer_list<ByteView> strings) const;
    // The offset is in units of the line matrix, because the translation is applied before it:
    // under a line matrix that scales by 12, a move of -1.2 goes down 14.4. The text matrix then
    // restarts from the new line start.
    void next_line(float tx, float ty) {
        text_.tlm = translation(tx, ty).multiply(text_.tlm);
        text_.tm = text_.tlm;
    }
    // Lays out one string from the current text matrix, advancing it; appends the glyphs.
    void lay_out(ByteView s, std::vector<fonts::RedactionGlyph>& glyphs,
                 std::vector<uint32_t>& codes);
    // Splits laid-out glyphs into kept runs; true when any glyph was hit.
    bool cut(const std::vector<fonts::RedactionGlyph>& glyphs, const std::vector<uint32_t>& codes,
             std::vector<fonts::GlyphRun>& runs, uint64_t& bytes_in);
    void emit_runs(const std::vector<fonts::GlyphRun>& runs);
    void restore_line_position();
    // Marks every open sequence, not just the innermost, since the replacement text of an outer
    // one also covers glyphs shown in a nested one.
    void mark_hit() {
        for (OpenMarked& m : marked_) m.hit = true;
        changed = true;
    }
    void close_marked();

    const PageFontMap& fonts_;
    const RedactionHooks* hooks_;
    float tolerance_;
    std::vector<fonts::RedactionRegion> regions_;
    content::GraphicsStateStack gs_;
    TextState text_;
    std::vector<OpenMarked> marked_;
    const std::vector<RedactionArea>& areas_;

public:
    // q operators not yet closed by a Q, and Q operators with no q to close.
    size_t open_saves = 0;
    // Has to be set before run. It tells the walk that the caller puts its own q in front of the
    // output.
    bool balance = false;
};

// A two-byte font needs strings of even length: lay_out would stop before a last odd byte, which
// would then be neither checked nor kept. An unknown font fails as well, because without widths no
// glyph can be placed.
bool Walk::font_check(std::initializer_list<ByteView> strings) const {
    const RedactionFont* f = current_font();
    if (!f || !f->info) return false;
    if (f->info->is_type0() && !is_two_byte(*f->info)) return false;
    if (is_two_byte(*f->info))
        for (const ByteView s : strings)
            if (s.size() % 2 != 0) return false;
    return true;
}

void Walk::lay_out(ByteView s, std::vector<fonts::RedactionGlyph>& glyphs,
                   std::vector<uint32_t>& codes) {
    // Relies on font_check having passed; neither the entry nor its info is tested for null here.
    const RedactionFont& font = *current_font();
    const FontInfo& info = *font.info;
    const bool two = is_two_byte(info);
    const Matrix ctm = gs_.top().ctm;
    // Without a better source a glyph reaches from the font's descent to its ascent; values
    // past what a real font has are kept within bounds, so a broken descriptor neither shrinks a
    // box to nothing nor makes it swallow the neighbouring lines.
    const float bottom = std::clamp(info.descent, -0.6f, -0.1f);
    // An ascent of 0 becomes 0.7 and one of 3 becomes 1.5.
    const float top = std::clamp(info.ascent, 0.7f, 1.5f);
    // A Type 3 glyph reaches as far as its procedure declares, else as far as the font's box;
    // both are in glyph space and go through the font matrix, which may turn them upside down.
    std::optional<std::array<float, 4>> type3_font_box;
    if (font.type3_matrix && font.type3_font_box && has_area(*font.type3_font_box)) {
        const auto b = *font.type3_font_box;
        type3_font_box = mapped_box(*font.type3_matrix, b[0], b[1], b[2], b[3]);
    }
    // Takes ems to text space. With size 10, th 0.5 and rise 3, the point (1, 1) lands on (5, 13):
    // the horizontal scale leaves heights alone, and the rise is not multiplied by the size.
    const Matrix size{text_.size * text_.th, 0, 0, text_.size, 0, text_.rise};
    const size_t step = two ? 2 : 1;
    for (size_t i = 0; i + step <= s.size(); i += step) {
        const uint32_t code = two ? (uint32_t(s[i]) << 8) | s[i + 1] : s[i];
        const float w = info.glyph_width(static_cast<uint16_t>(code)) * info.font_matrix_scale;
        const Matrix trm = size.multiply(text_.tm).multiply(ctm);
        // An advance can be negative, so its ends are ordered before they serve as box edges.
        const float a0 = std::min(0.0f, w), a1 = std::max(0.0f, w);
        std::array<float, 4> glyph{a0, bottom, a1, top};
        std::optional<std::array<float, 4>> ink;
        if (font.type3_matrix) {
            // If neither the font box nor a glyph box has an area, ink stays empty and the box
            // from descent to ascent is used.
            ink = type3_font_box;
            if (auto it = font.type3_glyph_boxes.find(code);
                it != font.type3_glyph_boxes.end() && has_area(it->second)) {
                const auto g = it->second;
                ink = mapped_box(*font.type3_matrix, g[0], g[1], g[2], g[3]);
            }
        } else {
            // The outline of a glyph far from every region is not worth reading: only glyphs
            // whose widest reach meets one are measured.
            const auto reach =
                mapped_box(trm, a0 - kReachSide, kReachBelow, a1 + kReachSide, kReachAbove);
            if (fonts::box_meets_regions(reach[0], reach[1], reach[2] - reach[0],
                                         reach[3] - reach[1], regions_, tolerance_))
                ink = rendering::embedded_glyph_box(info, static_cast<uint16_t>(code));
        }
        // Sideways the box covers both advance and ink, while the ink alone sets its height. An
        // advance of 0 to 0.5 with ink from -0.1 to 0.4 gives -0.1 to 0.5.
        if (ink) glyph = {std::min(a0, (*ink)[0]), (*ink)[1], std::max(a1, (*ink)[2]), (*ink)[3]};
        const auto box = mapped_box(trm, glyph[0], glyph[1], glyph[2], glyph[3]);
        fonts::RedactionGlyph g;
        g.bytes.assign(s.begin() + static_cast<ptrdiff_t>(i),
                       s.begin() + static_cast<ptrdiff_t>(i + step));
        g.x = box[0], g.y = box[1], g.width = box[2] - box[0], g.height = box[3] - box[1];
        // The line the glyph sits on, across its baseline: a region that grazes it from the line
        // above or below takes only the ink of a descender or ascender tip.
        const auto line = mapped_box(trm, glyph[0], std::min(bottom, glyph[1]), glyph[2],
                                     std::max(top, glyph[3]));
        // When b outweighs a, the baseline runs more up the page than across it, so the extent of
        // the line is measured along x. Text turned by a quarter, with a = 0 and b = 12, is such a
        // case.
        g.line_across_x = std::fabs(trm.b) > std::fabs(trm.a);
        g.line = g.line_across_x ? std::array<float, 2>{line[0], line[2]}
                                 : std::array<float, 2>{line[1], line[3]};
        // The text matrix before this glyph's advance, without size, rise or CTM: emit_runs writes
        // it into a Tm operator, and a reader applies the other three itself.
        g.position = values(text_.tm);
        // The glyph's index in its string, which cut uses to look up codes. This holds because
        // callers pass in empty vectors and both grow in step.
        g.id_a = static_cast<uint32_t>(glyphs.size());
        glyphs.push_back(std::move(g));
        codes.push_back(code);
        // Word spacing belongs to the single-byte code 32 only, so a two-byte code of the same
        // value does not get it.
        const bool space = !two && code == 32;
        // With w 0.25, size 12, tc 0.5 and tw 2, a space advances 3 + 0.5 + 2 = 5.5 units, or 2.75
        // when th is 0.5.
        const float tx = (w * text_.size + text_.tc + (space ? text_.tw : 0.0f)) * text_.th;
        text_.tm = translation(tx, 0).multiply(text_.tm);
    }
}

bool Walk::cut(const std::vector<fonts::RedactionGlyph>& glyphs, const std::vector<uint32_t>& codes,
               std::vector<fonts::GlyphRun>& runs, uint64_t& bytes_in) {
    const fonts::GlyphHits hits = fonts::find_glyphs_in_regions(glyphs, regions_, tolerance_);
    // Added to, not set, as the strings of one text array share the counter. The runs are likewise
    // appended even without a hit, because a hit in another string of the array makes the caller
    // write all of them again.
    for (const fonts::GlyphRun& r : hits.runs) bytes_in += r.bytes.size();
    runs.insert(runs.end(), hits.runs.begin(), hits.runs.end());
    // Glyphs shown for an ActualText give its characters, once the sequence ends.
    OpenMarked* replaced = nullptr;
    // Only the innermost sequence with an ActualText records the glyphs.
    for (auto it = marked_.rbegin(); it != marked_.rend() && !replaced; ++it)
        if (it->actual_text) replaced = &*it;
    if (replaced) {
        const size_t first = replaced->removed_glyphs.size();
        // Done before the early return below, so that strings without a hit count too. Three
        // untouched glyphs followed by a string of two that loses its first give false, false,
        // false, true, false.
        replaced->removed_glyphs.resize(first + glyphs.size(), false);
        for (const auto& [index, unused] : hits.hit_ids)
            if (index < glyphs.size()) replaced->removed_glyphs[first + index] = true;
    }
    if (hits.hit_count == 0) return false;
    counts.glyphs_removed += hits.hit_count;
    // The glyphs' own characters are not reported here, because close_marked reports the matching
    // part of the ActualText instead and the text would otherwise appear twice.
    if (replaced) {
        mark_hit();
        return true;
    }
    // The removed text, one entry per stretch of consecutive removed glyphs.
    const FontInfo& info = *current_font()->info;
    // UINT32_MAX stands for no glyph yet, so each call opens a new entry. Indices 2, 3 and 6 in
    // turn give two entries, one for 2 and 3 and one for 6.
    uint32_t last = UINT32_MAX;
    for (const auto& [index, unused] : hits.hit_ids) {
        // A code without a mapping adds no text but still continues the stretch.
        const std::string text = info.unicode_for_code(codes[index]).value_or("");
        if (removed_text.empty() || last == UINT32_MAX || index != last + 1)
            removed_text.emplace_back();
        removed_text.back() += text;
        last = index;
    }
    mark_hit();
    return true;
}

void Walk::emit_runs(const std::vector<fonts::GlyphRun>& runs) {
    for (const fonts::GlyphRun& run : runs) {
        // Each run gets a matrix of its own, so what follows a removed glyph does not slide into
        // the gap. If A, B and C each advance 5 units from x = 100 and B goes, C is still placed
        // at 110.
        const auto& p = run.position;
        out.push_back(
            Operator::numbers(OperatorKind::SetTextMatrix, {p[0], p[1], p[2], p[3], p[4], p[5]}));
        out.push_back(Operator{OperatorKind::ShowText, content::TextValue{run.bytes}});
    }
}

// A Tm also sets the line matrix, which the following Td, TD and T* move from: put the line
// matrix back, then move the text matrix along the line to where the shown text ended.
void Walk::restore_line_position() {
    const Matrix& l = text_.tlm;
    const Matrix& t = text_.tm;
    out.push_back(Operator::numbers(OperatorKind::SetTextMatrix, {l.a, l.b, l.c, l.d, l.e, l.f}));
    // Distance from the line start in line-matrix units, taken along x or y, whichever the
    // baseline follows more closely, so that the divisor is not the smaller and possibly zero
    // component.
    float along = 0;
    if (std::fabs(l.a) >= std::fabs(l.b) && l.a != 0)
        along = (t.e - l.e) / l.a;
    else if (l.b != 0)
        along = (t.f - l.f) / l.b;
    const float unit = text_.size * text_.th;
    if (along == 0 || unit == 0 || !std::isfinite(along / unit)) return;
    content::TextArray moved;
    // Array offsets count backwards in thousandths of the scaled font size. To move 10 units at
    // size 10 and th 1 the offset is -1000, which a reader turns back into 1000 / 1000 * 10.
    moved.elements.push_back(content::TextArrayElement::make_offset(-along * 1000.0f / unit));
    out.push_back(Operator{OperatorKind::ShowTextArray, std::move(moved)});
}

void Walk::close_marked() {
    // An end operator without a matching begin has nothing to close.
    if (marked_.empty()) return;
    const OpenMarked m = marked_.back();
    marked_.pop_back();
    // Entered for any sequence that was hit, with or without replacement text. The list follows
    // closing order and may hold the same number twice.
    if (m.hit && m.mcid) hit_mcids.push_back(*m.mcid);
    // carries_text is set only for a begin operator with a property dictionary, which is what
    // makes the std::get below valid.
    if (!m.carries_text || !m.hit) return;
    // Uses the copy taken when the sequence was opened, as the entry in the output is about to
    // lose its text.
    if (m.actual_text) append_removed_replacement(*m.actual_text, m.removed_glyphs, removed_text);
    // Replacement text that spans removed glyphs would give them back to every reader.
    auto& mc = std::get<content::MarkedContentValue>(out[m.output_index].payload);
    Dictionary* props = mc.properties.get_mut().as_dict_mut();
    if (!props) return;
    for (const char* key : {"ActualText", "Alt", "E"}) props->remove(key);
}

Status Walk::run(const std::vector<Operator>& ops) {
    for (const Operator& op : ops) {
        // A case that ends in break falls through to the push after the switch, which copies the
        // operator unchanged. A case that ends in continue has already written what should stand
        // in its place, or drops the operator.
        switch (op.kind) {
        case OperatorKind::BeginText: text_.tm = text_.tlm = Matrix{}; break;
        case OperatorKind::MoveTextPosition: next_line(op.num(0), op.num(1)); break;
        case OperatorKind::MoveTextSetLeading:
            // The leading is the negated vertical move: operands 0 and -14 set it to 14, and a
            // later NextLine goes down by the same 14.
            text_.tl = -op.num(1);
            next_line(op.num(0), op.num(1));
            break;
        case OperatorKind::SetTextMatrix:
            text_.tm = text_.tlm =
                Matrix::from({op.num(0), op.num(1), op.num(2), op.num(3), op.num(4), op.num(5)});
            break;
        case OperatorKind::NextLine: next_line(0, -text_.tl); break;
        case OperatorKind::SetCharSpacing: text_.tc = op.num(0); break;
        case OperatorKind::SetWordSpacing: text_.tw = op.num(0); break;
        case OperatorKind::SetLeading: text_.tl = op.num(0); break;
        case OperatorKind::SetTextRise: text_.rise = op.num(0); break;
        case OperatorKind::SetHorizontalScaling: text_.th = op.num(0) / 100.0f; break;
        case OperatorKind::SetFont:
            text_.font = op.font().name;
            text_.size = op.font().size;
            break;
        case OperatorKind::SaveState:
            // Counted so that redact_content_stream can close what the content leaves open before
            // it paints the fills.
            ++open_saves;
            gs_.apply(op);
            break;
        case OperatorKind::RestoreState:
            if (open_saves == 0 && balance) continue; // would close the q the fills rely on
            if (open_saves > 0) --open_saves;
            gs_.apply(op);
            break;
        case OperatorKind::ConcatMatrix: gs_.apply(op); break;
        case OperatorKind::BeginMarkedContent:
            // The operator is pushed after the switch, so out.size() is already the index it will
            // get.
            marked_.push_back(OpenMarked{out.size(), false, false, std::nullopt, std::nullopt, {}});
            break;
        case OperatorKind::BeginMarkedContentWithProperties: {
            const Dictionary* props = op.marked_content().properties->as_dict();
            const bool carries = props && (props->contains("ActualText") ||
                                           props->contains("Alt") || props->contains("E"));
            const Object* mcid = props ? props->get("MCID") : nullptr;
            OpenMarked opened{out.size(),   carries,
                              false,        mcid ? mcid->as_integer() : std::nullopt,
                              std::nullopt, {}};
            if (const Object* at = props ? props->get("ActualText") : nullptr;
                at && at->as_string())
                opened.actual_text = extractors::decode_bom_text(*at->as_string());
            marked_.push_back(std::move(opened));
            break;
        }
        case OperatorKind::EndMarkedContent:
            out.push_back(op);
            close_marked();
            continue;
        case OperatorKind::ShowText:
        case OperatorKind::NextLineShowText:
        case OperatorKind::NextLineShowSpacedText: {
            const Bytes& s =
                op.kind == OperatorKind::NextLineShowSpacedText ? op.spaced_text().text : op.text();
            if (!font_check({s})) {
                // The text matrix is not advanced for this string, so later positions may be off;
                // this has no effect because the output of a refused walk is never returned.
                refused = true;
                out.push_back(op);
                continue;
            }
            if (op.kind == OperatorKind::NextLineShowSpacedText) {
                // Both spacings are set before the layout, because they apply to this string and
                // stay in force afterwards.
                text_.tw = op.spaced_text().word_spacing;
                text_.tc = op.spaced_text().char_spacing;
            }
            // These two operators move to the next line before they show their text.
            if (op.kind != OperatorKind::ShowText) next_line(0, -text_.tl);
            std::vector<fonts::RedactionGlyph> glyphs;
            std::vector<uint32_t> codes;
            lay_out(s, glyphs, codes);
            std::vector<fonts::GlyphRun> runs;
            uint64_t kept = 0;
            if (!cut(glyphs, codes, runs, kept)) {
                // Without a hit the original operator stays, including the line move and spacings
                // it performs.
                out.push_back(op);
                continue;
            }
            counts.text_bytes_removed += s.size() - kept;
            // The replaced operator also set both spacings. They are written out here, since the
            // kept runs and all later text depend on them.
            if (op.kind == OperatorKind::NextLineShowSpacedText) {
                out.push_back(Operator::numbers(OperatorKind::SetWordSpacing, {text_.tw}));
                out.push_back(Operator::numbers(OperatorKind::SetCharSpacing, {text_.tc}));
            }
            emit_runs(runs);
            // Needed even when no run is left: the replaced operator may have moved to a new line,
            // and text that follows has to start where the removed text ended.
            restore_line_position();
            continue;
        }
        case OperatorKind::ShowTextArray: {
            // All strings are checked before any is laid out, so a refused array neither moves the
            // text matrix nor records hits.
            bool ok = current_font() != nullptr;
            for (const auto& e : op.text_array().elements)
                if (e.is_text()) ok = ok && font_check({e.text.view()});
            if (!ok) {
                refused = true;
                out.push_back(op);
                continue;
            }
            std::vector<fonts::GlyphRun> runs;
            uint64_t total = 0, kept = 0;
            bool hit = false;
            for (const auto& e : op.text_array().elements) {
                if (!e.is_text()) {
                    // A positive offset moves back against the writing direction: 120 at size 10
                    // and th 1 shifts by -1.2.
                    const float tx = -e.offset / 1000.0f * text_.size * text_.th;
                    text_.tm = translation(tx, 0).multiply(text_.tm);
                    continue;
                }
                std::vector<fonts::RedactionGlyph> glyphs;
                std::vector<uint32_t> codes;
                lay_out(e.text, glyphs, codes);
                total += e.text.size();
                // cut stands on the left of the || so that it runs for every string; the other way
                // round, strings after the first hit would lose their runs and counts.
                hit = cut(glyphs, codes, runs, kept) || hit;
            }
            if (!hit) {
                out.push_back(op);
                continue;
            }
            counts.text_bytes_removed += total - kept;
            emit_runs(runs);
            restore_line_position();
            continue;
        }
        case OperatorKind::PaintXObject: {
            // Without a hook the XObject is painted as before, with no test against the regions
            // here.
            if (!hooks_ || !hooks_->xobject) break;
            // The hook has three outcomes: an error ends the walk, an empty value keeps the
            // operator, and a name is painted in place of the old one.
            auto replaced = hooks_->xobject(op.name(), gs_.top().ctm);
            if (!replaced) return fail(std::move(replaced.error()));
            if (*replaced) {
                out.push_back(Operator{OperatorKind::PaintXObject, content::NameValue{**replaced}});
                // A replaced XObject counts as a hit, so enclosing sequences lose their
                // replacement text as well.
                mark_hit();
                continue;
            }
            break;
        }
        case OperatorKind::InlineImage:
            // An inline image has no object to rewrite: one under a region cannot be cleaned.
            if (unit_square_meets(gs_.top().ctm, areas_))
                return fail(PdfError::unsupported(
                    "destructive redaction of an inline image under a region is not supported; "
                    "refusing rather than risk leaving recoverable content"));
            break;
        default: break;
        }
        out.push_back(op);
    }
    // Sequences the content leaves open lose their replacement text over removed glyphs too.
    while (!marked_.empty()) close_marked();
    return {};
}

} // namespace

// Tests the upright box around the mapped square, so a rotated image can count as met where only a
// corner of that box is touched. Edges that merely coincide do not count: {100, 0, 0, 50, 10, 10}
// gives (10, 10)-(110, 60), which a region starting at x = 110 does not meet. Regions need x0 < x1
// and y0 < y1.
bool unit_square_meets(const Matrix& m, const std::vector<RedactionArea>& regions) {
    const auto box = mapped_box(m, 0, 0, 1, 1);
    for (const RedactionArea& r : regions)
        if (box[0] < r.x1 && r.x0 < box[2] && box[1] < r.y1 && r.y0 < box[3]) return true;
    return false;
}

Bytes emit_region_fill(const RedactionArea& region, const ScrubOptions& options) {
    // A region's own colour wins over the one in the options; with neither, the result is empty
    // and nothing is painted.
    std::array<float, 3> colour;
    if (region.fill)
        colour = *region.fill;
    else if (options.fill_regions)
        colour = options.fill_color;
    else
        return {};
    // NaN needs its own test because clamp would pass it through.
    for (float& c : colour) c = std::isnan(c) ? 0.0f : std::clamp(c, 0.0f, 1.0f);
    using editor::format_compact_number;
    // The re operator takes a corner, a width and a height, so the region (10, 20)-(60, 35) is
    // written as 10 20 50 15. The q and Q around it keep the colour from reaching the next fill.
    const std::string text =
        "q\n" + format_compact_number(colour[0]) + " " + format_compact_number(colour[1]) + " " +
        format_compact_number(colour[2]) + " rg\n" + format_compact_number(region.x0) + " " +
        format_compact_number(region.y0) + " " + format_compact_number(region.x1 - region.x0) +
        " " + format_compact_number(region.y1 - region.y0) + " re\nf\nQ\n";
    return Bytes(text.begin(), text.end());
}

Result<ContentRedaction> redact_content_stream(ByteView content,
                                               const std::vector<RedactionArea>& regions,
                                               const ScrubOptions& options,
                                               const PageFontMap& fonts, const Matrix& base_ctm,
                                               const RedactionHooks* hooks, bool paint_fills) {
    bool limit_reached = false;
    const std::vector<Operator> ops = content::parse_content_stream(content, limit_reached);
    // Operators past the parser's limit would be dropped, text included, without being checked.
    if (limit_reached)
        return fail(PdfError::unsupported(
            "content stream too long to redact; refusing rather than risk leaving recoverable "
            "text"));
    Walk walk(regions, options, fonts, base_ctm, hooks);
    walk.balance = paint_fills;
    if (auto ok = walk.run(ops); !ok) return fail(std::move(ok.error()));
    if (walk.refused) return fail(PdfError::unsupported(std::string(kRefusal)));
    ContentRedaction out;
    out.content.reserve(content.size() + 64);
    if (paint_fills) {
        // The fills must not inherit whatever CTM, clip or colour the content leaves open.
        out.content.push_back('q');
        out.content.push_back('\n');
    }
    for (const Operator& op : walk.out) editor::write_operator(out.content, op);
    if (paint_fills) {
        // The Q operators close the content's own saves first and the outer q last: with two left
        // open, three Q are written before the first fill.
        for (size_t i = 0; i < walk.open_saves; ++i)
            editor::write_operator(out.content, Operator::simple(OperatorKind::RestoreState));
        out.content.push_back('Q');
        out.content.push_back('\n');
        for (const RedactionArea& r : regions) {
            const Bytes fill = emit_region_fill(r, options);
            out.content.insert(out.content.end(), fill.begin(), fill.end());
        }
    }
    out.counts = walk.counts;
    // Counts the regions passed in, whether or not they met a glyph.
    out.counts.regions_applied = regions.size();
    out.removed_text = std::move(walk.removed_text);
    out.hit_mcids = std::move(walk.hit_mcids);
    // Painted fills alone do not set this.
    out.changed = walk.changed;
    return out;
}

} // namespace pdf_kiln::redaction

namespace pdf_kiln::redaction {

namespace {

// Elements past the fourth are ignored; a missing value, a short array or an element that is no
// number gives none.
std::optional<std::array<float, 4>> four_numbers(const Object* value) {
    const Array* a = value ? value->as_array() : nullptr;
    if (!a || a->size() < 4) return std::nullopt;
    std::array<float, 4> out{};
    for (size_t i = 0; i < 4; ++i) {
        const auto v = (*a)[i].as_number();
        if (!v) return std::nullopt;
        out[i] = static_cast<float>(*v);
    }
    return out;
}

// The glyph boxes a Type 3 font's procedures declare with d1, by code.
void read_type3_glyph_boxes(const PdfDocument& doc, const Dictionary& font,
                            const std::function<std::optional<Object>(const Object&)>& resolve,
                            RedactionFont& out) {
    // Only codes named in Differences get a box of their own; lay_out falls back to the font's box
    // for the rest.
    std::map<uint8_t, std::string> names;
    if (const Object* enc = font.get("Encoding"))
        if (auto e = resolve(*enc); e && e->as_dict())
            if (const Array* diffs = e->as_dict()->get_array("Differences")) {
                // A number sets the code and each name after it takes the next one, so 65 /A /B 97
                // /a names 65, 66 and 97. Names outside 0 to 255 are skipped but still advance the
                // code.
                int64_t code = 0;
                for (const Object& d : *diffs) {
                    if (const auto n = d.as_integer())
                        code = *n;
                    else if (const std::string* name = d.as_name()) {
                        if (code >= 0 && code < 256) names[static_cast<uint8_t>(code)] = *name;
                        ++code;
                    }
                }
            }
    const Object* procs_value = font.get("CharProcs");
    if (!procs_value) return;
    auto procs = resolve(*procs_value);
    if (!procs || !procs->as_dict()) return;
    for (const auto& [code, name] : names) {
        const Object* proc = procs->as_dict()->get(name);
        if (!proc) continue;
        const auto ref = proc->as_reference();
        auto stream = resolve(*proc);
        if (!stream || !stream->is_stream()) continue;
        auto data = doc.decode_stream(*stream, ref ? ref->id : 0, ref ? ref->gen : 0);
        if (!data) continue;
        // d0 or d1 opens a glyph procedure; only the first few bytes need reading.
        const ByteView head(data->data(), std::min<size_t>(data->size(), 256));
        for (const Operator& op : content::parse_content_stream(head)) {
            if (!op.is_other("d1")) continue;
            const auto& operands = op.other_value().operands;
            if (operands.size() < 6) break;
            std::array<float, 4> box{};
            bool ok = true;
            // The d1 operands begin with the two components of the advance, so the box starts at
            // the third.
            for (size_t i = 0; i < 4; ++i) {
                const auto v = operands[2 + i].as_number();
                ok = ok && v.has_value();
                if (v) box[i] = static_cast<float>(*v);
            }
            if (ok) out.type3_glyph_boxes[code] = box;
            break;
        }
    }
}

} // namespace

// A font that cannot be loaded or read is left out without an error. This matters only if text is
// shown with it, because font_check then refuses the stream.
PageFontMap read_font_map(const PdfDocument& doc, const Dictionary& resources,
                          const ObjectLoader& load) {
    PageFontMap out;
    const auto resolve = [&](const Object& o) -> std::optional<Object> {
        if (const auto ref = o.as_reference()) {
            auto loaded = load(*ref);
            if (!loaded) return std::nullopt;
            return std::move(*loaded);
        }
        return o;
    };
    const Object* fonts_value = resources.get("Font");
    if (!fonts_value) return out;
    auto fonts = resolve(*fonts_value);
    if (!fonts || !fonts->as_dict()) return out;
    for (const auto& [name, value] : *fonts->as_dict()) {
        auto font = resolve(value);
        if (!font || !font->as_dict()) continue;
        auto info = fonts::FontInfo::from_dict(*font, doc);
        if (!info) continue;
        RedactionFont entry;
        entry.info = std::make_shared<const FontInfo>(std::move(*info));
        const Dictionary& d = *font->as_dict();
        if (entry.info->subtype == "Type3") {
            // The usual thousandth scale, replaced only when the font gives six numbers; a partly
            // readable matrix is ignored as a whole.
            content::Matrix m{0.001f, 0, 0, 0.001f, 0, 0};
            if (const Array* fm = d.get_array("FontMatrix"); fm && fm->size() >= 6) {
                std::array<float, 6> v{};
                bool ok = true;
                for (size_t i = 0; i < 6; ++i) {
                    const auto n = (*fm)[i].as_number();
                    ok = ok && n.has_value();
                    if (n) v[i] = static_cast<float>(*n);
                }
                if (ok) m = content::Matrix::from(v);
            }
            entry.type3_matrix = m;
            // May be missing or have no area; lay_out checks both before using it.
            entry.type3_font_box = four_numbers(d.get("FontBBox"));
            read_type3_glyph_boxes(doc, d, resolve, entry);
        }
        out.emplace(name, std::move(entry));
    }
    return out;
}

} // namespace pdf_kiln::redaction
