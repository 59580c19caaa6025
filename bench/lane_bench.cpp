// Lane throughput: 10,000 small documents opened from a read stream and disposed again, on one
// lane and spread over eight, driven through the exports as the interface drives them.
#include <benchmark/benchmark.h>

#include <string>
#include <thread>
#include <vector>

#include "host/host.hpp"
#include "support/static_engine.hpp"

namespace {

constexpr int kDocuments = 10000;

// A one-page document with a classic cross-reference table.
std::vector<uint8_t> small_pdf() {
    std::string pdf = "%PDF-1.7\n";
    std::vector<size_t> offsets;
    auto obj = [&](const std::string& body) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    obj("<< /Type /Catalog /Pages 2 0 R >>");
    obj("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    obj("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    obj("<< /Title (Bench) /Producer (kiln) >>");
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t off : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) +
           " /Root 1 0 R /Info 4 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return {pdf.begin(), pdf.end()};
}

// Opens and disposes `count` documents one after another on `lane`; false on any failure.
bool open_and_dispose(kiln::Host& host, uint64_t lane, kiln::ReadBuffer& source, int count) {
    const kiln::ReaderArg reader{&source, true, std::nullopt};
    for (int i = 0; i < count; ++i) {
        auto opened = host.call(lane, kiln::Request("open"), std::span(&reader, 1));
        if (!opened || !opened->ok()) return false;
        auto disposed =
            host.call(lane, kiln::Request("docDispose").i32("handleId", *opened->i32("handleId")));
        if (!disposed || !disposed->ok()) return false;
    }
    host.api().lane_channel_release(lane, source.address());
    return true;
}

void BM_OpenDispose(benchmark::State& state) {
    const int lanes = static_cast<int>(state.range(0));
    kiln::Host host(kiln_test::static_engine_api());
    const std::vector<uint8_t> pdf = small_pdf();
    std::vector<uint64_t> ids;
    std::vector<std::unique_ptr<kiln::ReadBuffer>> sources;
    for (int i = 0; i < lanes; ++i) {
        ids.push_back(host.spawn_lane());
        sources.push_back(host.read_buffer(kiln::memory_source(pdf)));
    }
    for (auto _ : state) {
        std::vector<std::thread> clients;
        std::atomic<bool> ok{true};
        for (int i = 0; i < lanes; ++i) {
            const int share = kDocuments / lanes + (i < kDocuments % lanes ? 1 : 0);
            clients.emplace_back([&, i, share] {
                if (!open_and_dispose(host, ids[i], *sources[i], share)) ok = false;
            });
        }
        for (auto& t : clients) t.join();
        if (!ok) state.SkipWithError("open or docDispose failed");
    }
    state.SetItemsProcessed(state.iterations() * kDocuments);
    size_t reads = 0;
    for (const auto& s : sources) reads += s->requests();
    state.counters["reads_per_open"] =
        static_cast<double>(reads) / static_cast<double>(state.iterations() * kDocuments);
    for (uint64_t id : ids) host.api().lane_kill(id);
}

BENCHMARK(BM_OpenDispose)
    ->Arg(1)
    ->Arg(8)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
