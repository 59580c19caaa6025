// The fixed regular expressions of the Markdown converter, each compiled once per process on
// first use and then shared read-only by every lane thread. White space and digits are spelled
// as Unicode classes: the patterns read Unicode text, and RE2's \s and \d are ASCII only.
#pragma once

#include <re2/re2.h>

namespace pdf_kiln::pipeline::converters {

const re2::RE2& url_pattern();              // a web address, without trailing punctuation
const re2::RE2& email_pattern();            // an e-mail address
const re2::RE2& bold_split_inner_pattern(); // "**T itleCase word**"
const re2::RE2& bold_split_tail_pattern();  // "**A bcDef** gh"
const re2::RE2& numeric_heading_pattern();  // "# 45%", "## $1,200"

} // namespace pdf_kiln::pipeline::converters
