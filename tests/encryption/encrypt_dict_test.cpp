/*
 * Exercises the two steps that come before any key is derived: parse_encrypt_dict turns the
 * /Encrypt object into a record or an invalid-PDF error, and select_algorithm maps that record to
 * a cipher or an unsupported-feature error. Most tests start from a complete dictionary and
 * change, drop or add entries, with crypt filters supplied where version 4 needs them. Selection
 * works on parsed output, so the tests assert the parse first. The log counts as a result too,
 * because odd but usable combinations are reported there.
 */
#include "encryption/encrypt_dict.hpp"

#include <gtest/gtest.h>

#include "log.hpp"

namespace pdf_kiln::encryption {
namespace {

// Contains every entry the parser insists on, so a test that changes one of them knows which one
// caused the outcome. It has no crypt filters, and V and R are not checked against each other.
Dictionary base_dict(int64_t v, int64_t r) {
    Dictionary d;
    d.insert("Filter", Object::name("Standard"));
    d.insert("V", Object::integer(v));
    d.insert("R", Object::integer(r));
    d.insert("O", Object::string(Bytes(32, 1)));
    d.insert("U", Object::string(Bytes(32, 2)));
    // This is 2^32 - 4, the unsigned spelling of the permissions. Keeping the low 32 bits as a
    // signed number gives -4.
    d.insert("P", Object::integer(4294967292));
    return d;
}

// Yields the value of /CF with a single filter named StdCF. The caller still has to point /StmF or
// /StrF at that name for the filter to take effect.
Dictionary crypt_filters(const std::string& cfm) {
    Dictionary std_cf;
    std_cf.insert("CFM", Object::name(cfm));
    Dictionary cf;
    cf.insert("StdCF", Object::dictionary(std_cf));
    return cf;
}

TEST(ParseEncryptDict, ReadsFieldsAndLow32Bits) {
    Dictionary d = base_dict(2, 3);
    d.insert("Length", Object::integer(128));
    d.insert("EncryptMetadata", Object::boolean(false));
    d.insert("SubFilter", Object::name("adbe.pkcs7.s3"));
    d.insert("OE", Object::integer(5)); // wrong type: treated as absent
    d.insert("Perms", Object::string("perm"));
    auto e = parse_encrypt_dict(Object::dictionary(d));
    ASSERT_TRUE(e);
    EXPECT_EQ(as_text(e->Filter), "Standard");
    EXPECT_EQ(e->V, 2);
    EXPECT_EQ(e->R, 3);
    EXPECT_EQ(e->P, -4);
    EXPECT_EQ(e->Length, 128);
    EXPECT_FALSE(e->EncryptMetadata);
    // The integer given for /OE is dropped without an error, unlike a wrong type in a required
    // entry, which fails the parse.
    EXPECT_FALSE(e->OE);
    EXPECT_EQ(e->Perms, Bytes({'p', 'e', 'r', 'm'}));
    EXPECT_FALSE(e->file_key);
    EXPECT_FALSE(e->streams_identity);
    // A stream's dictionary serves as well.
    EXPECT_TRUE(parse_encrypt_dict(Object::stream(d, Bytes{})));
}

// Each case spoils exactly one required entry, by removal or by a wrong type, and both count as
// missing. Even a real number with a whole value, such as 4.0 for /V, is not accepted as an
// integer.
TEST(ParseEncryptDict, FirstMissingEntryIsReported) {
    struct Case {
        const char* key;
        Object replacement; // null removes the key
        const char* text;
    };
    const Case cases[] = {
        {"Filter", Object::string("Standard"), "Encrypt dictionary missing /Filter"},
        {"V", Object::real(4.0), "Encrypt dictionary missing /V"},
        {"R", Object(), "Encrypt dictionary missing /R"},
        {"O", Object::name("O"), "Encrypt dictionary missing /O"},
        {"U", Object(), "Encrypt dictionary missing /U"},
        {"P", Object::real(-4), "Encrypt dictionary missing /P"},
    };
    for (const auto& c : cases) {
        // Built anew for each case, so that damage from one does not carry over to the next.
        Dictionary d = base_dict(4, 4);
        if (c.replacement.is_null())
            d.remove(c.key);
        else
            d.insert(c.key, c.replacement);
        auto e = parse_encrypt_dict(Object::dictionary(d));
        ASSERT_FALSE(e) << c.key;
        EXPECT_EQ(e.error(), PdfError::invalid_pdf(c.text));
    }
    auto not_dict = parse_encrypt_dict(Object::array({}));
    ASSERT_FALSE(not_dict);
    EXPECT_EQ(not_dict.error(), PdfError::invalid_pdf("Encrypt entry is not a dictionary"));
}

// Covers three outcomes: a regular pair of version and revision, an odd pair that still gets a
// cipher with a log line, and a pair that is refused.
TEST(SelectAlgorithm, Table) {
    struct Case {
        int64_t v, r;
        std::optional<std::string> cfm; // with /StmF /StdCF
        std::optional<Algorithm> expected;
        // Has a second use when no cipher is expected: it is then the full text of the error and
        // not a part of a log line.
        const char* log; // substring of the expected log line, or ""
    };
    // Refusals come in two kinds. Revisions outside 2 to 6, here 1, 7 and 99, are reported as an
    // unsupported revision even where the version is usable. A known revision with a version that
    // does not fit, such as V=5 with R=4, is reported as an unsupported version.
    const Case cases[] = {
        {1, 2, {}, Algorithm::RC4_40, ""},
        {1, 3, {}, Algorithm::RC4_40, "Non-standard encryption V=1, R=3, using RC4-40"},
        {2, 3, {}, Algorithm::Rc4_128, ""},
        {2, 4, {}, Algorithm::Rc4_128, "Non-standard encryption V=2, R=4, using RC4-128"},
        {4, 4, "V2", Algorithm::Rc4_128, "V=4 R=4: CFM=V2 → RC4-128"},
        {4, 4, "AESV2", Algorithm::Aes128, ""},
        {4, 4, "Weird", Algorithm::Aes128, "V=4 R=4: unknown CFM 'Weird', falling back to AES-128"},
        {5, 5, {}, Algorithm::Aes256, ""},
        {5, 6, {}, Algorithm::Aes256, ""},
        {3, 3, {}, std::nullopt, "Unsupported encryption version V=3, R=3"},
        {5, 4, {}, std::nullopt, "Unsupported encryption version V=5, R=4"},
        {7, 6, {}, std::nullopt, "Unsupported encryption version V=7, R=6"},
        {0, 2, {}, std::nullopt, "Unsupported encryption version V=0, R=2"},
        {2, 99, {}, std::nullopt, "Unsupported security handler revision R=99 (V=2)"},
        {1, 1, {}, std::nullopt, "Unsupported security handler revision R=1 (V=1)"},
        {5, 7, {}, std::nullopt, "Unsupported security handler revision R=7 (V=5)"},
    };
    for (const auto& c : cases) {
        Dictionary d = base_dict(c.v, c.r);
        if (c.cfm) {
            d.insert("CF", Object::dictionary(crypt_filters(*c.cfm)));
            d.insert("StmF", Object::name("StdCF"));
            d.insert("StrF", Object::name("StdCF"));
        }
        auto e = parse_encrypt_dict(Object::dictionary(d));
        ASSERT_TRUE(e);
        // Started after parsing, so the records examined below come from the selection alone.
        log::Capture cap;
        auto a = select_algorithm(*e);
        if (c.expected) {
            ASSERT_TRUE(a) << c.v << " " << c.r;
            EXPECT_EQ(*a, *c.expected);
            // An empty string demands complete silence: a regular combination must not log
            // anything.
            if (*c.log)
                EXPECT_TRUE(cap.contains(c.log)) << c.log;
            else
                EXPECT_TRUE(cap.records().empty());
        } else {
            ASSERT_FALSE(a);
            EXPECT_EQ(a.error(), PdfError::unsupported(c.log));
        }
    }
}

TEST(SelectAlgorithm, CryptFilterNamesAndIdentity) {
    // No /CF, /StmF naming a filter /CF lacks: AES-128, streams and strings encrypted.
    Dictionary missing = base_dict(4, 4);
    missing.insert("StmF", Object::name("Other"));
    missing.insert("StrF", Object::name("Other"));
    auto e = parse_encrypt_dict(Object::dictionary(missing));
    ASSERT_TRUE(e);
    // An unknown filter name is not taken for Identity, so the data still counts as encrypted and
    // the fallback cipher applies.
    EXPECT_EQ(*select_algorithm(*e), Algorithm::Aes128);
    EXPECT_FALSE(e->streams_identity);
    EXPECT_FALSE(e->strings_identity);

    // /StmF left out means Identity: streams stay clear; strings follow /StrF's method.
    Dictionary clear_streams = base_dict(4, 4);
    clear_streams.insert("CF", Object::dictionary(crypt_filters("V2")));
    clear_streams.insert("StrF", Object::name("StdCF"));
    e = parse_encrypt_dict(Object::dictionary(clear_streams));
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->streams_identity);
    EXPECT_FALSE(e->strings_identity);
    // The streams name no method here, so the cipher has to come from the string filter, whose CFM
    // is V2.
    EXPECT_EQ(*select_algorithm(*e), Algorithm::Rc4_128);

    Dictionary identity = base_dict(4, 4);
    identity.insert("StmF", Object::name("Identity"));
    identity.insert("StrF", Object::name("Identity"));
    e = parse_encrypt_dict(Object::dictionary(identity));
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->streams_identity);
    EXPECT_TRUE(e->strings_identity);
    // A cipher is still returned although neither strings nor streams use it by default.
    EXPECT_EQ(*select_algorithm(*e), Algorithm::Aes128);

    // Revisions before crypt filters never use Identity.
    e = parse_encrypt_dict(Object::dictionary(base_dict(2, 3)));
    ASSERT_TRUE(e);
    // The dictionary has no /StmF, which in version 4 would mean Identity. With version 2 the same
    // absence must leave both flags off.
    EXPECT_FALSE(e->streams_identity || e->strings_identity);
}

} // namespace
} // namespace pdf_kiln::encryption
