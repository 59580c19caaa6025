// Signing a whole PDF file held in memory: the input stays untouched and one incremental
// revision is appended (signature dictionary, invisible signature field, updated catalog,
// cross-reference section, trailer), whose /Contents receives the producer's container.
#pragma once

#include <functional>
#include <string>

#include "error.hpp"
#include "object.hpp"
#include "signatures/byterange.hpp"
#include "signatures/credentials.hpp"

namespace pdf_kiln::signatures {

// Given the configuration and the covered bytes, answers the DER signature container.
using SignatureProducer = std::function<Result<Bytes>(const SigningConfig&, ByteView covered)>;

struct SignedFile {
    Bytes file;
    Bytes signature; // the container written into /Contents
};

Result<SignedFile> sign_bytes(ByteView document, const SigningConfig& config,
                              const SignatureProducer& producer);

// The four values, each right-aligned in ten characters, written over the first /ByteRange
// placeholder of `dict`; fails when a value needs more than ten digits.
Status fill_byte_range(std::string& dict, const ByteRange& range);

} // namespace pdf_kiln::signatures
