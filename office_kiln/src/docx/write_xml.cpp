/*
 * Writes the elements, attributes and text of a DOCX part, cleaning attribute values and text
 * before the underlying XML writer sees them. Element calls test their attribute values first and
 * pass the list on unchanged when all are fit; otherwise safe_attrs builds a second list. Cleaned
 * strings live in member buffers that the next cleaning reuses, so views of them serve only the
 * call in progress.
 */
#include "docx/write_xml.hpp"

#include <vector>

#include "util/utf8.hpp"

namespace office_kiln::docx {

namespace {

bool forbidden_control(unsigned char c) {
    return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

} // namespace

bool is_xml_safe(std::string_view text) {
    bool ascii = true;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (forbidden_control(c)) return false;
        if (c >= 0x80) ascii = false;
    }
    // Pure ASCII needs no UTF-8 check; a single byte from 0x80 up sends the whole text through it.
    return ascii || pdf_kiln::util::is_valid_utf8(text);
}

std::string_view xml_safe(std::string_view text, std::string& scratch) {
    if (is_xml_safe(text)) return text;
    // Repair comes before filtering: with controls dropped first, the bytes C3 01 A9 would join
    // into a valid character that the input never held.
    const std::string valid = pdf_kiln::util::utf8_lossy(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    scratch.clear();
    scratch.reserve(valid.size());
    for (const char ch : valid)
        if (!forbidden_control(static_cast<unsigned char>(ch))) scratch.push_back(ch);
    return scratch;
}

Hex::Hex(uint8_t r, uint8_t g, uint8_t b) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const uint8_t v[3] = {r, g, b};
    for (int i = 0; i < 3; ++i) {
        // The high four bits come first: 0xAB picks digits 10 and 11, "AB".
        buf_[i * 2] = kDigits[v[i] >> 4];
        buf_[i * 2 + 1] = kDigits[v[i] & 0xF];
    }
}

bool PartXml::attrs_safe(const Attr* b, const Attr* e) {
    for (const Attr* a = b; a != e; ++a)
        if (!is_xml_safe(a->second)) return false;
    return true;
}

std::vector<PartXml::Attr> PartXml::safe_attrs(const Attr* b, const Attr* e) {
    // Sized before the loop, since growing it later could move strings that views already in the
    // result point into.
    attr_scratch_.assign(static_cast<size_t>(e - b), std::string());
    std::vector<Attr> out;
    out.reserve(attr_scratch_.size());
    // out.size() is the index of the attribute being added, so each value has its own buffer.
    for (const Attr* a = b; a != e; ++a)
        out.emplace_back(a->first, xml_safe(a->second, attr_scratch_[out.size()]));
    return out;
}

void PartXml::start(std::string_view name, std::initializer_list<Attr> attrs) {
    if (attrs_safe(attrs.begin(), attrs.end()))
        w_.start(name, attrs);
    else
        w_.start(name, safe_attrs(attrs.begin(), attrs.end()));
}

void PartXml::empty(std::string_view name, std::initializer_list<Attr> attrs) {
    if (attrs_safe(attrs.begin(), attrs.end()))
        w_.empty(name, attrs);
    else
        w_.empty(name, safe_attrs(attrs.begin(), attrs.end()));
}

void PartXml::start(std::string_view name, const std::vector<Attr>& attrs) {
    const Attr* b = attrs.data();
    if (attrs_safe(b, b + attrs.size()))
        w_.start(name, attrs);
    else
        w_.start(name, safe_attrs(b, b + attrs.size()));
}

void PartXml::empty(std::string_view name, const std::vector<Attr>& attrs) {
    const Attr* b = attrs.data();
    if (attrs_safe(b, b + attrs.size()))
        w_.empty(name, attrs);
    else
        w_.empty(name, safe_attrs(b, b + attrs.size()));
}

void PartXml::text(std::string_view t) {
    w_.text(xml_safe(t, scratch_));
}

void PartXml::text_element(std::string_view name, std::string_view t,
                           std::initializer_list<Attr> attrs) {
    start(name, attrs);
    text(t);
    end(name);
}

} // namespace office_kiln::docx
