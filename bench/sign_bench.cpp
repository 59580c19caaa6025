// Streamed signing of large files.
//
// Whole process, processor time (user + system) of the child on both sides:
//   BM_SignWholeProcess/kiln/<MiB>     `kiln call sign` with a PKCS#12 key store, the source
//                                      streamed in and the signed file streamed out
//   BM_SignWholeProcess/pdfsig/<MiB>   `pdfsig -add-signature` with the same key in an NSS
//                                      database: the same work (an invisible signature appended
//                                      to the same file)
// The files are written here (pages with distinct incompressible streams) and joined by
// `qpdf --empty --pages`, so the signed source is a qpdf-written file. Peak memory is not taken
// here (a child spawned from this large process inherits its high-water mark): the figures come
// from running the two commands on their own under /usr/bin/time -v.
//
// In process:
//   BM_SignStreamed/<MiB>              sign_streamed over an in-memory source into a sink that
//                                      drops the bytes: the engine's part of the kiln figure
#include <benchmark/benchmark.h>

#include "child_cpu.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstring>
#include <map>
#include <random>

#include "host/sign.hpp"
#include "log.hpp"
#include "support/mem_stream.hpp"
#include "support/pdf_builder.hpp"
#include "support/signature_peers.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A file of about `mib` MiB: one page per MiB, each with its own MiB of incompressible bytes.
const std::string& big_file(int mib) {
    static std::map<int, std::string> made;
    static kiln_test::TempDir dir;
    if (auto it = made.find(mib); it != made.end()) return it->second;
    kiln_test::PdfBuilder b;
    std::string kids;
    for (int i = 0; i < mib; ++i) kids += fmt::format("{} 0 R ", 3 + 2 * i);
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, mib));
    std::mt19937_64 random(42);
    std::string data(size_t{1} << 20, '\0');
    for (int i = 0; i < mib; ++i) {
        const auto page = static_cast<uint32_t>(3 + 2 * i);
        for (size_t k = 0; k < data.size(); k += 8) {
            const uint64_t v = random();
            std::memcpy(data.data() + k, &v, 8);
        }
        b.object(page, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                                   "/Contents {} 0 R >>",
                                   page + 1));
        b.stream(page + 1, "", data);
    }
    b.finish_classic();
    const std::string raw = dir.file(fmt::format("raw-{}.pdf", mib));
    const std::string joined = dir.file(fmt::format("joined-{}.pdf", mib));
    kiln_test::write_file(raw, b.str());
    kiln_test::run_command("qpdf --empty --pages " + raw + " -- " + joined);
    fs::remove(raw);
    return made[mib] = joined;
}

using kiln_bench::run_child;

void BM_SignWholeProcess(benchmark::State& state, bool kiln) {
    const kiln_test::SigningKeys* keys = kiln_test::signing_keys();
    if (!keys || !kiln_test::have_tool("qpdf") || (!kiln && !kiln_test::have_tool("pdfsig"))) {
        state.SkipWithError("openssl, qpdf or pdfsig missing");
        return;
    }
    const std::string& in = big_file(static_cast<int>(state.range(0)));
    kiln_test::TempDir out_dir;
    const std::string out = out_dir.file("signed.pdf");
    const std::string db = "sql:" + keys->path("nss");
    if (!kiln) {
        // Makes the NSS database once (and checks that pdfsig signs with it).
        if (!kiln_test::pdfsig_sign(*keys, in, out, "bench")) {
            state.SkipWithError("pdfsig cannot sign");
            return;
        }
    }
    const std::vector<std::string> argv =
        kiln ? std::vector<std::string>{(fs::read_symlink("/proc/self/exe").parent_path() / "kiln")
                                            .string(),
                                        "call",
                                        "sign",
                                        "certificate:bytes=@" + keys->path("leaf.p12"),
                                        "certificatePassword=pw",
                                        fmt::format("sourceLength:i64={}", fs::file_size(in)),
                                        "--in",
                                        in,
                                        "--out",
                                        out}
             : std::vector<std::string>{"pdfsig", "-nssdir",     db, "-add-signature",
                                        "-nick",  "Jane Signer", in, out};
    for (auto _ : state) {
        fs::remove(out);
        auto cpu = run_child(argv);
        if (!cpu) {
            state.SkipWithError("the command failed");
            return;
        }
        state.SetIterationTime(*cpu);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(in)));
}

class NullWriter final : public pdf_kiln::WriteSeek {
public:
    std::expected<size_t, pdf_kiln::IoError> write(std::span<const uint8_t> data) override {
        return data.size();
    }
    std::expected<void, pdf_kiln::IoError> flush() override { return {}; }
    std::expected<uint64_t, pdf_kiln::IoError> seek(pdf_kiln::SeekPos) override { return 0; }
};

void BM_SignStreamed(benchmark::State& state) {
    const kiln_test::SigningKeys* keys = kiln_test::signing_keys();
    if (!keys) {
        state.SkipWithError("openssl missing");
        return;
    }
    pdf_kiln::log::set_max_level(pdf_kiln::log::Level::Error);
    const auto bytes = kiln_test::read_file(big_file(static_cast<int>(state.range(0))));
    pdf_kiln::signatures::SigningConfig config;
    config.credentials =
        *pdf_kiln::signatures::SigningCredentials::from_pkcs12(keys->bytes("leaf.p12"), "pw");
    for (auto _ : state) {
        state.PauseTiming(); // the reader's own copy of the file is not the signing's cost
        kiln_test::MemoryReadSeek reader(bytes);
        state.ResumeTiming();
        NullWriter writer;
        auto s =
            pdf_kiln::host::sign_streamed(reader, writer, bytes.size(), config, config.credentials);
        if (!s) {
            state.SkipWithError(s.error().message().c_str());
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

} // namespace

BENCHMARK_CAPTURE(BM_SignWholeProcess, kiln, true)
    ->Arg(20)
    ->Arg(200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_SignWholeProcess, pdfsig, false)
    ->Arg(20)
    ->Arg(200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_SignStreamed)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
