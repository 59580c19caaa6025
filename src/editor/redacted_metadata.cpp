/*
 * Takes a list of words out of a document's metadata and stores a replacement for each object that
 * changed. The work on text is done by strip_removed_words; the code here finds the places where
 * it may run without harming markup, entity references or encodings. Pending metadata goes first,
 * then the /Info dictionary, then every XMP stream of the source and of the replacements. Data
 * that comes back unchanged is not stored again.
 */
#include "editor/redacted_metadata.hpp"

#include <algorithm>
#include <unordered_set>

#include "editor/redaction_marks.hpp"
#include "text_string.hpp"
#include "writer/object_serializer.hpp"

namespace pdf_kiln {

namespace {

// Character data with its entity references kept whole: "&amp;" must not lose "amp".
void strip_character_data(std::string_view text, const std::vector<std::string>& words,
                          std::string& out) {
    size_t i = 0;
    while (i < text.size()) {
        const size_t amp = text.find('&', i);
        const size_t end = amp == std::string_view::npos ? text.size() : amp;
        out += strip_removed_words(text.substr(i, end - i), words);
        if (amp == std::string_view::npos) break;
        // In "a &amp; b" the '&' is at 2 and the ';' at 6, so the five characters from 2 up to 7
        // are copied as they are and the search goes on with " b".
        const size_t semi = text.find(';', amp);
        const size_t stop = semi == std::string_view::npos ? text.size() : semi + 1;
        out.append(text.substr(amp, stop - amp));
        i = stop;
    }
}

// A tag: its names stay, its quoted values lose the words.
void strip_tag(std::string_view tag, const std::vector<std::string>& words, std::string& out) {
    size_t i = 0;
    while (i < tag.size()) {
        const char c = tag[i];
        if (c != '"' && c != '\'') {
            out.push_back(c);
            ++i;
            continue;
        }
        // The value ends at the same kind of quote that opened it, so an apostrophe inside a
        // double-quoted value is part of the value.
        const size_t close = tag.find(c, i + 1);
        if (close == std::string_view::npos) {
            out.append(tag.substr(i));
            return;
        }
        out.push_back(c);
        strip_character_data(tag.substr(i + 1, close - i - 1), words, out);
        out.push_back(c);
        i = close + 1;
    }
}

// The document information's strings without the words; true when one changed.
bool strip_info_strings(Dictionary& info, const std::vector<std::string>& words) {
    bool changed = false;
    for (auto& [key, value] : info) {
        const Bytes* s = value.as_string();
        if (!s) continue;
        const std::string text = decode_text_string(*s);
        std::string stripped = strip_removed_words(text, words);
        // The decoded texts are compared, not the bytes, so a string that holds none of the words
        // keeps its original encoding.
        if (stripped == text) continue;
        value = Object::string(writer::encode_pdf_text_string(stripped));
        changed = true;
    }
    return changed;
}

void strip_pending(std::optional<std::string>& field, const std::vector<std::string>& words) {
    if (field) field = strip_removed_words(*field, words);
}

uint16_t source_generation(const DocumentEditor& editor, uint32_t number) {
    const XrefEntry* e = editor.source->xref().get(number);
    // Only an uncompressed entry carries a generation of its own; an object kept inside an object
    // stream has generation 0 by the PDF format.
    return e && e->in_use && e->entry_type == XrefEntryType::Uncompressed ? e->generation : 0;
}

bool is_xmp_stream(const Object& object) {
    if (!object.is_stream()) return false;
    const std::string* type = object.as_dict()->get_name("Type");
    const std::string* subtype = object.as_dict()->get_name("Subtype");
    return type && *type == "Metadata" && subtype && *subtype == "XML";
}

} // namespace

std::string strip_words_in_xml(std::string_view xml, const std::vector<std::string>& words) {
    // Comments and CDATA sections are character data between fixed delimiters, in which
    // references mean nothing: the words go wherever they are.
    static constexpr std::pair<std::string_view, std::string_view> kVerbatim[] = {
        {"<!--", "-->"}, {"<![CDATA[", "]]>"}};
    std::string out;
    out.reserve(xml.size());
    size_t i = 0;
    while (i < xml.size()) {
        const size_t lt = xml.find('<', i);
        const size_t text_end = lt == std::string_view::npos ? xml.size() : lt;
        strip_character_data(xml.substr(i, text_end - i), words, out);
        if (lt == std::string_view::npos) break;
        // Tried before the tag case, because a comment or CDATA section also starts with '<' but
        // may hold '>' and quotes that end nothing.
        const auto* verbatim =
            std::find_if(std::begin(kVerbatim), std::end(kVerbatim),
                         [&](const auto& d) { return xml.substr(lt).starts_with(d.first); });
        if (verbatim != std::end(kVerbatim)) {
            const auto& [open, close] = *verbatim;
            const size_t body = lt + open.size();
            // A missing closing delimiter makes find return npos, which the minimum turns into the
            // end of the text: the body is still stripped and the loop then ends without adding a
            // delimiter.
            const size_t end = std::min(xml.find(close, body), xml.size());
            out.append(open);
            out += strip_removed_words(xml.substr(body, end - body), words);
            if (end == xml.size()) break;
            out.append(close);
            i = end + close.size();
            continue;
        }
        const size_t gt = xml.find('>', lt);
        const size_t tag_end = gt == std::string_view::npos ? xml.size() : gt + 1;
        strip_tag(xml.substr(lt, tag_end - lt), words, out);
        i = tag_end;
    }
    return out;
}

void strip_words_from_metadata(DocumentEditor& editor, const std::vector<std::string>& words) {
    if (words.empty()) return;
    if (editor.metadata) {
        DocumentMetadata& m = *editor.metadata;
        for (auto* field : {&m.title, &m.author, &m.subject, &m.keywords, &m.creator, &m.producer,
                            &m.creation_date, &m.mod_date})
            strip_pending(*field, words);
    }
    // The source's dictionary too, even when pending metadata replaces it in the trailer: a
    // save that keeps unreferenced objects would still carry it.
    if (const Dictionary* trailer = editor.source->trailer().as_dict()) {
        if (const auto ref = trailer->get_reference("Info")) {
            auto info = editor.held_object(*ref);
            if (info && info->as_dict() && strip_info_strings(*info->as_dict_mut(), words))
                editor.modified_objects.insert_or_assign(ref->id, std::move(*info));
        } else if (const Dictionary* direct = trailer->get_dict("Info");
                   direct && !editor.metadata) {
            // A dictionary held in the trailer cannot be replaced; the pending metadata that the
            // save writes instead can.
            Dictionary copy = *direct;
            // Working on a copy leaves the source's trailer untouched. Only when a string changed
            // is the copy parsed into pending metadata, so a document without the words gets none.
            if (strip_info_strings(copy, words)) {
                DocumentMetadata m = parse_info_dict(*editor.source, copy);
                editor.metadata = std::move(m);
            }
        }
    }
    // Every XMP stream: the catalog's, and those of pages, images and fonts.
    std::vector<uint32_t> numbers = all_object_numbers(*editor.source);
    // Objects created by edits have no entry in the source, so their numbers are added here. A
    // replaced source object is then listed twice, which `visited` sorts out below.
    for (const auto& [number, object] : editor.modified_objects) numbers.push_back(number);
    std::unordered_set<uint32_t> visited;
    for (const uint32_t n : numbers) {
        // Number 0 never names a usable object, and dropped objects are left out of the saved
        // file, so neither needs a replacement.
        if (n == 0 || editor.dropped_objects.contains(n) || !visited.insert(n).second) continue;
        // A replacement holds its data in the clear; a source stream may be encrypted.
        const auto replaced = editor.modified_objects.find(n);
        const bool is_replacement = replaced != editor.modified_objects.end();
        auto held =
            is_replacement ? Result<Object>(replaced->second) : editor.load_source_object(n);
        if (!held || !is_xmp_stream(*held)) continue;
        auto data = is_replacement
                        ? held->decode_stream_data({}, n, 0)
                        : editor.source->decode_stream(*held, n, source_generation(editor, n));
        if (!data) continue;
        const std::string_view text(reinterpret_cast<const char*>(data->data()), data->size());
        std::string stripped = strip_words_in_xml(text, words);
        if (stripped == text) continue;
        Dictionary d = *held->as_dict();
        // The stream now holds plain text. The old filter entries would make a reader decode it
        // once more, and the old length counted the encoded bytes.
        d.remove("Filter");
        d.remove("DecodeParms");
        d.remove("Length");
        editor.modified_objects.insert_or_assign(
            n, Object::stream(std::move(d), Bytes(stripped.begin(), stripped.end())));
    }
}

} // namespace pdf_kiln
