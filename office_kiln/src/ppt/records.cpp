#include "ppt/records.hpp"

#include <algorithm>

#include "cfb/text.hpp"

namespace office_kiln::ppt {

std::optional<PptRecord> PptRecordCursor::read_ppt_record() {
    if (stream_.size() - pos_ < 8) return std::nullopt;
    const uint16_t ver_instance = cfb::le16(stream_, pos_);
    PptRecord r;
    r.type = cfb::le16(stream_, pos_ + 2);
    r.instance = ver_instance >> 4;
    const uint64_t length = cfb::le32(stream_, pos_ + 4);
    pos_ += 8;
    if ((ver_instance & 0x0F) == 0x0F) {
        r.container = true;
        return r;
    }
    const size_t n = static_cast<size_t>(std::min<uint64_t>(length, stream_.size() - pos_));
    r.data = stream_.subspan(pos_, n);
    pos_ += n;
    return r;
}

} // namespace office_kiln::ppt
