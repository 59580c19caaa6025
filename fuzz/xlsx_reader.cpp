// Fuzzes the workbook reader: the input is read both as a whole package and, part reader by
// part reader, as the text of each kind of part; every read document is rendered as text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/zip.hpp"
#include "quiet_logs.hpp"
#include "xlsx/document.hpp"
#include "xlsx/drawing.hpp"
#include "xlsx/numfmt.hpp"
#include "xlsx/shared_strings.hpp"
#include "xlsx/styles.hpp"
#include "xlsx/workbook.hpp"
#include "xlsx/worksheet.hpp"

using namespace office_kiln;
using namespace office_kiln::xlsx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quiet_logs();
    static const bool setup = [] {
        // Small enough that a zip bomb cannot take the fuzzer's memory.
        setenv("PDF_KILN_MAX_DECOMPRESS_MB", "16", 1);
        return true;
    }();
    (void)setup;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)parse_workbook_xml(text);
    (void)read_shared_strings(text);
    (void)parse_drawing_xml(text);
    (void)chart_xml_to_text(text);
    if (auto ws = parse_worksheet_content(text, {})) (void)ws->rows.size();
    if (auto styles = read_styles(text)) {
        for (const auto& [id, code] : styles->num_fmts) {
            (void)format_number(id, code, 1234.5);
            (void)is_date_format_code(code);
            if (is_time_format_code(code)) (void)format_time(code, 1.0423);
        }
    }
    if (size < 4096) {
        (void)apply_custom_format(text, -0.5);
        (void)format_time(text, -1.0423);
    }

    auto archive = core::ZipArchive::from_bytes(std::vector<uint8_t>(data, data + size));
    if (!archive) return 0;
    auto doc = XlsxDocument::from_archive(std::move(*archive));
    if (!doc) return 0;
    (void)doc->plain_text();
    (void)doc->to_markdown();
    return 0;
}
