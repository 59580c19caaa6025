// Fuzzes the legacy office readers: the input as a compound file read as DOC, XLS and PPT, and
// as the raw streams (workbook records, PowerPoint records, piece table, picture scans) that
// those readers parse, each with its text and Markdown.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "doc/doc_document.hpp"
#include "doc/piece_table.hpp"
#include "ppt/ppt_document.hpp"
#include "quiet_logs.hpp"
#include "xls/workbook.hpp"

using namespace office_kiln;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quiet_logs();
    static const bool cap = [] {
        setenv("PDF_KILN_MAX_DECOMPRESS_MB", "16", 1);
        return true;
    }();
    (void)cap;
    const std::span<const uint8_t> bytes(data, size);

    if (auto cf = cfb::CompoundFile::open_bytes({bytes.begin(), bytes.end()})) {
        if (auto d = doc::DocDocument::read(*cf)) (void)d->to_markdown();
        if (auto x = xls::XlsDocument::read(*cf)) (void)x->to_markdown();
        if (auto p = ppt::PptDocument::read(*cf)) (void)p->to_markdown();
        return 0;
    }
    if (auto x = xls::XlsDocument::parse_workbook(bytes)) {
        (void)x->plain_text();
        (void)x->to_markdown();
    }
    ppt::PptDocument p;
    p.slides = ppt::PptDocument::parse(bytes);
    (void)p.to_markdown();
    if (auto t = doc::PieceTable::parse(bytes)) (void)t->extract_text(bytes, 1u << 20);
    (void)cfb::scan_blip_records(bytes);
    (void)cfb::scan_blip_bytes(bytes);
    return 0;
}
