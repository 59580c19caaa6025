// Joining the short spans of one line (one per Tj, per TJ element, per font change) into runs,
// with the decision whether a space goes between two joined texts: the gap against a
// font-aware space width, weighed with the characters on both sides of the seam.
#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "extractors/rtl_pieces.hpp"
#include "extractors/script_classes.hpp"
#include "extractors/space_decision.hpp"
#include "extractors/span_colors.hpp"
#include "extractors/text.hpp"
#include "fonts/font_dict.hpp"
#include "fonts/scalar.hpp"
#include "log.hpp"
#include "util/libicuuc.hpp"
#include "util/text_lines.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::extractors {

namespace {

constexpr bool in(char32_t c, char32_t lo, char32_t hi) {
    return c >= lo && c <= hi;
}

bool is_ascii_digit(char32_t c) {
    return in(c, '0', '9');
}

bool is_ascii_letter(char32_t c) {
    return in(c, 'A', 'Z') || in(c, 'a', 'z');
}

// The combining marks of Indic, Thai and Khmer writing, which never start a word.
bool is_seam_mark(char32_t c) {
    return is_devanagari_mark(c) || is_indic_mark(c) || c == 0x0E31 || in(c, 0x0E34, 0x0E37) ||
           in(c, 0x0E39, 0x0E3A) || in(c, 0x0E48, 0x0E4B) || in(c, 0x17B4, 0x17B5) ||
           in(c, 0x17B7, 0x17C6) || in(c, 0x17C9, 0x17CC) || c == 0x17D2;
}

// Arabic blocks whose letters have their own widths fixed after a join.
bool is_arabic_block(char32_t c) {
    return in(c, 0x0600, 0x06FF) || in(c, 0x0750, 0x077F) || in(c, 0x08A0, 0x08FF);
}

bool is_ligature_text(std::string_view t) {
    if (t == "ffi" || t == "ffl" || t == "ff" || t == "fi" || t == "fl") return true;
    const std::optional<uint32_t> c = fonts::single_scalar(t);
    return c && is_ligature(*c);
}

bool has_explicit_widths(const fonts::FontInfo& f) {
    return f.widths.has_value() || f.cid_widths.has_value() || f.has_default_width;
}

// A font without widths of its own is measured with one stand-in width for every glyph, which
// runs wider than the real glyphs; the standard fonts whose metrics are built in are measured
// exactly and need no allowance.
bool measured_with_stand_in_widths(const fonts::FontInfo& f) {
    return !has_explicit_widths(f) && !f.standard_font_width(uint16_t(' ')).has_value();
}

BoundaryScriptMode script_mode_of(std::optional<char32_t> l, std::optional<char32_t> f) {
    const auto any = [&](auto&& test) { return (l && test(*l)) || (f && test(*f)); };
    const bool rtl = any([](char32_t c) { return in(c, 0x0590, 0x08FF) || in(c, 0xFB1D, 0xFDFF); });
    const bool cjk = any([](char32_t c) {
        return in(c, 0x4E00, 0x9FFF) || in(c, 0x3040, 0x30FF) || in(c, 0xAC00, 0xD7AF);
    });
    const bool sea = any([](char32_t c) {
        return in(c, 0x0900, 0x09FF) || in(c, 0x0B80, 0x0D7F) || in(c, 0x0E00, 0x0E7F) ||
               in(c, 0x1780, 0x17FF);
    });
    if (rtl) {
        if (cjk && sea) return BoundaryScriptMode::Indic;
        return cjk ? BoundaryScriptMode::Mixed : BoundaryScriptMode::RightToLeft;
    }
    if (sea && !cjk) return BoundaryScriptMode::Indic;
    return cjk ? BoundaryScriptMode::Cjk : BoundaryScriptMode::Default;
}

// Numbers and amounts that sit side by side: "12 $5", "3 (a)", "10% 20".
bool separate_values(char32_t l, char32_t f, std::string_view next, float adjusted_gap,
                     float tolerance) {
    const bool currency = f == '$' || f == U'\u20AC' || f == U'\u00A3';
    const bool minus_word = f == '-' && next.size() > 1;
    if (is_ascii_digit(l))
        return currency || f == '(' || f == '[' || minus_word ||
               (is_ascii_digit(f) && adjusted_gap > 0.5f * tolerance);
    if (is_ascii_letter(l)) return currency;
    if (l == '%' || l == ')' || l == ']')
        return f == '$' || f == '(' || f == '[' || is_ascii_digit(f) || minus_word;
    return false;
}

std::string_view tail_bytes(std::string_view s, size_t n) {
    if (s.size() <= n) return s;
    size_t start = s.size() - n;
    while (start < s.size() && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) ++start;
    return s.substr(start);
}

std::string char_text(std::optional<char32_t> c) {
    std::string out;
    if (c) util::append_utf8(out, *c);
    return out;
}

bool all_white_space(std::string_view s) {
    for (size_t pos = 0; pos < s.size();)
        if (!is_white_space(fonts::next_scalar(s, pos))) return false;
    return true;
}

bool all_ascii_digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool any_arabic_block(std::string_view s) {
    for (size_t pos = 0; pos < s.size();)
        if (is_arabic_block(fonts::next_scalar(s, pos))) return true;
    return false;
}

// How far, as a share of the larger font size, an overlapping letter may sit off the line and
// still join the word it touches; superscripts rise by a third of the size or more.
constexpr float kShiftedLetterRise = 0.3f;

// The smallest size, as a share of the larger, of letters joined across a change of style:
// the A of the LaTeX logo is set at seven tenths of its word, small capitals at about eight.
constexpr float kLetterPieceSizeShare = 0.6f;

// The widest gap, as a share of the larger size, across which a letter of another style joins
// the word beside it.
constexpr float kLetterJoinGap = 0.15f;

// The gap, as a share of the size, that parts two words of Hebrew or Arabic text (the TJ word
// gap of such text in the text showing is the same tenth of the size).
constexpr float kRtlWordGapShare = 0.1f;

// `prev` is a point, or ends with one, right where `next` starts on the same line.
bool ends_with_point_at(const TextSpan& prev, const TextSpan& next) {
    const float gap = next.x - (prev.x + prev.width);
    return !prev.text.empty() && (prev.text.back() == '.' || prev.text.back() == ',') &&
           std::fabs(next.y - prev.y) < 1.0f && std::fabs(gap) < 0.25f * next.font_size;
}

SpaceDecision decided(bool insert, SpaceDecisionSource source, float confidence) {
    return {insert, source, confidence};
}

// The span being built by the merge pass, with running facts about its text so that a long
// line of joins costs one pass over its characters rather than one per join.
struct MergeRun {
    TextSpan* at = nullptr; // the span being built, in its place in the list
    // Its widths while it is built; the span takes them when it is finished, in one buffer of
    // their size. The room is kept from run to run.
    std::vector<float> widths;
    size_t chars = 0;
    size_t last_piece_chars = 0; // characters of the span joined last (or of the first)
    bool all_digits = true;
    bool has_arabic = false;
    // The run of digits starts right after a point drawn apart (in a font of its own): it is
    // the fraction of that number, so a gap after it parts two numbers ("18.6 26.5" in a
    // table) and no point is to be made up there.
    bool after_decimal_point = false;
    // width_sums[k]: the first k widths added up in order. Only Arabic joins read them, so they
    // are kept from the first such join on (`sums_kept`), worked out then from the widths so far
    // exactly as adding each width as it came would have.
    std::vector<float> width_sums;
    bool sums_kept = false;
    std::vector<size_t> piece_starts; // byte offset of each joined piece, in drawing order

    TextSpan& span() { return *at; }

    // A line is joined from many short pieces: once a span outgrows its first buffer it takes
    // room for a few more at once rather than doubling from a piece's size each time.
    template <class Buffer> static void make_room(Buffer& b, size_t more, size_t least) {
        if (b.size() + more <= b.capacity()) return;
        b.reserve(std::max({b.size() + more, 2 * b.capacity(), least}));
    }

    // Starts a run with the span in `slot`, built where it lies. The running sums and piece
    // offsets keep their room from the run before: a page makes one run per line piece, and
    // two fresh buffers each cost more than the facts they hold.
    void start(TextSpan& slot, std::span<const float> slot_widths) {
        at = &slot;
        TextSpan& span = *at;
        widths.assign(slot_widths.begin(), slot_widths.end());
        chars = count_chars(span.text);
        last_piece_chars = chars;
        all_digits = all_ascii_digits(span.text);
        has_arabic = any_arabic_block(span.text);
        after_decimal_point = false;
        sums_kept = false;
        piece_starts.assign(1, 0);
    }

    void append_text(std::string_view t, size_t t_chars) {
        piece_starts.push_back(at->text.size());
        make_room(at->text, t.size(), 64);
        at->text += t;
        chars += t_chars;
        all_digits = all_digits && all_ascii_digits(t);
        has_arabic = has_arabic || any_arabic_block(t);
    }

    void push_width(float w) {
        widths.push_back(w);
        if (sums_kept) width_sums.push_back(width_sums.back() + w);
    }

    void push_widths(std::span<const float> ws) {
        widths.insert(widths.end(), ws.begin(), ws.end());
        if (!sums_kept) return;
        for (const float w : ws) width_sums.push_back(width_sums.back() + w);
    }

    void truncate_widths(size_t n) {
        widths.resize(n);
        if (sums_kept) width_sums.resize(n + 1);
    }

    // The sum of the first k widths.
    float width_sum(size_t k) {
        if (!sums_kept) {
            width_sums.assign(1, 0.0f);
            for (const float w : widths) width_sums.push_back(width_sums.back() + w);
            sums_kept = true;
        }
        return width_sums[k];
    }

    // Only after width_sum, which keeps the sums.
    void add_to_width(size_t index, float e) {
        widths[index] += e;
        for (size_t k = index; k < widths.size(); ++k)
            width_sums[k + 1] = width_sums[k] + widths[k];
    }

    // Puts the pieces of the joined span in reading order and gives it its widths. The widths
    // stay in drawing order, as those of every right-to-left span the extractor turned round do.
    void finish() {
        if (std::optional<std::string> t = logical_order_of_pieces(at->text, piece_starts)) {
            at->text = std::move(*t);
            // The pieces moved: their colours no longer stand where they were noted.
            at->color_changes.clear();
        }
        at->char_widths.assign(widths.begin(), widths.end());
    }
};

} // namespace

std::string_view space_decision_source_name(SpaceDecisionSource source) {
    switch (source) {
    case SpaceDecisionSource::TjOffset: return "TjOffset";
    case SpaceDecisionSource::GeometricGap: return "GeometricGap";
    case SpaceDecisionSource::CharacterHeuristic: return "CharacterHeuristic";
    case SpaceDecisionSource::AlreadyPresent: return "AlreadyPresent";
    case SpaceDecisionSource::NoSpace: return "NoSpace";
    case SpaceDecisionSource::WordBoundaryAnalysis: return "WordBoundaryAnalysis";
    }
    return "NoSpace";
}

bool is_monospace_font_name(std::string_view name) {
    std::string lower;
    if (std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; })) {
        lower.assign(name);
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    } else {
        lower = util::lower_case_utf8(name.substr(0, std::min<size_t>(name.size(), INT32_MAX)));
    }
    static constexpr std::string_view kFamilies[] = {
        "mono",        "courier", "consolas", "menlo", "fira code",     "fira mono", "source code",
        "inconsolata", "cmtt",    "lmmono",   "ocr ",  "letter gothic", "fixedsys",  "terminal"};
    for (const std::string_view f : kFamilies)
        if (lower.find(f) != std::string::npos) return true;
    return false;
}

SpaceDecision TextExtractor::decide_space(const TextSpan& prev, const TextSpan& cur, float raw_gap,
                                          float adjusted_gap) const {
    const std::optional<char32_t> l = fonts::last_scalar(prev.text);
    const std::optional<char32_t> f = fonts::first_scalar(cur.text);

    const auto rules = [&]() -> SpaceDecision {
        // A: the seam already has its white space.
        if ((l && is_white_space(*l)) || (f && is_white_space(*f)))
            return decided(false, SpaceDecisionSource::AlreadyPresent, 1.0f);
        // B: a combining mark joins the letter after it.
        if (l && f && is_seam_mark(*l) && is_indic_family(*f))
            return decided(false, SpaceDecisionSource::NoSpace, 0.9f);
        // C: an emoji followed by a word.
        if (adjusted_gap >= 0 && !prev.text.empty() && l && f && is_emoji(*l) &&
            is_alphabetic_char(*f))
            return decided(true, SpaceDecisionSource::GeometricGap, 0.85f);
        // D: the next span starts a new line under this one.
        const float dy = std::fabs(prev.y - cur.y);
        if (dy > 0.5f * prev.font_size && std::fabs(prev.x - cur.x) < 2.0f * prev.font_size) {
            log::debug(kTextTarget,
                       "Detected line break: y_diff={:.2f}pt > {:.2f}pt threshold, "
                       "same_column=true",
                       dy, 0.5f * prev.font_size);
            if (l == U'-') {
                log::debug(kTextTarget,
                           "Soft hyphen detected: '{}' ends with '-', suppressing space insertion",
                           prev.text);
                return decided(false, SpaceDecisionSource::NoSpace, 1.0f);
            }
            log::debug(kTextTarget,
                       "Hard line break detected: inserting space for word continuation");
            return decided(true, SpaceDecisionSource::GeometricGap, 0.9f);
        }
        const auto it = fonts.find(prev.font_name);
        const bool font_found = it != fonts.end() && it->second;
        // Hebrew and Arabic letters are not set apart within a word: a gap of a tenth of the
        // size between them is a word gap, which justified lines set without space glyphs
        // shrink to. Widths that are stand-ins say too little about where a glyph ends.
        if (l && f && is_rtl_word_seam(*l, *f) && font_found &&
            !measured_with_stand_in_widths(*it->second) &&
            adjusted_gap > kRtlWordGapShare * std::fmax(prev.font_size, cur.font_size))
            return decided(true, SpaceDecisionSource::GeometricGap, 0.9f);
        // E: the gap a space needs, from the font's own space glyph when it is known.
        float threshold;
        if (font_found) {
            const float sw = prev.font_size * it->second->space_width() / 1000.0f;
            const bool mono = is_monospace_font_name(prev.font_name);
            float factor = mono ? 1.2f : 0.5f;
            if (std::fabs(prev.font_size - cur.font_size) > 0.5f) factor *= 0.7f;
            threshold = sw * factor;
            log::debug(kTextTarget,
                       "Font-aware spacing for '{}' @ {:.1f}pt: space_width={:.1f}pt, "
                       "threshold={:.1f}pt (mono={})",
                       prev.font_name, prev.font_size, sw, threshold, mono);
        } else {
            threshold = 0.25f * prev.font_size;
            log::debug(kTextTarget,
                       "Font '{}' not found in font map, using default 0.25em threshold for "
                       "{:.1f}pt",
                       prev.font_name, prev.font_size);
        }
        const bool ligature = is_ligature_text(cur.text) || (l && is_ligature(*l));
        const float tolerance = ligature ? 1.5f * threshold : threshold;
        // F: kerning inside a lower-case word.
        if (font_found && adjusted_gap < 1.5f * tolerance && l && f && is_lowercase_char(*l) &&
            is_lowercase_char(*f)) {
            log::debug(kTextTarget,
                       "intra-word kerning guard: suppressing space between '{}' and '{}' "
                       "(gap={:.2f}pt < {:.2f}pt, threshold = 0.75\u00d7 space-glyph width)",
                       char_text(l), char_text(f), adjusted_gap, 1.5f * tolerance);
            return decided(false, SpaceDecisionSource::NoSpace, 0.9f);
        }
        // G: a gap wider than a space.
        if (adjusted_gap > tolerance) {
            GlyphRecord records[2];
            const float left_advance =
                prev.width / float(prev.text.empty() ? size_t(1) : prev.text.size());
            records[0] = {uint32_t(l.value_or(U' ')), left_advance,
                          prev.x + prev.width - left_advance};
            records[1] = {uint32_t(f.value_or(U' ')),
                          cur.width / float(cur.text.empty() ? size_t(1) : cur.text.size()), cur.x};
            const BoundaryContext context{prev.font_size, 0.5f, script_mode_of(l, f)};
            const std::vector<size_t> found = WordBoundaryDetector::detect(records, context);
            if (std::find(found.begin(), found.end(), size_t(1)) != found.end()) {
                log::debug(kTextTarget,
                           "Space decision: WordBoundaryDetector resolved conflict (TJ={}, "
                           "geo={}) - inserting space",
                           false, true);
                return decided(true, SpaceDecisionSource::WordBoundaryAnalysis, 0.85f);
            }
            log::debug(kTextTarget,
                       "Space decision: STRONG GEOMETRIC - gap={:.2f}pt > {:.2f}pt threshold - "
                       "inserting space",
                       adjusted_gap, tolerance);
            return decided(true, SpaceDecisionSource::GeometricGap, 0.95f);
        }
        // H: numbers and amounts side by side.
        if (adjusted_gap > 0.01f && l && f &&
            separate_values(*l, *f, cur.text, adjusted_gap, tolerance)) {
            log::debug(kTextTarget,
                       "Space decision: SEPARATE VALUES - gap={:.2f}pt > {:.2f}pt min, "
                       "prev='{}', next='{}' - inserting space",
                       adjusted_gap, 0.01f, tail_bytes(prev.text, 5),
                       util::utf8_prefix(cur.text, 5));
            return decided(true, SpaceDecisionSource::GeometricGap, 0.85f);
        }
        // I
        log::trace(kTextTarget,
                   "Space decision: Insufficient consensus (TJ={}, gap={:.2f}pt <= {:.2f}pt) - "
                   "no space",
                   false, adjusted_gap, tolerance);
        return decided(false, SpaceDecisionSource::NoSpace, 1.0f);
    };

    (void)raw_gap; // every rule reads the adjusted gap; the raw one is the merge pass's
    SpaceDecision d = rules();
    // Letters of Arabic text stored in reverse join without a gap of their own.
    if (reversed_chars && d.insert && l && f && is_arabic_letter(*l) && is_arabic_letter(*f))
        d.insert = false;
    return d;
}

void TextExtractor::merge_adjacent_spans() {
    // Each joined span is built over the front of the list: a run takes in at least one span,
    // so the next one starts at or before the span being read, and the list needs no second
    // array (fresh memory is what a page's run pays most for) nor moves of finished spans.
    std::vector<TextSpan> input = std::move(spans);
    spans.clear();
    if (input.empty()) return;
    const size_t input_count = input.size();
    size_t written = 0; // the spans finished before the run being built
    MergeRun runs;
    MergeRun* run = nullptr; // the run being built, once the first span has started it

    for (TextSpan& cur : input) {
        if (!run) {
            runs.start(cur, span_widths(cur));
            run = &runs;
            continue;
        }
        TextSpan& prev = run->span();
        const bool aligned = std::fabs(cur.y - prev.y) < 1.0f && cur.wmode == prev.wmode;
        const float raw_gap = cur.x - (prev.x + prev.width);
        float adjusted_gap = raw_gap;
        if (!prev.text.empty() && prev.width > 0 && raw_gap < 0) {
            // Stand-in widths overstate a span's width by about that much.
            const auto it = fonts.find(prev.font_name);
            if (it != fonts.end() && it->second && measured_with_stand_in_widths(*it->second))
                adjusted_gap = raw_gap + 0.18032789f * prev.width;
        }
        const float larger = std::fmax(prev.font_size, cur.font_size);
        const bool same_style =
            prev.font_name == cur.font_name && std::fabs(prev.font_size - cur.font_size) < 0.01f &&
            prev.font_weight == cur.font_weight && prev.is_italic == cur.is_italic;
        const bool same_marked_content = prev.mcid == cur.mcid;
        const std::optional<char32_t> l = fonts::last_scalar(prev.text);
        const std::optional<char32_t> f = fonts::first_scalar(cur.text);
        const bool cjk_mismatch = l && f && is_cjk_seam_char(*l) != is_cjk_seam_char(*f);
        const size_t cur_chars = count_chars(cur.text);
        const bool letters_meet =
            l && f && !cjk_mismatch && is_alphabetic_char(*l) && is_alphabetic_char(*f);
        // A quarter of the size is the width of a word space in most text faces, so a letter
        // that far off is a word of its own ("a subgraph g"); a letter of another style inside
        // a word sits closer than that.
        // Letters joined across a change of style are of a size with each other: a letter
        // several times the size of the word beside it is a drop capital, whose place the page
        // layout settles (it may stand on the baseline of the third line it begins).
        const bool comparable_sizes =
            std::fmin(prev.font_size, cur.font_size) >= kLetterPieceSizeShare * larger;
        const bool letter_join = !prev.text.empty() && raw_gap > -1.0f &&
                                 raw_gap < kLetterJoinGap * larger && !same_style && aligned &&
                                 letters_meet && comparable_sizes &&
                                 (run->chars == 1 || cur_chars == 1);
        // A letter or two overlapping the word before or after it by more than the joins above
        // allow, as the pieces of the TeX and LaTeX logos do once their raised A and lowered E
        // are on the line: one word. Words never overlap their neighbours that far.
        const float dy = std::fabs(cur.y - prev.y);
        const bool letter_piece =
            !prev.text.empty() && cur.wmode == prev.wmode && same_marked_content && letters_meet &&
            comparable_sizes && (cur_chars <= 2 || run->last_piece_chars <= 2) &&
            dy <= kShiftedLetterRise * larger && raw_gap >= -0.5f * larger && raw_gap < -1.0f;
        bool merge;
        if (same_style) {
            const float limit = std::fmax(merge_gap_limit, 0.5f * larger);
            merge = aligned && same_marked_content && merge_gap_min <= raw_gap &&
                    raw_gap <= limit && raw_gap < std::fmax(limit, 3.0f);
        } else {
            const bool size_only =
                prev.font_name == cur.font_name && prev.font_weight == cur.font_weight &&
                prev.is_italic == cur.is_italic && aligned && std::fabs(raw_gap) < 1.0f &&
                !prev.text.empty() && !cur.text.empty() && letters_meet && comparable_sizes;
            merge = same_marked_content && (letter_join || size_only);
        }

        const size_t earlier_chars = run->chars;
        bool joined_letters = false;
        if (aligned && same_marked_content && raw_gap > 0.4f * prev.font_size &&
            raw_gap < 2.0f * prev.font_size && !prev.text.empty() && !cur.text.empty() &&
            run->all_digits && all_ascii_digits(cur.text) && cur.text.size() < 3 &&
            !run->after_decimal_point) {
            log::debug(kTextTarget, "Decimal value merge: '{}' + '{}' -> '{}.{}' (gap={:.1f}pt)",
                       prev.text, cur.text, prev.text, cur.text, raw_gap);
            run->append_text(".", 1);
            run->append_text(cur.text, cur_chars);
        } else if (merge && letter_join) {
            run->append_text(cur.text, cur_chars);
            joined_letters = true;
        } else if (!merge && letter_piece) {
            log::trace(kTextTarget, "Letter piece joined: '{}' + '{}' (dy={:.2f}pt, gap={:.2f}pt)",
                       prev.text, cur.text, dy, raw_gap);
            run->append_text(cur.text, cur_chars);
        } else if (!merge) {
            if (aligned)
                log::trace(kTextTarget, "Not merging spans (gap={:.1f}pt > 3pt): '{}' | '{}'",
                           raw_gap, prev.text, cur.text);
            const bool point_before = ends_with_point_at(prev, cur);
            run->finish();
            TextSpan& next = input[++written];
            if (&next != &cur) next = std::move(cur);
            run->start(next, span_widths(next));
            run->after_decimal_point = point_before;
            continue;
        } else if (all_white_space(cur.text)) {
            log::debug(kTextTarget,
                       "Merging with whitespace-only span: '{}' + '{}' (whitespace, "
                       "offset_semantic={})",
                       prev.text, cur.text, cur.offset_semantic);
            run->append_text(cur.text, cur_chars);
        } else {
            const SpaceDecision d = decide_space(prev, cur, raw_gap, adjusted_gap);
            const std::string_view source = space_decision_source_name(d.source);
            log::debug(kTextTarget,
                       "Span merge decision: gap={:.2f}pt, decision={}, source={}, "
                       "confidence={:.2f}, offset_semantic={}",
                       raw_gap, d.insert, source, d.confidence, cur.offset_semantic);
            if (d.insert) {
                if (!prev.text.empty() && prev.text.back() == ' ' && cur.text.front() == ' ') {
                    log::debug(kTextTarget, "Preventing double-space: current ends with space, "
                                            "next starts with space");
                } else {
                    log::trace(kTextTarget, "Space via {}", source);
                    run->append_text(" ", 1);
                }
            } else {
                log::trace(kTextTarget, "No space insertion: decision source={}", source);
            }
            run->append_text(cur.text, cur_chars);
        }

        note_joined_colors(prev, prev.text.size() - cur.text.size(), cur);
        // The joined span reaches to the end of the one taken in.
        prev.rtl_run = prev.rtl_run || cur.rtl_run;
        prev.width = cur.x + cur.width - prev.x;
        prev.height = std::fmax(prev.height, cur.height);
        // A separator written between the two texts takes the gap as its width, ahead of the
        // widths of the text taken in, so that every width stays with its character.
        if (const size_t separators = run->chars - earlier_chars - cur_chars; separators > 0) {
            if (run->widths.size() > earlier_chars) run->truncate_widths(earlier_chars);
            const float pad = prev.font_size > 0 ? 0.25f * prev.font_size : 1.0f;
            while (run->widths.size() < earlier_chars) run->push_width(pad);
            const float gap = raw_gap > 0 ? raw_gap / float(separators) : 0.0f;
            for (size_t k = 0; k < separators; ++k) run->push_width(gap);
        }
        run->push_widths(span_widths(cur));
        const size_t n = run->chars;
        if (run->widths.size() > n) {
            run->truncate_widths(n);
        } else {
            const float pad = prev.font_size > 0 ? 0.25f * prev.font_size : 1.0f;
            while (run->widths.size() < n) run->push_width(pad);
        }
        // Arabic widths: the earlier part must end exactly where the appended text starts.
        const size_t m = cur_chars;
        if (m > 0 && m < n && n > 1 && run->has_arabic) {
            const float e = cur.x - prev.x - run->width_sum(n - m);
            if (std::fabs(e) > 0.01f) run->add_to_width(n - m - 1, e);
        }
        prev.ascent = std::fmax(prev.ascent, cur.ascent);
        prev.descent = std::fmin(prev.descent, cur.descent);
        if (joined_letters && earlier_chars < cur_chars) {
            prev.font_name = cur.font_name;
            prev.font_weight = cur.font_weight;
            prev.is_italic = cur.is_italic;
        }
        run->last_piece_chars = cur_chars;
        log::trace(kTextTarget, "Merged span: appended '{}' (gap={:.1f}pt, now {} chars)", cur.text,
                   raw_gap, prev.text.size());
    }
    if (run) {
        run->finish();
        ++written;
    }
    input.resize(written);
    log::debug(kTextTarget, "Merged adjacent spans: {} -> {} spans", input_count, written);
    spans = std::move(input);
}

} // namespace pdf_kiln::extractors
