// Fuzzes the package reader: opening an archive, listing and reading its parts and their
// relationships, finding the main part, in-place text replacement, and the editable package's
// open and save.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/editable.hpp"
#include "core/opc.hpp"
#include "docx/edit.hpp"
#include "log.hpp"
#include "pptx/edit.hpp"
#include "xlsx/edit.hpp"

using namespace office_kiln::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool setup = [] {
        pdf_kiln::log::set_max_level(pdf_kiln::log::Level::Error);
        // Small enough that a zip bomb cannot take the fuzzer's memory.
        setenv("PDF_KILN_MAX_DECOMPRESS_MB", "16", 1);
        return true;
    }();
    (void)setup;
    std::vector<uint8_t> bytes(data, data + size);
    auto pkg = OpcPackage::open_borrowed(bytes);
    if (pkg) {
        (void)pkg->main_document_part();
        int n = 0;
        for (const auto& p : pkg->part_names()) {
            if (++n > 64) break;
            (void)pkg->has_part(p);
            (void)pkg->read_part(p);
            if (auto rels = pkg->read_rels_for(p)) {
                for (const auto& r : rels->entries()) (void)rels->resolve_target(r.id, p);
            }
        }
    }
    if (auto docx = office_kiln::docx::DocxEditor::open_from_bytes(bytes)) {
        (void)docx->replace_text("a", "]]>&x");
        (void)docx->replace_text("", "\x01");
        (void)docx->save_to_bytes();
    }
    if (auto pptx = office_kiln::pptx::PptxEditor::open_from_bytes(bytes))
        (void)pptx->replace_text("t", ">");
    auto ep = EditablePackage::open_from_bytes(std::move(bytes));
    if (ep) {
        office_kiln::xlsx::XlsxEditor x(std::move(*ep));
        (void)x.set_cell(0, "B2", office_kiln::xlsx::EditCellValue::text("x&y"));
        (void)x.save_to_bytes();
    }
    return 0;
}
