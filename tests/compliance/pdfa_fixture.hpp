// Small documents for the PDF/A checks: a baseline that passes every check at PDF/A-2b (XMP
// identification, an output intent, one page with an embedded font), which each test changes
// object by object.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "document/document.hpp"
#include "support/pdf_builder.hpp"

namespace kiln_test {

// An XMP packet with the given pdfaid properties (absent when empty), written as elements.
inline std::string xmp_packet(const std::string& part, const std::string& conformance) {
    std::string props;
    if (!part.empty()) props += "<pdfaid:part>" + part + "</pdfaid:part>";
    if (!conformance.empty())
        props += "<pdfaid:conformance>" + conformance + "</pdfaid:conformance>";
    return "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>"
           "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
           "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
           "<rdf:Description rdf:about='' xmlns:pdfaid='http://www.aiim.org/pdfa/ns/id/'>" +
           props + "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
}

struct PdfAFixture {
    // Objects by number, written as they are; streams as (dictionary entries, data).
    std::map<uint32_t, std::string> objects;
    std::map<uint32_t, std::pair<std::string, std::string>> streams;
    std::string trailer_extra;
    // Numbers whose entries point into an object stream that does not exist: they cannot be
    // loaded.
    std::vector<uint32_t> unloadable;
    // Set: every object that is not a stream goes into one object stream (numbered one past the
    // last object), as writers that compress their objects store them, and the file ends with a
    // cross-reference stream.
    bool packed = false;

    // Catalog 1 (with `catalog_extra`), pages 2, page 3 with content 4 and font F1 = 5, whose
    // descriptor 6 names the font file 7; metadata 10.
    static PdfAFixture baseline(const std::string& catalog_extra = "/OutputIntents []") {
        PdfAFixture f;
        f.catalog(catalog_extra);
        f.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
        f.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] "
                       "/Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>";
        f.streams[4] = {"", "BT /F1 12 Tf 72 700 Td (Hi) Tj ET"};
        f.objects[5] =
            "<< /Type /Font /Subtype /TrueType /BaseFont /Embedded /FontDescriptor 6 0 R >>";
        f.objects[6] = "<< /Type /FontDescriptor /FontName /Embedded /FontFile2 7 0 R >>";
        f.streams[7] = {"", "font program"};
        f.streams[10] = {"/Type /Metadata /Subtype /XML", xmp_packet("2", "B")};
        return f;
    }

    // Replaces the catalog: /Metadata 10 0 R and `extra` beside /Pages.
    void catalog(const std::string& extra) {
        objects[1] = "<< /Type /Catalog /Pages 2 0 R /Metadata 10 0 R " + extra + " >>";
    }

    // Pages with the given objects as kids (their bodies set by the caller).
    void kids(const std::string& refs, size_t count) {
        objects[2] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", refs, count);
    }

    std::string bytes() const {
        PdfBuilder b;
        uint32_t last = 0;
        if (!objects.empty()) last = objects.rbegin()->first;
        if (!streams.empty()) last = std::max(last, streams.rbegin()->first);
        std::vector<std::pair<uint32_t, std::string>> members;
        for (uint32_t n = 1; n <= last; ++n) {
            if (auto o = objects.find(n); o != objects.end()) {
                if (packed)
                    members.emplace_back(n, o->second);
                else
                    b.object(n, o->second);
            } else if (auto s = streams.find(n); s != streams.end()) {
                b.stream(n, s->second.first, s->second.second);
            }
        }
        if (packed) b.object_stream(last + 1, members);
        for (const uint32_t n : unloadable) b.set_entry(n, {PdfBuilder::Kind::Compressed, 9999, 0});
        if (packed)
            b.finish_xref_stream(last + 2, BuilderSection().set_extra(trailer_extra));
        else
            b.finish_classic(BuilderSection().set_extra(trailer_extra));
        return b.str();
    }

    std::unique_ptr<pdf_kiln::PdfDocument> open() const {
        const std::string s = bytes();
        auto doc = pdf_kiln::PdfDocument::open(
            pdf_kiln::PdfSource::memory(std::vector<uint8_t>(s.begin(), s.end())));
        return doc ? std::move(*doc) : nullptr;
    }
};

} // namespace kiln_test
