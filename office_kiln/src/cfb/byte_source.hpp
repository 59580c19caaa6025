// The byte sources a compound file is read from: bytes in memory (owned or borrowed) and an
// opened file. Both are readable and seekable; a compound file keeps its source for life.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "read_seek.hpp"

namespace office_kiln::cfb {

using pdf_kiln::IoError;
using pdf_kiln::ReadSeek;
using pdf_kiln::SeekPos;

// Bytes in memory. Reading never fails; seeking past the end is allowed and reads nothing.
class MemorySource final : public ReadSeek {
public:
    explicit MemorySource(std::vector<uint8_t> bytes) : owned_(std::move(bytes)), bytes_(owned_) {}
    // The caller keeps `bytes` alive as long as the source.
    static std::unique_ptr<MemorySource> borrowed(std::span<const uint8_t> bytes) {
        return std::unique_ptr<MemorySource>(new MemorySource(bytes));
    }

    std::expected<size_t, IoError> read(std::span<uint8_t> buf) override;
    std::expected<uint64_t, IoError> seek(SeekPos pos) override;

private:
    explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    std::vector<uint8_t> owned_;
    std::span<const uint8_t> bytes_;
    uint64_t pos_ = 0;
};

// An opened file, read through its descriptor; failures carry the operating-system error. The
// descriptor's position is tracked, so that a seek to where it already is (a compound file seeks
// to every sector, mostly the one right after the last) needs no system call.
class FileSource final : public ReadSeek {
public:
    static std::expected<std::unique_ptr<FileSource>, IoError>
    open(const std::filesystem::path& path);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::expected<size_t, IoError> read(std::span<uint8_t> buf) override;
    std::expected<uint64_t, IoError> seek(SeekPos pos) override;

private:
    explicit FileSource(int fd) : fd_(fd) {}
    int fd_;
    uint64_t pos_ = 0;
};

} // namespace office_kiln::cfb
