// libpdf_kiln.so of this build, loaded with dlopen once per test process, as the interface
// loads it.
#pragma once

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "host/engine_api.hpp"

namespace kiln_test {

inline const std::string& engine_library_path() {
    static const std::string path = std::string(KILN_BINARY_DIR) + "/libpdf_kiln.so";
    return path;
}

inline const kiln::EngineApi& loaded_engine() {
    static const kiln::EngineApi api = [] {
        auto loaded = kiln::load_engine(engine_library_path());
        if (!loaded) {
            ADD_FAILURE() << loaded.error();
            std::abort();
        }
        return *loaded;
    }();
    return api;
}

} // namespace kiln_test
