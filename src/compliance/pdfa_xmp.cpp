/*
 * Builds and edits the XMP packet in which a document names its PDF/A level and repeats its
 * document information. The XMP repairs find the metadata stream through the editor's catalog,
 * turn it into text, edit that text as a string just before the closing rdf:RDF tag and store it
 * again under the same object number. Objects already changed in the editor are read before those
 * of the source document, so each repair builds on the ones before it. add_pdfa_identification
 * replaces a missing or unusable packet with a new one, while align_xmp_with_info leaves such a
 * document alone. Two further repairs fill in the catalog's language and tagging entries.
 */
#include "compliance/pdfa_xmp.hpp"

#include <cctype>

#include <fmt/format.h>
#include <re2/re2.h>

#include "compliance/pdfa_info_agreement.hpp"
#include "document/document.hpp"
#include "editor/document_editor.hpp"
#include "extractors/xmp.hpp"
#include "util/utf8.hpp"
#include "writer/object_serializer.hpp"

namespace pdf_kiln::compliance {

namespace {

// XML compares namespace names character by character, so the closing slash matters: with any
// other spelling the pdfaid prefix would no longer mark a PDF/A identification.
constexpr std::string_view kPdfAidNamespace = "http://www.aiim.org/pdfa/ns/id/";

// Text for XML character data or a double-quoted attribute: the five special characters as
// references, and the control characters XML 1.0 cannot carry dropped.
std::string xml_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Unsigned, because the bytes of a multi-byte UTF-8 character are 0x80 and above; as
        // negative chars they would pass the test for control characters below and be dropped.
        const auto c = static_cast<unsigned char>(ch);
        // One pass over the input, so the ampersands of the references written here are not
        // escaped again: R&D becomes R&amp;D.
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') break;
            out += ch;
        }
    }
    return out;
}

// The optional document information entries as XMP properties, one line each.
std::string info_properties(const DocumentMetadata& info) {
    std::string out;
    // Each property brings its own leading line break, so the result can follow directly on other
    // text, and an empty result means that there is nothing to write.
    auto line = [&](std::string text) { out += "\n      " + std::move(text); };
    if (info.title)
        line(fmt::format("<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">{}</rdf:li>"
                         "</rdf:Alt></dc:title>",
                         xml_text(*info.title)));
    // The whole author string becomes a single list item, even when it names several people.
    if (info.author)
        line(fmt::format("<dc:creator><rdf:Seq><rdf:li>{}</rdf:li></rdf:Seq></dc:creator>",
                         xml_text(*info.author)));
    if (info.subject)
        line(fmt::format("<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">{}</rdf:li>"
                         "</rdf:Alt></dc:description>",
                         xml_text(*info.subject)));
    if (info.keywords)
        line(fmt::format("<pdf:Keywords>{}</pdf:Keywords>", xml_text(*info.keywords)));
    if (info.creator)
        line(fmt::format("<xmp:CreatorTool>{}</xmp:CreatorTool>", xml_text(*info.creator)));
    if (info.producer)
        line(fmt::format("<pdf:Producer>{}</pdf:Producer>", xml_text(*info.producer)));
    // A date that cannot be converted is left out. A converted one needs no escaping, as it holds
    // only digits and the fixed signs of the date format.
    if (info.creation_date)
        if (auto d = pdf_date_to_xmp(*info.creation_date))
            line(fmt::format("<xmp:CreateDate>{}</xmp:CreateDate>", *d));
    if (info.mod_date)
        if (auto d = pdf_date_to_xmp(*info.mod_date))
            line(fmt::format("<xmp:ModifyDate>{}</xmp:ModifyDate>", *d));
    return out;
}

// The field of `info` that holds the /Info entry `key`.
const std::optional<std::string>& info_field(const DocumentMetadata& info, std::string_view key) {
    // Static, because the function returns a reference and an unknown key needs an empty value
    // that outlives the call.
    static const std::optional<std::string> none;
    if (key == "Title") return info.title;
    if (key == "Author") return info.author;
    if (key == "Subject") return info.subject;
    if (key == "Keywords") return info.keywords;
    if (key == "Creator") return info.creator;
    if (key == "Producer") return info.producer;
    if (key == "CreationDate") return info.creation_date;
    if (key == "ModDate") return info.mod_date;
    return none;
}

// The entries as validation reads /Info: trimmed, an empty one absent.
InfoLookup info_lookup(const DocumentMetadata& info) {
    // The lookup keeps a reference to `info`, which must therefore outlive it.
    return [&info](std::string_view key) -> std::optional<std::string> {
        const std::optional<std::string>& value = info_field(info, key);
        if (!value) return std::nullopt;
        std::string_view text = *value;
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
            text.remove_prefix(1);
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
            text.remove_suffix(1);
        if (text.empty()) return std::nullopt;
        return std::string(text);
    };
}

// An empty string is not a number, so a time zone part that is missing altogether fails this test
// too.
bool is_digits(std::string_view s) {
    if (s.empty()) return false;
    for (const char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// The catalog's metadata stream as the editor holds it, with its number.
struct MetadataStream {
    uint32_t number = 0;
    Object stream;
};

// Gives nothing when /Metadata is absent, is not a reference, cannot be loaded or is not a stream;
// callers treat all of these as a document without a packet.
std::optional<MetadataStream> editor_metadata_stream(const DocumentEditor& editor,
                                                     const Dictionary& catalog) {
    const Object* value = catalog.get("Metadata");
    const auto ref = value ? value->as_reference() : std::nullopt;
    if (!ref) return std::nullopt;
    Object object;
    // The editor's version comes first: loading from the source after an earlier repair would
    // bring back the old packet and lose that repair.
    if (auto it = editor.modified_objects.find(ref->id); it != editor.modified_objects.end()) {
        object = it->second;
    } else {
        auto loaded = editor.source->load_object(*ref);
        if (!loaded) return std::nullopt;
        object = std::move(*loaded);
    }
    if (!object.is_stream()) return std::nullopt;
    return MetadataStream{ref->id, std::move(object)};
}

// The packet's text: decoded (and decrypted for a source stream) when that works, else the
// bytes as stored; invalid UTF-8 reads as U+FFFD.
std::string packet_text(const DocumentEditor& editor, const MetadataStream& m) {
    // A stream changed in the editor carries its own current bytes and is decoded from them; any
    // other goes through the source document.
    const bool pending = editor.modified_objects.contains(m.number);
    Result<Bytes> data = pending ? m.stream.decode_stream_data({}, m.number, 0)
                                 : editor.source->decode_stream(m.stream, m.number, 0);
    if (data) return util::utf8_lossy(*data);
    // The stream pointer needs no test, since editor_metadata_stream hands out only stream
    // objects.
    return util::utf8_lossy(*m.stream.as_stream()->data);
}

} // namespace

// Takes the last letter of the level's text and shifts it to upper case: PDF/A-2u ends in 'u',
// which gives 'U'. A level without a text counts as 'B'.
char level_conformance(PdfALevel level) {
    const std::string_view text = level_text(level);
    const char c = text.empty() ? 'b' : text.back();
    return static_cast<char>(c - 'a' + 'A');
}

// The values arrive already escaped from info_properties. They are placed right after dc:format,
// without a line break in the template, so that a document without information entries leaves no
// blank line there.
std::string build_xmp_packet(PdfALevel level, const DocumentMetadata& info) {
    return fmt::format("<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                       "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                       "  <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                       "    <rdf:Description rdf:about=\"\"\n"
                       "        xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
                       "        xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\"\n"
                       "        xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
                       "        xmlns:pdfaid=\"{}\">\n"
                       "      <pdfaid:part>{}</pdfaid:part>\n"
                       "      <pdfaid:conformance>{}</pdfaid:conformance>\n"
                       "      <dc:format>application/pdf</dc:format>{}\n"
                       "    </rdf:Description>\n"
                       "  </rdf:RDF>\n"
                       "</x:xmpmeta>\n"
                       "<?xpacket end=\"w\"?>",
                       kPdfAidNamespace, level_part(level), level_conformance(level),
                       info_properties(info));
}

// The block binds the pdfaid prefix itself, so it fits into a packet that never declared it. The
// rdf prefix must come from the packet around it.
std::string identification_block(PdfALevel level) {
    return fmt::format("    <rdf:Description rdf:about=\"\" xmlns:pdfaid=\"{}\">\n"
                       "<pdfaid:part>{}</pdfaid:part>\n"
                       "<pdfaid:conformance>{}</pdfaid:conformance>\n"
                       "</rdf:Description>\n",
                       kPdfAidNamespace, level_part(level), level_conformance(level));
}

std::string without_pdfaid_properties(std::string packet) {
    return without_properties(std::move(packet), {"pdfaid:part", "pdfaid:conformance"});
}

std::string without_properties(std::string packet, const std::vector<std::string_view>& names) {
    for (const std::string_view name : names) {
        // Quoted so that the name is matched as literal text and not read as part of the pattern.
        const std::string n = RE2::QuoteMeta(name);
        // An element holds at most nested arrays of its own, never another element of its name.
        const std::string patterns[] = {
            fmt::format(R"(<{}(?:\s[^>]*)?/>)", n),
            fmt::format(R"((?s)<{0}(?:\s[^>]*)?>.*?</{0}\s*>)", n),
            fmt::format(R"(\s+{}\s*=\s*(?:"[^"]*"|'[^']*'))", n),
        };
        // The order matters. An empty element written with a space before its slash also looks
        // like an opening tag to the second pattern, which would then delete everything up to the
        // next closing tag of that name; the first pattern has removed such elements by then.
        // After the name only white space, a slash, a closing bracket or an equals sign may
        // follow, so a longer name that merely starts the same stays.
        for (const std::string& pattern : patterns)
            RE2::GlobalReplace(&packet, RE2(pattern.c_str()), "");
    }
    return packet;
}

// Counts the leading digits, up to 14, and lets that count decide which parts the result has.
// D:20240131120530+02'00' has 14 digits and becomes 2024-01-31T12:05:30+02:00; D:202401 has 6 and
// becomes 2024-01. Fewer than four digits, or an odd count such as 2024013, give nothing.
std::optional<std::string> pdf_date_to_xmp(std::string_view date) {
    if (date.starts_with("D:")) date.remove_prefix(2);
    size_t digits = 0;
    while (digits < date.size() && digits < 14 && date[digits] >= '0' && date[digits] <= '9')
        ++digits;
    // Year, month, day, hour, minute, second: each part but the year is optional.
    if (digits < 4 || digits % 2 != 0) return std::nullopt;
    const std::string_view d = date.substr(0, digits);
    std::string out(d.substr(0, 4));
    if (digits >= 6) out += fmt::format("-{}", d.substr(4, 2));
    if (digits >= 8) out += fmt::format("-{}", d.substr(6, 2));
    // XMP has no form for an hour without minutes, so ten digits get :00 added: 2024013112 becomes
    // 2024-01-31T12:00.
    if (digits >= 12)
        out += fmt::format("T{}:{}", d.substr(8, 2), d.substr(10, 2));
    else if (digits == 10)
        out += fmt::format("T{}:00", d.substr(8, 2));
    if (digits >= 14) out += fmt::format(":{}", d.substr(12, 2));
    if (digits < 10) return out; // a date without a time carries no zone
    // Whatever follows the digits is taken as the zone. An unreadable zone is dropped, and the
    // date and time are kept.
    std::string_view zone = date.substr(digits);
    if (zone.empty()) return out;
    if (zone[0] == 'Z') return out + "Z";
    if (zone[0] != '+' && zone[0] != '-') return out;
    const char sign = zone[0];
    zone.remove_prefix(1);
    // substr gives fewer than two characters when the text is short, hence the test of the size;
    // it also makes the removal of two characters below valid.
    const std::string_view hours = zone.substr(0, 2);
    if (!is_digits(hours) || hours.size() != 2) return out;
    zone.remove_prefix(2);
    if (!zone.empty() && zone[0] == '\'') zone.remove_prefix(1);
    std::string_view minutes = zone.substr(0, 2);
    // Missing or unreadable minutes count as zero, so -05 becomes -05:00.
    if (!is_digits(minutes) || minutes.size() != 2) minutes = "00";
    return fmt::format("{}{}{}:{}", out, sign, hours, minutes);
}

// ---- Repairs ---------------------------------------------------------------------------------

Status add_xmp_metadata(PdfALevel level, DocumentEditor& editor, PdfAConversionReport& report) {
    // The information dictionary goes into the packet too, so Info and XMP agree; a damaged
    // /Info only leaves the packet without it.
    const DocumentMetadata info = editor.current_metadata().value_or(DocumentMetadata{});
    const std::string packet = build_xmp_packet(level, info);
    Dictionary dict;
    dict.insert("Type", Object::name("Metadata"));
    dict.insert("Subtype", Object::name("XML"));
    // The length counts bytes, and no /Filter is set, because the packet is stored as plain text.
    dict.insert("Length", Object::integer(static_cast<int64_t>(packet.size())));
    auto number = take_object_number(editor);
    if (!number) return fail(std::move(number.error()));
    // The stream is stored under its new number before the catalog is made to refer to that
    // number.
    store_modified_object(editor, *number,
                          Object::stream(std::move(dict), Bytes(packet.begin(), packet.end())));
    auto catalog = editor_catalog(editor);
    if (!catalog) return fail(std::move(catalog.error()));
    catalog->insert("Metadata", Object::reference(*number, 0));
    if (auto ok = store_catalog(editor, std::move(*catalog)); !ok) return ok;
    report.add_action(PdfAActionKind::XmpMetadataAdded, 0, "Added XMP metadata stream");
    return {};
}

Status add_pdfa_identification(PdfALevel level, DocumentEditor& editor,
                               PdfAConversionReport& report) {
    // The existing stream is rewritten in place, so the catalog's reference to it stays valid and
    // the catalog itself is not stored again.
    auto catalog = editor_catalog(editor);
    if (!catalog) return fail(std::move(catalog.error()));
    const std::optional<MetadataStream> m = editor_metadata_stream(editor, *catalog);
    if (!m) return add_xmp_metadata(level, editor, report);
    std::string text = packet_text(editor, *m);
    const size_t anchor = text.find("</rdf:RDF>");
    // Without a closing RDF tag there is no place for the block, so a new packet takes over.
    if (anchor == std::string::npos) return add_xmp_metadata(level, editor, report);
    // An identification already there (a part without conformance, another level) would
    // otherwise stand beside the new one and name two levels.
    text.insert(anchor, identification_block(level));
    // Only the text before the anchor is stripped. The second part starts with the block just
    // inserted, which would otherwise lose its own part and conformance.
    text = without_pdfaid_properties(text.substr(0, anchor)) + text.substr(anchor);
    Dictionary dict = m->stream.as_stream()->dict;
    // The new data is plain text; a filter left in the dictionary would make readers try to decode
    // it.
    dict.remove("Filter");
    dict.remove("DecodeParms");
    dict.insert("Length", Object::integer(static_cast<int64_t>(text.size())));
    store_modified_object(editor, m->number,
                          Object::stream(std::move(dict), Bytes(text.begin(), text.end())));
    // Back to lower case for the message, as level names are written that way: 'U' gives PDF/A-2u.
    const char letter = static_cast<char>(level_conformance(level) - 'A' + 'a');
    report.add_action(PdfAActionKind::IdentificationAdded, 1,
                      fmt::format("Added PDF/A-{}{} identification", level_part(level), letter));
    return {};
}

Status align_xmp_with_info(DocumentEditor& editor, PdfAConversionReport& report) {
    auto catalog = editor_catalog(editor);
    if (!catalog) return fail(std::move(catalog.error()));
    const std::optional<MetadataStream> m = editor_metadata_stream(editor, *catalog);
    // With no packet there is nothing that could disagree with /Info, so none is created here.
    if (!m) return {};
    const DocumentMetadata info = editor.current_metadata().value_or(DocumentMetadata{});
    const std::string properties = info_properties(info);
    if (properties.empty()) return {};
    std::string text = packet_text(editor, *m);
    // Searched from the end, so the new description follows the descriptions already in the
    // packet.
    const size_t anchor = text.rfind("</rdf:RDF>");
    if (anchor == std::string::npos) return {};
    // A packet that cannot be parsed does not count as agreeing and is rewritten like one that
    // differs.
    if (const auto parsed = extractors::parse_xmp_metadata(text);
        parsed && info_disagreements(*parsed, info_lookup(info)).empty())
        return {};
    // The packet's own values give way to those of /Info, which readers show beside them.
    std::vector<std::string_view> replaced;
    // Only properties whose /Info entry is present are replaced; a title found only in the XMP
    // stays.
    for (const InfoProperty& p : kInfoProperties)
        if (info_field(info, p.info_key)) replaced.push_back(p.xmp_name);
    const std::string block = fmt::format("    <rdf:Description rdf:about=\"\"\n"
                                          "        xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
                                          "        xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\"\n"
                                          "        xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">{}\n"
                                          "    </rdf:Description>\n",
                                          properties);
    // The old values are removed before the block is joined on, since the same removal would
    // otherwise take out the new ones as well.
    text = without_properties(text.substr(0, anchor), replaced) + block + text.substr(anchor);
    Dictionary dict = m->stream.as_stream()->dict;
    dict.remove("Filter");
    dict.remove("DecodeParms");
    dict.insert("Length", Object::integer(static_cast<int64_t>(text.size())));
    store_modified_object(editor, m->number,
                          Object::stream(std::move(dict), Bytes(text.begin(), text.end())));
    report.add_action(PdfAActionKind::InfoWrittenToXmp, 3,
                      "Wrote the document information into the XMP metadata");
    return {};
}

Status correct_pdfa_identification(PdfALevel level, DocumentEditor& editor,
                                   PdfAConversionReport& report) {
    auto catalog = editor_catalog(editor);
    if (!catalog) return fail(std::move(catalog.error()));
    const std::optional<MetadataStream> m = editor_metadata_stream(editor, *catalog);
    if (!m) return {};
    const std::string text = packet_text(editor, *m);
    const auto parsed = extractors::parse_xmp_metadata(text);
    if (!parsed) return {};
    const auto part = parsed->custom.find("pdfaid:part");
    const auto conformance = parsed->custom.find("pdfaid:conformance");
    // Both values must be present and match exactly, including case: PDF/A-2b needs "2" and "B",
    // so a packet with "b" is identified again.
    const bool names_level = part != parsed->custom.end() && conformance != parsed->custom.end() &&
                             part->second == std::string(1, level_part(level)) &&
                             conformance->second == std::string(1, level_conformance(level));
    if (names_level) return {};
    return add_pdfa_identification(level, editor, report);
}

Status set_catalog_language(DocumentEditor& editor, PdfAConversionReport& report) {
    auto catalog = editor_catalog(editor);
    if (!catalog) return fail(std::move(catalog.error()));
    // An existing /Lang is kept, whatever language it names.
    if (!catalog->contains("Lang")) {
        catalog->insert("Lang", Object::string(writer::encode_pdf_text_string("en")));
        if (auto ok = store_catalog(editor, std::move(*catalog)); !ok) return ok;
    }
    report.add_action(PdfAActionKind::LanguageSet, 17, "Set catalog /Lang to 'en'");
    return {};
}

Status add_mark_info_and_struct_tree(DocumentEditor& editor, PdfAConversionReport& report) {
    auto catalog = editor_catalog(editor);
    if (!catalog) return fail(std::move(catalog.error()));
    const bool has_root = catalog->contains("StructTreeRoot");
    bool marked = false;
    // Stays false when /Marked is absent, false or not a boolean.
    if (const Object* mark_info = catalog->get("MarkInfo"))
        if (const Dictionary* d = mark_info->as_dict())
            if (const Object* m = d->get("Marked")) marked = m->as_bool() == std::optional(true);
    // With both entries in place the catalog is not stored and no action is reported.
    if (marked && has_root) return {};
    if (!marked) {
        Dictionary mark;
        mark.insert("Marked", Object::boolean(true));
        catalog->insert("MarkInfo", Object::dictionary(std::move(mark)));
    }
    if (!has_root) {
        Dictionary root;
        root.insert("Type", Object::name("StructTreeRoot"));
        // The tree root has no structure elements; it only gives the catalog something to refer
        // to.
        root.insert("K", Object::array({}));
        auto number = take_object_number(editor);
        if (!number) return fail(std::move(number.error()));
        store_modified_object(editor, *number, Object::dictionary(std::move(root)));
        catalog->insert("StructTreeRoot", Object::reference(*number, 0));
    }
    // Both additions reach the editor in this single write, after the tree root they refer to has
    // been stored.
    if (auto ok = store_catalog(editor, std::move(*catalog)); !ok) return ok;
    report.add_action(
        PdfAActionKind::StructureAdded, 15,
        "Added /MarkInfo /Marked true and minimal /StructTreeRoot for PDF/A-*a compliance");
    return {};
}

} // namespace pdf_kiln::compliance
