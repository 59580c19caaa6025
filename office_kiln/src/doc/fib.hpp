// The File Information Block at the start of a Word binary document's "WordDocument" stream:
// the few fields the text reader needs (which table stream, where the piece table lies, how
// long the main text is).
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "lib/errors.hpp"

namespace office_kiln::doc {

struct Fib {
    uint32_t fc_clx = 0;
    uint32_t lcb_clx = 0;
    uint32_t ccp_text = 0;
    uint32_t ccp_ftn = 0;
    uint32_t ccp_hdd = 0;
    uint32_t ccp_mcr = 0;
    uint32_t ccp_atn = 0;
    uint32_t ccp_edn = 0;
    uint32_t ccp_txbx = 0;
    uint16_t n_fib = 0;
    bool which_table_stream = false; // true: "1Table", false: "0Table"
    // The document is encrypted or obfuscated: its text is ciphertext and cannot be read
    // without the password.
    bool encrypted = false;

    // Fails on a stream shorter than 68 bytes and on an unknown identifier. Fields the stream
    // is too short to hold are 0.
    static std::expected<Fib, DocError> parse(std::span<const uint8_t> word_document);
};

} // namespace office_kiln::doc
