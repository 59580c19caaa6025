/*
 * Checks four lookups: from a font name to a CID collection, from a CMap name and ordering to a
 * legacy encoding, from a CID to a Unicode code point, and from a one-byte code in a named
 * encoding to text. Most tests run a table of cases through one function, and an empty optional
 * stands for "no answer", which is tested as carefully as the hits. The CID tests build their
 * system info through one helper, then probe table entries, the upper bounds and the CIDs that
 * pass through unchanged. One test measures agreement with tables read from disk and is skipped
 * where they are not installed.
 */
#include "fonts/predefined_cidfont.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "fonts/font_data.hpp"
#include "log.hpp"

namespace pdf_kiln::fonts {
namespace {

// Registry and supplement stay fixed, so a difference between two results can come only from the
// ordering, the CMap name or the CID.
CIDSystemInfo info(std::string ordering) {
    return CIDSystemInfo{"Adobe", std::move(ordering), 0};
}

TEST(PredefinedCMaps, NamesAndCollectionGuesses) {
    // An assertion, because front() and back() below are undefined on an empty list.
    ASSERT_EQ(predefined_cmap_names().size(), 96u);
    EXPECT_EQ(predefined_cmap_names().front(), "Identity-H");
    EXPECT_EQ(predefined_cmap_names().back(), "KSCpc-EUC-H");

    // A six-capital subset tag and a trailing CMap name do not hinder the guess:
    // "XYZABC+Batang-UniKS-UCS2-H" gives Korea1. A style suffix is no CMap name, so "Batang-Bold"
    // gives nothing.
    struct Case {
        const char* name;
        std::optional<CidCollection> collection;
    } cases[] = {
        {"ABCDEF+Ryumin-Light-90ms-RKSJ-H", CidCollection::AdobeJapan1},
        {"BatangChe", CidCollection::AdobeKorea1},
        {"XYZABC+Batang-UniKS-UCS2-H", CidCollection::AdobeKorea1},
        {"Batang-Bold", std::nullopt},
        {"SimSun,Bold", std::nullopt},
        {"Abcdef+SimSun", std::nullopt}, // not a subset tag, so it stays
        {"SimSun-UniGB-UCS2-H", CidCollection::AdobeGB1},
        {"AdobeSongStd-Light", CidCollection::AdobeGB1},
        {"AdobeSongStd-Bold", CidCollection::AdobeCNS1},
        {"HeiseiKakuGoStd-W5", CidCollection::AdobeCNS1},
        {"MSung-Light-H", CidCollection::AdobeCNS1}, // "-H" is a predefined CMap name too
        {"KozMinPro-Regular-UniJIS-UCS2-HW-H", CidCollection::AdobeJapan1},
        {"simsun", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(guess_cid_collection(c.name), c.collection) << c.name;
    EXPECT_EQ(cid_collection_name(CidCollection::AdobeCNS1), "AdobeCNS1");
}

TEST(PredefinedCMaps, LegacyEncodings) {
    using L = LegacyEncoding;
    // Some CMap names settle the encoding alone, others need the ordering: "EUC-H" is GBK under
    // GB1, EUC-JP under Japan1 and nothing without an ordering.
    struct Case {
        const char* cmap;
        std::optional<std::string_view> ordering;
        std::optional<L> encoding;
    } cases[] = {
        {"GBK-EUC-H", std::nullopt, L::Gbk},
        {"GBpc-EUC-V", std::nullopt, L::Gbk},
        {"GBT-EUC-H", std::nullopt, L::Gbk},
        {"EUC-H", "GB1", L::Gbk},
        {"EUC-H", "Japan1", L::EucJp},
        {"EUC-H", std::nullopt, std::nullopt},
        {"ETen-B5-H", std::nullopt, L::Big5},
        {"CNS-EUC-H", std::nullopt, L::Big5},
        {"EUC-V", "CNS1", L::Big5},
        {"KSC-EUC-H", "Korea1", L::EucKr},
        {"KSC-EUC-H", std::nullopt, std::nullopt},
        {"90ms-RKSJ-H", "Japan1", std::nullopt},
        {"Identity-H", "Identity", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(legacy_encoding_for_cmap(c.cmap, c.ordering), c.encoding) << c.cmap;
    EXPECT_EQ(legacy_encoding_name(L::EucKr), "EUC-KR");
}

TEST(CidToUnicode, CollectionsBoundsAndPassThrough) {
    const CIDSystemInfo japan1 = info("Japan1");
    EXPECT_EQ(cid_to_unicode("UniJIS-UCS2-H", &japan1, 843), 0x3042u);
    // 0x10000 + 843 is 66379, far above the Japan1 bound of 23059, so this answers only if the CID
    // is cut to 16 bits before the bound is checked.
    EXPECT_EQ(cid_to_unicode("90ms-RKSJ-H", &japan1, 0x10000 + 843), 0x3042u); // low 16 bits only
    EXPECT_EQ(cid_to_unicode("H", &japan1, 34), 0x41u);                        // proportional A
    {
        // The capture must exist before the lookup whose message it counts.
        log::Capture cap;
        EXPECT_EQ(cid_to_unicode("H", &japan1, 23060), std::nullopt);
        EXPECT_EQ(cap.count(log::Level::Debug, "CID 23060 exceeds max 23059 for ordering 'Japan1'"),
                  1u);
    }
    const CIDSystemInfo korea1 = info("Korea1");
    EXPECT_EQ(cid_to_unicode("KSC-EUC-H", &korea1, 1), 0x20u);

    const CIDSystemInfo gb1 = info("GB1");
    // 30284 is 0x764C, inside the ideograph block where GB1 misses pass through, so an empty
    // result shows that the bound takes precedence over the pass-through.
    EXPECT_EQ(cid_to_unicode("GBK-EUC-H", &gb1, 30284), std::nullopt); // above the GB1 bound
    EXPECT_TRUE(cid_to_unicode("GBK-EUC-H", &gb1, 30283).has_value());
    // Entries above the BMP.
    const CIDSystemInfo cns1 = info("CNS1");
    EXPECT_EQ(cid_to_unicode("UniCNS-UTF16-H", &cns1, 14000), 0x200CCu);

    const CIDSystemInfo identity = info("Identity");
    // The Identity ordering names no character collection, so 0x41 must not be taken for the
    // letter A; missing system info gives the same answer.
    EXPECT_EQ(cid_to_unicode("Identity-H", &identity, 0x41), std::nullopt);
    EXPECT_EQ(cid_to_unicode("Identity-H", nullptr, 0x41), std::nullopt);
    const CIDSystemInfo persian = info("Persian");
    // Orderings such as Persian pass a CID through as its own code point, but only for Arabic
    // characters: 0x0627 comes back, Latin 0x0041 does not.
    EXPECT_EQ(cid_to_unicode("Identity-H", &persian, 0x0627), 0x0627u);
    EXPECT_EQ(cid_to_unicode("Identity-H", &persian, 0x0041), std::nullopt);
    const CIDSystemInfo arabic = info("Arabic");
    EXPECT_EQ(cid_to_unicode("Identity-H", &arabic, 0xFEFC), 0xFEFCu);
}

TEST(CidToUnicode, MissesPassThroughOnlyInTheCollectionsBlocks) {
    // CIDs that the GB1 table lacks: inside an ideograph block they pass through as themselves,
    // elsewhere they give nothing; the CMap name never matters.
    const CIDSystemInfo gb1 = info("GB1");
    // Both samples are searched for instead of written down, so the test still holds if the table
    // gains or loses entries.
    std::optional<uint32_t> inside, outside;
    for (uint32_t cid = 1; cid <= 30283 && (!inside || !outside); ++cid) {
        // The size check must come first, as it keeps the index inside the array. A CID past the
        // end counts as lacking, just like a zero entry.
        if (cid < data::cid_gb1.size && data::cid_gb1.bmp[cid] != 0) continue;
        // These ranges must match the blocks the lookup uses for GB1. Until both samples are
        // found, a later miss of the same kind replaces the earlier one.
        const bool in_block = (cid >= 0x2E80 && cid <= 0x2EFF) ||
                              (cid >= 0x3000 && cid <= 0x303F) ||
                              (cid >= 0x3400 && cid <= 0x4DBF) || (cid >= 0x4E00 && cid <= 0x9FFF);
        (in_block ? inside : outside) = cid;
    }
    ASSERT_TRUE(inside && outside);
    EXPECT_EQ(cid_to_unicode("GBK-EUC-H", &gb1, *inside), *inside);
    EXPECT_EQ(cid_to_unicode("UniGB-UCS2-H", &gb1, *inside), *inside);
    EXPECT_EQ(cid_to_unicode("GBK-EUC-H", &gb1, *outside), std::nullopt);
    EXPECT_EQ(data::cid_gb1.entry_count + data::cid_cns1.entry_count +
                      data::cid_japan1.entry_count + data::cid_korea1.entry_count >
                  80000u,
              true);
}

// Our tables come from Adobe's Unicode CMaps; poppler-data also ships CID-to-Unicode tables of
// its own making. The two should agree almost everywhere both define a CID (they differ where a
// CID has several code points and each picks one).
TEST(CidToUnicode, AgreesWithPopplerData) {
    struct Case {
        const char* file;
        const char* ordering;
        double min_agreement;
    } cases[] = {
        {"Adobe-GB1", "GB1", 0.99},
        {"Adobe-CNS1", "CNS1", 0.97},
        {"Adobe-Japan1", "Japan1", 0.97},
        {"Adobe-Korea1", "Korea1", 0.99},
    };
    for (const Case& c : cases) {
        std::ifstream in(std::string("/usr/share/poppler/cidToUnicode/") + c.file);
        // The skip ends the whole test at the first file that cannot be opened, so later
        // collections are not compared either.
        if (!in) GTEST_SKIP() << "poppler-data is not installed";
        const CIDSystemInfo ci = info(c.ordering);
        std::string line;
        uint32_t cid = 0;
        size_t both = 0, agree = 0;
        // The line's position is the CID, starting at 0. The count advances in the loop header so
        // that lines left by continue are still counted.
        for (; std::getline(in, line); ++cid) {
            // An empty line must be caught here because std::stoul throws when it finds no digits.
            const uint32_t theirs = line.empty() ? 0 : uint32_t(std::stoul(line, nullptr, 16));
            if (theirs == 0) continue;
            auto ours = cid_to_unicode("", &ci, cid);
            if (!ours) continue;
            ++both;
            agree += *ours == theirs;
        }
        // A high ratio means little over a few CIDs, so the overlap needs a floor too. With 20000
        // shared CIDs, a minimum of 0.97 lets 600 differ.
        EXPECT_GT(both, 15000u) << c.file;
        EXPECT_GE(double(agree) / double(both), c.min_agreement) << c.file;
    }
}

TEST(NamedEncodings, Tables) {
    using OptText = std::optional<std::string>;
    struct Case {
        const char* name;
        uint8_t code;
        // No text differs from a text holding one NUL, which is why code 0x00 is built with an
        // explicit length: a plain literal would end at the NUL and be empty.
        OptText text;
    } cases[] = {
        {"WinAnsiEncoding", 0x81, {}},
        {"WinAnsiEncoding", 0xA0, "\u00A0"},
        {"WinAnsiEncoding", 0x80, "\u20AC"},
        {"WinAnsiEncoding", 0x9F, "\u0178"},
        {"WinAnsiEncoding", 0x7F, {}},
        {"WinAnsiEncoding", 0x1F, {}},
        {"StandardEncoding", 0x27, "\u2019"},
        {"StandardEncoding", 0x60, "`"},
        {"StandardEncoding", 0xAE, "\uFB01"},
        {"StandardEncoding", 0xFB, "\u00DF"},
        {"StandardEncoding", 0xB0, {}},
        {"StandardEncoding", 0xA0, {}},
        {"MacRomanEncoding", 0x80, "\u00C4"},
        {"MacRomanEncoding", 0xBD, "\u2126"},
        {"MacRomanEncoding", 0xC6, "\u2206"},
        {"MacRomanEncoding", 0xDB, "\u20AC"},
        {"MacRomanEncoding", 0xF0, "\uF8FF"},
        {"MacRomanEncoding", 0x7F, {}},
        {"PDFDocEncoding", 0x00, std::string(1, '\0')},
        {"PDFDocEncoding", 0x18, "\x18"},
        {"PDFDocEncoding", 0x8D, "\""},
        {"PDFDocEncoding", 0x8E, "\""},
        {"PDFDocEncoding", 0x80, "\u2022"},
        {"PDFDocEncoding", 0x9E, "\u017E"},
        {"PDFDocEncoding", 0x9F, {}},
        {"PDFDocEncoding", 0xAD, "\u00AD"},
        {"MacExpertEncoding", 0x41, "A"},
        {"Unknown", 0x7F, "\x7F"},
        {"Unknown", 0xE9, {}},
        {"Unknown", 0x1F, {}},
    };
    // The code is printed as an int because a uint8_t would be streamed as a raw character.
    for (const Case& c : cases)
        EXPECT_EQ(named_encoding_text(c.name, c.code), c.text) << c.name << " " << int(c.code);
}

} // namespace
} // namespace pdf_kiln::fonts
