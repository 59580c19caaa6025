// The string helpers over ICU's C functions give what ICU's own string class gave the engine
// before: the same UTF-8 and UTF-16 conversions (ill-formed input included), root-locale case
// mappings, case folding and normalisation, on texts short and long enough to need a second pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "util/libicuuc.hpp"

namespace pdf_kiln::util {
namespace {

std::u16string of(const icu::UnicodeString& s) {
    return std::u16string(s.getBuffer(), size_t(s.length()));
}

icu::UnicodeString string_of(std::u16string_view s) {
    return icu::UnicodeString(s.data(), int32_t(s.size()));
}

std::vector<std::string> sample_texts() {
    std::vector<std::string> texts = {
        "",
        "Plain ASCII 123",
        "Straße GROSS",
        "İSTANBUL ıi",
        "ΣΑΣ ΟΔΟΣ σς",
        "ǅǈǋ ﬃ ŉ ΐ",
        "Ä vs A\xCC\x88, ｆｕｌｌ ①",
        "한국어 ᄀ\xE1\x85\xA1",
        "\xF0\x9F\x98\x80 emoji \xF0\x90\x90\x80",
        "bad \xC3 lead",
        "encoded surrogate \xED\xA0\x80 here",
        "\xFF\xFE stray bytes \x80",
        "overlong \xC0\xAF slash",
    };
    // Long texts whose mappings grow past any first guess: "ß" doubles in upper case, "ŉ" and
    // "ΐ" grow to two and three code units.
    std::string grow;
    for (int i = 0; i < 1500; ++i) grow += "ßŉΐ";
    texts.push_back(grow);
    std::string mixed;
    for (int i = 0; i < 800; ++i) mixed += "Ab\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xC3";
    texts.push_back(mixed);
    return texts;
}

TEST(IcuStrings, ConversionsMatchTheStringClass) {
    for (const std::string& text : sample_texts()) {
        SCOPED_TRACE(text.substr(0, 40));
        const icu::UnicodeString reference = icu::UnicodeString::fromUTF8(text);
        const std::u16string utf16 = utf16_of(text);
        EXPECT_EQ(utf16, of(reference));
        std::string ours = "kept ";
        append_utf8(ours, utf16);
        std::string theirs = "kept ";
        reference.toUTF8String(theirs);
        EXPECT_EQ(ours, theirs);
    }
    // Unpaired surrogates on the way out, as a lone lead, a lone trail and a reversed pair.
    const std::u16string broken = {u'a', 0xD800, u'b', 0xDC00, 0xDC00, 0xD800};
    std::string ours, theirs;
    append_utf8(ours, broken);
    string_of(broken).toUTF8String(theirs);
    EXPECT_EQ(ours, theirs);
}

TEST(IcuStrings, CaseMappingAndNormalisationMatchTheStringClass) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc_form = icu::Normalizer2::getNFCInstance(status);
    const icu::Normalizer2* nfkc_form = icu::Normalizer2::getNFKCInstance(status);
    ASSERT_TRUE(U_SUCCESS(status));
    for (const std::string& text : sample_texts()) {
        SCOPED_TRACE(text.substr(0, 40));
        const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
        const std::u16string utf16 = utf16_of(text);
        EXPECT_EQ(lower_case(utf16), of(icu::UnicodeString(u).toLower(icu::Locale::getRoot())));
        EXPECT_EQ(upper_case(utf16), of(icu::UnicodeString(u).toUpper(icu::Locale::getRoot())));
        EXPECT_EQ(fold_case(utf16), of(icu::UnicodeString(u).foldCase()));
        std::string lowered;
        icu::UnicodeString(u).toLower(icu::Locale::getRoot()).toUTF8String(lowered);
        EXPECT_EQ(lower_case_utf8(text), lowered);
        std::string raised;
        icu::UnicodeString(u).toUpper(icu::Locale::getRoot()).toUTF8String(raised);
        EXPECT_EQ(upper_case_utf8(text), raised);
        std::string folded;
        icu::UnicodeString(u).foldCase().toUTF8String(folded);
        EXPECT_EQ(fold_case_utf8(text), folded);

        UErrorCode s = U_ZERO_ERROR;
        const icu::UnicodeString composed = nfc_form->normalize(u, s);
        ASSERT_TRUE(U_SUCCESS(s));
        EXPECT_EQ(nfc(utf16), std::optional(of(composed)));
        const icu::UnicodeString compatible = nfkc_form->normalize(u, s);
        ASSERT_TRUE(U_SUCCESS(s));
        EXPECT_EQ(nfkc(utf16), std::optional(of(compatible)));
    }
}

TEST(IcuStrings, CodePointsAppendAsTheStringClassAppendsThem) {
    std::u16string ours;
    icu::UnicodeString theirs;
    for (const char32_t c : {U'A', char32_t(0xE9), char32_t(0xD800), char32_t(0xDFFF),
                             char32_t(0xFFFF), char32_t(0x10000), char32_t(0x1F600),
                             char32_t(0x10FFFF), char32_t(0x110000), char32_t(0xFFFFFFFF)}) {
        append_utf16(ours, c);
        theirs.append(UChar32(c));
        EXPECT_EQ(ours, of(theirs)) << std::hex << uint32_t(c);
    }
}

} // namespace
} // namespace pdf_kiln::util
