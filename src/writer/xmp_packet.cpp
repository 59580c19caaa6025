/*
 * Builds the metadata packet in one pass by escaping the caller's texts and then substituting them
 * into a fixed XML template, with no state kept between calls.
 */
#include "writer/xmp_packet.hpp"

#include <fmt/format.h>

#include "util/html_escape.hpp"

namespace pdf_kiln::writer {

std::string build_xmp_packet(std::string_view title, std::string_view creator,
                             std::string_view lang) {
    const std::string t = util::escape_html(title);
    const std::string c = util::escape_html(creator);
    // Lands inside a double-quoted attribute, where a raw quote would end the xml:lang value
    // early.
    const std::string l = util::escape_html(lang);
    // Placeholders are numbered because {2} is used three times; the arguments run language,
    // title, creator, unlike the parameters. A literal brace added to the template must be
    // doubled, while braces inside the texts are inserted as they stand.
    return fmt::format(
        "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
        " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
        "  <rdf:Description rdf:about=\"\"\n"
        "      xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
        "      xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
        "      xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\"\n"
        "      xmlns:pdfuaid=\"http://www.aiim.org/pdfua/ns/id/\">\n"
        "   <dc:title><rdf:Alt><rdf:li xml:lang=\"{0}\">{1}</rdf:li></rdf:Alt></dc:title>\n"
        "   <dc:creator><rdf:Seq><rdf:li>{2}</rdf:li></rdf:Seq></dc:creator>\n"
        "   <xmp:CreatorTool>{2}</xmp:CreatorTool>\n"
        "   <pdf:Producer>{2}</pdf:Producer>\n"
        "   <pdfuaid:part>1</pdfuaid:part>\n"
        "   <pdfuaid:amd>2005</pdfuaid:amd>\n"
        "  </rdf:Description>\n"
        " </rdf:RDF>\n"
        "</x:xmpmeta>\n"
        "<?xpacket end=\"w\"?>",
        l, t, c);
}

} // namespace pdf_kiln::writer
