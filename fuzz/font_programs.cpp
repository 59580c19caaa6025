// Fuzzes the font-program readers: the TrueType cmap reader, the CFF encoding and charset
// readers, the Type 1 encoding scanner and the cmap/hmtx rebuilders. Inputs that look like a
// bare CFF program are also tried inside a minimal OpenType wrapper.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fonts/cff_encoding.hpp"
#include "fonts/cmap_injector.hpp"
#include "fonts/truetype_cmap.hpp"
#include "fonts/type1_encoding.hpp"
#include "quiet_logs.hpp"

namespace {

void read_cff(pdf_kiln::ByteView program) {
    using namespace pdf_kiln::fonts;
    (void)parse_cff_builtin_encoding(program);
    (void)cff_builtin_code_to_gid(program);
    (void)cff_code_to_gid(program, FontEncoding::standard("StandardEncoding"),
                          {{65, "B"}, {66, "space"}});
    (void)cff_code_to_gid(program, FontEncoding::standard("MacRomanEncoding"), {});
    (void)cff_code_to_gid(program, FontEncoding::custom_map({}), {});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pdf_kiln;
    using namespace pdf_kiln::fonts;
    quiet_logs();
    const ByteView in(data, size);

    if (auto cmap = parse_truetype_cmap(in)) {
        for (const auto& [glyph, ch] : cmap->glyph_to_char)
            if (ch > 0x10FFFF) std::abort();
    }
    read_cff(in);
    if (auto table = find_cff_table(in)) {
        if (table->data() < in.data() || table->data() + table->size() > in.data() + in.size())
            std::abort();
    }
    if (size > 0 && data[0] == 1) read_cff(wrap_cff_in_opentype(in));
    (void)parse_type1_builtin_encoding(in);

    if (auto rebuilt = inject_cmap_table(in, {{0x41, 1}, {0x42, 2}, {0xE000, 3}})) {
        if (!parse_truetype_cmap(*rebuilt)) std::abort(); // our own output must read back
    }
    (void)rewrite_hmtx_table(in, {{1, 500}, {2, 65535}});
    return 0;
}
