// The span-mode run over one content stream: the parse route (a streaming loop, a pre-scan for
// very large streams, the whole operator list when excluded inks need exact colour tracking),
// then the passes over the collected spans: right-to-left run marks, reading order, the two
// de-duplication passes, merging with space decisions, and base font names.
#include "extractors/span_run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "content/parser.hpp"
#include "content/streaming.hpp"
#include "extractors/script_classes.hpp"
#include "extractors/span_order.hpp"
#include "extractors/text.hpp"
#include "fonts/font_dict.hpp"
#include "fonts/scalar.hpp"
#include "log.hpp"
#include "util/text_lines.hpp"

namespace pdf_kiln::extractors {

namespace {

using K = content::OperatorKind;

// The most elements a spare list of a run keeps for the next one.
constexpr size_t kSpareElements = size_t(1) << 16;

constexpr bool in(char32_t c, char32_t lo, char32_t hi) {
    return c >= lo && c <= hi;
}

bool only_white_space(std::string_view s) {
    for (size_t pos = 0; pos < s.size();)
        if (!is_white_space(fonts::next_scalar(s, pos))) return false;
    return true;
}

bool is_right_to_left_span(std::string_view s) {
    bool rtl = false;
    for (size_t pos = 0; pos < s.size();) {
        const char32_t c = fonts::next_scalar(s, pos);
        if (in(c, 'A', 'Z') || in(c, 'a', 'z')) return false;
        rtl = rtl || is_rtl_block_char(c);
    }
    return rtl;
}

int32_t saturating_i32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// ---- Stroke and fill duplicates -----------------------------------------------------------

struct Box {
    float x, y, w, h;
};

// The overlap test of two drawings of one text: intersection over union of at least 0.7.
bool boxes_coincide(const Box& a, const Box& r) {
    const float iw = std::fmin(a.x + a.w, r.x + r.w) - std::fmax(a.x, r.x);
    const float ih = std::fmin(a.y + a.h, r.y + r.h) - std::fmax(a.y, r.y);
    if (!(iw > 0 && ih > 0)) return false;
    const float inter = iw * ih;
    const float uni = r.w * r.h + a.w * a.h - inter;
    return uni > 0 && inter / uni >= 0.7f;
}

// Only a box of finite, positive extent can overlap another.
bool can_coincide(const Box& b) {
    return std::isfinite(b.x) && std::isfinite(b.y) && b.w > 0 && b.h > 0 &&
           std::isfinite(b.x + b.w) && std::isfinite(b.y + b.h) && std::isfinite(b.w * b.h);
}

// Boxes that coincide differ in width and height by less than a factor of 1/0.7 and their
// corners lie within 0.3 of the larger width (height) of each other. Kept boxes are filed by
// the binary order of magnitude of their width and height and by their corner on a grid of
// twice that size, so a span looks at the few cells that can hold a match, however many
// drawings of its text a page holds.
struct GridKey {
    uint32_t text = 0;
    int32_t ew = 0, eh = 0;
    double cx = 0, cy = 0;
    bool operator==(const GridKey&) const = default;
};

struct GridKeyHash {
    size_t operator()(const GridKey& k) const noexcept {
        uint64_t bx, by;
        std::memcpy(&bx, &k.cx, sizeof bx);
        std::memcpy(&by, &k.cy, sizeof by);
        uint64_t h = uint64_t(k.text) * 0x9E3779B97F4A7C15ull;
        for (const uint64_t v : {uint64_t(uint32_t(k.ew)), uint64_t(uint32_t(k.eh)), bx, by})
            h = (h ^ v) * 0x100000001B3ull + 0x632BE59BD9B4E019ull;
        return size_t(h ^ (h >> 31));
    }
};

int32_t magnitude(float v) {
    int e = 0;
    std::frexp(v, &e); // v in [2^(e-1), 2^e)
    return e;
}

// The grid cell of a coordinate for boxes of magnitude e, and the neighbouring cell nearer to
// it. Cells are kept as doubles: exact, and far-apart positions never share one.
std::pair<double, double> grid_cells(float v, int32_t e) {
    const double q = std::ldexp(double(v), -(e + 1));
    const double k = std::floor(q) + 0.0; // no negative zero
    return {k, q - k < 0.5 ? k - 1 : k + 1};
}

// The 16-unit cell of a box's centre, the neighbourhood the duplicate test is limited to.
std::pair<int32_t, int32_t> centre_cell(const Box& b) {
    return {saturating_i32(std::floor(double(b.x + b.w / 2) / 16.0)),
            saturating_i32(std::floor(double(b.y + b.h / 2) / 16.0))};
}

bool neighbour_cells(std::pair<int32_t, int32_t> a, std::pair<int32_t, int32_t> b) {
    return std::llabs(int64_t(a.first) - b.first) <= 1 &&
           std::llabs(int64_t(a.second) - b.second) <= 1;
}

struct KeptBox {
    Box box;
    std::pair<int32_t, int32_t> centre; // its 16-unit cell
};

// The boxes kept so far, by text. Most texts are drawn a few times and their boxes are compared
// one by one; the boxes of a text drawn more often than that are filed on the grid.
class KeptBoxes {
public:
    // Room for the texts of a page of `spans` spans.
    explicit KeptBoxes(size_t spans) { texts_.reserve(spans); }

    // Registers a text id; ids count up from 0.
    void add_text() { texts_.emplace_back(); }

    bool coincides(uint32_t id, const KeptBox& b) const {
        const PerText& t = texts_[id];
        if (!t.gridded) {
            const auto match = [&](const KeptBox& k) {
                return neighbour_cells(b.centre, k.centre) && boxes_coincide(b.box, k.box);
            };
            if (t.kept > 0 && match(t.first)) return true;
            for (uint32_t k = t.more_head; k != kNone; k = more_[k].next)
                if (match(more_[k].box)) return true;
            return false;
        }
        // A match lies in a neighbouring centre cell: where none of them holds a box of this
        // text, the grid need not be searched (most drawings of a common word lie apart).
        if (!near_occupied(id, b.centre)) return false;
        const int32_t ew = magnitude(b.box.w), eh = magnitude(b.box.h);
        for (int32_t dw = -1; dw <= 1; ++dw) {
            const auto xs = grid_cells(b.box.x, ew + dw);
            for (int32_t dh = -1; dh <= 1; ++dh) {
                const auto ys = grid_cells(b.box.y, eh + dh);
                for (const double cx : {xs.first, xs.second}) {
                    for (const double cy : {ys.first, ys.second}) {
                        const auto it = grid_.find({id, ew + dw, eh + dh, cx, cy});
                        if (it == grid_.end()) continue;
                        for (const KeptBox& k : it->second)
                            if (neighbour_cells(b.centre, k.centre) && boxes_coincide(b.box, k.box))
                                return true;
                    }
                }
            }
        }
        return false;
    }

    void keep(uint32_t id, const KeptBox& b) {
        PerText& t = texts_[id];
        if (t.gridded) {
            file(id, b);
            return;
        }
        if (t.kept++ == 0) {
            t.first = b;
            return;
        }
        const uint32_t at = uint32_t(more_.size());
        more_.push_back({b, kNone});
        (t.more_head == kNone ? t.more_head : more_[t.more_tail].next) = at;
        t.more_tail = at;
        if (t.kept <= kListLimit) return;
        t.gridded = true;
        file(id, t.first);
        for (uint32_t k = t.more_head; k != kNone; k = more_[k].next) file(id, more_[k].box);
        t.more_head = t.more_tail = kNone;
    }

private:
    static constexpr size_t kListLimit = 16;
    static constexpr uint32_t kNone = UINT32_MAX;

    // Most texts are drawn once: their one box is held in place. The other boxes of a text
    // drawn again are chained, in the order they came, through one list for all texts: a list
    // apiece cost an allocation, and more as it grew, for each text a page repeats.
    struct PerText {
        KeptBox first{};
        uint32_t more_head = kNone;
        uint32_t more_tail = kNone;
        uint32_t kept = 0;
        bool gridded = false;
    };
    struct MoreBox {
        KeptBox box;
        uint32_t next;
    };

    // A centre cell that holds a filed box of a text.
    struct CellKey {
        uint32_t text;
        int32_t cx, cy;
        bool operator==(const CellKey&) const = default;
    };
    struct CellKeyHash {
        size_t operator()(const CellKey& k) const noexcept {
            uint64_t h = uint64_t(k.text) * 0x9E3779B97F4A7C15ull;
            for (const uint64_t v : {uint64_t(uint32_t(k.cx)), uint64_t(uint32_t(k.cy))})
                h = (h ^ v) * 0x100000001B3ull + 0x632BE59BD9B4E019ull;
            return size_t(h ^ (h >> 31));
        }
    };

    // Whether a filed box of the text has its centre in `centre`'s cell or one beside it.
    bool near_occupied(uint32_t id, std::pair<int32_t, int32_t> centre) const {
        for (int64_t dx = -1; dx <= 1; ++dx) {
            const int64_t x = int64_t(centre.first) + dx;
            if (x < INT32_MIN || x > INT32_MAX) continue;
            for (int64_t dy = -1; dy <= 1; ++dy) {
                const int64_t y = int64_t(centre.second) + dy;
                if (y < INT32_MIN || y > INT32_MAX) continue;
                if (occupied_.contains({id, int32_t(x), int32_t(y)})) return true;
            }
        }
        return false;
    }

    void file(uint32_t id, const KeptBox& b) {
        occupied_.insert({id, b.centre.first, b.centre.second});
        const int32_t ew = magnitude(b.box.w), eh = magnitude(b.box.h);
        grid_[{id, ew, eh, grid_cells(b.box.x, ew).first, grid_cells(b.box.y, eh).first}].push_back(
            b);
    }

    std::vector<PerText> texts_; // by text id
    std::vector<MoreBox> more_;
    std::unordered_map<GridKey, std::vector<KeptBox>, GridKeyHash> grid_;
    std::unordered_set<CellKey, CellKeyHash> occupied_;
};

// Whether `s` holds two characters or more, read only as far as the second.
bool two_chars_or_more(std::string_view s) {
    size_t n = 0;
    for (const char ch : s)
        if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80 && ++n == 2) return true;
    return false;
}

// `s` with ASCII capitals lowered, written over `out`.
void lower_ascii_into(std::string_view s, std::string& out) {
    out.assign(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
}

// The distinct texts of a page's spans, numbered 0, 1, 2, ... in the order they are first met.
// The texts are copied end to end into one buffer and found through an open-addressed table
// sized for the page up front: a hash map of strings would allocate a node, and often a string,
// for every span. At most `most` texts are numbered, so the table is never more than half full.
// A slot holds only a text's hash and number, where the text lies is kept once per text: the
// table is cleared for every pass over a page, and on a page of thousands of spans it is most of
// what a pass writes.
class TextNumbers {
public:
    explicit TextNumbers(size_t most)
        : texts_(spare_texts().take(most)), bytes_(spare_bytes().take()) {
        size_t slots = 16;
        while (slots < 2 * most) slots *= 2;
        slots_ = spare_slots().take(slots);
        slots_.assign(slots, Slot{});
        texts_.reserve(most);
    }
    ~TextNumbers() {
        spare_slots().give_back(std::move(slots_));
        spare_texts().give_back(std::move(texts_));
        spare_bytes().give_back(std::move(bytes_));
    }
    TextNumbers(const TextNumbers&) = delete;
    TextNumbers& operator=(const TextNumbers&) = delete;

    // The number of `text`, and whether it was met for the first time.
    std::pair<uint32_t, bool> number(std::string_view text) {
        const size_t hash = std::hash<std::string_view>{}(text);
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            Slot& slot = slots_[i];
            if (slot.id == kFree) {
                const auto id = uint32_t(count_++);
                // A run's texts stay far below 4 GiB (its text is bounded); a text that would lie
                // past that is numbered afresh rather than found at a wrapped place.
                if (bytes_.size() + text.size() > UINT32_MAX) {
                    texts_.push_back({0, 0}); // no slot leads to it
                    return {id, true};
                }
                slot = {uint32_t(hash), id};
                texts_.push_back({uint32_t(bytes_.size()), uint32_t(text.size())});
                bytes_.append(text);
                return {id, true};
            }
            if (slot.hash == uint32_t(hash) && text_of(slot.id) == text) return {slot.id, false};
        }
    }

private:
    static constexpr uint32_t kFree = UINT32_MAX;
    struct Slot {
        uint32_t hash = 0; // the low bits of the text's hash
        uint32_t id = kFree;
    };
    struct TextPlace {
        uint32_t offset;
        uint32_t size;
    };

    // The table, the texts' places and bytes of the page before, on this thread: both passes of
    // every page number its texts, and a fresh table is a large block of memory not touched
    // before.
    static SpareList<std::vector<Slot>, kSpareElements>& spare_slots() {
        thread_local SpareList<std::vector<Slot>, kSpareElements> spare;
        return spare;
    }
    static SpareList<std::vector<TextPlace>, kSpareElements>& spare_texts() {
        thread_local SpareList<std::vector<TextPlace>, kSpareElements> spare;
        return spare;
    }
    static SpareList<std::string, kSpareElements>& spare_bytes() {
        thread_local SpareList<std::string, kSpareElements> spare;
        return spare;
    }

    std::string_view text_of(uint32_t id) const {
        const TextPlace& t = texts_[id];
        return std::string_view(bytes_).substr(t.offset, t.size);
    }

    std::vector<Slot> slots_;
    std::vector<TextPlace> texts_;
    std::string bytes_;
    size_t count_ = 0;
};

} // namespace

// ---- The run ---------------------------------------------------------------------------------

RecordCountHint& raw_span_count_hint() {
    thread_local RecordCountHint hint;
    return hint;
}

RecordCountHint& raw_char_count_hint() {
    thread_local RecordCountHint hint;
    return hint;
}

Result<std::vector<TextSpan>> TextExtractor::extract_spans_from_content(ByteView content) {
    span_mode = true;
    spans.clear();
    // The widths stay aside until the merge has given every span its own.
    thread_local SpareList<std::vector<float>, kSpareElements> spare_widths;
    thread_local SpareList<std::vector<AsideWidths>, kSpareElements> spare_by_sequence;
    widths_aside_now_ = raw_widths_aside;
    aside_widths_ = spare_widths.take();
    aside_by_sequence_ = spare_by_sequence.take();
    struct EndAside {
        TextExtractor& ex;
        ~EndAside() {
            ex.widths_aside_now_ = false;
            spare_widths.give_back(std::move(ex.aside_widths_));
            spare_by_sequence.give_back(std::move(ex.aside_by_sequence_));
            ex.aside_widths_ = {};
            ex.aside_by_sequence_ = {};
        }
    } end_aside{*this};
    // The raw list is the thread's from run to run: most of its spans are joined or dropped, and
    // the spans that come out are moved into a list of their own size.
    thread_local SpareList<std::vector<TextSpan>, RecordCountHint::kMostRoom> spare_spans;
    const size_t room = raw_span_count_hint().room();
    spans = spare_spans.take(room);
    spans.reserve(room);
    stored_text_bytes_ = 0;
    span_counter = 0;
    form_font_scopes.form_by_sequence.clear();
    placed_pdf_dominant = detect_placed_pdf_dominance(content);

    const auto execute = [&](content::Operator&& op) { return execute_operator(op); };
    bool cut = false;
    if (!excluded_inks.empty()) {
        // Exact colour tracking: every operator, colour operators included, in order.
        for (content::Operator& op : content::parse_content_stream(content, cut))
            if (Status s = execute_operator(std::move(op)); !s) return fail(std::move(s.error()));
    } else if (Status s = content::parse_content_streaming(content, execute, cut); !s) {
        return fail(std::move(s.error()));
    }
    operator_limit_reached = operator_limit_reached || cut;
    (void)flush_tj_span_buffer();
    raw_span_count_hint().remember(spans.size());

    mark_rtl_runs(spans);
    const KeptSpanOrder order = raw_span_filter ? raw_span_filter(spans) : KeptSpanOrder::Reading;
    if (log::enabled(log::Level::Debug)) {
        size_t space_only = 0, offset = 0;
        for (const TextSpan& s : spans) {
            space_only += s.text.empty() || only_white_space(s.text);
            offset += s.offset_semantic;
        }
        log::debug(kTextTarget,
                   "Before sort_spans_by_reading_order(): {} spans total, {} space-only, {} "
                   "offset_semantic=true",
                   spans.size(), space_only, offset);
    }
    if (order == KeptSpanOrder::Rows)
        sort_spans_in_rows(spans);
    else
        sort_spans_by_reading_order(spans);
    if (spans.size() >= 2) dedupe_stroke_fill(spans);
    if (!spans.empty()) dedupe_repeated_text(spans);
    merge_adjacent_spans();
    apply_base_font_names(spans, fonts, form_font_scopes);
    std::vector<TextSpan> result(std::make_move_iterator(spans.begin()),
                                 std::make_move_iterator(spans.end()));
    spare_spans.give_back(std::move(spans));
    spans = {};
    return result;
}

bool detect_placed_pdf_dominance(ByteView content) {
    static constexpr std::string_view kTag = "PlacedPDF";
    if (content.size() < kTag.size()) return false;
    if (std::string_view(as_text(content)).find(kTag) == std::string_view::npos) return false;

    std::vector<bool> stack;
    size_t placed_marks = 0; // entries of `stack` that are true
    uint64_t placed = 0, outside = 0;
    for (const content::Operator& op : content::parse_content_stream(content)) {
        uint64_t amount = 0;
        switch (op.kind) {
        case K::BeginMarkedContent:
        case K::BeginMarkedContentWithProperties: {
            const auto* mc = std::get_if<content::MarkedContentValue>(&op.payload);
            const bool is_placed = mc && mc->tag == kTag;
            stack.push_back(is_placed);
            placed_marks += is_placed;
            continue;
        }
        case K::EndMarkedContent:
            if (!stack.empty()) {
                placed_marks -= stack.back();
                stack.pop_back();
            }
            continue;
        case K::ShowText:
        case K::NextLineShowText:
            if (const auto* t = std::get_if<content::TextValue>(&op.payload))
                amount = t->text.size();
            break;
        case K::NextLineShowSpacedText:
            if (const auto* t = std::get_if<content::SpacedText>(&op.payload))
                amount = t->text.size();
            break;
        case K::ShowTextArray:
            if (const auto* a = std::get_if<content::TextArray>(&op.payload))
                for (const content::TextArrayElement& el : a->elements)
                    if (el.is_text()) amount += el.text.size();
            break;
        default: continue;
        }
        (placed_marks > 0 ? placed : outside) += amount;
    }
    const uint64_t tripled = outside > std::numeric_limits<uint64_t>::max() / 3
                                 ? std::numeric_limits<uint64_t>::max()
                                 : 3 * outside;
    return placed >= 800 && tripled < placed;
}

void mark_rtl_runs(std::vector<TextSpan>& spans) {
    TextSpan* last = nullptr;
    bool last_rtl = false;
    for (TextSpan& s : spans) {
        if (s.text.empty() || only_white_space(s.text)) continue;
        const bool rtl = is_right_to_left_span(s.text);
        if (rtl && last && last_rtl &&
            std::fabs(s.y - last->y) < 0.6f * std::fmax(last->font_size, 1.0f) &&
            last->x - 0.5f > s.x) {
            s.rtl_run = true;
            last->rtl_run = true;
        }
        last = &s;
        last_rtl = rtl;
    }
}

void dedupe_stroke_fill(std::vector<TextSpan>& spans) {
    const size_t before = spans.size();
    TextNumbers text_ids(spans.size());
    std::string lowered;
    KeptBoxes kept(spans.size());
    size_t dropped = 0, out = 0;
    for (size_t i = 0; i < spans.size(); ++i) {
        TextSpan& s = spans[i];
        const std::string_view trimmed = util::trim_unicode(s.text);
        bool duplicate = false;
        if (two_chars_or_more(trimmed)) {
            lower_ascii_into(trimmed, lowered);
            const auto [id, new_text] = text_ids.number(lowered);
            if (new_text) kept.add_text();
            const KeptBox box{{s.x, s.y, s.width, s.height}, {}};
            // A box that cannot overlap anything is kept and never compared.
            if (can_coincide(box.box)) {
                const KeptBox b{box.box, centre_cell(box.box)};
                duplicate = !new_text && kept.coincides(id, b);
                if (!duplicate) kept.keep(id, b);
            }
        }
        if (duplicate) {
            ++dropped;
            continue;
        }
        if (out != i) spans[out] = std::move(s);
        ++out;
    }
    spans.resize(out);
    if (dropped > 0)
        log::debug(kTextTarget, "Stroke+fill dedup: dropped {} duplicate spans of {}", dropped,
                   before);
}

void dedupe_repeated_text(std::vector<TextSpan>& spans) {
    const size_t before = spans.size();
    TextNumbers texts(spans.size());
    std::vector<std::pair<float, float>> seen; // by text number: its last (x, y)
    std::optional<size_t> last;                // index in the output
    int32_t last_row = 0;                      // the row key of its y
    size_t geometric = 0, content_dups = 0, out = 0;
    for (size_t i = 0; i < spans.size(); ++i) {
        TextSpan& s = spans[i];
        bool neighbour = false;
        const int32_t row = row_key(s.y);
        if (last) {
            const TextSpan& l = spans[*last];
            const float n = float(std::max<size_t>(count_chars(s.text), 1));
            const float tolerance = std::fmin(std::fmax(s.width / n, 0.1f) * 0.3f, 2.0f);
            neighbour = row == last_row && s.text == l.text && std::fabs(s.x - l.x) < tolerance;
        }
        if (neighbour) {
            ++geometric;
            continue;
        }
        if (s.text.size() >= 5) {
            const auto [id, new_text] = texts.number(s.text);
            if (new_text) {
                seen.emplace_back(s.x, s.y);
            } else {
                std::pair<float, float>& at = seen[id];
                if (std::fabs(s.y - at.second) < 2.0f && std::fabs(s.x - at.first) < 5.0f) {
                    ++content_dups;
                    continue;
                }
                at = {s.x, s.y};
            }
        }
        if (out != i) spans[out] = std::move(s);
        last = out++;
        last_row = row;
    }
    spans.resize(out);
    log::debug(kTextTarget, "Deduplicated {} spans (geometric: {}, content: {}) ({} -> {} spans)",
               geometric + content_dups, geometric, content_dups, before, out);
}

void apply_base_font_names(std::vector<TextSpan>& spans, const FontsByName& fonts,
                           const FormFontScopes& forms) {
    if (fonts.empty() && forms.form_by_sequence.empty()) return;
    for (TextSpan& s : spans) {
        const FontsByName* scope = &fonts;
        if (!forms.form_by_sequence.empty())
            if (const auto f = forms.form_by_sequence.find(s.sequence);
                f != forms.form_by_sequence.end())
                if (const auto it = forms.fonts_by_form.find(f->second);
                    it != forms.fonts_by_form.end())
                    scope = &it->second;
        const auto it = scope->find(s.font_name);
        if (it != scope->end() && it->second && !it->second->base_font.empty())
            s.font_name = it->second->base_font;
    }
}

} // namespace pdf_kiln::extractors
