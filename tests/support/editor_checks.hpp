// Saving an edited document to a scratch file and asking the independent tools about it:
// qpdf --check warnings, pdftotext of a page, counts of a word.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "document/document.hpp"
#include "document/open_from_bytes.hpp"
#include "editor/document_editor.hpp"
#include "editor/full_rewrite_save.hpp"
#include "support/tools.hpp"

namespace kiln_test {

// An editor over a document held in memory, opened as the editor's own callers open one (the
// raw bytes kept for the save).
inline pdf_kiln::DocumentEditor editor_of_bytes(const std::vector<uint8_t>& bytes,
                                                std::string_view password = "") {
    auto doc = pdf_kiln::open_document_from_bytes(bytes);
    if (!doc) throw std::runtime_error(doc.error().message());
    if (auto ok = (*doc)->authenticate(pdf_kiln::as_bytes(password)); !ok || !*ok)
        throw std::runtime_error("password refused");
    auto e = pdf_kiln::DocumentEditor::open(std::move(*doc));
    if (!e) throw std::runtime_error(e.error().message());
    return std::move(*e);
}

// Saves `editor` to `dir`/`name` and answers the path.
inline std::string save_to(pdf_kiln::DocumentEditor& editor, const TempDir& dir,
                           const std::string& name) {
    auto bytes = pdf_kiln::save_to_bytes(editor, pdf_kiln::SaveOptions{});
    if (!bytes) throw std::runtime_error(bytes.error().message());
    const std::string path = dir.file(name);
    write_file(path, std::string(bytes->begin(), bytes->end()));
    return path;
}

// qpdf --check's verdict: empty when the file checks clean without warnings.
inline std::string qpdf_problems(const std::string& path) {
    const auto r = run_command("(qpdf --check " + shell_quote(path) + " 2>&1)");
    if (r.status == 0 && r.output.find("WARNING") == std::string::npos) return "";
    return r.output.empty() ? "qpdf failed" : r.output;
}

inline std::string page_text(const std::string& path, int page) {
    return run_command("pdftotext -layout -f " + std::to_string(page) + " -l " +
                       std::to_string(page) + " " + shell_quote(path) + " -")
        .output;
}

inline size_t occurrences(const std::string& haystack, const std::string& needle) {
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + needle.size()))
        ++n;
    return n;
}

inline bool have_checkers() {
    return have_tool("qpdf") && have_tool("pdftotext") && have_tool("pdftoppm");
}

} // namespace kiln_test
