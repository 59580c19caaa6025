// Small helpers that every office XML reader uses: transcoding a part to UTF-8, reading
// attributes of a start tag, OOXML on/off values, skipping an element and collecting its text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/xml/reader.hpp"
#include "core/xml/writer.hpp"
#include "lib/errors.hpp"

namespace office_kiln::core::xml {

// The part's text in UTF-8 when it is not UTF-8 already and its declared (or defaulted)
// encoding decodes it; the declaration's encoding then reads "utf-8". Nothing when the bytes
// are UTF-8 already or cannot be converted; the caller keeps the bytes as they are.
std::optional<std::string> transcode_xml_to_utf8(std::string_view bytes);

// The first attribute whose full name equals `name`, undecoded; repeated names are not
// checked. A malformed attribute before it fails (XmlAttribute), as does a value that is not
// UTF-8 (Utf8).
CoreResult<std::optional<std::string_view>> get_attr(const StartTag& tag, std::string_view name);
// As get_attr but the attribute must be present (MissingAttribute naming the tag's local name);
// the value is not checked for UTF-8.
CoreResult<std::string_view> required_attr_bytes(const StartTag& tag, std::string_view name);
// required_attr_bytes whose value must be UTF-8.
CoreResult<std::string_view> required_attr(const StartTag& tag, std::string_view name);
// The first attribute named `local` with or without a prefix, its references decoded; an
// attribute that cannot be read is passed over.
CoreResult<std::optional<std::string>> get_attr_local_unescaped(const StartTag& tag,
                                                                std::string_view local);
// OOXML on/off: false only for "false", "off" and "0"; absent or unreadable means true.
bool read_on_off_attr(const StartTag& tag, std::string_view name);
// The value of the first attribute named "embed" or "…:embed" (any prefix), its references
// decoded: the relationship id of an embedded picture. A malformed attribute before it fails.
CoreResult<std::optional<std::string>> find_embed_attr(const StartTag& tag);

// A signed decimal attribute number: an optional "+" or "-" and one or more ASCII digits,
// nothing else, within 64 bits. Nothing when the text is not one. (The unsigned form is
// pdf_kiln::util::parse_u32 and its siblings.)
std::optional<int64_t> parse_plain_i64(std::string_view text);

// Decodes the predefined entities and character references in raw text.
CoreResult<std::string> unescape_text(std::string_view raw);
// Appends the character of one reference event ("amp", "#65", "#x42").
CoreResult<void> append_reference(std::string& out, std::string_view name);

// Reads up to and including the end tag that closes the element whose start tag was just
// read; the end of the input also ends it.
CoreResult<void> skip_element(Reader& reader);
// The decoded text of the element whose start tag was just read, nested elements included.
CoreResult<std::string> read_element_text(Reader& reader);

// The reader's next event with its error as a CoreError.
inline CoreResult<Event> next_event(Reader& reader) {
    auto ev = reader.next();
    if (!ev) return core_fail(CoreError::xml(std::move(ev.error())));
    return *ev;
}

// Lets an element reader walk through the elements it does not know, so that what they wrap
// is read as if they were not there: a run inside a tracked insertion, a content control or a
// field, a string's text inside an unknown wrapper. Passing over such an element whole would
// lose its text without a word. Of an mc:AlternateContent only the first branch is walked, as
// the others show the same content again.
class WrapperWalk {
public:
    // For a start tag the reader does not read itself: true when the element is entered (its
    // children follow, to be read as the reader's own), false when it is to be skipped whole.
    bool enter(std::string_view local) {
        if (!open_.empty() && open_.back().alternate) {
            if (open_.back().branch_taken) return false;
            open_.back().branch_taken = true;
        }
        open_.push_back(Open{local == "AlternateContent", false});
        return true;
    }
    // For an end tag: true when it closes an entered element, false when it belongs to the
    // reader (every entered element has been closed).
    bool leave() {
        if (open_.empty()) return false;
        open_.pop_back();
        return true;
    }

private:
    struct Open {
        bool alternate;
        bool branch_taken;
    };
    std::vector<Open> open_;
};

// Reads the children of the element whose start tag was just read, up to its end tag named
// `element` (a local name) or the end of the input. Each child's start tag goes to
// `child(local_name, event)`, which reads the child through and returns true, or returns
// false to have it skipped whole. Empty-element tags, text and other end tags are passed over.
template <class Child>
CoreResult<void> read_children(Reader& reader, std::string_view element, Child child) {
    for (;;) {
        auto ev = next_event(reader);
        if (!ev) return core_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof) return {};
        const std::string_view local = ev->local_name();
        if (ev->kind == EventKind::End) {
            if (local == element) return {};
            continue;
        }
        if (ev->kind != EventKind::Start) continue;
        CoreResult<bool> read = child(local, *ev);
        if (!read) return core_fail(std::move(read.error()));
        if (!*read)
            if (auto r = skip_element(reader); !r) return core_fail(std::move(r.error()));
    }
}

} // namespace office_kiln::core::xml
