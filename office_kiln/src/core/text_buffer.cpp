/*
 * Collects text in one block from the malloc family, so the block itself can go to a caller that
 * frees it with std::free. Appending fills spare capacity and calls grow only when that runs
 * short. release_c_string passes the block on and leaves the object empty; moves empty their
 * source too, so each block has one owner.
 */
#include "core/text_buffer.hpp"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace office_kiln::core {

TextBuffer::TextBuffer(TextBuffer&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)),
      capacity_(std::exchange(o.capacity_, 0)) {}

TextBuffer& TextBuffer::operator=(TextBuffer&& o) noexcept {
    if (this != &o) {
        std::free(data_);
        data_ = std::exchange(o.data_, nullptr);
        size_ = std::exchange(o.size_, 0);
        capacity_ = std::exchange(o.capacity_, 0);
    }
    return *this;
}

TextBuffer::~TextBuffer() {
    std::free(data_);
}

void TextBuffer::grow(size_t more) {
    // Doubling keeps appends linear; realloc moves large blocks by remapping, not copying.
    size_t want = capacity_ < 256 ? 256 : capacity_ * 2;
    // With 250 of 256 bytes used and 1000 more wanted, doubling to 512 leaves only 262, so the
    // capacity becomes 1250.
    if (want - size_ < more) want = size_ + more;
    void* p = std::realloc(data_, want);
    // A failed realloc keeps the old block, so data_ is replaced only after this check.
    if (!p) throw std::bad_alloc();
    data_ = static_cast<char*>(p);
    capacity_ = want;
}

void TextBuffer::append(std::string_view s) {
    if (s.empty()) return;
    if (capacity_ - size_ < s.size()) grow(s.size());
    std::memcpy(data_ + size_, s.data(), s.size());
    size_ += s.size();
}

char* TextBuffer::release_c_string() {
    size_t nuls = 0;
    for (size_t at = 0; at < size_;) {
        const void* hit = std::memchr(data_ + at, 0, size_ - at);
        if (!hit) break;
        ++nuls;
        at = static_cast<size_t>(static_cast<const char*>(hit) - data_) + 1;
    }
    char* out = nullptr;
    if (nuls == 0) {
        push_back('\0');
        // Give back what doubling reserved beyond the text.
        out = static_cast<char*>(std::realloc(data_, size_));
        // A failed shrink leaves the old block valid, terminator included.
        if (!out) out = data_;
    } else {
        // Each NUL grows from one byte to three: "a", NUL, "b" needs 3 + 2 + 1 = 6 bytes.
        const size_t size = size_ + nuls * 2 + 1;
        out = static_cast<char*>(std::malloc(size));
        if (!out) throw std::bad_alloc();
        char* w = out;
        for (size_t i = 0; i < size_; ++i) {
            if (data_[i] == '\0') {
                *w++ = '\xEF';
                *w++ = '\xBF';
                *w++ = '\xBD';
            } else {
                *w++ = data_[i];
            }
        }
        *w = '\0';
        std::free(data_);
    }
    data_ = nullptr;
    size_ = capacity_ = 0;
    return out;
}

} // namespace office_kiln::core
