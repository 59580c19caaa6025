#include "ppt/records.hpp"

#include <algorithm>
#include <array>

#include "cfb/text.hpp"

namespace office_kiln::ppt {

namespace {

// Record types that are containers in presentations, sorted: the document, slides, notes and
// masters, the slide lists, the tags that hold extension data, and the drawing containers whose
// client text boxes hold the text of shapes.
constexpr std::array<uint16_t, 40> kContainerTypes = {
    0x03E8, // Document
    0x03EE, // Slide
    0x03F0, // Notes
    0x03F2, // Environment
    0x03F8, // MainMaster
    0x03FA, // SlideViewInfo
    0x03FF, // VBAInfo
    0x0407, // OutlineViewInfo
    0x0408, // SorterViewInfo
    0x0409, // ExObjList
    0x040B, // DrawingGroup
    0x040C, // Drawing
    0x0410, // NamedShows
    0x0411, // NamedShow
    0x0413, // NotesTextViewInfo
    0x0414, // NormalViewSetInfo
    0x07D0, // List
    0x07D5, // FontCollection
    0x07E3, // BookmarkCollection
    0x07E4, // SoundCollection
    0x07E6, // Sound
    0x0FC8, // Kinsoku
    0x0FC9, // Handout
    0x0FCC, // ExEmbed
    0x0FCE, // ExLink
    0x0FD7, // ExHyperlink
    0x0FD9, // HeadersFooters
    0x0FF0, // SlideListWithText
    0x0FF2, // InteractiveInfo
    0x1388, // ProgTags
    0x1389, // ProgStringTag
    0x138A, // ProgBinaryTag
    0x138B, // BinaryTagDataBlob
    0x2EE0, // Comment
    0xF000, // OfficeArt drawing group
    0xF002, // OfficeArt drawing
    0xF003, // OfficeArt group shape
    0xF004, // OfficeArt shape
    0xF00D, // client text box
    0xF011, // client data
};
static_assert(std::is_sorted(kContainerTypes.begin(), kContainerTypes.end()));

bool is_known_container(uint16_t type) {
    return std::binary_search(kContainerTypes.begin(), kContainerTypes.end(), type);
}

// Whether `body` is a whole sequence of record headers and bodies: every header fits and the
// last record ends exactly at the end. Only the direct children are looked at.
bool holds_records(std::span<const uint8_t> body) {
    size_t p = 0;
    while (p < body.size()) {
        if (body.size() - p < 8) return false;
        const uint64_t length = cfb::le32(body, p + 4);
        if (length > body.size() - p - 8) return false;
        p += 8 + static_cast<size_t>(length);
    }
    return true;
}

} // namespace

std::optional<PptRecord> PptRecordCursor::read_ppt_record() {
    if (stream_.size() - pos_ < 8) return std::nullopt;
    const uint16_t ver_instance = cfb::le16(stream_, pos_);
    PptRecord r;
    r.type = cfb::le16(stream_, pos_ + 2);
    r.instance = ver_instance >> 4;
    r.offset = pos_;
    r.length = cfb::le32(stream_, pos_ + 4);
    const uint64_t length = r.length;
    pos_ += 8;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(length, stream_.size() - pos_));
    const auto body = stream_.subspan(pos_, n);
    if ((ver_instance & 0x0F) == 0x0F && (is_known_container(r.type) || holds_records(body))) {
        r.container = true;
        return r;
    }
    r.data = body;
    pos_ += n;
    return r;
}

} // namespace office_kiln::ppt
