#include "rendering/pixel_buffer.hpp"

#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include <algorithm>
#include <new>
#include <utility>

namespace pdf_kiln::rendering {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMapLargeBuffers = false;
#else
constexpr bool kMapLargeBuffers = true;
#endif

constexpr size_t kHugePage = size_t(2) << 20;

// A fresh anonymous mapping of at least `size` bytes starting on a huge-page boundary, so that
// every whole 2 MiB of it can be backed by one huge page; its bytes read as zero. The length of
// the mapping kept is returned through `length`.
uint8_t* map_zeroed(size_t size, size_t& length) {
    length = (size + kHugePage - 1) / kHugePage * kHugePage;
    // Over-map by one huge page and trim, since mmap only promises page alignment.
    const size_t span = length + kHugePage;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    auto* base = static_cast<uint8_t*>(raw);
    const auto addr = reinterpret_cast<uintptr_t>(base);
    uint8_t* aligned = base + ((kHugePage - addr % kHugePage) % kHugePage);
    if (aligned > base) munmap(base, size_t(aligned - base));
    if (uint8_t* tail = aligned + length; tail < base + span)
        munmap(tail, size_t(base + span - tail));
    // Advice only: where the kernel offers no huge pages the mapping works with small ones.
    madvise(aligned, length, MADV_HUGEPAGE);
    return aligned;
}

} // namespace

PixelBuffer::PixelBuffer(size_t size) : size_(size) {
    if (kMapLargeBuffers && size >= kMappedFrom) {
        data_ = map_zeroed(size, mapped_length_);
    } else if (size > 0) {
        heap_ = std::make_unique<uint8_t[]>(size);
        data_ = heap_.get();
    }
}

PixelBuffer PixelBuffer::mapped(size_t size) {
    PixelBuffer b;
    if (size == 0) return b;
    b.data_ = map_zeroed(size, b.mapped_length_);
    b.size_ = size;
#if defined(__SANITIZE_ADDRESS__)
    // The rounding slack past the buffer's end is reported when touched, as a heap block's is.
    ASAN_POISON_MEMORY_REGION(b.data_ + size, b.mapped_length_ - size);
#endif
    return b;
}

PixelBuffer::PixelBuffer(const PixelBuffer& other) : PixelBuffer(other.size_) {
    if (size_ != 0) std::copy_n(other.data_, size_, data_);
}

PixelBuffer& PixelBuffer::operator=(const PixelBuffer& other) {
    if (this != &other) *this = PixelBuffer(other);
    return *this;
}

PixelBuffer::PixelBuffer(PixelBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      mapped_length_(std::exchange(other.mapped_length_, 0)), heap_(std::move(other.heap_)) {}

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_length_ = std::exchange(other.mapped_length_, 0);
        heap_ = std::move(other.heap_);
    }
    return *this;
}

PixelBuffer::~PixelBuffer() {
    release();
}

void PixelBuffer::release() noexcept {
    if (mapped_length_ != 0) {
#if defined(__SANITIZE_ADDRESS__)
        // The addresses may be mapped again for a buffer of another size.
        ASAN_UNPOISON_MEMORY_REGION(data_, mapped_length_);
#endif
        munmap(data_, mapped_length_);
    }
    heap_.reset();
    data_ = nullptr;
    size_ = 0;
    mapped_length_ = 0;
}

} // namespace pdf_kiln::rendering
