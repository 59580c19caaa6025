/*
 * Judges the direction of a text and turns drawing order into reading order. A range test on
 * single characters comes first; only text that passes it is handed to ICU, which settles the
 * paragraph level. The reversal works on decoded characters rather than bytes and uses the two
 * digit tests to find the runs it must copy forwards. Apart from that, LinePieces keeps the
 * position in a text from which normalize_rtl_line() takes one line per call.
 */
#include "text/bidi.hpp"

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fonts/scalar.hpp"
#include "util/libicuuc.hpp"
#include "util/text_lines.hpp"

namespace pdf_kiln::text {

bool is_reversal_digit(char32_t c) {
    return (c >= '0' && c <= '9') || (c >= 0x0660 && c <= 0x0669) || (c >= 0x06F0 && c <= 0x06F9);
}

// Looks at the character alone; the caller must check that a digit stands on both sides.
bool is_digit_separator(char32_t c) {
    return c == ',' || c == '.' || c == ':' || c == 0x066B || c == 0x066C;
}

namespace {

struct BidiCloser {
    void operator()(UBiDi* b) const { util::icu().ubidi_close(b); }
};

std::vector<char32_t> scalars_of(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) out.push_back(fonts::next_scalar(text, pos));
    return out;
}

} // namespace

// The second range includes the Arabic digits, so a text of such digits alone passes this test,
// yet is_rtl_text() is false for it because digits do not set a paragraph's direction.
bool is_rtl_char(char32_t c) {
    return (c >= 0x0590 && c <= 0x05FF) || (c >= 0x0600 && c <= 0x06FF) ||
           (c >= 0x0750 && c <= 0x077F) || (c >= 0x08A0 && c <= 0x08FF) ||
           (c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF);
}

bool has_rtl_char(std::string_view text) {
    // An ASCII byte is a whole character and never a right-to-left one: asked of every span
    // shown, most of which are ASCII, the text is passed over eight bytes at a time until a byte
    // of a longer character comes.
    const size_t n = text.size();
    for (size_t pos = 0; pos < n;) {
        uint64_t eight = 0;
        // A tail shorter than eight bytes is stepped through singly, so the copy never reads past
        // the end.
        if (pos + sizeof eight <= n) {
            std::memcpy(&eight, text.data() + pos, sizeof eight);
            // The mask picks the top bit of each byte, so the machine's byte order does not
            // matter.
            if ((eight & 0x8080808080808080ull) == 0) {
                pos += sizeof eight;
                continue;
            }
        }
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        if (is_rtl_char(fonts::next_scalar(text, pos))) return true;
    }
    return false;
}

bool is_rtl_text(std::string_view text) {
    bool any = false;
    size_t pos = 0;
    while (pos < text.size() && !any) any = is_rtl_char(fonts::next_scalar(text, pos));
    if (!any) return false;

    // ICU lengths are 32-bit; the first paragraph's level is settled long before that.
    if (text.size() > size_t(INT32_MAX)) text = util::utf8_prefix(text, size_t(INT32_MAX));
    // ICU keeps a pointer to this buffer, so it is declared before the bidi object and thus
    // destroyed after it.
    const std::u16string u = util::utf16_of(text);
    const util::Libicuuc& icu = util::icu();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UBiDi, BidiCloser> bidi(icu.ubidi_open());
    if (!bidi) return false;
    // The level follows the first strong character, left to right if there is none: "abc" before a
    // Hebrew word gives level 0, the Hebrew word first gives level 1.
    icu.ubidi_setPara(bidi.get(), u.data(), int32_t(u.size()), UBIDI_DEFAULT_LTR, nullptr, &status);
    if (U_FAILURE(status) || icu.ubidi_countParagraphs(bidi.get()) < 1) return false;
    UBiDiLevel level = 0;
    icu.ubidi_getParagraphByIndex(bidi.get(), 0, nullptr, nullptr, &level, &status);
    return U_SUCCESS(status) && (level & 1) != 0;
}

std::string reverse_visual_rtl_text(std::string_view text) {
    const std::vector<char32_t> cs = scalars_of(text);
    const size_t n = cs.size();
    // run_start[i]: the first index of the digit run that ends at i (only set at run ends).
    std::vector<size_t> run_start(n, SIZE_MAX);
    for (size_t i = 0; i < n;) {
        if (!is_reversal_digit(cs[i])) {
            ++i;
            continue;
        }
        const size_t start = i;
        size_t end = i; // last digit of the run
        size_t j = i + 1;
        // A separator is taken only together with the digit after it: "12.5" is one run, "12."
        // ends at the 2, and "1,,2" makes two runs.
        while (j < n) {
            if (is_reversal_digit(cs[j])) {
                end = j++;
            } else if (is_digit_separator(cs[j]) && j + 1 < n && is_reversal_digit(cs[j + 1])) {
                end = j + 1;
                j += 2;
            } else {
                break;
            }
        }
        run_start[end] = start;
        i = end + 1;
    }
    std::string out;
    out.reserve(text.size());
    // With A and B for Hebrew letters, "12.5 AB" has run_start[3] = 0. Going down from 6 writes B,
    // A and the space, then at 3 copies "12.5" forwards, giving "BA 12.5".
    for (size_t k = n; k-- > 0;) {
        if (run_start[k] != SIZE_MAX) {
            for (size_t m = run_start[k]; m <= k; ++m) fonts::append_scalar(out, cs[m]);
            // The loop's own decrement then steps to the character before the run, or ends the
            // loop if the run began at 0.
            k = run_start[k];
        } else {
            fonts::append_scalar(out, cs[k]);
        }
    }
    return out;
}

std::optional<std::string_view> LinePieces::next() {
    if (done_) return std::nullopt;
    const size_t lf = rest_.find('\n');
    if (lf == rest_.npos) {
        // An empty rest_ cannot serve as the end mark: after "a\n" it is empty while one piece is
        // still due.
        done_ = true;
        return rest_;
    }
    std::string_view piece = rest_.substr(0, lf);
    rest_.remove_prefix(lf + 1);
    return piece;
}

std::optional<std::string> normalize_rtl_line(LinePieces& lines) {
    std::optional<std::string_view> line = lines.next();
    if (!line) return std::nullopt;
    return std::string(*line);
}

} // namespace pdf_kiln::text
