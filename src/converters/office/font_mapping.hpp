// The font a run of office text is drawn with: a fallback font when the text needs one, a font
// the build registered, or one of the fourteen standard fonts chosen by keywords of the
// family name.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace pdf_kiln::converters {

// The fonts of the office build running on this thread. Each build installs it once its fonts
// are registered and clears it when its pages are laid out.
struct OfficeFontScope {
    std::set<std::string> registered;
    std::optional<std::string> unicode_fallback;
    std::optional<std::string> cjk_fallback;

    // Replaces the calling thread's scope.
    static void install(OfficeFontScope scope);
    static void clear();
    static const OfficeFontScope& current();
};

// Installs a scope for the life of the guard, clearing it on every way out.
class OfficeFontScopeGuard {
public:
    explicit OfficeFontScopeGuard(OfficeFontScope scope) {
        OfficeFontScope::install(std::move(scope));
    }
    ~OfficeFontScopeGuard() { OfficeFontScope::clear(); }
    OfficeFontScopeGuard(const OfficeFontScopeGuard&) = delete;
    OfficeFontScopeGuard& operator=(const OfficeFontScopeGuard&) = delete;
};

// Never fails: a family that matches nothing comes back as it was passed in.
std::string map_font_to_standard14(std::string_view family, std::string_view text);

} // namespace pdf_kiln::converters
