// A growing text buffer whose memory the C interface can hand to its caller as it is: large
// outputs (a workbook's HTML or IR JSON) are written into it piece by piece and given away
// without the copy a std::string would need.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace office_kiln::core {

class TextBuffer {
public:
    TextBuffer() = default;
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;
    TextBuffer(TextBuffer&& o) noexcept;
    TextBuffer& operator=(TextBuffer&& o) noexcept;
    ~TextBuffer();

    void append(std::string_view s);
    void push_back(char c) {
        if (size_ == capacity_) grow(1);
        data_[size_++] = c;
    }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::string_view view() const { return {data_, size_}; }
    std::string str() const { return std::string(view()); }

    // The text as a NUL-terminated string the caller owns (released with std::free), every NUL
    // inside it written as U+FFFD so that the whole text is there; the buffer is left empty.
    // Throws std::bad_alloc when memory runs out.
    char* release_c_string();

private:
    void grow(size_t more);

    char* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

} // namespace office_kiln::core
