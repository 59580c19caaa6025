#include "cfb/compound_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <fmt/format.h>

#include "support/cfb_builder.hpp"

namespace {

using kiln_test::build_cfb;
using kiln_test::bytes_of;
using kiln_test::CfbLayout;
using office_kiln::CfbError;
using office_kiln::cfb::CompoundFile;
using office_kiln::cfb::EntryType;

constexpr uint32_t kEnd = 0xFFFFFFFE;
constexpr uint32_t kFree = 0xFFFFFFFF;

std::vector<uint8_t> pattern(size_t n, uint8_t seed = 1) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
    return v;
}

CompoundFile open_ok(std::vector<uint8_t> bytes) {
    auto cf = CompoundFile::open_bytes(std::move(bytes));
    EXPECT_TRUE(cf) << cf.error().message();
    return std::move(*cf);
}

std::string open_error(std::vector<uint8_t> bytes) {
    auto cf = CompoundFile::open_bytes(std::move(bytes));
    return cf ? std::string("opened") : cf.error().message();
}

TEST(CompoundFile, ReadsMiniAndRegularStreamsByFoldedName) {
    const auto small = pattern(100), large = pattern(5000, 9), tiny = bytes_of("x");
    const auto layout =
        build_cfb({{"Workbook", large}, {"Small", small}, {"T", tiny}, {"Folder", {}, true}});
    auto cf = open_ok(layout.bytes);
    ASSERT_EQ(cf.entries().size(), 8u); // two directory sectors, the last three entries unused
    EXPECT_EQ(cf.entries()[0].entry_type, EntryType::Root);
    EXPECT_EQ(cf.entries()[1].name, "Workbook");
    EXPECT_EQ(cf.entries()[4].entry_type, EntryType::Storage);

    EXPECT_EQ(cf.read_stream("workbook").value(), large);
    EXPECT_EQ(cf.read_stream("SMALL").value(), small);
    EXPECT_EQ(cf.read_stream("t").value(), tiny);
    // A storage is never handed out as a stream; the error keeps the caller's spelling.
    auto folder = cf.read_stream("folder");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message(), "stream not found: folder");
    EXPECT_FALSE(cf.find_stream("Workbook2"));
    // Names match in full.
    EXPECT_FALSE(cf.find_stream("workbooK "));
}

TEST(CompoundFile, HeaderChecks) {
    const auto good = build_cfb({{"A", bytes_of("a")}}).bytes;
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        const char* message;
    };
    const Case cases[] = {
        {"511 bytes", [](auto& b) { b.resize(511); }, "I/O error: failed to fill whole buffer"},
        {"magic", [](auto& b) { b[7] = 0; }, "invalid CFB header: bad magic signature"},
        {"major 5", [](auto& b) { b[26] = 5; }, "invalid CFB header: unsupported major version: 5"},
        {"byte order", [](auto& b) { b[28] = 0xFF, b[29] = 0xFE; },
         "invalid CFB header: unsupported byte order: 0xFEFF"},
        {"v3 shift 12", [](auto& b) { b[30] = 12; },
         "invalid CFB header: v3 sector size must be 512"},
        {"v4 shift 9", [](auto& b) { b[26] = 4; },
         "invalid CFB header: v4 sector size must be 4096"},
    };
    for (const auto& c : cases) {
        auto bytes = good;
        c.damage(bytes);
        EXPECT_EQ(open_error(bytes), c.message) << c.what;
    }
}

TEST(CompoundFile, FileWithoutDirectoryEntriesFails) {
    // A file cut after its header: nothing could be read from it, which must not pass for a
    // file that holds no streams.
    auto layout = build_cfb({});
    auto bytes = layout.bytes;
    bytes.resize(512);
    EXPECT_EQ(open_error(bytes),
              fmt::format("invalid directory: its first sector {} lies past the end of the file "
                          "(512 bytes); the file is truncated",
                          layout.dir_start));
    // A file cut inside the first directory entry.
    layout.bytes.resize(layout.dir_entry_offset(0) + 100);
    EXPECT_EQ(open_error(layout.bytes), "invalid directory: it holds no entry");
}

TEST(CompoundFile, EndMarkersAmongHeaderDifatAreSkipped) {
    const auto data = pattern(5000);
    auto layout = build_cfb({{"Big", data}});
    // Move the one FAT sector's number to the second DIFAT slot, with FREESECT before it.
    layout.put32(76, kFree);
    layout.put32(80, 0);
    auto cf = open_ok(layout.bytes);
    EXPECT_EQ(cf.read_stream("Big").value(), data);
}

TEST(CompoundFile, FatCyclesFailQuickly) {
    const auto data = pattern(5000);
    for (const bool self_loop : {true, false}) {
        auto layout = build_cfb({{"Big", data}});
        const uint32_t s = layout.starts[0];
        if (self_loop)
            layout.set_fat(s, s);
        else
            layout.set_fat(s + 2, s + 1); // s → s+1 → s+2 → s+1 …
        auto cf = open_ok(layout.bytes);
        auto r = cf.read_stream("Big");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(),
                  fmt::format("invalid FAT: the sector chain of stream 'Big' loops back to "
                              "sector {}",
                              self_loop ? s : s + 1));
    }
}

TEST(CompoundFile, DirectoryChainCycleFailsOpen) {
    auto layout = build_cfb({{"A", bytes_of("abc")}});
    layout.set_fat(layout.dir_start, layout.dir_start);
    EXPECT_EQ(open_error(layout.bytes),
              fmt::format("invalid FAT: the sector chain of the directory loops back to sector {}",
                          layout.dir_start));
}

TEST(CompoundFile, DifatCycleFailsAndRepeatedFatSectorsCostNothing) {
    {
        auto layout = build_cfb({{"A", pattern(2000)}});
        // One more sector at the end of the file, a DIFAT sector whose next link is itself.
        const uint32_t difat = static_cast<uint32_t>(layout.bytes.size() / 512 - 1);
        layout.bytes.resize(layout.bytes.size() + 512, 0xFF);
        layout.put32(layout.sector_offset(difat) + 508, difat);
        layout.put32(68, difat);
        EXPECT_EQ(open_error(layout.bytes), "invalid FAT: DIFAT chain cycle detected");
    }
    {
        // Every DIFAT slot names FAT sector 0: the FAT holds one copy per sector the file
        // needs, not one per listing.
        auto layout = build_cfb({{"A", pattern(2000)}});
        for (int k = 0; k < 109; ++k) layout.put32(76 + 4 * k, 0);
        const auto data = pattern(2000);
        auto cf = open_ok(layout.bytes);
        EXPECT_LE(cf.fat().size(), 128u);
        EXPECT_EQ(cf.read_stream("A").value(), data);
    }
}

TEST(CompoundFile, ShortFilesGiveShortStreams) {
    const auto data = pattern(5000);
    auto layout = build_cfb({{"Big", data}});
    // Cut the file inside the stream's fourth sector.
    const uint64_t keep = layout.sector_offset(layout.starts[0] + 3) + 100;
    layout.bytes.resize(keep);
    auto cf = open_ok(layout.bytes);
    const auto got = cf.read_stream("Big").value();
    ASSERT_EQ(got.size(), 3 * 512u + 100);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));

    // A declared size far beyond the file reserves nothing and returns what the chain holds.
    layout = build_cfb({{"Big", data}});
    layout.put32(layout.dir_entry_offset(1) + 120, 0xFFFFFFF0);
    cf = open_ok(layout.bytes);
    EXPECT_EQ(cf.read_stream("Big").value().size(), 10 * 512u);
}

TEST(CompoundFile, MiniStreamChains) {
    const auto data = pattern(100);
    {
        auto layout = build_cfb({{"S", data}});
        // The mini-FAT chain ends after the first mini sector: 64 bytes come back.
        layout.put32(layout.sector_offset(layout.mini_fat_start) + 4 * layout.starts[0], kEnd);
        auto cf = open_ok(layout.bytes);
        const auto got = cf.read_stream("S").value();
        EXPECT_EQ(got, std::vector<uint8_t>(data.begin(), data.begin() + 64));
    }
    {
        auto layout = build_cfb({{"S", pattern(300)}});
        layout.put32(layout.sector_offset(layout.mini_fat_start) + 4 * (layout.starts[0] + 1),
                     layout.starts[0]);
        auto cf = open_ok(layout.bytes);
        EXPECT_EQ(cf.read_stream("S").error().message(),
                  fmt::format("invalid FAT: the mini-FAT chain of stream 'S' loops back to mini "
                              "sector {}",
                              layout.starts[0]));
    }
    {
        // Without a root entry, a small stream is read through the FAT and cut to its size.
        auto layout = build_cfb({{"S", data}}, {.use_mini_stream = false});
        layout.bytes[layout.dir_entry_offset(0) + 66] = 0;
        auto cf = open_ok(layout.bytes);
        EXPECT_TRUE(cf.mini_stream().empty());
        EXPECT_EQ(cf.read_stream("S").value(), data);
    }
    {
        // Zero size: nothing, whatever the start sector says.
        auto layout = build_cfb({{"S", data}});
        layout.put32(layout.dir_entry_offset(1) + 120, 0);
        auto cf = open_ok(layout.bytes);
        EXPECT_TRUE(cf.read_stream("S").value().empty());
    }
}

TEST(CompoundFile, SizeHighHalfCountsOnlyInVersion4) {
    const auto data = pattern(5000);
    auto v3 = build_cfb({{"Big", data}});
    v3.put32(v3.dir_entry_offset(1) + 124, 0xDEADBEEF);
    EXPECT_EQ(open_ok(v3.bytes).read_stream("Big").value(), data);

    auto v4 = build_cfb({{"Big", data}, {"Small", pattern(10)}}, {.major_version = 4});
    auto cf = open_ok(v4.bytes);
    EXPECT_EQ(cf.header().sector_size, 4096u);
    EXPECT_EQ(cf.read_stream("Big").value(), data);
    EXPECT_EQ(cf.read_stream("Small").value(), pattern(10));
    v4.put32(v4.dir_entry_offset(1) + 124, 1);
    cf = open_ok(v4.bytes);
    EXPECT_EQ(cf.entries()[1].size, (uint64_t{1} << 32) + 5000);
    EXPECT_EQ(cf.read_stream("Big").value().size(), 8192u); // the whole chain, no more
}

TEST(CompoundFile, EntryNamesAndDirectoryLength) {
    std::vector<uint8_t> dir(448, 0);
    for (int i = 0; i < 32; ++i) dir[2 * i] = static_cast<uint8_t>('a' + i % 26);
    dir[64] = 64; // 32 stored units: only 31 are the name
    dir[66] = 2;
    dir[128 + 64] = 1; // name length 1
    dir[128] = 'z';
    dir[256] = 'q'; // name length 0
    const auto entries = office_kiln::cfb::parse_directory(dir, 3);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "abcdefghijklmnopqrstuvwxyzabcde");
    EXPECT_EQ(entries[0].entry_type, EntryType::Stream);
    EXPECT_EQ(entries[1].name, "");
    EXPECT_EQ(entries[2].name, "");
    // Raw type 5 is the root; unknown types are Empty.
    dir[66] = 5;
    dir[128 + 66] = 4;
    const auto typed = office_kiln::cfb::parse_directory(dir, 3);
    EXPECT_EQ(typed[0].entry_type, EntryType::Root);
    EXPECT_EQ(typed[1].entry_type, EntryType::Empty);
}

TEST(CompoundFile, OpensFromAFile) {
    const auto data = pattern(4500);
    const auto layout = build_cfb({{"Stream", data}});
    const auto path = std::filesystem::temp_directory_path() / "kiln_cfb_file_test.cfb";
    {
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(layout.bytes.data()),
                static_cast<std::streamsize>(layout.bytes.size()));
    }
    auto source = office_kiln::cfb::FileSource::open(path);
    ASSERT_TRUE(source);
    auto cf = CompoundFile::open(std::move(*source));
    ASSERT_TRUE(cf);
    EXPECT_EQ(cf->read_stream("stream").value(), data);
    std::filesystem::remove(path);

    auto missing = office_kiln::cfb::FileSource::open(path);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("No such file"), std::string::npos);
}

} // namespace
