#include "fonts/type1_to_cff.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fonts/cff_encoding.hpp"
#include "fonts/cmap_injector.hpp"
#include "fonts/font_data.hpp"
#include "fonts/libfreetype.hpp"

namespace pdf_kiln::fonts {

namespace {

// A glyph whose outline takes more than this is written empty: FreeType bounds the work of one
// glyph, this bounds what the program as a whole can make us write.
constexpr size_t kMaxCharstring = 64 * 1024;
constexpr size_t kMaxProgram = 32 * 1024 * 1024;
constexpr uint32_t kFirstCustomSid = 391;

struct FtLibraryDeleter {
    void operator()(FT_Library l) const { libfreetype()->FT_Done_FreeType(l); }
};
struct FtFaceDeleter {
    void operator()(FT_Face f) const { libfreetype()->FT_Done_Face(f); }
};

void put_card16(Bytes& out, uint32_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

// A Type 2 charstring operand.
void put_charstring_number(Bytes& out, int32_t v) {
    if (v >= -107 && v <= 107) {
        out.push_back(uint8_t(v + 139));
    } else if (v >= 108 && v <= 1131) {
        v -= 108;
        out.push_back(uint8_t(v / 256 + 247));
        out.push_back(uint8_t(v % 256));
    } else if (v >= -1131 && v <= -108) {
        v = -v - 108;
        out.push_back(uint8_t(v / 256 + 251));
        out.push_back(uint8_t(v % 256));
    } else {
        v = std::clamp(v, -32768, 32767);
        out.push_back(28);
        put_card16(out, uint32_t(uint16_t(int16_t(v))));
    }
}

// A DICT operand of fixed size, so that offsets can be written before they are known.
void put_dict_int32(Bytes& out, uint32_t v) {
    out.push_back(29);
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

// A CFF INDEX of `items`, with four-byte offsets when the data needs them.
Bytes cff_index(const std::vector<Bytes>& items) {
    Bytes out;
    put_card16(out, uint32_t(items.size()));
    if (items.empty()) return out;
    size_t total = 1;
    for (const Bytes& i : items) total += i.size();
    const uint8_t size = total <= 0xFF ? 1 : total <= 0xFFFF ? 2 : total <= 0xFFFFFF ? 3 : 4;
    out.push_back(size);
    size_t offset = 1;
    auto put_offset = [&](size_t v) {
        for (int b = size - 1; b >= 0; --b) out.push_back(uint8_t(v >> (8 * b)));
    };
    put_offset(offset);
    for (const Bytes& i : items) {
        offset += i.size();
        put_offset(offset);
    }
    for (const Bytes& i : items) out.insert(out.end(), i.begin(), i.end());
    return out;
}

// Writes one glyph's outline as Type 2 operators, each point rounded once in thousandths of
// the em so that the relative moves add up to the rounded points.
class CharstringWriter {
public:
    CharstringWriter(double scale, int32_t width) : scale_(scale), width_(width) {
        put_charstring_number(out_, width);
    }

    static int move_to(const FT_Vector* to, void* self) {
        auto& w = *static_cast<CharstringWriter*>(self);
        w.point(*to);
        w.op(21);
        return 0;
    }
    static int line_to(const FT_Vector* to, void* self) {
        auto& w = *static_cast<CharstringWriter*>(self);
        w.point(*to);
        w.op(5);
        return 0;
    }
    static int conic_to(const FT_Vector* control, const FT_Vector* to, void* self) {
        // Raised to a cubic: its controls lie two thirds of the way to the conic control.
        auto& w = *static_cast<CharstringWriter*>(self);
        const double x0 = w.x_ / w.scale_, y0 = w.y_ / w.scale_;
        const double cx = double(control->x), cy = double(control->y);
        const double x3 = double(to->x), y3 = double(to->y);
        w.point(x0 + (cx - x0) * 2 / 3, y0 + (cy - y0) * 2 / 3);
        w.point(x3 + (cx - x3) * 2 / 3, y3 + (cy - y3) * 2 / 3);
        w.point(x3, y3);
        w.op(8);
        return 0;
    }
    static int cubic_to(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* self) {
        auto& w = *static_cast<CharstringWriter*>(self);
        w.point(*c1);
        w.point(*c2);
        w.point(*to);
        w.op(8);
        return 0;
    }

    Bytes finish() && {
        if (out_.size() > kMaxCharstring) {
            out_.clear();
            put_charstring_number(out_, width_);
        }
        out_.push_back(14); // endchar
        return std::move(out_);
    }

private:
    void point(const FT_Vector& v) { point(double(v.x), double(v.y)); }
    void point(double x, double y) {
        // Coordinates beyond any sane em are held to the operand's range, so a hostile outline
        // cannot overflow the differences.
        const auto rx = int32_t(std::clamp<double>(std::round(x * scale_), -32768, 32767));
        const auto ry = int32_t(std::clamp<double>(std::round(y * scale_), -32768, 32767));
        put_charstring_number(out_, rx - x_);
        put_charstring_number(out_, ry - y_);
        x_ = rx;
        y_ = ry;
    }
    void op(uint8_t code) { out_.push_back(code); }

    double scale_;
    int32_t width_;
    Bytes out_;
    int32_t x_ = 0, y_ = 0;
};

std::string postscript_name(std::string_view name) {
    std::string out;
    for (const char c : name) {
        if (c <= ' ' || c > '~' || std::string_view("[](){}<>/%").find(c) != std::string_view::npos)
            continue;
        out.push_back(c);
        if (out.size() == 127) break;
    }
    return out.empty() ? std::string("Type1") : out;
}

std::optional<std::string> glyph_name(FT_Face face, FT_UInt index) {
    char buffer[128] = {};
    if (libfreetype()->FT_Get_Glyph_Name(face, index, buffer, sizeof buffer)) return std::nullopt;
    std::string name(buffer);
    if (name.empty()) return std::nullopt;
    return name;
}

// The code the program's own encoding gives each glyph it encodes, first code per glyph.
std::vector<std::pair<uint8_t, FT_UInt>> builtin_codes(FT_Face face) {
    std::vector<std::pair<uint8_t, FT_UInt>> out;
    if (libfreetype()->FT_Select_Charmap(face, FT_ENCODING_ADOBE_CUSTOM) != 0 &&
        libfreetype()->FT_Select_Charmap(face, FT_ENCODING_ADOBE_STANDARD) != 0 &&
        libfreetype()->FT_Select_Charmap(face, FT_ENCODING_ADOBE_EXPERT) != 0)
        return out;
    for (uint32_t code = 0; code < 256; ++code)
        if (const FT_UInt g = libfreetype()->FT_Get_Char_Index(face, code); g != 0)
            out.emplace_back(uint8_t(code), g);
    return out;
}

} // namespace

bool is_type1_program(ByteView p) {
    if (p.size() >= 2 && p[0] == '%' && p[1] == '!') return true;
    return p.size() >= 6 && p[0] == 0x80 && p[1] == 0x01;
}

std::optional<Bytes> type1_to_opentype(ByteView program, std::string_view name) {
    if (!is_type1_program(program) || !libfreetype()) return std::nullopt;
    const Libfreetype& ft = *libfreetype();
    FT_Library raw_library = nullptr;
    if (ft.FT_Init_FreeType(&raw_library)) return std::nullopt;
    std::unique_ptr<FT_LibraryRec_, FtLibraryDeleter> library(raw_library);
    FT_Face raw_face = nullptr;
    if (ft.FT_New_Memory_Face(library.get(), program.data(), FT_Long(program.size()), 0, &raw_face))
        return std::nullopt;
    std::unique_ptr<FT_FaceRec_, FtFaceDeleter> face(raw_face);
    if (face->num_glyphs <= 0 || !FT_HAS_GLYPH_NAMES(face.get())) return std::nullopt;
    const auto count = FT_UInt(std::min<FT_Long>(face->num_glyphs, 0xFFFF));
    const double scale = face->units_per_EM ? 1000.0 / face->units_per_EM : 1.0;

    // The new order: .notdef, the encoded glyphs by first code, the rest.
    std::vector<FT_UInt> order;
    std::vector<bool> placed(count, false);
    std::vector<std::pair<uint8_t, FT_UInt>> supplements; // further codes of a placed glyph
    // FreeType answers 0 for a name it does not know; `count` stands for no .notdef (then an
    // empty one is written).
    FT_UInt notdef = ft.FT_Get_Name_Index(face.get(), ".notdef");
    if (notdef == 0 && glyph_name(face.get(), 0) != ".notdef") notdef = count;
    order.push_back(notdef);
    if (notdef < count) placed[notdef] = true;
    std::vector<uint8_t> codes; // the first code of glyphs 1..codes.size()
    for (const auto& [code, g] : builtin_codes(face.get())) {
        if (g >= count || g == notdef) continue;
        if (placed[g] || codes.size() == 255) {
            supplements.emplace_back(code, g);
            continue;
        }
        placed[g] = true;
        order.push_back(g);
        codes.push_back(code);
    }
    for (FT_UInt g = 0; g < count; ++g)
        if (!placed[g]) order.push_back(g);

    // Names: the standard strings by their SID, the others in the String INDEX.
    std::vector<Bytes> strings;
    std::unordered_set<std::string> custom;
    std::unordered_map<FT_UInt, uint32_t> sid_of;
    std::vector<uint32_t> charset; // SIDs of glyphs 1..n-1
    std::vector<Bytes> charstrings;
    std::map<uint16_t, uint16_t> widths; // by new glyph id, thousandths of the em
    size_t written = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        const FT_UInt g = order[i];
        int32_t width = 0;
        Bytes glyph;
        if (g < count &&
            ft.FT_Load_Glyph(face.get(), g, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) == 0 &&
            face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
            width = int32_t(std::lround(double(face->glyph->advance.x) * scale));
            CharstringWriter writer(scale, width);
            FT_Outline_Funcs funcs{};
            funcs.move_to = &CharstringWriter::move_to;
            funcs.line_to = &CharstringWriter::line_to;
            funcs.conic_to = &CharstringWriter::conic_to;
            funcs.cubic_to = &CharstringWriter::cubic_to;
            ft.FT_Outline_Decompose(&face->glyph->outline, &funcs, &writer);
            glyph = std::move(writer).finish();
        } else {
            put_charstring_number(glyph, width);
            glyph.push_back(14);
        }
        widths.emplace(uint16_t(i), uint16_t(std::clamp(width, 0, 0xFFFF)));
        written += glyph.size();
        if (written > kMaxProgram) return std::nullopt;
        charstrings.push_back(std::move(glyph));
        if (i == 0) continue;
        std::string glyph_name_text = glyph_name(face.get(), g).value_or("g" + std::to_string(g));
        uint32_t sid;
        if (auto slot = data::cff_standard_index.find(glyph_name_text)) {
            sid = data::cff_standard_values[*slot];
        } else {
            // A second glyph of one name: names must differ for the charset to tell them apart.
            if (custom.contains(glyph_name_text)) glyph_name_text += "." + std::to_string(i);
            sid = kFirstCustomSid + uint32_t(strings.size());
            strings.emplace_back(glyph_name_text.begin(), glyph_name_text.end());
            custom.insert(glyph_name_text);
        }
        if (sid > 0xFFFF) return std::nullopt;
        charset.push_back(sid);
        sid_of.emplace(g, sid);
    }

    // Encoding, format 0 with supplements: code[i] is the code of glyph i + 1.
    Bytes encoding;
    std::vector<std::pair<uint8_t, uint32_t>> sups;
    for (const auto& [code, g] : supplements)
        if (auto it = sid_of.find(g); it != sid_of.end()) sups.emplace_back(code, it->second);
    sups.resize(std::min<size_t>(sups.size(), 255));
    encoding.push_back(sups.empty() ? 0 : 0x80);
    encoding.push_back(uint8_t(codes.size()));
    encoding.insert(encoding.end(), codes.begin(), codes.end());
    if (!sups.empty()) {
        encoding.push_back(uint8_t(sups.size()));
        for (const auto& [code, sid] : sups) {
            encoding.push_back(code);
            put_card16(encoding, sid);
        }
    }
    Bytes charset_bytes{0};
    for (const uint32_t sid : charset) put_card16(charset_bytes, sid);
    const Bytes private_dict{139, 20, 139, 21}; // defaultWidthX 0, nominalWidthX 0

    const std::string font_name = postscript_name(name);
    const Bytes header{1, 0, 4, 4};
    const Bytes names = cff_index({Bytes(font_name.begin(), font_name.end())});
    const Bytes string_index = cff_index(strings);
    const Bytes global_subrs = cff_index({});
    const Bytes charstring_index = cff_index(charstrings);
    // The top DICT has a fixed size (five-byte operands), so every offset is known up front.
    constexpr size_t kTopDict = 6 * 3 + 11;
    const size_t top_index = 2 + 1 + 2 + kTopDict;
    const size_t encoding_at =
        header.size() + names.size() + top_index + string_index.size() + global_subrs.size();
    const size_t charset_at = encoding_at + encoding.size();
    const size_t charstrings_at = charset_at + charset_bytes.size();
    const size_t private_at = charstrings_at + charstring_index.size();
    Bytes top;
    put_dict_int32(top, uint32_t(charset_at));
    top.push_back(15);
    put_dict_int32(top, uint32_t(encoding_at));
    top.push_back(16);
    put_dict_int32(top, uint32_t(charstrings_at));
    top.push_back(17);
    put_dict_int32(top, uint32_t(private_dict.size()));
    put_dict_int32(top, uint32_t(private_at));
    top.push_back(18);

    Bytes cff = header;
    const Bytes top_dicts = cff_index({top});
    for (const Bytes* part : std::initializer_list<const Bytes*>{
             &names, &top_dicts, &string_index, &global_subrs, &encoding, &charset_bytes,
             &charstring_index, &private_dict})
        cff.insert(cff.end(), part->begin(), part->end());
    Bytes otf = wrap_cff_in_opentype(cff, uint16_t(charstrings.size()));
    // A font reader refuses a file without horizontal metrics or a name table.
    if (auto measured = rewrite_hmtx_table(otf, widths)) otf = std::move(*measured);
    if (auto named = add_name_table(otf, name)) otf = std::move(*named);
    return otf;
}

} // namespace pdf_kiln::fonts
