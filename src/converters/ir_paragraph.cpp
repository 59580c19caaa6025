#include "converters/ir_paragraph.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "converters/nan_bounds.hpp"
#include "converters/office_font_family.hpp"
#include "converters/reading_flow.hpp"
#include "converters/span_font_pieces.hpp"
#include "extractors/span_colors.hpp"
#include "text/page_cleanup.hpp"
#include "text/span_spacing.hpp"
#include "util/libicuuc.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::converters {

using extractors::TextSpan;
namespace oi = office_kiln;

namespace {

// The last code point of a UTF-8 text and where it starts.
std::optional<std::pair<char32_t, size_t>> last_code_point(std::string_view text) {
    if (text.empty()) return std::nullopt;
    size_t start = text.size() - 1;
    while (start > 0 && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80 &&
           text.size() - start < 4)
        --start;
    size_t pos = start;
    const char32_t c = util::next_code_point(text, pos);
    return std::pair{c, start};
}

std::optional<char32_t> first_code_point(std::string_view text) {
    if (text.empty()) return std::nullopt;
    size_t pos = 0;
    return util::next_code_point(text, pos);
}

bool is_space(char32_t c) {
    return util::icu().u_isUWhiteSpace(static_cast<UChar32>(c));
}

// A line-end hyphen after a letter: the position of the "-" in `text`, or nothing. A hyphen
// that is a span of its own (set in the text face after a word in a logo face) follows the
// letter that ends `before`, the text of the span before it on its line.
std::optional<size_t> line_end_hyphen(std::string_view text, std::string_view before) {
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    const std::string_view body = text.substr(0, end);
    if (body.empty() || body.back() != '-') return std::nullopt;
    const std::string_view head = body.substr(0, body.size() - 1);
    const auto letter = last_code_point(head.empty() ? before : head);
    if (!letter) return std::nullopt; // a hyphen alone on its line
    if (!util::icu().u_isUAlphabetic(static_cast<UChar32>(letter->first))) return std::nullopt;
    return body.size() - 1;
}

// Chinese and Japanese: ideographs, kana, their punctuation and the full-width and half-width
// forms, written with no space between words.
bool is_unspaced_east_asian(char32_t c) {
    return (c >= 0x3000 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFF00 && c <= 0xFF9F) || (c >= 0xFFE0 && c <= 0xFFEF) ||
           (c >= 0x20000 && c <= 0x2FA1F);
}

// A space between two texts unless one already has white space at the seam.
void separate_words(std::string& previous, std::string_view next) {
    const auto last = last_code_point(previous);
    const auto first = first_code_point(next);
    if (!last || is_space(last->first) || !first || is_space(*first)) return;
    previous += ' ';
}

// Whether `next` stands one line below `last`, at about the usual leading of 1.2 sizes: the
// step at which the page's plain text runs Korean on from line to line. Where the step is
// larger (a list item or paragraph set off by extra space) plain text starts a new line.
bool one_line_below(const TextSpan& last, const TextSpan& next) {
    const float size = std::max(nan_max(last.font_size, next.font_size), 10.0f);
    return std::round(std::fabs(last.y - next.y) / (1.2f * size)) == 1.0f;
}

// Joins the next line, whose first span is `next`, to `previous`, the text of `last`, the last
// span of a line; `before` is the text of the span before that on its line (empty for none).
void join_line(std::string& previous, std::string_view before, const TextSpan& last,
               const TextSpan& next) {
    if (const auto hyphen = line_end_hyphen(previous, before)) {
        const auto first = first_code_point(next.text);
        if (first && util::icu().u_islower(static_cast<UChar32>(*first)))
            previous.erase(*hyphen, 1);
        return;
    }
    // A line break inside Korean text joins the syllables, as the page's plain text joins them.
    if (text::is_hangul_continuation(previous, previous, next.text) && one_line_below(last, next))
        return;
    // A wrap inside Chinese or Japanese text falls between two characters, not two words.
    const auto end = last_code_point(previous);
    const auto first = first_code_point(next.text);
    if (end && first && is_unspaced_east_asian(end->first) && is_unspaced_east_asian(*first))
        return;
    separate_words(previous, next.text);
}

// Two spans of one line further apart than a word space hold different words, even when
// neither text has a space at the seam (words set apart by position alone, or the pieces of two
// columns read as one line).
// Spans whose centres lie as far apart as two lines of their size sit one above the other
// (labels stacked in a column that a large glyph beside them holds on one line): they are
// separate words whatever their horizontal positions.
// Beyond that, wherever the page's plain text parts the two, the words are its words.
bool spaced_apart(const TextSpan& left, const TextSpan& right, char last, bool left_starts_line) {
    const float size = nan_max(nan_max(left.font_size, right.font_size), 1.0f);
    // The plain-text word gap: a serif face's space is a quarter of the size, so a gap of that
    // width must already count.
    if (box_gap(left, right) > 0.15f * size) return true;
    const float rise = (right.y + right.height / 2) - (left.y + left.height / 2);
    if (std::fabs(rise) >= 0.8f * size) return true;
    return plain_text_parts(left, right, last, left_starts_line);
}

uint32_t half_points(float size) {
    const double v = std::round(double(size) * 2.0);
    if (std::isnan(v) || v <= 0) return 0;
    if (v >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(v);
}

std::optional<int32_t> spacing_half_points(float spacing) {
    if (!(std::fabs(spacing) > 0.005f)) return std::nullopt;
    const double v = std::round(double(spacing) * 2.0);
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

std::optional<oi::RgbColor> run_color(const std::array<float, 3>& fill,
                                      const TextColorCounts& colors) {
    const Rgb24 c = rgb_bytes(fill);
    if (c == 0x000000 || c == 0x0000FF) return std::nullopt;
    if (c == 0xFF0000 || c == 0x00FF00 || c == 0x808080 || c == 0xC0C0C0) {
        // Pure colours on a few spans are usually links or highlights, not the text's colour.
        const auto it = colors.find(c);
        if (it == colors.end() || it->second < 3) return std::nullopt;
    }
    return oi::RgbColor{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
}

// One or two ASCII letters followed by digits (F1, TT3, R12): a resource name, not a family.
bool is_resource_style_name(std::string_view name) {
    if (name.size() >= 5) return false;
    size_t letters = 0;
    while (letters < name.size() && ((name[letters] >= 'A' && name[letters] <= 'Z') ||
                                     (name[letters] >= 'a' && name[letters] <= 'z')))
        ++letters;
    if (letters < 1 || letters > 2 || letters == name.size()) return false;
    for (size_t i = letters; i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

std::optional<std::string> run_font_name(const TextSpan& span, const PageFontNames& names,
                                         const PdfToIrOptions& options) {
    std::string name;
    if (const auto it = names.find(span.font_name); it != names.end())
        name = it->second;
    else
        // Laid-out spans carry the base font name; its subset tag is no part of the family.
        name = font_key_of(span.font_name);
    name = trim_unicode_space(name);
    if (name.empty() || is_resource_style_name(name)) return std::nullopt;
    if (options.carried_fonts.contains(name)) return name;
    if (const auto stand_in = tex_stand_in_family(name)) return std::string(*stand_in);
    return office_run_family(std::move(name));
}

// A run of `text` in the style of `span`, drawn in `fill`.
oi::TextRun make_run(const TextSpan& span, const std::array<float, 3>& fill, std::string text,
                     const TextColorCounts& colors, const PageFontNames& names,
                     const PdfToIrOptions& options) {
    oi::TextRun r;
    r.text = text::normalize_compatibility_forms(text);
    r.bold = office_span_bold(span, names);
    r.italic = span.is_italic;
    // A size that rounds to nothing (a Type 3 font drawn through a tiny text matrix, a NaN) is
    // left to the reader's default: a run of size zero is set as unreadable dots, or a letter a
    // line, and presentation readers refuse it.
    if (const uint32_t hp = half_points(span.font_size); hp > 0) r.font_size_half_pt = hp;
    r.color = run_color(fill, colors);
    r.font_name = run_font_name(span, names, options);
    r.char_spacing_half_pt = spacing_half_points(span.char_spacing);
    return r;
}

// The runs of a span set in several fonts: `text` is the span's text as the line joining left
// it, which only ever changes its end (a hyphen taken out before the spaces that follow it, a
// space added), so a piece boundary past the first change moves by the change in length.
void append_piece_runs(std::vector<oi::InlineContent>& content, const TextSpan& span,
                       std::string text, const std::vector<SpanFontPiece>& pieces,
                       const TextColorCounts& colors, const PageFontNames& names,
                       const PdfToIrOptions& options) {
    const std::string& original = span.text;
    const size_t common = static_cast<size_t>(
        std::mismatch(original.begin(), original.end(), text.begin(), text.end()).first -
        original.begin());
    const auto shifted = [&](size_t start) -> size_t {
        if (start <= common) return start;
        return start + text.size() - original.size();
    };
    size_t from = 0;
    for (size_t k = 0; k < pieces.size(); ++k) {
        const size_t to = k + 1 < pieces.size()
                              ? std::min(shifted(pieces[k + 1].start), text.size())
                              : text.size();
        if (to <= from) continue;
        TextSpan piece = span;
        piece.font_name = pieces[k].font_name;
        piece.font_weight = pieces[k].font_weight;
        piece.is_italic = pieces[k].is_italic;
        content.push_back(oi::inline_text(make_run(
            piece, piece.fill_color, text.substr(from, to - from), colors, names, options)));
        from = to;
    }
}

// Hands the start of each text run that continues the character the run before ends in
// (`continuing_prefix`) to that run, and drops runs left empty: the page may draw the jamo of one
// syllable, or a letter and its mark, in fonts of their own, and a reader shapes a character only
// within one run.
void keep_characters_whole(std::vector<oi::InlineContent>& content) {
    std::vector<oi::InlineContent> out;
    out.reserve(content.size());
    for (oi::InlineContent& c : content) {
        auto* run = std::get_if<oi::TextRun>(&c.value);
        auto* before = out.empty() ? nullptr : std::get_if<oi::TextRun>(&out.back().value);
        if (run && before) {
            const size_t moved = continuing_prefix(before->text, run->text);
            before->text.append(run->text, 0, moved);
            run->text.erase(0, moved);
            if (run->text.empty()) continue;
        }
        out.push_back(std::move(c));
    }
    content = std::move(out);
}

} // namespace

std::string trim_unicode_space(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end) {
        size_t pos = begin;
        const char32_t c = util::next_code_point(text, pos);
        if (!is_space(c)) break;
        begin = pos;
    }
    while (end > begin) {
        const auto last = last_code_point(text.substr(begin, end - begin));
        if (!last || !is_space(last->first)) break;
        end = begin + last->second;
    }
    return std::string(text.substr(begin, end - begin));
}

Rgb24 span_color_bytes(const TextSpan& span) {
    return rgb_bytes(span.fill_color);
}

Rgb24 rgb_bytes(const std::array<float, 3>& rgb) {
    Rgb24 out = 0;
    for (const float c : rgb) {
        double v = std::round(double(c) * 255.0);
        if (std::isnan(v)) v = 0;
        v = std::clamp(v, 0.0, 255.0);
        out = (out << 8) | static_cast<uint32_t>(v);
    }
    return out;
}

std::string_view font_key_view(std::string_view base_font) {
    const size_t plus = base_font.find('+');
    return plus == std::string_view::npos ? base_font : base_font.substr(plus + 1);
}

std::string font_key_of(std::string_view base_font) {
    return std::string(font_key_view(base_font));
}

std::pair<float, float> line_extent(const IrLine& line) {
    float left = std::numeric_limits<float>::quiet_NaN();
    float right = std::numeric_limits<float>::quiet_NaN();
    for (const TextSpan& s : line) {
        left = nan_min(left, s.x);
        right = nan_max(right, s.x + s.width);
    }
    return {left, right};
}

bool line_is_centred(const IrLine& line, float page_width) {
    const auto [left, right] = line_extent(line);
    const float w = page_width;
    return std::fabs((left + right) / 2 - w / 2) <= 0.08f * w && std::max(left, 0.0f) >= 0.1f * w &&
           std::max(w - right, 0.0f) >= 0.1f * w;
}

bool lines_are_centred(std::span<const IrLine> lines, float page_width) {
    float low = std::numeric_limits<float>::infinity(), high = -low;
    float first_left = low, last_left = high; // over the lines after the first
    float size = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const IrLine& l = lines[i];
        if (!line_is_centred(l, page_width)) return false;
        const auto [left, right] = line_extent(l);
        low = std::min(low, (left + right) / 2);
        high = std::max(high, (left + right) / 2);
        if (i > 0) {
            first_left = std::min(first_left, left);
            last_left = std::max(last_left, left);
        }
        for (const TextSpan& s : l) size = nan_max(size, s.font_size);
    }
    // Within a twentieth of the text's size: a justified measure starts every line at the same
    // place, and an indented first line a tenth or more further right.
    if (lines.size() >= 3 && last_left - first_left <= 0.05f * size &&
        line_extent(lines[0]).first > last_left + 0.1f * size)
        return false;
    return high - low <= 0.02f * page_width;
}

office_kiln::Element paragraph_to_element(std::span<const IrLine> lines,
                                          const PdfToIrOptions& options,
                                          const TextColorCounts& colors,
                                          const PageFontNames& font_names, float body_size,
                                          float page_width, const SpanFontPieces* pieces) {
    // The spans of all lines in order, their texts joined across the line ends.
    std::vector<const TextSpan*> spans;
    std::vector<std::string> texts;
    size_t line_start = 0; // where the last line's texts start in `texts`
    for (const IrLine& line : lines) {
        if (line.empty()) continue;
        if (!texts.empty())
            join_line(texts.back(),
                      texts.size() - 1 > line_start ? std::string_view(texts[texts.size() - 2])
                                                    : std::string_view(),
                      *spans.back(), line.front());
        line_start = texts.size();
        const TextSpan* previous = nullptr;
        for (const TextSpan& s : line) {
            if (previous && !texts.empty() &&
                spaced_apart(*previous, s, texts.back().empty() ? 0 : texts.back().back(),
                             previous == &line.front()))
                separate_words(texts.back(), s.text);
            spans.push_back(&s);
            texts.push_back(s.text);
            previous = &s;
        }
    }
    float size_sum = 0;
    for (const TextSpan* s : spans) size_sum += s->font_size;
    const float mean = spans.empty() ? 0.0f : size_sum / static_cast<float>(spans.size());

    std::optional<oi::Alignment> alignment;
    const float w = page_width;
    if (w > 0) {
        const bool centred = lines_are_centred(lines, w);
        const bool right = std::all_of(lines.begin(), lines.end(), [&](const IrLine& l) {
            const auto [left, r] = line_extent(l);
            return std::max(left, 0.0f) > 0.25f * w && std::max(w - r, 0.0f) <= 0.1f * w;
        });
        if (centred)
            alignment = oi::Alignment::Center;
        else if (right)
            alignment = oi::Alignment::Right;
    }

    std::vector<oi::InlineContent> content;
    content.reserve(spans.size());
    for (size_t i = 0; i < spans.size(); ++i) {
        // A hyphen of its own taken out at a line end leaves nothing to write.
        if (texts[i].empty() && !spans[i]->text.empty()) continue;
        if (const auto* p = pieces ? pieces->find(*spans[i]) : nullptr) {
            append_piece_runs(content, *spans[i], std::move(texts[i]), *p, colors, font_names,
                              options);
            continue;
        }
        // A span joined from words of several colours gives a run per colour.
        const std::vector<extractors::ColorPart> parts =
            extractors::color_parts(*spans[i], texts[i]);
        if (parts.size() == 1) {
            content.push_back(oi::inline_text(make_run(*spans[i], parts[0].rgb, std::move(texts[i]),
                                                       colors, font_names, options)));
            continue;
        }
        for (const extractors::ColorPart& part : parts)
            content.push_back(oi::inline_text(
                make_run(*spans[i], part.rgb, texts[i].substr(part.begin, part.end - part.begin),
                         colors, font_names, options)));
    }

    keep_characters_whole(content);

    const float ratio = mean / std::max(body_size, 1.0f);
    uint8_t level = 0;
    if (ratio >= options.heading1_ratio)
        level = 1;
    else if (ratio >= options.heading2_ratio)
        level = 2;
    else if (ratio >= options.heading3_ratio)
        level = 3;
    if (level != 0) {
        oi::IrHeading h;
        h.level = level;
        h.content = std::move(content);
        h.alignment = alignment;
        return oi::make_element(std::move(h));
    }
    oi::IrParagraph p;
    p.content = std::move(content);
    p.alignment = alignment;
    return oi::make_element(std::move(p));
}

} // namespace pdf_kiln::converters
