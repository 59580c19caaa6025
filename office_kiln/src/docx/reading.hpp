// What every DOCX element parser shares: the result type, the reader settings of the main,
// header and footer parts, and event and attribute helpers that turn core errors into DOCX
// errors.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/xml.hpp"
#include "lib/errors.hpp"

namespace office_kiln::docx {

template <class T> using DocxResult = std::expected<T, DocxError>;

using core::xml::Event;
using core::xml::EventKind;
using core::xml::Reader;
using core::xml::StartTag;

inline std::unexpected<DocxError> docx_fail(DocxError e) {
    return std::unexpected<DocxError>(std::move(e));
}

// The office reader settings, except that text keeps its white space: a w:t keeps its leading
// and trailing spaces and a text of spaces alone is delivered.
inline core::xml::ReaderConfig document_reader_settings() {
    auto c = core::xml::office_reader_settings();
    c.trim_text_start = false;
    c.trim_text_end = false;
    return c;
}

// The reader's next event. (Named apart from the core helpers, which argument-dependent
// lookup would otherwise make ambiguous.)
inline DocxResult<Event> pull_event(Reader& r) {
    auto ev = core::xml::next_event(r);
    if (!ev) return docx_fail(std::move(ev.error()));
    return *ev;
}

// Reads through the end of the element whose start tag was just read.
inline DocxResult<void> skip_rest(Reader& r) {
    if (auto s = core::xml::skip_element(r); !s) return docx_fail(std::move(s.error()));
    return {};
}

// The attribute as written, or nothing; a malformed attribute list or a value that is not
// UTF-8 is an error.
inline DocxResult<std::optional<std::string_view>> attr(const StartTag& tag,
                                                        std::string_view name) {
    auto v = core::xml::get_attr(tag, name);
    if (!v) return docx_fail(std::move(v.error()));
    return *v;
}

// The attribute, with any error dropped.
inline std::optional<std::string_view> attr_or_none(const StartTag& tag, std::string_view name) {
    auto v = core::xml::get_attr(tag, name);
    if (!v) return std::nullopt;
    return *v;
}

// Text that a value names (a URL, a description) with its entity and character references
// decoded; a value whose references cannot be decoded is kept as written.
inline std::string decoded_text(std::string_view raw) {
    if (raw.find('&') == std::string_view::npos) return std::string(raw);
    auto text = core::xml::unescape_text(raw);
    return text ? std::move(*text) : std::string(raw);
}

inline bool is_start(const Event& ev, std::string_view local) {
    return ev.kind == EventKind::Start && ev.local_name() == local;
}
inline bool is_end(const Event& ev, std::string_view local) {
    return ev.kind == EventKind::End && ev.local_name() == local;
}
inline bool is_start_or_empty(const Event& ev) {
    return ev.kind == EventKind::Start || ev.kind == EventKind::Empty;
}

} // namespace office_kiln::docx
