// Lane throughput, driven through the exports as the interface drives them:
//   BM_OpenDispose/N      10,000 opens and disposes of one small document, over N lanes
//   BM_OpenDistinct/N     opens and disposes of eight different 200-page documents (object
//                         streams), each lane opening its own, over N lanes; with 1 lane the
//                         one lane opens all eight in turn. The ratio of N=8 to N=1 is the
//                         lanes' scaling (2 and 4 show its course on a machine whose other
//                         load leaves fewer than eight processors free); `cores` tells the
//                         machine's processor count, `cores_busy` how many the process kept busy
//                         (processor time over wall time) and `cpu_ms_per_open` the processor time
//                         each open cost. BM_OpenDistinct/N/0 runs the same without the brief
//                         watch before each hand-over's sleep.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/host.hpp"
#include "host/native/wake_word.hpp"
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

// A document of `pages` pages with its objects in object streams; `seed` makes each one
// different (page sizes, titles).
std::vector<uint8_t> packed_pdf(int pages, int seed) {
    std::string pdf = "%PDF-1.7\n";
    std::vector<std::pair<uint32_t, size_t>> direct; // number, offset
    std::vector<std::pair<uint32_t, std::string>> members;
    members.push_back({1, "<< /Type /Catalog /Pages 2 0 R >>"});
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += std::to_string(3 + i) + " 0 R ";
    members.push_back(
        {2, "<< /Type /Pages /Count " + std::to_string(pages) + " /Kids [" + kids + "] >>"});
    for (int i = 0; i < pages; ++i)
        members.push_back(
            {static_cast<uint32_t>(3 + i),
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(500 + seed) + " " +
                 std::to_string(700 + i % 50) +
                 "] /Resources << /Font << /F1 9999 0 R >> >> /Contents 9998 0 R >>"});
    // Object streams of 50 members each, stored (no filter) to keep the set-up short.
    uint32_t next = static_cast<uint32_t>(3 + pages);
    std::vector<std::pair<uint32_t, uint32_t>> where; // member -> stream
    std::vector<std::pair<uint32_t, uint16_t>> index_in;
    for (size_t start = 0; start < members.size(); start += 50) {
        const uint32_t stream = next++;
        std::string header, body;
        uint16_t k = 0;
        for (size_t m = start; m < std::min(members.size(), start + 50); ++m, ++k) {
            header += std::to_string(members[m].first) + " " + std::to_string(body.size()) + " ";
            body += members[m].second + "\n";
            where.push_back({members[m].first, stream});
            index_in.push_back({members[m].first, k});
        }
        direct.push_back({stream, pdf.size()});
        const std::string data = header + body;
        pdf += std::to_string(stream) + " 0 obj\n<< /Type /ObjStm /N " + std::to_string(k) +
               " /First " + std::to_string(header.size()) + " /Length " +
               std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\n";
    }
    // A classic table cannot name compressed entries: a cross-reference stream (type 1 and 2
    // entries, 1 + 4 + 2 bytes each, stored).
    const uint32_t xref_num = next++;
    const size_t xref_at = pdf.size();
    direct.push_back({xref_num, xref_at});
    std::string rows(static_cast<size_t>(xref_num + 1) * 7, '\0');
    auto put = [&](uint32_t n, uint8_t type, uint32_t a, uint16_t b) {
        char* r = rows.data() + static_cast<size_t>(n) * 7;
        r[0] = static_cast<char>(type);
        for (int k = 0; k < 4; ++k) r[1 + k] = static_cast<char>(a >> (24 - 8 * k));
        r[5] = static_cast<char>(b >> 8);
        r[6] = static_cast<char>(b);
    };
    for (const auto& [n, at] : direct) put(n, 1, static_cast<uint32_t>(at), 0);
    for (size_t m = 0; m < where.size(); ++m)
        put(where[m].first, 2, where[m].second, index_in[m].second);
    pdf += std::to_string(xref_num) + " 0 obj\n<< /Type /XRef /Size " +
           std::to_string(xref_num + 1) + " /W [1 4 2] /Root 1 0 R /Info << /Title (Doc " +
           std::to_string(seed) + ") >> /Length " + std::to_string(rows.size()) + " >>\nstream\n" +
           rows + "\nendstream\nendobj\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
    return {pdf.begin(), pdf.end()};
}

double process_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

constexpr int kDistinct = 8;
constexpr int kOpensPerDocument = 40;

void BM_OpenDistinct(benchmark::State& state) {
    const int lanes = static_cast<int>(state.range(0));
    const bool watching = state.range(1) != 0;
    kiln::Host host(kiln_test::static_engine_api());
    host.watch_answers(watching);
    pdf_kiln::host::native::set_hand_over_watching(watching);
    std::vector<std::vector<uint8_t>> docs;
    for (int d = 0; d < kDistinct; ++d) docs.push_back(packed_pdf(200, d));
    std::vector<uint64_t> ids;
    std::vector<std::unique_ptr<kiln::ReadBuffer>> sources;
    for (int d = 0; d < kDistinct; ++d)
        sources.push_back(host.read_buffer(kiln::memory_source(docs[d])));
    for (int i = 0; i < lanes; ++i) ids.push_back(host.spawn_lane());
    const double cpu_before = process_cpu_seconds();
    const auto wall_before = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::vector<std::thread> clients;
        std::atomic<bool> ok{true};
        for (int i = 0; i < lanes; ++i) {
            clients.emplace_back([&, i] {
                // Lane i opens documents i, i + lanes, ...: every document the same number of
                // times whatever the lane count.
                for (int d = i; d < kDistinct; d += lanes) {
                    const kiln::ReaderArg reader{sources[d].get(), true, std::nullopt};
                    for (int k = 0; k < kOpensPerDocument; ++k) {
                        auto opened =
                            host.call(ids[i], kiln::Request("open"), std::span(&reader, 1));
                        if (!opened || !opened->ok() || opened->i32("pageCount") != 200) {
                            ok = false;
                            return;
                        }
                        (void)host.call(
                            ids[i],
                            kiln::Request("docDispose").i32("handleId", *opened->i32("handleId")));
                    }
                    host.api().lane_channel_release(ids[i], sources[d]->address());
                }
            });
        }
        for (auto& t : clients) t.join();
        if (!ok) state.SkipWithError("open or docDispose failed");
    }
    const double opens = static_cast<double>(state.iterations() * kDistinct * kOpensPerDocument);
    state.SetItemsProcessed(state.iterations() * kDistinct * kOpensPerDocument);
    size_t reads = 0;
    for (const auto& s : sources) reads += s->requests();
    state.counters["reads_per_open"] = static_cast<double>(reads) / opens;
    state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
    // The whole process's processor time per open: flat from 1 to 8 lanes means the lanes do
    // not get in each other's way, whatever share of the machine they get.
    const double cpu = process_cpu_seconds() - cpu_before;
    state.counters["cpu_ms_per_open"] = cpu * 1000 / opens;
    // Processors the process actually kept busy: on a shared machine 8 lanes may get far fewer
    // than 8, and the throughput ratio can only reach this figure.
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wall_before;
    state.counters["cores_busy"] = wall.count() > 0 ? cpu / wall.count() : 0;
    for (uint64_t id : ids) host.api().lane_kill(id);
    pdf_kiln::host::native::set_hand_over_watching(false);
}

// The second argument turns the brief watch before each hand-over's sleep on (1) or off (0).
BENCHMARK(BM_OpenDistinct)
    ->ArgsProduct({{1, 2, 4, 8}, {1, 0}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_OpenDispose)
    ->Arg(1)
    ->Arg(8)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
