/*
 * Converts runs of UTF-32 text into positioned glyphs with HarfBuzz and tells which characters
 * call for it. create() builds a blob, face and font over one copy of the program bytes, and
 * shape() and glyph_width() then only read them. Those two use libharfbuzz() without a null check,
 * since a TextShaper exists only after create() found the library. Both also divide by the units
 * per em, which create() has checked to be nonzero.
 */
#include "fonts/text_shaper.hpp"

#include <algorithm>
#include <climits>
#include <iterator>

#include "fonts/libharfbuzz.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::fonts {

bool needs_shaping(char32_t c) {
    // Both ends are inclusive. A range starting below U+0591 would also need the early exit below
    // and the lead-byte test in text_needs_shaping() lowered.
    static constexpr std::pair<char32_t, char32_t> kRanges[] = {
        {0x0591, 0x05C7},   // Hebrew points and accents
        {0x0600, 0x08FF},   // Arabic, Syriac, Thaana, NKo, Samaritan, Mandaic, Arabic supplements
        {0x0900, 0x0DFF},   // Devanagari to Sinhala
        {0x0E00, 0x0FFF},   // Thai, Lao, Tibetan
        {0x1000, 0x109F},   // Myanmar
        {0x1780, 0x17FF},   // Khmer
        {0x1CD0, 0x1CFF},   // Vedic extensions
        {0x200C, 0x200D},   // zero-width non-joiner and joiner
        {0xA8E0, 0xA8FF},   // Devanagari extended
        {0xFB1D, 0xFB4F},   // Hebrew presentation forms
        {0xFB50, 0xFDFF},   // Arabic presentation forms A
        {0xFE70, 0xFEFE},   // Arabic presentation forms B
        {0x10D00, 0x10D3F}, // Hanifi Rohingya
        {0x11000, 0x1135F}, // Brahmi to Grantha
        {0x1E900, 0x1E95F}, // Adlam
        {0x1EE00, 0x1EEFF}, // Arabic mathematical letters
    };
    if (c < 0x0591) return false;
    return std::any_of(std::begin(kRanges), std::end(kRanges),
                       [c](const auto& r) { return c >= r.first && c <= r.second; });
}

bool text_needs_shaping(std::string_view text) {
    for (size_t pos = 0; pos < text.size();) {
        // Bytes below 0xD6 lead only characters below U+0591.
        if (static_cast<uint8_t>(text[pos]) < 0xD6) {
            // Continuation bytes (0x80 to 0xBF) are skipped here too. U+0591 itself is D6 91, so
            // it reaches the decoder.
            ++pos;
            continue;
        }
        if (needs_shaping(util::next_code_point(text, pos))) return true;
    }
    return false;
}

// Wider than needs_shaping() for Hebrew: the letter U+05D0 is right to left but needs no shaping.
bool is_right_to_left_char(char32_t c) {
    return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) ||
           (c >= 0xFE70 && c <= 0xFEFF) || (c >= 0x10800 && c <= 0x10FFF) ||
           (c >= 0x1E800 && c <= 0x1EFFF);
}

struct TextShaper::Handles {
    SharedBytes program; // the blob reads these bytes in place
    hb_blob_t* blob = nullptr;
    hb_face_t* face = nullptr;
    hb_font_t* font = nullptr;
    unsigned upem = 1000;

    // Runs before `program` is released, so the blob never outlives its bytes. The null checks
    // cover a create() that gave up halfway.
    ~Handles() {
        const Libharfbuzz* hb = libharfbuzz();
        if (!hb) return;
        if (font) hb->hb_font_destroy(font);
        if (face) hb->hb_face_destroy(face);
        if (blob) hb->hb_blob_destroy(blob);
    }
};

TextShaper::TextShaper(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}
TextShaper::~TextShaper() = default;

std::shared_ptr<const TextShaper> TextShaper::create(SharedBytes program) {
    const Libharfbuzz* hb = libharfbuzz();
    // The blob length is an unsigned int, so a larger program would be cut short by the cast.
    if (!hb || !program || program->empty() || program->size() > UINT_MAX) return nullptr;
    auto h = std::make_unique<Handles>();
    h->program = std::move(program);
    h->blob = hb->hb_blob_create(reinterpret_cast<const char*>(h->program->data()),
                                 static_cast<unsigned>(h->program->size()), HB_MEMORY_MODE_READONLY,
                                 nullptr, nullptr);
    h->face = hb->hb_face_create(h->blob, 0);
    // HarfBuzz answers unreadable data with an empty face, not null, so the glyph count is what
    // reveals failure.
    if (hb->hb_face_get_glyph_count(h->face) == 0) return nullptr;
    h->upem = hb->hb_face_get_upem(h->face);
    if (h->upem == 0) return nullptr;
    // The font's scale is the face's units per em: positions come back in font units.
    h->font = hb->hb_font_create(h->face);
    hb->hb_font_make_immutable(h->font);
    return std::shared_ptr<const TextShaper>(new TextShaper(std::move(h)));
}

// An advance of 1139 at 2048 units per em gives 556, not 556.15. Negative advances give 0, and
// large ones stop at 65535.
uint16_t TextShaper::glyph_width(uint16_t glyph) const {
    const hb_position_t advance = libharfbuzz()->hb_font_get_glyph_h_advance(handles_->font, glyph);
    if (advance <= 0) return 0;
    return static_cast<uint16_t>(
        std::min<uint64_t>(uint64_t(advance) * 1000 / handles_->upem, 65535));
}

std::vector<ShapedGlyph> TextShaper::shape(std::u32string_view text, size_t start, size_t length,
                                           bool right_to_left) const {
    std::vector<ShapedGlyph> out;
    // Testing `start` first keeps the subtraction from wrapping; HarfBuzz takes the lengths as
    // int.
    if (length == 0 || start > text.size() || length > text.size() - start ||
        text.size() > INT_MAX / 2)
        return out;
    const Libharfbuzz& hb = *libharfbuzz();
    hb_buffer_t* buf = hb.hb_buffer_create();
    // Clusters count from the start of `text`, not of the run.
    hb.hb_buffer_add_utf32(buf, reinterpret_cast<const uint32_t*>(text.data()), int(text.size()),
                           unsigned(start), int(length));
    hb.hb_buffer_set_direction(buf, right_to_left ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    // Fills in only what is unset, so the direction must be set before this; script and language
    // are guessed.
    hb.hb_buffer_guess_segment_properties(buf);
    hb.hb_shape(handles_->font, buf, nullptr, 0);
    unsigned n = 0;
    // Both arrays belong to the buffer and must be read before it is destroyed.
    const hb_glyph_info_t* info = hb.hb_buffer_get_glyph_infos(buf, &n);
    const hb_glyph_position_t* pos = hb.hb_buffer_get_glyph_positions(buf, &n);
    const float scale = 1000.0f / float(handles_->upem);
    out.reserve(n);
    for (unsigned i = 0; i < n; ++i) {
        const auto glyph =
            static_cast<uint16_t>(std::min<hb_codepoint_t>(info[i].codepoint, 0xFFFF));
        ShapedGlyph g;
        g.glyph = glyph;
        g.cluster = info[i].cluster;
        // At 2048 units per em, an untouched 1139 becomes 556, while one kerned to 1100 becomes
        // about 537.11.
        const hb_position_t own = hb.hb_font_get_glyph_h_advance(handles_->font, glyph);
        g.advance =
            pos[i].x_advance == own ? float(glyph_width(glyph)) : float(pos[i].x_advance) * scale;
        g.x_offset = float(pos[i].x_offset) * scale;
        g.y_offset = float(pos[i].y_offset) * scale;
        out.push_back(g);
    }
    hb.hb_buffer_destroy(buf);
    return out;
}

} // namespace pdf_kiln::fonts
