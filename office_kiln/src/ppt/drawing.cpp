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
constexpr uint16_t kTextRulerAtom = 0x0FA6;
// Fields: a slide number, a date and time, an RTF date, a date, a footer, a header.
constexpr uint16_t kSlideNumberMCAtom = 0x0FD8;
constexpr uint16_t kDateTimeMCAtom = 0x0FF7;
constexpr uint16_t kRtfDateTimeMCAtom = 0x1015;
constexpr uint16_t kHeaderMCAtom = 0x1018;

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
// Whether a shape turned by `fixed` (degrees, 16.16) stores the box it takes turned, its sides
// swapped about its centre: turned nearer a quarter turn than a half.
bool stores_swapped(int32_t fixed) {
    const int64_t degrees = ((int64_t{fixed} >> 16) % 360 + 360) % 360;
    return (degrees >= 45 && degrees < 135) || (degrees >= 225 && degrees < 315);
}
PptRect swapped(const PptRect& a) {
    const int64_t cx = int64_t{a.left} + a.right, cy = int64_t{a.top} + a.bottom;
    const int64_t w = std::abs(int64_t{a.right} - a.left), h = std::abs(int64_t{a.bottom} - a.top);
    auto at = [](int64_t v) {
        return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    };
    return PptRect{at((cx - h) / 2), at((cy - w) / 2), at((cx + h) / 2), at((cy + w) / 2)};
}

// A turned group's turn: clockwise by `degrees` about (cx, cy) on the slide.
struct Turn {
    double degrees = 0, cx = 0, cy = 0;
};

struct Frame {
    double sx = 1, tx = 0, sy = 1, ty = 0;
    // The turns of the groups around, the innermost first, applied after the scale.
    std::vector<Turn> turns = {};

    PptRect place(const PptRect& r) const {
        auto at = [](double v) {
            if (std::isnan(v)) return int32_t{0};
            return static_cast<int32_t>(std::lround(std::clamp(v, -1e9, 1e9)));
        };
        return PptRect{at(sx * r.left + tx), at(sy * r.top + ty), at(sx * r.right + tx),
                       at(sy * r.bottom + ty)};
    }
    // The frame that puts the group's coordinate space `space` onto its box `b` (as placed in
    // this frame, unturned); an empty space leaves the children as they are.
    Frame inside(const PptRect& space, const PptRect& b) const {
        const double w = double(space.right) - space.left, h = double(space.bottom) - space.top;
        if (w == 0 || h == 0) return *this;
        const double gx = (double(b.right) - b.left) / w, gy = (double(b.bottom) - b.top) / h;
        return Frame{gx, b.left - space.left * gx, gy, b.top - space.top * gy, turns};
    }
    // A shape's box and turn (degrees, 16.16) once the groups around it are turned: its own box
    // (the stored one, swapped back where its own turn says) moves with its centre, and its
    // turn adds theirs; the box is stored swapped again where the whole turn says.
    void turn(PptRect& box, std::optional<int32_t>& rotation) const {
        if (turns.empty()) return;
        PptRect own = rotation && stores_swapped(*rotation) ? swapped(box) : box;
        double cx = (double(own.left) + own.right) / 2, cy = (double(own.top) + own.bottom) / 2;
        double degrees = double(rotation.value_or(0)) / 65536;
        for (const Turn& t : turns) {
            const double a = t.degrees * 3.14159265358979 / 180;
            const double dx = cx - t.cx, dy = cy - t.cy;
            cx = t.cx + dx * std::cos(a) - dy * std::sin(a);
            cy = t.cy + dx * std::sin(a) + dy * std::cos(a);
            degrees += t.degrees;
        }
        if (!std::isfinite(cx) || !std::isfinite(cy)) return;
        const double mx = std::clamp(cx - (double(own.left) + own.right) / 2, -1e9, 1e9),
                     my = std::clamp(cy - (double(own.top) + own.bottom) / 2, -1e9, 1e9);
        auto at = [](double v) {
            return static_cast<int32_t>(std::lround(std::clamp(v, -2e9, 2e9)));
        };
        own = PptRect{at(own.left + mx), at(own.top + my), at(own.right + mx), at(own.bottom + my)};
        degrees = std::fmod(degrees, 360);
        if (degrees < 0) degrees += 360;
        rotation = static_cast<int32_t>(std::lround(degrees * 65536));
        box = stores_swapped(*rotation) ? swapped(own) : own;
    }
};

// An array property's elements (the data after its six-byte header) as their count and size;
// nothing when the header does not fit.
struct ArrayData {
    std::span<const uint8_t> data;
    size_t count = 0, size = 0;
};
std::optional<ArrayData> array_data(std::span<const uint8_t> d) {
    if (d.size() < 6) return std::nullopt;
    size_t size = cfb::le16(d, 4);
    // 0xFFF0 stores points as two 16-bit values.
    if (size == 0xFFF0) size = 4;
    if (size == 0) return std::nullopt;
    const auto data = d.subspan(6);
    return ArrayData{data, std::min<size_t>(cfb::le16(d, 0), data.size() / size), size};
}

void read_vertices(std::span<const uint8_t> d, PptDrawnShape& s) {
    const auto a = array_data(d);
    if (!a || (a->size != 4 && a->size != 8)) return;
    s.vertices.clear();
    for (size_t k = 0; k < a->count && k < kMaxFreeformVertices; ++k) {
        const size_t at = k * a->size;
        if (a->size == 4)
            s.vertices.emplace_back(static_cast<int16_t>(cfb::le16(a->data, at)),
                                    static_cast<int16_t>(cfb::le16(a->data, at + 2)));
        else
            s.vertices.emplace_back(static_cast<int32_t>(cfb::le32(a->data, at)),
                                    static_cast<int32_t>(cfb::le32(a->data, at + 4)));
    }
}

void read_segments(std::span<const uint8_t> d, PptDrawnShape& s) {
    const auto a = array_data(d);
    if (!a || a->size != 2) return;
    s.segments.clear();
    // Each segment takes at least one vertex or closes a path: more than twice the vertices
    // kept cannot all draw.
    for (size_t k = 0; k < a->count && k < 2 * kMaxFreeformVertices + 2; ++k)
        s.segments.push_back(cfb::le16(a->data, 2 * k));
}

void read_guides(std::span<const uint8_t> d, PptDrawnShape& s) {
    const auto a = array_data(d);
    if (!a || a->size != 8) return;
    s.guides.clear();
    for (size_t k = 0; k < a->count && k < kMaxFreeformGuides; ++k)
        s.guides.push_back({cfb::le16(a->data, 8 * k), cfb::le16(a->data, 8 * k + 2),
                            cfb::le16(a->data, 8 * k + 4), cfb::le16(a->data, 8 * k + 6)});
}

void read_properties(std::span<const uint8_t> d, uint16_t count, PptDrawnShape& s) {
    // The complex parts (arrays, strings) follow the fixed entries, one after another in the
    // entries' order, each as long as its entry's value says.
    size_t complex = std::min<size_t>(size_t{count} * 6, d.size());
    for (size_t k = 0; k < count && d.size() - 6 * k >= 6; ++k) {
        const uint16_t raw = cfb::le16(d, 6 * k);
        const uint16_t id = raw & 0x3FFF;
        const uint32_t value = cfb::le32(d, 6 * k + 2);
        if (raw & 0x8000) {
            size_t length = std::min<size_t>(value, d.size() - complex);
            auto part = d.subspan(complex, length);
            // An array whose length leaves out its own six-byte header: its elements fill the
            // length exactly, and the header comes on top. The geometry's arrays (vertices,
            // segments, connection sites, handles, guides, text boxes) are written so together.
            const bool geometry_array =
                id == 0x0145 || id == 0x0146 || (id >= 0x0151 && id <= 0x0158);
            if (geometry_array && part.size() >= 6) {
                const auto a = array_data(d.subspan(complex));
                if (a && cfb::le16(part, 2) >= cfb::le16(part, 0) &&
                    uint64_t{cfb::le16(part, 0)} * a->size == value)
                    length = std::min<size_t>(size_t{value} + 6, d.size() - complex);
                part = d.subspan(complex, length);
            }
            if (id == 0x0145) read_vertices(part, s);
            if (id == 0x0146) read_segments(part, s);
            if (id == 0x0156) read_guides(part, s);
            complex += length;
            continue;
        }
        switch (id) {
        case 0x0004: s.rotation = static_cast<int32_t>(value); break;
        case 0x0081: s.inset_left = value; break;
        case 0x0082: s.inset_top = value; break;
        case 0x0083: s.inset_right = value; break;
        case 0x0084: s.inset_bottom = value; break;
        case 0x0085: s.wrap = value; break;
        case 0x0087: s.text_anchor = value; break;
        case 0x0104: s.picture = value; break;
        case 0x0140: s.geometry.left = static_cast<int32_t>(value); break;
        case 0x0141: s.geometry.top = static_cast<int32_t>(value); break;
        case 0x0142: s.geometry.right = static_cast<int32_t>(value); break;
        case 0x0143: s.geometry.bottom = static_cast<int32_t>(value); break;
        case 0x0147: s.adjust = static_cast<int32_t>(value); [[fallthrough]];
        case 0x0148:
        case 0x0149:
        case 0x014A:
        case 0x014B:
        case 0x014C:
        case 0x014D:
        case 0x014E:
        case 0x014F:
        case 0x0150: s.adjusts[id - 0x0147] = static_cast<int32_t>(value); break;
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
        case kClientTextbox: {
            bool after_text = false;
            for_each_child(r.body, [&](const PptChild& c) {
                if (c.type == kTextHeaderAtom && c.body.size() >= 4 && !s.text_atom)
                    s.text_type = cfb::le32(c.body, 0);
                if (c.type == kStyleTextPropAtom && after_text) s.text_style = c.body;
                after_text = false;
                if ((c.type == kTextCharsAtom || c.type == kTextBytesAtom) && !s.text_atom) {
                    s.text_atom = c.body.data();
                    s.text = c.body;
                    s.text_wide = c.type == kTextCharsAtom;
                    after_text = true;
                }
                if (c.type == kSlideNumberMCAtom || c.type == kDateTimeMCAtom ||
                    (c.type >= kRtfDateTimeMCAtom && c.type <= kHeaderMCAtom))
                    s.text_fields = true;
                if (c.type == kTextRulerAtom && s.text_ruler.empty()) s.text_ruler = c.body;
                if (c.type == kOutlineTextRefAtom && c.body.size() >= 4)
                    s.outline_text = cfb::le32(c.body, 0);
            });
            break;
        }
        default: break;
        }
    });
    if (anchor) {
        s.anchor = frame.place(*anchor);
        frame.turn(*s.anchor, s.rotation);
    }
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
                if (box.anchor) {
                    // A turned group's children fill its own box, then turn about its centre.
                    // The box is placed as stored, as any shape's is, so a group lying across
                    // a group stretched more one way than the other grows in its own frame.
                    const int32_t turned = box.rotation.value_or(0);
                    const PptRect placed = frame.place(*box.anchor);
                    const PptRect own = stores_swapped(turned) ? swapped(placed) : placed;
                    children = frame.inside(*space, own);
                    if (turned != 0 && frame.turns.size() < size_t{kMaxGroupDepth})
                        children.turns.insert(children.turns.begin(),
                                              Turn{double(turned) / 65536,
                                                   (double(placed.left) + placed.right) / 2,
                                                   (double(placed.top) + placed.bottom) / 2});
                }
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

PptRect unturned_box(const PptRect& stored, int32_t rotation) {
    return stores_swapped(rotation) ? swapped(stored) : stored;
}

namespace {

// The guides' values in order. A parameter is a literal unless its flag (0x2000 for the first,
// then 0x4000, 0x8000) marks it a reference: 0x400 + n an earlier guide, 0x147 to 0x150 an
// adjust value, 0x140 to 0x143 a side of the coordinate space. Angles are degrees in 16.16.
std::vector<double> guide_values(const PptDrawnShape& s) {
    std::vector<double> g;
    g.reserve(s.guides.size());
    const double to_radians = 3.14159265358979 / 180 / 65536;
    auto param = [&](uint16_t p, bool reference) -> double {
        if (!reference) return static_cast<int16_t>(p);
        if (p >= 0x400 && size_t{p} - 0x400 < g.size()) return g[p - 0x400];
        if (p >= 0x147 && p <= 0x150) return s.adjusts[p - 0x147];
        switch (p) {
        case 0x140: return s.geometry.left;
        case 0x141: return s.geometry.top;
        case 0x142: return s.geometry.right;
        case 0x143: return s.geometry.bottom;
        default: return 0;
        }
    };
    for (const auto& f : s.guides) {
        const double a = param(f[1], f[0] & 0x2000), b = param(f[2], f[0] & 0x4000),
                     c = param(f[3], f[0] & 0x8000);
        double r = 0;
        switch (f[0] & 0x1FFF) {
        case 0: r = a + b - c; break;
        case 1: r = c == 0 ? 0 : a * b / c; break;
        case 2: r = (a + b) / 2; break;
        case 3: r = std::abs(a); break;
        case 4: r = std::min(a, b); break;
        case 5: r = std::max(a, b); break;
        case 6: r = a > 0 ? b : c; break;
        case 7: r = std::sqrt(a * a + b * b + c * c); break;
        case 8: r = std::atan2(b, a) / to_radians; break;
        case 9: r = a * std::sin(b * to_radians); break;
        case 10: r = a * std::cos(b * to_radians); break;
        case 11: r = a * std::cos(std::atan2(c, b)); break;
        case 12: r = a * std::sin(std::atan2(c, b)); break;
        case 13: r = std::sqrt(std::max(a, 0.0)); break;
        case 14: r = a + (b - c) * 65536; break;
        case 15: r = b == 0 ? 0 : c * std::sqrt(std::max(0.0, 1 - (a / b) * (a / b))); break;
        case 16: r = a * std::tan(b * to_radians); break;
        default: break;
        }
        g.push_back(std::isfinite(r) ? std::clamp(r, -1e9, 1e9) : 0);
    }
    return g;
}

} // namespace

std::vector<PptPath> freeform_paths(const PptDrawnShape& s) {
    if (s.vertices.empty()) return {};
    const std::vector<double> guides = guide_values(s);
    auto value = [&](int32_t c) -> double {
        const auto raw = static_cast<uint32_t>(c);
        if (raw >> 16 != 0x8000) return c;
        return (raw & 0xFFFF) < guides.size() ? guides[raw & 0xFFFF] : 0;
    };
    std::vector<std::pair<double, double>> v;
    v.reserve(s.vertices.size());
    for (const auto& [x, y] : s.vertices) v.emplace_back(value(x), value(y));
    // A space with no width (or no height) reaches to the furthest vertex that way: writers
    // that leave the sides at 0 give coordinates in the shape's own units from its near sides.
    double gw = double(s.geometry.right) - s.geometry.left,
           gh = double(s.geometry.bottom) - s.geometry.top;
    const bool own_units = gw == 0 || gh == 0;
    if (gw == 0)
        for (const auto& p : v) gw = std::max(gw, p.first - s.geometry.left);
    if (gh == 0)
        for (const auto& p : v) gh = std::max(gh, p.second - s.geometry.top);
    auto at = [&](const std::pair<double, double>& p) {
        return std::pair<float, float>{gw == 0 ? 0.f : float((p.first - s.geometry.left) / gw),
                                       gh == 0 ? 0.f : float((p.second - s.geometry.top) / gh)};
    };
    // A segment's kind is in its top three bits, its count below; escapes count their vertices
    // in the low byte and name what they do in the five bits above it.
    enum : uint16_t { kLineTo, kCurveTo, kMoveTo, kClose, kEnd, kEscape, kClientEscape };
    auto vertices_of = [](uint16_t seg) -> size_t {
        const uint16_t kind = seg >> 13, count = seg & 0x1FFF;
        switch (kind) {
        case kLineTo: return std::max<size_t>(count, 1);
        case kCurveTo: return 3 * std::max<size_t>(count, 1);
        case kMoveTo: return 1;
        case kEscape:
        case kClientEscape: return seg & 0xFF;
        default: return 0;
        }
    };
    size_t wanted = 0;
    for (const uint16_t seg : s.segments) wanted += vertices_of(seg);
    // In the shape's own units an outline is drawn only as written: a vertex before the near
    // sides, or vertices that the segments do not use up exactly (figures the writer could
    // not express), leave it unknown, and an unknown outline is not drawn.
    if (own_units) {
        const bool before = std::any_of(v.begin(), v.end(), [&](const auto& p) {
            return p.first < s.geometry.left || p.second < s.geometry.top;
        });
        if (before || (!s.segments.empty() && wanted != v.size())) return {};
    }
    std::vector<PptPath> out;
    if (s.segments.empty() || wanted > v.size()) {
        // Straight lines through every vertex, as an outline drawn without segments shows.
        PptPath path;
        for (const auto& p : v) path.points.push_back(at(p));
        out.push_back(std::move(path));
        return out;
    }
    PptPath path;
    auto finish = [&] {
        if (path.points.size() >= 2) out.push_back(std::move(path));
        path = PptPath{};
    };
    size_t next = 0;
    for (const uint16_t seg : s.segments) {
        const uint16_t kind = seg >> 13;
        const size_t n = vertices_of(seg);
        switch (kind) {
        case kMoveTo:
            finish();
            path.points.push_back(at(v[next]));
            break;
        case kCurveTo:
            for (size_t k = 0; k + 2 < n; k += 3) {
                // A cubic from the last point through two control points, in eight steps.
                const auto p0 = path.points.empty() ? at(v[next + k]) : path.points.back();
                const auto p1 = at(v[next + k]), p2 = at(v[next + k + 1]), p3 = at(v[next + k + 2]);
                for (int step = 1; step <= 8; ++step) {
                    const float t = float(step) / 8, u = 1 - t;
                    const float a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
                    path.points.emplace_back(
                        a * p0.first + b * p1.first + c * p2.first + d * p3.first,
                        a * p0.second + b * p1.second + c * p2.second + d * p3.second);
                }
            }
            break;
        case kClose:
            path.closed = true;
            finish();
            break;
        case kEnd: finish(); break;
        case kLineTo:
            for (size_t k = 0; k < n; ++k) path.points.push_back(at(v[next + k]));
            break;
        default:
            // Escapes: an extension draws lines through its vertices, an arc or other figure is
            // drawn straight to its last vertex, hints (no fill, no line, …) draw nothing.
            if ((seg >> 8 & 0x1F) == 0)
                for (size_t k = 0; k < n; ++k) path.points.push_back(at(v[next + k]));
            else if (n > 0)
                path.points.push_back(at(v[next + n - 1]));
            break;
        }
        next += n;
    }
    finish();
    return out;
}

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
