/*
 * Opens a shared library at run time and fills a table of function pointers from its exports,
 * looked up by name. The table is returned only when each lookup succeeded; otherwise the caller
 * gets a message.
 */
#include "office_api.hpp"

#include <dlfcn.h>

namespace kiln {

namespace {

// F is deduced from the table's field, so the field alone fixes the signature. dlsym returns an
// untyped address, and nothing here compares the two: a field must be declared exactly as the
// export is.
template <class F> bool bind(void* lib, const char* name, F& out, std::string& missing) {
    void* sym = dlsym(lib, name);
    if (!sym) {
        missing = name;
        return false;
    }
    out = reinterpret_cast<F>(sym);
    return true;
}

} // namespace

std::expected<OfficeApi, std::string> load_office(const std::string& path) {
    void* lib = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!lib) {
        // dlerror may return null, and a std::string must not be built from null.
        const char* err = dlerror();
        return std::unexpected(err ? std::string(err) : "cannot load " + path);
    }
    OfficeApi api;
    std::string missing;
    // The chain stops at the first failed lookup, so `missing` names that export and later ones
    // are not tried.
    const bool ok =
        bind(lib, "office_document_open", api.document_open, missing) &&
        bind(lib, "office_document_free", api.document_free, missing) &&
        bind(lib, "office_document_format", api.document_format, missing) &&
        bind(lib, "office_document_plain_text", api.plain_text, missing) &&
        bind(lib, "office_document_to_markdown", api.to_markdown, missing) &&
        bind(lib, "office_document_to_html", api.to_html, missing) &&
        bind(lib, "office_document_to_ir_json", api.to_ir_json, missing) &&
        bind(lib, "office_kiln_free_string", api.free_string, missing) &&
        bind(lib, "office_document_save_as", api.save_as, missing) &&
        bind(lib, "office_document_save_warnings", api.save_warnings, missing) &&
        bind(lib, "office_create_from_markdown", api.create_from_markdown, missing) &&
        bind(lib, "office_create_from_markdown_file", api.create_from_markdown_file, missing);
    if (!ok) return std::unexpected(path + ": missing export " + missing);
    return api;
}

std::string office_code_name(int code) {
    switch (code) {
    case OFFICE_ERR_INVALID_ARG: return "invalid argument";
    case OFFICE_ERR_IO: return "I/O error";
    case OFFICE_ERR_PARSE: return "parse error";
    case OFFICE_ERR_INTERNAL: return "internal error";
    case OFFICE_ERR_UNSUPPORTED: return "unsupported format";
    default: return "error";
    }
}

} // namespace kiln
