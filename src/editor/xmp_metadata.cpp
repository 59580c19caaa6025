// Edited by hand rather than through an XML tree: the packet must come back byte for byte
// outside the one property (its padding, its processing instructions, every other property).
#include "editor/xmp_metadata.hpp"

#include <fmt/format.h>

#include "compliance/pdfa_xmp.hpp"
#include "util/html_escape.hpp"

namespace pdf_kiln {

namespace {

constexpr std::string_view kRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

struct Property {
    std::string_view uri;
    std::string_view prefix; // used when the packet declares none for `uri`
    std::string_view local;
    enum class Kind { Alternative, Sequence, Simple } kind;
};

Property property_of(XmpField field) {
    constexpr std::string_view dc = "http://purl.org/dc/elements/1.1/";
    constexpr std::string_view pdf = "http://ns.adobe.com/pdf/1.3/";
    constexpr std::string_view xmp = "http://ns.adobe.com/xap/1.0/";
    using K = Property::Kind;
    switch (field) {
    case XmpField::Title: return {dc, "dc", "title", K::Alternative};
    case XmpField::Author: return {dc, "dc", "creator", K::Sequence};
    case XmpField::Subject: return {dc, "dc", "description", K::Alternative};
    case XmpField::Keywords: return {pdf, "pdf", "Keywords", K::Simple};
    case XmpField::Producer: return {pdf, "pdf", "Producer", K::Simple};
    case XmpField::CreationDate: return {xmp, "xmp", "CreateDate", K::Simple};
    }
    return {dc, "dc", "title", K::Alternative};
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || c == ':';
}

// The prefix the packet declares for `uri` (xmlns:prefix="uri"), if any.
std::optional<std::string> declared_prefix(std::string_view packet, std::string_view uri) {
    for (size_t at = packet.find("xmlns:"); at != std::string_view::npos;
         at = packet.find("xmlns:", at + 6)) {
        size_t i = at + 6;
        const size_t name_start = i;
        while (i < packet.size() && is_name_char(packet[i]) && packet[i] != ':') ++i;
        const std::string_view name = packet.substr(name_start, i - name_start);
        while (i < packet.size() && is_space(packet[i])) ++i;
        if (i >= packet.size() || packet[i] != '=') continue;
        ++i;
        while (i < packet.size() && is_space(packet[i])) ++i;
        if (i >= packet.size() || (packet[i] != '"' && packet[i] != '\'')) continue;
        const char quote = packet[i];
        const size_t end = packet.find(quote, i + 1);
        if (end == std::string_view::npos) break;
        if (packet.substr(i + 1, end - i - 1) == uri && !name.empty()) return std::string(name);
    }
    return std::nullopt;
}

// The end of the tag that starts at `open` (the offset after its '>'), quotes respected.
size_t tag_end(std::string_view packet, size_t open) {
    char quote = 0;
    for (size_t i = open; i < packet.size(); ++i) {
        const char c = packet[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

// The start of the next tag named `qname` from `from` on.
size_t find_tag(std::string_view packet, std::string_view qname, size_t from = 0) {
    const std::string open = fmt::format("<{}", qname);
    for (size_t at = packet.find(open, from); at != std::string_view::npos;
         at = packet.find(open, at + 1)) {
        const size_t after = at + open.size();
        if (after < packet.size() &&
            (is_space(packet[after]) || packet[after] == '>' || packet[after] == '/'))
            return at;
    }
    return std::string_view::npos;
}

// Where the element named `qname` starting at `open` ends (after its end tag).
size_t element_end(std::string_view packet, std::string_view qname, size_t open) {
    const size_t start_end = tag_end(packet, open);
    if (start_end == std::string_view::npos) return start_end;
    if (packet[start_end - 2] == '/') return start_end;
    const size_t close = packet.find(fmt::format("</{}", qname), start_end);
    if (close == std::string_view::npos) return close;
    const size_t gt = packet.find('>', close);
    return gt == std::string_view::npos ? gt : gt + 1;
}

// An attribute `qname`="..." inside the tag [open, end): the offsets of the attribute's first
// character (after the white space before it) and after its closing quote.
std::optional<std::pair<size_t, size_t>>
find_attribute(std::string_view packet, std::string_view qname, size_t open, size_t end) {
    for (size_t at = packet.find(qname, open); at != std::string_view::npos && at < end;
         at = packet.find(qname, at + 1)) {
        if (!is_space(packet[at - 1])) continue;
        size_t i = at + qname.size();
        while (i < end && is_space(packet[i])) ++i;
        if (i >= end || packet[i] != '=') continue;
        ++i;
        while (i < end && is_space(packet[i])) ++i;
        if (i >= end || (packet[i] != '"' && packet[i] != '\'')) continue;
        const size_t close = packet.find(packet[i], i + 1);
        if (close == std::string_view::npos || close >= end) return std::nullopt;
        return std::make_pair(at, close + 1);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> xmp_with_field(std::string_view packet, XmpField field,
                                          std::string_view value) {
    const Property p = property_of(field);
    std::string text(value);
    if (field == XmpField::CreationDate) {
        auto date = compliance::pdf_date_to_xmp(value);
        if (!date) return std::nullopt;
        text = std::move(*date);
    }
    const std::optional<std::string> rdf_prefix = declared_prefix(packet, kRdf);
    if (!rdf_prefix) return std::nullopt;
    const std::string rdf = *rdf_prefix;
    const size_t rdf_close = packet.rfind(fmt::format("</{}:RDF", rdf));
    if (rdf_close == std::string_view::npos) return std::nullopt;

    const std::optional<std::string> own_prefix = declared_prefix(packet, p.uri);
    const std::string prefix(own_prefix ? *own_prefix : std::string(p.prefix));
    const std::string qname = fmt::format("{}:{}", prefix, p.local);
    std::string content = util::escape_html(text);
    if (p.kind == Property::Kind::Alternative)
        content = fmt::format("<{0}:Alt><{0}:li xml:lang=\"x-default\">{1}</{0}:li></{0}:Alt>", rdf,
                              content);
    else if (p.kind == Property::Kind::Sequence)
        content = fmt::format("<{0}:Seq><{0}:li>{1}</{0}:li></{0}:Seq>", rdf, content);
    const std::string element = fmt::format("<{0}>{1}</{0}>", qname, content);
    std::string out(packet);

    if (own_prefix) {
        // The property written as an element: replaced whole.
        if (const size_t at = find_tag(packet, qname); at != std::string_view::npos) {
            const size_t end = element_end(packet, qname, at);
            if (end == std::string_view::npos) return std::nullopt;
            out.replace(at, end - at, element);
            return out;
        }
        // Written as an attribute of a description: a simple value in place, a list moved
        // into an element of that description.
        const std::string description = fmt::format("{}:Description", rdf);
        for (size_t d = find_tag(packet, description); d != std::string_view::npos;
             d = find_tag(packet, description, d + 1)) {
            const size_t end = tag_end(packet, d);
            if (end == std::string_view::npos) return std::nullopt;
            const auto attribute = find_attribute(packet, qname, d, end);
            if (!attribute) continue;
            if (p.kind == Property::Kind::Simple) {
                out.replace(attribute->first, attribute->second - attribute->first,
                            fmt::format("{}=\"{}\"", qname, content));
                return out;
            }
            const bool empty = packet[end - 2] == '/';
            // The attribute goes with the white space before it.
            std::string tag(packet.substr(d, end - d));
            tag.erase(attribute->first - d - 1, attribute->second - attribute->first + 1);
            if (empty)
                tag =
                    fmt::format("{}>{}</{}>", tag.substr(0, tag.size() - 2), element, description);
            else
                tag += element;
            out.replace(d, end - d, tag);
            return out;
        }
    }
    // Absent: a description of its own, with the namespace it needs, before the end of rdf:RDF.
    std::string about;
    if (const size_t d = find_tag(packet, fmt::format("{}:Description", rdf));
        d != std::string_view::npos)
        if (const size_t end = tag_end(packet, d); end != std::string_view::npos)
            if (const auto a = find_attribute(packet, fmt::format("{}:about", rdf), d, end))
                about = std::string(packet.substr(a->first, a->second - a->first));
    if (about.empty()) about = fmt::format("{}:about=\"\"", rdf);
    out.insert(rdf_close,
               fmt::format("<{0}:Description {1} xmlns:{2}=\"{3}\">{4}</{0}:Description>", rdf,
                           about, prefix, p.uri, element));
    return out;
}

} // namespace pdf_kiln
