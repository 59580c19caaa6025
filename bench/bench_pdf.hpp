// The document a text benchmark reads.
#pragma once

#include <cstdlib>

#include "object.hpp"
#include "support/tools.hpp"

namespace kiln_bench {

// The PDF file named by the environment variable `env` when it is set, else the document
// `make` writes, so a run can be repeated on a real file without rebuilding.
template <class Make> pdf_kiln::Bytes named_pdf_or(const char* env, Make make) {
    if (const char* path = std::getenv(env); path && *path) {
        const auto file = kiln_test::read_file(path);
        return pdf_kiln::Bytes(file.begin(), file.end());
    }
    return make();
}

} // namespace kiln_bench
