/*
 * Tests how PDF objects are written as bytes, in plain form and encrypted. Direct objects are
 * compared with their exact text, and names, reals and encrypted objects are also read back to
 * show that no value is lost. Encrypted objects are framed under an object number, parsed again
 * and decrypted by a separate SecurityHandler holding the same key. Failures must come back as
 * errors for the whole object.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "encryption/handler.hpp"
#include "parser.hpp"
#include "support/hex.hpp"
#include "support/print.hpp"
#include "writer/object_serializer.hpp"

namespace pdf_kiln::writer {
namespace {

using encryption::Algorithm;
using kiln_test::from_hex;

// Serialises one direct object. On failure it reports the error and returns an empty string, so
// the remaining cases of a table still run.
std::string text_of(const Object& o) {
    auto bytes = ObjectSerializer().serialize_to_bytes(o);
    EXPECT_TRUE(bytes) << bytes.error();
    return bytes ? std::string(as_text(*bytes)) : std::string();
}

Object str(std::string_view s) {
    return Object::string(s);
}
// For strings whose bytes are not readable text, such as a byte order mark or a lone E9.
Object bytes_string(std::string_view hex) {
    return Object::string(from_hex(hex));
}

// The exact text of each object kind. Dictionary keys come out in byte order whatever the order of
// insertion, so equal dictionaries give equal text; capitals sort before small letters, hence Ab,
// B, a, b.
TEST(ObjectSerializer, ObjectForms) {
    Dictionary page;
    page.insert("Type", Object::name("Page"));
    page.insert("Parent", Object::reference(3, 0));
    page.insert("MediaBox", Object::array({Object::integer(0), Object::integer(0),
                                           Object::real(612.0), Object::real(792.0)}));
    Dictionary keys; // inserted out of byte order
    for (const char* k : {"b", "B", "a", "Ab"}) keys.insert(k, Object::integer(1));
    Dictionary nested;
    nested.insert("Inner", Object::dictionary(Dictionary()));
    nested.insert("List", Object::array({Object::null(), Object::boolean(false)}));

    const std::pair<Object, std::string_view> cases[] = {
        {Object::null(), "null"},
        {Object::boolean(true), "true"},
        {Object::boolean(false), "false"},
        {Object::integer(0), "0"},
        {Object::integer(-17), "-17"},
        {Object::integer(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
        {Object::array({}), "[]"},
        {Object::array({Object::integer(1), str("a"), Object::name("N")}), "[1 (a) /N]"},
        {Object::dictionary(Dictionary()), "<<>>"},
        {Object::dictionary(page), "<</MediaBox [0 0 612 792]/Parent 3 0 R/Type /Page>>"},
        {Object::dictionary(keys), "<</Ab 1/B 1/a 1/b 1>>"},
        {Object::dictionary(nested), "<</Inner <<>>/List [null false]>>"},
        {Object::reference(12, 3), "12 3 R"},
        {Object::name(""), "/"},
    };
    for (const auto& [object, expected] : cases) EXPECT_EQ(text_of(object), expected);
}

// A real is written without an exponent and with just enough digits to read back as the same
// double.
TEST(ObjectSerializer, Reals) {
    const std::pair<double, std::string_view> cases[] = {
        {612.0, "612"},
        {-3.0, "-3"},
        {1.0, "1"},
        {-0.0, "0"},
        {0.5, "0.5"},
        {0.1, "0.1"},
        {-0.25, "-0.25"},
        {0.015625, "0.015625"},
        // Every digit that the value needs to read back, and no exponent however small or
        // large: rounding to a fixed number of places would change these values.
        {3.14159265, "3.14159265"},
        {12.300004, "12.300004"},
        {100.000001, "100.000001"},
        {0.000001, "0.000001"},
        {-0.000001, "-0.000001"},
        {1e-7, "0.0000001"},
        {1e20, "100000000000000000000"},
        {-9223372036854775808.0, "-9223372036854775808"},
        {9223372036854775808.0, "9223372036854775808"},
        {static_cast<double>(595.3f), "595.2999877929688"},
    };
    // The case 9223372036854775808.0 is 2^63, one more than int64_t can hold, so whole numbers
    // cannot all go through an integer conversion. 595.3f shows the digits of the float after
    // widening, not 595.3.
    for (const auto& [value, expected] : cases) {
        const std::string text = text_of(Object::real(value));
        EXPECT_EQ(text, expected) << value;
        // Minus zero is written as "0" and still passes, because -0.0 and 0.0 compare equal.
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
    }
}

// PDF has no notation for NaN or infinity, so writing one has to fail, however deep in the object
// it sits.
TEST(ObjectSerializer, NonFiniteRealsAreRefusedNotWritten) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<Object, std::string_view> cases[] = {
        {Object::real(nan), "Encoding error: cannot write NaN as a PDF number"},
        {Object::real(inf), "Encoding error: cannot write infinity as a PDF number"},
        {Object::array({Object::integer(1), Object::real(-inf)}),
         "Encoding error: cannot write -infinity as a PDF number"},
    };
    // One serializer serves all the cases, so an error in one call must not disturb the next.
    ObjectSerializer s;
    for (const auto& [object, message] : cases) {
        auto bare = s.serialize_to_bytes(object);
        ASSERT_FALSE(bare);
        EXPECT_EQ(bare.error().message(), message);
        Dictionary d;
        d.insert("Matrix", object);
        // The value now sits inside a dictionary inside an indirect object, and in the last case
        // in an array as well. The error has to pass through each level.
        auto framed = s.serialize_indirect_object_plain(4, 0, Object::dictionary(d));
        ASSERT_FALSE(framed);
        EXPECT_EQ(framed.error().kind(), PdfErrorKind::Encode);
    }
}

TEST(ObjectSerializer, Names) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Type", "/Type"},
        {"A B", "/A#20B"},
        {"a#b", "/a#23b"},
        {"a/b", "/a#2Fb"},
        {"(x)", "/#28x#29"},
        {"<x>", "/#3Cx#3E"},
        {"[{%}]", "/#5B#7B#25#7D#5D"},
        {"a=b:c\\d", "/a#3Db#3Ac#5Cd"},
        {std::string_view("\x00\x7F", 2), "/#00#7F"},
        {"caf\xC3\xA9", "/caf#C3#A9"},
        {"!\"$&'*+,-.;?@^_`|~", "/!\"$&'*+,-.;?@^_`|~"},
    };
    // Bytes that are delimiters, white space, control characters or above 7E become # and two hex
    // digits, and so do #, =, : and the backslash. The NUL case is given an explicit length
    // because a plain literal would end at its first byte.
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(text_of(Object::name(std::string(name))), expected);
        // Keys follow the same rule, and what we write parses back to the same name.
        Dictionary d;
        d.insert(std::string(name), Object::integer(1));
        const std::string dict_text = text_of(Object::dictionary(d));
        EXPECT_EQ(dict_text, "<<" + std::string(expected) + " 1>>");
        // Only ASCII names are parsed back. Where char is signed, the bytes C3 and A9 are
        // negative, so that name is checked by its text alone.
        if (std::all_of(name.begin(), name.end(), [](char c) { return c >= 0; })) {
            auto parsed = parse_object(as_bytes(dict_text));
            ASSERT_TRUE(parsed);
            EXPECT_TRUE(parsed->second.as_dict()->contains(name)) << expected;
        }
    }
}

// Printable ASCII with tab, newline or carriage return is written as a literal with escapes. One
// other byte, such as the NUL in 61 00 62, turns the whole string into hex.
TEST(ObjectSerializer, Strings) {
    const std::pair<Object, std::string_view> cases[] = {
        {str(""), "()"},
        {str("Hello (World)"), "(Hello \\(World\\))"},
        {str("()"), "(\\(\\))"},
        {str("a\\b\tc\nd\re"), "(a\\\\b\\tc\\nd\\re)"},
        {bytes_string("FEFF0041"), "<FEFF0041>"},
        {bytes_string("E9"), "<E9>"},
        {bytes_string("610062"), "<610062>"},
        {str("form\x0C"
             "feed"),
         "<666F726D0C66656564>"},
    };
    // The form feed literal is split in two because f, e and d are hex digits and would otherwise
    // be read as part of the \x escape.
    for (const auto& [object, expected] : cases) EXPECT_EQ(text_of(object), expected);
}

TEST(ObjectSerializer, StreamsAndFraming) {
    ObjectSerializer s;
    // Has no /Length, so the writer supplies 5. The newline before endstream is not counted.
    const Object hello = Object::stream(Dictionary(), Bytes{'h', 'e', 'l', 'l', 'o'});
    EXPECT_EQ(text_of(hello), "<</Length 5>>\nstream\nhello\nendstream");

    // An existing /Length is the caller's, written as it stands.
    Dictionary d;
    d.insert("Length", Object::integer(999));
    d.insert("Filter", Object::name("FlateDecode"));
    EXPECT_EQ(text_of(Object::stream(d, Bytes{'h', 'i'})),
              "<</Filter /FlateDecode/Length 999>>\nstream\nhi\nendstream");

    Dictionary catalog;
    catalog.insert("Type", Object::name("Catalog"));
    catalog.insert("Pages", Object::reference(2, 0));
    auto framed = s.serialize_indirect_object_plain(4, 0, Object::dictionary(catalog));
    ASSERT_TRUE(framed);
    EXPECT_EQ(as_text(*framed), "4 0 obj\n<</Pages 2 0 R/Type /Catalog>>\nendobj\n");
    auto stream = s.serialize_indirect_object_plain(7, 0, hello);
    ASSERT_TRUE(stream);
    EXPECT_EQ(as_text(*stream), "7 0 obj\n<</Length 5>>\nstream\nhello\nendstream\nendobj\n");

    // Appending keeps what the buffer held.
    Bytes out = {'x'};
    // serialize_object writes at the end of the caller's buffer, which is what lets several
    // objects be built up in one.
    ASSERT_TRUE(s.serialize_object(out, Object::integer(5)));
    EXPECT_EQ(as_text(out), "x5");
}

// Text whose characters all fit in one byte is stored that way; a single character above U+00FF
// moves the whole string to UTF-16BE. Invalid input becomes U+FFFD, which is above that bound and
// so forces UTF-16 too.
TEST(EncodePdfTextString, Forms) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"Hello", "48656C6C6F"},
        {"A\xC3\xA9", "41E9"},                // Aé: single bytes
        {"A\xE2\x82\xAC", "FEFF004120AC"},    // A€: UTF-16BE with a BOM
        {"\xF0\x9F\x98\x80", "FEFFD83DDE00"}, // U+1F600: a surrogate pair
        {"\xC3\xBF\xC4\x80", "FEFF00FF0100"}, // U+00FF stays one unit in UTF-16
        {"a\xFF", "FEFF0061FFFD"},            // invalid UTF-8 reads as U+FFFD
        {"x\xE2\x82", "FEFF0078FFFD"},        // so does a sequence cut off at the end
    };
    // U+1F600 minus 10000 is F600; its upper ten bits, 3D, give D83D and its lower ten, 200, give
    // DE00.
    for (const auto& [text, hex] : cases)
        EXPECT_EQ(encode_pdf_text_string(text), from_hex(hex)) << hex;

    // The string writer then picks the form: ASCII text literal, the rest hex.
    EXPECT_EQ(text_of(Object::string(encode_pdf_text_string("pdf_kiln"))), "(pdf_kiln)");
    EXPECT_EQ(text_of(Object::string(encode_pdf_text_string("A\xC3\xA9"))), "<41E9>");
}

TEST(ValueBuilders, DictFromEntriesAndNames) {
    // /Type is given twice. The later value wins and the entry count is 2, not 3.
    const Object d = dict_from_entries({{"Type", Object::name("Font")},
                                        {"Size", Object::integer(1)},
                                        {"Type", Object::name("X")}});
    ASSERT_TRUE(d.as_dict());
    EXPECT_EQ(d.as_dict()->size(), 2u);
    EXPECT_TRUE(d.as_dict()->get("Type")->is_name("X"));
    EXPECT_EQ(text_of(dict_from_entries({})), "<<>>");
    EXPECT_TRUE(name_from_bytes(as_bytes("JavaScript")).is_name("JavaScript"));
    EXPECT_TRUE(name_from_bytes({}).is_name(""));
}

// Parses a framed indirect object back with the engine's parser.
Object parse_framed(const Bytes& framed) {
    const std::string_view text = as_text(framed);
    // The first "obj\n" is the one in the header, as endobj comes after the body. For "9 0 obj\n"
    // the body starts at 8.
    const size_t body = text.find("obj\n") + 4;
    auto parsed = parse_object(ByteView(framed).subspan(body));
    EXPECT_TRUE(parsed);
    return parsed ? parsed->second : Object();
}

// For each cipher, strings at any depth and stream data must decrypt under the number of the
// object that holds them, while names, references and numbers stay readable.
TEST(ObjectSerializerEncrypted, EveryStringAndStreamUnderTheObjectKey) {
    const struct {
        Algorithm method;
        size_t key_len;
    } ciphers[] = {{Algorithm::RC4_40, 5},
                   {Algorithm::Rc4_128, 16},
                   {Algorithm::Aes128, 16},
                   {Algorithm::Aes256, 32}};
    // The stale 999 must give way to the encrypted length, and the title shows that strings in a
    // stream's dictionary are encrypted too.
    Dictionary sdict;
    sdict.insert("Length", Object::integer(999));
    sdict.insert("Title", str("in the stream dictionary"));
    Dictionary deep;
    deep.insert("Deep", Object::array({str("deep string"), Object::name("Keep"),
                                       Object::reference(3, 0), Object::real(0.5)}));
    Dictionary top;
    top.insert("T", str("top"));
    top.insert("Extra", Object::dictionary(deep));
    const Bytes content = {'B', 'T', ' ', 'E', 'T', '\n'};

    for (const auto& c : ciphers) {
        SCOPED_TRACE(encryption::algorithm_name(c.method));
        EncryptionWriteHandler h;
        h.method = c.method;
        h.file_key = Bytes(c.key_len, 0x5A);
        // Decryption goes through the reading side with the same key and method, so the writer is
        // not checked against itself.
        encryption::SecurityHandler reader;
        reader.algorithm = c.method;
        reader.key = h.file_key;
        ObjectSerializer s;

        auto framed = s.serialize_indirect_object(9, 0, Object::dictionary(top), h);
        ASSERT_TRUE(framed);
        EXPECT_TRUE(as_text(*framed).starts_with("9 0 obj\n"));
        const Object back = parse_framed(*framed);
        const Bytes* t = back.as_dict()->get("T")->as_string();
        ASSERT_TRUE(t);
        EXPECT_NE(*t, Bytes({'t', 'o', 'p'}));
        EXPECT_EQ(*reader.decrypt(*t, 9, 0), Bytes({'t', 'o', 'p'}));
        // The string lies in an array inside a nested dictionary but still decrypts with 9 0:
        // direct objects have no number of their own and use that of the indirect object around
        // them.
        const Array& arr = *back.as_dict()->get_dict("Extra")->get_array("Deep");
        EXPECT_EQ(as_text(*reader.decrypt(*arr[0].as_string(), 9, 0)), "deep string");
        EXPECT_TRUE(arr[1].is_name("Keep"));
        EXPECT_EQ(arr[2].as_reference(), (ObjectRef{3, 0}));
        // Another object number gives another key (AES-256 keys by file key alone).
        if (c.method != Algorithm::Aes256) {
            EXPECT_NE(*reader.decrypt(*t, 10, 0), Bytes({'t', 'o', 'p'}));
        }

        auto sframed = s.serialize_indirect_object(11, 0, Object::stream(sdict, content), h);
        ASSERT_TRUE(sframed);
        const Object sback = parse_framed(*sframed);
        const Dictionary& sd = *sback.as_dict();
        const int64_t length = *sd.get_integer("Length");
        const std::string_view text = as_text(*sframed);
        const size_t data_at = text.find("stream\n") + 7;
        // Skipping /Length bytes from the start of the data must land exactly on the closing
        // lines, so the length counts the bytes as encrypted.
        ASSERT_EQ(text.substr(data_at + static_cast<size_t>(length)), "\nendstream\nendobj\n");
        const Bytes data(sframed->begin() + static_cast<long>(data_at),
                         sframed->begin() + static_cast<long>(data_at + length));
        EXPECT_EQ(*reader.decrypt(data, 11, 0), content);
        EXPECT_EQ(as_text(*reader.decrypt(*sd.get("Title")->as_string(), 11, 0)),
                  "in the stream dictionary");
        // AES puts a 16-byte IV first and pads the six content bytes to one block of 16, making
        // 32. RC4 keeps the length at 6.
        const size_t expected_length =
            c.method == Algorithm::Aes128 || c.method == Algorithm::Aes256 ? 32 : content.size();
        EXPECT_EQ(static_cast<size_t>(length), expected_length);

        // An empty string: AES gives an IV and one padding block, RC4 nothing.
        auto empty = s.serialize_indirect_object(9, 0, str(""), h);
        ASSERT_TRUE(empty);
        if (c.method == Algorithm::Aes128 || c.method == Algorithm::Aes256) {
            const Object e = parse_framed(*empty);
            EXPECT_EQ(e.as_string()->size(), 32u);
            // Index 8 is the first byte after "9 0 obj\n"; the encrypted bytes are written in hex
            // form.
            EXPECT_EQ(as_text(*empty)[8], '<');
        } else {
            EXPECT_EQ(as_text(*empty), "9 0 obj\n()\nendobj\n");
        }
    }
}

TEST(ObjectSerializerEncrypted, MethodNoneWritesThePlainForm) {
    // A handler left at its defaults selects no cipher, so strings and stream data must come out
    // unchanged.
    EncryptionWriteHandler none;
    Dictionary d;
    d.insert("Length", Object::integer(999));
    const Object stream = Object::stream(d, Bytes{'a', 'b'});
    ObjectSerializer s;
    auto plain_string = s.serialize_indirect_object(1, 0, str("x"), none);
    ASSERT_TRUE(plain_string);
    EXPECT_EQ(as_text(*plain_string), "1 0 obj\n(x)\nendobj\n");
    // The encrypting form always states the length it wrote.
    auto s1 = s.serialize_indirect_object(1, 0, stream, none);
    ASSERT_TRUE(s1);
    EXPECT_EQ(as_text(*s1), "1 0 obj\n<</Length 2>>\nstream\nab\nendstream\nendobj\n");
}

// When the cipher cannot run, the call returns an error naming the object and no bytes at all, so
// plain text cannot end up in the output in place of encrypted text.
TEST(ObjectSerializerEncrypted, CipherFailureFailsTheObjectAndLeaksNoPlaintext) {
    const EncryptionWriteHandler broken[] = {
        {Bytes(16, 1), Algorithm::Aes256},         // AES-256 needs a 32-byte key
        {Bytes(16, 1), static_cast<Algorithm>(9)}, // no such cipher
    };
    ObjectSerializer s;
    for (const EncryptionWriteHandler& h : broken) {
        Dictionary d;
        d.insert("Secret", str("top secret text"));
        auto r = s.serialize_indirect_object(5, 0, Object::dictionary(d), h);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().message().starts_with("Encoding error: cannot encrypt object 5 0: "))
            << r.error().message();
        // Stream data takes the same rule as strings: no fallback to writing it unencrypted.
        auto st = s.serialize_indirect_object(5, 0, Object::stream(Dictionary(), Bytes{'p'}), h);
        ASSERT_FALSE(st);
    }
}

} // namespace
} // namespace pdf_kiln::writer
