// Real-world streams decoded by us and by qpdf: for a sample of the corpus, qpdf lists every
// stream twice (raw, and with the general filters decoded); wherever qpdf removed the filters,
// our chain must give the same bytes from the raw data.
#include <cstdio>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "support/hex.hpp"
#include <nlohmann/json.hpp>

#include "decoders/filter_chain.hpp"
#include "log.hpp"
#include "support/corpus.hpp"

namespace pdf_kiln::decoders {
namespace {

using nlohmann::json;

// The command runs through the shell and its standard output is read to the end. Once the pipe is
// open, pclose runs as its deleter, which waits for the child but drops its exit status. So
// nullopt means only that popen failed; a command that fails by itself yields whatever it printed,
// perhaps nothing.
std::optional<std::string> run_capture(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return std::nullopt;
    std::string out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe.get())) > 0) out.append(buf, n);
    return out;
}

// The shell's exit status gives the answer, and the static keeps it, so the process is started
// only once.
bool have_qpdf() {
    static const bool present = std::system("qpdf --version >/dev/null 2>&1") == 0;
    return present;
}


// qpdf's JSON form of a value back to an object; references become Reference objects.
Object from_json(const json& v) {
    if (v.is_null()) return Object::null();
    if (v.is_boolean()) return Object::boolean(v.get<bool>());
    // Must come before is_number, which also holds for integers: a Predictor of 12 turned into a
    // real would be ignored by DecodeParams.
    if (v.is_number_integer()) return Object::integer(v.get<int64_t>());
    if (v.is_number()) return Object::real(v.get<double>());
    if (v.is_array()) {
        Array a;
        for (const auto& e : v) a.push_back(from_json(e));
        return Object::array(std::move(a));
    }
    if (v.is_object()) {
        Dictionary d;
        // Names keep their slash in the JSON, while Dictionary keys go without it: "/Filter"
        // becomes "Filter".
        for (const auto& [k, e] : v.items()) d.insert(k.substr(1), from_json(e));
        return Object::dictionary(std::move(d));
    }
    const std::string s = v.get<std::string>();
    if (s.starts_with("/")) return Object::name(s.substr(1));
    unsigned id = 0, gen = 0;
    char r = 0;
    // All three conversions must succeed: "12 0 R" gives 12, 0 and 'R', while "12 0" stops after
    // two and stays a string.
    if (std::sscanf(s.c_str(), "%u %u %c", &id, &gen, &r) == 3 && r == 'R')
        return Object::reference(id, static_cast<uint16_t>(gen));
    return Object::string(s);
}

// Gives the object map at one decode level, or nullopt when the output is empty or not of the
// expected shape; the caller then skips the file.
std::optional<json> qpdf_objects(const std::filesystem::path& file, const char* level) {
    auto out = run_capture(fmt::format("qpdf --json=2 --json-key=qpdf --json-stream-data=inline "
                                       "--decode-level={} '{}' - 2>/dev/null",
                                       level, file.string()));
    if (!out || out->empty()) return std::nullopt;
    // The false turns exceptions off, so malformed output comes back as a discarded value.
    json j = json::parse(*out, nullptr, false);
    if (j.is_discarded() || !j.contains("qpdf") || j["qpdf"].size() < 2) return std::nullopt;
    // The first element is a header; the second maps object keys, and "trailer", to their values.
    return j["qpdf"][1];
}

TEST(DecodersCorpus, StreamsMatchQpdf) {
    if (!have_qpdf()) GTEST_SKIP() << "qpdf not installed";
    std::vector<std::filesystem::path> files;
    for (const auto& f : kiln_test::corpus_files("pdf", {".pdf"}))
        if (std::filesystem::file_size(f) < 1500 * 1024) files.push_back(f);
    if (files.empty()) GTEST_SKIP() << "no sample corpus";
    // Spreads the picks over the sorted-out files: 200 files give a step of 5 and 40 picks, 79
    // give a step of 1 and 79 picks. Below 40 the division gives 0, and without the max the loop
    // would never advance.
    const size_t step = std::max<size_t>(1, files.size() / 40);

    log::set_max_level(log::Level::Error);
    size_t compared = 0;
    std::vector<std::string> mismatches;
    for (size_t i = 0; i < files.size(); i += step) {
        auto raw = qpdf_objects(files[i], "none");
        auto decoded = qpdf_objects(files[i], "generalized");
        if (!raw || !decoded) continue;
        // The chain is called without a decryptor, so encrypted files can't be compared.
        if (raw->contains("trailer") && (*raw)["trailer"]["value"].contains("/Encrypt")) continue;
        for (const auto& [key, entry] : raw->items()) {
            if (!entry.contains("stream") || !decoded->contains(key)) continue;
            const json& theirs = (*decoded)[key]["stream"];
            // A Filter entry still present means qpdf left the data encoded, so it offers nothing
            // to compare with.
            if (theirs["dict"].contains("/Filter") || !theirs.contains("data")) continue;
            const Object dict = from_json(entry["stream"]["dict"]);
            const Object* filter = dict.as_dict()->get("Filter");
            // Nothing here resolves references, so filters or parameters kept in another object
            // are skipped.
            if (!filter || filter->is_reference()) continue;
            const Object* parms = dict.as_dict()->get("DecodeParms");
            if (parms && parms->is_reference()) continue;
            // from_object yields a single set of parameters, which can't stand for one set per
            // filter.
            if (parms && parms->as_array() && parms->as_array()->size() > 1) continue;

            const Bytes input = kiln_test::base64_decode(entry["stream"]["data"].get<std::string>());
            auto ours =
                decode_filter_chain(input, filter_names(*filter), DecodeParams::from_object(parms));
            const Bytes expected = kiln_test::base64_decode(theirs["data"].get<std::string>());
            ++compared;
            // An error from our chain counts as a mismatch too, with its message in place of
            // "different bytes".
            if (!ours || *ours != expected)
                mismatches.push_back(
                    fmt::format("{} {}: {}", files[i].filename().string(), key,
                                ours ? "different bytes" : ours.error().message()));
        }
    }
    log::set_max_level(log::Level::Warn);
    EXPECT_TRUE(mismatches.empty())
        << fmt::format("{} of {} streams differ, first: {}", mismatches.size(), compared,
                       mismatches.empty() ? "" : mismatches[0]);
    // Goes into the test report, where it tells how many streams the result rests on.
    RecordProperty("streams_compared", static_cast<int>(compared));
}

} // namespace
} // namespace pdf_kiln::decoders
