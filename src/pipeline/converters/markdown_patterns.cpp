#include "pipeline/converters/markdown_patterns.hpp"

#include <stdexcept>
#include <string>

#include "util/no_destroy.hpp"

namespace pdf_kiln::pipeline::converters {

namespace {

// Unicode White_Space as members of a bracket class: the separators, TAB to CR, and NEL.
#define KILN_WS_CHARS "\\p{Z}\\t\\n\\x{0B}\\f\\r\\x{85}"
#define KILN_WS "[" KILN_WS_CHARS "]"

const re2::RE2& checked(util::NoDestroy<re2::RE2>& holder) {
    // A fixed pattern that does not compile is a bug in this file, not a property of input.
    if (!holder->ok()) throw std::logic_error("bad Markdown pattern: " + holder->pattern());
    return holder.get();
}

} // namespace

const re2::RE2& url_pattern() {
    static util::NoDestroy<re2::RE2> re("(https?://[^" KILN_WS_CHARS "<>\\[\\]]*[^" KILN_WS_CHARS
                                        "<>\\[\\].,!?;:])");
    return checked(re);
}

const re2::RE2& email_pattern() {
    static util::NoDestroy<re2::RE2> re("([a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\\.[a-zA-Z]{2,})");
    return checked(re);
}

const re2::RE2& bold_split_inner_pattern() {
    static util::NoDestroy<re2::RE2> re("\\*\\*(\\p{Lu})" KILN_WS
                                        "+(\\p{Ll}+\\p{Lu}\\p{Ll}*)" KILN_WS "+(\\p{Ll}+)\\*\\*");
    return checked(re);
}

const re2::RE2& bold_split_tail_pattern() {
    static util::NoDestroy<re2::RE2> re("\\*\\*(\\p{Lu})" KILN_WS
                                        "+(\\p{Ll}+\\p{Lu}\\p{Ll}*)\\*\\*" KILN_WS "*(\\p{Ll}+)");
    return checked(re);
}

const re2::RE2& numeric_heading_pattern() {
    static util::NoDestroy<re2::RE2> re("^(#{1,2})" KILN_WS
                                        "+([$£€]?\\p{Nd}[\\p{Nd},.:\\-/]*" KILN_WS
                                        "*(?:%|K|M|B|days|day|hrs|hr|min|sec)?)" KILN_WS "*$");
    return checked(re);
}

} // namespace pdf_kiln::pipeline::converters
