/*
 * Splits XML text into a stream of events, one per call, by looking at the byte at the current
 * position: "<" leads to the markup methods, anything else to text or a reference. Names and
 * contents are cut out of the input as views and stay undecoded. A syntax error leaves the
 * position where it was, so a further call reports the same error again. The attributes of a start
 * tag are split separately and on demand, which is why a malformed one shows up only when it is
 * walked to.
 */
#include "core/xml/reader.hpp"

#include <cstring>

#include <fmt/format.h>

namespace office_kiln::core::xml {

namespace {

// Null when the byte does not occur before `end`; an empty range is allowed.
const char* find_byte(const char* p, const char* end, char c) {
    return static_cast<const char*>(std::memchr(p, c, static_cast<size_t>(end - p)));
}

// `pos` must not lie beyond the end of `s`, or the subtraction would wrap around to a huge number.
bool starts_with_at(std::string_view s, size_t pos, std::string_view prefix) {
    return s.size() - pos >= prefix.size() && s.compare(pos, prefix.size(), prefix) == 0;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Keeps error messages short when a broken document has a very long name: at most 64 bytes of it,
// then "...".
std::string printable(std::string_view s) {
    constexpr size_t kMax = 64;
    std::string out(s.substr(0, kMax));
    if (s.size() > kMax) out += "...";
    return out;
}

} // namespace

// Gives the next attribute, an error in its place, or nothing at the end of the tag. An error does
// not end the walk: the position has moved on, so the caller may continue with the next attribute.
std::optional<std::expected<Attribute, XmlAttrError>> Attributes::next() {
    auto err = [&](size_t at, std::string msg) {
        // Resume after the bad attribute: at the next white space from where it went wrong.
        size_t p = at;
        while (p < raw_.size() && !is_xml_space(raw_[p])) ++p;
        // `at` is the end of the text or a byte that is not white space, so the position moves
        // forward and repeated calls come to an end. In `a b="1"` the error is at `a`, and the
        // next call reads `b`.
        pos_ = p;
        return std::optional<std::expected<Attribute, XmlAttrError>>(
            std::unexpected(XmlAttrError{fmt::format("position {}: {}", at, msg)}));
    };
    while (pos_ < raw_.size() && is_xml_space(raw_[pos_])) ++pos_;
    if (pos_ >= raw_.size()) return std::nullopt;
    const size_t key_start = pos_;
    size_t p = pos_;
    while (p < raw_.size() && !is_xml_space(raw_[p]) && raw_[p] != '=') ++p;
    const std::string_view key = raw_.substr(key_start, p - key_start);
    while (p < raw_.size() && is_xml_space(raw_[p])) ++p;
    if (p >= raw_.size() || raw_[p] != '=')
        return err(key_start, fmt::format("attribute '{}' has no '=' and value", printable(key)));
    if (key.empty()) return err(key_start, "attribute value without a name");
    ++p;
    while (p < raw_.size() && is_xml_space(raw_[p])) ++p;
    if (p >= raw_.size()) return err(p, fmt::format("attribute '{}' has no value", printable(key)));
    const char q = raw_[p];
    if (q != '"' && q != '\'')
        return err(p, fmt::format("value of attribute '{}' is not quoted", printable(key)));
    // Only the same kind of quote closes the value, so `t="it's"` is read whole.
    const size_t close = raw_.find(q, p + 1);
    if (close == std::string_view::npos) {
        // Without a closing quote there is no telling where a next attribute would begin, so the
        // walk ends and the next call returns nothing.
        pos_ = raw_.size();
        return std::unexpected(XmlAttrError{fmt::format(
            "position {}: value of attribute '{}' has no closing quote", p, printable(key))});
    }
    const std::string_view value = raw_.substr(p + 1, close - p - 1);
    // Moved before the check for repeats, so that a repeated name is reported once and the walk
    // goes on behind it. White space after the closing quote is not required.
    pos_ = close + 1;
    if (checks_) {
        bool repeated = false;
        // Up to 16 distinct names are compared one by one, which is cheap for the usual short tag.
        // The 16th copies them all into the set; seen_ then stays at 16, so later names take the
        // other branch.
        if (seen_.size() < 16) {
            for (auto k : seen_) repeated = repeated || k == key;
            if (!repeated) seen_.push_back(key);
            if (seen_.size() == 16) seen_set_.insert(seen_.begin(), seen_.end());
        } else {
            // One insertion both tests and records the name: `second` is false when it was there
            // already.
            repeated = !seen_set_.insert(key).second;
        }
        if (repeated)
            return std::unexpected(XmlAttrError{
                fmt::format("position {}: duplicate attribute '{}'", key_start, printable(key))});
    }
    return Attribute{key, value};
}

Reader::Reader(std::string_view input, ReaderConfig config) : in_(input), cfg_(config) {}

XmlError Reader::error_at(size_t pos, std::string_view what) const {
    return XmlError{fmt::format("syntax error at position {}: {}", pos, what)};
}

std::expected<Event, XmlError> Reader::next() {
    // The start event of an expanded empty element was the last one given out, and its end is
    // still owed. `<a/>` thus reads as Start a, End a. Depth and open names are taken back as for
    // a real end tag, or the parent's end tag would be compared with this name.
    if (pending_end_) {
        pending_end_ = false;
        after_reference_ = false;
        if (depth_ > 0) --depth_;
        if (cfg_.check_end_names && !open_.empty()) open_.pop_back();
        return Event{EventKind::End, pending_name_, pending_name_.size()};
    }
    for (;;) {
        // The end of the input is an event, not an error, even while elements are open, and it is
        // returned again on further calls.
        if (pos_ >= in_.size()) return Event{EventKind::Eof, {}, 0};
        if (in_[pos_] == '<') {
            after_reference_ = false;
            return markup();
        }
        auto ev = text_or_reference();
        if (!ev) return ev;
        // Text that trimming left empty is not delivered.
        if (ev->kind == EventKind::Text && ev->data.empty()) continue;
        return ev;
    }
}

// Delivers one piece of character data at a time: "a &amp; b" gives the text "a ", the reference
// "amp" and the text " b". A caller that wants the whole string has to join the pieces.
std::expected<Event, XmlError> Reader::text_or_reference() {
    const char* base = in_.data();
    const char* end = base + in_.size();
    if (in_[pos_] == '&') {
        const size_t amp = pos_;
        size_t p = amp + 1;
        while (p < in_.size()) {
            const char c = in_[p];
            // Stopping at white space and markup makes a bare "&" fail right away instead of
            // running on to some distant ";". The name itself is not checked, so whoever consumes
            // the event has to deal with unknown ones.
            if (c == ';' || c == '<' || c == '&' || is_xml_space(c)) break;
            ++p;
        }
        if (p >= in_.size() || in_[p] != ';')
            return std::unexpected(error_at(amp, "'&' does not start a reference ended by ';'"));
        pos_ = p + 1;
        // Remembered for the next text, whose leading space belongs to the sentence and must
        // survive trimming.
        after_reference_ = true;
        const std::string_view name = in_.substr(amp + 1, p - amp - 1);
        return Event{EventKind::GeneralRef, name, name.size()};
    }
    const size_t start = pos_;
    const char* lt = find_byte(base + start, end, '<');
    const char* stop = lt ? lt : end;
    // Searched only up to the "<", as a reference behind the next tag is no concern of this text.
    const char* amp = find_byte(base + start, stop, '&');
    if (amp) stop = amp;
    const size_t stop_pos = static_cast<size_t>(stop - base);
    size_t a = start, b = stop_pos;
    // Trim only where the text meets markup or the end of the input, never beside a reference.
    if (cfg_.trim_text_start && !after_reference_)
        while (a < b && is_xml_space(in_[a])) ++a;
    if (cfg_.trim_text_end && !amp)
        while (b > a && is_xml_space(in_[b - 1])) --b;
    // Set to the untrimmed end, so trimmed white space is consumed and not read again.
    pos_ = stop_pos;
    after_reference_ = false;
    const std::string_view text = in_.substr(a, b - a);
    return Event{EventKind::Text, text, text.size()};
}

std::expected<Event, XmlError> Reader::markup() {
    const size_t lt = pos_;
    if (lt + 1 >= in_.size())
        return std::unexpected(error_at(lt, "unexpected end of input after '<'"));
    switch (in_[lt + 1]) {
    case '/': return end_tag(lt);
    case '!': return bang(lt);
    case '?': return processing_instruction(lt);
    default: return start_tag(lt);
    }
}

// Reads a start tag or an empty-element tag. Its content is the tag without the angle brackets and
// the final "/", with the name's length alongside.
std::expected<Event, XmlError> Reader::start_tag(size_t lt) {
    const char* base = in_.data();
    const char* end = base + in_.size();
    const char* p = base + lt + 1;
    const char* gt = nullptr;
    // Find the closing ">", stepping over quoted attribute values, which may hold ">".
    for (;;) {
        // Takes the nearest ">" and looks for a quote before it. If there is one, the search
        // restarts behind the closing quote; if not, this ">" ends the tag. In `<a t="x>y">` the
        // first ">" lies behind an opening quote, so the second one is taken.
        gt = find_byte(p, end, '>');
        if (!gt) return std::unexpected(error_at(lt, "start tag is not closed"));
        const char* q = p;
        while (q < gt && *q != '"' && *q != '\'') ++q;
        if (q == gt) break;
        const char* close = find_byte(q + 1, end, *q);
        if (!close) return std::unexpected(error_at(lt, "attribute value is not closed"));
        p = close + 1;
    }
    const size_t content_start = lt + 1;
    size_t content_end = static_cast<size_t>(gt - base);
    const bool empty = content_end > content_start && in_[content_end - 1] == '/';
    if (empty) --content_end;
    const std::string_view content = in_.substr(content_start, content_end - content_start);
    size_t name_len = 0;
    while (name_len < content.size() && !is_xml_space(content[name_len]) &&
           content[name_len] != '/')
        ++name_len;
    pos_ = static_cast<size_t>(gt - base) + 1;
    // No end event follows an unexpanded empty element, so depth and open names must stay
    // untouched.
    if (empty && !cfg_.expand_empty_elements) return Event{EventKind::Empty, content, name_len};
    ++depth_;
    // Names are kept only when they will be compared; the depth is counted in either case.
    if (cfg_.check_end_names) open_.push_back(content.substr(0, name_len));
    if (empty) {
        pending_end_ = true;
        pending_name_ = content.substr(0, name_len);
    }
    return Event{EventKind::Start, content, name_len};
}

std::expected<Event, XmlError> Reader::end_tag(size_t lt) {
    const char* base = in_.data();
    const char* gt = find_byte(base + lt + 2, base + in_.size(), '>');
    if (!gt) return std::unexpected(error_at(lt, "end tag is not closed"));
    std::string_view name = in_.substr(lt + 2, static_cast<size_t>(gt - base) - lt - 2);
    // Allows `</a >`. Only trailing space is removed; space before the name stays part of it.
    if (cfg_.trim_markup_names_in_closing_tags)
        while (!name.empty() && is_xml_space(name.back())) name.remove_suffix(1);
    // With unmatched ends allowed, the event is still delivered and the depth stays at zero.
    if (depth_ == 0) {
        if (!cfg_.allow_unmatched_ends)
            return std::unexpected(
                error_at(lt, fmt::format("end tag </{}> closes no open element", printable(name))));
    } else {
        if (cfg_.check_end_names && !open_.empty()) {
            // Checked before anything is changed, so a mismatch leaves the depth and the open
            // names as they were.
            if (open_.back() != name)
                return std::unexpected(
                    error_at(lt, fmt::format("end tag </{}> does not match start tag <{}>",
                                             printable(name), printable(open_.back()))));
            open_.pop_back();
        }
        --depth_;
    }
    pos_ = static_cast<size_t>(gt - base) + 1;
    return Event{EventKind::End, name, name.size()};
}

std::expected<Event, XmlError> Reader::bang(size_t lt) {
    if (starts_with_at(in_, lt, "<!--")) {
        // The search starts behind the opening, so the dashes of "<!--" cannot serve as part of
        // the closing "-->" as well.
        const size_t close = in_.find("-->", lt + 4);
        if (close == std::string_view::npos)
            return std::unexpected(error_at(lt, "comment is not closed"));
        pos_ = close + 3;
        const std::string_view c = in_.substr(lt + 4, close - lt - 4);
        return Event{EventKind::Comment, c, c.size()};
    }
    if (starts_with_at(in_, lt, "<![CDATA[")) {
        const size_t close = in_.find("]]>", lt + 9);
        if (close == std::string_view::npos)
            return std::unexpected(error_at(lt, "CDATA section is not closed"));
        pos_ = close + 3;
        const std::string_view c = in_.substr(lt + 9, close - lt - 9);
        return Event{EventKind::CData, c, c.size()};
    }
    // Nine bytes are "<!" and the seven letters. The keyword is accepted in any case, unlike
    // "<![CDATA[" above.
    if (in_.size() - lt >= 9 && iequals_ascii(in_.substr(lt + 2, 7), "DOCTYPE")) {
        // The declaration is skipped as a whole, internal subset included; nothing in it is
        // ever interpreted.
        size_t p = lt + 9;
        // A ">" ends the declaration only outside quotes and brackets. In `<!DOCTYPE a [<!ENTITY b
        // "]>">]>` the quoted "]>" is passed over, the next ">" is still inside the bracket, and
        // the last one ends it.
        int brackets = 0;
        char quote = 0;
        for (; p < in_.size(); ++p) {
            const char c = in_[p];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '[') {
                ++brackets;
            } else if (c == ']') {
                // A stray "]" must not take the count below zero, or the closing ">" would no
                // longer be recognised.
                if (brackets > 0) --brackets;
            } else if (c == '>' && brackets == 0) {
                break;
            }
        }
        if (p >= in_.size())
            return std::unexpected(error_at(lt, "document type declaration is not closed"));
        pos_ = p + 1;
        const std::string_view c = in_.substr(lt + 9, p - lt - 9);
        return Event{EventKind::DocType, c, c.size()};
    }
    return std::unexpected(error_at(lt, "unknown markup after '<!'"));
}

std::expected<Event, XmlError> Reader::processing_instruction(size_t lt) {
    const size_t close = in_.find("?>", lt + 2);
    if (close == std::string_view::npos)
        return std::unexpected(error_at(lt, "processing instruction is not closed"));
    pos_ = close + 2;
    const std::string_view c = in_.substr(lt + 2, close - lt - 2);
    // "xml" must be the whole target: `<?xml-stylesheet ...?>` goes on with "-" and stays an
    // ordinary instruction. The size is tested first, so that c[3] is read only when it exists.
    const bool decl =
        c.size() >= 3 && c.substr(0, 3) == "xml" && (c.size() == 3 || is_xml_space(c[3]));
    return Event{decl ? EventKind::Decl : EventKind::PI, c, c.size()};
}

} // namespace office_kiln::core::xml
