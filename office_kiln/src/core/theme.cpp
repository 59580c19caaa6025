#include "core/theme.hpp"

#include "core/xml.hpp"

namespace office_kiln::core {

namespace {

constexpr std::array<std::string_view, 12> kSlotNames = {
    "dk1",     "lt1",     "dk2",     "lt2",     "accent1", "accent2",
    "accent3", "accent4", "accent5", "accent6", "hlink",   "folHlink"};

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_start_or_empty(const xml::Event& ev) {
    return ev.kind == xml::EventKind::Start || ev.kind == xml::EventKind::Empty;
}

} // namespace

std::optional<ThemeColorSlot> theme_color_slot_from_element_name(std::string_view name) {
    for (size_t i = 0; i < kSlotNames.size(); ++i)
        if (kSlotNames[i] == name) return static_cast<ThemeColorSlot>(i);
    return std::nullopt;
}

std::optional<ThemeColorSlot> theme_color_slot_from_scheme_name(std::string_view name) {
    if (name == "tx1") return ThemeColorSlot::Dk1;
    if (name == "bg1") return ThemeColorSlot::Lt1;
    if (name == "tx2") return ThemeColorSlot::Dk2;
    if (name == "bg2") return ThemeColorSlot::Lt2;
    return theme_color_slot_from_element_name(name);
}

CoreResult<Rgb> parse_hex_color(std::string_view text) {
    if (text.size() != 6)
        return core_fail(CoreError::malformed_xml(
            fmt::format("invalid hex color (expected 6 chars): {}", text)));
    uint8_t c[3];
    for (int i = 0; i < 3; ++i) {
        const int hi = hex_digit(text[2 * i]);
        const int lo = hex_digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return core_fail(CoreError::parse_int(ParseIntErrorKind::InvalidDigit));
        c[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return Rgb{c[0], c[1], c[2]};
}

CoreResult<ThemeColorScheme> parse_color_scheme(xml::Reader& reader, const xml::StartTag& start) {
    ThemeColorScheme scheme;
    auto name = xml::get_attr(start, "name");
    if (!name) return core_fail(std::move(name.error()));
    if (*name) scheme.name = std::string(**name);
    // The slot element being read, or -1 outside any.
    int current = -1;
    for (;;) {
        auto ev = xml::next_event(reader);
        if (!ev) return core_fail(std::move(ev.error()));
        if (ev->kind == xml::EventKind::Eof) break;
        const std::string_view local = ev->local_name();
        if (is_start_or_empty(*ev)) {
            if (auto slot = theme_color_slot_from_element_name(local)) {
                current = static_cast<int>(*slot);
                continue;
            }
            if (current < 0) continue;
            const xml::StartTag tag = ev->tag();
            std::optional<std::string_view> value;
            if (local == "srgbClr") {
                if (auto v = xml::required_attr(tag, "val")) value = *v;
            } else if (local == "sysClr") {
                if (auto v = xml::get_attr(tag, "lastClr"); v && *v) value = **v;
            }
            if (value)
                if (auto rgb = parse_hex_color(*value))
                    scheme.colors[static_cast<ThemeColorSlot>(current)] = *rgb;
        } else if (ev->kind == xml::EventKind::End) {
            if (local == "clrScheme") break;
            if (theme_color_slot_from_element_name(local)) current = -1;
        }
    }
    return scheme;
}

CoreResult<ThemeFontScheme> parse_font_scheme(xml::Reader& reader, const xml::StartTag& start) {
    ThemeFontScheme scheme;
    auto name = xml::get_attr(start, "name");
    if (!name) return core_fail(std::move(name.error()));
    if (*name) scheme.name = std::string(**name);
    ThemeFontSet* current = nullptr;
    for (;;) {
        auto ev = xml::next_event(reader);
        if (!ev) return core_fail(std::move(ev.error()));
        if (ev->kind == xml::EventKind::Eof) break;
        const std::string_view local = ev->local_name();
        if (is_start_or_empty(*ev)) {
            if (local == "majorFont") {
                current = &scheme.major;
            } else if (local == "minorFont") {
                current = &scheme.minor;
            } else if (current && (local == "latin" || local == "ea" || local == "cs")) {
                auto face = xml::get_attr(ev->tag(), "typeface");
                if (!face || !*face) continue;
                const std::string value(**face);
                if (local == "latin")
                    current->latin = value;
                else if (!value.empty())
                    (local == "ea" ? current->ea : current->cs) = value;
            }
        } else if (ev->kind == xml::EventKind::End) {
            if (local == "majorFont" || local == "minorFont")
                current = nullptr;
            else if (local == "fontScheme")
                break;
        }
    }
    return scheme;
}

CoreResult<Theme> Theme::parse(std::string_view text) {
    Theme theme;
    std::optional<ThemeColorScheme> colors;
    std::optional<ThemeFontScheme> fonts;
    xml::Reader reader(text, xml::office_reader_settings());
    for (;;) {
        auto ev = xml::next_event(reader);
        if (!ev) return core_fail(std::move(ev.error()));
        if (ev->kind == xml::EventKind::Eof) break;
        if (ev->kind != xml::EventKind::Start) continue;
        const std::string_view local = ev->local_name();
        const xml::StartTag tag = ev->tag();
        if (local == "theme") {
            if (auto n = xml::get_attr(tag, "name"); n && *n) theme.name = std::string(**n);
        } else if (local == "clrScheme") {
            auto s = parse_color_scheme(reader, tag);
            if (!s) return core_fail(std::move(s.error()));
            colors = std::move(*s);
        } else if (local == "fontScheme") {
            auto s = parse_font_scheme(reader, tag);
            if (!s) return core_fail(std::move(s.error()));
            fonts = std::move(*s);
        }
    }
    if (!colors) return core_fail(CoreError::malformed_xml("theme missing clrScheme"));
    if (!fonts) return core_fail(CoreError::malformed_xml("theme missing fontScheme"));
    theme.color_scheme = std::move(*colors);
    theme.font_scheme = std::move(*fonts);
    return theme;
}

} // namespace office_kiln::core
