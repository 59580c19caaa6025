/*
 * Turns text into validated part names and derives other names from them. create() decodes escapes
 * first and then checks the decoded text; resolve() ends in it too, so both ways of making a name
 * apply the same rules. Comparison and hashing share one ASCII fold, while the stored text keeps
 * its letter case.
 */
#include "core/part_name.hpp"

#include <vector>

#include "core/hex_digit.hpp"
#include "util/seeded_hash.hpp"
#include "util/utf8.hpp"

namespace office_kiln::core {

namespace {

char fold(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// "%XX" escapes become their byte; a "%" without two hex digits after it stays. Decoded bytes
// are not scanned again. Nothing when the result is not UTF-8.
std::string percent_decode(std::string_view s) {
    if (s.find('%') == std::string_view::npos) return std::string(s);
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        // Needs two characters after the "%", so "%4" at the end is copied as it is. "%41" gives 4
        // * 16 + 1 = 65, "A", and "%2541" gives "%41", which is not decoded further.
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = hex_digit(s[i + 1]);
            const int lo = hex_digit(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 3;
                continue;
            }
        }
        out.push_back(s[i]);
        ++i;
    }
    // The undecoded text is returned here, not an empty one: "/%FF" stays "/%FF".
    if (!pdf_kiln::util::is_valid_utf8(out)) return std::string(s);
    return out;
}

} // namespace

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

std::string ascii_lowercase(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = fold(c);
    return out;
}

CoreResult<PartName> PartName::create(std::string_view text) {
    // Decoding comes before the checks so that they see the decoded form: "/a/%2E%2E" is rejected
    // as a dot segment.
    std::string name = percent_decode(text);
    auto reject = [&](std::string_view why) {
        return core_fail(CoreError::invalid_part_name(fmt::format("{}: {}", why, name)));
    };
    if (name.empty() || name[0] != '/') return reject("must start with '/'");
    if (name != "/" && name.back() == '/') return reject("must not end with '/'");
    if (name.find("//") != std::string::npos) return reject("empty segment (//)");
    size_t start = 1;
    // For "/" alone the loop sees one empty segment and accepts it; in other names the checks
    // above have already ruled empty segments out.
    while (start <= name.size()) {
        size_t slash = name.find('/', start);
        if (slash == std::string::npos) slash = name.size();
        const std::string_view seg = std::string_view(name).substr(start, slash - start);
        if (!seg.empty()) {
            if (seg == "." || seg == "..") return reject("dot segment not allowed");
            if (seg.back() == '.') return reject("segment ends with dot");
        }
        start = slash + 1;
    }
    if (name.find_first_of("?#") != std::string::npos) return reject("query/fragment not allowed");
    if (name.find('\\') != std::string::npos) return reject("backslash not allowed");
    // A NUL (for instance from "%00") would cut the name short wherever it meets a C string,
    // such as the ZIP library's entry names.
    if (name.find('\0') != std::string::npos) return reject("NUL byte not allowed");
    return PartName(std::move(name));
}

CoreResult<PartName> PartName::resolve(const PartName& source, std::string_view target) {
    if (!target.empty() && target[0] == '/') return create(target);
    const std::string& src = source.name_;
    const size_t last = src.rfind('/');
    // Keeps the source's folder with its slash: "/word/document.xml" gives "/word/".
    std::string joined = last == std::string::npos ? std::string("/") : src.substr(0, last + 1);
    joined.append(target);
    std::vector<std::string_view> segments;
    std::string_view rest = joined;
    for (;;) {
        const size_t slash = rest.find('/');
        const std::string_view seg = rest.substr(0, slash);
        if (seg.empty() || seg == ".") {
            // The first, empty segment stands for the root and gives the joined name its leading
            // "/"; later empty or "." segments are dropped.
            if (segments.empty()) segments.emplace_back();
        } else if (seg == "..") {
            // Never removes the root segment. From "/word/document.xml", "../media/a.png" pops
            // "word" and gives "/media/a.png"; one more ".." in front would change nothing.
            if (segments.size() > 1) segments.pop_back();
        } else {
            segments.push_back(seg);
        }
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    std::string resolved;
    if (segments.size() == 1 && segments[0].empty()) {
        resolved = "/";
    } else {
        for (size_t i = 0; i < segments.size(); ++i) {
            if (i) resolved.push_back('/');
            resolved.append(segments[i]);
        }
    }
    return create(resolved);
}

std::string PartName::rels_part_name() const {
    const size_t last = name_.rfind('/');
    if (last == std::string::npos) return "/_rels/" + name_ + ".rels";
    // The root "/" gives "/_rels/.rels", the name of the package's own relationships.
    return name_.substr(0, last + 1) + "_rels/" + name_.substr(last + 1) + ".rels";
}

std::string font_name_from_part_name(std::string_view file_name) {
    const size_t dot = file_name.rfind('.');
    const std::string_view stem =
        dot == std::string_view::npos ? file_name : file_name.substr(0, dot);
    constexpr std::string_view kPrefix = "font_";
    if (!stem.starts_with(kPrefix)) return std::string(stem);
    const std::string_view rest = stem.substr(kPrefix.size());
    const size_t underscore = rest.find('_');
    if (underscore == std::string_view::npos) return std::string(stem);
    // Only digits may stand between the prefix and the next "_": "font_2_Open_Sans.ttf" gives
    // "Open_Sans", while "font_a_b.ttf" keeps the whole stem "font_a_b".
    for (char c : rest.substr(0, underscore))
        if (c < '0' || c > '9') return std::string(stem);
    return std::string(rest.substr(underscore + 1));
}

bool PartName::operator==(const PartName& other) const {
    return ascii_iequals(name_, other.name_);
}

size_t PartNameHash::operator()(const PartName& p) const noexcept {
    // Folded first because names that compare equal must have equal hashes; hashing the raw text
    // would break lookups in unordered containers.
    return static_cast<size_t>(pdf_kiln::util::seeded_hash(ascii_lowercase(p.view())));
}

} // namespace office_kiln::core
