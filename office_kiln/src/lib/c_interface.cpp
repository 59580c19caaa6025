// The exported office functions. A panic (an exception, allocation failure included) never
// crosses this boundary: it becomes the internal-error code and a NULL or -1 result.
#include "office_kiln.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/editable_document.hpp"
#include "ir_from_markdown.hpp"
#include "ir_to_docx.hpp"
#include "ir_to_pptx.hpp"
#include "ir_to_xlsx.hpp"
#include "lib/c_support.hpp"
#include "lib/document.hpp"
#include "lib/save_as.hpp"
#include "log.hpp"
#include "pptx/write_model.hpp"
#include "xlsx/write_model.hpp"

// What a document handle points to: made with new by the two open functions and deleted by
// office_document_free. For a package opened from bytes, the origin also holds the buffer the
// document borrows from, so the two must be kept together.
struct OfficeDocument {
    office_kiln::Document doc;
    // Where the package can be read again, so that saving in its own format copies it.
    office_kiln::PackageOrigin origin;
    // What the last save could not keep.
    std::vector<std::string> save_warnings;
};

// What an editable handle points to. It is separate from OfficeDocument: the editing functions
// take only this one, and the text and conversion functions only the other.
struct OfficeEditable {
    office_kiln::core::EditableDocument doc;
};

// A workbook being built through the C functions. Callers name a sheet by its position in
// book.sheets, so sheets must only ever be appended while a caller holds an index.
struct OfficeXlsxWriter {
    office_kiln::xlsx::XlsxWriter book;
};
// A presentation being built, its slides addressed by position just as a workbook's sheets are.
struct OfficePptxWriter {
    office_kiln::pptx::PptxWriter deck;
};

namespace {

using namespace office_kiln;

constexpr std::string_view kLogTarget = "office_kiln";

// Writes the slot (when there is one) and returns the code.
int32_t report(int* err, int32_t code) {
    // Callers may pass NULL when they do not want the code. Returning it lets a function with an
    // int32_t result store and return it in one statement.
    if (err) *err = code;
    return code;
}

// Runs `f`; an escaping exception writes the internal-error code and gives `fallback`.
template <class R, class F> R guarded(int* err, R fallback, F&& f) {
    // The body must run inside this call, argument decoding included, because decoding and copying
    // can allocate and an exception must not reach C callers. Returns inside the lambda leave only
    // the lambda, whose result is then handed on.
    try {
        return f();
    } catch (...) {
        report(err, kOfficeErrInternal);
        return fallback;
    }
}

// For functions whose result is not the code itself. The pointer type has to be spelled out at the
// call, as in fail<char*>, because nullptr alone would deduce its own type.
template <class R> R fail(int* err, int32_t code, R result) {
    report(err, code);
    return result;
}

template <class R> R fail_with(int* err, const OfficeError& e, R result) {
    // The code alone cannot say what is wrong with the document; its message can.
    pdf_kiln::log::warn(kLogTarget, "{}", e.message());
    // The code is derived from the same error that was just logged, so the log line and the
    // caller's code always describe one failure.
    report(err, office_error_code(e));
    return result;
}

// Any failure of a writer is the internal code; the reason goes to the log.
int32_t writer_failed(int* err, std::string_view what, std::string_view why) {
    pdf_kiln::log::warn(kLogTarget, "{}: {}", what, why);
    return report(err, kOfficeErrInternal);
}

// The format a Markdown text is made into: "docx", "xlsx" or "pptx", ASCII case ignored.
std::optional<DocumentFormat> markdown_target(std::string_view name) {
    // The folded copy must match a whole name: "PPTX" is accepted, while ".docx" with its dot and
    // "doc" are not. Only ASCII letters are folded, so the locale has no say.
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower == "docx") return DocumentFormat::Docx;
    if (lower == "xlsx") return DocumentFormat::Xlsx;
    if (lower == "pptx") return DocumentFormat::Pptx;
    return std::nullopt;
}

// Text 1 and number 2; every other type, 3 included, is an empty cell.
xlsx::CellData xlsx_value(int32_t value_type, const char* text, double number) {
    // Text that cannot be decoded becomes an empty string and not an error, since the functions
    // calling this have no way to report one. office_editable_set_cell refuses such text instead.
    if (value_type == 1) return xlsx::CellData::text(std::string(decode_c_text(text).value_or("")));
    if (value_type == 2) return xlsx::CellData::number(number);
    return xlsx::CellData::empty();
}

// A cell the workbook can hold: an existing sheet and a place inside the worksheet grid, so a
// huge index allocates nothing.
bool xlsx_cell_addressable(const OfficeXlsxWriter* w, uint32_t sheet, uint32_t row, uint32_t col) {
    // Indices are zero-based, so each must be strictly below its limit. The writer is dereferenced
    // unchecked; callers test it for NULL first, in the same condition.
    return sheet < w->book.sheets.size() && row < xlsx::kMaxSheetRows &&
           col < xlsx::kMaxSheetColumns;
}

// Exactly six digits in either case, without a prefix or an alpha part: "FF8800" passes, while
// "#FF8800" has seven characters and fails.
bool is_rgb_hex(std::string_view s) {
    if (s.size() != 6) return false;
    for (const char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

// Matches the whole name with ASCII case folded, so "JPG" and "jpeg" both mean Jpeg. Any other
// name gives no value, and the picture is then left out.
std::optional<pptx::ImageKind> pptx_image_kind(std::string_view name) {
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower == "png") return pptx::ImageKind::Png;
    if (lower == "jpg" || lower == "jpeg") return pptx::ImageKind::Jpeg;
    if (lower == "gif") return pptx::ImageKind::Gif;
    return std::nullopt;
}

// Shared by the text and Markdown outputs, which differ only in the function passed as render. The
// result is a separate C string that the caller releases with office_kiln_free_string, so it stays
// valid after the document is freed.
char* document_text(OfficeDocumentHandle doc, int* err, std::string (*render)(const Document&)) {
    return guarded<char*>(err, nullptr, [&]() -> char* {
        if (!doc) return fail<char*>(err, kOfficeErrInvalidArg, nullptr);
        char* out = to_c_string(render(doc->doc));
        // Success is reported only once the string exists; a failed allocation before this goes to
        // guarded, which reports the internal code.
        report(err, kOfficeOk);
        return out;
    });
}

// As document_text, for the outputs written into a buffer that is handed over without a copy.
char* document_buffer(OfficeDocumentHandle doc, int* err,
                      void (Document::*write)(core::TextBuffer&) const) {
    return guarded<char*>(err, nullptr, [&]() -> char* {
        if (!doc) return fail<char*>(err, kOfficeErrInvalidArg, nullptr);
        // The chosen Document method fills this buffer, and release_c_string then hands its memory
        // to the caller, who frees it like any other returned string.
        core::TextBuffer out;
        (doc->doc.*write)(out);
        char* text = out.release_c_string();
        report(err, kOfficeOk);
        return text;
    });
}

// Opens the file for this one call. The document is destroyed when the lambda returns, so nothing
// that points into it may be given out; the result is therefore a copy.
char* file_text(const char* path, int* err, std::string (*render)(const Document&)) {
    return guarded<char*>(err, nullptr, [&]() -> char* {
        const auto p = decode_c_text(path);
        if (!p) return fail<char*>(err, kOfficeErrInvalidArg, nullptr);
        auto doc = open_document_file(std::filesystem::path(std::string(*p)));
        // The reason for a failed open is logged here, and the caller sees only its code and NULL.
        if (!doc) return fail_with<char*>(err, doc.error(), nullptr);
        char* out = to_c_string(render(*doc));
        report(err, kOfficeOk);
        return out;
    });
}

// The one-call form for outputs written through a TextBuffer. The buffer's memory is released to
// the caller before the local document goes away.
char* file_buffer(const char* path, int* err, void (Document::*write)(core::TextBuffer&) const) {
    return guarded<char*>(err, nullptr, [&]() -> char* {
        const auto p = decode_c_text(path);
        if (!p) return fail<char*>(err, kOfficeErrInvalidArg, nullptr);
        auto doc = open_document_file(std::filesystem::path(std::string(*p)));
        if (!doc) return fail_with<char*>(err, doc.error(), nullptr);
        core::TextBuffer out;
        ((*doc).*write)(out);
        char* text = out.release_c_string();
        report(err, kOfficeOk);
        return text;
    });
}

// Document's methods cannot be passed where document_text and file_text expect a plain function,
// so this and the next one wrap them.
std::string render_text(const Document& d) {
    return d.plain_text();
}
std::string render_markdown(const Document& d) {
    return d.to_markdown();
}

// The format an editable handle is opened as: a package format, or the error that refuses it.
OfficeResult<DocumentFormat> editable_format(std::optional<DocumentFormat> f,
                                             std::string_view as_written) {
    // The two refusals name different things: an unknown format is reported with the caller's own
    // words, a known one that cannot be edited with the format's debug name.
    if (!f) return std::unexpected(OfficeError::unsupported_format(std::string(as_written)));
    if (!is_package_format(*f))
        return std::unexpected(OfficeError::unsupported_format(std::string(format_debug_name(*f))));
    return *f;
}

// The format named by a path's extension, or the unsupported-format error carrying the
// extension as written ("(none)" without one).
OfficeResult<DocumentFormat> format_of_path(std::string_view path) {
    const auto ext = path_extension(path);
    // An extension that is not valid UTF-8 is reported as "(none)" too, which keeps broken bytes
    // out of the error text.
    if (!ext || check_utf8(*ext)) return std::unexpected(OfficeError::unsupported_format("(none)"));
    const auto f = format_from_extension(*ext);
    if (!f) return std::unexpected(OfficeError::unsupported_format(std::string(*ext)));
    return *f;
}

template <class Editor, class Source>
OfficeResult<core::EditableDocument> open_editor(Source&& source) {
    // The source type picks the opener at compile time: a path goes to Editor::open, anything else
    // is taken as bytes. Only the chosen branch is compiled, so each editor needs to accept just
    // these two forms.
    auto e = [&] {
        if constexpr (std::is_same_v<std::decay_t<Source>, std::filesystem::path>)
            return Editor::open(source);
        else
            return Editor::open_from_bytes(std::forward<Source>(source));
    }();
    // Each editor has its own error type; wrapping it here gives callers one OfficeError to map to
    // a code, whatever the format.
    if (!e) return std::unexpected(OfficeError(std::move(e.error())));
    return core::EditableDocument(std::move(*e));
}

template <class Source>
OfficeResult<core::EditableDocument> open_editable(DocumentFormat f, Source&& source) {
    // The default branch takes everything that is not Docx or Xlsx as Pptx, so callers must rule
    // out other formats first. Both do: one through editable_format, the other through
    // is_package_format.
    switch (f) {
    case DocumentFormat::Docx: return open_editor<docx::DocxEditor>(std::forward<Source>(source));
    case DocumentFormat::Xlsx: return open_editor<xlsx::XlsxEditor>(std::forward<Source>(source));
    default: return open_editor<pptx::PptxEditor>(std::forward<Source>(source));
    }
}

} // namespace

extern "C" {

// ---- General ------------------------------------------------------------------------------

OFFICE_KILN_EXPORT const char* office_kiln_version(void) {
    // A string literal that lives as long as the library, so it must not be passed to
    // office_kiln_free_string.
    return "0.1.3";
}

// Judges by the extension alone: the file is not opened and need not exist. The result is not the
// caller's to free, and it relies on the names behind format_name being zero-terminated, since
// data() passes on no length.
OFFICE_KILN_EXPORT const char* office_kiln_detect_format(const char* path) {
    const auto p = decode_c_text(path);
    if (!p) return nullptr;
    const auto f = format_of_path(*p);
    return f ? format_name(*f).data() : nullptr;
}

// For strings the conversion functions return. NULL is accepted, because free does nothing with
// it.
OFFICE_KILN_EXPORT void office_kiln_free_string(char* s) {
    std::free(s);
}

// For the arrays the to-bytes functions return. The length only decides whether there is anything
// to release; free itself needs just the pointer.
OFFICE_KILN_EXPORT void office_kiln_free_bytes(uint8_t* p, size_t len) {
    if (!p || len == 0) return;
    std::free(p);
}

// ---- Documents ----------------------------------------------------------------------------

OFFICE_KILN_EXPORT OfficeDocumentHandle office_document_open(const char* path, int* err) {
    return guarded<OfficeDocumentHandle>(err, nullptr, [&]() -> OfficeDocumentHandle {
        const auto p = decode_c_text(path);
        if (!p) return fail<OfficeDocumentHandle>(err, kOfficeErrInvalidArg, nullptr);
        const std::filesystem::path file{std::string(*p)};
        // Taken before the file is read. A stamp taken afterwards could describe a file that
        // changed during the read as though it were the one in memory.
        const auto before = file_stamp(file);
        auto doc = open_document_file(file);
        if (!doc) return fail_with<OfficeDocumentHandle>(err, doc.error(), nullptr);
        // Must come before the next statement, which moves the document that package_origin looks
        // at.
        PackageOrigin origin = package_origin(*doc, file, before);
        auto* h = new OfficeDocument{std::move(*doc), std::move(origin), {}};
        report(err, kOfficeOk);
        return h;
    });
}

OFFICE_KILN_EXPORT OfficeDocumentHandle office_document_open_from_bytes(const uint8_t* data,
                                                                        size_t len,
                                                                        const char* format,
                                                                        int* err) {
    return guarded<OfficeDocumentHandle>(err, nullptr, [&]() -> OfficeDocumentHandle {
        const auto name = decode_c_text(format);
        // An empty buffer is refused as an argument error before any format is tried.
        if (!data || len == 0 || !name)
            return fail<OfficeDocumentHandle>(err, kOfficeErrInvalidArg, nullptr);
        const auto f = format_from_extension(*name);
        if (!f) return fail<OfficeDocumentHandle>(err, kOfficeErrUnsupported, nullptr);
        PackageOrigin origin;
        // Runs at once and gives the opened document or its error, while filling in the origin on
        // the package path. Other formats get a copy of the bytes and leave the origin at its
        // default.
        auto doc = [&] {
            if (!is_package_format(*f))
                return open_document_bytes(std::vector<uint8_t>(data, data + len), *f);
            // A package's bytes are kept: saving it in its own format copies them.
            auto bytes = std::make_shared<const std::vector<uint8_t>>(data, data + len);
            // The document opened below only borrows the buffer. Sharing ownership with the origin
            // keeps it alive once this lambda and its local pointer are gone.
            origin = bytes;
            return open_borrowed_bytes(*bytes, *f);
        }();
        if (!doc) return fail_with<OfficeDocumentHandle>(err, doc.error(), nullptr);
        // Both parts move into the handle together. Moving the origin does not relocate the byte
        // buffer, so what the document borrowed still points to the right place.
        auto* h = new OfficeDocument{std::move(*doc), std::move(origin), {}};
        report(err, kOfficeOk);
        return h;
    });
}

// The name belongs to the library and must not be freed. A NULL handle gives NULL.
OFFICE_KILN_EXPORT const char* office_document_format(OfficeDocumentHandle doc) {
    return doc ? format_name(doc->doc.format()).data() : nullptr;
}

// Deleting NULL does nothing. Strings obtained from the document earlier are separate allocations
// and still have to be freed on their own.
OFFICE_KILN_EXPORT void office_document_free(OfficeDocumentHandle doc) {
    delete doc;
}

OFFICE_KILN_EXPORT char* office_document_plain_text(OfficeDocumentHandle doc, int* err) {
    return document_text(doc, err, render_text);
}

// Same path as the plain text output, with only the render function changed.
OFFICE_KILN_EXPORT char* office_document_to_markdown(OfficeDocumentHandle doc, int* err) {
    return document_text(doc, err, render_markdown);
}

OFFICE_KILN_EXPORT char* office_document_to_html(OfficeDocumentHandle doc, int* err) {
    return document_buffer(doc, err, &Document::write_html);
}

// Takes the buffer path like the HTML output, so the finished JSON is not copied once more before
// it is handed over.
OFFICE_KILN_EXPORT char* office_document_to_ir_json(OfficeDocumentHandle doc, int* err) {
    return document_buffer(doc, err, &Document::write_ir_json);
}

OFFICE_KILN_EXPORT int32_t office_document_save_as(OfficeDocumentHandle doc, const char* path,
                                                   int* err) {
    return guarded<int32_t>(err, kOfficeErrInternal, [&]() -> int32_t {
        const auto p = decode_c_text(path);
        if (!doc || !p) return report(err, kOfficeErrInvalidArg);
        // The target's extension decides the format, not the format the document was opened in:
        // saving an opened docx to "out.pptx" converts it.
        const auto f = format_of_path(*p);
        if (!f) return report(err, office_error_code(f.error()));
        // A known format can still be refused here when it is not a package format that can be
        // written.
        if (!is_package_format(*f))
            return fail_with<int32_t>(
                err, OfficeError::unsupported_format(std::string(format_debug_name(*f))),
                kOfficeErrUnsupported);
        const std::filesystem::path target{std::string(*p)};
        // Each writer saves beside the target and renames over it, so a failure leaves the
        // target as it was and saving over the document's own file is safe.
        auto r = save_document_as(doc->doc, doc->origin, *f, target);
        // Cleared before the result is looked at, so a failed save does not leave the warnings of
        // an earlier one to be read as its own.
        doc->save_warnings.clear();
        if (!r) return fail_with<int32_t>(err, r.error(), office_error_code(r.error()));
        // On success the result holds the list of what could not be kept;
        // office_document_save_warnings reads it until the next save replaces it.
        doc->save_warnings = std::move(*r);
        return report(err, kOfficeOk);
    });
}

OFFICE_KILN_EXPORT char* office_document_save_warnings(OfficeDocumentHandle doc, int* err) {
    return guarded<char*>(err, nullptr, [&]() -> char* {
        if (!doc) return fail<char*>(err, kOfficeErrInvalidArg, nullptr);
        // Each warning ends with a newline, the last one included. Without warnings the caller
        // gets an empty string and not NULL, so NULL still means failure.
        std::string text;
        for (const auto& w : doc->save_warnings) {
            text += w;
            text += '\n';
        }
        char* out = to_c_string(text);
        report(err, kOfficeOk);
        return out;
    });
}

// Saves the caller a handle when a file is needed for one output only. Each such call opens and
// parses the file again, so several outputs are cheaper through office_document_open.
OFFICE_KILN_EXPORT char* office_extract_text(const char* path, int* err) {
    return file_text(path, err, render_text);
}

OFFICE_KILN_EXPORT char* office_to_markdown(const char* path, int* err) {
    return file_text(path, err, render_markdown);
}

OFFICE_KILN_EXPORT char* office_to_html(const char* path, int* err) {
    return file_buffer(path, err, &Document::write_html);
}

// ---- Editable documents -------------------------------------------------------------------

OFFICE_KILN_EXPORT OfficeEditableHandle office_editable_open(const char* path, int* err) {
    return guarded<OfficeEditableHandle>(err, nullptr, [&]() -> OfficeEditableHandle {
        const auto p = decode_c_text(path);
        if (!p) return fail<OfficeEditableHandle>(err, kOfficeErrInvalidArg, nullptr);
        auto f = format_of_path(*p);
        // The extension is already known to name a format here, so the second argument, used only
        // for an unknown one, can stay empty. This step adds the package-format check.
        if (f) f = editable_format(*f, {});
        if (!f) return fail_with<OfficeEditableHandle>(err, f.error(), nullptr);
        // Passing a path object, and not a string, is what makes open_editor choose the opener
        // that reads from disk.
        auto ed = open_editable(*f, std::filesystem::path(std::string(*p)));
        if (!ed) return fail_with<OfficeEditableHandle>(err, ed.error(), nullptr);
        auto* h = new OfficeEditable{std::move(*ed)};
        report(err, kOfficeOk);
        return h;
    });
}

OFFICE_KILN_EXPORT OfficeEditableHandle office_editable_open_from_bytes(const uint8_t* data,
                                                                        size_t len,
                                                                        const char* format,
                                                                        int* err) {
    return guarded<OfficeEditableHandle>(err, nullptr, [&]() -> OfficeEditableHandle {
        const auto name = decode_c_text(format);
        if (!data || len == 0 || !name)
            return fail<OfficeEditableHandle>(err, kOfficeErrInvalidArg, nullptr);
        const auto named = format_from_extension(*name);
        // An unknown name and a format that cannot be edited give the same code here, without a
        // log line.
        if (!named || !is_package_format(*named))
            return fail<OfficeEditableHandle>(err, kOfficeErrUnsupported, nullptr);
        // The bytes are copied into a vector of the editor's own, so the caller may release its
        // buffer as soon as this returns.
        auto ed = open_editable(*named, std::vector<uint8_t>(data, data + len));
        if (!ed) return fail_with<OfficeEditableHandle>(err, ed.error(), nullptr);
        auto* h = new OfficeEditable{std::move(*ed)};
        report(err, kOfficeOk);
        return h;
    });
}

OFFICE_KILN_EXPORT int64_t office_editable_replace_text(OfficeEditableHandle ed, const char* find,
                                                        const char* replace, int* err) {
    // Gives the count from replace_text, or -1 on failure; zero is therefore an ordinary result
    // and not an error.
    return guarded<int64_t>(err, -1, [&]() -> int64_t {
        const auto f = decode_c_text(find);
        const auto r = decode_c_text(replace);
        if (!ed || !f || !r) return fail<int64_t>(err, kOfficeErrInvalidArg, -1);
        // A replacement that no XML part can hold is refused and nothing changes.
        const auto n = ed->doc.replace_text(*f, *r);
        if (!n) return fail_with<int64_t>(err, n.error(), -1);
        report(err, kOfficeOk);
        // The cap keeps a huge unsigned count from turning negative in the cast and being read as
        // the failure value.
        return static_cast<int64_t>(std::min<uint64_t>(*n, INT64_MAX));
    });
}

OFFICE_KILN_EXPORT int32_t office_editable_set_cell(OfficeEditableHandle ed, uint32_t sheet,
                                                    const char* cell_ref, uint32_t value_type,
                                                    const char* text, double number, int* err) {
    return guarded<int32_t>(err, kOfficeErrInternal, [&]() -> int32_t {
        const auto ref = decode_c_text(cell_ref);
        // Types are 0 empty, 1 text, 2 number and 3 boolean; anything higher is refused, whereas
        // the workbook writer turns unknown types into empty cells.
        if (!ed || !ref || value_type > 3) return report(err, kOfficeErrInvalidArg);
        xlsx::EditCellValue value = xlsx::EditCellValue::empty();
        if (value_type == 1) {
            const auto t = decode_c_text(text);
            // Missing or undecodable text is refused before the document is touched, so the cell
            // keeps what it had.
            if (!t) return report(err, kOfficeErrInvalidArg);
            value = xlsx::EditCellValue::text(std::string(*t));
        } else if (value_type == 2) {
            value = xlsx::EditCellValue::number(number);
        } else if (value_type == 3) {
            // NaN compares unequal to 0 and counts as true; both zeros are false.
            value = xlsx::EditCellValue::boolean(number != 0.0);
        }
        auto r = ed->doc.set_cell(sheet, *ref, std::move(value));
        if (!r) {
            // A reference that names no cell is the caller's argument out of range.
            const auto* x = r.error().get<XlsxError>();
            // Checked before the general mapping, so that a bad reference is told apart from
            // trouble with the document itself. Errors of other kinds, or from other formats, go
            // on to office_error_code.
            if (x && x->kind() == XlsxError::Kind::InvalidCellReference)
                return report(err, kOfficeErrInvalidArg);
            return report(err, office_error_code(r.error()));
        }
        return report(err, kOfficeOk);
    });
}

OFFICE_KILN_EXPORT int32_t office_editable_save(OfficeEditableHandle ed, const char* path,
                                                int* err) {
    return guarded<int32_t>(err, kOfficeErrInternal, [&]() -> int32_t {
        const auto p = decode_c_text(path);
        if (!ed || !p) return report(err, kOfficeErrInvalidArg);
        auto r = ed->doc.save(std::filesystem::path(std::string(*p)));
        if (!r) {
            // The code alone cannot say why; the system's reason goes to the log.
            pdf_kiln::log::warn(kLogTarget, "office_editable_save: cannot write {}: {}", *p,
                                r.error().message());
            // Save failures have their own mapping, separate from the office_error_code used when
            // opening or editing.
            return report(err, office_save_error_code(r.error()));
        }
        return report(err, kOfficeOk);
    });
}

OFFICE_KILN_EXPORT uint8_t* office_editable_save_to_bytes(OfficeEditableHandle ed, size_t* len,
                                                          int* err) {
    return guarded<uint8_t*>(err, nullptr, [&]() -> uint8_t* {
        // The length pointer is required, since the returned array has no terminator. It is
        // written only on success, so after a failure the caller must not rely on it.
        if (!ed || !len) return fail<uint8_t*>(err, kOfficeErrInvalidArg, nullptr);
        auto bytes = ed->doc.save_to_bytes();
        if (!bytes) return fail_with<uint8_t*>(err, bytes.error(), nullptr);
        uint8_t* out = to_c_bytes(*bytes);
        *len = bytes->size();
        report(err, kOfficeOk);
        return out;
    });
}

OFFICE_KILN_EXPORT void office_editable_free(OfficeEditableHandle ed) {
    delete ed;
}

// ---- Writers ------------------------------------------------------------------------------

OFFICE_KILN_EXPORT OfficeXlsxWriterHandle office_xlsx_writer_new(void) {
    // There is no error slot here, so NULL is the only sign of failure. The caller owns the handle
    // and gives it back through office_xlsx_writer_free.
    try {
        return new OfficeXlsxWriter{};
    } catch (...) {
        return nullptr;
    }
}

OFFICE_KILN_EXPORT int32_t office_xlsx_writer_add_sheet(OfficeXlsxWriterHandle w,
                                                        const char* name) {
    try {
        // The new index has to fit an int32_t, and negative values are kept for failure, so adding
        // stops at INT32_MAX sheets.
        if (!w || w->book.sheets.size() >= INT32_MAX) return -1;
        const auto n = decode_c_text(name);
        // The count before adding is the new sheet's position: the first sheet gets 0, the second
        // 1.
        const auto index = static_cast<int32_t>(w->book.sheets.size());
        // A name that cannot be decoded does not fail the call; the sheet is added as "Sheet".
        w->book.add_sheet(n ? std::string(*n) : std::string("Sheet"));
        return index;
    } catch (...) {
        return -1;
    }
}

OFFICE_KILN_EXPORT void office_xlsx_sheet_set_cell(OfficeXlsxWriterHandle w, uint32_t sheet,
                                                   uint32_t row, uint32_t col, int32_t value_type,
                                                   const char* text, double number) {
    try {
        // With no way to report an error, a bad handle or place leaves the workbook as it was. The
        // test has to come first, because the next line indexes the sheets directly.
        if (!w || !xlsx_cell_addressable(w, sheet, row, col)) return;
        w->book.sheets[sheet].set_cell(row, col, xlsx_value(value_type, text, number));
    } catch (...) {
    }
}

OFFICE_KILN_EXPORT void office_xlsx_sheet_set_cell_styled(OfficeXlsxWriterHandle w, uint32_t sheet,
                                                          uint32_t row, uint32_t col,
                                                          int32_t value_type, const char* text,
                                                          double number, bool bold,
                                                          const char* fill_color) {
    try {
        if (!w || !xlsx_cell_addressable(w, sheet, row, col)) return;
        xlsx::CellStyle style;
        style.bold = bold;
        // A fill the style sheet cannot write as ARGB would make the whole package invalid.
        const auto fill = decode_c_text(fill_color);
        // Anything but six hex digits drops the fill alone; the value and the bold setting are
        // still written.
        if (fill && is_rgb_hex(*fill)) style.fill_color = std::string(*fill);
        w->book.set_cell_styled(sheet, row, col, xlsx_value(value_type, text, number),
                                std::move(style));
    } catch (...) {
    }
}

OFFICE_KILN_EXPORT void office_xlsx_sheet_merge_cells(OfficeXlsxWriterHandle w, uint32_t sheet,
                                                      uint32_t row, uint32_t col, uint32_t rows,
                                                      uint32_t cols) {
    try {
        if (!w || sheet >= w->book.sheets.size() || rows == 0 || cols == 0) return;
        // A single cell is nothing to merge. The range test below widens to 64 bits before adding,
        // because a 32-bit sum could wrap: 4,294,967,295 plus 2 would come out as 1 and pass.
        if (rows == 1 && cols == 1) return;
        // A range reaching past the grid names cells no reader can address.
        if (uint64_t{row} + rows > xlsx::kMaxSheetRows ||
            uint64_t{col} + cols > xlsx::kMaxSheetColumns)
            return;
        w->book.sheets[sheet].merges.push_back({row, col, rows, cols});
    } catch (...) {
    }
}

OFFICE_KILN_EXPORT void office_xlsx_sheet_set_column_width(OfficeXlsxWriterHandle w, uint32_t sheet,
                                                           uint32_t col, double width) {
    try {
        // Only the sheet index is checked here, since it is used to index the vector; column and
        // width are passed on as given.
        if (!w || sheet >= w->book.sheets.size()) return;
        w->book.sheets[sheet].set_column_width(col, width);
    } catch (...) {
    }
}

OFFICE_KILN_EXPORT int32_t office_xlsx_writer_save(OfficeXlsxWriterHandle w, const char* path,
                                                   int* err) {
    return guarded<int32_t>(err, kOfficeErrInternal, [&]() -> int32_t {
        const auto p = decode_c_text(path);
        if (!w || !p) return report(err, kOfficeErrInvalidArg);
        auto r = w->book.save(std::filesystem::path(std::string(*p)));
        // Unlike a document save, any failure of the writer gives the internal code, so the log is
        // the only place that tells a full disk from a bad path.
        if (!r) return writer_failed(err, "office_xlsx_writer_save", r.error().message());
        return report(err, kOfficeOk);
    });
}

OFFICE_KILN_EXPORT uint8_t* office_xlsx_writer_to_bytes(OfficeXlsxWriterHandle w, size_t* len,
                                                        int* err) {
    return guarded<uint8_t*>(err, nullptr, [&]() -> uint8_t* {
        if (!w || !len) return fail<uint8_t*>(err, kOfficeErrInvalidArg, nullptr);
        auto bytes = w->book.write_to();
        if (!bytes) {
            // The returned code is not needed, as it is already in the error slot; a pointer
            // function has to give NULL itself.
            writer_failed(err, "office_xlsx_writer_to_bytes", bytes.error().message());
            return nullptr;
        }
        // The writer's vector ends with this call, so the caller gets its own array, to be
        // released with office_kiln_free_bytes. The workbook stays usable and can be written
        // again.
        uint8_t* out = to_c_bytes(*bytes);
        *len = bytes->size();
        report(err, kOfficeOk);
        return out;
    });
}

// Ends the handle's life, whether or not the workbook was ever saved; indices of its sheets mean
// nothing afterwards.
OFFICE_KILN_EXPORT void office_xlsx_writer_free(OfficeXlsxWriterHandle w) {
    delete w;
}

// Works like office_xlsx_writer_new: NULL on failure, otherwise a handle that
// office_pptx_writer_free must end.
OFFICE_KILN_EXPORT OfficePptxWriterHandle office_pptx_writer_new(void) {
    try {
        return new OfficePptxWriter{};
    } catch (...) {
        return nullptr;
    }
}

OFFICE_KILN_EXPORT void office_pptx_writer_set_presentation_size(OfficePptxWriterHandle w,
                                                                 uint64_t cx, uint64_t cy) {
    // A NULL writer is ignored, as in the slide functions below.
    if (w) w->deck.set_presentation_size(cx, cy);
}

OFFICE_KILN_EXPORT int32_t office_pptx_writer_add_slide(OfficePptxWriterHandle w) {
    try {
        if (!w || w->deck.slides.size() >= INT32_MAX) return -1;
        // Slides are numbered from 0 in the order added, and this index is what the slide
        // functions expect.
        const auto index = static_cast<int32_t>(w->deck.slides.size());
        w->deck.add_slide();
        return index;
    } catch (...) {
        return -1;
    }
}

OFFICE_KILN_EXPORT void office_pptx_slide_set_title(OfficePptxWriterHandle w, uint32_t slide,
                                                    const char* text) {
    try {
        if (!w || slide >= w->deck.slides.size()) return;
        // Assigning means the last call wins. Text that cannot be decoded sets an empty title.
        w->deck.slides[slide].title = std::string(decode_c_text(text).value_or(""));
    } catch (...) {
    }
}

OFFICE_KILN_EXPORT void office_pptx_slide_add_text(OfficePptxWriterHandle w, uint32_t slide,
                                                   const char* text) {
    try {
        if (!w || slide >= w->deck.slides.size()) return;
        // Undecodable text is still passed on, as an empty string, so the call is not skipped.
        w->deck.slides[slide].add_text(std::string(decode_c_text(text).value_or("")));
    } catch (...) {
    }
}

OFFICE_KILN_EXPORT void office_pptx_slide_add_image(OfficePptxWriterHandle w, uint32_t slide,
                                                    const uint8_t* data, size_t len,
                                                    const char* format, int64_t x, int64_t y,
                                                    int64_t cx, int64_t cy) {
    try {
        if (!w || !data || len == 0 || !format) return;
        const auto name = decode_c_text(format);
        if (!name || name->empty()) return;
        const auto kind = pptx_image_kind(*name);
        // Only PNG, JPEG and GIF names get this far with a kind; with any other, or a slide that
        // does not exist, the picture is dropped without a sign to the caller. The data is copied
        // below only after these tests.
        if (!kind || slide >= w->deck.slides.size()) return;
        // Negative extents have no picture to show; they are taken as zero.
        w->deck.slides[slide].add_image(std::vector<uint8_t>(data, data + len), *kind, x, y,
                                        static_cast<uint64_t>(std::max<int64_t>(cx, 0)),
                                        static_cast<uint64_t>(std::max<int64_t>(cy, 0)));
    } catch (...) {
    }
}

OFFICE_KILN_EXPORT int32_t office_pptx_writer_save(OfficePptxWriterHandle w, const char* path,
                                                   int* err) {
    return guarded<int32_t>(err, kOfficeErrInternal, [&]() -> int32_t {
        const auto p = decode_c_text(path);
        if (!w || !p) return report(err, kOfficeErrInvalidArg);
        auto r = w->deck.save(std::filesystem::path(std::string(*p)));
        // The caller gets the internal code whatever went wrong; the function's name in the log
        // line tells which writer it was.
        if (!r) return writer_failed(err, "office_pptx_writer_save", r.error().message());
        return report(err, kOfficeOk);
    });
}

OFFICE_KILN_EXPORT uint8_t* office_pptx_writer_to_bytes(OfficePptxWriterHandle w, size_t* len,
                                                        int* err) {
    return guarded<uint8_t*>(err, nullptr, [&]() -> uint8_t* {
        if (!w || !len) return fail<uint8_t*>(err, kOfficeErrInvalidArg, nullptr);
        auto bytes = w->deck.write_to();
        if (!bytes) {
            writer_failed(err, "office_pptx_writer_to_bytes", bytes.error().message());
            return nullptr;
        }
        // Copied out for the caller to release with office_kiln_free_bytes; the length is set
        // beside it, and the presentation itself is not used up.
        uint8_t* out = to_c_bytes(*bytes);
        *len = bytes->size();
        report(err, kOfficeOk);
        return out;
    });
}

// Accepts NULL. Arrays from office_pptx_writer_to_bytes are separate and outlive the writer.
OFFICE_KILN_EXPORT void office_pptx_writer_free(OfficePptxWriterHandle w) {
    delete w;
}

OFFICE_KILN_EXPORT int32_t office_create_from_markdown(const char* markdown, const char* format,
                                                       const char* path, int* err) {
    return guarded<int32_t>(err, kOfficeErrInternal, [&]() -> int32_t {
        const auto md = decode_c_text(markdown);
        const auto name = decode_c_text(format);
        const auto p = decode_c_text(path);
        if (!md || !name || !p) return report(err, kOfficeErrInvalidArg);
        const auto f = markdown_target(*name);
        // A format name that is not one of the three counts as a bad argument here, not as an
        // unsupported format.
        if (!f) return report(err, kOfficeErrInvalidArg);
        // The last argument is a base folder. Text passed in memory has none, so nothing is given,
        // while the file version below passes the folder of its source.
        const auto r =
            write_markdown_as(*md, *f, std::filesystem::path(std::string(*p)), std::nullopt);
        if (!r) return fail_with<int32_t>(err, r.error(), office_error_code(r.error()));
        return report(err, kOfficeOk);
    });
}

OFFICE_KILN_EXPORT int32_t office_create_from_markdown_file(const char* markdown_path,
                                                            const char* format, const char* path,
                                                            int* err) {
    return guarded<int32_t>(err, kOfficeErrInternal, [&]() -> int32_t {
        const auto source = decode_c_text(markdown_path);
        const auto name = decode_c_text(format);
        const auto p = decode_c_text(path);
        if (!source || !name || !p) return report(err, kOfficeErrInvalidArg);
        const auto f = markdown_target(*name);
        if (!f) return report(err, kOfficeErrInvalidArg);
        const std::filesystem::path file{std::string(*source)};
        std::ifstream in(file, std::ios::binary);
        // On some systems a directory opens as a stream without complaint and then reads as
        // nothing, which would give an empty document; hence the second test.
        if (!in || std::filesystem::is_directory(file)) {
            pdf_kiln::log::warn(kLogTarget, "office_create_from_markdown_file: cannot read {}",
                                *source);
            return report(err, kOfficeErrIo);
        }
        // Reads the whole file in binary mode, so line endings reach the Markdown reader just as
        // they are stored.
        const std::string text{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
        // These bytes come from disk and have not been through decode_c_text, so their encoding is
        // checked here before anything is written.
        if (check_utf8(text)) return report(err, kOfficeErrInvalidArg);
        // A bare name such as "notes.md" has an empty parent path; "." then stands for the current
        // directory, where the file was found.
        const auto r = write_markdown_as(text, *f, std::filesystem::path(std::string(*p)),
                                         file.parent_path().empty() ? std::filesystem::path(".")
                                                                    : file.parent_path());
        if (!r) return fail_with<int32_t>(err, r.error(), office_error_code(r.error()));
        return report(err, kOfficeOk);
    });
}

} // extern "C"
