#include "rendering/face_outlines.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "rendering/fallback_fonts.hpp"
#include "support/tools.hpp"

namespace {

using namespace pdf_kiln;
using namespace pdf_kiln::rendering;
using kiln_test::TempDir;

const std::string kSans = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A reader that counts its reads.
struct CountingReader {
    std::atomic<int> reads{0};
    FaceFileReader reader() {
        return [this](const std::string& path, uint32_t index) {
            ++reads;
            return face_file_bytes(path, index);
        };
    }
};

// A face file's verdicts are worked out once: asked again, the same answer comes without a
// read; a character not asked before, or the file replaced, reads it again.
TEST(FaceOutlines, VerdictsAreKeptPerFaceFile) {
    if (!std::filesystem::exists(kSans) || !std::filesystem::exists(kDejaVu))
        GTEST_SKIP() << "Liberation Sans or DejaVu Sans missing";
    TempDir dir;
    const std::string path = dir.file("face.ttf");
    std::filesystem::copy_file(kSans, path);
    CountingReader count;
    // Latin letters it draws, a space that draws no ink, a Han ideograph and a Devanagari
    // letter it lacks.
    const std::vector<char32_t> asked = {U'A', U'b', U' ', 0x4E00, 0x0928};
    const std::vector<char32_t> drawn = {U'A', U'b', U' '};

    const DrawnChars first = chars_with_outlines(path, 0, asked, count.reader());
    EXPECT_EQ(first.chars, drawn);
    EXPECT_EQ(count.reads, 1);
    // The bytes read come back, so the caller does not read them again.
    ASSERT_TRUE(first.bytes);
    EXPECT_TRUE(*first.bytes == *face_file_bytes(path, 0));

    const DrawnChars again = chars_with_outlines(path, 0, asked, count.reader());
    EXPECT_EQ(again.chars, drawn);
    EXPECT_EQ(count.reads, 1);
    EXPECT_FALSE(again.bytes);

    // A character never asked of the file reads it once more, and is kept in turn.
    const std::vector<char32_t> more = {U'A', U'z'};
    EXPECT_EQ(chars_with_outlines(path, 0, more, count.reader()).chars, more);
    EXPECT_EQ(count.reads, 2);
    EXPECT_EQ(chars_with_outlines(path, 0, more, count.reader()).chars, more);
    EXPECT_EQ(count.reads, 2);

    // The file replaced by another face is another file: its verdicts are its own.
    std::filesystem::copy_file(kDejaVu, path, std::filesystem::copy_options::overwrite_existing);
    const DrawnChars replaced = chars_with_outlines(path, 0, asked, count.reader());
    EXPECT_EQ(count.reads, 3);
    EXPECT_TRUE(replaced.bytes);
}

// Past as many files as are kept, the file kept longest gives way to the newest.
TEST(FaceOutlines, TheFileKeptLongestGivesWay) {
    if (!std::filesystem::exists(kSans)) GTEST_SKIP() << "Liberation Sans missing";
    TempDir dir;
    // Links to one face are files of their own by path.
    constexpr int kFiles = 100;
    for (int i = 0; i < kFiles; ++i)
        std::filesystem::create_symlink(kSans, dir.file("face" + std::to_string(i) + ".ttf"));
    CountingReader count;
    const std::vector<char32_t> asked = {U'K'};
    for (int i = 0; i < kFiles; ++i)
        chars_with_outlines(dir.file("face" + std::to_string(i) + ".ttf"), 0, asked,
                            count.reader());
    EXPECT_EQ(count.reads, kFiles);
    // The newest is kept; the first asked was let go.
    EXPECT_EQ(chars_with_outlines(dir.file("face99.ttf"), 0, asked, count.reader()).chars, asked);
    EXPECT_EQ(count.reads, kFiles);
    EXPECT_EQ(chars_with_outlines(dir.file("face0.ttf"), 0, asked, count.reader()).chars, asked);
    EXPECT_EQ(count.reads, kFiles + 1);
}

// A face that cannot be read draws nothing, not even a space, and no verdict is kept for it.
TEST(FaceOutlines, UnreadableFaceDrawsNothingAndIsAskedAgain) {
    if (!std::filesystem::exists(kSans)) GTEST_SKIP() << "Liberation Sans missing";
    TempDir dir;
    const std::string path = dir.file("face.ttf");
    std::filesystem::copy_file(kSans, path);
    std::atomic<int> reads{0};
    struct Case {
        const char* label;
        FaceFileReader read;
    };
    const Case cases[] = {
        {"unreadable",
         [&](const std::string&, uint32_t) -> std::optional<Bytes> {
             ++reads;
             return std::nullopt;
         }},
        {"no face in it",
         [&](const std::string&, uint32_t) -> std::optional<Bytes> {
             ++reads;
             return Bytes{'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'};
         }},
    };
    for (const Case& c : cases) {
        reads = 0;
        for (int round = 0; round < 2; ++round) {
            const DrawnChars got = chars_with_outlines(path, 0, {U'A', U' '}, c.read);
            EXPECT_TRUE(got.chars.empty()) << c.label;
            EXPECT_FALSE(got.bytes) << c.label;
        }
        EXPECT_EQ(reads, 2) << c.label;
    }
}

// Threads asking of one face at once all get its verdict.
TEST(FaceOutlines, ThreadsAskingAtOnceAgree) {
    if (!std::filesystem::exists(kSans)) GTEST_SKIP() << "Liberation Sans missing";
    TempDir dir;
    const std::string path = dir.file("face.ttf");
    std::filesystem::copy_file(kSans, path);
    CountingReader count;
    const std::vector<char32_t> asked = {U'Q', 0x4E00, U'7'};
    std::vector<std::vector<char32_t>> got(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < got.size(); ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i)
                got[t] = chars_with_outlines(path, 0, asked, count.reader()).chars;
        });
    for (auto& t : threads) t.join();
    for (const auto& g : got) EXPECT_EQ(g, (std::vector<char32_t>{U'Q', U'7'}));
    // Each thread reads at most until the first verdicts are kept.
    EXPECT_LE(count.reads, int(got.size()));
    EXPECT_GE(count.reads, 1);
}

} // namespace
