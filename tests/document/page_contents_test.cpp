// A page's content joined from a /Contents array: streams named more than once, streams that
// fail, and the decompression cap over the whole page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "document/document.hpp"
#include "log.hpp"
#include "support/pdf_builder.hpp"
#include "support/render_fixture.hpp"

namespace pdf_kiln {
namespace {

// Sets the decompression cap for one scope.
class CapScope {
public:
    explicit CapScope(const char* mb) { setenv("PDF_KILN_MAX_DECOMPRESS_MB", mb, 1); }
    ~CapScope() { unsetenv("PDF_KILN_MAX_DECOMPRESS_MB"); }
    CapScope(const CapScope&) = delete;
    CapScope& operator=(const CapScope&) = delete;
};

// A page whose /Contents array is `contents`; object 4 is `body` (flate-compressed), object 5 a
// stream that cannot be decoded, object 6 the short stream "0 g".
std::string contents_pdf(const std::string& contents, const std::string& body) {
    kiln_test::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents [{}] >>",
                            contents));
    b.flate_stream(4, "", body);
    b.stream(5, "/Filter /FlateDecode", "not flate");
    b.stream(6, "", "0 g");
    b.finish_classic();
    return b.str();
}

std::string repeat(const std::string& ref, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += ref + " ";
    return out;
}

TEST(PageContents, RepeatedStreamsAndTheCapOverTheWholePage) {
    const CapScope cap("1");
    const std::string kib100(100 << 10, ' ');
    const std::string kib300(300 << 10, ' ');
    struct Case {
        const char* name;
        std::string contents;
        const std::string* body;
        size_t expected_size;
        bool capped;
    };
    const Case cases[] = {
        // 5 × 100 KiB stays under 1 MiB: every repetition is there.
        {"five repeats", repeat("4 0 R", 5), &kib100, 5 * ((100 << 10) + 1), false},
        // 10 × 300 KiB would be 3 MiB: the page stops at whole parts before the cap.
        {"ten repeats", repeat("4 0 R", 10), &kib300, 3 * ((300 << 10) + 1), true},
        // A short stream between the repeats is joined in order.
        {"interleaved", "4 0 R 6 0 R 4 0 R", &kib100, 2 * ((100 << 10) + 1) + 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = kiln_test::open_pdf(contents_pdf(c.contents, *c.body));
        log::Capture logs;
        auto content = doc->decode_page_contents(0);
        ASSERT_TRUE(content);
        EXPECT_EQ(content->size(), c.expected_size);
        EXPECT_LE(content->size(), size_t(1) << 20);
        EXPECT_EQ(logs.contains("pass the decompression cap"), c.capped);
        for (size_t i = 0; i < content->size(); ++i) {
            const uint8_t ch = (*content)[i];
            ASSERT_TRUE(ch == ' ' || ch == '\n' || ch == '0' || ch == 'g') << "at " << i;
        }
    }
}

TEST(PageContents, AStreamNamedTwiceIsDecodedOnce) {
    // A stream that fails is skipped with one warning however often the page names it; the
    // streams around it still join.
    auto doc = kiln_test::open_pdf(contents_pdf(repeat("5 0 R", 6) + "6 0 R", " "));
    log::Capture logs;
    auto content = doc->decode_page_contents(0);
    ASSERT_TRUE(content);
    EXPECT_EQ(std::string(content->begin(), content->end()), "0 g\n");
    EXPECT_EQ(logs.count(log::Level::Warn, "Failed to decode content stream element"), 1u);
}

} // namespace
} // namespace pdf_kiln
