// The options every office-to-PDF layout takes besides the document's IR and its fonts.
#pragma once

#include "writer/document_builder.hpp"

namespace pdf_kiln::converters {

struct OfficeNotes;
struct SheetCharts;

struct OfficePdfOptions {
    float margin_top = 72, margin_bottom = 72, margin_left = 72, margin_right = 72;
    writer::PageSize page_size; // sections without their own page geometry
    float font_size = 11;       // body text where a run gives none
    float line_spacing = 1.2f;  // a line advances font size × this
    bool embed_images = true;
    // The document's footnotes and endnotes while a layout runs: references in the text are
    // numbered and placed through it. None: references draw nothing.
    OfficeNotes* notes = nullptr;
    // The tables are a spreadsheet's sheets: printed as a spreadsheet prints them, without a
    // header row of their own and with text running on into empty cells on its right.
    bool sheet_tables = false;
    // A word processor's document: its tables are set in the face and size their runs name,
    // as the body text around them is, and its underlined and struck-through runs draw their
    // lines.
    bool word_processor = false;
    // A sheet's charts held back from the flow while its cells are laid out: the sheet's page
    // plan places each on the page its rows print on. None: charts stand where they are met.
    SheetCharts* sheet_charts = nullptr;
};

} // namespace pdf_kiln::converters
