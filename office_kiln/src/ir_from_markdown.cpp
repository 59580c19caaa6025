#include "ir_from_markdown.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <span>

#include "ir_text.hpp"

namespace office_kiln {

namespace {

// Lists and block quotes nested deeper than this read as the text of the item that holds them:
// each level is a pass over its lines, so the bound keeps the cost linear.
constexpr uint32_t kMaxBlockDepth = 16;
// Emphasis nested deeper than this keeps its inner markers as text.
constexpr uint32_t kMaxInlineDepth = 8;
// A picture larger than this is linked, not embedded.
constexpr uintmax_t kMaxImageBytes = uintmax_t{64} << 20;
// Inline text longer than this is counted before its items are made.
constexpr size_t kCountedInlineText = 64 * 1024;

using Lines = std::vector<std::string_view>;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_space_or_tab(char c) {
    return c == ' ' || c == '\t';
}

bool is_ascii_punctuation(char c) {
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
           (c >= '{' && c <= '~');
}

bool is_word_char(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
}

// Lines end at line feeds, a carriage return before one going with it; nothing follows a
// final line feed.
Lines split_lines(std::string_view text) {
    Lines lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        std::string_view line = text.substr(start, lf - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = lf + 1;
    }
    return lines;
}

bool is_blank(std::string_view line) {
    return trim_unicode_space(line).empty();
}

// Columns of leading blanks, a tab reaching the next multiple of four.
size_t indent_width(std::string_view line) {
    size_t col = 0;
    for (const char c : line) {
        if (c == ' ')
            ++col;
        else if (c == '\t')
            col = (col / 4 + 1) * 4;
        else
            break;
    }
    return col;
}

// The line without its first `columns` columns of blanks (fewer when it has fewer).
std::string_view strip_indent(std::string_view line, size_t columns) {
    size_t col = 0, i = 0;
    while (i < line.size() && col < columns && is_space_or_tab(line[i])) {
        col = line[i] == ' ' ? col + 1 : (col / 4 + 1) * 4;
        ++i;
    }
    return line.substr(i);
}

// ---- Line kinds ---------------------------------------------------------------------------

struct Fence {
    char mark = '`';
    size_t length = 0;
    size_t indent = 0;
    std::string_view info;
};

std::optional<Fence> open_fence(std::string_view line) {
    const size_t indent = indent_width(line);
    if (indent > 3) return std::nullopt;
    const auto t = trim_unicode_space_start(line);
    if (t.empty() || (t[0] != '`' && t[0] != '~')) return std::nullopt;
    size_t n = 0;
    while (n < t.size() && t[n] == t[0]) ++n;
    if (n < 3) return std::nullopt;
    const auto info = trim_unicode_space(t.substr(n));
    if (t[0] == '`' && info.find('`') != std::string_view::npos) return std::nullopt;
    return Fence{t[0], n, indent, info};
}

bool closes_fence(std::string_view line, const Fence& f) {
    if (indent_width(line) > 3) return false;
    const auto t = trim_unicode_space(line);
    if (t.size() < f.length) return false;
    return t.find_first_not_of(f.mark) == std::string_view::npos;
}

// A line of one repeated character (after at most three blanks, blanks after it).
bool is_setext_underline(std::string_view line, char mark) {
    if (indent_width(line) > 3) return false;
    const auto t = trim_unicode_space(line);
    return !t.empty() && t.find_first_not_of(mark) == std::string_view::npos;
}

bool is_quote_line(std::string_view line) {
    if (indent_width(line) > 3) return false;
    const auto t = trim_unicode_space_start(line);
    return !t.empty() && t[0] == '>';
}

std::string_view strip_quote(std::string_view line) {
    auto t = trim_unicode_space_start(line);
    t.remove_prefix(1);
    if (!t.empty() && t[0] == ' ') t.remove_prefix(1);
    return t;
}

struct ListMarker {
    bool ordered = false;
    char mark = '-';     // the bullet, or the delimiter after the number
    uint32_t number = 1; // ordered items only
    size_t content = 0;  // the column where the item's text starts
    std::string_view rest;
};

std::optional<ListMarker> list_marker(std::string_view line) {
    const size_t indent = indent_width(line);
    if (indent > 3) return std::nullopt;
    const auto t = trim_unicode_space_start(line);
    ListMarker m;
    size_t width = 0;
    if (!t.empty() && (t[0] == '-' || t[0] == '*' || t[0] == '+')) {
        if (is_thematic_break(line)) return std::nullopt;
        m.mark = t[0];
        width = 1;
    } else {
        size_t digits = 0;
        uint64_t number = 0;
        while (digits < t.size() && digits < 9 && is_digit(t[digits]))
            number = number * 10 + static_cast<uint64_t>(t[digits++] - '0');
        if (digits == 0 || digits >= t.size() || (t[digits] != '.' && t[digits] != ')'))
            return std::nullopt;
        m.ordered = true;
        m.mark = t[digits];
        m.number = static_cast<uint32_t>(number);
        width = digits + 1;
    }
    if (width < t.size() && !is_space_or_tab(t[width])) return std::nullopt;
    const auto after = t.substr(width);
    size_t spaces = indent_width(after);
    const auto rest = trim_unicode_space_start(after);
    // Text indented five columns or more past the marker is code inside the item: the item's
    // text starts one column after the marker.
    if (rest.empty() || spaces > 4) spaces = 1;
    m.content = indent + width + spaces;
    m.rest = rest.empty() ? rest : strip_indent(after, spaces);
    return m;
}

bool same_list(const ListMarker& a, const ListMarker& b) {
    return a.ordered == b.ordered && a.mark == b.mark;
}

// Cells split at every "|" not escaped by a backslash.
std::vector<std::string> split_cells(std::string_view row) {
    row = trim_unicode_space(row);
    if (!row.empty() && row.front() == '|') row.remove_prefix(1);
    if (!row.empty() && row.back() == '|' && !(row.size() >= 2 && row[row.size() - 2] == '\\'))
        row.remove_suffix(1);
    std::vector<std::string> cells(1);
    for (size_t i = 0; i < row.size(); ++i) {
        if (row[i] == '\\' && i + 1 < row.size() && row[i + 1] == '|') {
            cells.back() += '|';
            ++i;
        } else if (row[i] == '|') {
            cells.emplace_back();
        } else {
            cells.back() += row[i];
        }
    }
    return cells;
}

bool is_delimiter_row(std::string_view line) {
    for (const auto& cell : split_cells(line)) {
        std::string_view piece = trim_unicode_space(cell);
        while (!piece.empty() && piece.front() == ':') piece.remove_prefix(1);
        while (!piece.empty() && piece.back() == ':') piece.remove_suffix(1);
        if (piece.empty() || piece.find_first_not_of('-') != std::string_view::npos) return false;
    }
    return true;
}

bool is_pipe_table_line(std::string_view line) {
    const auto t = trim_unicode_space_start(line);
    return !t.empty() && t.front() == '|';
}

// A table without leading pipes: a row with a pipe over a delimiter row with one.
bool starts_gfm_table(const Lines& lines, size_t i) {
    return i + 1 < lines.size() && lines[i].find('|') != std::string_view::npos &&
           indent_width(lines[i]) < 4 && lines[i + 1].find('|') != std::string_view::npos &&
           lines[i + 1].find('-') != std::string_view::npos && is_delimiter_row(lines[i + 1]);
}

// Whether the line starts a block other than a paragraph, so that it ends one.
bool interrupts_paragraph(const Lines& lines, size_t i) {
    const auto line = lines[i];
    if (is_blank(line) || parse_atx_heading(line) || is_thematic_break(line) || open_fence(line) ||
        is_quote_line(line) || is_pipe_table_line(line) || starts_gfm_table(lines, i))
        return true;
    // An empty item, or a numbered one not counting from 1, would otherwise break prose that
    // happens to start with a dash or a number.
    const auto m = list_marker(line);
    return m && !m->rest.empty() && (!m->ordered || m->number == 1);
}

// ---- Pictures -----------------------------------------------------------------------------

uint32_t be16(std::span<const uint8_t> d, size_t at) {
    return uint32_t{d[at]} << 8 | d[at + 1];
}
uint32_t be32(std::span<const uint8_t> d, size_t at) {
    return be16(d, at) << 16 | be16(d, at + 2);
}

// The format of a picture from its first bytes, with its pixel size where the header gives it.
std::optional<ImageFormat> sniff_image(std::span<const uint8_t> d, std::optional<uint32_t>& w,
                                       std::optional<uint32_t>& h) {
    static constexpr std::array<uint8_t, 8> kPng = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (d.size() >= 24 && std::equal(kPng.begin(), kPng.end(), d.begin())) {
        w = be32(d, 16);
        h = be32(d, 20);
        return ImageFormat::Png;
    }
    if (d.size() >= 10 && d[0] == 'G' && d[1] == 'I' && d[2] == 'F') {
        w = uint32_t{d[6]} | uint32_t{d[7]} << 8;
        h = uint32_t{d[8]} | uint32_t{d[9]} << 8;
        return ImageFormat::Gif;
    }
    if (d.size() >= 4 && d[0] == 0xFF && d[1] == 0xD8) {
        // The first start-of-frame segment holds the size.
        for (size_t at = 2; at + 9 < d.size();) {
            if (d[at] != 0xFF) break;
            const uint8_t marker = d[at + 1];
            if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                marker != 0xCC) {
                h = be16(d, at + 5);
                w = be16(d, at + 7);
                break;
            }
            at += 2 + be16(d, at + 2);
        }
        return ImageFormat::Jpeg;
    }
    if (d.size() >= 2 && d[0] == 'B' && d[1] == 'M') return ImageFormat::Bmp;
    if (d.size() >= 4 && ((d[0] == 'I' && d[1] == 'I' && d[2] == 42 && d[3] == 0) ||
                          (d[0] == 'M' && d[1] == 'M' && d[2] == 0 && d[3] == 42)))
        return ImageFormat::Tiff;
    return std::nullopt;
}

// The picture a Markdown image names, when it is a file inside the Markdown's own folder: a
// relative path without ".." that stays there once links are followed, a regular file of a
// known picture format and of bounded size. Anything else (a web address, a path leading out
// of the folder) is not read.
std::optional<IrImage> load_image(const std::optional<std::filesystem::path>& base,
                                  std::string_view src, std::string_view alt) {
    if (!base || src.empty() || src.find("://") != std::string_view::npos || src[0] == '/' ||
        src.find('\0') != std::string_view::npos)
        return std::nullopt;
    const std::filesystem::path rel{std::string(src)};
    for (const auto& part : rel)
        if (part == "..") return std::nullopt;
    std::error_code ec;
    const auto root = std::filesystem::canonical(*base, ec);
    if (ec) return std::nullopt;
    const auto file = std::filesystem::canonical(root / rel, ec);
    if (ec) return std::nullopt;
    const auto [end, _] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
    if (end != root.end() || !std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec || size == 0 || size > kMaxImageBytes) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> data(static_cast<size_t>(size));
    if (!in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(size)))
        return std::nullopt;
    IrImage img;
    img.format = sniff_image(data, img.pixel_width, img.pixel_height);
    if (!img.format) return std::nullopt;
    if (!alt.empty()) img.alt_text = std::string(alt);
    img.data = std::move(data);
    return img;
}

// ---- Inline content -----------------------------------------------------------------------

// The style a run of text carries, without its text.
struct RunStyle {
    bool bold = false, italic = false, strike = false, code = false;
    std::optional<std::string> link;
};

// Link reference definitions ("[label]: target"), by label folded to lower case with its
// blanks collapsed.
using LinkDefinitions = std::map<std::string, std::string, std::less<>>;

std::string link_label(std::string_view label) {
    std::string out;
    bool blank = false;
    for (const char c : trim_unicode_space(label)) {
        if (is_space_or_tab(c) || c == '\n') {
            blank = true;
            continue;
        }
        if (blank && !out.empty()) out += ' ';
        blank = false;
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

class InlineParser {
public:
    // Items go to `out`; without it they are only counted.
    explicit InlineParser(std::vector<InlineContent>* out,
                          const LinkDefinitions* definitions = nullptr)
        : out_(out), definitions_(definitions) {}
    // Items go packed to `packed`.
    InlineParser(PackedInline& packed, const LinkDefinitions* definitions)
        : out_(nullptr), packed_(&packed), definitions_(definitions) {}

    void parse(std::string_view text, const RunStyle& style, uint32_t depth);
    size_t items() const { return items_; }

private:
    // Appends text in a style: to the last run when it has the same style, so that runs are
    // merged as they are made; empty text is not stored.
    void emit(std::string_view text, const RunStyle& style) {
        if (text.empty()) return;
        // A style is remembered only after text: the last item is then a run.
        if (last_style_ && same(*last_style_, style)) {
            if (packed_) {
                packed_->text.append(text);
                packed_->ends.back() = packed_->text.size();
                return;
            }
            if (!out_) return;
            if (auto* r = std::get_if<TextRun>(&out_->back().value)) {
                r->text.append(text);
                return;
            }
        }
        ++items_;
        last_style_ = style;
        if (packed_) return pack(text, &style);
        if (!out_) return;
        // Made where it is stored: a paragraph of millions of runs moves none of them.
        TextRun& r = std::get<TextRun>(out_->emplace_back().value);
        r.text.assign(text);
        r.bold = style.bold;
        r.italic = style.italic;
        r.strikethrough = style.strike;
        if (style.link) r.hyperlink = *style.link;
        if (style.code) r.font_name = "Courier New";
    }
    void line_break() {
        ++items_;
        if (packed_) pack("\n", nullptr);
        if (out_) out_->push_back(InlineContent{LineBreak{}});
        last_style_.reset();
    }
    // A new packed run: a text in `style`, or a line break without one.
    void pack(std::string_view text, const RunStyle* style) {
        packed_->text.append(text);
        packed_->ends.push_back(packed_->text.size());
        packed_->formats.push_back(packed_format(style));
    }
    // The index of a style's format. Styles without a link (a few kinds) are found in a table;
    // a linked one among the last few used, so that a paragraph of ever new links costs no
    // search through all of them.
    uint32_t packed_format(const RunStyle* style) {
        // A new format: a run without text in the style, or a line break.
        const auto add = [this, style] {
            if (!style) {
                packed_->distinct.push_back(InlineContent{LineBreak{}});
            } else {
                TextRun& r = std::get<TextRun>(packed_->distinct.emplace_back().value);
                r.bold = style->bold;
                r.italic = style->italic;
                r.strikethrough = style->strike;
                if (style->link) r.hyperlink = *style->link;
                if (style->code) r.font_name = "Courier New";
            }
            return static_cast<uint32_t>(packed_->distinct.size() - 1);
        };
        if (!style || !style->link) {
            const size_t slot = !style ? kBreakFormat
                                       : size_t{style->bold} | size_t{style->italic} << 1 |
                                             size_t{style->strike} << 2 | size_t{style->code} << 3;
            if (plain_formats_[slot] == kNoFormat) plain_formats_[slot] = add();
            return plain_formats_[slot];
        }
        const auto matches = [&](uint32_t k) {
            const TextRun* known = packed_->distinct[k].text();
            return known && known->hyperlink && *known->hyperlink == *style->link &&
                   known->bold == style->bold && known->italic == style->italic &&
                   known->strikethrough == style->strike &&
                   known->font_name.has_value() == style->code;
        };
        uint32_t k = kNoFormat;
        for (size_t i = 0; i < std::min(linked_at_, linked_.size()) && k == kNoFormat; ++i)
            if (matches(linked_[i])) k = linked_[i];
        if (k == kNoFormat) k = add();
        // The format used last is among the recent ones, however many others came since.
        if (linked_at_ == 0 || linked_[(linked_at_ - 1) % linked_.size()] != k)
            linked_[linked_at_++ % linked_.size()] = k;
        return k;
    }
    static bool same(const RunStyle& a, const RunStyle& b) {
        return a.bold == b.bold && a.italic == b.italic && a.strike == b.strike &&
               a.code == b.code && a.link == b.link;
    }

    const std::string* definition(std::string_view label) const {
        if (!definitions_) return nullptr;
        auto it = definitions_->find(link_label(label));
        return it == definitions_->end() ? nullptr : &it->second;
    }

    std::vector<InlineContent>* out_;
    PackedInline* packed_ = nullptr;
    size_t items_ = 0;
    const LinkDefinitions* definitions_;
    std::optional<RunStyle> last_style_;
    // The packed formats of the styles without a link (by their flags) and of a line break,
    // and the last few linked ones used.
    static constexpr uint32_t kNoFormat = UINT32_MAX;
    static constexpr size_t kBreakFormat = 16;
    std::array<uint32_t, 17> plain_formats_ = filled_formats();
    std::array<uint32_t, 4> linked_{};
    size_t linked_at_ = 0;
    static constexpr std::array<uint32_t, 17> filled_formats() {
        std::array<uint32_t, 17> a{};
        a.fill(kNoFormat);
        return a;
    }
};

// The closing bracket of every opening one, nested brackets counted, escaped ones left out;
// made in one pass, so finding a link's text costs no scan per bracket.
std::vector<std::pair<size_t, size_t>> match_brackets(std::string_view text) {
    std::vector<std::pair<size_t, size_t>> pairs;
    std::vector<size_t> open;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '[') {
            open.push_back(pairs.size());
            pairs.emplace_back(i, std::string_view::npos);
        } else if (text[i] == ']' && !open.empty()) {
            pairs[open.back()].second = i;
            open.pop_back();
        }
    }
    return pairs;
}

// The next position at or after a start where a closing delimiter run of one kind begins.
// Searches start at non-decreasing positions, and whether a run closes depends on the run
// alone, so each kind scans the text once however many openers find no closer.
class CloserFinder {
public:
    CloserFinder(std::string_view text, char mark, size_t length)
        : text_(text), mark_(mark), length_(length) {}

    size_t find(size_t start) {
        if (valid_ && start >= from_ && (found_ == std::string_view::npos || start <= found_))
            return found_;
        from_ = start;
        valid_ = true;
        found_ = std::string_view::npos;
        for (size_t i = start; i < text_.size(); ++i) {
            if (text_[i] != mark_ || (i > start && text_[i - 1] == mark_)) continue;
            if (closes(i)) {
                found_ = i;
                break;
            }
        }
        return found_;
    }

private:
    // A run that ends emphasis: of the right length, after a non-blank; an underscore not
    // followed by a letter or digit. A run of three closes any length.
    bool closes(size_t i) const {
        size_t n = 0;
        while (i + n < text_.size() && text_[i + n] == mark_) ++n;
        if (mark_ == '`') return n == length_;
        if (n != length_ && n < 3) return false;
        if (n > 3) return false;
        if (i == 0 || is_space_or_tab(text_[i - 1]) || text_[i - 1] == '\n') return false;
        if (mark_ == '_' && i + n < text_.size() &&
            is_word_char(static_cast<unsigned char>(text_[i + n])))
            return false;
        if (mark_ == '~') return n == 2;
        return true;
    }

    std::string_view text_;
    char mark_;
    size_t length_;
    size_t from_ = 0;
    size_t found_ = std::string_view::npos;
    bool valid_ = false;
};

// The first position at or after a start where a character occurs. Remembers its last answer:
// the searches of one text start at non-decreasing positions, so an opener without a closer
// costs one scan of the rest of the text in all, not one per opener.
class Finder {
public:
    Finder(std::string_view text, std::string_view chars) : text_(text), chars_(chars) {}

    size_t find(size_t start) {
        if (valid_ && start >= from_ && (found_ == std::string_view::npos || start <= found_))
            return found_;
        found_ = text_.find_first_of(chars_, start);
        from_ = start;
        valid_ = true;
        return found_;
    }

private:
    std::string_view text_, chars_;
    size_t from_ = 0;
    size_t found_ = std::string_view::npos;
    bool valid_ = false;
};

// The finders the link and autolink rules search with.
struct LinkFinders {
    Finder close_angle, blank_or_paren, close_paren, double_quote, single_quote;
    explicit LinkFinders(std::string_view t)
        : close_angle(t, ">"), blank_or_paren(t, " \t()"), close_paren(t, ")"),
          double_quote(t, "\""), single_quote(t, "'") {}
};

// The position of the ")" that ends a link's destination and title after the "(" at `open`,
// or nothing; `target` gets the address. A destination holds at most one pair of parentheses.
std::optional<size_t> link_destination(std::string_view text, size_t open, std::string& target,
                                       LinkFinders& f) {
    size_t i = open + 1;
    while (i < text.size() && is_space_or_tab(text[i])) ++i;
    if (i < text.size() && text[i] == '<') {
        const size_t gt = f.close_angle.find(i + 1);
        if (gt == std::string_view::npos) return std::nullopt;
        target = std::string(text.substr(i + 1, gt - i - 1));
        i = gt + 1;
    } else {
        const size_t from = i;
        i = f.blank_or_paren.find(i);
        if (i != std::string_view::npos && text[i] == '(') {
            const size_t inner = f.close_paren.find(i + 1);
            i = inner == std::string_view::npos ? inner : f.blank_or_paren.find(inner + 1);
        }
        if (i == std::string_view::npos) return std::nullopt;
        target = std::string(text.substr(from, i - from));
    }
    while (i < text.size() && is_space_or_tab(text[i])) ++i;
    if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
        const size_t close = (text[i] == '"' ? f.double_quote : f.single_quote).find(i + 1);
        if (close == std::string_view::npos) return std::nullopt;
        i = close + 1;
        while (i < text.size() && is_space_or_tab(text[i])) ++i;
    }
    if (i >= text.size() || text[i] != ')') return std::nullopt;
    return i;
}

void InlineParser::parse(std::string_view text, const RunStyle& style, uint32_t depth) {
    CloserFinder stars1(text, '*', 1), stars2(text, '*', 2), stars3(text, '*', 3),
        unders1(text, '_', 1), unders2(text, '_', 2), unders3(text, '_', 3), tildes(text, '~', 2),
        ticks1(text, '`', 1), ticks2(text, '`', 2);
    LinkFinders links(text);
    const auto brackets = match_brackets(text);
    size_t next_bracket = 0; // the first pair that does not open before p
    const auto closing_bracket = [&](size_t open) {
        while (next_bracket < brackets.size() && brackets[next_bracket].first < open)
            ++next_bracket;
        return next_bracket < brackets.size() && brackets[next_bracket].first == open
                   ? brackets[next_bracket].second
                   : std::string_view::npos;
    };
    size_t p = 0, m = 0;
    const auto flush = [&](size_t upto) {
        emit(text.substr(m, upto - m), style);
        m = upto;
    };
    while (p < text.size()) {
        const char c = text[p];
        if (c == '\\' && p + 1 < text.size() && is_ascii_punctuation(text[p + 1])) {
            flush(p);
            m = p + 1; // the escaped character is plain text
            p += 2;
            continue;
        }
        if (c == '\n') {
            flush(p);
            line_break();
            m = ++p;
            continue;
        }
        if (c == '`') {
            size_t n = 0;
            while (p + n < text.size() && text[p + n] == '`') ++n;
            const size_t close =
                n <= 2 ? (n == 1 ? ticks1 : ticks2).find(p + n) : std::string_view::npos;
            if (close != std::string_view::npos) {
                flush(p);
                RunStyle s = style;
                s.code = true;
                std::string_view code = text.substr(p + n, close - p - n);
                if (code.size() >= 2 && code.front() == ' ' && code.back() == ' ')
                    code = code.substr(1, code.size() - 2);
                emit(code, s);
                p = m = close + n;
                continue;
            }
            p += n;
            continue;
        }
        if ((c == '*' || c == '_' || c == '~') && depth < kMaxInlineDepth) {
            size_t n = 0;
            while (p + n < text.size() && text[p + n] == c) ++n;
            // An opener is followed by a non-blank; an underscore is not inside a word.
            const bool opens =
                n <= 3 && p + n < text.size() && !is_space_or_tab(text[p + n]) &&
                text[p + n] != '\n' &&
                !(c == '_' && p > 0 && is_word_char(static_cast<unsigned char>(text[p - 1]))) &&
                (c != '~' || n == 2);
            size_t close = std::string_view::npos;
            if (opens) {
                CloserFinder& f = c == '~'   ? tildes
                                  : c == '*' ? (n == 1   ? stars1
                                                : n == 2 ? stars2
                                                         : stars3)
                                             : (n == 1   ? unders1
                                                : n == 2 ? unders2
                                                         : unders3);
                close = f.find(p + n);
            }
            if (close != std::string_view::npos) {
                flush(p);
                RunStyle s = style;
                if (c == '~') {
                    s.strike = true;
                } else {
                    // A closing run of three after a shorter opener closes the opener's length.
                    s.italic = s.italic || n != 2;
                    s.bold = s.bold || n >= 2;
                }
                parse(text.substr(p + n, close - p - n), s, depth + 1);
                size_t closing = 0;
                while (close + closing < text.size() && text[close + closing] == c) ++closing;
                // Closer markers beyond the opener's count stay as text.
                p = m = close + std::min(n, closing);
                continue;
            }
            p += n;
            continue;
        }
        const bool image = c == '!' && p + 1 < text.size() && text[p + 1] == '[';
        if (c == '[' || image) {
            const size_t open = p + (image ? 1 : 0);
            const size_t close = closing_bracket(open);
            std::string target;
            std::optional<size_t> end;
            if (close != std::string_view::npos) {
                const std::string_view label = text.substr(open + 1, close - open - 1);
                if (close + 1 < text.size() && text[close + 1] == '(') {
                    end = link_destination(text, close + 1, target, links);
                } else if (close + 1 < text.size() && text[close + 1] == '[') {
                    // [text][label], or [text][] for the text as its own label.
                    const size_t label_end = closing_bracket(close + 1);
                    if (label_end != std::string_view::npos) {
                        const auto named = text.substr(close + 2, label_end - close - 2);
                        if (const auto* d = definition(named.empty() ? label : named)) {
                            target = *d;
                            end = label_end;
                        }
                    }
                } else if (const auto* d = definition(label)) {
                    target = *d; // [label] alone
                    end = close;
                }
            }
            if (end) {
                flush(p);
                RunStyle s = style;
                // A picture that is not embedded is a link to it with its text; inside a link
                // it is only its text.
                if (!(image && style.link)) s.link = std::move(target);
                parse(text.substr(open + 1, close - open - 1), s, depth + 1);
                p = m = *end + 1;
                continue;
            }
            ++p;
            continue;
        }
        if (c == '<') {
            // An autolink: <scheme:...> or <address@domain>.
            const size_t gt = links.close_angle.find(p + 1);
            if (gt != std::string_view::npos) {
                const auto inner = text.substr(p + 1, gt - p - 1);
                const bool url =
                    inner.find("://") != std::string_view::npos || inner.starts_with("mailto:");
                const bool mail = !url && inner.find('@') != std::string_view::npos &&
                                  inner.find(' ') == std::string_view::npos;
                if ((url || mail) && inner.find_first_of(" <\n") == std::string_view::npos) {
                    flush(p);
                    RunStyle s = style;
                    s.link = mail ? "mailto:" + std::string(inner) : std::string(inner);
                    emit(inner, s);
                    p = m = gt + 1;
                    continue;
                }
            }
        }
        ++p;
    }
    flush(text.size());
}

// The inline content of a text. A long text is parsed twice, first only to count its items:
// its list is then made at its size at once, where growing it would copy millions of runs
// into new storage, each time holding the old and the new. Given `packed`, a text of more than
// kPackedInlineOver items goes there instead, and the list is empty.
std::vector<InlineContent> parse_inline(std::string_view text, const LinkDefinitions* definitions,
                                        PackedInline* packed = nullptr) {
    std::vector<InlineContent> out;
    if (text.size() > kCountedInlineText) {
        InlineParser counter(nullptr, definitions);
        counter.parse(text, {}, 0);
        if (packed && counter.items() > kPackedInlineOver) {
            packed->ends.reserve(counter.items());
            packed->formats.reserve(counter.items());
            InlineParser(*packed, definitions).parse(text, {}, 0);
            return out;
        }
        out.reserve(counter.items());
    }
    InlineParser(&out, definitions).parse(text, {}, 0);
    return out;
}

// ---- Blocks -------------------------------------------------------------------------------

Element paragraph_of(std::vector<InlineContent> content) {
    IrParagraph p;
    p.content = std::move(content);
    return make_element(std::move(p));
}

// Where the blocks of the top level go: sections opened by level-1 headings and thematic
// breaks. Inside a list item or a quote those are plain elements.
struct Sections {
    DocumentIR& ir;
    IrSection current;

    void close(std::optional<std::string> next_title) {
        if (!current.elements.empty() || current.title) ir.sections.push_back(std::move(current));
        current = IrSection{};
        current.title = std::move(next_title);
    }
};

// Takes the link reference definitions out of the lines into `definitions`: they show nothing
// where they stand. The first definition of a label counts.
void take_link_definitions(Lines& lines, LinkDefinitions& definitions) {
    std::optional<Fence> fence;
    for (auto& line : lines) {
        if (fence) {
            if (closes_fence(line, *fence)) fence.reset();
            continue;
        }
        if ((fence = open_fence(line))) continue;
        if (indent_width(line) > 3) continue;
        const auto t = trim_unicode_space_start(line);
        const size_t close = t.find("]:");
        if (t.empty() || t[0] != '[' || close == std::string_view::npos || close < 2) continue;
        const auto label = t.substr(1, close - 1);
        if (label.find_first_of("[]") != std::string_view::npos) continue;
        auto rest = trim_unicode_space(t.substr(close + 2));
        std::string_view target;
        if (!rest.empty() && rest[0] == '<') {
            const size_t gt = rest.find('>');
            if (gt == std::string_view::npos) continue;
            target = rest.substr(1, gt - 1);
            rest = trim_unicode_space(rest.substr(gt + 1));
        } else {
            const size_t blank = rest.find_first_of(" \t");
            target = rest.substr(0, blank);
            rest = blank == std::string_view::npos ? std::string_view{}
                                                   : trim_unicode_space(rest.substr(blank));
        }
        // What follows the target can only be its title.
        const bool titled = rest.size() >= 2 && ((rest.front() == '"' && rest.back() == '"') ||
                                                 (rest.front() == '\'' && rest.back() == '\'') ||
                                                 (rest.front() == '(' && rest.back() == ')'));
        if (target.empty() || !(rest.empty() || titled)) continue;
        definitions.emplace(link_label(label), std::string(target));
        line = std::string_view{};
    }
}

class BlockParser {
public:
    // `pack`: top-level paragraphs and headings of very many runs hold them packed.
    BlockParser(const std::optional<std::filesystem::path>& base,
                const LinkDefinitions& definitions, bool pack)
        : base_(base), definitions_(definitions), pack_(pack) {}

    // The blocks of `lines` into `out`; `sections` for the top level only.
    void parse(const Lines& lines, uint32_t depth, Elements& out, Sections* sections);
    // The list whose first item is lines[i]; `i` ends past it.
    IrList list(const Lines& lines, size_t& i, uint32_t depth);

private:
    void heading(uint8_t level, std::string_view text, Elements& out, Sections* sections);
    void paragraph(const Lines& lines, size_t& i, Elements& out, Sections* sections);
    void code(std::string content, std::string_view info, Elements& out);
    void table(const Lines& lines, size_t& i, bool gfm, Elements& out);
    void quote(const Lines& lines, size_t& i, uint32_t depth, Elements& out);
    // The blocks of the lines inside a list item or a quote one level deeper.
    Elements nested_blocks(const Lines& lines, uint32_t depth);

    std::vector<InlineContent> inline_content(std::string_view text) {
        return parse_inline(text, &definitions_);
    }
    // The same for a top-level block (given `sections`), which may come packed in `packed`.
    std::vector<InlineContent> inline_content(std::string_view text, const Sections* sections,
                                              OptBox<PackedInline>& packed) {
        if (!pack_ || !sections) return inline_content(text);
        PackedInline p;
        auto content = parse_inline(text, &definitions_, &p);
        if (!p.ends.empty()) packed = std::move(p);
        return content;
    }

    const std::optional<std::filesystem::path>& base_;
    const LinkDefinitions& definitions_;
    bool pack_;
};

Elements BlockParser::nested_blocks(const Lines& lines, uint32_t depth) {
    Elements blocks;
    if (depth + 1 < kMaxBlockDepth) {
        parse(lines, depth + 1, blocks, nullptr);
        return blocks;
    }
    // Past the depth bound the lines are one paragraph of text.
    std::string text;
    for (const auto l : lines) (text += l) += ' ';
    blocks.push_back(paragraph_of(inline_content(trim_unicode_space(text))));
    return blocks;
}

void BlockParser::heading(uint8_t level, std::string_view text, Elements& out, Sections* sections) {
    if (level == 1 && sections) return sections->close(std::string(text));
    IrHeading h;
    h.level = level;
    h.content = inline_content(text, sections, h.packed);
    out.push_back(make_element(std::move(h)));
}

void BlockParser::code(std::string content, std::string_view info, Elements& out) {
    IrCodeBlock block;
    const auto language = info.substr(0, info.find_first_of(" \t{"));
    if (!language.empty()) block.language = std::string(language);
    block.content = std::move(content);
    out.push_back(make_element(std::move(block)));
}

void BlockParser::paragraph(const Lines& lines, size_t& i, Elements& out, Sections* sections) {
    std::string text(trim_unicode_space_start(lines[i++]));
    while (i < lines.size()) {
        const auto line = lines[i];
        if (!text.empty() && is_setext_underline(line, '=')) {
            ++i;
            return heading(1, trim_unicode_space(text), out, sections);
        }
        if (!text.empty() && is_setext_underline(line, '-')) {
            ++i;
            return heading(2, trim_unicode_space(text), out, sections);
        }
        if (interrupts_paragraph(lines, i)) break;
        // Two blanks or a backslash at the end of a line break it; otherwise lines join.
        const bool hard = text.ends_with("  ") || text.ends_with('\\');
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
        if (hard && text.ends_with('\\')) text.pop_back();
        text += hard ? '\n' : ' ';
        text += trim_unicode_space_start(line);
        ++i;
    }
    const auto trimmed = trim_unicode_space(text);
    // A paragraph that is one picture found beside the Markdown is that picture.
    if (trimmed.starts_with("![") && trimmed.ends_with(')')) {
        const size_t close = trimmed.find("](");
        std::string target;
        if (close != std::string_view::npos) {
            LinkFinders finders(trimmed);
            const auto end = link_destination(trimmed, close + 1, target, finders);
            if (end && *end + 1 == trimmed.size())
                if (auto img = load_image(base_, target, trimmed.substr(2, close - 2))) {
                    out.push_back(make_element(std::move(*img)));
                    return;
                }
        }
    }
    IrParagraph p;
    p.content = inline_content(trimmed, sections, p.packed);
    if (!p.content.empty() || p.packed) out.push_back(make_element(std::move(p)));
}

void BlockParser::table(const Lines& lines, size_t& i, bool gfm, Elements& out) {
    IrTable table;
    const auto add_row = [&](std::string_view line) {
        IrTableRow row;
        row.is_header = table.rows.empty();
        for (const auto& piece : split_cells(line)) {
            IrTableCell cell;
            cell.content.push_back(paragraph_of(inline_content(trim_unicode_space(piece))));
            row.cells.push_back(std::move(cell));
        }
        table.rows.push_back(std::move(row));
    };
    if (gfm) {
        // The header, the delimiter row, then rows up to a blank line or another block.
        add_row(lines[i]);
        i += 2;
        while (i < lines.size() && !is_blank(lines[i]) && !interrupts_paragraph(lines, i) &&
               lines[i].find('|') != std::string_view::npos)
            add_row(lines[i++]);
    } else {
        // Lines that start with a pipe; delimiter rows wherever they stand are left out.
        for (; i < lines.size() && is_pipe_table_line(lines[i]); ++i)
            if (!is_delimiter_row(lines[i])) add_row(lines[i]);
    }
    if (!table.rows.empty()) out.push_back(make_element(std::move(table)));
}

IrList BlockParser::list(const Lines& lines, size_t& i, uint32_t depth) {
    const ListMarker first = *list_marker(lines[i]);
    IrList list;
    list.ordered = first.ordered;
    if (first.ordered && first.number != 1) list.start_number = first.number;
    list.level = static_cast<uint8_t>(std::min<uint32_t>(depth, 8));
    while (i < lines.size()) {
        const auto m = list_marker(lines[i]);
        if (!m || !same_list(*m, first)) break;
        Lines item{m->rest};
        ++i;
        bool ended_list = false;
        while (i < lines.size()) {
            const auto line = lines[i];
            if (is_blank(line)) {
                size_t j = i;
                while (j < lines.size() && is_blank(lines[j])) ++j;
                if (j < lines.size() && indent_width(lines[j]) >= m->content) {
                    for (; i < j; ++i) item.emplace_back();
                    continue;
                }
                // A blank line between two items of the list keeps the list going.
                const auto next = j < lines.size() ? list_marker(lines[j]) : std::nullopt;
                ended_list = !next || !same_list(*next, first);
                if (!ended_list) i = j;
                break;
            }
            if (indent_width(line) >= m->content) {
                item.push_back(strip_indent(line, m->content));
            } else if (!item.back().empty() && !interrupts_paragraph(lines, i) &&
                       !list_marker(line)) {
                item.push_back(trim_unicode_space_start(line)); // a lazy continuation
            } else {
                break;
            }
            ++i;
        }
        IrListItem out;
        // The first list inside the item is its nested list; everything else its content.
        for (auto& b : nested_blocks(item, depth)) {
            if (auto* l = b.get<IrList>(); l && !out.nested)
                out.nested = Box<IrList>(std::move(*l));
            else
                out.content.push_back(std::move(b));
        }
        list.items.push_back(std::move(out));
        if (ended_list) break;
    }
    return list;
}

void BlockParser::quote(const Lines& lines, size_t& i, uint32_t depth, Elements& out) {
    Lines inner;
    while (i < lines.size()) {
        const auto line = lines[i];
        if (is_quote_line(line))
            inner.push_back(strip_quote(line));
        else if (!inner.empty() && !is_blank(inner.back()) && !is_blank(line) &&
                 !interrupts_paragraph(lines, i))
            inner.push_back(line); // a lazy continuation of the quoted paragraph
        else
            break;
        ++i;
    }
    // Quoted paragraphs stand indented half an inch.
    for (auto& b : nested_blocks(inner, depth)) {
        if (auto* p = b.get<IrParagraph>())
            p->indent_left_twips = p->indent_left_twips.value_or(0) + 720;
        out.push_back(std::move(b));
    }
}

void BlockParser::parse(const Lines& lines, uint32_t depth, Elements& out_in, Sections* sections) {
    // At the top level the elements go to the section that is open at the time.
    const auto out = [&]() -> Elements& { return sections ? sections->current.elements : out_in; };
    size_t i = 0;
    while (i < lines.size()) {
        const auto line = lines[i];
        if (is_blank(line)) {
            ++i;
        } else if (indent_width(line) >= 4) {
            // Indented code: the lines indented four columns, blank lines inside kept.
            std::vector<std::string_view> code_lines;
            while (i < lines.size() && (is_blank(lines[i]) || indent_width(lines[i]) >= 4))
                code_lines.push_back(strip_indent(lines[i++], 4));
            while (!code_lines.empty() && is_blank(code_lines.back())) code_lines.pop_back();
            std::string content;
            for (size_t k = 0; k < code_lines.size(); ++k) {
                if (k) content += '\n';
                content += code_lines[k];
            }
            code(std::move(content), {}, out());
        } else if (const auto fence = open_fence(line)) {
            std::string content;
            bool first = true;
            for (++i; i < lines.size() && !closes_fence(lines[i], *fence); ++i) {
                if (!first) content += '\n';
                first = false;
                content += strip_indent(lines[i], fence->indent);
            }
            if (i < lines.size()) ++i; // the closing fence
            code(std::move(content), fence->info, out());
        } else if (auto h = parse_atx_heading(line)) {
            ++i;
            heading(h->first, h->second, out(), sections);
        } else if (is_thematic_break(line)) {
            ++i;
            if (sections) {
                if (!sections->current.elements.empty() || sections->current.title)
                    sections->close(std::nullopt);
            } else {
                out().push_back(make_element(ThematicBreak{}));
            }
        } else if (is_quote_line(line)) {
            quote(lines, i, depth, out());
        } else if (list_marker(line)) {
            out().push_back(make_element(list(lines, i, depth)));
        } else if (is_pipe_table_line(line)) {
            table(lines, i, false, out());
        } else if (starts_gfm_table(lines, i)) {
            table(lines, i, true, out());
        } else {
            paragraph(lines, i, out(), sections);
        }
    }
}

} // namespace

bool is_thematic_break(std::string_view line) {
    if (indent_width(line) > 3) return false;
    const auto t = trim_unicode_space(line);
    if (t.size() < 3) return false;
    const char marker = t.front();
    if (marker != '*' && marker != '-' && marker != '_') return false;
    size_t count = 0;
    for (const char c : t) {
        if (c == marker)
            ++count;
        else if (c != ' ')
            return false;
    }
    return count >= 3;
}

bool is_ordered_list_item(std::string_view line) {
    const auto t = trim_unicode_space_start(line);
    size_t i = 0;
    while (i < t.size() && is_digit(t[i])) ++i;
    return i > 0 && i + 1 < t.size() && (t[i] == '.' || t[i] == ')') && t[i + 1] == ' ';
}

std::optional<std::pair<uint8_t, std::string>> parse_atx_heading(std::string_view line) {
    if (indent_width(line) > 3) return std::nullopt;
    const auto t = trim_unicode_space_start(line);
    size_t level = 0;
    while (level < t.size() && t[level] == '#') ++level;
    if (level < 1 || level > 6) return std::nullopt;
    if (level < t.size() && t[level] != ' ' && t[level] != '\t') return std::nullopt;
    auto text = trim_unicode_space(t.substr(level));
    while (!text.empty() && text.back() == '#') text.remove_suffix(1);
    return std::pair{static_cast<uint8_t>(level), std::string(trim_unicode_space(text))};
}

IrList parse_markdown_list(const std::vector<std::string_view>& lines, size_t& pos, bool ordered) {
    const auto m = pos < lines.size() ? list_marker(lines[pos]) : std::nullopt;
    if (!m || m->ordered != ordered) {
        IrList empty;
        empty.ordered = ordered;
        return empty;
    }
    const std::optional<std::filesystem::path> no_base;
    const LinkDefinitions none;
    return BlockParser(no_base, none, false).list(lines, pos, 0);
}

std::vector<InlineContent> parse_inline_markdown(std::string_view text) {
    return parse_inline(text, nullptr);
}

DocumentIR markdown_to_ir(std::string_view markdown, DocumentFormat format,
                          const std::optional<std::filesystem::path>& base, bool pack) {
    DocumentIR ir;
    ir.metadata.format = format;
    Sections sections{ir, {}};
    Elements unused;
    Lines lines = split_lines(markdown);
    LinkDefinitions definitions;
    take_link_definitions(lines, definitions);
    BlockParser(base, definitions, pack).parse(lines, 0, unused, &sections);
    if (!sections.current.elements.empty() || sections.current.title)
        ir.sections.push_back(std::move(sections.current));
    if (ir.sections.empty()) ir.sections.emplace_back();
    // A word-processing document gets its page: the last section's settings are the ones the
    // whole document takes, as no section before it starts a new page.
    if (format == DocumentFormat::Docx) ir.sections.back().page_setup = PageSetup{};
    return ir;
}

} // namespace office_kiln
