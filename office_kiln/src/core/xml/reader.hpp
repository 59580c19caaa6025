// The streaming XML reader of the office code: a pull tokenizer over UTF-8 text in memory.
// Written here rather than taken from a library because the office readers need lenient,
// event-exact behaviour: empty-element tags as one event, end tags accepted without matching
// their start tags, entity and character references delivered as events of their own, and
// text trimmed at element boundaries only. It never processes a DTD or an external entity: a
// document type declaration is one opaque event, and references are only named, not resolved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "lib/errors.hpp"
#include "util/seeded_hash.hpp"

namespace office_kiln::core::xml {

struct ReaderConfig {
    // Drop white space at the start and end of text that borders markup. White space next to
    // a reference is kept, so "Tom &amp; Jerry" keeps both blanks.
    bool trim_text_start = false;
    bool trim_text_end = false;
    // Compare every end tag with the start tag it closes.
    bool check_end_names = true;
    // Accept an end tag while no element is open.
    bool allow_unmatched_ends = false;
    // Ignore white space after the name inside an end tag.
    bool trim_markup_names_in_closing_tags = true;
    // Deliver `<a/>` as a start and an end event instead of one empty-element event.
    bool expand_empty_elements = false;
};

// The settings that the package-core readers and most office part readers use: text trimmed,
// end tags not matched against start tags (but one with no open element is an error),
// empty-element tags delivered as one event.
inline ReaderConfig office_reader_settings() {
    ReaderConfig c;
    c.trim_text_start = true;
    c.trim_text_end = true;
    c.check_end_names = false;
    c.allow_unmatched_ends = false;
    c.trim_markup_names_in_closing_tags = true;
    c.expand_empty_elements = false;
    return c;
}

inline bool is_xml_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The text after the first ":" of a qualified name, or the whole name.
inline std::string_view local_name_of(std::string_view qname) {
    const size_t colon = qname.find(':');
    return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

struct Attribute {
    std::string_view key;
    std::string_view value; // as written between the quotes, references not decoded
};

// Walks the attributes of a start tag. After a malformed attribute it reports the error and
// resumes at the next white space, so a caller may skip the bad one and go on.
class Attributes {
public:
    Attributes(std::string_view raw, bool with_checks) : raw_(raw), checks_(with_checks) {}
    // Nothing at the end of the list.
    std::optional<std::expected<Attribute, XmlAttrError>> next();

private:
    std::string_view raw_;
    size_t pos_ = 0;
    bool checks_;
    std::vector<std::string_view> seen_;
    // Past a few names, repeated names are looked up in a set so a tag with very many
    // attributes stays linear.
    std::unordered_set<std::string_view, pdf_kiln::util::SeededHash, std::equal_to<>> seen_set_;
};

// A start or empty-element tag: the text between "<" and ">" (without a closing "/").
class StartTag {
public:
    StartTag() = default;
    StartTag(std::string_view content, size_t name_len) : content_(content), name_len_(name_len) {}
    std::string_view name() const { return content_.substr(0, name_len_); }
    std::string_view local_name() const { return local_name_of(name()); }
    std::string_view attributes_raw() const { return content_.substr(name_len_); }
    Attributes attributes(bool with_checks = true) const {
        return Attributes(attributes_raw(), with_checks);
    }

private:
    std::string_view content_;
    size_t name_len_ = 0;
};

enum class EventKind : uint8_t {
    Start,
    End,
    Empty,
    Text,
    CData,
    Comment,
    PI,
    Decl,
    DocType,
    GeneralRef,
    Eof,
};

// One event. `data` borrows from the reader's input:
//   Start/Empty: the tag's content (see StartTag); End: the element name;
//   Text: the raw text, references not decoded; CData, Comment, PI, Decl, DocType: the content
//   between the delimiters; GeneralRef: the text between "&" and ";" ("amp", "#65", "#x42").
struct Event {
    EventKind kind = EventKind::Eof;
    std::string_view data;
    size_t name_len = 0;

    StartTag tag() const { return StartTag(data, name_len); }
    std::string_view name() const {
        return kind == EventKind::End ? data : data.substr(0, name_len);
    }
    std::string_view local_name() const { return local_name_of(name()); }
};

class Reader {
public:
    explicit Reader(std::string_view input, ReaderConfig config = {});

    // The next event; Eof at the end of the input (open elements are closed silently) and
    // from then on. After an error the reader stays at the failing position.
    std::expected<Event, XmlError> next();

    // Byte offset of the next unread byte.
    size_t position() const { return pos_; }
    // Number of elements currently open.
    size_t depth() const { return depth_; }
    const ReaderConfig& config() const { return cfg_; }

private:
    std::expected<Event, XmlError> markup();
    std::expected<Event, XmlError> text_or_reference();
    std::expected<Event, XmlError> start_tag(size_t lt);
    std::expected<Event, XmlError> end_tag(size_t lt);
    std::expected<Event, XmlError> bang(size_t lt);
    std::expected<Event, XmlError> processing_instruction(size_t lt);
    XmlError error_at(size_t pos, std::string_view what) const;

    std::string_view in_;
    size_t pos_ = 0;
    ReaderConfig cfg_;
    size_t depth_ = 0;
    std::vector<std::string_view> open_; // names of open elements, when end names are checked
    bool pending_end_ = false;           // an expanded empty element still owes its end event
    std::string_view pending_name_;
    bool after_reference_ = false; // the previous event was a reference
};

} // namespace office_kiln::core::xml
