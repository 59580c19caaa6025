// Cost of the security handler's hot paths: the revision 6 password hash (run up to three
// times per password tried), per-object key derivation, and string/stream decryption.
#include <benchmark/benchmark.h>

#include "crypto/provider.hpp"
#include "encryption/algorithms.hpp"
#include "encryption/handler.hpp"
#include "encryption/write_handler.hpp"

namespace {

using namespace pdf_kiln;
using namespace pdf_kiln::encryption;

// Password hashing, key derivation and decryption are timed separately on fixed inputs. The
// decryption benchmark prepares its own ciphertext with the key the handler needs for one object,
// then decrypts it repeatedly through the handler and reports plaintext bytes per second.
void BM_R6Hash(benchmark::State& state) {
    const Bytes password(static_cast<size_t>(state.range(0)), 'p');
    const Bytes salt(8, 1), u48(48, 2);
    for (auto _ : state) benchmark::DoNotOptimize(compute_r6_hash(password, salt, u48));
}
BENCHMARK(BM_R6Hash)->Arg(8)->Arg(127);

void BM_ObjectKey(benchmark::State& state) {
    const Bytes file_key(16, 3);
    uint32_t n = 0;
    // The number changes on each iteration, so no two successive calls derive the same key.
    for (auto _ : state) benchmark::DoNotOptimize(object_key(file_key, ++n, 0, true));
}
BENCHMARK(BM_ObjectKey);

void BM_Decrypt(benchmark::State& state) {
    const auto alg = static_cast<Algorithm>(state.range(0));
    SecurityHandler h;
    h.algorithm = alg;
    h.key = Bytes(alg == Algorithm::Aes256 ? 32 : 16, 7);
    // AES-256 uses the file key directly; the other algorithms derive a key from it. The pair 5, 0
    // must match the one given to h.decrypt below, or the handler would derive another key than
    // the one used to encrypt.
    const Bytes key =
        alg == Algorithm::Aes256 ? *h.key : *object_key(*h.key, 5, 0, alg == Algorithm::Aes128);
    const Bytes stored =
        *encrypt_with_key(alg, key, Bytes(static_cast<size_t>(state.range(1)), 'x'));
    for (auto _ : state) benchmark::DoNotOptimize(h.decrypt(stored, 5, 0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(1));
}
BENCHMARK(BM_Decrypt)
    ->Args({static_cast<int>(Algorithm::Rc4_128), 64})
    ->Args({static_cast<int>(Algorithm::Rc4_128), 1 << 20})
    ->Args({static_cast<int>(Algorithm::Aes128), 64})
    ->Args({static_cast<int>(Algorithm::Aes128), 1 << 20})
    ->Args({static_cast<int>(Algorithm::Aes256), 1 << 20});

} // namespace
