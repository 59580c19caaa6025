// Fuzzes signing a document: the input is the file to sign, whose trailer, cross-reference
// data, catalog and form the signing step reads to append its revision. Inputs of even size
// are signed in memory, those of odd size through the streamed path that reads the source
// through a stream and writes the signed file to another. When signing succeeds, the signed
// file is opened and its signatures verified, as a reader of it would.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "document/open_from_bytes.hpp"
#include "host/sign.hpp"
#include "quiet_logs.hpp"
#include "signatures/container.hpp"
#include "signatures/sign_bytes.hpp"
#include "signatures/verification.hpp"
#include "signing_identity.hpp"
#include "support/mem_stream.hpp"

namespace {

using namespace pdf_kiln;
namespace sig = signatures;

void verify(Bytes signed_file) {
    if (auto doc = open_document_from_bytes(std::move(signed_file)))
        (void)sig::verify_signatures(**doc);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quiet_logs();
    sig::SigningConfig config;
    config.credentials = fuzz_signing_identity();
    config.reason = "fuzz";
    if (size % 2 == 0) {
        const sig::SignatureProducer producer = [](const sig::SigningConfig& c, ByteView covered) {
            return sig::build_signed_data(c, covered);
        };
        auto signed_file = sig::sign_bytes(ByteView(data, size), config, producer);
        if (signed_file) verify(std::move(signed_file->file));
    } else {
        kiln_test::MemoryReadSeek reader(Bytes(data, data + size));
        kiln_test::CollectingWriter writer;
        if (host::sign_streamed(reader, writer, size, config, config.credentials))
            verify(std::move(writer.bytes));
    }
    return 0;
}
