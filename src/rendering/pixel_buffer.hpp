// Zeroed byte storage for page-sized pixel buffers. A page pixmap is touched once from end to
// end right after it is made, and with 4 KiB pages that first touch (one page fault every 4 KiB)
// costs more than drawing a text page; a buffer of a few megabytes or more is therefore mapped
// on its own and offered to the kernel for transparent huge pages, so it faults in 2 MiB steps.
// Smaller buffers come from the heap, and so does every buffer of a build under AddressSanitizer,
// which checks the bounds of heap blocks only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace pdf_kiln::rendering {

class PixelBuffer {
public:
    PixelBuffer() = default;
    // `size` zero bytes. Throws std::bad_alloc when the memory cannot be had, as a vector does.
    explicit PixelBuffer(size_t size);
    PixelBuffer(const PixelBuffer& other);
    PixelBuffer& operator=(const PixelBuffer& other);
    PixelBuffer(PixelBuffer&& other) noexcept;
    PixelBuffer& operator=(PixelBuffer&& other) noexcept;
    ~PixelBuffer();

    size_t size() const { return size_; }
    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    std::span<uint8_t> span() { return {data_, size_}; }
    std::span<const uint8_t> span() const { return {data_, size_}; }
    uint8_t& operator[](size_t i) { return data_[i]; }
    const uint8_t& operator[](size_t i) const { return data_[i]; }

    // `size` zero bytes in a mapping of their own, whatever the size and build.
    static PixelBuffer mapped(size_t size);

    // True when the bytes live in a mapping of their own (large buffers) rather than the heap.
    bool mapped() const { return mapped_length_ != 0; }

    // Buffers of at least this many bytes are mapped on their own (a mapping smaller than one
    // huge page would gain nothing).
    static constexpr size_t kMappedFrom = size_t(2) << 20;

private:
    void release() noexcept;

    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t mapped_length_ = 0;
    std::unique_ptr<uint8_t[]> heap_;
};

} // namespace pdf_kiln::rendering
