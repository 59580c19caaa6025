/*
 * Turns attached files into the PDF objects that describe them. embed_file queues a record on the
 * editor and marks it modified. From such a record one builder makes the dictionary for the stream
 * of bytes, and another makes the file specification that points to that stream by object number,
 * so the number has to be allotted first. flat_name_pairs lays out name and value pairs for a name
 * tree; the remaining functions encode names, dates and relationships.
 */
#include "editor/embedded_files.hpp"

#include "crypto/digest.hpp"
#include "util/utf8.hpp"
#include "writer/object_serializer.hpp"

namespace pdf_kiln {

std::string_view af_relationship_name(AfRelationship relationship) {
    switch (relationship) {
    case AfRelationship::Source: return "Source";
    case AfRelationship::Data: return "Data";
    case AfRelationship::Alternative: return "Alternative";
    case AfRelationship::Supplement: return "Supplement";
    case AfRelationship::EncryptedPayload: return "EncryptedPayload";
    case AfRelationship::FormData: return "FormData";
    case AfRelationship::Schema: return "Schema";
    case AfRelationship::Unspecified: return "Unspecified";
    }
    // Reached only by a value cast from outside the enumerators, since the switch has no default.
    return "Unspecified";
}

// 2024-01-02T03:04:05Z becomes D:20240102030405. The input is filtered, not validated, so an empty
// string gives just the prefix.
std::string pdf_date_from_iso(std::string_view iso) {
    std::string out = "D:";
    for (const char c : iso)
        if (c != '-' && c != ':' && c != 'T' && c != 'Z') out += c;
    return out;
}

Bytes utf16be_with_bom(std::string_view utf8) {
    Bytes out{0xFE, 0xFF};
    auto unit = [&](uint32_t u) {
        out.push_back(static_cast<uint8_t>(u >> 8));
        out.push_back(static_cast<uint8_t>(u & 0xFF));
    };
    util::for_each_code_point(utf8, [&](char32_t cp) {
        if (cp > 0xFFFF) {
            // U+1F600 leaves 0xF600: its top ten bits, 0x3D, give D83D and its low ten, 0x200,
            // give DE00.
            const uint32_t v = static_cast<uint32_t>(cp) - 0x10000;
            unit(0xD800 + (v >> 10));
            unit(0xDC00 + (v & 0x3FF));
        } else {
            unit(static_cast<uint32_t>(cp));
        }
    });
    return out;
}

Object build_embedded_file_stream_dictionary(const EmbeddedFile& file) {
    Dictionary d;
    d.insert("Type", Object::name("EmbeddedFile"));
    // The serialiser escapes the solidus of a MIME type (text/plain becomes /text#2Fplain).
    if (file.mime_type) d.insert("Subtype", Object::name(*file.mime_type));
    Dictionary params;
    params.insert("Size", Object::integer(static_cast<int64_t>(file.data.size())));
    if (file.creation_date)
        params.insert("CreationDate", Object::string(pdf_date_from_iso(*file.creation_date)));
    if (file.modification_date)
        params.insert("ModDate", Object::string(pdf_date_from_iso(*file.modification_date)));
    // Size and checksum both describe file.data as it is now; if the bytes change, the dictionary
    // must be built again.
    params.insert("CheckSum", Object::string(crypto::digest(crypto::HashAlgorithm::Md5,
                                                            {ByteView(file.data)})));
    d.insert("Params", Object::dictionary(std::move(params)));
    return Object::dictionary(std::move(d));
}

// Nothing is sorted here, yet a PDF name tree needs its keys in order, so the caller must sort
// first.
Array flat_name_pairs(std::vector<std::pair<Bytes, Object>> entries) {
    Array out;
    out.reserve(entries.size() * 2);
    for (auto& [key, value] : entries) {
        out.push_back(Object::string(std::move(key)));
        out.push_back(std::move(value));
    }
    return out;
}

Object build_filespec_dictionary(const EmbeddedFile& file, uint32_t number, uint16_t generation) {
    Dictionary d;
    d.insert("Type", Object::name("Filespec"));
    d.insert("F", Object::string(writer::encode_pdf_text_string(file.name)));
    d.insert("UF", Object::string(utf16be_with_bom(file.name)));
    if (file.description)
        d.insert("Desc", Object::string(writer::encode_pdf_text_string(*file.description)));
    Dictionary ef;
    // Both keys refer to the same stream, so the contents are stored once.
    ef.insert("F", Object::reference(number, generation));
    ef.insert("UF", Object::reference(number, generation));
    d.insert("EF", Object::dictionary(std::move(ef)));
    // An absent relationship omits the key, whereas Unspecified writes it out.
    if (file.relationship)
        d.insert("AFRelationship", Object::name(std::string(af_relationship_name(*file.relationship))));
    return Object::dictionary(std::move(d));
}

} // namespace pdf_kiln

#include "editor/document_editor.hpp"

namespace pdf_kiln {

void DocumentEditor::embed_file(std::string name, Bytes data) {
    if (embedded_files.capacity() == 0) embedded_files.reserve(4);
    EmbeddedFile file;
    file.name = std::move(name);
    file.data = std::move(data);
    embedded_files.push_back(std::move(file));
    // commit_pending returns early on an unmodified editor, so without this flag the attachment
    // could stay pending.
    modified = true;
}

} // namespace pdf_kiln
