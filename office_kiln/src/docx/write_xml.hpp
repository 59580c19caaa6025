// The XML writer of the DOCX parts: the office XML writer (declaration, two-space layout,
// escaping) with every text and attribute value made safe for XML 1.0 first. Text from PDFs
// and legacy files carries C0 control characters, which no XML 1.0 document may hold, and now
// and then bytes that are not UTF-8; a part must stay well formed whatever the model holds.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <charconv>
#include <vector>

#include "core/xml/writer.hpp"
#include "core/zip.hpp"

namespace office_kiln::docx {

// `text` without the characters XML 1.0 forbids (C0 controls other than tab, line feed and
// carriage return), with every invalid UTF-8 sequence as U+FFFD. Returns `text` itself when it
// needs no change, else a view of `scratch`.
std::string_view xml_safe(std::string_view text, std::string& scratch);
bool is_xml_safe(std::string_view text);

// A decimal number as a short-lived text, for attribute values and text content.
class Num {
public:
    template <class T> explicit Num(T v) {
        len_ = static_cast<uint8_t>(std::to_chars(buf_, buf_ + sizeof buf_, v).ptr - buf_);
    }
    operator std::string_view() const { return std::string_view(buf_, len_); }
    std::string_view view() const { return *this; }

private:
    char buf_[24];
    uint8_t len_ = 0;
};

// Six upper-case hexadecimal digits, red, green, blue.
class Hex {
public:
    Hex(uint8_t r, uint8_t g, uint8_t b);
    operator std::string_view() const { return std::string_view(buf_, 6); }

private:
    char buf_[6];
};

class PartXml {
public:
    using Attr = core::xml::Attr;

    void declaration() { w_.declaration(); }
    void start(std::string_view name, std::initializer_list<Attr> attrs = {});
    void empty(std::string_view name, std::initializer_list<Attr> attrs = {});
    void start(std::string_view name, const std::vector<Attr>& attrs);
    void empty(std::string_view name, const std::vector<Attr>& attrs);
    void end(std::string_view name) {
        w_.end(name);
        if (sink_ && w_.str().size() >= kPieceBytes) {
            sink_->append(w_.str());
            w_.clear_written();
        }
    }
    void text(std::string_view t);
    // `<name attrs>text</name>` on one line; empty text gives a start tag directly followed by
    // its end tag.
    void text_element(std::string_view name, std::string_view t,
                      std::initializer_list<Attr> attrs = {});

    std::string take() { return w_.take(); }
    // From now on the text leaves for `sink` in pieces of about kPieceBytes as it is written,
    // and finish_pieces() hands it the rest: a part of hundreds of megabytes is then never
    // held, only compressed. `sink` outlives the writing.
    void write_in_pieces(core::DeflatedText& sink) {
        sink_ = &sink;
        w_.reserve(kPieceRoom);
    }
    void finish_pieces() {
        if (sink_) sink_->append(w_.str());
        w_.clear_written();
        sink_ = nullptr;
    }
    const std::string& str() const { return w_.str(); }

    // The relationship ids of the part's link targets (kept by the caller while writing); a
    // run whose web address has none is written without its link.
    using LinkIds = std::map<std::string, std::string, std::less<>>;
    void set_links(const LinkIds* links) { links_ = links; }
    const std::string* link_id(std::string_view target) const {
        if (!links_) return nullptr;
        auto it = links_->find(target);
        return it == links_->end() ? nullptr : &it->second;
    }

private:
    static constexpr size_t kPieceBytes = size_t{1} << 20;
    // A piece is cut after the element that passes kPieceBytes: room for that element's end.
    static constexpr size_t kPieceRoom = kPieceBytes + (size_t{64} << 10);

    const LinkIds* links_ = nullptr;
    core::DeflatedText* sink_ = nullptr;
    // The attributes with safe values: `attrs` itself when every value is safe.
    static bool attrs_safe(const Attr* b, const Attr* e);
    std::vector<Attr> safe_attrs(const Attr* b, const Attr* e);

    core::xml::Writer w_{2};
    std::string scratch_;
    std::vector<std::string> attr_scratch_;
};

} // namespace office_kiln::docx
