/* Drives the office C interface through libpdf_kiln.so alone, as the user interface does.
 * Arguments: the directory of the office fixtures and a scratch directory. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "office_kiln.h"

/* Exercises the document, editable and writer handles of the office library, plus its path-based
   helpers, and reports each broken expectation on stderr. main copies the two directories into
   static buffers, writes small input files to the scratch directory and then runs the test groups
   in turn. Tests build paths with path_in, call the library and pass results to CHECK, which
   counts into the shared failure counter that decides the exit status. Output is mostly verified
   by a round trip: what one function saves is reopened through the reading functions and searched
   for known text. */
static int failures = 0;
/* Test inputs are only read from here; whatever the tests write goes to the scratch directory
   below. */
static char fixtures[1024];
static char scratch[1024];

/* A failed check is counted and the test goes on, so code after it must still guard against NULL.
   The condition is evaluated once, which matters because most conditions contain the library call
   itself. The do/while wrapper makes the macro a single statement, so it can stand unbraced
   between if and else. */
#define CHECK(cond)                                                                             \
    do {                                                                                        \
        if (!(cond)) {                                                                          \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);            \
            ++failures;                                                                         \
        }                                                                                       \
    } while (0)

/* Hands out four static buffers in rotation, so a result stays valid until the fourth later call
   reuses its buffer. Callers that keep a path in a variable must not make more than three further
   calls while they need it. Nothing is to be freed. */
static const char* path_in(const char* dir, const char* name) {
    static char buf[4][2048];
    static int next = 0;
    char* out = buf[next++ % 4];
    /* The size comes from buf[0] because out is a pointer and sizeof out would give the pointer's
       size; a longer path is cut to fit. */
    snprintf(out, sizeof buf[0], "%s/%s", dir, name);
    return out;
}

/* The size is found by seeking to the end, then the file is read in one go. The caller releases
   the buffer with free. When the file cannot be opened, *len is left untouched, which is why
   callers start it at 0. */
static unsigned char* read_all(const char* path, size_t* len) {
    FILE* f = fopen(path, "rb");
    if (!f) return NULL;
    fseek(f, 0, SEEK_END);
    long n = ftell(f);
    fseek(f, 0, SEEK_SET);
    /* malloc(0) may return NULL, which callers would take for a file that could not be opened, so
       an empty file gets one byte. */
    unsigned char* data = malloc(n > 0 ? (size_t)n : 1);
    *len = fread(data, 1, (size_t)n, f);
    fclose(f);
    return data;
}

/* An existing file is replaced. A failure to open is silent and shows up only in the tests that
   rely on the file. */
static void write_all(const char* path, const void* data, size_t len) {
    FILE* f = fopen(path, "wb");
    if (!f) return;
    fwrite(data, 1, len, f);
    fclose(f);
}

/* Existence is judged by whether the file opens for reading. */
static int file_exists(const char* path) {
    FILE* f = fopen(path, "rb");
    if (!f) return 0;
    fclose(f);
    return 1;
}

/* The table pins how a format is derived from a path: case is ignored, a trailing slash is dropped
   ("dir/file.xls/" gives "xls"), only the last extension counts ("archive.tar.gz" gives NULL), a
   leading dot starts no extension, and a trailing space spoils the match. */
static void test_general(void) {
    CHECK(strcmp(office_kiln_version(), "0.1.3") == 0);
    struct {
        const char* path;
        const char* want;
    } cases[] = {
        {"Report.DOCX", "docx"},   {"dir/file.xls/", "xls"},  {"a/b.pptx", "pptx"},
        {"x.Doc", "doc"},          {"deck.ppt", "ppt"},       {"book.xlsx", "xlsx"},
        {"archive.tar.gz", NULL},  {"noext", NULL},           {".docx", NULL},
        {"name.", NULL},           {"dir/..", NULL},          {"report.docx ", NULL},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const char* got = office_kiln_detect_format(cases[i].path);
        if (cases[i].want == NULL)
            CHECK(got == NULL);
        else
            CHECK(got != NULL && strcmp(got, cases[i].want) == 0);
    }
    CHECK(office_kiln_detect_format(NULL) == NULL);
    /* The byte 0xFF never occurs in UTF-8, so this path is not valid text even though it ends in a
       known extension. The hex escape stops at the dot because a dot is no hex digit. */
    CHECK(office_kiln_detect_format("bad\xff.docx") == NULL);
    /* Both release functions must accept NULL, even with a nonzero length; later tests rely on
       this when they free results without testing them. */
    office_kiln_free_string(NULL);
    office_kiln_free_bytes(NULL, 10);
}

/* One docx handle is read in all four output forms, saved under several names and read again, to
   show that none of these calls uses it up. */
static void test_document(void) {
    const char* docx = path_in(fixtures, "python_docx.docx");
    /* 99 is a code no check expects, so a 0 afterwards proves that the call itself wrote the
       success code. */
    int err = 99;
    OfficeDocumentHandle doc = office_document_open(docx, &err);
    CHECK(doc != NULL && err == 0);
    if (!doc) return;
    CHECK(strcmp(office_document_format(doc), "docx") == 0);

    err = 99;
    char* text = office_document_plain_text(doc, &err);
    /* strstr returning text itself means the match is at the very start, so nothing may precede
       the first paragraph. */
    CHECK(text && err == 0 && strstr(text, "Made by python-docx") == text);
    office_kiln_free_string(text);
    text = office_document_to_markdown(doc, &err);
    CHECK(text && err == 0 && strstr(text, "Made by python-docx"));
    office_kiln_free_string(text);
    text = office_document_to_html(doc, &err);
    CHECK(text && err == 0 && strstr(text, "<p>Made by python-docx</p>"));
    office_kiln_free_string(text);
    text = office_document_to_ir_json(doc, &err);
    /* The 28 compared characters run up to and including the quote that closes "docx", so the
       format must match in full while the rest of the JSON is free to vary. */
    CHECK(text && err == 0 && strncmp(text, "{\"metadata\":{\"format\":\"docx\"", 28) == 0);
    office_kiln_free_string(text);

    /* The code is both returned and stored through the pointer. The && guarantees that the call
       has finished before err is read. */
    CHECK(office_document_save_as(NULL, "out.docx", &err) == 1 && err == 1);
    CHECK(office_document_save_as(doc, NULL, &err) == 1 && err == 1);
    {
        /* Legacy formats and paths without a known extension: 6, and no file appears. */
        const char* refused[] = {"out.doc", "out.xls", "out.ppt", "out-noext", "out.txt"};
        for (size_t i = 0; i < sizeof refused / sizeof refused[0]; ++i) {
            const char* target = path_in(scratch, refused[i]);
            /* A file left by an earlier run would make the existence check below fail, so it is
               removed first. */
            remove(target);
            err = 99;
            CHECK(office_document_save_as(doc, target, &err) == 6 && err == 6);
            CHECK(!file_exists(target));
        }
    }
    /* The extension is acceptable here, so the failure comes from the directory: code 2, as
       opposed to 6 for a refused format. */
    CHECK(office_document_save_as(doc, path_in(scratch, "no-such-dir/out.xlsx"), &err) == 2 &&
          err == 2);
    {
        /* The docx content is saved into all three modern formats, with one extension in upper
           case. Each file is then read back by path, so the extension also selects the reader. */
        const char* targets[] = {"saved.xlsx", "saved.PPTX", "saved.docx"};
        for (size_t i = 0; i < sizeof targets / sizeof targets[0]; ++i) {
            const char* target = path_in(scratch, targets[i]);
            remove(target);
            err = 99;
            CHECK(office_document_save_as(doc, target, &err) == 0 && err == 0);
            char* back = office_extract_text(target, &err);
            CHECK(back && strstr(back, "Made by python-docx"));
            office_kiln_free_string(back);
        }
    }

    /* A handle stays readable after every call above. */
    text = office_document_plain_text(doc, NULL);
    /* The call above passed NULL for the error pointer, so the returned text is the only sign of
       success. */
    CHECK(text && strlen(text) > 0);
    office_kiln_free_string(text);
    office_document_free(doc);

    /* NULL handles. */
    CHECK(office_document_format(NULL) == NULL);
    office_document_free(NULL);
    /* Reset to 0 so that the 1 expected next has to come from a call on a NULL handle. */
    err = 0;
    CHECK(office_document_plain_text(NULL, &err) == NULL && err == 1);
    CHECK(office_document_to_markdown(NULL, &err) == NULL && err == 1);
    CHECK(office_document_to_html(NULL, &err) == NULL && err == 1);
    CHECK(office_document_to_ir_json(NULL, &err) == NULL && err == 1);

    /* Opening failures. */
    CHECK(office_document_open(NULL, &err) == NULL && err == 1);
    CHECK(office_document_open("bad\xff.docx", &err) == NULL && err == 1);
    /* An absent file with a known extension gives 2, for the modern and the legacy format alike.
       The notes.txt written by main does exist, so its 6 is about the format and not about access. */
    CHECK(office_document_open(path_in(scratch, "missing.docx"), &err) == NULL && err == 2);
    CHECK(office_document_open(path_in(scratch, "missing.xls"), &err) == NULL && err == 2);
    CHECK(office_document_open(path_in(scratch, "notes.txt"), &err) == NULL && err == 6);
    CHECK(office_document_open(path_in(scratch, "noext"), NULL) == NULL);
}

/* The same valid package is offered with one argument spoiled at a time. A zero length or a NULL
   argument gives 1, an unknown format name gives 6. */
static void test_from_bytes(void) {
    size_t len = 0;
    unsigned char* data = read_all(path_in(fixtures, "pptxgenjs.pptx"), &len);
    CHECK(data != NULL && len > 0);
    if (!data) return;
    int err = 99;
    CHECK(office_document_open_from_bytes(data, 0, "pptx", &err) == NULL && err == 1);
    CHECK(office_document_open_from_bytes(NULL, len, "pptx", &err) == NULL && err == 1);
    CHECK(office_document_open_from_bytes(data, len, NULL, &err) == NULL && err == 1);
    CHECK(office_document_open_from_bytes(data, len, "rtf", &err) == NULL && err == 6);
    /* The format is a bare name, so a leading dot makes it unknown, while upper case is accepted
       below. */
    CHECK(office_document_open_from_bytes(data, len, ".pptx", &err) == NULL && err == 6);
    err = 99;
    OfficeDocumentHandle doc = office_document_open_from_bytes(data, len, "PPTX", &err);
    CHECK(doc != NULL && err == 0);
    if (doc) {
        CHECK(strcmp(office_document_format(doc), "pptx") == 0);
        char* json = office_document_to_ir_json(doc, &err);
        CHECK(json && err == 0 && strncmp(json, "{\"metadata\":{\"format\":\"pptx\"", 28) == 0);
        office_kiln_free_string(json);
        office_document_free(doc);
    }
    /* Bytes that are not a package. */
    CHECK(office_document_open_from_bytes((const uint8_t*)"hello", 5, "xlsx", &err) == NULL &&
          err != 0);
    /* A compound-file format over bytes that are not a compound file: the reader's error. */
    CHECK(office_document_open_from_bytes(data, len, "doc", &err) == NULL && err == 3);
    /* This buffer came from malloc in read_all, so it goes back through free and not through the
       library's release function. */
    free(data);
}

/* These calls take a path and return text without a handle in between; the string still belongs to
   the caller, and failures carry the same codes as opening a document. */
static void test_one_shot(void) {
    int err = 99;
    char* text = office_extract_text(path_in(fixtures, "openpyxl.xlsx"), &err);
    CHECK(text != NULL && err == 0);
    office_kiln_free_string(text);
    text = office_to_markdown(path_in(fixtures, "openpyxl.xlsx"), &err);
    /* The cell separator of a Markdown table shows that the sheet was rendered as a table, without
       depending on the workbook's contents. */
    CHECK(text != NULL && err == 0 && strchr(text, '|'));
    office_kiln_free_string(text);
    text = office_to_html(path_in(fixtures, "openpyxl.xlsx"), &err);
    CHECK(text != NULL && err == 0 && strstr(text, "<table>"));
    office_kiln_free_string(text);
    CHECK(office_extract_text(path_in(scratch, "missing.docx"), &err) == NULL && err == 2);
    CHECK(office_extract_text(path_in(scratch, "notes.txt"), &err) == NULL && err == 6);
    CHECK(office_to_markdown(NULL, &err) == NULL && err == 1);
    CHECK(office_to_html(path_in(scratch, "missing.pptx"), &err) == NULL && err == 2);
}

/* Covers editing in two parts: text replacement in a docx opened by path, then cell changes in an
   xlsx opened from bytes. Edits are confirmed by reopening the saved bytes as a document. */
static void test_editable(void) {
    int err = 99;
    CHECK(office_editable_open(path_in(scratch, "notes.txt"), &err) == NULL && err == 6);
    CHECK(office_editable_open(path_in(scratch, "noext"), &err) == NULL && err == 6);
    /* old.doc exists, so 6 means that the legacy format itself is refused for editing. The
       document functions do take "doc" as a format: there, unsuitable bytes give the reader's
       error 3 instead. */
    CHECK(office_editable_open(path_in(scratch, "old.doc"), &err) == NULL && err == 6);
    CHECK(office_editable_open(NULL, &err) == NULL && err == 1);
    CHECK(office_editable_open(path_in(scratch, "missing.docx"), &err) == NULL && err == 2);

    err = 99;
    OfficeEditableHandle ed = office_editable_open(path_in(fixtures, "python_docx.docx"), &err);
    CHECK(ed != NULL && err == 0);
    if (ed) {
        /* Failure is -1 because 0 is a valid result. The refused call must also leave the text
           alone: had "python" been removed, the next search for "python-docx" would find nothing. */
        CHECK(office_editable_replace_text(ed, "python", NULL, &err) == -1 && err == 1);
        CHECK(office_editable_replace_text(ed, "python-docx", "C", &err) == 1 && err == 0);
        /* Setting a cell has no meaning in a docx, so well-formed arguments still end in 6. */
        CHECK(office_editable_set_cell(ed, 0, "A1", 1, "x", 0, &err) == 6 && err == 6);
        size_t len = 0;
        CHECK(office_editable_save_to_bytes(ed, NULL, &err) == NULL && err == 1);
        uint8_t* bytes = office_editable_save_to_bytes(ed, &len, &err);
        /* "PK" are the first two bytes of a ZIP file, the container of these formats. */
        CHECK(bytes && err == 0 && len > 4 && bytes[0] == 'P' && bytes[1] == 'K');
        if (bytes) {
            OfficeDocumentHandle doc = office_document_open_from_bytes(bytes, len, "docx", &err);
            /* If reopening fails, text becomes NULL and the check reports it; the two release
               calls below then receive NULL, which they accept. */
            char* text = doc ? office_document_plain_text(doc, &err) : NULL;
            /* Whole-text comparison: "Made by python-docx" with its one match replaced gives
               exactly "Made by C". */
            CHECK(text && strcmp(text, "Made by C") == 0);
            office_kiln_free_string(text);
            office_document_free(doc);
        }
        /* The library needs the length as well as the pointer, so len must still hold the value
           that the save stored. */
        office_kiln_free_bytes(bytes, len);
        /* A second save from the same handle, now to a path, shows that saving to bytes does not
           consume it. */
        CHECK(office_editable_save(ed, path_in(scratch, "edited.docx"), &err) == 0 && err == 0);
        CHECK(office_editable_save(ed, NULL, &err) == 1);
        CHECK(office_editable_save(ed, path_in(scratch, "no/such/dir/x.docx"), &err) == 2);
        /* A directory in the way is an I/O failure too. */
        CHECK(office_editable_save(ed, scratch, &err) == 2 && err == 2);
        office_editable_free(ed);
    }

    size_t len = 0;
    unsigned char* data = read_all(path_in(fixtures, "openpyxl.xlsx"), &len);
    CHECK(office_editable_open_from_bytes(data, 0, "xlsx", &err) == NULL && err == 1);
    CHECK(office_editable_open_from_bytes(data, len, "xls", &err) == NULL && err == 6);
    CHECK(office_editable_open_from_bytes(data, len, "csv", &err) == NULL && err == 6);
    ed = office_editable_open_from_bytes(data, len, "XLSX", &err);
    CHECK(ed != NULL && err == 0);
    if (ed) {
        /* No replacement is made, yet err is 0: a result of 0 is a success, unlike the -1 of a
           failed call. */
        CHECK(office_editable_replace_text(ed, "a", "b", &err) == 0 && err == 0);
        CHECK(office_editable_set_cell(ed, 0, "A1", 4, NULL, 0, &err) == 1 && err == 1);
        /* Type 1 is text and needs a value here, whereas the xlsx writer takes a NULL text as an
           empty one. */
        CHECK(office_editable_set_cell(ed, 0, "A1", 1, NULL, 0, &err) == 1);
        CHECK(office_editable_set_cell(ed, 0, NULL, 0, NULL, 0, &err) == 1);
        /* Only failure is required for a sheet index out of range; the exact code is left open. */
        CHECK(office_editable_set_cell(ed, 40, "A1", 2, NULL, 1.5, &err) != 0);
        /* A save, an edit and a second save: only the second carries the edit. */
        size_t n1 = 0, n2 = 0;
        uint8_t* first = office_editable_save_to_bytes(ed, &n1, &err);
        CHECK(office_editable_set_cell(ed, 0, "Z99", 1, "edited-cell", 0, &err) == 0 && err == 0);
        uint8_t* second = office_editable_save_to_bytes(ed, &n2, &err);
        /* One flag for each save: k = 0 reopens the bytes taken before the edit, k = 1 those taken
           after it. Expecting 0 and 1 proves both that the edit is saved and that the earlier
           buffer is independent of it. */
        int found[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            OfficeDocumentHandle doc = office_document_open_from_bytes(
                k ? second : first, k ? n2 : n1, "xlsx", &err);
            char* text = doc ? office_document_plain_text(doc, &err) : NULL;
            found[k] = text && strstr(text, "edited-cell") != NULL;
            office_kiln_free_string(text);
            office_document_free(doc);
        }
        CHECK(!found[0] && found[1]);
        office_kiln_free_bytes(first, n1);
        office_kiln_free_bytes(second, n2);
        office_editable_free(ed);
    }
    free(data);
    office_editable_free(NULL);
    CHECK(office_editable_replace_text(NULL, "a", "b", &err) == -1 && err == 1);
    /* Functions that return a status give 1 for a NULL handle, while the replacement call above
       gives -1. */
    CHECK(office_editable_set_cell(NULL, 0, "A1", 0, NULL, 0, &err) == 1);
    CHECK(office_editable_save(NULL, "x.docx", &err) == 1);
}

/* Text of a package written to bytes, read back through the document functions. */
static char* text_of_bytes(const uint8_t* bytes, size_t len, const char* format) {
    int err = 99;
    OfficeDocumentHandle d = office_document_open_from_bytes(bytes, len, format, &err);
    if (!d) return NULL;
    char* text = office_document_plain_text(d, &err);
    /* The text outlives its document, so the handle can be released first; the caller frees the
       string with office_kiln_free_string. */
    office_document_free(d);
    return text;
}

/* Building calls on sheets return nothing, so their effect is judged from the finished workbook:
   accepted cells must appear in its text, and the marker words "lost" and "far" from ignored calls
   must not. */
static void test_xlsx_writer(void) {
    int err = 99;
    OfficeXlsxWriterHandle x = office_xlsx_writer_new();
    CHECK(x != NULL);
    /* The result is the zero-based index of the new sheet. A NULL or empty name still adds one, so
       sheets 0, 1 and 2 exist afterwards, and -1 is left for a NULL handle. */
    CHECK(office_xlsx_writer_add_sheet(x, "One") == 0);
    CHECK(office_xlsx_writer_add_sheet(x, NULL) == 1);
    CHECK(office_xlsx_writer_add_sheet(x, "") == 2);
    CHECK(office_xlsx_writer_add_sheet(NULL, "x") == -1);
    /* The argument after the position selects the value: type 1 uses the text and type 2 the
       number, so the other one is passed as NULL or 0. */
    office_xlsx_sheet_set_cell(x, 0, 0, 0, 1, "alpha", 0);
    office_xlsx_sheet_set_cell(x, 0, 0, 1, 2, NULL, 2.5);
    office_xlsx_sheet_set_cell(x, 0, 0, 2, 3, "not a boolean", 1); /* type 3: empty */
    office_xlsx_sheet_set_cell(x, 0, 1, 0, 1, NULL, 0);             /* empty text */
    office_xlsx_sheet_set_cell_styled(x, 0, 2, 3, 1, "styled", 0, true, "FF0000");
    office_xlsx_sheet_set_cell_styled(x, 0, 3, 0, 1, "badfill", 0, false, "red");
    /* Seven digits instead of six. A malformed fill must not cost the cell its content, which the
       search for "badfill2" confirms later. */
    office_xlsx_sheet_set_cell_styled(x, 0, 3, 1, 1, "badfill2", 0, false, "FF00001");
    office_xlsx_sheet_merge_cells(x, 0, 4, 0, 1, 1); /* ignored */
    office_xlsx_sheet_merge_cells(x, 0, 4, 0, 0, 3); /* ignored */
    office_xlsx_sheet_merge_cells(x, 0, 4, 0, 1, 2);
    office_xlsx_sheet_set_column_width(x, 0, 0, 12.0);
    office_xlsx_sheet_set_column_width(x, 0, 0, 20.0);
    /* Out of range: a sheet that does not exist, cells and merges beyond the grid, all ignored
     * without allocating anything. */
    office_xlsx_sheet_set_cell(x, 5, 0, 0, 1, "lost", 0);
    /* 4000000000 still fits an unsigned 32-bit argument but lies far beyond the 1,048,576 rows and
       16,384 columns of an xlsx sheet. */
    office_xlsx_sheet_set_cell(x, 0, 4000000000u, 0, 1, "far", 0);
    office_xlsx_sheet_set_cell(x, 0, 0, 4000000000u, 1, "far", 0);
    office_xlsx_sheet_set_cell_styled(x, 0, 4000000000u, 4000000000u, 1, "far", 0, true, "00FF00");
    office_xlsx_sheet_merge_cells(x, 0, 4000000000u, 0, 2, 2);
    office_xlsx_sheet_merge_cells(x, 0, 0, 0, 4000000000u, 2);
    office_xlsx_sheet_set_column_width(x, 9, 0, 5.0);

    size_t len = 0;
    uint8_t* bytes = office_xlsx_writer_to_bytes(x, &len, &err);
    CHECK(bytes && len > 100 && err == 0 && bytes[0] == 'P' && bytes[1] == 'K');
    char* text = bytes ? text_of_bytes(bytes, len, "xlsx") : NULL;
    CHECK(text && strstr(text, "alpha") && strstr(text, "2.5") && strstr(text, "styled"));
    CHECK(text && strstr(text, "badfill2") && !strstr(text, "lost") && !strstr(text, "far"));
    CHECK(text && !strstr(text, "not a boolean"));
    office_kiln_free_string(text);
    office_kiln_free_bytes(bytes, len);

    /* Save, then the handle stays usable and can be saved again. */
    const char* out = path_in(scratch, "w.xlsx");
    remove(out);
    CHECK(office_xlsx_writer_save(x, out, &err) == 0 && err == 0);
    CHECK(file_exists(out));
    /* Sheet 1 is the one added with a NULL name. Finding its text after the next save shows that
       the handle accepts edits after saving and that the file is replaced. */
    office_xlsx_sheet_set_cell(x, 1, 0, 0, 1, "second", 0);
    CHECK(office_xlsx_writer_save(x, out, &err) == 0);
    text = office_extract_text(out, &err);
    CHECK(text && strstr(text, "second"));
    office_kiln_free_string(text);

    err = 99;
    /* The writers report an unwritable path as 5, where the document and editable handles use 2. */
    CHECK(office_xlsx_writer_save(x, path_in(scratch, "no-such-dir/w.xlsx"), &err) == 5 &&
          err == 5);
    CHECK(office_xlsx_writer_save(NULL, "w.xlsx", &err) == 1 && err == 1);
    CHECK(office_xlsx_writer_save(x, NULL, &err) == 1);
    CHECK(office_xlsx_writer_save(x, "bad\xff.xlsx", &err) == 1);
    /* A marker value: the call with a NULL handle must leave the length untouched. */
    len = 7;
    CHECK(office_xlsx_writer_to_bytes(x, NULL, &err) == NULL && err == 1);
    CHECK(office_xlsx_writer_to_bytes(NULL, &len, &err) == NULL && err == 1 && len == 7);
    office_xlsx_writer_free(x);
    office_xlsx_writer_free(NULL);
    /* NULL handles are ignored by every building function. */
    office_xlsx_sheet_set_cell(NULL, 0, 0, 0, 1, "a", 0);
    office_xlsx_sheet_set_cell_styled(NULL, 0, 0, 0, 1, "a", 0, true, "FF0000");
    office_xlsx_sheet_merge_cells(NULL, 0, 0, 0, 2, 2);
    office_xlsx_sheet_set_column_width(NULL, 0, 0, 1.0);
}

/* Follows the pattern of the xlsx writer test. Only adding a slide returns a result, so titles,
   texts and pictures are checked in the finished presentation. */
static void test_pptx_writer(void) {
    int err = 99;
    static const uint8_t png[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44,
        0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F,
        0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x60,
        0x00, 0x02, 0x00, 0x00, 0x05, 0x00, 0x01, 0xE9, 0xFA, 0xDC, 0xD8, 0x00, 0x00, 0x00, 0x00,
        0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    OfficePptxWriterHandle p = office_pptx_writer_new();
    CHECK(p != NULL);
    office_pptx_writer_set_presentation_size(p, 9144000, 6858000);
    office_pptx_writer_set_presentation_size(NULL, 1, 1);
    /* Slides are numbered from 0 in the order they are added, so only 0 and 1 are valid below;
       calls for slides 7 and 9 must be ignored. */
    CHECK(office_pptx_writer_add_slide(p) == 0);
    CHECK(office_pptx_writer_add_slide(p) == 1);
    CHECK(office_pptx_writer_add_slide(NULL) == -1);
    office_pptx_slide_set_title(p, 0, "First title");
    office_pptx_slide_set_title(p, 0, "Second title"); /* replaces the first */
    office_pptx_slide_add_text(p, 1, "Body text");
    office_pptx_slide_add_text(p, 1, NULL);
    office_pptx_slide_add_text(p, 7, "lost");
    office_pptx_slide_set_title(p, 7, "lost");
    office_pptx_slide_add_image(p, 0, png, sizeof png, "png", 0, 0, 914400, 914400);
    /* The format name is matched without regard to case, but a leading dot, as in the next call,
       makes it unknown. */
    office_pptx_slide_add_image(p, 1, png, sizeof png, "JPEG", 0, 0, 914400, 914400);
    office_pptx_slide_add_image(p, 1, png, sizeof png, ".png", 0, 0, 1, 1); /* ignored */
    office_pptx_slide_add_image(p, 1, png, sizeof png, "bmp", 0, 0, 1, 1);  /* ignored */
    office_pptx_slide_add_image(p, 1, png, 0, "png", 0, 0, 1, 1);           /* ignored */
    office_pptx_slide_add_image(p, 1, NULL, 4, "png", 0, 0, 1, 1);          /* ignored */
    office_pptx_slide_add_image(p, 9, png, sizeof png, "png", 0, 0, 1, 1);  /* ignored */

    size_t len = 0;
    uint8_t* bytes = office_pptx_writer_to_bytes(p, &len, &err);
    CHECK(bytes && err == 0 && len > 100);
    char* text = bytes ? text_of_bytes(bytes, len, "pptx") : NULL;
    CHECK(text && strstr(text, "Second title") && !strstr(text, "First title"));
    CHECK(text && strstr(text, "Body text") && !strstr(text, "lost"));
    office_kiln_free_string(text);
    /* The JPEG picture is stored under the jpeg extension, whatever its bytes. */
    int found_jpeg = 0;
    /* ZIP headers hold entry names uncompressed, so the extension can be searched for in the raw
       bytes. With i + 4 < len the five-byte comparison stays inside the buffer: for len 100 the
       last start is 95, covering bytes 95 to 99. When bytes is NULL the loop does not run. */
    for (size_t i = 0; bytes && i + 4 < len; ++i)
        if (memcmp(bytes + i, ".jpeg", 5) == 0 || memcmp(bytes + i, ".jpg", 4) == 0)
            found_jpeg = 1;
    CHECK(found_jpeg);
    office_kiln_free_bytes(bytes, len);

    const char* out = path_in(scratch, "w.pptx");
    remove(out);
    CHECK(office_pptx_writer_save(p, out, &err) == 0 && err == 0 && file_exists(out));
    CHECK(office_pptx_writer_save(p, path_in(scratch, "no-such-dir/w.pptx"), &err) == 5 &&
          err == 5);
    CHECK(office_pptx_writer_save(NULL, out, &err) == 1 && err == 1);
    CHECK(office_pptx_writer_save(p, NULL, &err) == 1);
    CHECK(office_pptx_writer_to_bytes(p, NULL, &err) == NULL && err == 1);
    office_pptx_writer_free(p);
    office_pptx_writer_free(NULL);
}

static void test_writers(void) {
    int err = 99;
    test_xlsx_writer();
    test_pptx_writer();

    CHECK(office_create_from_markdown(NULL, "docx", "x.docx", &err) == 1 && err == 1);
    CHECK(office_create_from_markdown("# A", NULL, "x.docx", &err) == 1 && err == 1);
    CHECK(office_create_from_markdown("# A", "docx", NULL, &err) == 1 && err == 1);
    CHECK(office_create_from_markdown("# A", "docx", "\xff.docx", &err) == 1);
    {
        /* Names that are not one of the three: 1, and no file is touched. */
        const char* refused[] = {"doc", ".docx", " docx", "xls", "ppt", "pdf", ""};
        /* The target has a valid extension, so each refusal is due to the format argument. An
           unknown name gives 1 here, not the 6 of the opening functions. */
        const char* target = path_in(scratch, "refused.docx");
        remove(target);
        for (size_t i = 0; i < sizeof refused / sizeof refused[0]; ++i) {
            err = 99;
            CHECK(office_create_from_markdown("# A", refused[i], target, &err) == 1 && err == 1);
            CHECK(!file_exists(target));
        }
    }
    CHECK(office_create_from_markdown("# A", "docx", path_in(scratch, "none/m.docx"), &err) == 2 &&
          err == 2);
    {
        /* Every format in any case, and the empty text, give a file that reads back. */
        const char* formats[] = {"DOCX", "xlsx", "PpTx", "docx"};
        /* The arrays are parallel. Creation follows the format argument while reading back follows
           the file's extension, so each name must carry the extension of its format. */
        const char* names[] = {"m1.docx", "m2.xlsx", "m3.pptx", "m4.docx"};
        const char* texts[] = {"# Title\n\nHello **world**\n\n|a|b|\n|-|-|\n|1|2|\n",
                               "# Title\n\nHello world\n", "# Title\n\n- Hello world\n", ""};
        for (size_t i = 0; i < 4; ++i) {
            const char* target = path_in(scratch, names[i]);
            remove(target);
            err = 99;
            CHECK(office_create_from_markdown(texts[i], formats[i], target, &err) == 0 && err == 0);
            char* back = office_extract_text(target, &err);
            CHECK(back && err == 0);
            /* The last text is empty and has no words to find. The two words are searched
               separately because bold markup stands between them in the first text. */
            if (i < 3) CHECK(back && strstr(back, "Hello") && strstr(back, "world"));
            office_kiln_free_string(back);
        }
    }
}

int main(int argc, char** argv) {
    /* A wrong call exits with 2, which keeps it apart from the 1 of failed checks. */
    if (argc < 3) {
        fprintf(stderr, "usage: office_c_test FIXTURE_DIR SCRATCH_DIR\n");
        return 2;
    }
    snprintf(fixtures, sizeof fixtures, "%s", argv[1]);
    snprintf(scratch, sizeof scratch, "%s", argv[2]);
    /* These files must exist before the tests run: they are expected to be refused for their
       format with 6, and an absent file could give 2 instead. */
    write_all(path_in(scratch, "notes.txt"), "plain", 5);
    write_all(path_in(scratch, "noext"), "plain", 5);
    write_all(path_in(scratch, "old.doc"), "plain", 5);
    /* Several tests expect this path to be absent, so a leftover is removed. */
    remove(path_in(scratch, "missing.docx"));

    test_general();
    test_document();
    test_from_bytes();
    test_one_shot();
    test_editable();
    test_writers();
    if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
    /* The count is reduced to 0 or 1, since an exit status may keep only its low 8 bits and 256
       failures would then look like success. */
    return failures ? 1 : 0;
}
