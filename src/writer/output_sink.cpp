#include "writer/output_sink.hpp"

#include <algorithm>

namespace pdf_kiln::writer {

std::expected<void, IoError> ByteCursor::write_all(ByteView bytes) {
    const size_t end = pos_ + bytes.size();
    if (end > data_.size()) data_.resize(end);
    std::copy(bytes.begin(), bytes.end(), data_.begin() + static_cast<std::ptrdiff_t>(pos_));
    pos_ = end;
    return {};
}

} // namespace pdf_kiln::writer
