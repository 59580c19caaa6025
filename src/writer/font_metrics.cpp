// Measuring and wrapping text in the standard fonts for the document builder.
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "fonts/font_dict.hpp"
#include "fonts/text_shaper.hpp"
#include "util/utf8.hpp"
#include "writer/font_manager.hpp"

namespace pdf_kiln::writer {

namespace {

// The builder's own compact tables: the printable ASCII characters of each face, which layout
// needs before anything is drawn. They are a rough first fill: the published widths of the
// face, where the font reader's tables hold them, replace them (`fill_ascii_table`).
constexpr int kHelveticaCaps[26] = {722, 722, 722, 722, 667, 611, 778, 722, 278,
                                    556, 722, 611, 833, 722, 778, 667, 778, 722,
                                    667, 611, 722, 667, 944, 667, 667, 611};
constexpr int kTimesBoldCaps[26] = {722, 667, 722, 722, 667,  611, 778, 778, 389,
                                    500, 778, 667, 944, 722,  778, 611, 778, 722,
                                    556, 667, 722, 722, 1000, 722, 722, 667};
constexpr int kTimesCaps[26] = {722, 667, 667, 722, 611, 556, 722, 722, 333, 389, 722, 611, 889,
                                722, 722, 556, 722, 667, 556, 611, 722, 722, 944, 722, 722, 611};
constexpr int kHelveticaSmall[26] = {556, 611, 556, 611, 556, 278, 611, 611, 222,
                                     222, 556, 222, 833, 611, 611, 611, 611, 389,
                                     556, 333, 611, 556, 778, 556, 556, 500};
constexpr int kHelveticaBoldSmall[26] = {556, 611, 556, 611, 556, 333, 611, 611, 278,
                                         278, 556, 278, 889, 611, 611, 611, 611, 389,
                                         556, 333, 611, 556, 778, 556, 556, 500};
constexpr int kTimesBoldSmall[26] = {500, 556, 444, 556, 444, 333, 500, 556, 278,
                                     333, 556, 278, 833, 556, 500, 556, 556, 444,
                                     389, 333, 556, 500, 722, 500, 500, 444};
constexpr int kTimesSmall[26] = {444, 500, 444, 500, 444, 333, 500, 500, 278, 278, 500, 278, 778,
                                 500, 500, 500, 500, 333, 389, 278, 500, 500, 722, 500, 500, 444};

struct Vertical {
    float ascent, descent, cap_height, x_height;
};

// Fills `m.widths` in two passes whose order matters: rough values for each printable character go
// in first, then a published width overwrites the rough one where `standard_14_width` has it. The
// two flags choose only the rough values; the second pass goes by `name`.
void fill_ascii_table(FontMetrics& m, std::string_view name, bool times, bool bold_face) {
    auto set = [&](char32_t c, float w) { m.widths[static_cast<uint32_t>(c)] = w; };
    const float narrow = times ? 250 : 278;
    set(U' ', narrow);
    set(U'.', narrow);
    set(U',', narrow);
    set(U':', bold_face ? 333 : 278);
    set(U'-', 333);
    set(U';', 278);
    set(U'!', 333);
    set(U'?', 500);
    set(U'\'', 222);
    set(U'"', 400);
    for (char32_t c : {U'(', U')', U'[', U']', U'{', U'}'}) set(c, 333);
    set(U'/', 278);
    set(U'\\', 278);
    set(U'@', 800);
    set(U'#', 556);
    set(U'$', 556);
    set(U'%', 889);
    set(U'^', 500);
    set(U'&', 722);
    set(U'*', 389);
    for (char32_t c : {U'+', U'=', U'<', U'>'}) set(c, 584);
    set(U'|', 280);
    set(U'`', 333);
    set(U'~', 584);
    set(U'_', 556);
    for (char32_t c = U'0'; c <= U'9'; ++c) set(c, 556);
    const int* caps = times ? (bold_face ? kTimesBoldCaps : kTimesCaps) : kHelveticaCaps;
    const int* small = times ? (bold_face ? kTimesBoldSmall : kTimesSmall)
                             : (bold_face ? kHelveticaBoldSmall : kHelveticaSmall);
    for (int i = 0; i < 26; ++i) {
        set(U'A' + char32_t(i), float(caps[i]));
        set(U'a' + char32_t(i), float(small[i]));
    }
    // The face's published widths where known. The quotes at 0x27 and 0x60 name different
    // glyphs in different encodings, so they keep the values above.
    for (char32_t c = 32; c < 127; ++c)
        if (c != U'\'' && c != U'`')
            if (const auto w = fonts::standard_14_width(name, uint16_t(c))) set(c, *w);
}

// `widths` stays empty here, so `char_width` gives 500 for each code, 6 points at size 12, and
// `drawing_font` can't find a character in this face.
FontMetrics symbolic_font(std::string_view name, uint8_t family) {
    FontMetrics m;
    m.name = std::string(name);
    m.form = FontMetrics::Form::NoWidths;
    m.ascent = 800;
    m.descent = -200;
    m.cap_height = 700;
    m.x_height = 500;
    m.standard = true;
    m.family = family;
    return m;
}

using Registry = std::unordered_map<std::string, FontMetrics>;

// Built once for the process; a manager copies it only when a font is registered into it.
std::shared_ptr<const Registry> standard_fonts() {
    static const auto registry = [] {
        struct Face {
            std::string_view name;
            uint8_t family;
            bool bold, italic;
        };
        static constexpr Face kFaces[] = {
            {"Helvetica", 0, false, false},        {"Helvetica-Bold", 0, true, false},
            {"Helvetica-Oblique", 0, false, true}, {"Helvetica-BoldOblique", 0, true, true},
            {"Times-Roman", 1, false, false},      {"Times-Bold", 1, true, false},
            {"Times-Italic", 1, false, true},      {"Times-BoldItalic", 1, true, true},
            {"Courier", 2, false, false},          {"Courier-Bold", 2, true, false},
            {"Courier-Oblique", 2, false, true},   {"Courier-BoldOblique", 2, true, true}};
        auto map = std::make_shared<Registry>();
        for (const Face& f : kFaces)
            map->insert_or_assign(std::string(f.name),
                                  standard_font_metrics(f.name, f.family, f.bold, f.italic));
        map->insert_or_assign("Symbol", symbolic_font("Symbol", 3));
        map->insert_or_assign("ZapfDingbats", symbolic_font("ZapfDingbats", 4));
        return std::shared_ptr<const Registry>(std::move(map));
    }();
    return registry;
}

} // namespace

// The name alone decides widths and heights, by exact comparison; `bold`, `italic` and `family`
// are stored but choose nothing here. A name that matches no test starts from the regular Times
// table and keeps the default heights.
FontMetrics standard_font_metrics(std::string_view name, uint8_t family, bool bold, bool italic) {
    FontMetrics m;
    m.name = std::string(name);
    m.bold = bold;
    m.italic = italic;
    m.standard = true;
    m.family = family;
    Vertical v{750, -250, 700, 500};
    const bool courier = name == "Courier" || name == "Courier-Bold" || name == "Courier-Oblique" ||
                         name == "Courier-BoldOblique";
    if (courier) {
        m.form = FontMetrics::Form::Fixed;
        m.fixed = 600;
        const bool heavy = name == "Courier-Bold" || name == "Courier-BoldOblique";
        v = heavy ? Vertical{626, -142, 562, 439} : Vertical{629, -157, 562, 426};
    } else {
        m.form = FontMetrics::Form::WidthTable;
        const bool helvetica = name == "Helvetica" || name == "Helvetica-Oblique";
        const bool helvetica_bold = name == "Helvetica-Bold" || name == "Helvetica-BoldOblique";
        const bool times_bold = name == "Times-Bold" || name == "Times-BoldItalic";
        const bool times = name == "Times-Roman" || name == "Times-Italic";
        fill_ascii_table(m, name, !(helvetica || helvetica_bold), helvetica_bold || times_bold);
        if (helvetica)
            v = {718, -207, 718, 523};
        else if (helvetica_bold)
            v = {718, -207, 718, 532};
        else if (times)
            v = {683, -217, 662, 450};
        else if (times_bold)
            v = {676, -205, 676, 461};
    }
    m.ascent = v.ascent;
    m.descent = v.descent;
    m.cap_height = v.cap_height;
    m.x_height = v.x_height;
    return m;
}

// Gives thousandths of the font size, whatever the form. A character missing from a width table
// counts 500, so the result doesn't tell whether the font has the character; for that, look in
// `widths`.
float FontMetrics::char_width(uint32_t c) const {
    switch (form) {
    case Form::WidthTable: {
        const auto it = widths.find(c);
        return it == widths.end() ? 500.0f : it->second;
    }
    case Form::Fixed: return fixed;
    case Form::NoWidths: break;
    }
    return 500.0f;
}

FontManager::FontManager() : fonts_(standard_fonts()) {}

// Works on a copy because the present map may be shared with other managers. Replacing `fonts_`
// can free the old map, so a reference got from `metrics_or_helvetica` before this call must not
// be used after it.
void FontManager::register_font(FontMetrics metrics) {
    auto copy = std::make_shared<Registry>(*fonts_);
    std::string name = metrics.name;
    // Only fonts that aren't standard join `registered_`, and its order is the order in which
    // fallback fonts are tried. Registering a name again replaces its metrics but keeps its place.
    if (!metrics.standard &&
        std::find(registered_.begin(), registered_.end(), name) == registered_.end())
        registered_.push_back(name);
    copy->insert_or_assign(std::move(name), std::move(metrics));
    fonts_ = std::move(copy);
}

bool FontManager::contains(std::string_view name) const {
    return fonts_->contains(std::string(name));
}

const FontMetrics& FontManager::metrics_or_helvetica(std::string_view name) const {
    if (auto it = fonts_->find(std::string(name)); it != fonts_->end()) return it->second;
    const auto helvetica = fonts_->find("Helvetica");
    if (helvetica == fonts_->end()) throw std::logic_error("Helvetica must be registered");
    return helvetica->second;
}

float FontManager::char_width(uint32_t c, std::string_view font, float size) const {
    return size * metrics_or_helvetica(font).char_width(c) / 1000.0f;
}

// The keys of `widths` serve as the list of characters a font can draw. The font asked for comes
// first, then the registered ones in order; standard faces aren't tried as fallbacks. Null means
// that none has the character, and `sum_runs` then counts Helvetica's width.
const FontMetrics* FontManager::drawing_font(const FontMetrics& metrics, char32_t c) const {
    if (metrics.widths.contains(c)) return &metrics;
    for (const std::string& name : registered_) {
        const auto other = fonts_->find(name);
        if (other == fonts_->end() || &other->second == &metrics) continue;
        if (other->second.widths.contains(c)) return &other->second;
    }
    return nullptr;
}

float FontManager::shaped_text_width(std::string_view text, const FontMetrics& metrics,
                                     float size) const {
    std::u32string cs;
    util::for_each_code_point(text, [&](char32_t c) { cs.push_back(c); });
    return sum_runs(cs, 0, metrics, true, 0, nullptr) * size / 1000.0f;
}

// Adds the widths from index `from` on to `sum`, in thousandths of the font size; callers scale
// the result. `from` has to be the start of a run, or the rest of that run would be shaped as if
// it were a run by itself. `marks`, if given, receives an entry per run.
float FontManager::sum_runs(std::u32string_view cs, size_t from, const FontMetrics& metrics,
                            bool shaping, float sum, std::vector<RunMark>* marks) const {
    const FontMetrics& helvetica = metrics_or_helvetica("Helvetica");
    for (size_t i = from; i < cs.size();) {
        // A run of characters drawn in one font, white space apart from words, shaped as a
        // whole when it holds a complex script and the font can shape it, as the written page
        // draws it.
        const FontMetrics* f = drawing_font(metrics, cs[i]);
        const bool white = is_unicode_white_space(cs[i]);
        size_t j = i + 1;
        // With one font for all of it, "ab cd" splits into three runs: indices 0 to 1, 2 alone,
        // and 3 to 4.
        while (j < cs.size() && drawing_font(metrics, cs[j]) == f &&
               is_unicode_white_space(cs[j]) == white)
            ++j;
        const auto run = cs.substr(i, j - i);
        const bool shaped =
            shaping && f && f->shaper && std::any_of(run.begin(), run.end(), fonts::needs_shaping);
        // Pushed before the run's width is added, so that the sum in the mark is the total up to
        // the run. `LineWidth::with` relies on this to resume from the run's start.
        if (marks) marks->push_back({i, sum, f, white, shaped});
        std::vector<fonts::ShapedGlyph> glyphs;
        // The shaper gets all of `cs` with an offset and a length, so it can take the characters
        // around the run into account. One right-to-left character sets the direction flag for the
        // entire run.
        if (shaped)
            glyphs = f->shaper->shape(
                cs, i, j - i, std::any_of(run.begin(), run.end(), fonts::is_right_to_left_char));
        if (!glyphs.empty()) {
            for (const fonts::ShapedGlyph& g : glyphs) sum += g.advance;
        } else {
            // `at` can't throw: each character in the run got `f` from `drawing_font`, which
            // returns a font only when its `widths` holds the character.
            for (const char32_t c : run) sum += f ? f->widths.at(c) : helvetica.char_width(c);
        }
        i = j;
    }
    return sum;
}

// Takes one of three paths. A standard font, or one without a width table, is measured by its own
// metrics alone; text that needs shaping goes through `shaped_text_width` if a font is registered;
// other text is summed per character with fallback.
float FontManager::text_width(std::string_view text, std::string_view font, float size) const {
    const FontMetrics& metrics = metrics_or_helvetica(font);
    if (metrics.standard || metrics.form != FontMetrics::Form::WidthTable)
        return measure_text_width(metrics, text, size);
    if (!registered_.empty() && fonts::text_needs_shaping(text))
        return shaped_text_width(text, metrics, size);
    const FontMetrics& helvetica = metrics_or_helvetica("Helvetica");
    float sum = 0;
    util::for_each_code_point(text, [&](char32_t c) {
        // Makes the same choice of font as `drawing_font`, in the same order, but gets the width
        // from the same lookup. A change to the fallback order has to be made in both places, or
        // shaped and plain text would be measured by different rules.
        if (const auto it = metrics.widths.find(c); it != metrics.widths.end()) {
            sum += it->second;
            return;
        }
        for (const std::string& name : registered_) {
            const auto other = fonts_->find(name);
            if (other == fonts_->end() || &other->second == &metrics) continue;
            if (const auto it = other->second.widths.find(c); it != other->second.widths.end()) {
                sum += it->second;
                return;
            }
        }
        sum += helvetica.char_width(c);
    });
    return sum * size / 1000.0f;
}

float measure_text_width(const FontMetrics& metrics, std::string_view text, float size) {
    float sum = 0;
    util::for_each_code_point(text, [&](char32_t c) { sum += metrics.char_width(c); });
    return sum * size / 1000.0f;
}

// A shaped run's glyphs may hang on the characters around it: HarfBuzz reads five each side.
// A run that ends this near the line's end is shaped again when the line grows.
constexpr size_t kShapingContext = 16;

// Measures a line that grows piece by piece without measuring all of it again. `with` tries an
// addition, `keep` accepts the last one tried, and a trial that isn't kept is dropped by the next
// `with`. `by_font` false forces the plain table even for a registered font.
LineWidth::LineWidth(const FontManager& fonts, std::string_view font, float size, bool by_font)
    : fonts_(fonts), metrics_(fonts.metrics_or_helvetica(font)), size_(size),
      // As text_width measures: a standard face, or one without its own widths, by the table.
      by_runs_(by_font && !metrics_.standard && metrics_.form == FontMetrics::Form::WidthTable),
      shaping_(!fonts.registered_.empty()) {}

// Returns the width of the kept text and `more` together, not of `more` alone. Cutting `chars_`
// back to `kept_` removes an earlier trial.
float LineWidth::with(std::string_view more) {
    chars_.resize(kept_);
    util::for_each_code_point(more, [&](char32_t c) { chars_.push_back(c); });
    if (!by_runs_) {
        pending_sum_ = kept_sum_;
        for (size_t i = kept_; i < chars_.size(); ++i)
            pending_sum_ += metrics_.char_width(chars_[i]);
        return pending_sum_ * size_ / 1000.0f;
    }
    // The sum goes on from the start of the first run `more` can change, as it went before:
    // the last run when `more` continues it, and a shaped run whose context reaches past the
    // line's end.
    size_t resume = marks_.size();
    // With "ab" kept and "cd" added in the same font, the last run becomes "abcd", so measuring
    // resumes at its start instead of at index 2.
    if (!marks_.empty() && kept_ < chars_.size()) {
        const FontManager::RunMark& last = marks_.back();
        if (fonts_.drawing_font(metrics_, chars_[kept_]) == last.font &&
            is_unicode_white_space(chars_[kept_]) == last.white)
            resume = marks_.size() - 1;
    }
    // Walks back from the last run and stops at the first that ends 16 or more characters before
    // `kept_`, since earlier ones end further off still. With `kept_` 40, a run ending at 24 stops
    // the walk, while a shaped one ending at 25 is measured again.
    for (size_t k = marks_.size(); k-- > 0;) {
        const size_t end = k + 1 < marks_.size() ? marks_[k + 1].start : kept_;
        if (end + kShapingContext <= kept_) break;
        if (marks_[k].shaped) resume = std::min(resume, k);
    }
    pending_from_ = resume;
    pending_.clear();
    // `resume` equal to the number of marks means no run has to be redone, so measuring starts at
    // the first new character with the kept sum.
    const bool within = resume < marks_.size();
    pending_sum_ =
        fonts_.sum_runs(chars_, within ? marks_[resume].start : kept_, metrics_, shaping_,
                        within ? marks_[resume].sum_before : kept_sum_, &pending_);
    return pending_sum_ * size_ / 1000.0f;
}

void LineWidth::keep() {
    if (by_runs_) {
        // Marks from the resume point on were measured again, so they are replaced rather than
        // added to: with three marks and a resume at 2, the third goes and `pending_` takes its
        // place.
        marks_.resize(pending_from_);
        marks_.insert(marks_.end(), pending_.begin(), pending_.end());
    }
    kept_ = chars_.size();
    kept_sum_ = pending_sum_;
}

// Clears the kept state before `with`, which would otherwise continue the old line and its runs;
// zero in `kept_` also makes `with` discard the old `chars_`.
void LineWidth::restart(std::string_view text) {
    kept_ = 0;
    kept_sum_ = 0;
    marks_.clear();
    with(text);
    keep();
}

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Fills a line word by word and starts another when the next word doesn't fit. White space between
// two words on a line becomes a single space, and a word wider than `max_width` gets a line to
// itself, unsplit. The result has at least one line.
std::vector<WrappedLine> wrap_text_to_width(const FontManager& fonts, std::string_view text,
                                            std::string_view font, float size, float max_width) {
    const float space = fonts.char_width(U' ', font, size);
    std::vector<WrappedLine> lines;
    WrappedLine current;
    bool last_white = false;
    bool after_break = false; // the text so far ends with a line break
    size_t pos = 0;
    while (pos < text.size()) {
        size_t start = pos;
        char32_t c = util::next_code_point(text, pos);
        if (c == U'\n') {
            // A line break ends the line whatever room is left; two in a row leave an empty one.
            lines.push_back(std::move(current));
            current = WrappedLine{};
            last_white = false;
            after_break = true;
            continue;
        }
        if (is_unicode_white_space(c)) {
            last_white = true;
            continue;
        }
        last_white = false;
        after_break = false;
        size_t end = pos;
        while (pos < text.size()) {
            size_t here = pos;
            c = util::next_code_point(text, pos);
            if (is_unicode_white_space(c)) {
                // Steps back onto the white space so that the outer loop sees it, which is how a
                // '\n' straight after a word still ends the line.
                pos = here;
                break;
            }
            end = pos;
        }
        const std::string_view word = text.substr(start, end - start);
        const float w = fonts.text_width(word, font, size);
        // The first word on a line is taken whatever its width. After that the limit is inclusive:
        // at 60 wide with a space of 5 and a word of 35, a `max_width` of 100 still takes the
        // word.
        if (current.text.empty()) {
            current.text.assign(word);
            current.width = w;
        } else if (max_width >= current.width + space + w) {
            current.text.push_back(' ');
            current.text.append(word);
            current.width += space + w;
        } else {
            lines.push_back(std::move(current));
            current = WrappedLine{std::string(word), w};
        }
    }
    // "a\n" gives two lines, the second empty, because `after_break` is still set at the end. Text
    // of spaces alone adds nothing here and gets its one empty line below.
    if (!current.text.empty() || after_break) {
        // White space at the end of the text is kept as a single space and counted in the width;
        // at a wrap or a line break it is dropped instead.
        if (last_white && !current.text.empty() && current.text.back() != ' ') {
            current.text.push_back(' ');
            current.width += space;
        }
        lines.push_back(std::move(current));
    }
    if (lines.empty()) lines.push_back(WrappedLine{});
    return lines;
}

} // namespace pdf_kiln::writer
