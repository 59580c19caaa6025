// A file read through FileSource answers every read and seek as the same bytes in memory do,
// whether a seek moves the position or leaves it where the last read put it.
#include "cfb/byte_source.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/tools.hpp"

namespace {

using office_kiln::cfb::FileSource;
using office_kiln::cfb::MemorySource;
using pdf_kiln::SeekPos;

TEST(CfbByteSource, AFileReadsAndSeeksAsTheSameBytesInMemory) {
    std::string text(3000, '\0');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 31 + i / 256);
    kiln_test::TempDir dir;
    const std::string path = dir.file("source.bin");
    kiln_test::write_file(path, text);
    auto file = FileSource::open(path);
    ASSERT_TRUE(file);
    MemorySource memory(std::vector<uint8_t>(text.begin(), text.end()));

    struct Step {
        std::optional<SeekPos> seek; // then a read of `read` bytes
        size_t read;
    };
    const Step steps[] = {
        {std::nullopt, 512},                // from the start
        {SeekPos::at(512), 512},            // to where the last read ended
        {SeekPos::from_current(0), 100},    // staying put
        {SeekPos::at(2048), 512},           // a jump forward
        {SeekPos::at(1024), 512},           // and back
        {SeekPos::at(1536), 512},           // in place again after the jump back
        {SeekPos::from_end(-100), 512},     // a short read at the end
        {SeekPos::at(3000), 512},           // in place at the end: nothing to read
        {SeekPos::from_current(-2000), 64}, // backwards from the current position
        {SeekPos::at(5000), 16},            // past the end
        {SeekPos::at(0), 3000},             // the whole file after that
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        if (steps[i].seek) {
            const auto f = (*file)->seek(*steps[i].seek);
            const auto m = memory.seek(*steps[i].seek);
            ASSERT_TRUE(f && m);
            EXPECT_EQ(*f, *m);
        }
        std::vector<uint8_t> fb(steps[i].read), mb(steps[i].read);
        const auto fn = (*file)->read(fb);
        const auto mn = memory.read(mb);
        ASSERT_TRUE(fn && mn);
        ASSERT_EQ(*fn, *mn);
        fb.resize(*fn);
        mb.resize(*mn);
        EXPECT_EQ(fb, mb);
    }
    // A seek before the start fails and leaves the position where it was.
    ASSERT_TRUE((*file)->seek(SeekPos::at(10)));
    EXPECT_FALSE((*file)->seek(SeekPos::from_current(-11)));
    std::vector<uint8_t> b(4);
    ASSERT_TRUE((*file)->read(b));
    EXPECT_EQ(std::string(b.begin(), b.end()), text.substr(10, 4));
}

} // namespace
