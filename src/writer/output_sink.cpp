#include "writer/output_sink.hpp"

#include <algorithm>

namespace pdf_kiln::writer {

std::expected<void, IoError> ByteCursor::write_all(ByteView bytes) {
    if (pos_ == data_.size()) { // the usual case: appending
        data_.insert(data_.end(), bytes.begin(), bytes.end());
    } else {
        const size_t end = pos_ + bytes.size();
        if (end > data_.size()) data_.resize(end);
        std::copy(bytes.begin(), bytes.end(), data_.begin() + static_cast<std::ptrdiff_t>(pos_));
    }
    pos_ += bytes.size();
    return {};
}

} // namespace pdf_kiln::writer
