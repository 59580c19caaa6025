// Helpers shared by the decoder tests: data from independent encoders (zlib) and the fixture
// files made by tests/fixtures/decoders/make_fixtures.py.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <zlib.h>

#include "object.hpp"
#include "support/bytes.hpp"

namespace kiln_test {

using pdf_kiln::Bytes;
using pdf_kiln::ByteView;

// Deflate data from zlib itself: with the zlib wrapper, or raw (window bits -15).
inline Bytes deflate_bytes(ByteView in, bool zlib_wrapper = true, int level = 6) {
    z_stream s{};
    if (deflateInit2(&s, level, Z_DEFLATED, zlib_wrapper ? 15 : -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    Bytes out(deflateBound(&s, static_cast<uLong>(in.size())));
    s.next_in = const_cast<Bytef*>(in.data());
    s.avail_in = static_cast<uInt>(in.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}
inline Bytes deflate_bytes(std::string_view in, bool zlib_wrapper = true) {
    return deflate_bytes(ByteView(reinterpret_cast<const uint8_t*>(in.data()), in.size()),
                         zlib_wrapper);
}

inline std::filesystem::path fixture_path(const std::string& name) {
    return std::filesystem::path(KILN_SOURCE_DIR) / "tests" / "fixtures" / "decoders" / name;
}

inline Bytes read_fixture(const std::string& name) {
    std::ifstream f(fixture_path(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Sets (or unsets, with nullopt) an environment variable for the life of the guard.
class EnvGuard {
public:
    EnvGuard(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~EnvGuard() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

} // namespace kiln_test
