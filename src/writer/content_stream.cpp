/*
 * Turns content operations into content stream bytes, encodes UTF-8 text as WinAnsi string bytes,
 * and compresses data with zlib. Serializing visits the operations in order with one OpWriter,
 * which appends the operands and then the operator and a newline to a shared buffer. A number that
 * is not finite stops the run, and the bytes written so far are discarded. Text passes through
 * folding, code lookup and escaping, one code point at a time. The compressor keeps one zlib
 * stream and resets it for each call, so it can serve many inputs in turn.
 */
#include "writer/content_stream.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>

#include "util/libz.hpp"
#include "util/utf8.hpp"
#include "writer/object_serializer.hpp"

namespace pdf_kiln::writer {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void append(Bytes& out, std::string_view s) {
    out.insert(out.end(), s.begin(), s.end());
}

// The largest 64-bit value has 20 digits, so the buffer always suffices and the result needs no
// check.
void append_unsigned(Bytes& out, uint64_t v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.insert(out.end(), buf, r.ptr);
}

// Selects the general overload for operations that list their operands through numbers(). An
// operation type must not be empty as well: neither template is more constrained than the other,
// so the call would be ambiguous.
template <class T>
concept NumbersOnly = requires(const T& t) {
    t.numbers();
};

// Writes one operation's operands (each followed by a space) and its operator.
class OpWriter {
public:
    OpWriter(Bytes& out, const GlyphRemaps& remaps) : out_(out), remaps_(remaps) {}

    template <NumbersOnly T> Status operator()(const T& o) {
        for (const float v : o.numbers())
            if (auto ok = number(v); !ok) return ok;
        return finish(T::kOperator);
    }

    // Operations without operands.
    template <class T>
    requires(std::is_empty_v<T>) Status operator()(const T&) { return finish(T::kOperator); }

    Status operator()(const op::SetFont& o) {
        name(o.name);
        if (auto ok = number(o.size); !ok) return ok;
        return finish(o.kOperator);
    }
    Status operator()(const op::ShowText& o) {
        show_text(o.text);
        out_.push_back(' ');
        return finish(o.kOperator);
    }
    // The operand is copied byte for byte, so it must already be a complete PDF string with its
    // delimiters and escapes.
    Status operator()(const op::ShowTextOperand& o) {
        append(out_, o.operand);
        out_.push_back(' ');
        return finish(o.kOperator);
    }
    // Writes glyph numbers as one hex string, four digits each. A font without a remap table, or a
    // glyph its table does not list, keeps its number; a table mapping 300 to 5 turns glyph 300
    // into 0005.
    Status operator()(const op::ShowGlyphs& o) {
        const auto table = remaps_.find(o.font);
        const GlyphRemap* remap = table == remaps_.end() ? nullptr : &table->second;
        out_.push_back('<');
        for (uint16_t g : o.glyphs) {
            if (remap) {
                if (const auto it = remap->find(g); it != remap->end()) g = it->second;
            }
            // Takes the highest four bits first: 0x002B gives 0, 0, 2, B.
            for (int shift = 12; shift >= 0; shift -= 4) out_.push_back(kHex[(g >> shift) & 0xF]);
        }
        append(out_, "> ");
        return finish(o.kOperator);
    }
    Status operator()(const op::ShowTextArray& o) {
        out_.push_back('[');
        // Text is encoded here and an Operand is copied as it stands. The adjustment is written
        // inside the last condition, whose body runs only when that write fails.
        for (const TextArrayItem& item : o.items) {
            if (const auto* t = std::get_if<text_item::Text>(&item)) {
                show_text(t->text);
                out_.push_back(' ');
            } else if (const auto* v = std::get_if<text_item::Operand>(&item)) {
                append(out_, v->operand);
                out_.push_back(' ');
            } else if (auto ok = number(std::get<text_item::Adjust>(item).value); !ok) {
                return ok;
            }
        }
        append(out_, "] ");
        return finish(o.kOperator);
    }
    Status operator()(const op::BeginMarkedContent& o) {
        name(o.tag);
        append(out_, "<</MCID ");
        append_unsigned(out_, o.mcid);
        append(out_, ">> ");
        return finish(o.kOperator);
    }
    Status operator()(const op::BeginArtifact& o) {
        append(out_, "/Artifact <</Type ");
        write_name(out_, o.type);
        if (o.subtype) {
            append(out_, " /Subtype ");
            write_name(out_, *o.subtype);
        }
        append(out_, ">> ");
        return finish(o.kOperator);
    }
    Status operator()(const op::DrawXObject& o) { return named(o.name, o.kOperator); }
    Status operator()(const op::SetExtGState& o) { return named(o.name, o.kOperator); }
    Status operator()(const op::SetFillColorSpace& o) { return named(o.name, o.kOperator); }
    Status operator()(const op::SetStrokeColorSpace& o) { return named(o.name, o.kOperator); }
    Status operator()(const op::PaintShading& o) { return named(o.name, o.kOperator); }
    Status operator()(const op::SetFillColor& o) {
        return colour(o.components, nullptr, o.kOperator);
    }
    Status operator()(const op::SetStrokeColor& o) {
        return colour(o.components, nullptr, o.kOperator);
    }
    Status operator()(const op::SetFillPattern& o) {
        return colour(o.components, &o.name, o.kOperator);
    }
    Status operator()(const op::SetStrokePattern& o) {
        return colour(o.components, &o.name, o.kOperator);
    }
    Status operator()(const op::SetLineCap& o) { return style(o.style, o.kOperator); }
    Status operator()(const op::SetLineJoin& o) { return style(o.style, o.kOperator); }
    Status operator()(const op::SetDash& o) {
        out_.push_back('[');
        // Spaces go between the lengths only. An empty array with phase 0 comes out as [] 0, which
        // is a solid line.
        for (size_t i = 0; i < o.array.size(); ++i) {
            if (i) out_.push_back(' ');
            if (auto ok = write_content_number(out_, o.array[i]); !ok) return ok;
        }
        append(out_, "] ");
        if (auto ok = number(o.phase); !ok) return ok;
        return finish(o.kOperator);
    }
    // Nothing is escaped or checked; the newline keeps the last token apart from the next
    // operation.
    Status operator()(const op::Raw& o) {
        append(out_, o.text);
        out_.push_back('\n');
        return {};
    }

private:
    Status number(float v) {
        if (auto ok = write_content_number(out_, v); !ok) return ok;
        out_.push_back(' ');
        return {};
    }
    // A resource name or tag: "/", the name with the bytes a reader would take for syntax
    // escaped, then a space.
    void name(std::string_view n) {
        write_name(out_, n);
        out_.push_back(' ');
    }
    void show_text(std::string_view text) {
        out_.push_back('(');
        encode_winansi_text(out_, text);
        out_.push_back(')');
    }
    Status named(std::string_view n, std::string_view op) {
        name(n);
        return finish(op);
    }
    // Operand order matters: the pattern name must come last, after the components that colour an
    // uncoloured tiling pattern.
    Status colour(const std::vector<float>& components, const std::string* pattern,
                  std::string_view op) {
        for (const float v : components)
            if (auto ok = number(v); !ok) return ok;
        if (pattern) name(*pattern);
        return finish(op);
    }
    Status style(uint8_t s, std::string_view op) {
        append_unsigned(out_, s);
        out_.push_back(' ');
        return finish(op);
    }
    Status finish(std::string_view op) {
        append(out_, op);
        out_.push_back('\n');
        return {};
    }

    Bytes& out_;
    const GlyphRemaps& remaps_;
};

// Codes 0x81, 0x8D, 0x8F, 0x90 and 0x9D have no entry. The table is ordered by code, not by
// character, so winansi_code scans it from the start.
struct WinAnsiExtra {
    char32_t c;
    uint8_t code;
};
// The characters that Windows-1252 places at 0x80-0x9F.
constexpr WinAnsiExtra kWinAnsiExtras[] = {
    {0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85}, {0x2020, 0x86},
    {0x2021, 0x87}, {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A}, {0x2039, 0x8B}, {0x0152, 0x8C},
    {0x017D, 0x8E}, {0x2018, 0x91}, {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95},
    {0x2013, 0x96}, {0x2014, 0x97}, {0x02DC, 0x98}, {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B},
    {0x0153, 0x9C}, {0x017E, 0x9E}, {0x0178, 0x9F},
};

} // namespace

Status write_content_number(Bytes& out, float value) {
    // Must come before the conversion, which would otherwise write inf or nan into the stream.
    if (!std::isfinite(value)) return fail(non_finite_number_error(value));
    // Fixed notation of a finite float is at most about 60 characters.
    char buf[96];
    // PDF numbers have no exponent form, hence fixed notation. Without a precision the shortest
    // digits that read back as the same float are written: 0.1f gives 0.1, and 1e-7f gives
    // 0.0000001.
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    out.insert(out.end(), buf, r.ptr);
    return {};
}

Result<Bytes> serialize_content_ops(std::span<const ContentOp> ops, const GlyphRemaps& remaps) {
    Bytes out;
    // A starting capacity, not a limit; the buffer still grows with long text.
    out.reserve(ops.size() * 16);
    OpWriter writer(out, remaps);
    for (const ContentOp& o : ops)
        if (auto ok = std::visit(writer, o); !ok) return fail(ok.error());
    return out;
}

std::optional<uint8_t> winansi_code(char32_t c) {
    // In these ranges the code equals the code point. U+0080 to U+009F are left out because
    // WinAnsi puts other characters there: U+2026 gets 0x85, while U+0085 gets no code.
    if (c <= 0x7F || (c >= 0xA0 && c <= 0xFF)) return static_cast<uint8_t>(c);
    for (const WinAnsiExtra& e : kWinAnsiExtras)
        if (e.c == c) return e.code;
    return std::nullopt;
}

std::optional<char32_t> fold_math_alphanumeric(char32_t c) {
    if (c < 0x1D400 || c > 0x1D7FF) return std::nullopt;
    if (c <= 0x1D6A3) { // 13 Latin alphabets of 52
        // Each alphabet is 26 capitals followed by 26 small letters: U+1D41A is at position 26 and
        // becomes a, U+1D434 is at 52, wraps to 0 and becomes A.
        const char32_t pos = (c - 0x1D400) % 52;
        return pos < 26 ? U'A' + pos : U'a' + (pos - 26);
    }
    if (c >= 0x1D6A8 && c <= 0x1D7C9) { // 5 Greek alphabets of 58
        // U+1D6C2 is at position 26 and becomes U+03B1. Folded Greek letters still have no WinAnsi
        // code, so encode_winansi_text writes them as question marks.
        const char32_t pos = (c - 0x1D6A8) % 58;
        if (pos < 25) return char32_t{0x0391} + pos;
        if (pos >= 26 && pos < 51) return char32_t{0x03B1} + (pos - 26);
        return std::nullopt; // nabla, partial differential and the symbol variants
    }
    // U+1D7D9 is 11 places in, and 11 % 10 gives the digit 1.
    if (c >= 0x1D7CE) return U'0' + (c - 0x1D7CE) % 10; // 5 digit sets
    return std::nullopt;
}

// Has to fold and look up exactly as encode_winansi_text does; if the two drift apart, text
// reported as encodable can come out with question marks. Empty text gives false.
bool beyond_winansi(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        char32_t c = util::next_code_point(text, pos);
        if (const auto folded = fold_math_alphanumeric(c)) c = *folded;
        if (!winansi_code(c)) return true;
    }
    return false;
}

// Writes the inside of a literal string; the caller adds the parentheses.
void encode_winansi_text(Bytes& out, std::string_view text) {
    util::for_each_code_point(text, [&](char32_t c) {
        if (const auto folded = fold_math_alphanumeric(c)) c = *folded;
        const auto code = winansi_code(c);
        if (!code) {
            out.push_back('?');
            return;
        }
        // An unescaped parenthesis or backslash could end or alter the string, and a reader takes
        // a bare carriage return in a string as a line feed.
        switch (*code) {
        case 0x09: append(out, "\\t"); break;
        case 0x0A: append(out, "\\n"); break;
        case 0x0D: append(out, "\\r"); break;
        case '(': append(out, "\\("); break;
        case ')': append(out, "\\)"); break;
        case '\\': append(out, "\\\\"); break;
        default: out.push_back(*code);
        }
    });
}

namespace {

PdfError zlib_error(std::string_view what, int rc) {
    return PdfError::io(IoError{IoErrorKind::Other,
                                fmt::format("zlib {} failed ({})", what, util::zlib().zError(rc))});
}

} // namespace

// zlib's internal state points back to its z_stream, so the stream must keep its address, which it
// does on the heap. The set-up result is stored because a constructor cannot return it: compress()
// reports it, and the destructor ends the stream only if set-up succeeded.
struct ZlibCompressor::State {
    z_stream zs{};
    int init_rc = Z_OK;
};

ZlibCompressor::ZlibCompressor() : state_(std::make_unique<State>()) {
    state_->init_rc = util::deflate_init(util::zlib(), &state_->zs, 6);
}

ZlibCompressor::~ZlibCompressor() {
    if (state_->init_rc == Z_OK) util::zlib().deflateEnd(&state_->zs);
}

Result<Bytes> ZlibCompressor::compress(ByteView data) {
    z_stream& zs = state_->zs;
    if (state_->init_rc != Z_OK) return fail(zlib_error("set-up", state_->init_rc));
    const util::Libz& z = util::zlib();
    // Starts a new stream in the memory already allocated, and clears whatever an earlier failed
    // call left behind.
    if (const int rc = z.deflateReset(&zs); rc != Z_OK) return fail(zlib_error("reset", rc));
    // zlib counts in 32-bit units: larger inputs go in slices.
    constexpr size_t kSlice = std::numeric_limits<uInt>::max();
    // Normally enough for the whole output. Where uLong has 32 bits the size of a larger input is
    // cut short, and the loop then grows the buffer.
    Bytes out(z.deflateBound(&zs, static_cast<uLong>(data.size())));
    size_t consumed = 0, produced = 0;
    for (;;) {
        // An input of 5 GiB goes in as 4294967295 bytes and then the remaining 1073741825,
        // provided zlib takes each slice whole.
        const size_t in = std::min(data.size() - consumed, kSlice);
        // Empty input is last at once, so it still yields a valid, empty zlib stream.
        const bool last = consumed + in == data.size();
        // Keeps output room for every pass; a full buffer of 100 bytes grows to 264.
        if (out.size() - produced < 64) out.resize(out.size() * 2 + 64);
        const size_t room = std::min(out.size() - produced, kSlice);
        // The pointers are set anew on each pass because the resize may have moved the buffer.
        // zlib only reads through next_in, which makes the cast harmless.
        zs.next_in = const_cast<Bytef*>(data.data() + consumed);
        zs.avail_in = static_cast<uInt>(in);
        zs.next_out = out.data() + produced;
        zs.avail_out = static_cast<uInt>(room);
        const int rc = z.deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
        // zlib leaves the unused counts in avail_in and avail_out, so the differences are what
        // this pass read and wrote.
        consumed += in - zs.avail_in;
        produced += room - zs.avail_out;
        if (rc == Z_STREAM_END) break;
        // Z_BUF_ERROR means no progress was possible with the space given; it is not fatal, and
        // the next pass offers more room.
        if (rc != Z_OK && rc != Z_BUF_ERROR) return fail(zlib_error("compression", rc));
    }
    out.resize(produced);
    return out;
}

// Sets up and tears down a stream for one input; for many inputs, one ZlibCompressor avoids
// repeating that.
Result<Bytes> zlib_compress(ByteView data) {
    return ZlibCompressor().compress(data);
}

} // namespace pdf_kiln::writer
