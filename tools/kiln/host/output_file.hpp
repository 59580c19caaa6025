// A file the host writes whole or not at all. Its bytes go to a temporary file beside the target,
// which takes the target's place only when the job that wrote them succeeded: a failed job (a
// wrong key store password, a broken source) leaves the user's file as it was.
#pragma once

#include <expected>
#include <memory>
#include <span>
#include <string>

#include "host.hpp"

namespace kiln {

class OutputFile {
public:
    // A temporary file beside `path`; the error text when none can be made. A target that
    // exists and is not a regular file (/dev/null, a pipe) is written directly: it cannot be
    // replaced, and has no earlier contents to keep.
    static std::expected<std::unique_ptr<OutputFile>, std::string> open(const std::string& path);
    // An uncommitted file is removed.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& path() const { return target_; }
    bool write(std::span<const uint8_t> bytes);
    // A sink that writes here; it must not outlive this object.
    std::unique_ptr<ByteSink> sink();
    // Puts the bytes written in place of the target; the error text when a write failed or the
    // target cannot be replaced (the target is then unchanged).
    std::expected<void, std::string> commit();

private:
    OutputFile(std::string target, std::string temp, int fd)
        : target_(std::move(target)), temp_(std::move(temp)), fd_(fd) {}

    std::string target_;
    std::string temp_; // empty when the target is written directly
    int fd_;
    bool failed_ = false;
    bool committed_ = false;
    int pending_slot_ = -1; // where a signal finds the temporary file to remove
};

} // namespace kiln
