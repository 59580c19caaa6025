/*
 * Turns extensions, format names and main-part content types into a DocumentFormat, and a
 * DocumentFormat back into text. The enumerators' numeric values carry the design: they index the
 * name tables, and values 0 to 2 are the package formats with their compound-file siblings three
 * places on. Callers can take an extension from a path with path_extension and pass it to either
 * extension lookup, which accept separate sets of names. The functions keep no mutable state, and
 * the lookups report no match as nullopt.
 */
#include "lib/format.hpp"

#include <array>
#include <utility>

namespace office_kiln {

namespace {

// Entry order must equal the enumerator order, since format_name indexes by value and
// format_from_extension casts a found index back: "xls" at index 4 gives Xls.
constexpr std::array<std::string_view, 6> kNames = {"docx", "xlsx", "pptx", "doc", "xls", "ppt"};
constexpr std::array<std::string_view, 6> kDebugNames = {"Docx", "Xlsx", "Pptx",
                                                         "Doc",  "Xls",  "Ppt"};

} // namespace

std::string_view format_name(DocumentFormat f) {
    return kNames[static_cast<size_t>(f)];
}

std::string_view format_debug_name(DocumentFormat f) {
    return kDebugNames[static_cast<size_t>(f)];
}

std::string optional_format_debug(std::optional<DocumentFormat> f) {
    if (!f) return "None";
    return fmt::format("Some({})", format_debug_name(*f));
}

std::optional<DocumentFormat> format_from_extension(std::string_view ext) {
    // Every name has three or four characters, so longer or shorter text is refused before it is
    // copied.
    if (ext.size() < 3 || ext.size() > 4) return std::nullopt;
    std::string lower(ext);
    // Folding only A to Z by hand keeps the result independent of the locale; other bytes stay as
    // they are.
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (size_t i = 0; i < kNames.size(); ++i)
        if (lower == kNames[i]) return static_cast<DocumentFormat>(i);
    return std::nullopt;
}

std::optional<DocumentFormat> package_variant_format(std::string_view ext) {
    static constexpr std::pair<std::string_view, DocumentFormat> kVariants[] = {
        {"docm", DocumentFormat::Docx}, {"dotx", DocumentFormat::Docx},
        {"dotm", DocumentFormat::Docx}, {"xlsm", DocumentFormat::Xlsx},
        {"xltx", DocumentFormat::Xlsx}, {"xltm", DocumentFormat::Xlsx},
        {"pptm", DocumentFormat::Pptx}, {"potx", DocumentFormat::Pptx},
        {"potm", DocumentFormat::Pptx}, {"ppsx", DocumentFormat::Pptx},
        {"ppsm", DocumentFormat::Pptx},
    };
    // Every key in the table has four letters; a key of another length would need this test
    // changed too.
    if (ext.size() != 4) return std::nullopt;
    std::string lower(ext);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const auto& [name, format] : kVariants)
        if (lower == name) return format;
    return std::nullopt;
}

std::optional<DocumentFormat> format_from_main_content_type(std::string_view content_type) {
    static constexpr std::pair<std::string_view, DocumentFormat> kMainTypes[] = {
        {"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml",
         DocumentFormat::Docx},
        {"application/vnd.openxmlformats-officedocument.wordprocessingml.template.main+xml",
         DocumentFormat::Docx},
        {"application/vnd.ms-word.document.macroEnabled.main+xml", DocumentFormat::Docx},
        {"application/vnd.ms-word.template.macroEnabledTemplate.main+xml", DocumentFormat::Docx},
        {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml",
         DocumentFormat::Xlsx},
        {"application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml",
         DocumentFormat::Xlsx},
        {"application/vnd.ms-excel.sheet.macroEnabled.main+xml", DocumentFormat::Xlsx},
        {"application/vnd.ms-excel.template.macroEnabled.main+xml", DocumentFormat::Xlsx},
        {"application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml",
         DocumentFormat::Pptx},
        {"application/vnd.openxmlformats-officedocument.presentationml.template.main+xml",
         DocumentFormat::Pptx},
        {"application/vnd.openxmlformats-officedocument.presentationml.slideshow.main+xml",
         DocumentFormat::Pptx},
        {"application/vnd.ms-powerpoint.presentation.macroEnabled.main+xml", DocumentFormat::Pptx},
        {"application/vnd.ms-powerpoint.template.macroEnabled.main+xml", DocumentFormat::Pptx},
        {"application/vnd.ms-powerpoint.slideshow.macroEnabled.main+xml", DocumentFormat::Pptx},
    };
    // Media types compare without ASCII case.
    auto same = [](std::string_view a, std::string_view b) {
        // Equal lengths keep b[i] in range below, and mean that a type followed by parameters does
        // not match.
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
            // Both sides are folded because the table itself has capitals, as in "macroEnabled".
            auto fold = [](char c) {
                return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
            };
            if (fold(a[i]) != fold(b[i])) return false;
        }
        return true;
    };
    for (const auto& [type, format] : kMainTypes)
        if (same(type, content_type)) return format;
    return std::nullopt;
}

DocumentFormat sibling_format(DocumentFormat f) {
    const auto i = static_cast<uint8_t>(f);
    // Xlsx (1) gives 4, Xls, and Ppt (5) gives 2, Pptx; applying it twice returns the first
    // format.
    return static_cast<DocumentFormat>(i < 3 ? i + 3 : i - 3);
}

bool is_package_format(DocumentFormat f) {
    return static_cast<uint8_t>(f) < 3;
}

// The result is a view into `path`, so the caller's text must outlive it. For "a/b.tar.gz/./" the
// last component kept is "b.tar.gz" and the result is "gz".
std::optional<std::string_view> path_extension(std::string_view path) {
    // The last component that is neither empty (a repeated or trailing separator) nor ".".
    std::string_view last;
    bool found = false;
    size_t pos = 0;
    // At pos == size the pass sees one empty component, which is skipped; slash + 1 then passes
    // the end and stops the loop, also for an empty path.
    while (pos <= path.size()) {
        size_t slash = path.find('/', pos);
        if (slash == std::string_view::npos) slash = path.size();
        const std::string_view comp = path.substr(pos, slash - pos);
        if (!comp.empty() && comp != ".") {
            last = comp;
            found = true;
        }
        pos = slash + 1;
    }
    // Without the ".." test, rfind would find the dot at index 1 and return an empty extension.
    if (!found || last == "..") return std::nullopt;
    const size_t dot = last.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    // For "a." dot + 1 equals the size, which substr accepts, giving an empty view.
    return last.substr(dot + 1);
}

} // namespace office_kiln
