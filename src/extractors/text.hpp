// The text extractor: the state machine that runs one content stream (a page, an annotation
// appearance, a form XObject's content) operator by operator and turns its text-showing
// operators into TextSpans (span mode) or TextChars (character mode).
//
// One extractor serves one content run on one thread: it is created, given its origin, its
// optional hidden-layer and excluded-ink sets, its resources and fonts, run once, and dropped.
// Its state is open to the stages that drive it (the content run, the form walker, the font
// loader, span merging), which is why the fields are public.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "content/graphics_state.hpp"
#include "content/operator.hpp"
#include "document/font_caches.hpp"
#include "document/page_caches.hpp"
#include "error.hpp"
#include "extractors/optional_content.hpp"
#include "extractors/shown_text.hpp"
#include "extractors/space_decision.hpp"
#include "extractors/span_run.hpp"
#include "extractors/text_span.hpp"
#include "fonts/span_style.hpp"
#include "object.hpp"
#include "object_ref.hpp"

namespace pdf_kiln {
class PdfDocument;
}

namespace pdf_kiln::extractors {

using fonts::PendingSpan;

// Gives a span its font's ascent and descent. A descriptor's value of zero or beyond reason says
// nothing of the glyphs, and then the span keeps the usual proportions.
inline void take_font_reach(TextSpan& span, const fonts::FontInfo* font) {
    if (!font) return;
    if (font->ascent > 0.1f && font->ascent < 2.0f) span.ascent = font->ascent;
    if (font->descent <= 0.0f && font->descent > -1.5f) span.descent = font->descent;
}

// One open marked-content sequence (BMC or BDC up to its EMC).
struct MarkedContentEntry {
    std::string tag;
    std::optional<std::string> actual_text; // /ActualText, replacing the shown glyphs
    std::optional<std::string> expansion;   // /E
    std::optional<uint32_t> mcid;
    bool is_artifact = false;
    bool actual_text_emitted = false;
    // Whether the ActualText goes into the run's characters, laid over the glyphs the sequence
    // shows in its place (`covered_glyphs`, one record each, in showing order) when it ends; with
    // no glyph shown, at `anchor`, the text position where it was emitted.
    bool lays_chars = false;
    std::vector<TextChar> covered_glyphs;
    TextChar anchor;
    // Where the ActualText went into a pending span, so that its characters' widths are the
    // advances of the glyphs the sequence shows in that span: the first of its widths and their
    // number, which pending span (`pending_spans_done_` then), and the glyphs' advances so far.
    size_t span_widths_from = 0;
    size_t span_width_count = 0;
    uint64_t pending_span_serial = 0;
    std::vector<float> span_glyph_advances;
    bool hidden = false;     // optional content that is switched off
    bool placed_pdf = false; // tag PlacedPDF
    ArtifactKind artifact_kind = ArtifactKind::None;
};

using pdf_kiln::FormSpanKey;
using pdf_kiln::FormSpanKeyHash;

// Marked content is recorded this deep. Deeper sequences are only counted, so that their EMC
// closes them and not an outer one; a hostile stream of BMCs cannot grow the stack.
inline constexpr size_t kMaxMarkedContentDepth = 256;
// TJ displacements kept for the adaptive word-gap threshold.
inline constexpr size_t kMaxTjOffsets = 10'000;
// The text one run keeps, in UTF-8 bytes of span text and in characters: far above any real
// page, they bound what a page that shows huge mappings again and again can make. Past them
// text operators only move the text position.
inline constexpr size_t kMaxRunTextBytes = size_t(8) << 20;
inline constexpr size_t kMaxRunChars = 500'000;

// Controls that character records leave out: they draw nothing a reader would look for.
inline bool is_dropped_control(char32_t c) {
    return (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) || (c >= 0x7F && c <= 0x9F);
}

// Hands a character list a span-and-character run gave back for the thread's next such run to
// fill, once its reader is done with it.
void give_back_char_list(std::vector<TextChar>&& list);

// Stable sort of character records by their box: y descending with a y that is not a number
// first, then x ascending with an x that is not a number last.
void sort_chars_top_down(std::vector<TextChar>& chars);

// Moves a text matrix over a displacement along the baseline (down the column when vertical).
inline void move_text_matrix(content::Matrix& tm, float displacement, bool vertical) {
    if (vertical) {
        tm.e += displacement * tm.c;
        tm.f += displacement * tm.d;
    } else {
        tm.e += displacement * tm.a;
        tm.f += displacement * tm.b;
    }
}

// How the spans a raw span filter kept are put in reading order.
enum class KeptSpanOrder : uint8_t {
    Reading, // as any page's spans: columns and vertical writing found among them
    Rows,    // one horizontal column, row by row
};

class TextExtractor {
public:
    explicit TextExtractor(TextExtractionConfig config = {});

    // ---- State --------------------------------------------------------------------------
    content::GraphicsStateStack graphics_states;
    std::vector<TextSpan> spans;
    std::vector<TextChar> chars;
    std::vector<MarkedContentEntry> marked_content_stack;
    std::vector<float> tj_offsets; // at most kMaxTjOffsets
    std::vector<SpanOrigin> origin_stack;
    std::optional<PendingSpan> tj_span_buffer;
    std::optional<uint32_t> current_mcid;
    TextExtractionConfig config;
    float merge_gap_limit = 5.0f;
    float merge_gap_min = -0.5f;
    bool tm_continuation = true;
    std::optional<Object> resources; // the resource dictionary of the content (or a reference)
    std::unordered_map<std::string, SharedFont> fonts; // by resource name
    FormFontScopes form_font_scopes;                   // the fonts that name the spans of forms
    std::unordered_set<FormSpanKey, FormSpanKeyHash> visited_forms;
    // XObject name to its reference, or nothing when the entry is not a reference.
    std::unordered_map<std::string, std::optional<ObjectRef>> xobject_refs;
    std::unordered_set<uint32_t> mcid_texts; // ids whose sequence carried /ActualText
    HiddenNames hidden_ocgs;
    std::unordered_set<std::string> excluded_inks;
    const PdfDocument* document = nullptr; // borrowed for the extractor's life
    uint64_t span_counter = 0;
    double tj_offset_sum = 0;
    double tj_offset_sum_squares = 0;
    uint64_t tj_offset_stats_count = 0;
    SharedFont current_font;
    uint32_t form_depth = 0;
    uint32_t form_count = 0;
    bool reversed_chars = false;
    bool in_artifact = false;
    bool hidden_by_oc = false;
    bool in_placed_pdf = false;
    bool placed_pdf_dominant = false;
    bool fill_is_excluded_ink = false;
    bool span_mode = true;
    // Span mode also records the characters, as character mode would, in the same run.
    bool collect_chars = false;
    // Whether character records carry their font's name. A run whose characters only
    // place its spans' text leaves the name out: copying it costs two atomic reference counts
    // per character.
    bool char_font_names = true;
    // Whether those characters come from the walk over each string's codes that makes its
    // span text (else each string is walked once for the characters and again for the text;
    // tests compare the two).
    bool chars_in_span_walk = true;
    // Some content of the run (the page's or a form's) stopped at the operator limit.
    bool operator_limit_reached = false;
    // The bounds of the run's text (tests lower them), and whether the run reached them and
    // dropped text after that.
    size_t text_byte_limit = kMaxRunTextBytes;
    size_t char_limit = kMaxRunChars;
    bool text_limit_reached = false;
    // Whether a span run keeps the widths of the spans it stores in one list of its own, found
    // by sequence number, until the merge gives each joined span its widths (else each stored
    // span holds its own from the start; tests compare the two). Most raw spans are joined into
    // a line, so a buffer apiece was an allocation apiece for widths that are copied once more.
    bool raw_widths_aside = true;
    // Given the raw spans of a span run before they are put in order, de-duplicated and merged
    // (their widths may still be kept aside: `span_widths` reads them):
    // a caller that needs only some of the page's lines may drop the others there. It answers
    // how the spans it kept are to be ordered: as their own page would be, or row by row as one
    // column (when the whole page reads that way, which the kept spans alone may not show).
    std::function<KeptSpanOrder(std::vector<TextSpan>&)> raw_span_filter;

    // ---- Setup --------------------------------------------------------------------------
    void set_page_origin(uint32_t page_index);
    void set_hidden_ocgs(HiddenNames names) { hidden_ocgs = std::move(names); }
    void set_excluded_inks(std::unordered_set<std::string> inks) {
        excluded_inks = std::move(inks);
    }
    void insert_font(std::string name, SharedFont font) {
        fonts.insert_or_assign(std::move(name), std::move(font));
    }
    void add_font(std::string name, fonts::FontInfo font);
    // Loads the fonts of a resource dictionary (a dictionary, a stream, a reference to one)
    // into `fonts`, through the document's font caches; `document` must be set. An object that
    // cannot be loaded ends the load with its error.
    Status load_fonts(const Object& resources);
    // Every (name, font) pair of `fonts`, in no particular order.
    FontSet loaded_fonts() const;

    // ---- Runs ---------------------------------------------------------------------------
    // The ordered, de-duplicated, merged spans of one content stream. The extractor's fonts
    // and resources are set up by the caller; `spans` is left empty.
    Result<std::vector<TextSpan>> extract_spans_from_content(ByteView content);
    // Every shown character of one content stream in reading order, glyphs drawn twice at
    // nearly one place (fake bold) dropped. `chars` keeps the same characters.
    Result<std::vector<TextChar>> extract_chars_from_content(ByteView content);
    // Both of the above from one run over the content: the page's spans and its characters.
    struct SpansAndChars {
        std::vector<TextSpan> spans;
        std::vector<TextChar> chars;
    };
    Result<SpansAndChars> extract_spans_and_chars_from_content(ByteView content);
    // Joins each span into the one before it when both lie on one line and belong together,
    // with a space between them where the gap or the characters at the seam call for one.
    void merge_adjacent_spans();
    // Whether a space goes between the merged text `prev` and the next span `cur`.
    SpaceDecision decide_space(const TextSpan& prev, const TextSpan& cur, float raw_gap,
                               float adjusted_gap) const;

    // ---- Operators ----------------------------------------------------------------------
    // Applies one operator. Never fails on its own; the result lets callers pass errors on.
    Status execute_operator(const content::Operator& op);

    // Moves the text matrix over a string as showing it would, without text; returns the
    // displacement.
    float advance_text_position(ByteView bytes);
    // The TJ displacement (thousandths of text space) below which a gap is a word break.
    float tj_gap_threshold() const;
    // Whether a colour-space resource name is a Separation or DeviceN space with an excluded
    // colorant.
    bool is_excluded_ink(std::string_view name) const;

    // ---- Text showing (span mode) -----------------------------------------------------
    // Tj, ' and ": appends to tj_span_buffer, which the caller has created.
    Status show_text(ByteView bytes);
    // TJ: builds and emits its own spans, with a space span at word gaps.
    Status show_text_array(std::span<const content::TextArrayElement> elements);
    // Whether a TJ array draws its glyphs leftward: upright horizontal text whose last glyph
    // ends where its first one started or further left, offsets moving the pen back over each
    // glyph and the next (right-to-left text typeset in reading order).
    bool array_runs_leftward(std::span<const content::TextArrayElement> elements) const;
    // A leftward TJ array as spans in drawing order, each word boxed where its glyphs landed.
    Status show_text_array_leftward(std::span<const content::TextArrayElement> elements);

    // Character mode: one TextChar per shown character.
    Status show_text_chars(ByteView bytes);
    // Do: runs a form XObject's content through this extractor.
    Status process_xobject(std::string_view name);
    // Records that the spans from `start` on were set in the fonts of the form `ref`, with
    // `scope` as the form's fonts when none are recorded for it yet.
    void note_form_font_scope(ObjectRef ref, size_t start, const FontsByName& scope);

    // Turns the pending Tj text into a stored span, putting right-to-left text drawn left to
    // right into reading order.
    Status flush_tj_span_buffer();

    // ---- Helpers for the emitters -------------------------------------------------------
    // Output is dropped inside hidden optional content, while the fill is an excluded ink, and
    // inside PlacedPDF content unless that content carries most of the stream's text.
    bool output_suppressed() const {
        return hidden_by_oc || fill_is_excluded_ink || (in_placed_pdf && !placed_pdf_dominant);
    }
    // The kind of the innermost marked-content entry that has one.
    ArtifactKind current_artifact_kind() const;
    // Stores a span unless output is suppressed: `fill` builds it where it is kept, at the end
    // of `spans` (a span is a large record, cheaper built in place than moved there), sequence
    // number included.
    template <class Fill> void store_span(Fill&& fill) {
        if (output_suppressed()) return;
        TextSpan& span = spans.emplace_back();
        fill(span);
        stored_text_bytes_ += span.text.size();
    }
    // Gives a stored span the widths its pending span built, each times `scale`: aside while
    // the run keeps them so, else in the span itself. The buffer is left empty, its room kept.
    void store_widths(TextSpan& span, uint64_t sequence, std::vector<float>& widths, float scale);
    // The widths of a span of this run: those kept aside for it, else its own.
    std::span<const float> span_widths(const TextSpan& span) const;
    // A pending span's widths buffer handed back once its span is stored or dropped, so the
    // next pending span starts with room instead of allocating its own.
    void give_back_widths(std::vector<float>&& widths) {
        if (widths.capacity() <= spare_widths_.capacity()) return;
        widths.clear();
        spare_widths_ = std::move(widths);
    }
    // The warning of a run cut at its text bounds.
    std::string text_limit_warning() const;
    // Takes the next sequence number.
    uint64_t next_sequence() { return span_counter++; }

private:
    void set_font(const content::FontValue& font);
    void set_text_matrix(const content::Matrix& m);
    // Whether a gap (text space) opened by moving the text matrix along the baseline is as
    // wide as a word gap of a TJ array.
    bool tm_gap_separates_words(float gap) const;
    void move_text_line(float tx, float ty);
    void restore_state();
    void begin_marked_content(const content::MarkedContentValue& mc, bool with_properties);
    void end_marked_content();
    void push_marked_content(MarkedContentEntry entry);
    void show_string_op(const Bytes& bytes, bool actual_text_rule);
    void show_array_op(const content::TextArray& array);
    void show_array_chars(std::span<const content::TextArrayElement> elements);
    // The characters of a string shown in span mode; the text position is left as it was, for
    // the span run that shows the same string next.
    void shadow_chars(ByteView bytes);
    // Reading order and fake-bold duplicates dropped, once the run has collected `chars`.
    void finish_chars();
    // Whether the run records characters: character mode, or span mode collecting them.
    bool records_chars() const { return !span_mode || collect_chars; }
    // The ActualText of `e` emitted at the current text position: it is laid over the glyphs
    // the sequence shows once the sequence ends, when the run records characters.
    void start_actual_text_chars(MarkedContentEntry& e);
    // The places of the glyphs a string (or a TJ array) shown inside `e` covers, from the current
    // text position, which is left as it was; the codes' text is never read.
    void cover_glyphs(MarkedContentEntry& e, ByteView bytes);
    void cover_array_glyphs(MarkedContentEntry& e,
                            std::span<const content::TextArrayElement> elements);
    // The characters of the ActualText of `e` laid over its covered glyphs, into `chars`.
    void lay_actual_text_chars(MarkedContentEntry& e);
    // The ActualText of `e` put into the pending span, with a width for each of its characters;
    // `share_actual_text_advance` notes the advances of the glyphs of each string the sequence
    // shows in that span, which `settle_actual_text_widths` shares out among the characters as
    // they are laid over the glyphs when the span is stored.
    void put_actual_text_in_pending_span(MarkedContentEntry& e);
    void share_actual_text_advance(MarkedContentEntry& e, ByteView bytes);
    void settle_actual_text_widths();
    // The advance of a TJ array a replacement span stands for, and its characters' widths from
    // the array's glyphs.
    void give_array_advance(PendingSpan& p,
                            std::span<const content::TextArrayElement> elements) const;

    // The base font name the characters of `font` carry and the style its text takes, worked
    // out once per font of the run (a null font: no name, the plain style).
    struct FontTraits {
        SharedName name;
        fonts::FontStyle style;
    };
    const FontTraits& font_traits(const SharedFont& font);

    // What showing a string as characters reads from the text state and its font. Showing
    // moves only the origin of the text matrix, so the strings of one TJ array share it.
    struct CharFrame {
        const fonts::FontInfo* font;
        // A simple font's glyph widths by code (null for other fonts).
        const std::array<float, 256>* byte_widths;
        float th, t, ux, uy, wx, wy, size, rotation, ascent, descent;
        bool vertical;
    };
    CharFrame char_frame() const;
    // The characters of a string, as character mode shows them, from the text position `tm`,
    // which moves over them.
    void show_chars_at(ByteView bytes, const CharFrame& frame, content::Matrix& tm);
    // A shown string cut to the longest a string may be, with a warning when it was longer.
    static ByteView cut_shown_string(ByteView bytes);
    // The advance of a code in character mode, spacing included, from its own `glyph` advance.
    static float char_full_advance(const CharFrame& frame, const content::GraphicsState& s,
                                   const fonts::CharCode& code, float glyph);
    // The characters of one code at `tm` (`one`: its code_char, or 0), with its own and its
    // full advance.
    void push_code_chars(const CharFrame& frame, const FontTraits& traits,
                         const content::GraphicsState& s, const content::Matrix& tm,
                         const fonts::CharCode& code, uint32_t one, float glyph, float full);
    // push_code_chars of a code whose text is read through the font's map.
    void push_mapped_code_chars(const CharFrame& frame, const FontTraits& traits,
                                const content::GraphicsState& s, const content::Matrix& tm,
                                const fonts::CharCode& code, float glyph, float full);
    // The i-th of the k characters of a code, appended to `out`.
    void push_char(std::vector<TextChar>& out, const CharFrame& frame, const FontTraits& traits,
                   const content::GraphicsState& s, const content::Matrix& tm, char32_t ch,
                   size_t i, size_t k, float glyph, float full);
    // The characters of the strings shown in span mode, worked out in the walk that makes their
    // span text: with their own text matrix, which moves code by code as character mode moves
    // it, apart from the span run's string by string.
    struct CharWalk {
        CharFrame frame;
        content::Matrix tm;
        // The word-gap threshold of blank characters, once known: that of the offsets before
        // the array's, as when the characters of an array were shown before its spans.
        std::optional<float> gap_threshold;
        // Whether strings of the current font can give their text, advances and characters in
        // one walk over their codes (else the characters and the span are shown apart).
        bool one_walk;
    };
    CharWalk char_walk();
    // Whether `walk_string_once` may show this string into `span`.
    bool walks_once(const CharWalk& walk, const PendingSpan& span, ByteView bytes) const;
    // A string's span text and advances (as append_string) and its characters (as
    // show_text_chars) from one walk over its codes; returns the span displacement.
    float walk_string_once(PendingSpan& span, ByteView bytes, CharWalk& walk);
    // A Tj string shown in span mode with its characters.
    void show_text_and_chars(ByteView bytes);
    // The blank character of a TJ offset `n` below `threshold`, and the move of the
    // characters' text position `tm` over the offset.
    void chars_at_tj_offset(float n, float threshold, const CharFrame& frame, content::Matrix& tm);
    // The blank character of a TJ word gap of `t` (text space) at the text position `tm`.
    void append_space_char(float t, const CharFrame& frame, const content::Matrix& tm);
    // A TJ array that does not run leftward; with `walk`, its characters are taken too.
    Status show_rightward_array(std::span<const content::TextArrayElement> elements,
                                CharWalk* walk);

    // A pending span in the style of `state`, shown in the current font.
    PendingSpan pending_span(const content::GraphicsState& state) {
        PendingSpan p = fonts::span_style_from_state(state, current_mcid, current_font,
                                                     font_traits(current_font).style);
        p.char_widths = std::move(spare_widths_);
        spare_widths_ = {};
        return p;
    }
    void apply_color_operator(const content::Operator& op);
    void set_color(const content::Operator& op, content::GraphicsState& s);
    // The colour `v` in the colour space the current resources name `name`, as RGB; nothing
    // when no resource of that name gives a colour.
    std::optional<std::array<float, 3>> color_in_named_space(std::string_view name,
                                                             std::span<const float> v) const;
    // Colours already worked out in spaces the current resources name, by name and components:
    // text changes colour often but in few colours, and a named space may need its palette
    // decoded or its tint function run. Emptied whenever the resources change (a form's scope).
    mutable std::map<std::pair<std::string, std::vector<float>>,
                     std::optional<std::array<float, 3>>>
        named_colors_;
    // Text and advances of one string added to a pending span; returns the displacement.
    float append_string(PendingSpan& span, ByteView bytes, bool log_repair);
    // A string whose character spacing opens word-sized gaps, shown one code at a time: after
    // each letter `close` ends the pending span and `reopen` starts the next one past the gap.
    // False, with nothing shown, when the string is not spaced that way.
    template <class Close, class Reopen>
    bool show_letter_spaced(PendingSpan*& span, ByteView bytes, Close&& close, Reopen&& reopen);
    float string_displacement(ByteView bytes) const;
    // The displacement of each code of a string, appended to `out` while it holds fewer than
    // `limit`.
    void code_displacements(ByteView bytes, std::vector<float>& out, size_t limit) const;
    void move_text(float displacement, bool vertical);
    void move_by_tj_offset(float n);
    // A kerning offset of a TJ array taken into the pending span it falls inside.
    void take_in_kerning(PendingSpan& span, float n);
    // Drops a space glyph that ends `span` between right-to-left letters when the offset `n`
    // takes its advance back (see the definition); returns the part of `n` left after it, or
    // nothing when no space was dropped.
    std::optional<float> drop_taken_back_space(PendingSpan& span, float n, ByteView next) const;
    // The same for the page's characters, the pen moved from `before` to `after` (page x) by
    // the offset.
    void drop_taken_back_space_char(float before, float after, ByteView next);
    void record_tj_offset(float n);
    // Whether a string shown in the current font starts with a white-space character.
    bool shows_white_space_first(ByteView bytes) const;
    // Whether it starts with a Hebrew or Arabic character.
    bool shows_right_to_left_first(ByteView bytes) const;
    // Whether `before` and `next`, shown in the current font, meet at a seam inside Hebrew or
    // Arabic text (`is_rtl_word_seam`).
    bool meets_at_rtl_seam(std::string_view before, ByteView next) const;
    void emit_space_span();
    // A one-blank span filling the gap [x, x + width] of the baseline through y (page space).
    void emit_space_span_at(float x, float y, float width);
    // Stores the one-blank span of a word gap at the current text position, or over `gap`
    // when given; takes a sequence number.
    struct SpaceGap {
        float x, y, width;
    };
    void store_space_span(const SpaceGap* gap);
    MarkedContentEntry* innermost_actual_text();
    // Whether the run may still produce text; the first refusal is logged.
    bool text_room();
    // Moves the text position over a TJ array as showing it would, without text.
    void advance_over_array(std::span<const content::TextArrayElement> elements);

    // The font font_traits described last (held, so the pointer stays its own), where its
    // traits are (their place in known_traits_, or past its end for traits_), and the resource
    // name the last space character carried.
    SharedFont traits_font_;
    size_t traits_index_ = SIZE_MAX;
    FontTraits traits_;
    // The traits of every font asked for so far (a page switches among a few fonts, often
    // word by word), up to kKnownFontTraits of them.
    static constexpr size_t kKnownFontTraits = 64;
    std::vector<std::pair<SharedFont, FontTraits>> known_traits_;
    SharedName space_char_font_name_;
    // The widths of the run's stored spans while `raw_widths_aside` holds them: one list, and
    // where each span's lie in it by sequence number (a span without an entry holds its own).
    struct AsideWidths {
        uint32_t offset = 0;
        uint32_t count = 0;
        bool aside = false;
    };
    bool widths_aside_now_ = false;
    std::vector<float> aside_widths_;
    std::vector<AsideWidths> aside_by_sequence_;
    std::vector<float> spare_widths_; // an empty buffer with room, for the next pending span
    // Stored spans of the run given their widths in themselves.
    void attach_widths(std::vector<TextSpan>::iterator first, std::vector<TextSpan>::iterator last);
    size_t stored_text_bytes_ = 0;       // text of the spans stored by this run
    uint64_t pending_spans_done_ = 0;    // pending spans flushed so far
    size_t marked_content_overflow_ = 0; // sequences open beyond kMaxMarkedContentDepth
    size_t artifact_entries_ = 0;
    size_t hidden_entries_ = 0;
    size_t placed_entries_ = 0;
    size_t actual_text_entries_ = 0;
    size_t artifact_kind_entries_ = 0;
};

// The order a pending span's text was drawn in.
enum class DrawnOrder : uint8_t {
    // Left to right; right-to-left text among it is in visual order and gets turned round.
    Rightward,
    // Right to left in reading order, as right-to-left text is typeset leftward: kept as it is.
    Leftward,
};

// Finishes a pending span and stores it (unless output is suppressed). A span with empty text
// produces nothing and takes no sequence number. The pending span's text and widths are taken:
// the caller starts a new one after.
void emit_text_span(TextExtractor& extractor, PendingSpan&& pending,
                    DrawnOrder order = DrawnOrder::Rightward);

// The artifact kind of /Artifact properties from their /Type and /Subtype.
ArtifactKind classify_artifact(const Dictionary& properties);

// How the log writes an artifact kind: Pagination(Header) ... Layout, Page, Background.
std::string artifact_kind_name(ArtifactKind kind);

} // namespace pdf_kiln::extractors
