#include "util/libre2.hpp"

#include "kiln_sonames.hpp"
#include "util/shared_library.hpp"

namespace pdf_kiln::util {

const char* const kLibre2Soname = KILN_SONAME_RE2;

std::unique_ptr<const Libre2> load_libre2(const char* soname) {
    return load_function_table<Libre2>(soname, [](void* handle, Libre2& table) {
        bool complete = true;
#define KILN_LIBRE2_RESOLVE(member, symbol, ...)                                                   \
    complete = resolve_function(handle, symbol, table.member) && complete;
        KILN_LIBRE2_FUNCTIONS(KILN_LIBRE2_RESOLVE)
#undef KILN_LIBRE2_RESOLVE
        return complete;
    });
}

const Libre2& re2_library() {
    // Never freed: lane threads may still match while static destructors run at exit.
    static const Libre2* const table = load_libre2(kLibre2Soname).release();
    return require_library(table, kLibre2Unavailable, kLibre2Soname);
}

// The functions the engine's RE2 calls reach, under the library's own symbol names (the first
// declaration gives each its name; the definitions below keep it). Each passes its arguments on
// unchanged, the object first for a member function, as the platform's C++ calling convention
// does.
namespace re2_entries {

#define KILN_LIBRE2_ENTRY(member, symbol, result, ...) result member(__VA_ARGS__) __asm__(symbol);
KILN_LIBRE2_FUNCTIONS(KILN_LIBRE2_ENTRY)
#undef KILN_LIBRE2_ENTRY

void construct(re2::RE2* self, const char* pattern) {
    re2_library().construct(self, pattern);
}

void construct_with_options(re2::RE2* self, const re2::StringPiece& pattern,
                            const re2::RE2::Options& options) {
    re2_library().construct_with_options(self, pattern, options);
}

// Only reached for an object that a constructor above built, so the library is loaded.
void destroy(re2::RE2* self) {
    re2_library().destroy(self);
}

bool match(const re2::RE2* self, const re2::StringPiece& text, size_t start, size_t end,
           re2::RE2::Anchor anchor, re2::StringPiece* groups, int count) {
    return re2_library().match(self, text, start, end, anchor, groups, count);
}

bool partial_match_n(const re2::StringPiece& text, const re2::RE2& re,
                     const re2::RE2::Arg* const* args, int count) {
    return re2_library().partial_match_n(text, re, args, count);
}

bool find_and_consume_n(re2::StringPiece* input, const re2::RE2& re,
                        const re2::RE2::Arg* const* args, int count) {
    return re2_library().find_and_consume_n(input, re, args, count);
}

int global_replace(std::string* text, const re2::RE2& re, const re2::StringPiece& rewrite) {
    return re2_library().global_replace(text, re, rewrite);
}

std::string quote_meta(const re2::StringPiece& unquoted) {
    return re2_library().quote_meta(unquoted);
}

bool parse_string_piece(const char* text, size_t n, re2::StringPiece* out) {
    return re2_library().parse_string_piece(text, n, out);
}

bool parse_string(const char* text, size_t n, std::string* out) {
    return re2_library().parse_string(text, n, out);
}

} // namespace re2_entries

} // namespace pdf_kiln::util
