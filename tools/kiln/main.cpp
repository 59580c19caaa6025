// kiln: the command-line host of the engine.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include <fmt/format.h>

#include "parser.hpp"

namespace {

using namespace pdf_kiln;

int usage() {
    std::fputs("usage: kiln objects FILE\n", stderr);
    return 2;
}

bool read_file(const char* path, Bytes& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

inline bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// Finds every "N G obj" header by scanning and parses the object after it.
int objects(const char* path) {
    Bytes data;
    if (!read_file(path, data)) {
        std::fprintf(stderr, "kiln: cannot read %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    std::map<std::string, size_t> kinds;
    size_t parsed = 0, failed = 0, stream_bytes = 0;
    const ByteView all(data);
    for (size_t i = 0; i + 3 <= data.size(); ++i) {
        if (std::memcmp(&data[i], "obj", 3) != 0) continue;
        // Walk back over "G " and "N " to the start of the header.
        size_t j = i;
        auto back_ws = [&] { while (j > 0 && is_pdf_whitespace(data[j - 1])) --j; };
        auto back_digits = [&] { size_t k = j; while (j > 0 && is_digit(data[j - 1])) --j; return k != j; };
        back_ws();
        if (j == i || !back_digits()) continue;
        back_ws();
        if (!back_digits()) continue;
        if (j > 0 && !is_pdf_whitespace(data[j - 1])) continue;
        auto r = parse_object(all.subspan(i + 3));
        if (!r) {
            ++failed;
            continue;
        }
        ++parsed;
        ++kinds[std::string(r->second.type_name())];
        if (const Stream* s = r->second.as_stream()) stream_bytes += s->data->size();
    }
    fmt::print("file: {}\nbytes: {}\nobjects parsed: {}\nobjects failed: {}\n", path, data.size(), parsed,
               failed);
    for (const auto& [k, n] : kinds) fmt::print("  {}: {}\n", k, n);
    fmt::print("raw stream bytes: {}\n", stream_bytes);
    return failed == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "objects") == 0) return objects(argv[2]);
    return usage();
}
