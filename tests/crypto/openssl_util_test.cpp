// libcrypto is opened on first use: the loader refuses what it cannot complete, an unencrypted
// document is opened and read without loading it (nor libzip, which would pull it in), and an
// encrypted one loads it and decrypts.
#include "crypto/openssl_util.hpp"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include "core/libzip.hpp"
#include "host/host.hpp"
#include "support/loaded_engine.hpp"
#include "support/page_fixture.hpp"
#include "support/tools.hpp"

namespace pdf_kiln::crypto {
namespace {

using kiln::Request;

bool is_loaded(const char* soname) {
    void* h = ::dlopen(soname, RTLD_NOW | RTLD_NOLOAD);
    if (h) ::dlclose(h);
    return h != nullptr;
}

TEST(LibcryptoLoader, RefusesMissingOrIncompleteLibraries) {
    EXPECT_EQ(ossl::load_libcrypto("libkiln-no-such-library.so.0"), nullptr);
    // Loads, but has none of the functions.
    EXPECT_EQ(ossl::load_libcrypto("libz.so.1"), nullptr);
    EXPECT_NE(ossl::load_libcrypto(ossl::kLibcryptoSoname), nullptr);
}

std::vector<uint8_t> text_page() {
    kiln_test::PageDoc d;
    const uint32_t font = d.add(kiln_test::helvetica());
    d.page("BT /F1 12 Tf 72 700 Td (Plain words) Tj ET",
           fmt::format("<< /Font << /F1 {} 0 R >> >>", font));
    return d.bytes();
}

// Opens `pdf` on a fresh lane and answers its plain text.
std::string open_and_extract(const std::vector<uint8_t>& pdf) {
    kiln::Host host{kiln_test::loaded_engine()};
    const uint64_t lane = host.spawn_lane();
    auto source = host.read_buffer(kiln::memory_source(pdf));
    const kiln::ReaderArg reader{source.get(), true, std::nullopt};
    std::string text;
    if (auto open = host.call(lane, Request("open"), std::span(&reader, 1)); !open) {
        ADD_FAILURE() << open.error();
    } else if (!open->ok()) {
        ADD_FAILURE() << open->message;
    } else {
        auto a = host.call(lane, Request("extract").i32("handleId", *open->i32("handleId")));
        if (a && a->ok()) text = a->str("text").value_or("");
        EXPECT_TRUE(a && a->ok());
        auto r = host.call(lane, Request("render").i32("handleId", *open->i32("handleId")));
        EXPECT_TRUE(r && r->ok());
    }
    host.api().lane_channel_release(lane, source->address());
    host.api().lane_kill(lane);
    for (int i = 0; i < 5000 && host.api().lane_live_count() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return text;
}

TEST(LibcryptoLoader, UnencryptedDocumentIsReadWithoutLoadingIt) {
    // Run alone (as ctest runs each case), nothing has loaded either library yet; run with
    // other tests in one process, an earlier test may have.
    if (is_loaded(ossl::kLibcryptoSoname) || is_loaded(office_kiln::core::kLibzipSoname))
        GTEST_SKIP() << "an earlier test in this process loaded libcrypto or libzip";
    EXPECT_EQ(open_and_extract(text_page()), "Plain words");
    EXPECT_FALSE(is_loaded(ossl::kLibcryptoSoname));
    EXPECT_FALSE(is_loaded(office_kiln::core::kLibzipSoname));
}

TEST(LibcryptoLoader, EncryptedDocumentLoadsItAndDecrypts) {
    if (!kiln_test::have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed";
    kiln_test::TempDir dir;
    const auto plain = text_page();
    kiln_test::write_file(dir / "in.pdf", std::string(plain.begin(), plain.end()));
    for (const char* args : {"'' owner 128 --use-aes=y", "'' owner 256"}) {
        const auto r =
            kiln_test::run_command(std::string("qpdf --encrypt ") + args + " -- " +
                                   kiln_test::shell_quote((dir / "in.pdf").string()) + " " +
                                   kiln_test::shell_quote((dir / "out.pdf").string()));
        ASSERT_EQ(r.status, 0) << args;
        EXPECT_EQ(open_and_extract(kiln_test::read_file(dir / "out.pdf")), "Plain words") << args;
    }
    EXPECT_TRUE(is_loaded(ossl::kLibcryptoSoname));
}

} // namespace
} // namespace pdf_kiln::crypto
