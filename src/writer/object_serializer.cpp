/*
 * Values are written by recursion: a writer bound to one output buffer, one object number and an
 * optional encryption handler appends each value, going down into arrays, dictionaries and stream
 * dictionaries. The framed forms wrap that output in the object header and trailer; the bare form
 * runs the same writer with no handler. When a handler is set, strings and stream bodies pass
 * through encryption first and are put into file syntax afterwards. The first error stops the
 * recursion and travels up to the caller. The name, number, string and text helpers are shared
 * with the other builders.
 */
#include "writer/object_serializer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "encryption/handler.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::writer {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Bytes a name may hold as they are: printable ASCII except the delimiters, "#", "%", "/" and
// the other characters a reader would take for syntax.
constexpr std::array<bool, 256> make_regular_name_bytes() {
    // Starts with every byte refused, so space, control bytes, brackets and all bytes from 0x80 up
    // stay escaped unless listed below.
    std::array<bool, 256> t{};
    for (int c = '0'; c <= '9'; ++c) t[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
    for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
    for (const char c : std::string_view("!\"$&'*+,-.;?@^_`|~")) t[static_cast<uint8_t>(c)] = true;
    return t;
}
constexpr std::array<bool, 256> kRegularNameByte = make_regular_name_bytes();

void append(Bytes& out, std::string_view s) {
    out.insert(out.end(), s.begin(), s.end());
}

void append_integer(Bytes& out, int64_t v) {
    // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run
    // out of room.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.insert(out.end(), buf, r.ptr);
}

bool is_literal_byte(uint8_t b) {
    return b == 0x09 || b == 0x0A || b == 0x0D || (b >= 0x20 && b <= 0x7E);
}

// Key order in the file: ascending bytes, whatever order the map holds.
std::vector<const Dictionary::Entry*> sorted_entries(const Dictionary& d) {
    // Holds pointers into the dictionary rather than copies, so the dictionary must stay unchanged
    // while the list is in use. Sorting makes equal dictionaries give equal bytes.
    std::vector<const Dictionary::Entry*> entries;
    entries.reserve(d.size());
    for (const auto& e : d) entries.push_back(&e);
    std::sort(
        entries.begin(), entries.end(),
        [](const Dictionary::Entry* a, const Dictionary::Entry* b) { return a->first < b->first; });
    return entries;
}

void append_stream_body(Bytes& out, ByteView data) {
    // The line feed before "endstream" is not part of the data and is not counted in /Length.
    append(out, "\nstream\n");
    out.insert(out.end(), data.begin(), data.end());
    append(out, "\nendstream");
}

// Writes values; with a handler set, strings and stream bodies are encrypted for (num, gen).
class ValueWriter {
public:
    // Keeps a reference and a bare pointer, so the buffer and the handler must outlive the writer.
    // The number and generation matter only when there is a handler.
    ValueWriter(Bytes& out, const EncryptionWriteHandler* handler, uint32_t num, uint16_t gen)
        : out_(out), handler_(handler), num_(num), gen_(gen) {}

    Status write(const Object& o) {
        // Each accessor is dereferenced without a test because the kind has already settled that
        // it holds a value.
        switch (o.kind()) {
        case ObjectKind::Null: append(out_, "null"); return {};
        case ObjectKind::Boolean: append(out_, *o.as_bool() ? "true" : "false"); return {};
        case ObjectKind::Integer: append_integer(out_, *o.as_integer()); return {};
        case ObjectKind::Real: return write_real(out_, *o.as_number());
        case ObjectKind::String: return write_string_value(*o.as_string());
        case ObjectKind::Name: write_name(out_, *o.as_name()); return {};
        case ObjectKind::Array: return write_array(*o.as_array());
        case ObjectKind::Dictionary: return write_dictionary(*o.as_dict());
        case ObjectKind::Stream: return write_stream(*o.as_stream());
        case ObjectKind::Reference: {
            // A reference to object 12, generation 0, comes out as "12 0 R". It is not followed,
            // so cycles between indirect objects cannot trap the recursion.
            const ObjectRef r = *o.as_reference();
            append_integer(out_, r.id);
            out_.push_back(' ');
            append_integer(out_, r.gen);
            append(out_, " R");
            return {};
        }
        }
        return {};
    }

private:
    Status write_string_value(const Bytes& s) {
        if (!handler_) {
            write_string(out_, s);
            return {};
        }
        // Encryption sees the raw bytes, and escaping or hex is applied to its result. The other
        // order would encrypt the escapes along with the text.
        auto enc = encrypt_for_object(*handler_, num_, gen_, s);
        if (!enc) return fail(enc.error());
        write_string(out_, *enc);
        return {};
    }

    Status write_array(const Array& a) {
        out_.push_back('[');
        for (size_t i = 0; i < a.size(); ++i) {
            // The space goes between elements only; without it the integers 1 and 2 would run
            // together as 12.
            if (i) out_.push_back(' ');
            if (auto ok = write(a[i]); !ok) return ok;
        }
        out_.push_back(']');
        return {};
    }

    Status write_dictionary(const Dictionary& d) {
        append(out_, "<<");
        for (const Dictionary::Entry* e : sorted_entries(d)) {
            write_name(out_, e->first);
            out_.push_back(' ');
            if (auto ok = write(e->second); !ok) return ok;
        }
        append(out_, ">>");
        return {};
    }

    Status write_stream(const Stream& s) {
        if (handler_) {
            // The body is encrypted before the dictionary is written, because its new size has to
            // appear in /Length ahead of the data.
            auto data = encrypt_for_object(*handler_, num_, gen_, *s.data);
            if (!data) return fail(data.error());
            // Works on a copy, so the caller's stream keeps its plain /Length. Strings inside this
            // dictionary are still encrypted when it is written.
            Dictionary dict = s.dict;
            dict.insert("Length", Object::integer(static_cast<int64_t>(data->size())));
            if (auto ok = write_dictionary(dict); !ok) return ok;
            append_stream_body(out_, *data);
            return {};
        }
        // Without encryption a /Length that is present goes out as given, so it must already agree
        // with the data.
        if (s.dict.contains("Length")) {
            if (auto ok = write_dictionary(s.dict); !ok) return ok;
        } else {
            Dictionary dict = s.dict;
            dict.insert("Length", Object::integer(static_cast<int64_t>(s.data->size())));
            if (auto ok = write_dictionary(dict); !ok) return ok;
        }
        append_stream_body(out_, *s.data);
        return {};
    }

    Bytes& out_;
    const EncryptionWriteHandler* handler_;
    uint32_t num_;
    uint16_t gen_;
};

Result<Bytes> frame(uint32_t number, uint16_t generation, const Object& object,
                    const EncryptionWriteHandler* handler) {
    Bytes out;
    // The extra 128 bytes are spare room for the framing and a small dictionary; a larger one
    // merely makes the buffer grow.
    if (const Stream* s = object.as_stream()) out.reserve(s->data->size() + 128);
    append(out, fmt::format("{} {} obj\n", number, generation));
    // On failure the partly filled buffer is dropped here, so a caller gets a whole object or an
    // error.
    if (auto ok = ValueWriter(out, handler, number, generation).write(object); !ok)
        return fail(ok.error());
    append(out, "\nendobj\n");
    return out;
}

} // namespace

// Appends directly to the caller's buffer: after an error, whatever was written before the bad
// value is still in it.
Status ObjectSerializer::serialize_object(Bytes& out, const Object& object) const {
    return ValueWriter(out, nullptr, 0, 0).write(object);
}

Result<Bytes> ObjectSerializer::serialize_to_bytes(const Object& object) const {
    Bytes out;
    if (auto ok = serialize_object(out, object); !ok) return fail(ok.error());
    return out;
}

Result<Bytes> ObjectSerializer::serialize_indirect_object_plain(uint32_t number,
                                                                uint16_t generation,
                                                                const Object& object) const {
    return frame(number, generation, object, nullptr);
}

Result<Bytes>
ObjectSerializer::serialize_indirect_object(uint32_t number, uint16_t generation,
                                            const Object& object,
                                            const EncryptionWriteHandler& handler) const {
    return frame(number, generation, object, &handler);
}

void write_name(Bytes& out, std::string_view name) {
    out.push_back('/');
    for (const char ch : name) {
        // The cast comes before the table lookup because char may be signed, and a byte such as
        // 0xC3 would then be a negative index.
        const auto b = static_cast<uint8_t>(ch);
        if (kRegularNameByte[b]) {
            out.push_back(b);
        } else {
            // The high four bits give the first digit and the low four the second: a space, 0x20,
            // becomes "#20", and "#" itself becomes "#23".
            out.push_back('#');
            out.push_back(static_cast<uint8_t>(kHex[b >> 4]));
            out.push_back(static_cast<uint8_t>(kHex[b & 0xF]));
        }
    }
}

PdfError non_finite_number_error(double value) {
    // NaN has to be tested first: it compares false with everything and would otherwise be
    // reported as "-infinity".
    const char* what = std::isnan(value) ? "NaN" : value > 0 ? "infinity" : "-infinity";
    return PdfError::encode(fmt::format("cannot write {} as a PDF number", what));
}

Status write_real(Bytes& out, double value) {
    if (!std::isfinite(value)) return fail(non_finite_number_error(value));
    constexpr double kTwo63 = 9223372036854775808.0;
    // The upper bound is strict because 2^63 does not fit in int64_t and converting it would be
    // undefined, while -2^63 does fit. So 3.0 is written as "3", and 1e20 falls through to the
    // fixed form below.
    if (value == std::trunc(value) && value >= -kTwo63 && value < kTwo63) {
        append_integer(out, static_cast<int64_t>(value)); // -0.0 becomes 0
        return {};
    }
    // Fixed notation is at most about 330 characters for any finite double.
    char buf[512];
    // With no precision given, to_chars picks the fewest digits that read back exactly, and the
    // fixed format keeps out exponents, which PDF numbers do not allow: 1e-7 becomes "0.0000001".
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    out.insert(out.end(), buf, r.ptr);
    return {};
}

void write_string(Bytes& out, ByteView bytes) {
    // An empty string passes this test as well and is written as "()".
    if (std::all_of(bytes.begin(), bytes.end(), is_literal_byte)) {
        out.push_back('(');
        for (const uint8_t b : bytes) {
            switch (b) {
            case 0x09: append(out, "\\t"); break;
            case 0x0A: append(out, "\\n"); break;
            // A reader takes a bare carriage return inside a literal string as a line feed, so it
            // must be escaped to survive.
            case 0x0D: append(out, "\\r"); break;
            // Parentheses are escaped even when balanced, which saves having to look for their
            // partners.
            case '(': append(out, "\\("); break;
            case ')': append(out, "\\)"); break;
            case '\\': append(out, "\\\\"); break;
            default: out.push_back(b);
            }
        }
        out.push_back(')');
        return;
    }
    // Two digits for each byte plus the angle brackets: the bytes FE FF 00 41 become "<FEFF0041>".
    out.reserve(out.size() + 2 * bytes.size() + 2);
    out.push_back('<');
    for (const uint8_t b : bytes) {
        out.push_back(static_cast<uint8_t>(kHex[b >> 4]));
        out.push_back(static_cast<uint8_t>(kHex[b & 0xF]));
    }
    out.push_back('>');
}

Result<Bytes> derive_object_key(const EncryptionWriteHandler& handler, uint32_t number,
                                uint16_t generation) {
    switch (handler.method) {
    case encryption::Algorithm::None:
    case encryption::Algorithm::Aes256: return handler.file_key;
    case encryption::Algorithm::RC4_40:
    case encryption::Algorithm::Rc4_128:
        // The last argument tells the derivation whether the key is for AES: false for both RC4
        // methods, true for AES-128.
        return encryption::object_key(handler.file_key, number, generation, false);
    case encryption::Algorithm::Aes128:
        return encryption::object_key(handler.file_key, number, generation, true);
    }
    // Reached only when the method holds a number outside the cases above.
    return fail(PdfError::encode(
        fmt::format("unknown cipher number {}", static_cast<unsigned>(handler.method))));
}

Result<Bytes> encrypt_for_object(const EncryptionWriteHandler& handler, uint32_t number,
                                 uint16_t generation, ByteView data) {
    if (handler.method == encryption::Algorithm::None) return Bytes(data.begin(), data.end());
    auto key = derive_object_key(handler, number, generation);
    // A failed key derivation is turned into a failed encryption, so both kinds of error get the
    // same message naming the object.
    auto enc = key ? encryption::encrypt_with_key(handler.method, *key, data)
                   : Result<Bytes>(fail(key.error()));
    if (!enc)
        return fail(PdfError::encode(fmt::format("cannot encrypt object {} {}: {}", number,
                                                 generation, enc.error().message())));
    return enc;
}

Bytes encode_pdf_text_string(std::string_view text) {
    std::u32string chars;
    chars.reserve(text.size());
    bool single_byte = true;
    // Decodes once and keeps the code points, because the form can be chosen only after the last
    // one: a single character above U+00FF moves the whole text to UTF-16.
    util::for_each_code_point(text, [&](char32_t c) {
        chars.push_back(c);
        single_byte = single_byte && c <= 0xFF;
    });
    Bytes out;
    if (single_byte) {
        out.assign(chars.begin(), chars.end());
        return out;
    }
    out.reserve(2 + 2 * chars.size());
    auto unit = [&](uint32_t u) {
        out.push_back(static_cast<uint8_t>(u >> 8));
        out.push_back(static_cast<uint8_t>(u & 0xFF));
    };
    // Sent through the same helper as the text, so the mark comes out high byte first, as FE FF.
    unit(0xFEFF);
    for (const char32_t c : chars) {
        if (c > 0xFFFF) {
            // Splits the character into a surrogate pair. For U+1F600, v is 0xF600; its upper bits
            // 0x3D give D83D and its lower ten bits 0x200 give DE00.
            const uint32_t v = c - 0x10000;
            unit(0xD800 + (v >> 10));
            unit(0xDC00 + (v & 0x3FF));
        } else {
            unit(c);
        }
    }
    return out;
}

Object dict_from_entries(DictEntries entries) {
    Dictionary d;
    // The entries were taken by value, so keys and values can be moved out instead of copied.
    for (auto& [key, value] : entries) d.insert(std::move(key), std::move(value));
    return Object::dictionary(std::move(d));
}

Object name_from_bytes(ByteView bytes) {
    return Object::name(std::string(as_text(bytes)));
}

} // namespace pdf_kiln::writer
