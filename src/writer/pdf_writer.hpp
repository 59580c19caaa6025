// The writer: document options, the state collected while pages are filled, and the finish
// routine that numbers every object and writes the whole file in one forward pass with a
// classic cross-reference table.
//
//   WriterConfig config;                 // the defaults; change what is needed
//   PdfWriter writer(std::move(config));
//   writer.pages.emplace_back(612, 792);
//   WriterPage::add_element(writer, 0, TextContent{…});
//   writer.pages[0].end_text();
//   ByteCursor out;
//   auto ok = write_document(std::move(writer), out);
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "error.hpp"
#include "fonts/truetype_parser.hpp"
#include "object.hpp"
#include "writer/document_builder.hpp"
#include "writer/image_handler.hpp"
#include "writer/interactive_form.hpp"
#include "writer/outline_builder.hpp"
#include "writer/output_sink.hpp"
#include "writer/structure_tree.hpp"
#include "writer/writer_page.hpp"

namespace pdf_kiln::writer {

// The font record the writer embeds: the parsed TrueType/OpenType font with what pages used.
using WriterFont = fonts::TrueTypeFont;

// Document-level options, chosen before any page exists. A default-constructed value holds the
// defaults.
struct WriterConfig {
    std::string version = "1.7"; // written after "%PDF-" unchanged
    std::optional<std::string> title;
    std::optional<std::string> author;
    std::optional<std::string> subject;
    std::optional<std::string> keywords;
    std::optional<std::string> creator = std::string("pdf_kiln");
    // Further document information entries, key and value, written after the standard ones.
    std::vector<std::pair<std::string, std::string>> custom_info;
    std::optional<std::string> lang; // tagged output only; "en-US" when unset
    // A script the caller explicitly asks to run when the document opens.
    std::optional<std::string> open_action_js;
    // Custom structure type -> standard type, for tagged output.
    std::vector<std::pair<std::string, std::string>> role_map;
    bool compress = false; // Flate-compress page content streams
    bool tagged = false;
};

// Everything collected until the file is written. Callers fill `pages` (see WriterPage),
// register embedded fonts in `fonts` and `font_order`, and map font families to them in
// `font_aliases`; no object number is taken until write_document.
struct PdfWriter {
    WriterConfig config;
    std::vector<WriterPage> pages;
    std::vector<std::string> font_order; // registered embedded fonts, in registration order
    std::unordered_map<std::string, WriterFont> fonts;
    std::unordered_map<std::string, std::string> font_aliases; // family -> registered name
    // Text reaches the pages in reading order (as a document builder gives it) rather than
    // laid out: right-to-left runs are put in their visual order when drawn.
    bool text_in_logical_order = false;
    // Standard font name -> its font dictionary, filled during the finish.
    std::map<std::string, ObjectRef> standard_fonts;
    // Objects numbered during the finish and emitted later by number.
    std::unordered_map<uint32_t, Object> objects;
    std::optional<AcroFormSettings> acroform;
    std::optional<std::vector<OutlineItem>> outline_items;
    std::optional<std::vector<PageLabelRange>> page_labels; // set, even empty: written
    uint32_t next_object_number = 1;
    uint32_t embedded_font_counter = 1; // names EF1, EF2, …
    bool has_signature_fields = false;

    explicit PdfWriter(WriterConfig c = {}) : config(std::move(c)) {}

    // Hands out `count` consecutive object numbers and returns the first.
    uint32_t take_numbers(uint32_t count) {
        const uint32_t first = next_object_number;
        next_object_number += count;
        return first;
    }
    // The standard font dictionary for `name` (used as /BaseFont unchanged), made and numbered
    // on first request.
    ObjectRef standard_font_ref(const std::string& name);
    // Registers a font program under the next name EF1, EF2, … and returns that name.
    std::string add_embedded_font(WriterFont font);
};

// Numbers and writes every object of `writer` into `sink`: header, catalog, page tree, fonts,
// pages with their content streams, Info, cross-reference table, trailer, "%%EOF". Consumes the
// writer. A failing sink ends the write with an Io error; what was written stays in the sink.
Status write_document(PdfWriter writer, OutputSink& sink);

// The four uses of the finish routine, one per kind of sink: a cursor, a CountingWriter over
// a cursor or over a stream, and the host's stream itself.
Status write_document_to_counted_vec(PdfWriter writer, CountingWriter& sink);
Status write_document_to_counted_writer(PdfWriter writer, CountingWriter& sink);
Status write_document_to_writer(PdfWriter writer, WriteSeek& stream);

// The document builder's pages laid out into a writer ready to be finished (the builder's
// document settings and fonts carried over): each page's elements in order, its running header
// and footer, annotations, form fields and footnotes. Consumes the builder; never fails.
PdfWriter compose_builder_pages(DocumentBuilder builder);
// compose_builder_pages, finished into memory: the bytes are exactly the file.
Result<Bytes> compose_and_write_pdf_bytes(DocumentBuilder builder);


struct ImagePagesOptions {
    std::optional<std::string> title;
    std::optional<std::string> author;
    std::optional<std::string> subject;
    PageSize page_size;
    float margin_left = 0, margin_right = 0, margin_top = 0, margin_bottom = 0;
};

// A new document of one image per page, each fitted into the margins' box keeping its aspect
// ratio and centred there.
Result<Bytes> write_image_pages_pdf(const ImagePagesOptions& options,
                                    std::span<const ImageXObjectData> images);

// Values an office layout substitutes into page headers and footers.
struct HeaderFooterValues {
    std::string date; // local date, %Y-%m-%d
    std::string time; // local time, %H:%M
    std::string title;
    std::string author;
    uint64_t page_number = 0;
    uint64_t page_count = 0;
};

// Reads the local clock once; title and author are left empty for the caller.
HeaderFooterValues collect_header_footer_values(uint64_t page_number, uint64_t page_count);

} // namespace pdf_kiln::writer
