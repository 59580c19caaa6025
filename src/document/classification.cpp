/*
 * Judges whether a page carries usable text, is a scan, mixes text with images or is empty, and
 * from the page kinds sums up the document and lists the pages for OCR. classify_page measures
 * text, images, paths and metadata into one PageSignals, which decide_page_kind turns into a
 * verdict through an ordered list of thresholds. assess_text_quality then reads the same page text
 * and can turn a text-layer verdict into a scanned one. classify_document repeats this page by
 * page and keeps no state between pages beyond its result. The debug_text functions print the
 * results on one line.
 */
#include "document/classification.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "content/parser.hpp"
#include "document/document.hpp"
#include "document/info_string.hpp"
#include "encryption/handler.hpp"
#include "extractors/images.hpp"
#include "extractors/paths.hpp"
#include "extractors/text_span.hpp"
#include "text/char_classes.hpp"
#include "util/text_lines.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln {

namespace {

// Fewer characters than this never count as a usable text layer.
constexpr uint64_t kMinUsableGlyphs = 24;

// Entries must be lower case, since producer_prior_of searches for them in lowercased text.
constexpr std::string_view kScannerHints[] = {
    "scan", "abbyy", "tesseract", "scansnap", "finereader", "ocr", "lens", "camscanner", "kofax"};
// Tried only after the scanner hints, so a producer string matching both lists counts as a
// scanner.
constexpr std::string_view kAuthoringHints[] = {
    "word",   "libreoffice", "latex",       "pdftex",   "chromium",
    "skia",   "quartz",      "wkhtmltopdf", "pdf_kiln", "reportlab",
    "prince", "weasyprint",  "powerpoint",  "excel",    "indesign"};

std::string_view kind_name(PageKind k) {
    switch (k) {
    case PageKind::TextLayer: return "TextLayer";
    case PageKind::Scanned: return "Scanned";
    case PageKind::ImageText: return "ImageText";
    case PageKind::Mixed: return "Mixed";
    case PageKind::Empty: return "Empty";
    }
    // Reached only for a value outside the enumerators. With no default case in the switch, a
    // compiler can warn when a new kind has no name yet.
    return "Empty";
}

std::string_view reason_name(ClassificationReason r) {
    switch (r) {
    case ClassificationReason::Ok: return "Ok";
    case ClassificationReason::NativeTextHighConfidence: return "NativeTextHighConfidence";
    case ClassificationReason::NoTextLayerPresent: return "NoTextLayerPresent";
    case ClassificationReason::TextLayerBelowThreshold: return "TextLayerBelowThreshold";
    case ClassificationReason::GlyphMappingMissing: return "GlyphMappingMissing";
    case ClassificationReason::EncryptedNoExtractPermission: return "EncryptedNoExtractPermission";
    case ClassificationReason::ImageTableReconstructed: return "ImageTableReconstructed";
    case ClassificationReason::ImageTableNoStructure: return "ImageTableNoStructure";
    case ClassificationReason::ChartNotTranscribed: return "ChartNotTranscribed";
    case ClassificationReason::OcrRequestedButUnavailable: return "OcrRequestedButUnavailable";
    case ClassificationReason::OcrLowConfidenceFallback: return "OcrLowConfidenceFallback";
    case ClassificationReason::Empty: return "Empty";
    }
    return "Ok";
}

std::string_view codec_name(ImageCodec c) {
    switch (c) {
    case ImageCodec::None: return "None";
    case ImageCodec::Ccitt: return "Ccitt";
    case ImageCodec::Jbig2: return "Jbig2";
    case ImageCodec::Dct: return "Dct";
    case ImageCodec::Other: return "Other";
    }
    return "None";
}

std::string_view prior_name(ProducerPrior p) {
    switch (p) {
    case ProducerPrior::Scanner: return "Scanner";
    case ProducerPrior::Authoring: return "Authoring";
    case ProducerPrior::Unknown: return "Unknown";
    }
    return "Unknown";
}

std::string_view summary_name(DocumentSummary s) {
    switch (s) {
    case DocumentSummary::MostlyText: return "MostlyText";
    case DocumentSummary::MostlyScanned: return "MostlyScanned";
    case DocumentSummary::Mixed: return "Mixed";
    case DocumentSummary::Empty: return "Empty";
    }
    return "Empty";
}

std::string_view bool_text(bool b) {
    return b ? "true" : "false";
}

// A NaN operand gives the other one, so a box with one NaN corner still clips.
float nan_min(float a, float b) {
    return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b);
}
float nan_max(float a, float b) {
    return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b);
}

// Needs x0 <= x1 and y0 <= y1: with swapped corners the width or height comes out negative and the
// area reads 0. classify_page orders the corners before building one.
struct ClipRect {
    float x0, y0, x1, y1;
    // The area of the box (x, y) to (x + w, y + h) inside the rectangle.
    double clipped_area(float x, float y, float w, float h) const {
        const float cx0 = nan_max(x, x0), cy0 = nan_max(y, y0);
        const float cx1 = nan_min(x + w, x1), cy1 = nan_min(y + h, y1);
        // A box wholly outside the rectangle gives a negative extent, which is cut to 0 so that
        // two negative sides cannot multiply into a positive area. For a box at x = -10 with w =
        // 30 against x0 = 0 and x1 = 612, the width is 20 - 0 = 20.
        const float cw = std::max(0.0f, cx1 - cx0), ch = std::max(0.0f, cy1 - cy0);
        return double(cw) * double(ch);
    }
};

// Counts code points rather than bytes, so the thresholds on lengths mean the same for accented or
// non-Latin text as for ASCII.
size_t char_count(std::string_view text) {
    size_t n = 0;
    util::for_each_code_point(text, [&](char32_t) { ++n; });
    return n;
}

bool is_private_use(char32_t c) {
    // Covers the private use area of the basic plane. Such code points have no standard meaning,
    // so text made of them cannot be read even though glyphs are drawn.
    return c >= 0xE000 && c <= 0xF8FF;
}

struct WordStats {
    size_t words = 0;
    size_t short_words = 0; // fewer than 3 characters
    size_t repeats = 0;     // adjacent equal pairs
    size_t chars = 0;       // characters of all words
};

// Whether a token holds a letter or a digit: the dots of a contents page's leaders, a dash or a
// bullet are no words, and their runs no repeated words.
bool is_word(std::string_view token) {
    bool found = false;
    util::for_each_code_point(
        token, [&](char32_t c) { found = found || text::is_letter(c) || text::is_numeric(c); });
    return found;
}

// Filters out the non-words first, then measures the rest, so words that a dash or bullet
// separated become neighbours: "the - the" counts as one repeat. Three equal words in a row make
// two repeats.
WordStats word_stats(std::string_view text) {
    WordStats s;
    // The entries are views into `text` and copy nothing, so they must not outlive it.
    std::vector<std::string_view> words = util::split_unicode_whitespace(text);
    std::erase_if(words, [](std::string_view w) { return !is_word(w); });
    s.words = words.size();
    for (size_t i = 0; i < words.size(); ++i) {
        const size_t n = char_count(words[i]);
        s.chars += n;
        if (n < 3) ++s.short_words;
        if (i + 1 < words.size() && words[i] == words[i + 1]) ++s.repeats;
    }
    return s;
}

// Whether a letter belongs to a script whose words run to several letters (Latin, Greek,
// Cyrillic), in which a text layer broken into single letters shows as short words.
bool long_word_script(char32_t c) {
    return c < 0x0530 || (c >= 0x1D00 && c <= 0x1FFF) || (c >= 0x2C60 && c <= 0x2C7F) ||
           (c >= 0xA720 && c <= 0xA7FF) || (c >= 0xFB00 && c <= 0xFB06) ||
           (c >= 0xFF21 && c <= 0xFF5A);
}

// Whether word lengths say anything about the text: not when most of its letters are of other
// scripts (a Korean word is one to three syllables, Arabic has many words of one or two
// letters, Chinese and Japanese set few spaces at all); such a page is judged by its other
// signals.
bool word_lengths_tell(std::string_view text) {
    size_t long_words = 0, others = 0;
    util::for_each_code_point(text, [&](char32_t c) {
        if (!text::is_letter(c)) return;
        if (long_word_script(c))
            ++long_words;
        else
            ++others;
    });
    // A tie still trusts word lengths, and so does a text without letters, where both counts are
    // 0.
    return others <= long_words;
}

// Characters a leader is drawn with: the dots or rules between a contents entry and its page.
bool is_leader_char(char32_t c) {
    constexpr char32_t kLeaders[] = {'.',    '_',    '-',    0x00B7, 0x2024, 0x2025,
                                     0x2026, 0x2219, 0x22EF, 0x2500, 0x30FB};
    return std::ranges::find(kLeaders, c) != std::end(kLeaders);
}

// Invisible characters that only steer joining or direction (ZWNJ, ZWJ, bidi marks): Persian
// sets ZWNJ inside words, and they say nothing about the text.
bool is_joining_or_direction_control(char32_t c) {
    return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0x061C || c == 0xFEFF;
}

// The share of letters and digits among the characters that make up the text: white space,
// joining and direction controls and the leaders of a contents page (three or more of one
// leader character, spaced or not) are left out, so a contents page in any script reads as
// the text of its entries. A text that is nothing but those gives 0.
double letter_and_digit_share(std::string_view text) {
    // `counted` is the denominator. Leader characters wait in `run` until the run ends, because
    // only its length tells whether they count.
    size_t counted = 0, alnum = 0;
    char32_t run_char = 0;
    size_t run = 0;
    const auto end_run = [&] {
        // With "Intro ..... 5" the five dots are dropped and the share is 6 / 6 = 1. With "a-b"
        // the single dash counts, giving 2 / 3.
        if (run < 3) counted += run; // a lone dot or dash is punctuation
        run = 0;
        run_char = 0;
    };
    util::for_each_code_point(text, [&](char32_t ch) {
        // Returns without ending the run, so that ". . . ." is one run of four and not four lone
        // dots.
        if (text::is_white_space(ch) || is_joining_or_direction_control(ch)) return;
        if (is_leader_char(ch)) {
            // A different leader character starts a new run: "..--" is two runs of two, and all
            // four characters count.
            if (ch != run_char) end_run();
            run_char = ch;
            ++run;
            return;
        }
        end_run();
        ++counted;
        if (text::is_letter(ch) || text::is_numeric(ch)) ++alnum;
    });
    // A run at the very end of the text has no following character to close it, so it is settled
    // here.
    end_run();
    return counted == 0 ? 0.0 : double(alnum) / double(counted);
}

// The share of shown text bytes drawn invisibly (rendering mode 3); ' and " are not counted.
float invisible_text_share(const std::vector<content::Operator>& ops) {
    using K = content::OperatorKind;
    uint64_t total = 0, invisible = 0;
    uint8_t mode = 0;
    // The render mode is part of the graphics state, so q and Q must save and restore it. Without
    // this, a mode 3 set inside a q/Q pair would mark later visible text as invisible.
    std::vector<uint8_t> saved;
    const auto add = [&](uint64_t n) {
        total += n;
        if (mode == 3) invisible += n;
    };
    for (const content::Operator& op : ops) {
        switch (op.kind) {
        case K::SetTextRenderMode:
            if (const auto* b = std::get_if<content::ByteValue>(&op.payload)) mode = b->value;
            break;
        case K::SaveState: saved.push_back(mode); break;
        case K::RestoreState:
            // A Q without a matching q leaves the mode unchanged.
            if (!saved.empty()) {
                mode = saved.back();
                saved.pop_back();
            }
            break;
        case K::ShowText:
            if (const auto* t = std::get_if<content::TextValue>(&op.payload)) add(t->text.size());
            break;
        case K::ShowTextArray:
            if (const auto* a = std::get_if<content::TextArray>(&op.payload))
                for (const content::TextArrayElement& e : a->elements)
                    if (e.is_text()) add(e.text.size());
            break;
        default: break;
        }
    }
    // Without any shown text the share is 0, which also avoids dividing by zero.
    return total == 0 ? 0.0f : float(invisible) / float(total);
}

// The images' codec: CCITT when any image is fax-coded, else the class of the first image.
ImageCodec combine_codec(ImageCodec so_far, const extractors::PdfImage& image) {
    if (image.ccitt_params) return ImageCodec::Ccitt;
    if (so_far != ImageCodec::None) return so_far;
    return image.data.is_jpeg() ? ImageCodec::Dct : ImageCodec::Other;
}

// True when the document is encrypted and no key was derived (or its handler cannot be set up).
bool locked(const PdfDocument& doc) {
    if (!doc.ensure_encryption()) return true;
    auto slot = doc.security_handler.lock();
    return *slot && !(*slot)->key.has_value();
}

} // namespace

std::string debug_float(float value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buf[64];
    const float mag = std::fabs(value);
    // Outside 1e-4 to 1e16 the exponent form is used. This also bounds the length of the fixed
    // form below, which is why 64 characters are enough.
    if (mag != 0.0f && (mag < 1e-4f || mag >= 1e16f)) {
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
        std::string s(buf, end);
        // "5e-05" becomes "5e-5", "1e+16" becomes "1e16".
        const size_t e = s.find('e');
        std::string mantissa = s.substr(0, e);
        std::string exp = s.substr(e + 1);
        // The sign is taken off before the zeros are stripped and put back afterwards, without a
        // plus: "-05" becomes "05", then "5", and is joined as "e-5".
        bool negative = false;
        if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
            negative = exp[0] == '-';
            exp.erase(0, 1);
        }
        while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
        return mantissa + "e" + (negative ? "-" : "") + exp;
    }
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    std::string s(buf, end);
    // Keeps whole numbers recognizable as floats: 1 prints as "1.0" and 0 as "0.0".
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

// Doubled braces are fmt's escape for literal ones. The arguments must stay in the order of the
// placeholders, since nothing ties a value to its label.
std::string debug_text(const PageSignals& s) {
    return fmt::format(
        "PageSignals {{ text_glyph_count: {}, text_area_ratio: {}, image_area_ratio: {}, codec: "
        "{}, invisible_text_ratio: {}, garbled_ratio: {}, fragmented_word_ratio: {}, "
        "consecutive_repeat_ratio: {}, vector_path_density: {}, has_reliable_structure: {}, "
        "producer_prior: {}, page_is_empty: {} }}",
        s.text_glyph_count, debug_float(s.text_area_ratio), debug_float(s.image_area_ratio),
        codec_name(s.codec), debug_float(s.invisible_text_ratio), debug_float(s.garbled_ratio),
        debug_float(s.fragmented_word_ratio), debug_float(s.consecutive_repeat_ratio),
        debug_float(s.vector_path_density), bool_text(s.has_reliable_structure),
        prior_name(s.producer_prior), bool_text(s.page_is_empty));
}

std::string debug_text(const PageClassification& c) {
    return fmt::format(
        "PageClassification {{ page: {}, kind: {}, confidence: {}, reason: {}, signals: {} }}",
        c.page, kind_name(c.kind), debug_float(c.confidence), reason_name(c.reason),
        debug_text(c.signals));
}

// Pages are printed by kind alone and the OCR list by zero-based index. The separator goes before
// every entry but the first, so an empty list prints as "[]".
std::string debug_text(const DocumentClassification& c) {
    std::string pages, ocr;
    for (size_t i = 0; i < c.pages.size(); ++i)
        pages += fmt::format("{}{}", i ? ", " : "", kind_name(c.pages[i]));
    for (size_t i = 0; i < c.pages_needing_ocr.size(); ++i)
        ocr += fmt::format("{}{}", i ? ", " : "", c.pages_needing_ocr[i]);
    return fmt::format(
        "DocumentClassification {{ pages: [{}], pages_needing_ocr: [{}], summary: {} }}", pages,
        ocr, summary_name(c.summary));
}

// The first matching rule wins, so the order is part of the logic: later rules rely on what
// earlier ones have already returned. `word_lengths_count` is false for text in scripts whose
// words are naturally short, and the fragmentation ratio is then ignored.
PageVerdict decide_page_kind(const PageSignals& s, bool word_lengths_count) {
    const bool whole_words = !word_lengths_count || s.fragmented_word_ratio <= 0.8f;
    // Text is usable when it is not broken into short pieces, at most a fifth of it is garbled and
    // it has at least kMinUsableGlyphs characters.
    const bool usable =
        whole_words && s.garbled_ratio <= 0.2f && s.text_glyph_count >= kMinUsableGlyphs;
    const float T = s.text_area_ratio, I = s.image_area_ratio;
    const float V = s.invisible_text_ratio, P = s.vector_path_density;
    using R = ClassificationReason;
    if (s.page_is_empty) return {PageKind::Empty, R::Empty, 0.99f};
    // Little image, no usable text and mostly paths: the content is drawn as shapes, so there is
    // no text to extract although the page is not an image.
    if (!usable && P > 0.6f && I < 0.2f) return {PageKind::Scanned, R::NoTextLayerPresent, 0.8f};
    // A page-sized image under mostly invisible text is the usual form of a scan that already went
    // through OCR. It must come before the next rule, which would call the page scanned when the
    // text covers under a tenth of it.
    if (I >= 0.8f && usable && V >= 0.5f)
        return {PageKind::TextLayer, R::NativeTextHighConfidence, 0.85f};
    if (I >= 0.8f && (!usable || T < 0.1f)) {
        // The codec only raises the confidence here and does not change the kind.
        const bool bilevel = s.codec == ImageCodec::Ccitt || s.codec == ImageCodec::Jbig2;
        return {PageKind::Scanned, R::NoTextLayerPresent, bilevel ? 0.95f : 0.85f};
    }
    // A usable page with an image share of 0.8 or more that got past the rules above has visible
    // text over at least a tenth of its area. It skips this rule and ends up as a text layer, like
    // a page with a full background picture.
    if (usable && I > 0.05f && I < 0.8f) return {PageKind::ImageText, R::Ok, 0.75f};
    if (usable) {
        // In float the sum is 0.90000004, not 0.9, and debug_float shows the difference, so
        // writing 0.9f here would change the printed text.
        const float confidence = s.has_reliable_structure ? 0.8f + 0.1f : 0.8f;
        return {PageKind::TextLayer, R::NativeTextHighConfidence, confidence};
    }
    // Reached by pages whose text fails on length alone, such as a title page of 10 characters.
    // They keep their text layer, with lower confidence, if hardly any image is present.
    if (s.text_glyph_count > 0 && s.garbled_ratio <= 0.2f && whole_words && I < 0.05f)
        return {PageKind::TextLayer, R::NativeTextHighConfidence, 0.6f};
    // What is left has characters, but they are garbled, fragmented or too few beside an image.
    if (s.text_glyph_count > 0) return {PageKind::Scanned, R::GlyphMappingMissing, 0.8f};
    return {PageKind::Scanned, R::NoTextLayerPresent,
            s.producer_prior == ProducerPrior::Scanner ? 0.85f : 0.7f};
}

// Returns the reason why text is unfit for use, or nothing when no fault is found. The checks run
// from unreadable characters to broken words to text that is mostly symbols, and the first to fail
// gives the reason.
std::optional<ClassificationReason> assess_text_quality(std::string_view text) {
    size_t c = 0, bad = 0;
    util::for_each_code_point(text, [&](char32_t ch) {
        ++c;
        // Tabs, line breaks and the other characters from 0x09 to 0x0D are ordinary layout here
        // and do not count as bad.
        if (ch < 0x09 || (ch >= 0x0E && ch <= 0x1F) || ch == 0xFFFD || is_private_use(ch)) ++bad;
    });
    // Too short to judge, so no fault is reported; nothing here means "no objection" rather than
    // "good text".
    if (c < 16) return std::nullopt;
    if (double(bad) / double(c) > 0.2) return ClassificationReason::GlyphMappingMissing;
    const WordStats w = word_stats(text);
    // Ratios over fewer than eight words swing too much with a single word.
    if (w.words >= 8) {
        const double n = double(w.words);
        const double fragmented = double(w.short_words) / n;
        const bool lengths = word_lengths_tell(text);
        if (lengths && fragmented > 0.8) return ClassificationReason::GlyphMappingMissing;
        // Applies to every script, unlike the length checks around it. Ten words with four
        // adjacent equal pairs give 0.4 and fail.
        if (double(w.repeats) / n > 0.3) return ClassificationReason::TextLayerBelowThreshold;
        // Catches milder fragmentation, but only if the words are short on average too. Six words
        // of one letter and four of four letters give 0.6 short words and 22 / 10 = 2.2 characters
        // per word, which fails.
        if (lengths && fragmented > 0.55 && double(w.chars) / n < 2.5)
            return ClassificationReason::TextLayerBelowThreshold;
    }
    if (letter_and_digit_share(text) < 0.2) return ClassificationReason::TextLayerBelowThreshold;
    return std::nullopt;
}

// Plain substring search in lowercased text, so a hint matches inside longer words and version
// strings as well.
ProducerPrior producer_prior_of(std::string_view producer_and_creator) {
    const std::string lower = text::to_lower_full(producer_and_creator);
    for (const std::string_view h : kScannerHints)
        if (lower.find(h) != std::string::npos) return ProducerPrior::Scanner;
    for (const std::string_view h : kAuthoringHints)
        if (lower.find(h) != std::string::npos) return ProducerPrior::Authoring;
    return ProducerPrior::Unknown;
}

// Empty pages are left out of the total, so blank sheets do not dilute the result: of 10 pages
// with 2 empty and 7 text, 700 >= 640 gives MostlyText. ImageText pages count in the total but
// towards neither majority.
DocumentSummary summarize_page_kinds(std::span<const PageKind> kinds) {
    uint64_t m = 0, t = 0, s = 0;
    for (const PageKind k : kinds) {
        if (k != PageKind::Empty) ++m;
        if (k == PageKind::TextLayer) ++t;
        if (k == PageKind::Scanned) ++s;
    }
    if (m == 0) return DocumentSummary::Empty;
    // Whole-number arithmetic keeps the 80 percent limit exact: 4 pages of 5 give 400 >= 400 and
    // pass.
    if (100 * t >= 80 * m) return DocumentSummary::MostlyText;
    if (100 * s >= 80 * m) return DocumentSummary::MostlyScanned;
    return DocumentSummary::Mixed;
}

// Fails only for a locked document or an unreadable media box. When another source cannot be read,
// its signals stay at their defaults and the page is judged by the remaining ones.
Result<PageClassification> classify_page(const PdfDocument& doc, uint64_t index) {
    if (locked(doc)) return fail(PdfError::encrypted_pdf());
    auto box = doc.page_media_box(index);
    if (!box) return fail(std::move(box.error()));
    const auto [x0, y0, x1, y1] = *box;
    // A media box may name any two opposite corners, so they are put in order for the clipping.
    const ClipRect clip{nan_min(x0, x1), nan_min(y0, y1), nan_max(x0, x1), nan_max(y0, y1)};
    // At least 1, so that a box without area does not cause a division by zero in the ratios
    // below.
    const double page_area = std::max(double(std::fabs(x0 - x1)) * double(std::fabs(y0 - y1)), 1.0);

    PageSignals s;
    std::string page_text;
    double text_area = 0;
    if (auto spans = doc.extract_spans_cached(index)) {
        for (const extractors::TextSpan& span : *spans) {
            // Artifacts, such as running headers, are not content: a page with nothing else has a
            // glyph count of 0.
            if (span.artifact_kind != extractors::ArtifactKind::None || span.text.empty()) continue;
            s.text_glyph_count += char_count(span.text);
            page_text += span.text;
            // The space makes each span end a word. A page whose text is stored one letter per
            // span therefore shows up as a run of one-letter words, which the fragmentation ratio
            // picks up.
            page_text += ' ';
            text_area += clip.clipped_area(span.x, span.y, span.width, span.height);
        }
    }

    size_t chars = 0, garbled = 0;
    util::for_each_code_point(page_text, [&](char32_t c) {
        ++chars;
        // Wider than the test in assess_text_quality: tabs, line breaks and the controls from 0x7F
        // to 0x9F count here too.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xFFFD || is_private_use(c)) ++garbled;
    });
    // The added separator spaces are in the denominator but not in text_glyph_count. The minimum
    // of 1 gives a page without text a ratio of 0.
    s.garbled_ratio = float(garbled) / float(std::max<size_t>(1, chars));
    const WordStats words = word_stats(page_text);
    if (words.words > 0) {
        s.fragmented_word_ratio = float(words.short_words) / float(words.words);
        if (words.words > 1) s.consecutive_repeat_ratio = float(words.repeats) / float(words.words);
    }

    // Only each image's box and codec matter here, so samples are never decoded.
    extractors::ImageListFilter filter{8, 8, UINT64_MAX, 0};
    filter.coded_only = true;
    uint64_t images = 0;
    double image_area = 0;
    (void)doc.for_each_page_image(
        index, filter, [&](const extractors::PdfImage& image, const ImagePlacement& where) {
            // Counted before the box is looked at, so an image without a known position still
            // enters the path density, though it adds no area.
            ++images;
            if (where.bbox) {
                const auto& b = *where.bbox;
                // Overlapping images add up, so the sum can exceed the page area; the ratio is
                // clamped further down.
                image_area += clip.clipped_area(b[0], b[1], b[2], b[3]);
            }
            s.codec = combine_codec(s.codec, image);
            return Status{};
        });

    if (auto content = doc.shared_page_contents(index))
        s.invisible_text_ratio = invisible_text_share(content::parse_content_stream(**content));

    uint64_t paths = 0;
    if (auto p = doc.extract_paths(index)) paths = p->size();
    // Each character counts as one object, so ordinary text outweighs its rules and table lines.
    // 300 paths beside 100 characters give 300 / 400 = 0.75.
    const uint64_t objects = images + s.text_glyph_count + paths;
    s.vector_path_density = std::min(1.0f, float(paths) / float(objects == 0 ? 1 : objects));

    if (auto mark = doc.read_mark_info())
        s.has_reliable_structure = mark->marked && !mark->suspects;
    // Both strings are searched as one. The space between them keeps a hint from matching across
    // the join.
    s.producer_prior = producer_prior_of(info_string(doc, "Producer").value_or("") + " " +
                                         info_string(doc, "Creator").value_or(""));
    const std::optional<ClassificationReason> quality = assess_text_quality(page_text);

    s.text_area_ratio = std::min(1.0f, std::max(0.0f, float(text_area / page_area)));
    s.image_area_ratio = std::clamp(float(image_area / page_area), 0.0f, 1.0f);
    // Images covering under one percent of the page do not keep it from being empty, but a single
    // path or character does.
    s.page_is_empty = paths == 0 && s.text_glyph_count == 0 && s.image_area_ratio < 0.01f;

    PageVerdict v = decide_page_kind(s, word_lengths_tell(page_text));
    // Only a text-layer verdict is overruled; ImageText pages keep their kind even if the text has
    // faults. The quality check sees repeats and symbol-heavy text, which decide_page_kind does
    // not test.
    if (v.kind == PageKind::TextLayer && quality) {
        v.kind = PageKind::Scanned;
        v.reason = *quality;
        // Lowers a confidence of 0.85 or 0.9 to 0.8 and leaves 0.6 as it is.
        v.confidence = std::min(v.confidence, 0.8f);
    }
    return PageClassification{index, v.kind, v.confidence, v.reason, s};
}

Result<DocumentClassification> classify_document(const PdfDocument& doc) {
    auto count = doc.page_count();
    if (!count) return fail(std::move(count.error()));
    DocumentClassification out;
    for (uint64_t i = 0; i < *count; ++i) {
        auto page = classify_page(doc, i);
        if (!page) {
            // A missing key affects the whole document, so it ends the run instead of marking page
            // after page as empty.
            if (page.error().kind() == PdfErrorKind::EncryptedPdf)
                return fail(std::move(page.error()));
            // A page that fails for another reason still gets an entry, so that positions in
            // `pages` match page indexes. As Empty it drops out of the summary's total and is not
            // listed for OCR.
            out.pages.push_back(PageKind::Empty);
            continue;
        }
        out.pages.push_back(page->kind);
        // Pages with usable text beside images are listed too, because the images may hold text of
        // their own.
        if (page->kind == PageKind::Scanned || page->kind == PageKind::ImageText ||
            page->kind == PageKind::Mixed)
            out.pages_needing_ocr.push_back(i);
    }
    out.summary = summarize_page_kinds(out.pages);
    return out;
}

} // namespace pdf_kiln
