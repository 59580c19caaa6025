#include "core/libzip.hpp"

#include <gtest/gtest.h>

namespace office_kiln::core {
namespace {

TEST(LibzipLoader, RefusesMissingOrIncompleteLibraries) {
    EXPECT_EQ(load_libzip("libkiln-no-such-library.so.0"), nullptr);
    // Loads, but has none of the functions.
    EXPECT_EQ(load_libzip("libz.so.1"), nullptr);
    EXPECT_NE(load_libzip(kLibzipSoname), nullptr);
}

} // namespace
} // namespace office_kiln::core
