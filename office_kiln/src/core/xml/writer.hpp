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

using Attr = std::pair<std::string_view, std::string_view>;

class Writer {
public:
    // `indent`: spaces per nesting level; 0 writes everything on one line.
    explicit Writer(int indent = 2) : indent_(indent) {}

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
    size_t depth() const { return depth_; }

private:
    void line_break();
    void open_tag(std::string_view name, const Attr* b, const Attr* e);

    std::string out_;
    int indent_;
    size_t depth_ = 0;
    bool line_break_next_ = false;
};

} // namespace office_kiln::core::xml
