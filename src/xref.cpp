#include "xref.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <queue>

#include "log.hpp"
#include "parser.hpp"
#include "util/debug_text.hpp"
#include "util/find_bytes.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln {

namespace {

using util::find_bytes;

constexpr std::string_view kTarget = "pdf_kiln::xref";

constexpr size_t kReadStep = 262144;          // room offered to each read of a section
constexpr size_t kMaxSectionBytes = 33554431; // stop reading a section past 32 MiB
constexpr uint32_t kMaxSubsectionCount = 1000000;
constexpr int kMaxUnexpectedLines = 10;
// Bytes of a file line quoted in a log message at most.
constexpr size_t kQuotedBytes = 200;

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// Finds the ">>" that closes the dictionary opened at `open` (the position of its "<<"),
// skipping strings and comments, so that a trailer holding nested dictionaries is read whole.
// Resumable: the state survives between calls as more bytes arrive.
class DictEndScanner {
public:
    explicit DictEndScanner(size_t open) : pos_(open) {}

    // The position just after the closing ">>", or npos when the bytes end first.
    size_t feed(ByteView bytes) {
        while (pos_ < bytes.size()) {
            const uint8_t c = bytes[pos_];
            if (paren_depth_ > 0) {
                if (escaped_)
                    escaped_ = false;
                else if (c == '\\')
                    escaped_ = true;
                else if (c == '(')
                    ++paren_depth_;
                else if (c == ')')
                    --paren_depth_;
                ++pos_;
                continue;
            }
            if (in_hex_) {
                if (c == '>') in_hex_ = false;
                ++pos_;
                continue;
            }
            if (in_comment_) {
                if (c == '\n' || c == '\r') in_comment_ = false;
                ++pos_;
                continue;
            }
            if (c == '(') {
                paren_depth_ = 1;
                ++pos_;
            } else if (c == '%') {
                in_comment_ = true;
                ++pos_;
            } else if (c == '<' || c == '>') {
                if (pos_ + 1 >= bytes.size()) return std::string_view::npos; // wait for more
                if (bytes[pos_ + 1] == c) {
                    pos_ += 2;
                    if (c == '<') {
                        ++dict_depth_;
                    } else if (dict_depth_ > 0 && --dict_depth_ == 0) {
                        return pos_;
                    }
                } else {
                    if (c == '<') in_hex_ = true;
                    ++pos_;
                }
            } else {
                ++pos_;
            }
        }
        return std::string_view::npos;
    }

private:
    size_t pos_;
    int64_t dict_depth_ = 0;
    int64_t paren_depth_ = 0;
    bool escaped_ = false;
    bool in_hex_ = false;
    bool in_comment_ = false;
};

// Tracks where a classic section ends while its bytes arrive: after the trailer dictionary,
// once enough bytes follow it to be sure of it.
class SectionEndFinder {
public:
    // The length to cut the bytes at when the section is complete, else nothing.
    std::optional<size_t> update(ByteView bytes) {
        if (trailer_ == npos) {
            trailer_ = find_bytes(bytes, "trailer", trailer_search_from_);
            if (trailer_ == npos) {
                trailer_search_from_ = bytes.size() >= 6 ? bytes.size() - 6 : 0;
                return std::nullopt;
            }
        }
        if (dict_end_ == npos) {
            if (!mode_chosen_) {
                // The dictionary normally follows the keyword after white space and comments;
                // when it does, its own closing ">>" ends it, nested dictionaries included.
                // Otherwise the first ">>" after the keyword does: never one before it, which
                // may stand on a junk line ahead of "xref".
                const size_t p = skip_space_and_comments(bytes, trailer_ + 7);
                if (p == npos || p + 1 >= bytes.size()) return std::nullopt; // wait for more
                if (bytes[p] == '<' && bytes[p + 1] == '<') scanner_.emplace(p);
                close_search_from_ = trailer_ + 7;
                mode_chosen_ = true;
            }
            if (scanner_) {
                dict_end_ = scanner_->feed(bytes);
            } else {
                const size_t close = find_bytes(bytes, ">>", close_search_from_);
                if (close == npos) {
                    close_search_from_ =
                        std::max(trailer_ + 7, bytes.size() >= 1 ? bytes.size() - 1 : 0);
                    return std::nullopt;
                }
                dict_end_ = close + 2;
            }
            if (dict_end_ == npos) return std::nullopt;
        }
        const size_t after = bytes.size() - dict_end_;
        if (after < 9) return std::nullopt;
        if (after < 21 && find_bytes(bytes, "startxref", dict_end_) == npos) return std::nullopt;
        return std::min(bytes.size(), dict_end_ + 50);
    }

private:
    static constexpr size_t npos = std::string_view::npos;

    // The first byte at or after `p` that is neither white space nor inside a comment; npos
    // while a comment runs to the end of the bytes.
    static size_t skip_space_and_comments(ByteView bytes, size_t p) {
        for (;;) {
            while (p < bytes.size() && is_pdf_whitespace(bytes[p])) ++p;
            if (p >= bytes.size() || bytes[p] != '%') return p;
            while (p < bytes.size() && bytes[p] != '\n' && bytes[p] != '\r') ++p;
            if (p >= bytes.size()) return npos;
        }
    }

    size_t trailer_ = npos;
    size_t trailer_search_from_ = 0;
    bool mode_chosen_ = false;
    std::optional<DictEndScanner> scanner_;
    size_t close_search_from_ = 0;
    size_t dict_end_ = npos;
};

// Reads from `source` (already positioned) until the section's end is known, the data ends or
// the read cap is passed.
Result<Bytes> read_section_bytes(PdfSource& source) {
    Bytes bytes;
    SectionEndFinder finder;
    // Read through uncleared room: a short section should not cost the clearing of a whole step.
    const auto step = std::make_unique_for_overwrite<uint8_t[]>(kReadStep);
    for (;;) {
        auto n = source.read(std::span(step.get(), kReadStep));
        if (!n) {
            log::error(kTarget, "Failed to read xref lines: {}", n.error().message);
            return fail(PdfError::invalid_xref());
        }
        bytes.insert(bytes.end(), step.get(), step.get() + *n);
        if (auto cut = finder.update(bytes)) {
            bytes.resize(*cut);
            return bytes;
        }
        if (*n == 0 || bytes.size() > kMaxSectionBytes) {
            log::warn(kTarget, "Could not find trailer end marker within {}MB of xref",
                      bytes.size() / (1024 * 1024));
            return bytes;
        }
    }
}

std::string ascii_lower_first(std::string_view token) {
    std::string s(token.substr(0, 1));
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
    return s;
}

// The entry of a line written the usual way, "oooooooooo ggggg n" (ten digits, five digits,
// lower-case n or f), read without splitting the line; anything else (other widths, extra
// tokens, a generation past 65535) is left to the general reading.
std::optional<XrefEntry> standard_entry(std::string_view line) {
    if (line.size() != 18 || line[10] != ' ' || line[16] != ' ') return std::nullopt;
    const auto digits = [&](size_t from, size_t to, uint64_t& value) {
        value = 0;
        for (size_t k = from; k < to; ++k) {
            const unsigned d = static_cast<unsigned char>(line[k]) - '0';
            if (d > 9) return false;
            value = value * 10 + d;
        }
        return true;
    };
    uint64_t offset = 0;
    uint64_t gen = 0;
    if (!digits(0, 10, offset) || !digits(11, 16, gen) || gen > 0xFFFF) return std::nullopt;
    if (line[17] == 'n') return XrefEntry::uncompressed(offset, static_cast<uint16_t>(gen));
    if (line[17] == 'f') return XrefEntry::free(offset, static_cast<uint16_t>(gen));
    return std::nullopt;
}

// Reads the entries of one subsection starting at lines[i]; returns the index of the first
// line not consumed.
size_t read_subsection(const std::vector<std::string_view>& lines, size_t i, uint32_t first,
                       uint32_t count, XrefTable& table) {
    uint32_t k = 0;
    auto store = [&](XrefEntry e) {
        uint32_t number = 0;
        // Numbers past the 32-bit range have no object; the entry is dropped.
        if (!__builtin_add_overflow(first, k, &number)) table.add_entry(number, e);
        ++k;
    };
    while (k < count && i < lines.size()) {
        const std::string_view line = util::trim_unicode(lines[i]);
        if (line.empty()) {
            ++i;
            continue;
        }
        if (starts_with(line, "trailer")) {
            log::warn(kTarget, "Expected {} entries but only found {} before trailer", count, k);
            return i;
        }
        ++i;
        if (auto entry = standard_entry(line)) {
            store(*entry);
            continue;
        }
        const auto parts = util::split_unicode_whitespace(line);
        if (parts.size() < 3) {
            log::warn(kTarget, "Malformed xref entry (too few parts) at index {}: {}", k,
                      util::printable(line, kQuotedBytes));
            store(XrefEntry::placeholder());
            continue;
        }
        if (parts.size() > 3)
            log::debug(kTarget, "XRef entry has {} parts (expected 3): {}", parts.size(),
                       util::printable(line, kQuotedBytes));
        uint64_t offset = 0;
        if (!util::parse_u64(parts[0], offset)) {
            log::warn(kTarget, "Failed to parse offset at index {}: {}", k,
                      util::printable(parts[0], kQuotedBytes));
            store(XrefEntry::placeholder());
            continue;
        }
        uint16_t gen = 0;
        if (!util::parse_u16(parts[1], gen)) {
            log::warn(kTarget, "Failed to parse generation at index {}: {}", k,
                      util::printable(parts[1], kQuotedBytes));
            store(XrefEntry::placeholder());
            continue;
        }
        const std::string flag = ascii_lower_first(parts[2]);
        if (flag == "n") {
            store(XrefEntry::uncompressed(offset, gen));
        } else {
            if (flag != "f")
                log::warn(kTarget, "Invalid type flag at index {}: {}, treating as free", k,
                          util::printable(parts[2], kQuotedBytes));
            store(XrefEntry::free(offset, gen));
        }
    }
    return i;
}

// The trailer dictionary that follows the trailer keyword at lines[i] (which begins with it).
std::optional<Dictionary> read_trailer(const std::vector<std::string_view>& lines, size_t i) {
    // The text after the keyword on its own line belongs to the trailer: a dictionary written
    // as "trailer << ... >>" carries /Prev and /XRefStm, and dropping it loses older revisions.
    const std::string_view first = util::trim_unicode(lines[i]);
    std::string text(first.substr(7));
    for (size_t k = i + 1; k < lines.size(); ++k) {
        text.push_back('\n');
        text += lines[k];
    }
    std::string_view body = util::trim_unicode(text);
    // Comment lines between the keyword and the dictionary are white space.
    while (starts_with(body, "%")) {
        const size_t eol = body.find_first_of("\r\n");
        body = eol == std::string_view::npos ? std::string_view()
                                             : util::trim_unicode(body.substr(eol));
    }
    if (!starts_with(body, "<<")) return std::nullopt;
    auto parsed = parse_object(as_bytes(body));
    if (!parsed) return std::nullopt;
    if (const Dictionary* d = parsed->second.as_dict()) return *d;
    return std::nullopt;
}

} // namespace

std::string_view xref_entry_type_name(XrefEntryType t) {
    switch (t) {
    case XrefEntryType::Free: return "Free";
    case XrefEntryType::Uncompressed: return "Uncompressed";
    case XrefEntryType::Compressed: return "Compressed";
    }
    return "Free";
}

namespace {
// Below this many numbers the dense part may always grow, whatever the count.
constexpr size_t kDenseFloor = 1024;
} // namespace

bool XrefTable::fits_dense(uint32_t number) const {
    return number < std::max(kDenseFloor, 2 * count_ + 2);
}

void XrefTable::grow_dense(uint32_t number) {
    const size_t want = std::max<size_t>(size_t{number} + 1, dense_.size() * 2);
    size_t size = std::min(want, std::max(kDenseFloor, 2 * count_ + 2));
    // Doubling past the room reserved for the table would copy it all for a few more entries.
    if (number < dense_.capacity()) size = std::min(size, dense_.capacity());
    dense_.resize(size, kNoEntry);
}

void XrefTable::add_entry_elsewhere(uint32_t number, XrefEntry entry) {
    if (number >= dense_.size() && fits_dense(number)) grow_dense(number);
    if (number < dense_.size()) {
        XrefEntry& slot = dense_[number];
        // An entry stored in the map before the dense part reached this number moves here.
        if (!held(slot) && (sparse_.empty() || sparse_.erase(number) == 0)) ++count_;
        slot = entry;
        return;
    }
    if (sparse_.insert_or_assign(number, entry).second) ++count_;
}

void XrefTable::reserve(size_t n) {
    dense_.reserve(std::min(n, size_t{1} << 20));
}

const XrefEntry* XrefTable::get(uint32_t number) const {
    if (number < dense_.size() && held(dense_[number])) return &dense_[number];
    if (sparse_.empty()) return nullptr;
    auto it = sparse_.find(number);
    return it == sparse_.end() ? nullptr : &it->second;
}

XrefEntry* XrefTable::get_mut(uint32_t number) {
    return const_cast<XrefEntry*>(std::as_const(*this).get(number));
}

void XrefTable::merge(XrefTable older) {
    for (const auto& [number, entry] : older)
        if (!get(number)) add_entry(number, entry);
    if (!trailer && older.trailer) trailer = std::move(older.trailer);
}

std::vector<uint32_t> XrefTable::lowest_in_use(size_t n) const {
    std::vector<uint32_t> out;
    if (n == 0) return out;
    std::priority_queue<uint32_t> heap; // max-heap of the smallest numbers seen
    for (const auto& [number, entry] : *this) {
        if (!entry.in_use) continue;
        if (heap.size() < n) {
            heap.push(number);
        } else if (number < heap.top()) {
            heap.pop();
            heap.push(number);
        }
    }
    out.reserve(heap.size());
    while (!heap.empty()) {
        out.push_back(heap.top());
        heap.pop();
    }
    std::reverse(out.begin(), out.end());
    return out;
}

Result<XrefTable> parse_traditional_xref(PdfSource& source, uint64_t offset) {
    log::debug(kTarget, "parse_traditional_xref: Starting at offset {}", offset);
    if (auto s = source.seek(SeekPos::at(offset)); !s) return fail(PdfError::io(s.error()));
    auto bytes = read_section_bytes(source);
    if (!bytes) return fail(bytes.error());

    const std::string text = util::utf8_lossy(*bytes);
    const std::vector<std::string_view> lines = split_lines_any_eol(text);
    log::debug(kTarget, "parse_traditional_xref: Read {} lines", lines.size());

    XrefTable table;
    size_t i = 0;
    int unexpected = 0;
    bool keyword = false;
    for (; i < lines.size(); ++i) {
        const std::string_view line = util::trim_unicode(lines[i]);
        if (line.empty()) continue;
        if (starts_with(line, "xref")) {
            keyword = true;
            ++i;
            break;
        }
        if (++unexpected > kMaxUnexpectedLines) return fail(PdfError::invalid_xref());
        log::debug(kTarget, "Skipping unexpected line before xref: {}",
                   util::printable(line, kQuotedBytes));
    }
    if (!keyword) return table;

    while (i < lines.size()) {
        const std::string_view line = util::trim_unicode(lines[i]);
        if (starts_with(line, "trailer")) {
            table.trailer = read_trailer(lines, i);
            return table;
        }
        ++i;
        if (line.empty() || line[0] == '%') continue;
        const auto parts = util::split_unicode_whitespace(line);
        if (parts.size() != 2) continue;
        uint32_t first = 0;
        uint32_t count = 0;
        if (!util::parse_u32(parts[0], first) || !util::parse_u32(parts[1], count))
            return fail(PdfError::invalid_xref());
        if (count > kMaxSubsectionCount)
            return fail(PdfError::invalid_pdf("xref subsection count exceeds limit"));
        if (count > 0) i = read_subsection(lines, i, first, count, table);
    }
    return table;
}

Result<uint64_t> correct_xref_offset(PdfSource& source, uint64_t offset) {
    uint8_t head[64];
    if (auto s = source.seek(SeekPos::at(offset)); !s) return fail(PdfError::io(s.error()));
    auto n = source.read(head);
    if (!n) return fail(PdfError::io(n.error()));
    {
        const std::string text = util::utf8_lossy(ByteView(head, *n));
        const std::string_view t = util::trim_start_unicode(text);
        if (starts_with(t, "xref") || (!t.empty() && t[0] >= '0' && t[0] <= '9')) return offset;
    }

    const uint64_t start = offset >= 32 ? offset - 32 : 0;
    uint8_t window_buf[96];
    if (auto s = source.seek(SeekPos::at(start)); !s) return fail(PdfError::io(s.error()));
    auto m = source.read(window_buf);
    if (!m) return fail(PdfError::io(m.error()));
    const ByteView window(window_buf, *m);

    if (window.size() >= 4) {
        size_t pos = std::string_view::npos;
        if (find_bytes(window, "xref") == 0) {
            pos = 0;
        } else {
            for (size_t p = find_bytes(window, "xref"); p != std::string_view::npos;
                 p = find_bytes(window, "xref", p + 1)) {
                if (window[p - 1] == '\r' || window[p - 1] == '\n') {
                    pos = p;
                    break;
                }
            }
        }
        if (pos != std::string_view::npos) {
            log::debug(kTarget, "Corrected xref offset: {} -> {} (found 'xref' keyword)", offset,
                       start + pos);
            return start + pos;
        }
        for (size_t p = 0; p < window.size(); ++p) {
            if (p > 0 && window[p - 1] != '\n' && window[p - 1] != '\r') continue;
            if (window[p] < '0' || window[p] > '9') continue;
            const size_t obj = find_bytes(window, " obj", p);
            if (obj == std::string_view::npos) continue;
            const std::string_view head_text = as_text(window.subspan(p, obj - p));
            const auto parts = util::split_unicode_whitespace(head_text);
            const auto digits = [](std::string_view s) {
                return !s.empty() &&
                       std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
            };
            if (parts.size() == 2 && digits(parts[0]) && digits(parts[1])) {
                log::debug(kTarget,
                           "Corrected xref offset: {} -> {} (found object header '{} obj')", offset,
                           start + p, util::trim_unicode(head_text));
                return start + p;
            }
        }
    }
    log::debug(kTarget, "Could not find xref near offset {}, using original", offset);
    return offset;
}

std::optional<ObjectRef> trailer_root_ref(const Dictionary& trailer) {
    return trailer.get_reference("Root");
}

std::optional<ObjectRef> trailer_root_ref(const Object& trailer) {
    const Dictionary* d = trailer.as_dict();
    return d ? trailer_root_ref(*d) : std::nullopt;
}

} // namespace pdf_kiln
