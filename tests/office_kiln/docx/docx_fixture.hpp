// Builds small DOCX packages and WordprocessingML fragments for the DOCX reader tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/zip_builder.hpp"

namespace docx_test {

// build() joins this directly to a short type name, so the trailing slash must stay: "styles"
// becomes ".../relationships/styles".
inline constexpr std::string_view kRelTypePrefix =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// The namespace declarations a main, header or footer part carries.
inline constexpr std::string_view kNamespaces =
    R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" )"
    R"(xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" )"
    R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" )"
    R"(xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture" )"
    R"(xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape" )"
    R"(xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006")";

// A main document part whose w:body holds `body`.
inline std::string document_xml(std::string_view body) {
    // The body goes in verbatim, so it must be well-formed markup that uses just the prefixes it
    // needs from kNamespaces, with a literal ampersand already written as an entity.
    return std::string(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)") +
           "<w:document " + std::string(kNamespaces) + "><w:body>" + std::string(body) +
           "</w:body></w:document>";
}

// A header or footer part holding `content`.
inline std::string header_xml(std::string_view content, std::string_view root = "hdr") {
    // The root name goes into both the start and the end tag, so passing "ftr" gives a matching
    // footer element. No XML declaration is written here, unlike in document_xml().
    return "<w:" + std::string(root) + " " + std::string(kNamespaces) + ">" + std::string(content) +
           "</w:" + std::string(root) + ">";
}

// A paragraph with one plain run.
inline std::string para(std::string_view text) {
    // The text is not escaped, which lets a test pass entities on purpose but means a bare "<" or
    // "&" would break the XML.
    return "<w:p><w:r><w:t>" + std::string(text) + "</w:t></w:r></w:p>";
}

// One entry of the main part's relationships. The strings are written into quoted attributes as
// they are, so they must not hold quotes or unescaped markup.
struct Rel {
    std::string id;
    std::string type; // the name after the transitional prefix ("styles"), or a full URI
    std::string target;
    // When false, build() leaves out the TargetMode attribute rather than writing a value for the
    // internal case.
    bool external = false;
};

// A DOCX package: "[Content_Types].xml", "_rels/.rels", the main part at "word/document.xml",
// its relationships and any further parts.
class DocxPackage {
public:
    explicit DocxPackage(std::string main_xml) : main_(std::move(main_xml)) {}

    // Returns the package itself so that calls can be chained. Entries keep their order and are
    // not checked for repeated ids. The id "rId1" is free to use here, because the one in
    // "_rels/.rels" belongs to a different relationships part.
    DocxPackage& rel(std::string id, std::string type, std::string target, bool external = false) {
        rels_.push_back(Rel{std::move(id), std::move(type), std::move(target), external});
        return *this;
    }
    // The name is the full path inside the archive with no leading slash, such as
    // "word/styles.xml". A part ending in ".xml" is covered by the Default entry as
    // application/xml. Names that build() writes itself should not be reused, since nothing here
    // replaces an earlier entry.
    DocxPackage& part(std::string name, std::string data) {
        parts_.emplace_back(std::move(name), std::move(data));
        return *this;
    }

    // Starts from a new ZipBuilder and changes no member, so one package can be built repeatedly,
    // or extended and built again.
    std::vector<uint8_t> build() const {
        kiln_test::ZipBuilder zip;
        zip.add(
            "[Content_Types].xml",
            R"(<?xml version="1.0" encoding="UTF-8"?>)"
            R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
            R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
            R"(<Default Extension="xml" ContentType="application/xml"/>)"
            R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
            R"(</Types>)");
        zip.add(
            "_rels/.rels",
            R"(<?xml version="1.0" encoding="UTF-8"?>)"
            R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
            R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
            R"(</Relationships>)");
        zip.add("word/document.xml", main_);
        // Without relationships the part is left out entirely instead of being written empty, so a
        // test can cover a document that has none.
        if (!rels_.empty()) {
            std::string x =
                R"(<?xml version="1.0" encoding="UTF-8"?>)"
                R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
            for (const auto& r : rels_) {
                // A type containing "://" is taken as a full URI and kept, which lets tests use
                // relationship types outside the transitional prefix; other values get the prefix.
                const std::string type = r.type.find("://") != std::string::npos
                                             ? r.type
                                             : std::string(kRelTypePrefix) + r.type;
                x += "<Relationship Id=\"" + r.id + "\" Type=\"" + type + "\" Target=\"" +
                     r.target + "\"" + (r.external ? " TargetMode=\"External\"" : "") + "/>";
            }
            x += "</Relationships>";
            zip.add("word/_rels/document.xml.rels", x);
        }
        for (const auto& [name, data] : parts_) zip.add(name, data);
        return zip.build();
    }

private:
    std::string main_;
    std::vector<Rel> rels_;
    // A vector of pairs keeps the parts in the order they were added, and build() writes them
    // after the fixed ones.
    std::vector<std::pair<std::string, std::string>> parts_;
};

} // namespace docx_test
