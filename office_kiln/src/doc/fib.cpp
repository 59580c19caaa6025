/*
 * Picks fixed-offset little-endian fields out of the stream once its length and identifier pass;
 * encryption is only reported here, and DocDocument::read turns it into an error.
 */
#include "doc/fib.hpp"

#include <fmt/format.h>

#include "cfb/text.hpp"

namespace office_kiln::doc {

using cfb::le16;
using cfb::le32;

namespace {

constexpr uint16_t kEncryptedFlag = 0x0100;
constexpr uint16_t kWhichTableFlag = 0x0200;

} // namespace

std::expected<Fib, DocError> Fib::parse(std::span<const uint8_t> b) {
    if (b.size() < 68)
        return std::unexpected(DocError::invalid_fib(
            fmt::format("WordDocument stream too short: {} bytes", b.size())));
    const uint16_t ident = le16(b, 0);
    if (ident != 0xA5EC && ident != 0xA5DC)
        return std::unexpected(
            DocError::invalid_fib(fmt::format("unknown wIdent: 0x{:04X}", ident)));
    const uint16_t flags = le16(b, 10);
    Fib f;
    f.encrypted = (flags & kEncryptedFlag) != 0;
    f.n_fib = le16(b, 2);
    f.which_table_stream = (flags & kWhichTableFlag) != 0;
    // A 100-byte stream fills the counts up to ccp_edn and leaves ccp_txbx at 0.
    auto field = [&](size_t at) -> uint32_t { return b.size() >= at + 4 ? le32(b, at) : 0; };
    f.ccp_text = field(0x4C);
    f.ccp_ftn = field(0x50);
    f.ccp_hdd = field(0x54);
    f.ccp_mcr = field(0x58);
    f.ccp_atn = field(0x5C);
    f.ccp_edn = field(0x60);
    f.ccp_txbx = field(0x64);
    // 426 is 0x1A6 + 4, so both values are read or neither; DocDocument::read fails on a zero
    // lcb_clx.
    if (b.size() >= 426) {
        f.fc_clx = le32(b, 0x1A2);
        f.lcb_clx = le32(b, 0x1A6);
    }
    return f;
}

} // namespace office_kiln::doc
