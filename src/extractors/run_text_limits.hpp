// The text bounds a page's extraction run starts with. They are kMaxRunTextBytes and
// kMaxRunChars; tests lower them, since a page that reaches the real ones takes megabytes of
// text to build.
#pragma once

#include <cstddef>

namespace pdf_kiln::extractors {

struct RunTextLimits {
    size_t bytes = 0; // UTF-8 bytes of span text
    size_t chars = 0; // character records
};

RunTextLimits run_text_limits();
// Sets the bounds page runs start with; zeros restore the defaults. Nothing in the engine
// calls it; tests do.
void set_run_text_limits_override(size_t bytes, size_t chars);

} // namespace pdf_kiln::extractors
