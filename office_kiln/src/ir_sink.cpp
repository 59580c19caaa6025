/*
 * Replays a finished document as a series of calls, and gathers such a series back into a
 * document. The collector fills one section and one row list at a time: end_table moves the rows
 * into the open section, and end_section moves that section into the document. Calls therefore
 * have to come in the order emit_ir makes them, with a table's calls between begin_section and
 * end_section.
 */
#include "ir_sink.hpp"

namespace office_kiln {

void emit_ir(const DocumentIR& ir, IrSink& sink) {
    sink.begin_document(ir.metadata);
    for (const IrSection& s : ir.sections) {
        sink.begin_section(s.title);
        for (const Element& e : s.elements) sink.element(e);
        sink.end_section(s);
    }
    sink.end_document();
}

void IrCollector::begin_document(const IrMetadata& metadata) {
    // Starts from an empty document, so a collector used again keeps nothing of the earlier one.
    ir_ = DocumentIR{};
    ir_.metadata = metadata;
}

void IrCollector::begin_section(const std::optional<std::string>& title) {
    section_ = IrSection{};
    section_.title = title;
}

void IrCollector::element(const Element& e) {
    section_.elements.push_back(e);
}

void IrCollector::begin_table() {
    rows_.clear();
}

void IrCollector::table_row(const IrTableRow& row) {
    rows_.push_back(row);
}

void IrCollector::end_table(const IrTable& rest) {
    IrTable t;
    // The collected rows are moved, not copied; a moved-from vector's state is unspecified, hence
    // the clear below.
    t.rows = std::move(rows_);
    t.column_widths_twips = rest.column_widths_twips;
    t.border = rest.border;
    t.alignment = rest.alignment;
    t.cell_padding_twips = rest.cell_padding_twips;
    t.cell_margins = rest.cell_margins;
    t.caption = rest.caption;
    t.width_twips = rest.width_twips;
    t.indent_left_twips = rest.indent_left_twips;
    t.sheet_print = rest.sheet_print;
    rows_.clear();
    section_.elements.push_back(make_element(std::move(t)));
}

void IrCollector::end_section(const IrSection& rest) {
    IrSection s;
    s.title = std::move(section_.title);
    s.elements = std::move(section_.elements);
    s.page_setup = rest.page_setup;
    s.columns = rest.columns;
    s.break_type = rest.break_type;
    s.header = rest.header;
    s.footer = rest.footer;
    s.first_page_header = rest.first_page_header;
    s.first_page_footer = rest.first_page_footer;
    s.even_page_header = rest.even_page_header;
    s.even_page_footer = rest.even_page_footer;
    s.background_rgb = rest.background_rgb;
    s.speaker_notes = rest.speaker_notes;
    s.printed = rest.printed;
    ir_.sections.push_back(std::move(s));
    section_ = IrSection{};
}

} // namespace office_kiln
