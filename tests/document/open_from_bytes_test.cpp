// Documents opened from bytes in memory keep exactly those bytes; a failed opening reports the
// opening's own error.
#include <gtest/gtest.h>

#include "document/open_from_bytes.hpp"
#include "support/page_fixture.hpp"

namespace {

TEST(OpenFromBytes, TheDocumentKeepsTheBytesItWasOpenedFrom) {
    kiln_test::PageDoc d;
    d.page("", "");
    const auto bytes = d.bytes();
    auto doc = pdf_kiln::open_document_from_bytes(bytes);
    ASSERT_TRUE(doc);
    EXPECT_EQ((*doc)->raw_bytes(), bytes);
    EXPECT_EQ(*(*doc)->page_count(), 1u);
}

TEST(OpenFromBytes, AFailedOpeningReturnsItsError) {
    const pdf_kiln::Bytes junk{'n', 'o', 't', ' ', 'a', ' ', 'p', 'd', 'f'};
    auto direct = pdf_kiln::PdfDocument::open(pdf_kiln::PdfSource::memory(junk));
    auto doc = pdf_kiln::open_document_from_bytes(junk);
    ASSERT_FALSE(doc);
    ASSERT_FALSE(direct);
    EXPECT_EQ(doc.error().message(), direct.error().message());
}

} // namespace
