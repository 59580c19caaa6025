// The `sign` operation: a PDF that the request streams in (or brings as bytes) signed with the
// request's key store or PEM files, and the streamed signed revision, which never holds the
// whole file in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "error.hpp"
#include "host/native/lane.hpp"
#include "read_seek.hpp"
#include "signatures/credentials.hpp"
#include "write_seek.hpp"

namespace pdf_kiln::host {

std::vector<uint8_t> handle_sign(HandlerContext& ctx);

// Copies the `source_length` bytes of `reader` to `writer` and appends one signed revision. The
// source is read as a document through the reader; every check is made, and the container
// built, before the first byte is written.
Status sign_streamed(ReadSeek& reader, WriteSeek& writer, uint64_t source_length,
                     const signatures::SigningConfig& config,
                     const signatures::SigningCredentials& credentials);

// The signature dictionary of the streamed revision, with the /ByteRange and /Contents
// placeholders; /Name is the common name of the certificate's subject.
std::string build_streamed_sig_dict(const signatures::SigningConfig& config, uint32_t number,
                                    const signatures::SigningCredentials& credentials);

// Lower-case hexadecimal, two digits a byte.
std::string hex_lower(ByteView bytes);

} // namespace pdf_kiln::host
