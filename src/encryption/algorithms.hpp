// Password algorithms of the standard security handler: checking user and owner passwords,
// deriving the file key (revisions 2-4, ISO 32000-1 7.6.3.3-4; revisions 5 and 6, ISO 32000-2),
// and the values the write side needs.
#pragma once

#include <optional>

#include "encryption/handler.hpp"
#include "error.hpp"
#include "object.hpp"

namespace pdf_kiln::encryption {

// The 32-byte padding string of ISO 32000-1, Algorithm 2.
extern const uint8_t kPasswordPadding[32];

// Key length in bytes from /Length, else from /V. Cuts use min(n, 16).
size_t key_length(const EncryptDict& dict);

// True with the key stored in the handler when the password is the user or owner password;
// false when it is neither (the handler is unchanged).
Result<bool> authenticate_password(SecurityHandler& handler, ByteView password);
// The same check without logging a failure: for the empty password tried when a document is
// opened, which files with a user password refuse without being at fault.
Result<bool> try_password(SecurityHandler& handler, ByteView password);

// The file key when `password` is the user password. Every internal error counts as no match.
std::optional<Bytes> check_user_password(ByteView password, ByteView U, ByteView O, int32_t P,
                                         ByteView file_id, int32_t R, size_t n,
                                         bool encrypt_metadata, std::optional<ByteView> UE);

// Algorithm 2 (revisions 2-4): the file key of min(n, 16) bytes.
Result<Bytes> compute_file_key(ByteView password, ByteView O, int32_t P, ByteView file_id,
                               int32_t R, size_t n, bool encrypt_metadata);

// Algorithm 5: /U of revisions 3 and 4.
Result<Bytes> compute_u_r3_r4(ByteView key, ByteView file_id);

// SASLprep (RFC 4013) of a UTF-8 password; other bytes, and texts SASLprep refuses, unchanged.
Bytes prepare_r6_password(ByteView password);

// At most 127 bytes, never splitting a UTF-8 sequence.
Bytes cut_r6_password(Bytes prepared);

// ISO 32000-2 Algorithm 2.B: a 32-byte hash of the cut password, an 8-byte salt and the
// extra string (the 48-byte /U, or empty).
Bytes compute_r6_hash(ByteView password, ByteView salt, ByteView extra);

// Algorithm 3: /O for writing.
Result<Bytes> compute_o_value(ByteView owner_password, ByteView user_password, int32_t R, size_t n);
// Algorithm 4 (R 2) or 5 (R 3, 4): /U for writing.
Result<Bytes> compute_u_value(ByteView key, ByteView file_id, int32_t R);

// Random bytes from the active provider.
Result<Bytes> random_bytes(size_t count);

} // namespace pdf_kiln::encryption
