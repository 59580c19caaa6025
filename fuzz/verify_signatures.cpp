// Fuzzes signature verification: the input is a signed document, whose signature dictionaries
// (byte ranges, CMS containers, names and dates) are listed and then checked against the
// file's bytes, the way getSignatures and verifySignatures read them.
#include <cstddef>
#include <cstdint>

#include "document/open_from_bytes.hpp"
#include "quiet_logs.hpp"
#include "signatures/listing.hpp"
#include "signatures/verification.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pdf_kiln;
    quiet_logs();
    auto doc = open_document_from_bytes(Bytes(data, data + size));
    if (!doc) return 0;
    (void)signatures::list_signature_infos(**doc);
    (void)signatures::summarize_signatures(**doc);
    (void)signatures::verify_signatures(**doc);
    return 0;
}
