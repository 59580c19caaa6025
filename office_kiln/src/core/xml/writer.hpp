// The streaming XML writer of the office code. Every XML part the office code writes is built
// in memory through it, so its layout is fixed here: the declaration first, then every start,
// empty-element and end tag on a line of its own, indented by two spaces per open element,
// except that anything directly after text stays on the text's line; lines are separated by
// one line feed and there is none after the last.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace office_kiln::core::xml {

// Escapes "&", "<", ">", the apostrophe and the double quote; nothing else changes.
void append_escaped(std::string& out, std::string_view text);
std::string escape(std::string_view text);
// As append_escaped, and what no XML 1.0 document may hold is left out: the C0 controls other
// than tab, line feed and carriage return, U+FFFE and U+FFFF; a byte that starts no valid UTF-8
// sequence becomes U+FFFD. Text from PDFs and legacy files carries such characters, and a part
// holding one is refused by every XML reader.
void append_escaped_xml_safe(std::string& out, std::string_view text);
// The text as append_escaped_xml_safe leaves it, without the escaping.
std::string xml_safe_text(std::string_view text);

using Attr = std::pair<std::string_view, std::string_view>;

class Writer {
public:
    // `indent`: spaces per nesting level; 0 writes everything on one line. `xml_safe`: texts and
    // attribute values go through append_escaped_xml_safe.
    explicit Writer(int indent = 2, bool xml_safe = false) : indent_(indent), safe_(xml_safe) {}

    // `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>`
    void declaration();
    void start(std::string_view name, std::initializer_list<Attr> attrs = {});
    void start(std::string_view name, const std::vector<Attr>& attrs);
    void empty(std::string_view name, std::initializer_list<Attr> attrs = {});
    void empty(std::string_view name, const std::vector<Attr>& attrs);
    void end(std::string_view name);
    // Escaped text.
    void text(std::string_view t);
    // Markup or text written as given, with the line-break rules of an element.
    void raw_element(std::string_view markup);
    // `<name attrs>text</name>` on one line.
    void text_element(std::string_view name, std::string_view t,
                      std::initializer_list<Attr> attrs = {});

    const std::string& str() const { return out_; }
    std::string take() { return std::move(out_); }
    // Forgets what is written so far (once the caller has it) and goes on writing into the same
    // room: a large part leaves piece by piece through one buffer.
    void clear_written() { out_.clear(); }
    void reserve(size_t capacity) { out_.reserve(capacity); }
    size_t depth() const { return depth_; }

private:
    void line_break();
    void escaped(std::string_view t) {
        if (safe_)
            append_escaped_xml_safe(out_, t);
        else
            append_escaped(out_, t);
    }
    void open_tag(std::string_view name, const Attr* b, const Attr* e);

    std::string out_;
    int indent_;
    bool safe_;
    size_t depth_ = 0;
    bool line_break_next_ = false;
};

} // namespace office_kiln::core::xml
