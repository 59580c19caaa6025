#include "core/xml/writer.hpp"

namespace office_kiln::core::xml {

void append_escaped(std::string& out, std::string_view text) {
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char* rep = nullptr;
        switch (text[i]) {
        case '&': rep = "&amp;"; break;
        case '<': rep = "&lt;"; break;
        case '>': rep = "&gt;"; break;
        case '\'': rep = "&apos;"; break;
        case '"': rep = "&quot;"; break;
        default: continue;
        }
        out.append(text.substr(run, i - run));
        out.append(rep);
        run = i + 1;
    }
    out.append(text.substr(run));
}

std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_escaped(out, text);
    return out;
}

void Writer::line_break() {
    if (line_break_next_ && indent_ > 0) {
        out_.push_back('\n');
        out_.append(depth_ * static_cast<size_t>(indent_), ' ');
    }
}

void Writer::declaration() {
    line_break();
    out_.append(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)");
    line_break_next_ = true;
}

void Writer::open_tag(std::string_view name, const Attr* b, const Attr* e) {
    line_break();
    out_.push_back('<');
    out_.append(name);
    for (const Attr* a = b; a != e; ++a) {
        out_.push_back(' ');
        out_.append(a->first);
        out_.append("=\"");
        append_escaped(out_, a->second);
        out_.push_back('"');
    }
}

void Writer::start(std::string_view name, std::initializer_list<Attr> attrs) {
    open_tag(name, attrs.begin(), attrs.end());
    out_.push_back('>');
    ++depth_;
    line_break_next_ = true;
}

void Writer::start(std::string_view name, const std::vector<Attr>& attrs) {
    open_tag(name, attrs.data(), attrs.data() + attrs.size());
    out_.push_back('>');
    ++depth_;
    line_break_next_ = true;
}

void Writer::empty(std::string_view name, std::initializer_list<Attr> attrs) {
    open_tag(name, attrs.begin(), attrs.end());
    out_.append("/>");
    line_break_next_ = true;
}

void Writer::empty(std::string_view name, const std::vector<Attr>& attrs) {
    open_tag(name, attrs.data(), attrs.data() + attrs.size());
    out_.append("/>");
    line_break_next_ = true;
}

void Writer::end(std::string_view name) {
    if (depth_ > 0) --depth_;
    line_break();
    out_.append("</");
    out_.append(name);
    out_.push_back('>');
    line_break_next_ = true;
}

void Writer::text(std::string_view t) {
    append_escaped(out_, t);
    line_break_next_ = false;
}

void Writer::raw_element(std::string_view markup) {
    line_break();
    out_.append(markup);
    line_break_next_ = true;
}

void Writer::text_element(std::string_view name, std::string_view t,
                          std::initializer_list<Attr> attrs) {
    start(name, attrs);
    text(t);
    end(name);
}

} // namespace office_kiln::core::xml
