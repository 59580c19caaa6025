#include "ppt/slide_looks.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_map>

#include "cfb/text.hpp"
#include "core/part_name.hpp"
#include "ppt/records.hpp"

namespace office_kiln::ppt {

namespace {

constexpr uint16_t kDocumentAtom = 0x03E9;
constexpr uint16_t kEnvironment = 0x03F2;
constexpr uint16_t kSlideAtom = 0x03EF;
constexpr uint16_t kDrawingGroup = 0x040B;
constexpr uint16_t kPPDrawing = 0x040C;
constexpr uint16_t kFontCollection = 0x07D5;
constexpr uint16_t kColorSchemeAtom = 0x07F0;
constexpr uint16_t kFontEntityAtom = 0x0FB7;
constexpr uint16_t kTxMasterStyleAtom = 0x0FA3;

// The body of the container whose header starts at `offset`; empty when it does not fit.
std::span<const uint8_t> container_at(std::span<const uint8_t> stream, size_t offset,
                                      uint16_t* type = nullptr) {
    if (offset > stream.size() || stream.size() - offset < 8) return {};
    const uint32_t length = cfb::le32(stream, offset + 4);
    if (length > stream.size() - offset - 8) return {};
    if (type) *type = cfb::le16(stream, offset + 2);
    return stream.subspan(offset + 8, length);
}

std::array<PptColor, 8> read_scheme(std::span<const uint8_t> d) {
    std::array<PptColor, 8> out{};
    for (size_t k = 0; k < 8; ++k) out[k] = PptColor{d[4 * k], d[4 * k + 1], d[4 * k + 2]};
    return out;
}

// The colour a colour reference names: an RGB, an entry of the scheme, or none for the
// system's colours, which depend on the shape's other colours.
std::optional<PptColor> reference_color(uint32_t ref, const std::array<PptColor, 8>& scheme) {
    const uint8_t flags = static_cast<uint8_t>(ref >> 24);
    if (flags & 0x08) {
        const uint8_t k = static_cast<uint8_t>(ref);
        return k < 8 ? std::optional(scheme[k]) : std::nullopt;
    }
    if (flags & 0x10) return std::nullopt;
    return PptColor{static_cast<uint8_t>(ref), static_cast<uint8_t>(ref >> 8),
                    static_cast<uint8_t>(ref >> 16)};
}

std::optional<PptColor> index_color(const PptColorIndex& c, const std::array<PptColor, 8>& scheme) {
    if (c.index == 0xFE) return PptColor{c.red, c.green, c.blue};
    if (c.index < 8) return scheme[c.index];
    return std::nullopt;
}

PptShapeKind kind_of(uint16_t type) {
    switch (type) {
    case 2:
    case 176: return PptShapeKind::RoundRect;
    case 3:
    case 120: return PptShapeKind::Ellipse;
    case 20:
    case 32:
    case 33:
    case 34:
    case 35:
    case 36:
    case 37:
    case 38:
    case 39:
    case 40: return PptShapeKind::Line;
    case 4:
    case 110: return PptShapeKind::Diamond;
    case 5: return PptShapeKind::Triangle;
    case 6: return PptShapeKind::RightTriangle;
    case 13: return PptShapeKind::RightArrow;
    case 66: return PptShapeKind::LeftArrow;
    case 67: return PptShapeKind::DownArrow;
    case 68: return PptShapeKind::UpArrow;
    case 69: return PptShapeKind::LeftRightArrow;
    case 70: return PptShapeKind::UpDownArrow;
    default: return PptShapeKind::Rect;
    }
}

// A rotation in degrees as 16.16 fixed point as 60000ths of a degree, within one turn.
int32_t turn_of(int32_t fixed) {
    const int64_t turn = 21600000;
    const int64_t v = (int64_t{fixed} * 60000 / 65536) % turn;
    return static_cast<int32_t>(v < 0 ? v + turn : v);
}

// A bullet character in Unicode: the symbol fonts' codes (stored as they are or in the
// private range above U+F000) as the characters they show.
char32_t bullet_in_unicode(char16_t c, std::string_view font) {
    const char32_t code = c >= 0xF000 && c <= 0xF0FF ? c - 0xF000 : c;
    if (core::ascii_iequals(font.substr(0, std::min<size_t>(font.size(), 9)), "Wingdings")) {
        switch (code) {
        case 0x6C: return U'\u25CF';
        case 0x6E: return U'\u25A0';
        case 0x71: return U'\u2751';
        case 0x75: return U'\u25C6';
        case 0x76: return U'\u2756';
        case 0xA7: return U'\u25A0'; // a small square, drawn smaller as a bullet
        case 0xA8: return U'\u25FB';
        case 0xD8: return U'\u27A2';
        case 0xFC: return U'\u2714';
        default: return U'\u2022';
        }
    }
    if (core::ascii_iequals(font, "Symbol")) return code == 0x2D ? U'\u2212' : U'\u2022';
    if (code < 0x20 || (code >= 0xD800 && code <= 0xDFFF)) return U'\u2022';
    return code;
}

// The text type whose master styles a type takes what it does not give itself from.
std::optional<size_t> base_type(size_t type) {
    if (type == 6) return 0;
    if (type == 5 || type == 7 || type == 8) return 1;
    return std::nullopt;
}

// A text's tabs from its shape's ruler, else from the ruler of the master shape it follows.
void set_tabs(const PptDrawnShape& s, const PptDrawnShape* m, PptTextBlock& b) {
    const std::span<const uint8_t> ruler = !s.text_ruler.empty() ? s.text_ruler
                                           : m                   ? m->text_ruler
                                                                 : std::span<const uint8_t>{};
    if (ruler.empty()) return;
    PptTabs tabs = read_text_ruler(ruler);
    if (tabs.default_distance && *tabs.default_distance > 0)
        b.tab_distance = *tabs.default_distance;
    b.tab_stops = std::move(tabs.stops);
}

} // namespace

size_t copy_cost(const PptShape& s) {
    size_t cost = 1;
    for (const PptPath& p : s.paths) cost += p.points.size();
    return cost;
}

size_t copy_cost(const PptTextBlock& b) {
    // Its characters count too, a copy for every 64 bytes: a long text on a master that very
    // many slides show would otherwise be copied onto each of them at the cost of one line.
    size_t cost = 1 + b.text.size() / 64;
    for (const PptLineLook& line : b.looks) cost += 1 + line.runs.size();
    return cost;
}

PptLookReader::PptLookReader(std::span<const uint8_t> stream,
                             const std::unordered_map<uint32_t, size_t>& persist,
                             std::span<const cfb::BlipPicture> images)
    : stream_(stream), persist_(persist), images_(images) {
    for (const cfb::BlipPicture& p : images_) image_at_.emplace(p.offset, p.index);
    // The document's own records: the slide size, the fonts, the default styles and the
    // picture store; a later edit's document container replaces an earlier one's.
    std::span<const uint8_t> document;
    for_each_child(stream, [&](const PptChild& r) {
        if (r.type == kDocumentContainer) document = r.body;
    });
    for_each_child(document, [&](const PptChild& r) {
        if (r.type == kDocumentAtom && r.body.size() >= 8) {
            const auto w = static_cast<int32_t>(cfb::le32(r.body, 0));
            const auto h = static_cast<int32_t>(cfb::le32(r.body, 4));
            // A size no slide has (none, or over 50 inches) leaves the default.
            if (w > 0 && h > 0 && w <= 28800 && h <= 28800) width_ = w, height_ = h;
        } else if (r.type == kEnvironment) {
            for_each_child(r.body, [&](const PptChild& e) {
                if (e.type == kFontCollection) {
                    for_each_child(e.body, [&](const PptChild& f) {
                        if (f.type != kFontEntityAtom || f.body.size() < 64) return;
                        size_t n = 0;
                        while (n < 32 && cfb::le16(f.body, 2 * n) != 0) ++n;
                        if (fonts_.size() <= f.instance && f.instance < 1024)
                            fonts_.resize(f.instance + 1u);
                        if (f.instance < fonts_.size())
                            fonts_[f.instance] = cfb::decode_utf16le_lossy(f.body.first(2 * n));
                    });
                } else if (e.type == kTxMasterStyleAtom && e.instance < 9) {
                    default_styles_.resize(9);
                    default_styles_[e.instance] = read_master_style(e.body, e.instance);
                }
            });
        } else if (r.type == kDrawingGroup) {
            store_ = read_picture_store(r.body);
        }
    });
    // The masters by their ids, from the masters' slide list.
    std::vector<std::pair<uint32_t, uint32_t>> listed; // (persist id, slide id)
    for_each_child(document, [&](const PptChild& r) {
        if (r.type != kSlideListWithText || r.instance != 1) return;
        for_each_child(r.body, [&](const PptChild& a) {
            if (a.type == kSlidePersistAtom && a.body.size() >= 16)
                listed.emplace_back(cfb::le32(a.body, 0), cfb::le32(a.body, 12));
        });
    });
    // A list repeating its entries would otherwise read the same container once for each: a
    // known id keeps its first master, and a known container is shared by the ids naming it.
    // A container read is kept by its offset, as SIZE_MAX if it held no master.
    std::unordered_map<size_t, size_t> read_at; // a container's offset -> its master's index
    for (const auto& [persist_id, slide_id] : listed) {
        if (master_ids_.contains(slide_id)) continue;
        const auto at = persist_.find(persist_id);
        if (at == persist_.end()) continue;
        const auto [known, first] = read_at.try_emplace(at->second, SIZE_MAX);
        if (!first) {
            if (known->second != SIZE_MAX) master_ids_.emplace(slide_id, known->second);
            continue;
        }
        uint16_t type = 0;
        const auto body = container_at(stream_, at->second, &type);
        if (type != kMainMasterContainer && type != kSlideContainer) continue;
        Master m;
        for_each_child(body, [&](const PptChild& r) {
            if (r.type == kColorSchemeAtom && r.instance == 1 && r.body.size() >= 32)
                m.scheme = read_scheme(r.body);
            else if (r.type == kTxMasterStyleAtom && r.instance < 9)
                m.styles[r.instance] = read_master_style(r.body, r.instance);
            else if (r.type == kPPDrawing)
                m.drawing = read_drawing(r.body);
            else if (r.type == kSlideAtom && type == kSlideContainer && r.body.size() >= 16)
                m.main = cfb::le32(r.body, 12);
        });
        known->second = masters_.size();
        master_ids_.emplace(slide_id, masters_.size());
        masters_.push_back(std::move(m));
    }
}

const PptLookReader::Master* PptLookReader::master_of(uint32_t id) const {
    const auto at = master_ids_.find(id);
    return at == master_ids_.end() ? nullptr : &masters_[at->second];
}

namespace {

// What a slide's shapes and text are resolved against.
struct SlideFrame {
    std::array<PptColor, 8> scheme{};
    const std::array<PptMasterStyle, 9>* styles = nullptr;
    const std::vector<PptMasterStyle>* defaults = nullptr;
    const std::vector<std::string>* fonts = nullptr;
    const PptDrawing* master_drawing = nullptr;
};

template <class T, class Get>
std::optional<T> from_styles(const SlideFrame& f, size_t type, uint8_t level, Get get) {
    // A level gives what it does not say itself as the level above it does.
    auto at = [&](const PptMasterStyle& style) -> std::optional<T> {
        for (size_t k = std::min<size_t>(level + 1u, style.size()); k-- > 0;)
            if (auto v = get(style[k])) return v;
        return std::nullopt;
    };
    std::optional<T> v;
    if (f.styles && type < 9) v = at((*f.styles)[type]);
    if (!v && f.styles)
        if (const auto base = base_type(type)) v = at((*f.styles)[*base]);
    if (!v && f.defaults && type < f.defaults->size()) v = at((*f.defaults)[type]);
    // Text that is no placeholder's takes the styles of other text.
    if (!v && f.styles && type != 4) v = at((*f.styles)[4]);
    if (!v && f.defaults && f.defaults->size() > 4) v = at((*f.defaults)[4]);
    return v;
}

template <class T, class Member>
std::optional<T> styled(const SlideFrame& f, size_t type, uint8_t level,
                        const std::optional<T>& own, Member member) {
    if (own) return own;
    return from_styles<T>(f, type, level, [&](const PptLevelStyle& s) { return member(s); });
}

std::string face_of(const SlideFrame& f, std::optional<uint16_t> ref) {
    if (ref && f.fonts && *ref < f.fonts->size()) return (*f.fonts)[*ref];
    return {};
}

PptRunLook run_look(const SlideFrame& f, size_t type, uint8_t level, const PptCharProps& c) {
    PptRunLook look;
    auto chars = [&](auto field) {
        return styled(f, type, level, c.*field,
                      [&](const PptLevelStyle& s) { return s.chars.*field; });
    };
    if (const auto size = chars(&PptCharProps::size); size && *size > 0 && *size <= 4000)
        look.points = *size;
    look.bold = chars(&PptCharProps::bold).value_or(false);
    look.italic = chars(&PptCharProps::italic).value_or(false);
    look.underline = chars(&PptCharProps::underline).value_or(false);
    if (const auto color = chars(&PptCharProps::color))
        look.color = index_color(*color, f.scheme).value_or(PptColor{});
    look.font = face_of(f, chars(&PptCharProps::font));
    return look;
}

// A line's paragraph look; its runs are added after.
PptLineLook paragraph_look(const SlideFrame& f, size_t type, uint8_t level, const PptParaProps& p,
                           const PptRunLook& first) {
    auto para = [&](auto field) {
        return styled(f, type, level, p.*field,
                      [&](const PptLevelStyle& s) { return s.para.*field; });
    };
    PptLineLook look;
    look.alignment =
        static_cast<uint8_t>(std::min<uint16_t>(para(&PptParaProps::alignment).value_or(0), 3));
    look.bullet_color = first.color;
    if (para(&PptParaProps::bullet).value_or(false)) {
        std::string bullet_face = first.font;
        if (para(&PptParaProps::bullet_has_font).value_or(false))
            bullet_face = face_of(f, para(&PptParaProps::bullet_font));
        const auto c = para(&PptParaProps::bullet_char);
        look.bullet = c ? bullet_in_unicode(*c, bullet_face) : U'\u2022';
        if (para(&PptParaProps::bullet_has_color).value_or(false))
            if (const auto bc = para(&PptParaProps::bullet_color))
                look.bullet_color = index_color(*bc, f.scheme).value_or(first.color);
    }
    return look;
}

// The looks of a text's lines (split where the block's text is: at paragraph ends, line
// breaks and line feeds), each line cut into pieces where its character runs change.
std::vector<PptLineLook> text_looks(const SlideFrame& f, PptTextType type,
                                    const PptTextSource& source) {
    const size_t n = source.wide ? source.text.size() / 2 : source.text.size();
    const PptStyleRuns runs = read_style_runs(source.style, uint64_t{n} + 1);
    const PptStyleRuns::Paragraph no_paragraph;
    const PptStyleRuns::Chars no_chars;
    // The run covering character `pos` and where it ends; the last run covers the rest. The
    // positions asked for only grow, so each list is walked once.
    struct Cursor {
        size_t index = 0;
        uint64_t end = 0;
    } paragraph_cursor, chars_cursor;
    auto run_at = [](const auto& list, const auto& none, Cursor& c, uint64_t pos) {
        if (c.index == 0 && c.end == 0 && !list.empty()) c.end = list.front().count;
        while (c.index < list.size() && pos >= c.end)
            if (++c.index < list.size()) c.end += list[c.index].count;
        if (c.index < list.size()) return std::pair{&list[c.index], c.end};
        return std::pair{list.empty() ? &none : &list.back(), uint64_t{UINT64_MAX}};
    };
    auto text_of = [&](size_t from, size_t to) {
        std::string out;
        if (source.wide)
            cfb::append_utf16le_lossy(out, source.text.subspan(2 * from, 2 * (to - from)));
        else
            cfb::append_latin1(out, source.text.subspan(from, to - from));
        return out;
    };
    const size_t t = static_cast<size_t>(type);
    std::vector<PptLineLook> out;
    bool after_break = false;
    size_t start = 0;
    for (size_t i = 0; i <= n; ++i) {
        const uint16_t c = i == n        ? '\r'
                           : source.wide ? cfb::le16(source.text, 2 * i)
                                         : source.text[i];
        if (c != '\r' && c != '\v' && c != '\n') continue;
        const auto [paragraph, paragraph_end] =
            run_at(runs.paragraphs, no_paragraph, paragraph_cursor, start);
        (void)paragraph_end;
        // The line's pieces, cut where the character runs end.
        std::vector<PptRunLook> pieces;
        for (size_t from = start; from < i || pieces.empty();) {
            const auto [chars, chars_end] = run_at(runs.chars, no_chars, chars_cursor, from);
            const size_t to =
                static_cast<size_t>(std::min<uint64_t>(std::max<uint64_t>(chars_end, from + 1), i));
            PptRunLook piece = run_look(f, t, paragraph->level, chars->props);
            piece.text = text_of(from, std::max(from, to));
            pieces.push_back(std::move(piece));
            if (to <= from) break;
            from = to;
        }
        PptLineLook line = paragraph_look(f, t, paragraph->level, paragraph->props, pieces.front());
        line.runs = std::move(pieces);
        line.continues = after_break;
        if (line.continues) line.bullet.reset();
        out.push_back(std::move(line));
        after_break = c == '\v';
        start = i + 1;
    }
    return out;
}

// Where a shape's text stands: its box less the text's insets above and below (less the two
// points the page keeps inside every box), and, for text set in the middle or at the foot, moved
// down by the room its lines leave, as far as their sizes and lengths tell.
PptRect text_frame(const PptDrawnShape& s, const PptDrawnShape* m,
                   const std::vector<PptLineLook>& lines, bool anchored) {
    auto pick = [&](auto member) {
        return (s.*member) ? (s.*member) : m ? m->*member : std::nullopt;
    };
    // A turned shape's text is set in the box the shape stands in before its turn.
    const PptRect a = s.rotation ? unturned_box(*s.anchor, *s.rotation) : *s.anchor;
    // EMU to master units, less the page's own two points (16 units).
    auto units = [](std::optional<uint32_t> emu, uint32_t fallback) {
        return std::max<int64_t>(int64_t{emu.value_or(fallback)} * 2 / 3175 - 16, 0);
    };
    int64_t left = std::min(a.left, a.right), right = std::max(a.left, a.right);
    int64_t top = std::min(a.top, a.bottom), bottom = std::max(a.top, a.bottom);
    const int64_t t = units(pick(&PptDrawnShape::inset_top), 45720),
                  b = units(pick(&PptDrawnShape::inset_bottom), 45720);
    if (bottom - top > t + b) top += t, bottom -= b;
    // Text that wraps wraps inside the insets at the sides too, less a sliver on the right:
    // the page sets letters without the pair kerning of office suites, a little wider, and a
    // line that fits the slide's frame fits this one. Text that does not wrap has the whole
    // box, as its lines are never broken.
    const bool wraps = pick(&PptDrawnShape::wrap).value_or(0) != 2;
    const int64_t l = units(pick(&PptDrawnShape::inset_left), 91440),
                  r = units(pick(&PptDrawnShape::inset_right), 91440);
    if (wraps && right - left > l + r) {
        const int64_t sliver = std::min((right - left - l - r) / 100, r);
        left += l, right -= r - sliver;
    }
    const uint32_t anchor = anchored ? pick(&PptDrawnShape::text_anchor).value_or(0) % 3 : 0;
    if (anchor != 0 && right > left) {
        // Each line's height at 1.2 of its largest size, and as many lines as its text, at
        // half an em a character, takes across the frame (unless it does not wrap).
        double height = 0;
        for (const PptLineLook& line : lines) {
            double size = 0, across = 0;
            for (const PptRunLook& run : line.runs) {
                size = std::max(size, run.points);
                across += 0.5 * run.points * 8 * double(run.text.size());
            }
            const double count =
                wraps ? std::max(1.0, std::ceil(across / double(right - left))) : 1;
            height += count * 1.2 * size * 8; // points to master units
        }
        const double room = double(bottom - top) - height;
        if (room > 0) top += static_cast<int64_t>(anchor == 1 ? room / 2 : room);
    }
    if (s.rotation) {
        // The frame turns with the shape about the shape's centre: where it stands off that
        // centre (insets, text set low), its own centre goes round by the same turn, and the
        // page turns it about that.
        const double turn = double(turn_of(*s.rotation)) / 60000 * std::numbers::pi / 180;
        const double cx = (double(a.left) + double(a.right)) / 2,
                     cy = (double(a.top) + double(a.bottom)) / 2;
        const double dx = double(left + right) / 2 - cx, dy = double(top + bottom) / 2 - cy;
        const auto move_x =
            static_cast<int64_t>(std::llround(dx * std::cos(turn) - dy * std::sin(turn) - dx));
        const auto move_y =
            static_cast<int64_t>(std::llround(dx * std::sin(turn) + dy * std::cos(turn) - dy));
        left += move_x, right += move_x, top += move_y, bottom += move_y;
    }
    auto clamp = [](int64_t v) {
        return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    };
    return PptRect{clamp(left), clamp(top), clamp(right), clamp(bottom)};
}

} // namespace

PptSlideLook PptLookReader::dress_slide(size_t offset, PptSlide& blocks,
                                        std::span<const PptTextSource> sources,
                                        std::span<const uint8_t* const> outline) const {
    PptSlideLook look;
    uint16_t type = 0;
    const auto body = container_at(stream_, offset, &type);
    if (type != kSlideContainer) return look;
    uint32_t master_id = 0;
    uint16_t flags = 0x7; // master objects, scheme and background, unless the slide says
    std::optional<std::array<PptColor, 8>> own_scheme;
    PptDrawing drawing;
    for_each_child(body, [&](const PptChild& r) {
        if (r.type == kSlideAtom && r.body.size() >= 22) {
            master_id = cfb::le32(r.body, 12);
            flags = cfb::le16(r.body, 20);
        } else if (r.type == kColorSchemeAtom && r.instance == 1 && r.body.size() >= 32) {
            own_scheme = read_scheme(r.body);
        } else if (r.type == kPPDrawing) {
            drawing = read_drawing(r.body);
        }
    });
    const Master* master = master_of(master_id);
    const Master* main = master && master->main ? master_of(*master->main) : master;
    SlideFrame f;
    // The colours an Office scheme starts from, for a file that gives none.
    f.scheme = {PptColor{255, 255, 255}, PptColor{0, 0, 0},       PptColor{128, 128, 128},
                PptColor{0, 0, 0},       PptColor{187, 224, 227}, PptColor{51, 51, 153},
                PptColor{0, 153, 153},   PptColor{153, 204, 0}};
    if (master && master->scheme)
        f.scheme = *master->scheme;
    else if (main && main->scheme)
        f.scheme = *main->scheme;
    if (own_scheme && !(flags & 0x2)) f.scheme = *own_scheme;
    f.styles = main ? &main->styles : nullptr;
    f.defaults = &default_styles_;
    f.fonts = &fonts_;
    // Whether a shape's box reaches onto the slide at all.
    const auto on_slide = [&](const PptRect& a) {
        return std::max(a.left, a.right) > 0 && std::max(a.top, a.bottom) > 0 &&
               std::min(a.left, a.right) < width_ && std::min(a.top, a.bottom) < height_;
    };

    auto picture_index = [&](uint32_t pib) -> std::optional<uint32_t> {
        if (pib == 0 || pib > store_.size() || store_[pib - 1] == UINT32_MAX) return std::nullopt;
        const auto at = image_at_.find(store_[pib - 1]);
        return at == image_at_.end() ? std::nullopt : std::optional(at->second);
    };
    // A shape as drawn: its own properties, else those of the master shape it names.
    // A shape filled with a picture puts the picture into `under` before the shape.
    auto resolve = [&](const PptDrawnShape& s, const PptDrawing* masters,
                       std::vector<PptShape>& under) -> std::optional<PptShape> {
        const PptDrawnShape* m = nullptr;
        if (s.master_shape && masters) m = masters->find(*s.master_shape);
        auto pick = [&](auto member) {
            return (s.*member) ? (s.*member) : m ? m->*member : decltype(s.*member){};
        };
        if (!s.anchor) return std::nullopt;
        PptShape out;
        out.kind = kind_of(s.shape_type);
        out.box = *s.anchor;
        out.flip_h = s.flip_h;
        out.flip_v = s.flip_v;
        if (s.rotation) {
            out.rotation = turn_of(*s.rotation);
            out.box = unturned_box(out.box, *s.rotation);
        }
        if (const auto pib = pick(&PptDrawnShape::picture)) {
            if (const auto index = picture_index(*pib)) {
                out.kind = PptShapeKind::Picture;
                out.picture = index;
                return out;
            }
        }
        const bool freeform = !s.vertices.empty();
        if (!freeform && s.shape_type == 0) return std::nullopt;
        const PptShapeKind kind = freeform ? PptShapeKind::Freeform : out.kind;
        // A placeholder is drawn only where its properties say so.
        const bool fallback = !s.placeholder && s.shape_type != 202;
        std::optional<PptColor> fill;
        std::optional<uint32_t> fill_picture;
        if (kind != PptShapeKind::Line && pick(&PptDrawnShape::filled).value_or(fallback)) {
            const uint32_t fill_type = pick(&PptDrawnShape::fill_type).value_or(0);
            const uint32_t fore = pick(&PptDrawnShape::fill_color).value_or(0xFFFFFF);
            if (fill_type == 3) {
                if (const auto pib = pick(&PptDrawnShape::fill_blip))
                    fill_picture = picture_index(*pib);
            } else if (fill_type >= 4 && fill_type <= 8) {
                // A gradient as its middle colour.
                const auto a = reference_color(fore, f.scheme);
                const auto b = reference_color(
                    pick(&PptDrawnShape::fill_back_color).value_or(0xFFFFFF), f.scheme);
                if (a && b)
                    fill = PptColor{static_cast<uint8_t>((a->red + b->red + 1) / 2),
                                    static_cast<uint8_t>((a->green + b->green + 1) / 2),
                                    static_cast<uint8_t>((a->blue + b->blue + 1) / 2)};
                else
                    fill = a ? a : b;
            } else if (fill_type != 9) {
                fill = reference_color(fore, f.scheme);
            }
        }
        const bool lined = pick(&PptDrawnShape::lined).value_or(fallback);
        const std::optional<PptColor> line =
            lined ? reference_color(pick(&PptDrawnShape::line_color).value_or(0), f.scheme)
                  : std::nullopt;
        // A shape that paints nothing is passed over before its outline is worked out.
        if (!fill && !line && !fill_picture) return std::nullopt;
        // A freeform's outline is a path of its own, not its box: without one it is not drawn
        // rather than drawn as a rectangle over what lies under it.
        if (freeform) {
            out.paths = freeform_paths(s);
            if (out.paths.empty()) return std::nullopt;
        }
        out.kind = kind;
        if (fill_picture) {
            PptShape picture = out;
            picture.kind = PptShapeKind::Picture;
            picture.picture = fill_picture;
            under.push_back(std::move(picture));
        }
        out.fill = fill;
        if (out.kind == PptShapeKind::Line || out.kind == PptShapeKind::Freeform) {
            out.start_arrow = pick(&PptDrawnShape::start_arrow).value_or(0) != 0;
            out.end_arrow = pick(&PptDrawnShape::end_arrow).value_or(0) != 0;
        }
        if (lined) {
            out.line = line;
            if (const auto w = pick(&PptDrawnShape::line_width)) out.line_width_emu = *w;
            const uint32_t dashing = pick(&PptDrawnShape::dashing).value_or(0);
            out.dashing = static_cast<uint8_t>(dashing <= 10 ? dashing : 0);
        }
        if (!out.fill && !out.line) return std::nullopt;
        return out;
    };

    const PptDrawnShape* background = nullptr;
    if (flags & 0x4) {
        if (master && master->drawing.background)
            background = &*master->drawing.background;
        else if (main && main->drawing.background)
            background = &*main->drawing.background;
    } else if (drawing.background) {
        background = &*drawing.background;
    }
    look.background = PptColor{255, 255, 255};
    if (background) {
        const uint32_t fill_type = background->fill_type.value_or(0);
        if (fill_type == 3 && background->fill_blip)
            look.background_picture = picture_index(*background->fill_blip);
        look.background = reference_color(background->fill_color.value_or(0x08000000), f.scheme)
                              .value_or(PptColor{255, 255, 255});
    }
    // A master's looks on this slide: made once for each colour scheme and text styles it is
    // shown with, and shared by every slide showing it so. None are made once the budget is
    // spent, as no slide could take them.
    const auto looks_of = [&](const Master& from) -> const MasterLooks* {
        if (master_copies_left_ == 0) return nullptr;
        std::array<uint8_t, 24> colours{};
        for (size_t k = 0; k < 8; ++k) {
            colours[3 * k] = f.scheme[k].red;
            colours[3 * k + 1] = f.scheme[k].green;
            colours[3 * k + 2] = f.scheme[k].blue;
        }
        const MasterLooksKey key{size_t(&from - masters_.data()),
                                 main ? size_t(main - masters_.data()) : SIZE_MAX, colours};
        const auto [at, fresh] = master_looks_.try_emplace(key);
        MasterLooks& made = at->second;
        if (!fresh) return &made;
        for (const PptDrawnShape& s : from.drawing.shapes)
            if (!s.placeholder)
                if (auto shape = resolve(s, nullptr, made.shapes))
                    made.shapes.push_back(std::move(*shape));
        // A text of fields (a slide number, a date) is left out, its characters standing in for
        // values.
        for (const PptDrawnShape& s : from.drawing.shapes) {
            if (s.placeholder || s.text.empty() || s.text_fields || !s.anchor) continue;
            if (!on_slide(*s.anchor)) continue;
            PptTextBlock b;
            b.text = atom_text(s.text, s.text_wide);
            if (b.text.find_first_not_of(" \n\t") == std::string::npos) continue;
            b.text_type = text_type_of(s.text_type);
            b.from_master = true;
            b.looks = text_looks(f, b.text_type, PptTextSource{s.text, s.text_wide, s.text_style});
            b.anchor = text_frame(s, nullptr, b.looks, true);
            if (s.rotation) b.rotation = turn_of(*s.rotation);
            set_tabs(s, nullptr, b);
            made.texts.push_back(std::move(b));
        }
        return &made;
    };
    // The master's shapes go under the slide's own; its placeholders show the slide's text
    // only, and are not drawn.
    const auto copy_master_shapes = [&](const Master& from) {
        const MasterLooks* made = looks_of(from);
        if (!made) return;
        for (const PptShape& shape : made->shapes) {
            const size_t cost = copy_cost(shape);
            if (cost > master_copies_left_) {
                master_copies_left_ = 0;
                return;
            }
            look.shapes.push_back(shape);
            master_copies_left_ -= cost;
        }
    };
    if (flags & 0x1) {
        if (main && main != master) copy_master_shapes(*main);
        if (master) copy_master_shapes(*master);
    }
    const PptDrawing* master_drawing = master ? &master->drawing : nullptr;
    for (const PptDrawnShape& s : drawing.shapes)
        if (auto shape = resolve(s, master_drawing, look.shapes)) look.shapes.push_back(*shape);

    // The text of each shape, placed where the shape stands.
    // The shapes by the text atoms they hold, their own or their slide list entry's: the first
    // shape naming an atom places it.
    std::unordered_map<const uint8_t*, const PptDrawnShape*> holder;
    for (const PptDrawnShape& s : drawing.shapes) {
        if (!s.anchor) continue;
        if (s.text_atom) holder.emplace(s.text_atom, &s);
        if (s.outline_text && *s.outline_text < outline.size() && outline[*s.outline_text])
            holder.emplace(outline[*s.outline_text], &s);
    }
    for (size_t k = 0; k < blocks.size() && k < sources.size(); ++k) {
        const uint8_t* atom = sources[k].text.data();
        const auto found = atom ? holder.find(atom) : holder.end();
        if (found == holder.end()) continue;
        {
            const PptDrawnShape& s = *found->second;
            // Text whose shape stands off the slide flows with the unplaced text instead.
            if (!on_slide(*s.anchor)) continue;
            blocks[k].looks = text_looks(f, blocks[k].text_type, sources[k]);
            const PptDrawnShape* m = nullptr;
            if (s.master_shape && master) m = master->drawing.find(*s.master_shape);
            // Titles keep to the top of their frames, as the slides' own titles print.
            const bool title = blocks[k].text_type == PptTextType::Title ||
                               blocks[k].text_type == PptTextType::CenterTitle;
            blocks[k].anchor = text_frame(s, m, blocks[k].looks, !title);
            if (s.rotation) blocks[k].rotation = turn_of(*s.rotation);
            set_tabs(s, m, blocks[k]);
        }
    }
    // The texts of the master's shapes that are no placeholders (a footer line, a caption) print
    // on the slide where they stand, in the master's looks.
    const auto copy_master_texts = [&](const Master& from) {
        const MasterLooks* made = looks_of(from);
        if (!made) return;
        for (const PptTextBlock& b : made->texts) {
            const size_t cost = copy_cost(b);
            if (cost > master_copies_left_) {
                master_copies_left_ = 0;
                return;
            }
            master_copies_left_ -= cost;
            blocks.push_back(b);
        }
    };
    if (flags & 0x1) {
        if (main && main != master) copy_master_texts(*main);
        if (master) copy_master_texts(*master);
    }
    return look;
}

} // namespace office_kiln::ppt
