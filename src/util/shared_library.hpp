// Libraries that only some documents or operations need (OpenSSL for encrypted files, libzip for
// office packages, the image codecs, the font libraries, colour management) are opened on first
// use instead of being linked: loading and relocating them costs more than opening a small PDF,
// and most processes never call them.
#pragma once

#include <bit>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace pdf_kiln::util {

// Opens `soname` with its symbols kept local; null when it cannot be loaded. The handle is
// meant to stay open for the rest of the process.
void* open_shared_library(const char* soname);

// Closes a library whose function table could not be completed.
void close_shared_library(void* handle);

// The address of `name` in `handle`, null when the library lacks it.
void* find_shared_symbol(void* handle, const char* name);

// Stores the function `name` of `handle` into `slot`; false when the library lacks it.
template <class F> bool resolve_function(void* handle, const char* name, F& slot) {
    static_assert(std::is_pointer_v<F> && std::is_function_v<std::remove_pointer_t<F>>);
    static_assert(sizeof(F) == sizeof(void*));
    void* const address = find_shared_symbol(handle, name);
    slot = std::bit_cast<F>(address);
    return address != nullptr;
}

// Opens `soname` and fills a table of its functions with `resolve(handle, table)`, which answers
// whether every one was found; null, with the library closed again, when it cannot be loaded or
// lacks one.
template <class Table, class Resolve>
std::unique_ptr<const Table> load_function_table(const char* soname, Resolve resolve) {
    void* const handle = open_shared_library(soname);
    if (!handle) return nullptr;
    auto table = std::make_unique<Table>();
    if (!resolve(handle, *table)) {
        close_shared_library(handle);
        return nullptr;
    }
    return table;
}

// What an operation throws when a library it cannot work without fails to load. Such work has
// no answer of its own to give (a decoder, a matcher or a character test deep inside a loop):
// the operation ends as a failed one, the lane and the office interface turning the exception
// into their failure answer, with "<what> (<file name>)" in the log.
class LibraryUnavailable : public std::runtime_error {
public:
    LibraryUnavailable(const char* what, const char* soname)
        : std::runtime_error(std::string(what) + " (" + soname + ")") {}
};

// The loaded `table`, or LibraryUnavailable when it could not be loaded.
template <class Table>
const Table& require_library(const Table* table, const char* what, const char* soname) {
    if (!table) throw LibraryUnavailable(what, soname);
    return *table;
}

} // namespace pdf_kiln::util

// For a library's function table, written as a list macro `X(name) X(name)...`: a member per
// function, of the function's own type ...
#define KILN_LIBRARY_MEMBER(name) decltype(&::name) name = nullptr;
// ... and its resolution, inside the `resolve` of `load_function_table` (with a `bool complete`
// in scope). The symbol looked up is the name after macro expansion: a library that versions its
// symbols through its headers (ICU's u_charType is u_charType_72) is found by the name its
// headers give the function.
#define KILN_LIBRARY_RESOLVE(name)                                                                 \
    complete =                                                                                     \
        ::pdf_kiln::util::resolve_function(handle, KILN_LIBRARY_SYMBOL(name), table.name) &&       \
        complete;
#define KILN_LIBRARY_SYMBOL(name) KILN_LIBRARY_STRINGIZE(name)
#define KILN_LIBRARY_STRINGIZE(name) #name
// A library's function table `Upper` (a member per function of the list macro FUNCTIONS), the
// file name it is opened by (`k<Upper>Soname`, as the build found it), `load_<lower>(soname)`
// (opens and resolves the whole table; null when the library cannot be loaded or lacks any
// function; each call builds a new table) and `<lower>()`, the process's table, loaded by the
// first caller (concurrent first callers wait for it), kept to the end of the process and null
// when the library is not available.
#define KILN_LIBRARY_DECLARATIONS(lower, Upper, FUNCTIONS)                                         \
    struct Upper {                                                                                 \
        FUNCTIONS(KILN_LIBRARY_MEMBER)                                                             \
    };                                                                                             \
    extern const char* const k##Upper##Soname;                                                     \
    std::unique_ptr<const Upper> load_##lower(const char* soname);                                 \
    const Upper* lower();

// The definitions of `load_<lower>` and `<lower>()` declared above.
#define KILN_LIBRARY_LOADER(lower, Upper, FUNCTIONS)                                               \
    std::unique_ptr<const Upper> load_##lower(const char* soname) {                                \
        return ::pdf_kiln::util::load_function_table<Upper>(soname,                                \
                                                            [](void* handle, Upper& table) {       \
                                                                bool complete = true;              \
                                                                FUNCTIONS(KILN_LIBRARY_RESOLVE)    \
                                                                return complete;                   \
                                                            });                                    \
    }                                                                                              \
    /* Never freed: lane threads may still use it while static destructors run at exit. */         \
    const Upper* lower() {                                                                         \
        static const Upper* const table = load_##lower(k##Upper##Soname).release();                \
        return table;                                                                              \
    }
