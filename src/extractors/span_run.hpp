// The stages of a span-mode content run beyond the operator machine and the parse routes of
// src/content: the PlacedPDF test, the right-to-left run marks, the two de-duplication passes
// and the base font names. The run itself is TextExtractor::extract_spans_from_content.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "document/font_caches.hpp"
#include "extractors/text_span.hpp"
#include "object.hpp"

namespace pdf_kiln::extractors {

// How many records to make room for before a run collects them, from the count the last run
// of the same kind on this thread ended with: the pages of a document are alike, and a list
// that grows by doubling moves every record it holds at each step into memory never touched
// before. The hint never changes what a run collects, only the room it starts with.
class RecordCountHint {
public:
    size_t room() const { return std::min(last_ + last_ / 4 + 16, kMostRoom); }
    void remember(size_t count) { last_ = count; }
    // Room beyond this is left to growth: a huge page leaves no huge room for the next one.
    static constexpr size_t kMostRoom = 16384;

private:
    size_t last_ = 0;
};

// A list a thread's runs pass on to the next one, so that a page's run reuses the room the page
// before it made instead of touching fresh memory. A list that grew past `Most` elements is let
// go rather than held for the rest of the thread's life.
template <class List, size_t Most> class SpareList {
public:
    // The list kept, empty, or a new one.
    List take() {
        List out = std::move(list_);
        list_ = {};
        out.clear();
        return out;
    }
    // The list kept when it has room for `room` elements; otherwise a new one, with the kept
    // list let go first: a list made larger while the smaller one is still held puts both in the
    // heap at once, and the larger one, fitting no gap the smaller one leaves, above them all.
    List take(size_t room) {
        if (list_.capacity() < room) list_ = List(); // `= {}` would keep the room
        return take();
    }
    void give_back(List&& list) {
        if (list.capacity() > Most || list.capacity() <= list_.capacity()) return;
        list.clear();
        list_ = std::move(list);
    }

private:
    List list_;
};

RecordCountHint& raw_span_count_hint();
RecordCountHint& raw_char_count_hint();

// Text inside PlacedPDF marked content makes up most of the stream's text.
bool detect_placed_pdf_dominance(ByteView content);

// Marks consecutive right-to-left spans of one line whose content order runs leftward.
void mark_rtl_runs(std::vector<TextSpan>& spans);

// Drops text drawn twice at one place (filled, then stroked): a span of two or more
// characters whose box overlaps a kept box of the same text by at least 70% of their union.
void dedupe_stroke_fill(std::vector<TextSpan>& spans);

// Drops a span repeating the one kept before it on its row at nearly the same x, and a span of
// five or more bytes repeating a kept one within a few units.
void dedupe_repeated_text(std::vector<TextSpan>& spans);

using FontsByName = std::unordered_map<std::string, SharedFont>;

// Where a run's spans were set in the fonts of a form with resources of its own: a form's "F1"
// need not be the page's.
struct FormFontScopes {
    // The fonts in force in a form, by the form's object (`key`).
    std::unordered_map<uint64_t, FontsByName> fonts_by_form;
    // The form, by the sequence number of a span it drew (the innermost such form).
    std::unordered_map<uint64_t, uint64_t> form_by_sequence;

    static constexpr uint64_t key(uint32_t id, uint32_t generation) {
        return (uint64_t(id) << 16) | (generation & 0xFFFF);
    }
};

// Spans named by a font resource take the loaded font's base font name: spans a form drew from
// that form's fonts, the others from `fonts`.
void apply_base_font_names(std::vector<TextSpan>& spans, const FontsByName& fonts,
                           const FormFontScopes& forms);

} // namespace pdf_kiln::extractors
