/*
 * Opens a font program with FreeType and, for sfnt programs when HarfBuzz is loaded, puts a
 * HarfBuzz font over the same bytes. GlyphFace::open builds the handles and the destructor
 * releases them; embedded_face picks which bytes of a font record to open and keeps the face or
 * the error in that record. Lookups choose a charmap and loads fill the glyph slot, both state of
 * the FreeType face, so these methods hold its mutex, which also guards the outline and advance
 * caches. Outlines pass from FreeType through the callbacks and GlyphOutlineSink into a path
 * builder.
 */
#include "rendering/glyph_face.hpp"

#include <cstring>

#include <fmt/format.h>
#include <ft2build.h>
#include FT_TRUETYPE_TAGS_H

#include "fonts/cff_encoding.hpp"
#include "fonts/font_dict.hpp"
#include "fonts/libfreetype.hpp"
#include "fonts/libharfbuzz.hpp"
#include "log.hpp"
#include "rendering/utf8.hpp"

namespace pdf_kiln::rendering {

namespace {

// Outline points a face keeps; past this, outlines are read again for every use rather than
// letting one hostile or huge font hold unbounded memory.
constexpr size_t kMaxCachedOutlinePoints = size_t(4) << 20;

constexpr std::string_view kTarget = "pdf_kiln::rendering::page_renderer";

// Without HarfBuzz, faces take their nominal glyphs, as programs it cannot read do.
bool shaper_available() {
    // A function-local static is initialised once even when threads race, so the warning appears
    // at most once per process.
    static const bool available = [] {
        if (fonts::libharfbuzz()) return true;
        log::warn(kTarget, "{}: text is drawn without shaping", fonts::kLibharfbuzzUnavailable);
        return false;
    }();
    return available;
}

// The libraries behind a face: a face exists only once FreeType is loaded, and its shaping
// font only once HarfBuzz is.
const fonts::Libfreetype& ft() {
    return *fonts::libfreetype();
}
const fonts::Libharfbuzz& hb() {
    return *fonts::libharfbuzz();
}

// FT_Error_String returns null when FreeType was built without its message table; the code is then
// printed in hex, so error 2 reads "FreeType error 0x02".
std::string ft_error_text(FT_Error e) {
    if (const char* s = ft().FT_Error_String(e)) return s;
    return fmt::format("FreeType error 0x{:02X}", static_cast<unsigned>(e));
}

// FreeType reports no end of a contour, so the start of the next one closes the one before; the
// last contour is closed by load_outline. Returning 0 tells FT_Outline_Decompose to go on, and any
// other value would abort it.
int outline_move(const FT_Vector* to, void* user) {
    auto* sink = static_cast<GlyphOutlineSink*>(user);
    sink->close();
    sink->move_to(float(to->x), float(to->y));
    return 0;
}
int outline_line(const FT_Vector* to, void* user) {
    static_cast<GlyphOutlineSink*>(user)->line_to(float(to->x), float(to->y));
    return 0;
}
int outline_conic(const FT_Vector* c, const FT_Vector* to, void* user) {
    static_cast<GlyphOutlineSink*>(user)->quad_to(float(c->x), float(c->y), float(to->x),
                                                  float(to->y));
    return 0;
}
int outline_cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    static_cast<GlyphOutlineSink*>(user)->curve_to(float(c1->x), float(c1->y), float(c2->x),
                                                   float(c2->y), float(to->x), float(to->y));
    return 0;
}

// Holds either a face or the reason there is none. The font record keeps it as a pointer to void,
// and embedded_face casts it back.
struct EmbeddedFaceSlot {
    SharedGlyphFace face;
    std::string error;
};

// The CFF table of a program when it is CID-keyed (its top DICT starts with the ROS operator).
std::optional<ByteView> cid_keyed_cff(ByteView program) {
    std::optional<ByteView> cff = fonts::find_cff_table(program);
    // With no CFF table found, the program may itself be bare CFF, whose first byte is the major
    // version 1. An sfnt starts with 0 or a letter, and Type 1 with '%' or 0x80, so they do not
    // match.
    if (!cff && program.size() > 4 && program[0] == 1) cff = program;
    if (!cff || cff->size() < 4) return std::nullopt;
    // Header, Name INDEX, then the Top DICT INDEX; ROS is the first operator of a CID font.
    const ByteView c = *cff;
    // The third header byte is the header's own size, so the Name INDEX starts there, not at a
    // fixed offset.
    size_t pos = c[2];
    // Moves p past a whole INDEX and returns the byte range of its first object, or nothing when
    // the INDEX does not fit in the table. The layout is a two-byte count, an offset size, count +
    // 1 offsets, then the data.
    auto skip_index = [&](size_t& p) -> std::optional<std::pair<size_t, size_t>> {
        if (p + 2 > c.size()) return std::nullopt;
        const size_t count = (size_t(c[p]) << 8) | c[p + 1];
        // An empty INDEX is only its two count bytes, with no offset size after them.
        if (count == 0) {
            p += 2;
            return std::pair<size_t, size_t>{p, p};
        }
        if (p + 3 > c.size()) return std::nullopt;
        const size_t off_size = c[p + 2];
        if (off_size < 1 || off_size > 4) return std::nullopt;
        const size_t offsets = p + 3;
        if (offsets + (count + 1) * off_size > c.size()) return std::nullopt;
        auto off = [&](size_t k) {
            size_t v = 0;
            for (size_t j = 0; j < off_size; ++j) v = (v << 8) | c[offsets + k * off_size + j];
            return v;
        };
        // INDEX offsets count from the byte before the data, hence the minus one. With one object
        // and one-byte offsets at 10 and 11, data is 11, and the first offset, 1, gives 12, the
        // first byte after the offsets.
        const size_t data = offsets + (count + 1) * off_size - 1;
        const size_t first = data + off(0), last = data + off(count);
        if (last > c.size() || first > last) return std::nullopt;
        p = last;
        return std::pair<size_t, size_t>{first, data + (count > 0 ? off(1) : off(0))};
    };
    if (!skip_index(pos)) return std::nullopt; // Name INDEX
    auto top = skip_index(pos);
    if (!top) return std::nullopt;
    // Walk the first operator of the first Top DICT.
    size_t p = top->first;
    while (p < top->second) {
        const uint8_t b = c[p];
        // Values up to 21 are operators, and 12 is an escape whose second byte completes the
        // operator; 12 30 is ROS. The first operator settles the answer, because operands come
        // before their operator and are stepped over below.
        if (b <= 21) return (b == 12 && p + 1 < top->second && c[p + 1] == 30) ? cff : std::nullopt;
        if (b == 28)
            p += 3;
        else if (b == 29)
            p += 5;
        else if (b == 30) {
            // A real number is packed two nibbles to a byte and ends at a nibble of 0xF. For 30,
            // 0xA5, 0xFF the loop passes 0xA5, stops at 0xFF, and the last step moves beyond it.
            ++p;
            while (p < top->second && (c[p] & 0x0F) != 0x0F && (c[p] & 0xF0) != 0xF0) ++p;
            ++p;
        } else
            ++p;
    }
    return std::nullopt;
}

std::vector<CmapSubtable> read_cmap_table(FT_Face face) {
    std::vector<CmapSubtable> out;
    FT_ULong length = 0;
    // Called with a null buffer, FT_Load_Sfnt_Table only reports the table's length. Fewer than 4
    // bytes cannot hold the version and the record count, and a missing table gives an empty list.
    if (ft().FT_Load_Sfnt_Table(face, TTAG_cmap, 0, nullptr, &length) != 0 || length < 4)
        return out;
    std::vector<uint8_t> t(length);
    if (ft().FT_Load_Sfnt_Table(face, TTAG_cmap, 0, t.data(), &length) != 0) return out;
    // Reads a big-endian number without a range check, so the caller must know that at + 1 is
    // inside the table.
    auto u16 = [&](size_t at) { return uint16_t((t[at] << 8) | t[at + 1]); };
    const size_t count = u16(2);
    // The declared count is not enough: a record must also fit in the table. In 20 bytes only two
    // 8-byte records fit after the 4-byte header, even if the count says 5.
    for (size_t i = 0; i < count && 4 + i * 8 + 8 <= t.size(); ++i) {
        const size_t rec = 4 + i * 8;
        const size_t offset = (size_t(u16(rec + 4)) << 16) | u16(rec + 6);
        // A record whose subtable lies beyond the table is kept with format -1, so the platform
        // and encoding tests still see it.
        const int32_t format = offset + 2 <= t.size() ? u16(offset) : -1;
        out.push_back({u16(rec), u16(rec + 2), format});
    }
    return out;
}

} // namespace

void GlyphOutlineSink::move_to(float x, float y) {
    builder_.move_to(x, y);
    cx_ = x;
    cy_ = y;
}

void GlyphOutlineSink::line_to(float x, float y) {
    builder_.line_to(x, y);
    cx_ = x;
    cy_ = y;
}

// The cubic's control points lie two thirds of the way from each end point to the quadratic's
// control point, which needs the current point kept in cx_ and cy_. From (0,0) through (30,60) to
// (60,0) they are (20,40) and (40,40).
void GlyphOutlineSink::quad_to(float x1, float y1, float x, float y) {
    builder_.cubic_to(cx_ + 2.0f / 3.0f * (x1 - cx_), cy_ + 2.0f / 3.0f * (y1 - cy_),
                      x + 2.0f / 3.0f * (x1 - x), y + 2.0f / 3.0f * (y1 - y), x, y);
    cx_ = x;
    cy_ = y;
}

void GlyphOutlineSink::curve_to(float x1, float y1, float x2, float y2, float x, float y) {
    builder_.cubic_to(x1, y1, x2, y2, x, y);
    cx_ = x;
    cy_ = y;
}

// The first contour's move also calls this, when there is nothing to close yet, so an empty
// builder is left alone.
void GlyphOutlineSink::close() {
    if (!builder_.empty()) builder_.close();
}

// Neither FreeType nor HarfBuzz copies the memory it is given here, so the face keeps `bytes`
// alive in bytes_; a view must therefore point into those same bytes.
std::expected<SharedGlyphFace, std::string> GlyphFace::open(SharedBytes bytes, uint32_t index,
                                                            std::optional<ByteView> view) {
    if (!bytes) return std::unexpected(std::string("no font data"));
    const ByteView data = view ? *view : ByteView(*bytes);
    if (data.empty()) return std::unexpected(std::string("empty font data"));
    // The constructor is private, so make_shared cannot be used. Having an owner this early also
    // means that each error return below runs the destructor, which frees what was already
    // created.
    std::shared_ptr<GlyphFace> f(new GlyphFace());
    // Moving the shared pointer leaves the buffer where it is, so `data` stays valid.
    f->bytes_ = std::move(bytes);
    if (!fonts::libfreetype()) return std::unexpected(std::string(fonts::kLibfreetypeUnavailable));
    // One library per face: a library may not be shared between threads.
    if (FT_Error e = ft().FT_Init_FreeType(&f->library_)) {
        // The handle is reset so that the destructor does not release a library that was never set
        // up.
        f->library_ = nullptr;
        return std::unexpected(ft_error_text(e));
    }
    if (FT_Error e = ft().FT_New_Memory_Face(f->library_, data.data(), FT_Long(data.size()),
                                             FT_Long(index), &f->face_)) {
        f->face_ = nullptr;
        return std::unexpected(ft_error_text(e));
    }
    f->sfnt_ = FT_IS_SFNT(f->face_);
    // An em size of 0, possible for faces that are not scalable, is replaced by 1000.
    f->units_per_em_ = f->face_->units_per_EM ? f->face_->units_per_EM : 1000;
    // The subtables of the program's own cmap table: cmaps that the parser synthesises from
    // glyph names stand for a table the program does not have.
    if (f->sfnt_) f->subtables_ = read_cmap_table(f->face_);
    if (f->sfnt_ && shaper_available()) {
        hb_blob_t* blob =
            hb().hb_blob_create(reinterpret_cast<const char*>(data.data()), unsigned(data.size()),
                                HB_MEMORY_MODE_READONLY, nullptr, nullptr);
        hb_face_t* hf = hb().hb_face_create(blob, index);
        hb().hb_blob_destroy(blob);
        // HarfBuzz hands back an empty face, not null, for data it cannot read, so the glyph count
        // is what tells. hb_font_ then stays null and shape takes nominal glyphs.
        if (hb().hb_face_get_glyph_count(hf) > 0) {
            f->hb_font_ = hb().hb_font_create(hf);
            // An immutable font may be used from several threads, which lets shape run HarfBuzz
            // without the mutex. Its scale is left at the default, the em size, so positions come
            // out in font units.
            hb().hb_font_make_immutable(f->hb_font_);
        }
        // The font holds its own reference to the face, and the face to the blob, so the local
        // references are dropped as soon as they have been passed on.
        hb().hb_face_destroy(hf);
    }
    return SharedGlyphFace(std::move(f));
}

// The face goes before its library, because FT_Done_FreeType also destroys the faces still open in
// it. The font bytes are a member and outlive this body, so both parsers can still read them here.
GlyphFace::~GlyphFace() {
    if (hb_font_) hb().hb_font_destroy(hb_font_);
    if (face_) ft().FT_Done_Face(face_);
    if (library_) ft().FT_Done_FreeType(library_);
}

// Needs no lock, as subtables_ is filled in open and not changed afterwards. It is empty for
// non-sfnt programs, so this is false for them even where unicode_glyph works through a charmap
// FreeType made from glyph names.
bool GlyphFace::has_unicode_cmap() const {
    for (const auto& s : subtables_)
        if (s.platform == 0 || (s.platform == 3 && (s.encoding == 1 || s.encoding == 10)))
            return true;
    return false;
}

bool GlyphFace::has_mac_roman_cmap() const {
    for (const auto& s : subtables_)
        if (s.platform == 1 && s.encoding == 0) return true;
    return false;
}

// The charmap is selected on each call because mac_roman_glyph and builtin_glyph leave another one
// active.
uint32_t GlyphFace::unicode_glyph(char32_t c) const {
    std::lock_guard lock(mutex_);
    if (ft().FT_Select_Charmap(face_, FT_ENCODING_UNICODE) != 0) return 0;
    return ft().FT_Get_Char_Index(face_, FT_ULong(c));
}

uint32_t GlyphFace::mac_roman_glyph(uint32_t code) const {
    std::lock_guard lock(mutex_);
    for (FT_Int i = 0; i < face_->num_charmaps; ++i) {
        FT_CharMap cm = face_->charmaps[i];
        if (cm->platform_id != 1 || cm->encoding_id != 0) continue;
        const FT_Long format = ft().FT_Get_CMap_Format(cm);
        // The format is -1 for a charmap that does not come from an sfnt cmap, so charmaps
        // synthesised by FreeType are passed over too.
        if (format == 8 || format == 14 || format < 0) continue;
        if (ft().FT_Set_Charmap(face_, cm) != 0) continue;
        if (const FT_UInt g = ft().FT_Get_Char_Index(face_, code)) return g;
    }
    return 0;
}

// FreeType wants a terminated string, which a string_view need not be, so the name is copied. 255
// characters and the terminator fill the buffer exactly; longer names count as not found.
uint32_t GlyphFace::glyph_by_name(std::string_view name) const {
    if (name.empty() || name.size() > 255) return 0;
    char buf[256];
    std::memcpy(buf, name.data(), name.size());
    buf[name.size()] = 0;
    std::lock_guard lock(mutex_);
    if (!FT_HAS_GLYPH_NAMES(face_)) return 0;
    return ft().FT_Get_Name_Index(face_, buf);
}

// Like mac_roman_glyph, goes on to the next matching charmap when one has no glyph for the code,
// and gives 0 when none has.
uint32_t GlyphFace::builtin_glyph(uint32_t code) const {
    std::lock_guard lock(mutex_);
    for (FT_Int i = 0; i < face_->num_charmaps; ++i) {
        FT_CharMap cm = face_->charmaps[i];
        if (cm->platform_id != 7) continue; // the Adobe encodings of PostScript programs
        if (ft().FT_Set_Charmap(face_, cm) != 0) continue;
        if (const FT_UInt g = ft().FT_Get_Char_Index(face_, code)) return g;
    }
    return 0;
}

std::optional<float> GlyphFace::h_advance(uint32_t glyph) const {
    std::lock_guard lock(mutex_);
    if (ft().FT_Load_Glyph(face_, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP))
        return std::nullopt;
    return float(face_->glyph->metrics.horiAdvance);
}

std::shared_ptr<const Path> GlyphFace::outline(uint32_t glyph) const {
    {
        // The lock ends with this block because load_outline takes the same mutex, which is not
        // recursive.
        std::lock_guard lock(mutex_);
        if (auto it = outlines_.find(glyph); it != outlines_.end()) return it->second;
    }
    return load_outline(glyph);
}

std::shared_ptr<const Path> GlyphFace::load_outline(uint32_t glyph) const {
    std::lock_guard lock(mutex_);
    // Looked up again, since another thread may have loaded the glyph after outline released the
    // lock.
    if (auto it = outlines_.find(glyph); it != outlines_.end()) return it->second;
    std::shared_ptr<const Path> result;
    // An index out of range, a failed load, a glyph that is not an outline and one without
    // contours, such as a space, all leave the result null, and that null is cached as well.
    if (glyph < uint32_t(face_->num_glyphs) &&
        ft().FT_Load_Glyph(face_, glyph,
                           FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0 &&
        face_->glyph->format == FT_GLYPH_FORMAT_OUTLINE && face_->glyph->outline.n_contours > 0) {
        PathBuilder builder;
        GlyphOutlineSink sink(builder);
        FT_Outline_Funcs funcs{};
        funcs.move_to = outline_move;
        funcs.line_to = outline_line;
        funcs.conic_to = outline_conic;
        funcs.cubic_to = outline_cubic;
        if (ft().FT_Outline_Decompose(&face_->glyph->outline, &funcs, &sink) == 0) {
            sink.close();
            if (auto path = builder.finish())
                result = std::make_shared<const Path>(std::move(*path));
        }
    }
    // The extra 1 charges for the entry itself, so null outlines count too and the limit also
    // bounds the number of entries: a path of 40 points costs 41, a space 1.
    const size_t points = result ? result->points().size() + 1 : 1;
    // Nothing is evicted. An outline that does not fit is still returned, and a smaller one may be
    // cached later.
    if (cached_points_ + points <= kMaxCachedOutlinePoints) {
        cached_points_ += points;
        outlines_.emplace(glyph, result);
    }
    return result;
}

std::vector<ShapedGlyph> GlyphFace::shape(std::string_view utf8, bool han) const {
    std::vector<ShapedGlyph> out;
    if (!hb_font_) {
        // Programs the shaper cannot read (Type 1, bare CFF) have no layout tables to apply:
        // each character takes its nominal glyph.
        std::lock_guard lock(mutex_);
        // Selected once for the whole run; the mutex is held through the loop, so no other lookup
        // can switch the charmap midway.
        const bool unicode = ft().FT_Select_Charmap(face_, FT_ENCODING_UNICODE) == 0;
        for (size_t i = 0; i < utf8.size();) {
            const size_t start = i;
            const char32_t c = next_utf8(utf8, i);
            ShapedGlyph g;
            g.cluster = uint32_t(start);
            g.glyph = unicode ? ft().FT_Get_Char_Index(face_, FT_ULong(c)) : 0;
            // Failed loads are remembered as an empty advance, so they are not tried again, and
            // the glyph keeps an advance of 0.
            auto it = advances_.find(g.glyph);
            if (it == advances_.end()) {
                std::optional<float> advance;
                if (ft().FT_Load_Glyph(face_, g.glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) == 0)
                    advance = float(face_->glyph->metrics.horiAdvance);
                it = advances_.emplace(g.glyph, advance).first;
            }
            if (it->second) g.x_advance = *it->second;
            out.push_back(g);
        }
        return out;
    }
    hb_buffer_t* buf = hb().hb_buffer_create();
    hb().hb_buffer_add_utf8(buf, utf8.data(), int(utf8.size()), 0, int(utf8.size()));
    // Direction and script must be set before the guess, which fills in only the properties that
    // are still unset.
    hb().hb_buffer_set_direction(buf, HB_DIRECTION_LTR);
    if (han) hb().hb_buffer_set_script(buf, HB_SCRIPT_HAN);
    hb().hb_buffer_guess_segment_properties(buf);
    hb().hb_shape(hb_font_, buf, nullptr, 0);
    unsigned n = 0;
    // After shaping, `codepoint` holds a glyph index, not a character. Both arrays belong to the
    // buffer, so they are copied out before it is destroyed.
    const hb_glyph_info_t* info = hb().hb_buffer_get_glyph_infos(buf, &n);
    const hb_glyph_position_t* pos = hb().hb_buffer_get_glyph_positions(buf, &n);
    out.reserve(n);
    for (unsigned i = 0; i < n; ++i)
        out.push_back({info[i].codepoint, info[i].cluster, float(pos[i].x_advance),
                       float(pos[i].y_advance), float(pos[i].x_offset), float(pos[i].y_offset)});
    hb().hb_buffer_destroy(buf);
    return out;
}

std::expected<SharedGlyphFace, std::string> embedded_face(const FontInfo& font) {
    // The function runs when the record has no slot yet, and it stores failures too, so a broken
    // program is not parsed on every use.
    const auto& slot = font.render_face.get_or_init([&]() -> std::shared_ptr<const void> {
        auto holder = std::make_shared<EmbeddedFaceSlot>();
        if (!font.embedded_program) {
            holder->error = "no embedded program";
            return holder;
        }
        std::optional<ByteView> view;
        if (font.is_type0() && font.cid_font_subtype == "CIDFontType0")
            view = cid_keyed_cff(*font.embedded_program);
        // Up to three attempts: the bare CID-keyed CFF if there is one, the program as it stands,
        // then the CFF table found inside it. If the last one fails as well, the error kept is
        // that of the whole program.
        auto face = GlyphFace::open(font.embedded_program, 0, view);
        if (!face && view) face = GlyphFace::open(font.embedded_program, 0);
        // The minimal OpenType wrapper that the font record puts around a bare CFF program
        // lacks tables the parser wants; the CFF program itself reads fine.
        if (!face)
            if (auto cff = fonts::find_cff_table(*font.embedded_program))
                if (auto bare = GlyphFace::open(font.embedded_program, 0, *cff)) face = bare;
        if (face)
            holder->face = std::move(*face);
        else
            holder->error = std::move(face.error());
        return holder;
    });
    // The cast holds only as long as nothing but this function fills render_face.
    const auto* holder = static_cast<const EmbeddedFaceSlot*>(slot.get());
    if (!holder) return std::unexpected(std::string("no embedded program"));
    if (holder->face) return holder->face;
    return std::unexpected(holder->error);
}

} // namespace pdf_kiln::rendering
