// Flattening an interactive form at save, in process: open from memory, make the editor, mark
// every page for form flattening, save to memory. The cost must grow linearly with the number
// of fields (the "us_per_field" counter stays within 20% from 1,000 to 100,000 fields).
//   BM_FlattenForms/<fields>/stored      text fields with stored appearances
//   BM_FlattenForms/<fields>/generated   text fields without appearances, under
//                                        /NeedAppearances: each is drawn from its value
//   BM_FlattenForms/<fields>/edited      stored appearances, and one value set by an edit
//                                        first, so every widget is matched against the edits
// Fields sit 50 to a page; the form's /Fields lists them all in the catalog's /AcroForm.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "editor/document_editor.hpp"
#include "editor/full_rewrite_save.hpp"
#include "log.hpp"
#include "support/pdf_builder.hpp"

namespace {

using namespace pdf_kiln;

constexpr int kFieldsPerPage = 50;

enum class Variant { Stored, Generated, Edited };

std::vector<uint8_t> form_document(int fields, bool appearances) {
    const int pages = (fields + kFieldsPerPage - 1) / kFieldsPerPage;
    // Objects: 3 font, pages from 10 (page, content), fields after them (widget, appearance).
    const uint32_t first_field = 10 + 2 * static_cast<uint32_t>(pages);
    kiln_test::PdfBuilder b;
    std::string field_refs;
    field_refs.reserve(static_cast<size_t>(fields) * 10);
    for (int f = 0; f < fields; ++f)
        field_refs += fmt::format("{} 0 R ", first_field + 2 * static_cast<uint32_t>(f));
    b.object(1, fmt::format("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [{}] /DA (/Helv "
                            "0 Tf 0 g) /DR << /Font << /Helv 3 0 R >> >> {}>> >>",
                            field_refs, appearances ? "" : "/NeedAppearances true "));
    std::string kids;
    for (int p = 0; p < pages; ++p) kids += fmt::format("{} 0 R ", 10 + 2 * p);
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
    b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding "
                "/WinAnsiEncoding >>");
    for (int p = 0; p < pages; ++p) {
        std::string annots;
        for (int i = 0; i < kFieldsPerPage && p * kFieldsPerPage + i < fields; ++i)
            annots += fmt::format("{} 0 R ",
                                  first_field + 2 * static_cast<uint32_t>(p * kFieldsPerPage + i));
        b.object(10 + 2 * static_cast<uint32_t>(p),
                 fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << "
                             "/Font << /Helv 3 0 R >> >> /Contents {} 0 R /Annots [{}] >>",
                             11 + 2 * p, annots));
        b.stream(11 + 2 * static_cast<uint32_t>(p), "",
                 fmt::format("BT /Helv 12 Tf 50 770 Td (Page {}) Tj ET", p + 1));
    }
    for (int f = 0; f < fields; ++f) {
        const uint32_t n = first_field + 2 * static_cast<uint32_t>(f);
        const int row = f % kFieldsPerPage;
        const int page = f / kFieldsPerPage;
        const std::string ap = appearances ? fmt::format("/AP << /N {} 0 R >> ", n + 1) : "";
        b.object(n, fmt::format("<< /Type /Annot /Subtype /Widget /FT /Tx /T (field{}) /V (value "
                                "{}) /DA (/Helv 10 Tf 0 g) /Rect [50 {} 250 {}] {}/P {} 0 R >>",
                                f, f, 740 - 14 * row, 752 - 14 * row, ap, 10 + 2 * page));
        b.stream(n + 1,
                 "/Type /XObject /Subtype /Form /BBox [0 0 200 12] /Resources << /Font << "
                 "/Helv 3 0 R >> >>",
                 fmt::format("/Tx BMC BT /Helv 10 Tf 2 2 Td (value {}) Tj ET EMC", f));
    }
    b.finish_classic();
    return b.data();
}

void BM_FlattenForms(benchmark::State& state, Variant variant) {
    log::set_max_level(log::Level::Error);
    const int fields = static_cast<int>(state.range(0));
    const auto bytes = form_document(fields, variant != Variant::Generated);
    size_t written = 0;
    for (auto _ : state) {
        auto doc = PdfDocument::open(PdfSource::memory(bytes));
        if (!doc) {
            state.SkipWithError(doc.error().message().c_str());
            return;
        }
        auto editor = DocumentEditor::open(std::move(*doc));
        if (!editor) {
            state.SkipWithError(editor.error().message().c_str());
            return;
        }
        if (variant == Variant::Edited)
            if (auto ok = editor->set_form_field_value("field0", std::string("edited")); !ok) {
                state.SkipWithError(ok.error().message().c_str());
                return;
            }
        for (uint64_t i = 0; i < editor->page_count(); ++i)
            editor->flattened_pages.insert(editor->page_key(i));
        editor->forms_flattened = true;
        editor->modified = true;
        auto out = save_to_bytes(*editor, {});
        if (!out) {
            state.SkipWithError(out.error().message().c_str());
            return;
        }
        written = out->size();
    }
    state.counters["us_per_field"] = benchmark::Counter(
        static_cast<double>(fields) / 1e6,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["bytes"] = static_cast<double>(written);
}

BENCHMARK_CAPTURE(BM_FlattenForms, stored, Variant::Stored)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FlattenForms, generated, Variant::Generated)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FlattenForms, edited, Variant::Edited)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

} // namespace
