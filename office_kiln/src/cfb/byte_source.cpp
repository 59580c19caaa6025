/*
 * Serves a compound file's bytes from memory or from an open file descriptor through the same read
 * and seek calls. Both sources keep their place in pos_: a read advances it by the bytes
 * delivered, a successful seek replaces it, and a failed call leaves it as it was. Memory seeks
 * are computed by seek_target, while file seeks go to the operating system unless the position
 * already matches.
 */
#include "cfb/byte_source.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>

namespace office_kiln::cfb {

namespace {

IoError invalid_seek() {
    return IoError{pdf_kiln::IoErrorKind::InvalidInput,
                   "invalid seek to a negative or overflowing position"};
}

// The absolute target of a seek, or nothing when it would be negative or overflow.
std::optional<uint64_t> seek_target(SeekPos pos, uint64_t current, uint64_t end) {
    if (pos.from == pdf_kiln::SeekFrom::Start) return pos.start;
    const uint64_t base = pos.from == pdf_kiln::SeekFrom::End ? end : current;
    if (pos.delta >= 0) {
        uint64_t out = 0;
        if (__builtin_add_overflow(base, static_cast<uint64_t>(pos.delta), &out))
            return std::nullopt;
        return out;
    }
    // Negating the smallest delta would overflow, so 1 is added before the negation and again
    // after it: -5 gives 4 + 1 = 5.
    const uint64_t back = static_cast<uint64_t>(-(pos.delta + 1)) + 1;
    if (back > base) return std::nullopt;
    return base - back;
}

} // namespace

std::expected<size_t, IoError> MemorySource::read(std::span<uint8_t> buf) {
    // A seek may have left pos_ beyond the end, where the subtraction below would wrap round to a
    // huge count.
    if (pos_ >= bytes_.size()) return 0;
    const size_t n = std::min(buf.size(), static_cast<size_t>(bytes_.size() - pos_));
    std::memcpy(buf.data(), bytes_.data() + pos_, n);
    pos_ += n;
    return n;
}

std::expected<uint64_t, IoError> MemorySource::seek(SeekPos pos) {
    const auto target = seek_target(pos, pos_, bytes_.size());
    if (!target) return std::unexpected(invalid_seek());
    pos_ = *target;
    return pos_;
}

std::expected<std::unique_ptr<FileSource>, IoError>
FileSource::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(IoError::from_errno(errno));
    return std::unique_ptr<FileSource>(new FileSource(fd));
}

FileSource::~FileSource() {
    ::close(fd_);
}

std::expected<size_t, IoError> FileSource::read(std::span<uint8_t> buf) {
    const size_t want = std::min(buf.size(), static_cast<size_t>(SSIZE_MAX));
    const ssize_t n = ::read(fd_, buf.data(), want);
    // An interrupted call is returned as an error too; repeating it is left to the caller.
    if (n < 0) return std::unexpected(IoError::from_errno(errno));
    pos_ += static_cast<uint64_t>(n);
    return static_cast<size_t>(n);
}

std::expected<uint64_t, IoError> FileSource::seek(SeekPos pos) {
    // A seek from the end never counts as staying, because the file's length is not tracked here.
    const bool stays = pos.from == pdf_kiln::SeekFrom::Start
                           ? pos.start == pos_
                           : pos.from == pdf_kiln::SeekFrom::Current && pos.delta == 0;
    if (stays) return pos_;
    off_t r = -1;
    switch (pos.from) {
    case pdf_kiln::SeekFrom::Start:
        // off_t is signed, so a larger start could turn negative in the cast.
        if (pos.start > static_cast<uint64_t>(std::numeric_limits<off_t>::max()))
            return std::unexpected(invalid_seek());
        r = ::lseek(fd_, static_cast<off_t>(pos.start), SEEK_SET);
        break;
    case pdf_kiln::SeekFrom::End: r = ::lseek(fd_, static_cast<off_t>(pos.delta), SEEK_END); break;
    case pdf_kiln::SeekFrom::Current:
        r = ::lseek(fd_, static_cast<off_t>(pos.delta), SEEK_CUR);
        break;
    }
    if (r < 0) return std::unexpected(IoError::from_errno(errno));
    pos_ = static_cast<uint64_t>(r);
    return pos_;
}

} // namespace office_kiln::cfb
