// Measuring and wrapping text in the standard fonts for the document builder.
#include <string>
#include <unordered_map>

#include "fonts/font_dict.hpp"
#include "writer/font_manager.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::writer {

namespace {

constexpr std::string_view kTableFonts[] = {
    "Helvetica",  "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
    "Times-Roman", "Times-Bold",    "Times-Italic",      "Times-BoldItalic"};
constexpr std::string_view kFixedFonts[] = {"Courier", "Courier-Bold", "Courier-Oblique",
                                            "Courier-BoldOblique"};
constexpr std::string_view kNoWidthFonts[] = {"Symbol", "ZapfDingbats"};

// The tables come from the readers' standard-14 widths, entered once for the process.
std::shared_ptr<const std::unordered_map<std::string, FontMetrics>> standard_fonts() {
    static const auto registry = [] {
        auto map = std::make_shared<std::unordered_map<std::string, FontMetrics>>();
        for (std::string_view name : kTableFonts) {
            FontMetrics m;
            m.form = FontMetrics::Form::WidthTable;
            for (uint16_t code = 0; code < 256; ++code)
                if (auto w = fonts::standard_14_width(name, code)) m.widths.emplace(code, *w);
            map->emplace(std::string(name), std::move(m));
        }
        for (std::string_view name : kFixedFonts) {
            FontMetrics m;
            m.form = FontMetrics::Form::Fixed;
            m.fixed = 600;
            map->emplace(std::string(name), std::move(m));
        }
        for (std::string_view name : kNoWidthFonts) map->emplace(std::string(name), FontMetrics{});
        return std::shared_ptr<const std::unordered_map<std::string, FontMetrics>>(std::move(map));
    }();
    return registry;
}

} // namespace

float FontMetrics::char_width(uint32_t c) const {
    switch (form) {
    case Form::WidthTable: {
        const auto it = widths.find(c);
        return it == widths.end() ? 500.0f : it->second;
    }
    case Form::Fixed: return fixed;
    case Form::NoWidths: break;
    }
    return 500.0f;
}

FontManager::FontManager() : fonts_(standard_fonts()) {}

const FontMetrics& FontManager::metrics_or_helvetica(std::string_view name) const {
    if (auto it = fonts_->find(std::string(name)); it != fonts_->end()) return it->second;
    const auto helvetica = fonts_->find("Helvetica");
    if (helvetica == fonts_->end()) throw std::logic_error("Helvetica must be registered");
    return helvetica->second;
}

float FontManager::char_width(uint32_t c, std::string_view font, float size) const {
    return size * metrics_or_helvetica(font).char_width(c) / 1000.0f;
}

float measure_text_width(const FontMetrics& metrics, std::string_view text, float size) {
    float sum = 0;
    util::for_each_code_point(text, [&](char32_t c) { sum += metrics.char_width(c); });
    return sum * size / 1000.0f;
}

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::vector<WrappedLine> wrap_text_to_width(const FontManager& fonts, std::string_view text,
                                            std::string_view font, float size, float max_width) {
    const FontMetrics& metrics = fonts.metrics_or_helvetica(font);
    const float space = fonts.char_width(U' ', font, size);
    std::vector<WrappedLine> lines;
    WrappedLine current;
    bool last_white = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t start = pos;
        char32_t c = util::next_code_point(text, pos);
        if (is_unicode_white_space(c)) {
            last_white = true;
            continue;
        }
        last_white = false;
        size_t end = pos;
        while (pos < text.size()) {
            size_t here = pos;
            c = util::next_code_point(text, pos);
            if (is_unicode_white_space(c)) {
                pos = here;
                break;
            }
            end = pos;
        }
        const std::string_view word = text.substr(start, end - start);
        const float w = measure_text_width(metrics, word, size);
        if (current.text.empty()) {
            current.text.assign(word);
            current.width = w;
        } else if (max_width >= current.width + space + w) {
            current.text.push_back(' ');
            current.text.append(word);
            current.width += space + w;
        } else {
            lines.push_back(std::move(current));
            current = WrappedLine{std::string(word), w};
        }
    }
    if (!current.text.empty()) {
        if (last_white && current.text.back() != ' ') {
            current.text.push_back(' ');
            current.width += space;
        }
        lines.push_back(std::move(current));
    }
    if (lines.empty()) lines.push_back(WrappedLine{});
    return lines;
}

} // namespace pdf_kiln::writer
