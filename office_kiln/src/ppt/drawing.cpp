#include "ppt/drawing.hpp"

#include <algorithm>
#include <cmath>

#include "cfb/text.hpp"
#include "ppt/records.hpp"

namespace office_kiln::ppt {

namespace {

// Groups inside groups are followed this deep; the shapes of deeper ones are left out.
constexpr int kMaxGroupDepth = 16;

constexpr uint16_t kDgContainer = 0xF002;
constexpr uint16_t kSpgrContainer = 0xF003;
constexpr uint16_t kSpContainer = 0xF004;
constexpr uint16_t kBStoreContainer = 0xF001;
constexpr uint16_t kDggContainer = 0xF000;
constexpr uint16_t kFbse = 0xF007;
constexpr uint16_t kFspgr = 0xF009;
constexpr uint16_t kFsp = 0xF00A;
constexpr uint16_t kFopt = 0xF00B;
constexpr uint16_t kTertiaryFopt = 0xF122;
constexpr uint16_t kClientTextbox = 0xF00D;
constexpr uint16_t kChildAnchor = 0xF00F;
constexpr uint16_t kClientData = 0xF011;
constexpr uint16_t kPlaceholderAtom = 0x0BC3;
constexpr uint16_t kOutlineTextRefAtom = 0x0F9E;

std::optional<PptRect> rect_of(std::span<const uint8_t> d, bool small_top_left_first) {
    if (small_top_left_first) { // a client anchor: top, left, right, bottom
        if (d.size() >= 16)
            return PptRect{
                static_cast<int32_t>(cfb::le32(d, 4)), static_cast<int32_t>(cfb::le32(d, 0)),
                static_cast<int32_t>(cfb::le32(d, 8)), static_cast<int32_t>(cfb::le32(d, 12))};
        if (d.size() >= 8)
            return PptRect{
                static_cast<int16_t>(cfb::le16(d, 2)), static_cast<int16_t>(cfb::le16(d, 0)),
                static_cast<int16_t>(cfb::le16(d, 4)), static_cast<int16_t>(cfb::le16(d, 6))};
        return std::nullopt;
    }
    // A child anchor or a group's coordinate space: left, top, right, bottom.
    if (d.size() < 16) return std::nullopt;
    return PptRect{static_cast<int32_t>(cfb::le32(d, 0)), static_cast<int32_t>(cfb::le32(d, 4)),
                   static_cast<int32_t>(cfb::le32(d, 8)), static_cast<int32_t>(cfb::le32(d, 12))};
}

// Where a group's children stand on the slide: slide = s * child + t, group by group.
struct Frame {
    double sx = 1, tx = 0, sy = 1, ty = 0;

    PptRect place(const PptRect& r) const {
        auto at = [](double v) {
            if (std::isnan(v)) return int32_t{0};
            return static_cast<int32_t>(std::lround(std::clamp(v, -1e9, 1e9)));
        };
        return PptRect{at(sx * r.left + tx), at(sy * r.top + ty), at(sx * r.right + tx),
                       at(sy * r.bottom + ty)};
    }
    // The frame that puts the group's coordinate space `space` onto its box `box` (both in
    // this frame's terms); an empty space leaves the children as they are.
    Frame inside(const PptRect& space, const PptRect& box) const {
        const PptRect b = place(box);
        const double w = double(space.right) - space.left, h = double(space.bottom) - space.top;
        if (w == 0 || h == 0) return *this;
        const double gx = (double(b.right) - b.left) / w, gy = (double(b.bottom) - b.top) / h;
        return Frame{gx, b.left - space.left * gx, gy, b.top - space.top * gy};
    }
};

void read_properties(std::span<const uint8_t> d, uint16_t count, PptDrawnShape& s) {
    for (size_t k = 0; k < count && d.size() - 6 * k >= 6; ++k) {
        const uint16_t id = cfb::le16(d, 6 * k) & 0x3FFF;
        const uint32_t value = cfb::le32(d, 6 * k + 2);
        switch (id) {
        case 0x0081: s.inset_left = value; break;
        case 0x0082: s.inset_top = value; break;
        case 0x0083: s.inset_right = value; break;
        case 0x0084: s.inset_bottom = value; break;
        case 0x0085: s.wrap = value; break;
        case 0x0087: s.text_anchor = value; break;
        case 0x0104: s.picture = value; break;
        case 0x0147: s.adjust = static_cast<int32_t>(value); break;
        case 0x0180: s.fill_type = value; break;
        case 0x0181: s.fill_color = value; break;
        case 0x0183: s.fill_back_color = value; break;
        case 0x0186: s.fill_blip = value; break;
        case 0x01BF:
            if (value & (1u << 20)) s.filled = (value & (1u << 4)) != 0;
            break;
        case 0x01C0: s.line_color = value; break;
        case 0x01CB: s.line_width = value; break;
        case 0x01CE: s.dashing = value; break;
        case 0x01D0: s.start_arrow = value; break;
        case 0x01D1: s.end_arrow = value; break;
        case 0x01FF:
            if (value & (1u << 19)) s.lined = (value & (1u << 3)) != 0;
            break;
        case 0x0301: s.master_shape = value; break;
        default: break;
        }
    }
}

// A shape container's records; false for a shape that is not drawn (deleted, hidden, the
// group's own record). `group_space`, when given, receives a group shape's coordinate space.
bool read_shape(std::span<const uint8_t> body, const Frame& frame, PptDrawnShape& s,
                std::optional<PptRect>* group_space) {
    bool drawn = true, hidden = false;
    std::optional<PptRect> anchor;
    for_each_child(body, [&](const PptChild& r) {
        switch (r.type) {
        case kFsp:
            if (r.body.size() >= 8) {
                s.id = cfb::le32(r.body, 0);
                const uint32_t flags = cfb::le32(r.body, 4);
                s.shape_type = r.instance;
                s.flip_h = flags & 0x40;
                s.flip_v = flags & 0x80;
                s.background = flags & 0x400;
                // The group's own record, the drawing's root and deleted shapes draw nothing.
                if (flags & (0x1 | 0x4 | 0x8)) drawn = false;
            }
            break;
        case kFspgr:
            if (group_space) *group_space = rect_of(r.body, false);
            break;
        case kFopt:
        case kTertiaryFopt:
            read_properties(r.body, r.instance, s);
            // Group-shape booleans are not read; a hidden shape says so in its own bit.
            for (size_t k = 0; k < r.instance && r.body.size() - 6 * k >= 6; ++k)
                if ((cfb::le16(r.body, 6 * k) & 0x3FFF) == 0x03BF) {
                    const uint32_t v = cfb::le32(r.body, 6 * k + 2);
                    hidden = hidden || ((v & (1u << 17)) && (v & (1u << 1)));
                }
            break;
        case kClientAnchor:
            if (!anchor) anchor = rect_of(r.body, true);
            break;
        case kChildAnchor: anchor = rect_of(r.body, false); break;
        case kClientData:
            for_each_child(r.body, [&](const PptChild& c) {
                if (c.type == kPlaceholderAtom && c.body.size() >= 5) s.placeholder = c.body[4];
            });
            break;
        case kClientTextbox:
            for_each_child(r.body, [&](const PptChild& c) {
                if ((c.type == kTextCharsAtom || c.type == kTextBytesAtom) && !s.text_atom)
                    s.text_atom = c.body.data();
                if (c.type == kOutlineTextRefAtom && c.body.size() >= 4)
                    s.outline_text = cfb::le32(c.body, 0);
            });
            break;
        default: break;
        }
    });
    if (anchor) s.anchor = frame.place(*anchor);
    return !hidden && drawn;
}

void read_group(std::span<const uint8_t> body, const Frame& frame, int depth, PptDrawing& out) {
    if (depth > kMaxGroupDepth) return;
    Frame children = frame;
    bool first = true;
    for_each_child(body, [&](const PptChild& r) {
        if (r.type == kSpContainer) {
            PptDrawnShape s;
            std::optional<PptRect> space;
            const bool drawn =
                read_shape(r.body, first ? frame : children, s, first ? &space : nullptr);
            // The group's own shape comes first: its space and box set its children's frame.
            if (first && space) {
                PptDrawnShape box;
                std::optional<PptRect> unused;
                read_shape(r.body, Frame{}, box, &unused);
                if (box.anchor) children = frame.inside(*space, *box.anchor);
            }
            first = false;
            if (drawn) out.shapes.push_back(std::move(s));
        } else if (r.type == kSpgrContainer) {
            first = false;
            read_group(r.body, children, depth + 1, out);
        }
    });
}

} // namespace

const PptDrawnShape* PptDrawing::find(uint32_t id) const {
    const auto at = by_id.find(id);
    return at == by_id.end() ? nullptr : &shapes[at->second];
}

PptDrawing read_drawing(std::span<const uint8_t> body) {
    PptDrawing out;
    for_each_child(body, [&](const PptChild& dg) {
        if (dg.type != kDgContainer) return;
        for_each_child(dg.body, [&](const PptChild& r) {
            if (r.type == kSpgrContainer) {
                read_group(r.body, Frame{}, 0, out);
            } else if (r.type == kSpContainer) {
                PptDrawnShape s;
                read_shape(r.body, Frame{}, s, nullptr);
                if (s.background) out.background = std::move(s);
            }
        });
    });
    for (size_t k = 0; k < out.shapes.size(); ++k) out.by_id.emplace(out.shapes[k].id, k);
    return out;
}

std::vector<uint32_t> read_picture_store(std::span<const uint8_t> drawing_group) {
    std::vector<uint32_t> out;
    for_each_child(drawing_group, [&](const PptChild& dgg) {
        if (dgg.type != kDggContainer) return;
        for_each_child(dgg.body, [&](const PptChild& store) {
            if (store.type != kBStoreContainer) return;
            for_each_child(store.body, [&](const PptChild& e) {
                // An entry's picture lies in the "Pictures" stream at its offset when it has
                // a size there; an entry of another kind keeps its place in the numbering.
                const bool stored =
                    e.type == kFbse && e.body.size() >= 36 && cfb::le32(e.body, 20) != 0;
                out.push_back(stored ? cfb::le32(e.body, 28) : UINT32_MAX);
            });
        });
    });
    return out;
}

} // namespace office_kiln::ppt
