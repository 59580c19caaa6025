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

// A file replaced while it is read is judged by the bytes read, which come back with the
// answer, and nothing is kept for it: not under the old file's name, size and time, which the
// old face may take again.
TEST(FaceOutlines, AFileReplacedWhileReadIsJudgedByTheBytesRead) {
    if (!std::filesystem::exists(kSans) || !std::filesystem::exists(kDejaVu))
        GTEST_SKIP() << "Liberation Sans or DejaVu Sans missing";
    namespace fs = std::filesystem;
    TempDir dir;
    const std::string path = dir.file("face.ttf");
    fs::copy_file(kSans, path);
    const fs::file_time_type then = fs::last_write_time(path);
    // An Armenian letter only DejaVu Sans draws, a Latin one both draw.
    const std::vector<char32_t> asked = {U'A', 0x0531};
    const std::vector<char32_t> dejavu_draws = {U'A', 0x0531};
    const std::vector<char32_t> sans_draws = {U'A'};
    auto put_back_sans = [&] {
        fs::copy_file(kSans, path, fs::copy_options::overwrite_existing);
        fs::last_write_time(path, then);
    };
    int reads = 0;
    const FaceFileReader replacing = [&](const std::string& p, uint32_t index) {
        ++reads;
        fs::copy_file(kDejaVu, p, fs::copy_options::overwrite_existing);
        return face_file_bytes(p, index);
    };
    const FaceFileReader plain = [&](const std::string& p, uint32_t index) {
        ++reads;
        return face_file_bytes(p, index);
    };
    for (const bool bytes_wanted : {false, true}) {
        SCOPED_TRACE(bytes_wanted ? "bytes wanted" : "verdicts only");
        put_back_sans();
        reads = 0;
        if (bytes_wanted) {
            // Every verdict kept for the file as it is; the bytes are read anyway.
            EXPECT_EQ(chars_with_outlines(path, 0, asked, plain).chars, sans_draws);
            reads = 0;
        }
        const DrawnChars got = chars_with_outlines(path, 0, asked, replacing, bytes_wanted);
        EXPECT_EQ(got.chars, dejavu_draws);
        ASSERT_TRUE(got.bytes);
        EXPECT_TRUE(*got.bytes == *face_file_bytes(kDejaVu, 0));
        // The old face back as it was: its own verdicts, read afresh unless kept before.
        put_back_sans();
        reads = 0;
        EXPECT_EQ(chars_with_outlines(path, 0, asked, plain).chars, sans_draws);
        EXPECT_EQ(reads, bytes_wanted ? 0 : 1);
    }
}

// Past as many files as are kept, the file asked of least lately gives way to the newest.
TEST(FaceOutlines, TheFileAskedOfLeastLatelyGivesWay) {
    if (!std::filesystem::exists(kSans)) GTEST_SKIP() << "Liberation Sans missing";
    TempDir dir;
    // Links to one face are files of their own by path.
    constexpr int kFiles = 100;
    auto face = [&](int i) { return dir.file("face" + std::to_string(i) + ".ttf"); };
    for (int i = 0; i < kFiles; ++i) std::filesystem::create_symlink(kSans, face(i));
    CountingReader count;
    const std::vector<char32_t> asked = {U'K'};
    // The first file is asked of again after each new one; the second only once.
    for (int i = 0; i < kFiles; ++i) {
        chars_with_outlines(face(i), 0, asked, count.reader());
        chars_with_outlines(face(0), 0, asked, count.reader());
    }
    EXPECT_EQ(count.reads, kFiles);
    // The newest and the one asked of all along are kept; the second was let go.
    for (const int kept : {kFiles - 1, 0})
        EXPECT_EQ(chars_with_outlines(face(kept), 0, asked, count.reader()).chars, asked);
    EXPECT_EQ(count.reads, kFiles);
    EXPECT_EQ(chars_with_outlines(face(1), 0, asked, count.reader()).chars, asked);
    EXPECT_EQ(count.reads, kFiles + 1);
}

// A face that cannot be read draws nothing, not even a space. A file read whole that holds no
// face is kept so for the file as it stands: asked again, it is not read again until the file
// changes. A read that failed may not fail again, and is tried again.
TEST(FaceOutlines, UnreadableFaceDrawsNothing) {
    if (!std::filesystem::exists(kSans)) GTEST_SKIP() << "Liberation Sans missing";
    TempDir dir;
    std::atomic<int> reads{0};
    struct Case {
        const char* label;
        FaceFileReader read;
        bool kept;
    };
    const Case cases[] = {
        {"unreadable",
         [&](const std::string&, uint32_t) -> std::optional<Bytes> {
             ++reads;
             return std::nullopt;
         },
         false},
        {"no face in it",
         [&](const std::string&, uint32_t) -> std::optional<Bytes> {
             ++reads;
             return Bytes{'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'};
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = dir.file(std::string(c.label) + ".ttf");
        std::filesystem::copy_file(kSans, path);
        reads = 0;
        for (const bool bytes_wanted : {false, false, true}) {
            const DrawnChars got = chars_with_outlines(path, 0, {U'A', U' '}, c.read, bytes_wanted);
            EXPECT_TRUE(got.chars.empty());
            EXPECT_FALSE(got.bytes);
        }
        EXPECT_EQ(reads, c.kept ? 1 : 3);
        // Another face index of the file is a face of its own.
        EXPECT_TRUE(chars_with_outlines(path, 1, {U'A'}, c.read).chars.empty());
        EXPECT_EQ(reads, c.kept ? 2 : 4);
        // The file changed is read again, and judged by what it holds now.
        std::filesystem::resize_file(path, std::filesystem::file_size(path) + 4);
        EXPECT_EQ(chars_with_outlines(path, 0, {U'A', U' '}, face_file_bytes).chars,
                  (std::vector<char32_t>{U'A', U' '}));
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
