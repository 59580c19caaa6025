// The office exports of libpdf_kiln.so as the host reaches them: looked up with dlopen, as the
// interface calls them.
#pragma once

#include <expected>
#include <string>

#include "office_kiln.h"

namespace kiln {

struct OfficeApi {
    OfficeDocumentHandle (*document_open)(const char*, int*) = nullptr;
    void (*document_free)(OfficeDocumentHandle) = nullptr;
    const char* (*document_format)(OfficeDocumentHandle) = nullptr;
    char* (*plain_text)(OfficeDocumentHandle, int*) = nullptr;
    char* (*to_markdown)(OfficeDocumentHandle, int*) = nullptr;
    char* (*to_html)(OfficeDocumentHandle, int*) = nullptr;
    char* (*to_ir_json)(OfficeDocumentHandle, int*) = nullptr;
    void (*free_string)(char*) = nullptr;
    int32_t (*save_as)(OfficeDocumentHandle, const char*, int*) = nullptr;
    char* (*save_warnings)(OfficeDocumentHandle, int*) = nullptr;
    int32_t (*create_from_markdown)(const char*, const char*, const char*, int*) = nullptr;
    int32_t (*create_from_markdown_file)(const char*, const char*, const char*, int*) = nullptr;
};

// Loads the library at `path` (kept loaded for the life of the process) and looks the office
// exports up; the dynamic loader's message on failure.
std::expected<OfficeApi, std::string> load_office(const std::string& path);

// The name of an office error code ("invalid argument", "I/O error", …).
std::string office_code_name(int code);

} // namespace kiln
