/* office_kiln: the engine's C interface for office documents (DOCX, XLSX, PPTX, DOC, XLS, PPT).
 *
 * Every function does its whole work before it returns, on the caller's thread; none takes a
 * lock. Conventions shared by all of them:
 * - Text arguments are NUL-terminated UTF-8. NULL or invalid UTF-8 is an invalid argument
 *   (code 1) unless a function says otherwise. Arguments are copied; the caller may free them
 *   as soon as the call returns.
 * - Returned text is a new NUL-terminated UTF-8 string owned by the caller and released with
 *   office_kiln_free_string. A NUL inside the text is returned as U+FFFD, so the whole text is
 *   always there. Returned bytes are released with office_kiln_free_bytes and their length.
 *   Nothing returned points into a handle: it stays valid after the handle is freed.
 * - `err`, the last parameter where there is one, may be NULL; otherwise every return writes
 *   it: 0 on success, else one of the codes below.
 * - Handles are owned by the caller from creation to their free function. Every function
 *   accepts a NULL handle (code 1, -1 or no effect); free functions ignore NULL. Calls on one
 *   handle must not overlap.
 */
#ifndef OFFICE_KILN_H
#define OFFICE_KILN_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define OFFICE_KILN_EXPORT __attribute__((visibility("default")))
#else
#define OFFICE_KILN_EXPORT
#endif

/* Error codes. */
#define OFFICE_OK 0
#define OFFICE_ERR_INVALID_ARG 1 /* NULL, not UTF-8, zero length, value out of range */
#define OFFICE_ERR_IO 2          /* missing file, input/output failure */
#define OFFICE_ERR_PARSE 3       /* the document cannot be parsed */
#define OFFICE_ERR_INTERNAL 5    /* any other failure */
#define OFFICE_ERR_UNSUPPORTED 6 /* unknown or unsupported format */

typedef struct OfficeDocument* OfficeDocumentHandle;
typedef struct OfficeEditable* OfficeEditableHandle;
typedef struct OfficeXlsxWriter* OfficeXlsxWriterHandle;
typedef struct OfficePptxWriter* OfficePptxWriterHandle;

/* ---- General ---------------------------------------------------------------------------- */

/* "0.1.3"; static, never freed. */
OFFICE_KILN_EXPORT const char* office_kiln_version(void);
/* "docx", "xlsx", "pptx", "doc", "xls" or "ppt" from the path's extension (ASCII case
 * ignored; the file is not read); NULL otherwise. Static, never freed. */
OFFICE_KILN_EXPORT const char* office_kiln_detect_format(const char* path);
OFFICE_KILN_EXPORT void office_kiln_free_string(char* s);
/* Nothing happens when p is NULL or len is 0. */
OFFICE_KILN_EXPORT void office_kiln_free_bytes(uint8_t* p, size_t len);

/* ---- Documents (read only) -------------------------------------------------------------- */

/* Opens a file: the format from the extension, corrected by the file's first bytes. */
OFFICE_KILN_EXPORT OfficeDocumentHandle office_document_open(const char* path, int* err);
/* format: "docx", "xlsx", "pptx", "doc", "xls" or "ppt" (ASCII case ignored); 6 otherwise. */
OFFICE_KILN_EXPORT OfficeDocumentHandle office_document_open_from_bytes(const uint8_t* data,
                                                                        size_t len,
                                                                        const char* format,
                                                                        int* err);
/* The document's format name (static), NULL for a NULL handle. */
OFFICE_KILN_EXPORT const char* office_document_format(OfficeDocumentHandle doc);
OFFICE_KILN_EXPORT void office_document_free(OfficeDocumentHandle doc);
OFFICE_KILN_EXPORT char* office_document_plain_text(OfficeDocumentHandle doc, int* err);
OFFICE_KILN_EXPORT char* office_document_to_markdown(OfficeDocumentHandle doc, int* err);
/* An HTML fragment (no html, head or body element, no styles). */
OFFICE_KILN_EXPORT char* office_document_to_html(OfficeDocumentHandle doc, int* err);
/* The document's format-neutral representation as compact JSON. */
OFFICE_KILN_EXPORT char* office_document_to_ir_json(OfficeDocumentHandle doc, int* err);
/* Writes the document as DOCX, XLSX or PPTX, chosen by the extension of `path`; returns the
 * code it writes to err. */
OFFICE_KILN_EXPORT int32_t office_document_save_as(OfficeDocumentHandle doc, const char* path,
                                                   int* err);
/* What the file written by the last successful office_document_save_as lacks that the document
 * had (a damaged source read in part, a package that could not be copied): one warning a line,
 * "" when nothing is missing. NULL with code 1 for a NULL handle. Free with
 * office_kiln_free_string. */
OFFICE_KILN_EXPORT char* office_document_save_warnings(OfficeDocumentHandle doc, int* err);
/* One-shot: open `path`, return its text, Markdown or HTML, drop the document. */
OFFICE_KILN_EXPORT char* office_extract_text(const char* path, int* err);
OFFICE_KILN_EXPORT char* office_to_markdown(const char* path, int* err);
OFFICE_KILN_EXPORT char* office_to_html(const char* path, int* err);

/* ---- Editable documents (DOCX, XLSX, PPTX changed in place) ----------------------------- */

OFFICE_KILN_EXPORT OfficeEditableHandle office_editable_open(const char* path, int* err);
OFFICE_KILN_EXPORT OfficeEditableHandle office_editable_open_from_bytes(const uint8_t* data,
                                                                        size_t len,
                                                                        const char* format,
                                                                        int* err);
/* The number of replacements (0 for a workbook), or -1 for bad arguments. */
OFFICE_KILN_EXPORT int64_t office_editable_replace_text(OfficeEditableHandle ed, const char* find,
                                                        const char* replace, int* err);
/* value_type: 0 empty, 1 text (`text`), 2 number (`number`), 3 boolean (`number` != 0).
 * cell_ref names one cell ("B7", columns A to XFD, rows 1 to 1048576); any other text is code 1.
 * Workbooks only; returns the code it writes to err. */
OFFICE_KILN_EXPORT int32_t office_editable_set_cell(OfficeEditableHandle ed, uint32_t sheet,
                                                    const char* cell_ref, uint32_t value_type,
                                                    const char* text, double number, int* err);
OFFICE_KILN_EXPORT int32_t office_editable_save(OfficeEditableHandle ed, const char* path,
                                                int* err);
OFFICE_KILN_EXPORT uint8_t* office_editable_save_to_bytes(OfficeEditableHandle ed, size_t* len,
                                                          int* err);
OFFICE_KILN_EXPORT void office_editable_free(OfficeEditableHandle ed);

/* ---- Writers ------------------------------------------------------------------------------
 * Building new workbooks and presentations, and creating documents from Markdown. The building
 * functions record their arguments; the save functions write an XLSX or PPTX package to a path
 * (beside it first, then renamed over it, so a failure leaves the path as it was) and the
 * to_bytes functions answer it as bytes, freed with office_kiln_free_bytes. */

OFFICE_KILN_EXPORT OfficeXlsxWriterHandle office_xlsx_writer_new(void);
OFFICE_KILN_EXPORT int32_t office_xlsx_writer_add_sheet(OfficeXlsxWriterHandle w, const char* name);
OFFICE_KILN_EXPORT void office_xlsx_sheet_set_cell(OfficeXlsxWriterHandle w, uint32_t sheet,
                                                   uint32_t row, uint32_t col, int32_t value_type,
                                                   const char* text, double number);
OFFICE_KILN_EXPORT void office_xlsx_sheet_set_cell_styled(OfficeXlsxWriterHandle w, uint32_t sheet,
                                                          uint32_t row, uint32_t col,
                                                          int32_t value_type, const char* text,
                                                          double number, bool bold,
                                                          const char* fill_color);
OFFICE_KILN_EXPORT void office_xlsx_sheet_merge_cells(OfficeXlsxWriterHandle w, uint32_t sheet,
                                                      uint32_t row, uint32_t col, uint32_t rows,
                                                      uint32_t cols);
OFFICE_KILN_EXPORT void office_xlsx_sheet_set_column_width(OfficeXlsxWriterHandle w, uint32_t sheet,
                                                           uint32_t col, double width);
OFFICE_KILN_EXPORT int32_t office_xlsx_writer_save(OfficeXlsxWriterHandle w, const char* path,
                                                   int* err);
OFFICE_KILN_EXPORT uint8_t* office_xlsx_writer_to_bytes(OfficeXlsxWriterHandle w, size_t* len,
                                                        int* err);
OFFICE_KILN_EXPORT void office_xlsx_writer_free(OfficeXlsxWriterHandle w);

OFFICE_KILN_EXPORT OfficePptxWriterHandle office_pptx_writer_new(void);
OFFICE_KILN_EXPORT void office_pptx_writer_set_presentation_size(OfficePptxWriterHandle w,
                                                                 uint64_t cx, uint64_t cy);
OFFICE_KILN_EXPORT int32_t office_pptx_writer_add_slide(OfficePptxWriterHandle w);
OFFICE_KILN_EXPORT void office_pptx_slide_set_title(OfficePptxWriterHandle w, uint32_t slide,
                                                    const char* text);
OFFICE_KILN_EXPORT void office_pptx_slide_add_text(OfficePptxWriterHandle w, uint32_t slide,
                                                   const char* text);
OFFICE_KILN_EXPORT void office_pptx_slide_add_image(OfficePptxWriterHandle w, uint32_t slide,
                                                    const uint8_t* data, size_t len,
                                                    const char* format, int64_t x, int64_t y,
                                                    int64_t cx, int64_t cy);
OFFICE_KILN_EXPORT int32_t office_pptx_writer_save(OfficePptxWriterHandle w, const char* path,
                                                   int* err);
OFFICE_KILN_EXPORT uint8_t* office_pptx_writer_to_bytes(OfficePptxWriterHandle w, size_t* len,
                                                        int* err);
OFFICE_KILN_EXPORT void office_pptx_writer_free(OfficePptxWriterHandle w);

/* format: "docx", "xlsx" or "pptx" (ASCII case ignored); returns the code it writes to err. */
OFFICE_KILN_EXPORT int32_t office_create_from_markdown(const char* markdown, const char* format,
                                                       const char* path, int* err);
/* As office_create_from_markdown, with the Markdown read from the file at `markdown_path`:
 * pictures it names by a relative path inside the file's folder are embedded (any other stays
 * a link). Code 2 when the file cannot be read, 1 when it is not UTF-8. */
OFFICE_KILN_EXPORT int32_t office_create_from_markdown_file(const char* markdown_path,
                                                            const char* format, const char* path,
                                                            int* err);

#ifdef __cplusplus
}
#endif

#endif /* OFFICE_KILN_H */
