/*
 * Checks how a PDF document finds its catalog, counts its pages and looks them up by index, using
 * small PDFs built in memory. A test composes objects with a builder, finishes the file with a
 * classic table or a cross-reference stream, opens it, and compares results, error texts and
 * logged messages with fixed expectations. Pages carry a /Mark number, so a test can tell which
 * page an index gave. Much of the code compares two routes to the same page, the search by /Count
 * and the walk over the tree, and reads the document's caches directly to see what each route
 * keeps. The builder must be finished before it is opened, and a log capture counts only what is
 * logged after it starts.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <thread>

#include "document/document.hpp"
#include "log.hpp"
#include "support/lane_stack.hpp"
#include "support/pdf_builder.hpp"
#include "support/print.hpp"

namespace pdf_kiln {
namespace {

using kiln_test::BuilderSection;
using kiln_test::PdfBuilder;

// Opens the finished builder's bytes from memory. A failed open is recorded as a test failure but
// does not stop the test, because EXPECT does not return; the caller gets a null pointer and has
// to check it with ASSERT_TRUE before using the document.
std::unique_ptr<PdfDocument> open_builder(const PdfBuilder& b) {
    auto doc = PdfDocument::open(PdfSource::memory(b.data()));
    // The streamed error is evaluated only when the expectation fails, so error() is not called on
    // a document that opened.
    EXPECT_TRUE(doc) << doc.error();
    return doc ? std::move(*doc) : nullptr;
}

// Catalog 1 -> Pages 2 with the given kids; further objects as given.
PdfBuilder tree(const std::string& root_extra,
                const std::vector<std::pair<uint32_t, std::string>>& objects) {
    // The builder is returned unfinished, so the caller can still choose how to finish it. Numbers
    // 1 and 2 are taken here and must not appear in the object list. The /Kids array, and a /Count
    // if wanted, have to come in through root_extra.
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages " + root_extra + " >>");
    for (const auto& [n, body] : objects) b.object(n, body);
    return b;
}

// Gives -1 for an object that is not a dictionary or has no integer /Mark. The tests use marks
// from 0 upward, so -1 cannot match an expected page.
int64_t page_marker(const Object& page) {
    const Dictionary* d = page.as_dict();
    return d && d->get_integer("Mark") ? *d->get_integer("Mark") : -1;
}

using kiln_test::on_lane_sized_stack;

TEST(Catalog, Forms) {
    PdfBuilder direct;
    kiln_test::add_simple_pages(direct, 1);
    direct.finish_classic(BuilderSection().set_root("<< /Type /Catalog >>"));
    auto d = open_builder(direct);
    ASSERT_TRUE(d);
    auto c = d->catalog();
    // The open rebuilt the table (no /Root reference), and the rebuild kept this trailer's /Root.
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().text(), "/Root is not a reference");

    // No /Root anywhere and the catalog inside an object stream: the rebuild finds it there.
    PdfBuilder packed;
    packed.object_stream(10, {{7, "<< /Type /Catalog /Pages 2 0 R >>"},
                              {2, "<< /Type /Pages /Kids [] /Count 0 >>"}});
    packed.finish_xref_stream(11, BuilderSection().set_root(""));
    auto p = open_builder(packed);
    ASSERT_TRUE(p);
    EXPECT_EQ(trailer_root_ref(p->trailer()), (ObjectRef{7, 0}));
    auto cat = p->catalog();
    ASSERT_TRUE(cat) << cat.error();
    EXPECT_EQ(p->page_count().value(), 0u);

    // The same with a stream that does not say it is an object stream: the rebuild cannot use
    // it, and the catalog is found by the object search over the table.
    std::string untyped = packed.str();
    const size_t type = untyped.find("/Type /ObjStm");
    // The 13 characters are overwritten with 13 spaces, so the file keeps its length and the byte
    // offsets in the cross-reference stream still point at their objects. A shorter replacement
    // would move everything behind it.
    untyped.replace(type, 13, std::string(13, ' '));
    auto u = PdfDocument::open(PdfSource::memory(Bytes(untyped.begin(), untyped.end())));
    ASSERT_TRUE(u);
    // Started after the open, so the message counted below comes from the catalog lookup and not
    // from opening the file.
    log::Capture cap;
    auto ucat = (*u)->catalog();
    ASSERT_TRUE(ucat) << ucat.error();
    EXPECT_EQ(cap.count(log::Level::Info, "Catalog discovered by object scan: 7 0 obj"), 1u);
    EXPECT_EQ((*u)->page_count().value(), 0u);
}

// Runs page_count() over one tree of three leaves with different /Count entries. An accepted
// /Count is returned as written, even 0 with three pages present; a refused one gives way to a
// tree scan, which finds 3.
TEST(PageCount, CountAndFallbacks) {
    struct Case {
        std::string count;
        uint64_t expected;
        // Null means that the log is not checked for this case.
        const char* warning;
    };
    // The limits work in two steps. 12 is below 8388607 but more than the handful of objects in
    // the file, so it is refused for that; 10000000 and -1 fail the range check itself. A real
    // number such as 3.0 is not taken as an integer, although its value is whole.
    const Case cases[] = {
        {"/Count 3", 3, nullptr},
        {"/Count 0", 0, nullptr},
        {"/Count 12", 3, "/Count 12 exceeds total objects"},
        {"/Count -1", 3,
         "/Count value -1 is unreasonable (max 8388607), falling back to tree scan"},
        {"/Count 10000000", 3, "/Count value 10000000 is unreasonable (max 8388607)"},
        {"/Count 3.0", 3,
         "Failed to get page count from /Count: Invalid PDF: /Count is not an integer"},
        {"", 3,
         "Failed to get page count from /Count: Invalid PDF: Page tree missing /Count entry"},
    };
    for (const Case& c : cases) {
        PdfBuilder b =
            tree("/Kids [3 0 R 4 0 R 5 0 R] " + c.count,
                 {{3, "<< /Type /Page >>"}, {4, "<< /Type /Page >>"}, {5, "<< /Type /Page >>"}});
        b.finish_classic();
        auto doc = open_builder(b);
        ASSERT_TRUE(doc);
        log::Capture cap;
        EXPECT_EQ(doc->page_count().value(), c.expected) << c.count;
        if (c.warning) {
            EXPECT_EQ(cap.count(log::Level::Warn, c.warning), 1u) << c.count;
        }
    }
}

// Separates a page count that fails from one that falls to zero. The outcome depends on whether
// /Pages is a reference, and on whether the document is encrypted when that reference leads to
// nothing.
TEST(PageCount, Failures) {
    // /Pages given directly fails both ways; the /Count error is returned.
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages << /Type /Pages /Count 1 >> >>");
    b.finish_classic();
    auto doc = open_builder(b);
    ASSERT_TRUE(doc);
    log::Capture cap;
    auto n = doc->page_count();
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().text(), "/Pages is not a reference");
    EXPECT_EQ(cap.count(log::Level::Error, "Both methods failed"), 1u);

    // An encrypted document whose page-tree root reads as Null.
    PdfBuilder e;
    // Object 2 is not written in this file, so the /Pages reference has no object behind it and
    // resolves to Null.
    e.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    e.object(3, "<< /Filter /Standard /V 1 /R 2 >>");
    e.finish_classic(BuilderSection().set_extra("/Encrypt 3 0 R"));
    auto enc = open_builder(e);
    ASSERT_TRUE(enc);
    EXPECT_EQ(enc->page_count().error().kind(), PdfErrorKind::EncryptedPdf);
    // The same root in a document without encryption: 0 pages and a warning.
    PdfBuilder plain;
    plain.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    plain.finish_classic();
    auto pl = open_builder(plain);
    ASSERT_TRUE(pl);
    log::Capture cap2;
    EXPECT_EQ(pl->page_count().value(), 0u);
    EXPECT_EQ(cap2.count(log::Level::Warn,
                         "Page tree root is Null (expected Dictionary), treating as 0 pages"),
              1u);
}

TEST(PageTree, CyclesAndDepth) {
    // A /Kids array that holds its own Pages node.
    PdfBuilder b = tree("/Kids [3 0 R 2 0 R 4 0 R] /Count 99",
                        {{3, "<< /Type /Page /Mark 0 >>"}, {4, "<< /Type /Page /Mark 1 >>"}});
    b.finish_classic();
    auto doc = open_builder(b);
    ASSERT_TRUE(doc);
    log::Capture cap;
    // The scan takes no notice of /Count 99. It counts objects 3 and 4 and skips the second
    // meeting with node 2, which gives 2.
    EXPECT_EQ(doc->count_pages_by_tree_scan().value(), 2u);
    EXPECT_EQ(
        cap.count(log::Level::Warn, "Circular reference in page tree at object 2 0 R, skipping"),
        1u);
    // The self reference stands between the two pages in /Kids but takes up no index, so index 1
    // is object 4.
    EXPECT_EQ(page_marker(doc->get_page(1).value()), 1);

    // 60 nested Pages nodes: the leaf count stops at level 50.
    PdfBuilder deep;
    deep.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // Objects 2 to 61 are the 60 Pages nodes, each naming the next number as its only kid, so the
    // last one points at the page, object 62.
    for (uint32_t n = 2; n < 62; ++n)
        deep.object(n, fmt::format("<< /Type /Pages /Kids [{} 0 R] >>", n + 1));
    deep.object(62, "<< /Type /Page /Mark 7 >>");
    deep.finish_classic();
    auto d = open_builder(deep);
    ASSERT_TRUE(d);
    log::Capture cap2;
    // Reaching the depth limit is no error for the scan: it returns a value, and that value is 0
    // because the only leaf lies below level 50.
    EXPECT_EQ(d->count_pages_by_tree_scan().value(), 0u);
    EXPECT_EQ(cap2.count(log::Level::Warn, "Page tree depth exceeded 50 levels, stopping"), 1u);
    EXPECT_EQ(page_marker(d->get_page(0).value()), 7); // the n-th page search goes deeper
}

TEST(PageTree, HostileDepthDoesNotExhaustTheStack) {
    // A chain of 20,000 Pages nodes, each one's kid the next: every walk is bounded.
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    const uint32_t last = 20002;
    // Nodes 2 to 20001 make the 20,000 levels and object 20002 is the page. The /Count of 1 in
    // each node tells the search that page 0 lies below it, so it has a reason to keep descending.
    for (uint32_t n = 2; n < last; ++n)
        b.object(n, fmt::format("<< /Type /Pages /Kids [{} 0 R] /Count 1 >>", n + 1));
    b.object(last, "<< /Type /Page /Mark 1 >>");
    b.finish_classic();
    auto doc = open_builder(b);
    ASSERT_TRUE(doc);
    // The document is built and opened outside the lambda, and only the walks run on the helper's
    // stack. An ASSERT in the lambda returns from the lambda alone, not from the test.
    on_lane_sized_stack([&] {
        log::Capture quiet;
        EXPECT_EQ(doc->count_pages_by_tree_scan().value(), 0u);
        // The counter and the visited set are carried through a walk and changed by it, so each
        // walk below starts with fresh ones. A set left from an earlier walk could make this one
        // take its nodes for ones already met.
        uint64_t counter = 0;
        VisitedSet visited;
        EXPECT_FALSE(doc->find_page_ref(ObjectRef{2, 0}, 0, counter, visited));
        // The tree search fails; the lookup without the tree still finds the page.
        auto page = doc->get_page(0);
        ASSERT_TRUE(page) << page.error();
        EXPECT_EQ(page_marker(*page), 1);
        InheritedAttributes inherited;
        VisitedSet v2;
        uint64_t c2 = 0;
        // On the same chain where the search reports failure, the collecting walk returns success.
        EXPECT_TRUE(doc->collect_pages_into_cache(ObjectRef{2, 0}, c2, inherited, v2));
    });
}

// The kids are numbered depth first: objects 5 and 6 under node 3 are pages 0 and 1, and object 4
// is page 2. Page 0 takes its box from node 3 and its rotation from the root, page 1 has its own
// values, and page 2 takes both from the root.
TEST(PageTree, InheritanceFollowsTheNearestAncestor) {
    PdfBuilder b = tree(
        "/Kids [3 0 R 4 0 R] /Count 3 /MediaBox [0 0 612 792] /Rotate 180 /Resources << /R 1 >> "
        "/Annots [9 0 R]",
        {{3,
          "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count 2 /MediaBox [0 0 595 842] >>"},
         {4, "<< /Type /Page /Mark 2 >>"},
         {5, "<< /Type /Page /Mark 0 >>"},
         {6, "<< /Type /Page /Mark 1 /MediaBox [1 2 3 4] /Rotate 0 >>"}});
    b.finish_classic();
    auto doc = open_builder(b);
    ASSERT_TRUE(doc);
    const std::array<float, 4> a4{0, 0, 595, 842}, letter{0, 0, 612, 792}, own{1, 2, 3, 4};
    EXPECT_EQ(doc->page_media_box(0).value(), a4);
    EXPECT_EQ(doc->page_media_box(1).value(), own);
    EXPECT_EQ(doc->page_media_box(2).value(), letter);
    EXPECT_EQ(doc->page_rotation(0).value(), 180);
    // An entry of the page wins even when its value is 0; treating 0 as absent would give the
    // root's 180 here.
    EXPECT_EQ(doc->page_rotation(1).value(), 0);
    const Object page = doc->get_page(0).value();
    // The returned page holds inherited entries in its own dictionary, so a caller can read
    // /Resources without going up the tree.
    EXPECT_TRUE(page.as_dict()->contains("Resources"));
    EXPECT_FALSE(page.as_dict()->contains("Annots")); // not inheritable
    EXPECT_EQ(page_marker(doc->get_page(2).value()), 2);
}

TEST(PageTree, WalkGivesWhatThePageLookupsGive) {
    // The same tree, once written plainly and once with its nodes in object streams: the one
    // walk that the open answer uses agrees with the lookups by index, and keeps no pages.
    const std::vector<std::pair<uint32_t, std::string>> nodes = {
        {3, "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count 2 /MediaBox [0 0 595 842] "
            "/Rotate 90 >>"},
        {4, "<< /Type /Page /Parent 2 0 R /Annots [8 0 R 9 0 R] /Rotate 7 0 R >>"},
        {5, "<< /Type /Page /Parent 3 0 R /Resources << /Font << /F1 8 0 R >> >> >>"},
        {6, "<< /Type /Page /Parent 3 0 R /MediaBox [1 2 3.5 4] /Rotate -90 >>"},
        {7, "270"}};
    const std::string root = "/Kids [3 0 R 4 0 R] /Count 3 /MediaBox [0 0 612 792]";
    for (const bool packed : {false, true}) {
        SCOPED_TRACE(packed ? "object streams" : "plain");
        PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        if (packed) {
            std::vector<std::pair<uint32_t, std::string>> members = nodes;
            // The root moves into the object stream together with its kids, which leaves the
            // catalog as the only one of these objects written on its own.
            members.push_back({2, "<< /Type /Pages " + root + " >>"});
            b.object_stream(10, members);
            b.finish_xref_stream(11);
        } else {
            b.object(2, "<< /Type /Pages " + root + " >>");
            for (const auto& [n, body] : nodes) b.object(n, body);
            b.finish_classic();
        }
        auto doc = open_builder(b);
        ASSERT_TRUE(doc);
        // Names the inheritable entries the walk is to hand to the callback. These two are what
        // media_box_of and rotation_of are asked for below.
        static constexpr std::string_view kKeys[] = {"MediaBox", "Rotate"};
        std::vector<std::pair<std::array<float, 4>, int32_t>> walked;
        const size_t cached_before = doc->object_cache.lock()->size();
        auto n = doc->walk_pages(kKeys, [&](uint64_t index, const Dictionary& page,
                                            const InheritedAttributes& inherited) {
            // Pages must arrive in index order, from 0 and without gaps: before each push the size
            // of the list equals the index expected next.
            EXPECT_EQ(index, walked.size());
            walked.push_back(
                {doc->media_box_of(page, inherited).value(), doc->rotation_of(page, inherited)});
        });
        ASSERT_TRUE(n) << n.error();
        EXPECT_EQ(*n, 3u);
        {
            // No page or tree node is kept; only the catalog and small shared values (the
            // /Rotate of page 4, object 7) may be.
            auto cache = doc->object_cache.lock();
            // The allowance of two is for the catalog and object 7. The lock is held until the end
            // of this block and released before the page lookups that follow.
            EXPECT_LE(cache->size(), cached_before + 2);
            for (uint32_t node : {3u, 4u, 5u, 6u}) EXPECT_FALSE(cache->get(ObjectRef{node, 0}));
        }
        // With no page kept by the walk, the lookups below have to work out their results on their
        // own, so the comparison is between two separate routes.
        EXPECT_TRUE(doc->page_cache.lock()->empty());
        ASSERT_EQ(walked.size(), 3u);
        for (uint64_t i = 0; i < 3; ++i) {
            EXPECT_EQ(walked[i].first, doc->page_media_box(i).value()) << i;
            EXPECT_EQ(walked[i].second, doc->page_rotation(i).value()) << i;
        }
        // Page 1 has its own /Rotate -90, which is brought into the range from 0 up to 360: -90 +
        // 360 = 270.
        EXPECT_EQ(walked[1].second, 270);
        EXPECT_EQ(walked[2].first, (std::array<float, 4>{0, 0, 612, 792}));
    }
}

TEST(PageTree, WrongCountShiftsPages) {
    // The first subtree says 3 but holds 5 leaves: its 4th and 5th are never found by index.
    PdfBuilder b = tree("/Kids [3 0 R 9 0 R] /Count 4",
                        {{3, "<< /Type /Pages /Kids [4 0 R 5 0 R 6 0 R 7 0 R 8 0 R] /Count 3 >>"},
                         {4, "<< /Type /Page /Mark 0 >>"},
                         {5, "<< /Type /Page /Mark 1 >>"},
                         {6, "<< /Type /Page /Mark 2 >>"},
                         {7, "<< /Type /Page /Mark 3 >>"},
                         {8, "<< /Type /Page /Mark 4 >>"},
                         {9, "<< /Type /Page /Mark 5 >>"}});
    b.finish_classic();
    auto doc = open_builder(b);
    ASSERT_TRUE(doc);
    // Index 3 is not below the first subtree's stated 3, so the search passes that subtree over
    // and moves its counter to 3, where it meets object 9 with mark 5. Counting real leaves would
    // have given object 7 with mark 3.
    EXPECT_EQ(page_marker(doc->get_page(3).value()), 5);
}

TEST(PageTree, DirectKidAndScanFallback) {
    log::Capture quiet;
    // A direct page dictionary in /Kids fails the tree search; the scan numbers by object number.
    PdfBuilder b = tree("/Kids [<< /Type /Page /Mark 99 >> 12 0 R 5 0 R 9 0 R] /Count 4",
                        {{12, "<< /Type /Page /Mark 12 >>"},
                         {5, "<< /Type /Page /Mark 5 >>"},
                         {9, "<< /Type /Page /Mark 9 >>"},
                         {14, "<< /MediaBox [0 0 1 1] /Mark 14 >>"}});
    b.finish_classic();
    auto doc = open_builder(b);
    ASSERT_TRUE(doc);
    uint64_t counter = 0;
    InheritedAttributes inherited;
    VisitedSet visited;
    // Calls the tree search by itself to show its error. get_page() below meets the same tree and
    // answers from the scan instead.
    auto direct = doc->find_page_in_tree(ObjectRef{2, 0}, 0, counter, inherited, visited);
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().text(), "Kid in /Kids array is not a reference");
    // The scan orders pages by object number and not by /Kids: 5, 9, 12, 14 become indices 0 to 3.
    // The direct dictionary with mark 99 has no object number and gets no index.
    EXPECT_EQ(page_marker(doc->get_page(0).value()), 5);
    EXPECT_EQ(page_marker(doc->get_page(1).value()), 9);
    EXPECT_EQ(page_marker(doc->get_page(2).value()), 12);
    EXPECT_EQ(page_marker(doc->get_page(3).value()), 14); // page-like, without /Type
    auto none = doc->get_page(4);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "Page index 4 not found by scanning");
    // The reference search passes the direct element over.
    EXPECT_EQ(doc->page_ref(0).value(), (ObjectRef{12, 0}));
    // By reference the tree holds only 12, 5 and 9, in /Kids order, so index 3 is past the end.
    // page_ref() and get_page() therefore number the pages of this tree differently.
    auto past = doc->page_ref(3);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().text(), "Page 3 not found");
}

TEST(PageAccess, CatalogWithoutPages) {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog >>");
    b.object(3, "<< /Type /Page >>");
    b.finish_classic();
    auto doc = open_builder(b);
    ASSERT_TRUE(doc);
    // The page object 3 is not used as a fallback when the catalog lacks /Pages. The second round
    // shows that asking again gives the same error.
    for (int i = 0; i < 2; ++i) {
        auto p = doc->get_page(0);
        ASSERT_FALSE(p);
        EXPECT_EQ(p.error().text(), "Catalog missing /Pages entry");
    }
}

// Follows the page cache through its stages: a repeated read loads nothing, single lookups fill
// the cache up to 64 pages, and the next miss walks the whole tree at once.
TEST(PageAccess, CacheAndBulkWalk) {
    PdfBuilder b;
    kiln_test::add_simple_pages(b, 100, "/MediaBox [0 0 612 792]");
    b.finish_classic();
    auto doc = open_builder(b);
    ASSERT_TRUE(doc);
    log::Capture cap;
    const Object first = doc->get_page(0).value();
    const size_t loads = cap.count(log::Level::Debug, "Loading object");
    Object again = doc->get_page(0).value();
    EXPECT_EQ(cap.count(log::Level::Debug, "Loading object"), loads);
    EXPECT_EQ(again, first);
    // get_page() returns a page of the caller's own, so changing it must not alter what later
    // calls receive from the cache.
    again.as_dict_mut()->insert("Changed", Object::boolean(true));
    EXPECT_FALSE(doc->get_page(0).value().as_dict()->contains("Changed"));

    for (uint64_t i = 1; i < 64; ++i) ASSERT_TRUE(doc->get_page(i));
    EXPECT_EQ(cap.count(log::Level::Debug, "Populated page cache"), 0u);
    // Pages 0 to 63 are cached by now, 64 in all. This lookup is the first miss at that size, and
    // it brings in all 100 pages.
    ASSERT_TRUE(doc->get_page(64));
    EXPECT_EQ(cap.count(log::Level::Debug, "Populated page cache with 100 pages"), 1u);
    EXPECT_TRUE(doc->bulk_page_walk_attempted.load());
    const size_t after = cap.count(log::Level::Debug, "Loading object");
    for (uint64_t i = 65; i < 100; ++i) ASSERT_TRUE(doc->get_page(i));
    EXPECT_EQ(cap.count(log::Level::Debug, "Loading object"), after);
}

TEST(PageAccess, OneWalkAheadOnlyWhereTheSearchNumbersPagesAlike) {
    // A caller about to read many pages has them walked at once, but only from a tree whose
    // search by /Count finds every page where the walk counts it: the pages it then gets are
    // those the search gives.
    const std::vector<std::pair<uint32_t, std::string>> pages = {
        {4, "<< /Type /Page /Mark 0 >>"}, {5, "<< /Type /Page /Mark 1 >>"},
        {6, "<< /Type /Page /Mark 2 >>"}, {7, "<< /Type /Page /Mark 3 >>"},
        {8, "<< /Type /Page /Mark 4 >>"}, {9, "<< /Type /Page /Mark 5 >>"}};
    // Adds node 3 to a copy of the six shared pages, so the cases differ only in that node and in
    // the root's entries.
    const auto with = [&](std::string node3) {
        auto objects = pages;
        objects.emplace_back(3, std::move(node3));
        return objects;
    };
    const struct {
        const char* name;
        PdfBuilder tree;
        // Whether cache_all_pages() is expected to walk this tree or to leave it to the search.
        bool walked;
    } cases[] = {
        {"nested, inheriting",
         tree("/Kids [3 0 R 9 0 R] /Count 6 /Rotate 90",
              with("<< /Type /Pages /Kids [4 0 R 5 0 R 6 0 R 7 0 R 8 0 R] /Count 5 "
                   "/MediaBox [0 0 10 20] >>")),
         true},
        {"a wrong /Count",
         tree("/Kids [3 0 R 9 0 R] /Count 4",
              with("<< /Type /Pages /Kids [4 0 R 5 0 R 6 0 R 7 0 R 8 0 R] /Count 3 >>")),
         false},
        {"a direct kid",
         tree("/Kids [3 0 R << /Type /Page /Mark 9 >> 9 0 R] /Count 7",
              with("<< /Type /Pages /Kids [4 0 R 5 0 R 6 0 R 7 0 R 8 0 R] /Count 5 >>")),
         false},
        {"a node met twice",
         tree("/Kids [3 0 R 3 0 R 9 0 R] /Count 11",
              with("<< /Type /Pages /Kids [4 0 R 5 0 R 6 0 R 7 0 R 8 0 R] /Count 5 >>")),
         false},
    };
    log::Capture quiet;
    for (const auto& c : cases) {
        // The builder is copied because the cases are const and finishing changes it.
        PdfBuilder b = c.tree;
        b.finish_classic();
        // Two documents are opened from the same bytes. One is told to walk ahead; the other
        // serves as the reference and answers by ordinary lookups.
        auto ahead = open_builder(b);
        auto searched = open_builder(b);
        ASSERT_TRUE(ahead && searched) << c.name;
        {
            log::Capture loads;
            ahead->cache_all_pages();
            // The walk checks the tree and collects its pages in one pass over the nodes.
            if (c.walked) {
                // Object 2 is the root, 3 the inner node and 4 to 9 the pages. A count of 2 for
                // one of them would mean that checking and collecting had become separate passes.
                for (uint32_t n = 2; n <= 9; ++n) {
                    const std::string load = fmt::format("Loading object {} gen 0", n);
                    EXPECT_EQ(loads.count(log::Level::Debug, load), 1u) << c.name << " " << n;
                }
            }
        }
        EXPECT_EQ(ahead->bulk_page_walk_attempted.load(), c.walked) << c.name;
        // Eight indices go past the six page objects, so the two documents must also agree on
        // where a lookup fails.
        for (uint64_t i = 0; i < 8; ++i) {
            auto a = ahead->get_page(i);
            auto s = searched->get_page(i);
            ASSERT_EQ(bool(a), bool(s)) << c.name << " page " << i;
            if (a) {
                EXPECT_EQ(*a, *s) << c.name << " page " << i;
            }
        }
    }
}

TEST(PageAccess, AfterTheListingWalkPagesAreLoadedByReference) {
    // The walk that lists the pages for the open answer remembers where it found each page,
    // but only in a tree that the search by /Count numbers alike: every later lookup gives the
    // page the search gives, and in such a tree loads the page and its ancestors alone.
    const std::vector<std::pair<uint32_t, std::string>> pages = {
        {4, "<< /Type /Page /Mark 0 /Rotate 270 >>"},
        {5, "<< /Type /Page /Mark 1 >>"},
        {6, "<< /Type /Page /Mark 2 >>"},
        {7, "<< /Type /Page /Mark 3 >>"},
        {8, "<< /Type /Page /Mark 4 /Resources << /Own 1 >> >>"},
        {9, "<< /Type /Page /Mark 5 >>"}};
    const auto with = [&](std::string node3) {
        auto objects = pages;
        objects.emplace_back(3, std::move(node3));
        return objects;
    };
    // Node 3 and the root both give /MediaBox and /Resources in the first case, and some pages
    // have entries of their own. Object 8 should end up with its own /Resources, the box [0 0 10
    // 20] from node 3 and the rotation 90 from the root.
    const std::string nested =
        "<< /Type /Pages /Kids [4 0 R 5 0 R 6 0 R 7 0 R 8 0 R] /Count 5 /MediaBox [0 0 10 20] "
        "/Resources << /Inner 1 >> >>";
    const struct {
        const char* name;
        PdfBuilder tree;
        // Whether the walk is expected to leave page references behind for later lookups.
        bool by_reference;
    } cases[] = {
        {"nested, inheriting",
         tree("/Kids [3 0 R 9 0 R] /Count 6 /Rotate 90 /MediaBox [0 0 1 1] /Resources << /R 1 >>",
              with(nested)),
         true},
        {"no /Count anywhere",
         tree("/Kids [3 0 R 9 0 R]",
              with("<< /Type /Pages /Kids [4 0 R 5 0 R 6 0 R 7 0 R 8 0 R] >>")),
         true},
        {"a wrong /Count",
         tree("/Kids [3 0 R 9 0 R] /Count 4",
              with("<< /Type /Pages /Kids [4 0 R 5 0 R 6 0 R 7 0 R 8 0 R] /Count 3 >>")),
         false},
        {"a direct kid",
         tree("/Kids [3 0 R << /Type /Page /Mark 9 >> 9 0 R] /Count 7", with(nested)), false},
        {"a node met twice", tree("/Kids [3 0 R 3 0 R 9 0 R] /Count 11", with(nested)), false},
        {"a kid without /Type",
         tree("/Kids [3 0 R 9 0 R 10 0 R] /Count 6",
              [&] {
                  auto objects = with(nested);
                  objects.emplace_back(10, "<< /Mark 10 >>");
                  return objects;
              }()),
         false},
        {"a Pages node without /Kids",
         tree("/Kids [3 0 R 10 0 R 9 0 R] /Count 6",
              [&] {
                  auto objects = with(nested);
                  // The counts still agree, 5 + 0 + 1 = 6, so it is the absent /Kids and not a
                  // wrong sum that rules this tree out.
                  objects.emplace_back(10, "<< /Type /Pages /Count 0 >>");
                  return objects;
              }()),
         false},
    };
    static constexpr std::string_view kKeys[] = {"MediaBox", "Rotate"};
    log::Capture quiet;
    for (const auto& c : cases) {
        PdfBuilder b = c.tree;
        b.finish_classic();
        auto walked = open_builder(b);
        auto searched = open_builder(b);
        ASSERT_TRUE(walked && searched) << c.name;
        // The callback does nothing: the walk is run for the references it may store in the
        // document.
        ASSERT_TRUE(walked->walk_pages(kKeys, [](uint64_t, const Dictionary&,
                                                 const InheritedAttributes&) {
        })) << c.name;
        EXPECT_EQ(bool(*walked->walked_page_refs.lock()), c.by_reference) << c.name;
        if (c.by_reference) {
            log::Capture loads;
            const Object page = walked->get_page(4).value();
            EXPECT_EQ(page_marker(page), 4) << c.name;
            // Index 4 is object 8. Its siblings and object 9 must stay unloaded; nodes 2 and 3 are
            // not checked, because they are its ancestors and are needed for inherited entries.
            for (uint32_t n : {4u, 5u, 6u, 7u, 9u})
                EXPECT_EQ(loads.count(log::Level::Debug, fmt::format("Loading object {} gen 0", n)),
                          0u)
                    << c.name << " " << n;
        }
        for (uint64_t i = 0; i < 8; ++i) {
            auto a = walked->get_page(i);
            auto s = searched->get_page(i);
            ASSERT_EQ(bool(a), bool(s)) << c.name << " page " << i;
            if (a) {
                EXPECT_EQ(*a, *s) << c.name << " page " << i;
            }
        }
    }
}

TEST(PageAccess, PagesLoadedByReferenceAreKeptForTheLastFew) {
    // A long document read page by page keeps only its last few pages, not every page: a page
    // read again soon is served from memory, and one read again after many others is loaded
    // again by its reference, with what its Pages node hands down, as the search gives it.
    constexpr int kPages = 40;
    PdfBuilder b;
    std::string kids;
    // Page i is object 3 + i, a rule that page_loads depends on to find a page's load messages.
    for (int i = 0; i < kPages; ++i) kids += fmt::format("{} 0 R ", 3 + i);
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} /MediaBox [0 0 10 20] "
                            "/Resources << /Font << /F1 << /Type /Font >> >> >> /Rotate 90 >>",
                            kids, kPages));
    for (int i = 0; i < kPages; ++i)
        b.object(static_cast<uint32_t>(3 + i),
                 fmt::format("<< /Type /Page /Parent 2 0 R /Mark {} >>", i));
    b.finish_classic();
    auto walked = open_builder(b);
    auto searched = open_builder(b);
    ASSERT_TRUE(walked && searched);
    static constexpr std::string_view kKeys[] = {"MediaBox"};
    ASSERT_TRUE(
        walked->walk_pages(kKeys, [](uint64_t, const Dictionary&, const InheritedAttributes&) {}));
    ASSERT_TRUE(*walked->walked_page_refs.lock());

    log::Capture loads;
    const auto page_loads = [&](uint64_t i) {
        return loads.count(log::Level::Debug, fmt::format("Loading object {} gen 0", 3 + i));
    };
    // Equality alone would pass if both documents gave the same wrong page, so the mark is also
    // compared with the index.
    const auto agrees = [&](uint64_t i) {
        const Object page = walked->get_page(i).value();
        EXPECT_EQ(page, searched->get_page(i).value()) << "page " << i;
        EXPECT_EQ(page_marker(page), int64_t(i));
    };
    for (uint64_t i = 0; i < kPages; ++i) agrees(i);
    const size_t kept = walked->walked_page_cache.lock()->size();
    EXPECT_LT(kept, size_t(kPages));
    // The last page read is kept; the first, read long ago, is loaded again.
    const size_t last = page_loads(kPages - 1), first = page_loads(0);
    agrees(kPages - 1);
    EXPECT_EQ(page_loads(kPages - 1), last);
    agrees(0);
    // The capture sees both documents. The searched one still has page 0 in its page cache, so the
    // one extra load belongs to the walked document.
    EXPECT_EQ(page_loads(0), first + 1);
    // The unsigned index is tested before it is decreased, so the loop runs from 39 down to 0 and
    // ends without wrapping. After this second full round the cache has the same size as before,
    // which shows a fixed limit and not slow growth.
    for (uint64_t i = kPages; i-- > 0;) agrees(i);
    EXPECT_EQ(walked->walked_page_cache.lock()->size(), kept);
}

TEST(PageAccess, BulkWalkFailureIsNotRetried) {
    // A tree that cannot be walked, with 64 pages already cached (as pages found earlier by
    // other means would be): the bulk walk fails once and is never tried again.
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog >>");
    b.finish_classic();
    auto doc = open_builder(b);
    ASSERT_TRUE(doc);
    // Puts 64 entries straight into the page cache, the size at which the next miss starts a bulk
    // walk. The empty dictionaries only have to be there; their content does not matter.
    for (uint64_t i = 0; i < 64; ++i)
        doc->page_cache.lock()->insert_or_assign(i, Object::dictionary({}));
    log::Capture cap;
    EXPECT_FALSE(doc->get_page(100));
    // This is another miss with the cache still at 64 entries. The warning count of 1 below shows
    // that it did not start a second walk.
    EXPECT_FALSE(doc->get_page(101));
    EXPECT_EQ(cap.count(log::Level::Warn,
                        "Bulk page tree walk failed (Invalid PDF: Catalog missing /Pages entry)"),
              1u);
    EXPECT_TRUE(doc->get_page(5)); // cached pages are still served
}

TEST(PageAccess, ConcurrentLookupsAndBulkWalk) {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (uint32_t i = 0; i < 150; ++i) {
        kids += fmt::format("{} 0 R ", 3 + i);
        b.object(3 + i, fmt::format("<< /Type /Page /Parent 2 0 R /Mark {} >>", i));
    }
    // The root is written after its kids because its /Kids string is complete only when the loop
    // has ended.
    b.object(2,
             fmt::format("<< /Type /Pages /Kids [{}] /Count 150 /MediaBox [0 0 10 10] >>", kids));
    b.finish_classic();
    auto doc = open_builder(b);
    ASSERT_TRUE(doc);
    // The threads only count mismatches, and the main thread does the checking once they have
    // finished.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (uint64_t k = 0; k < 150; ++k) {
                // 7 and 150 share no factor, so each thread visits all 150 pages once. The offset
                // of 37 gives the threads different starting pages: thread 1 begins 37, 44, 51.
                // They thus ask for different pages while the bulk walk is running.
                const uint64_t i = (k * 7 + static_cast<uint64_t>(t) * 37) % 150;
                auto page = doc->get_page(i);
                if (!page || page_marker(*page) != static_cast<int64_t>(i)) ++wrong;
            }
        });
    }
    // The threads use the document and the counter by reference, so they must end before the
    // result is read and before either goes out of scope.
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_TRUE(doc->bulk_page_walk_attempted.load());
}

TEST(PageAccess, MediaBoxValues) {
    struct Case {
        std::string box;
        // Empty when the lookup must fail; the error text is compared only then.
        std::optional<std::array<float, 4>> expected;
        std::string error;
    };
    // Corners are returned in the order written, even when reversed. An element that is not a
    // number becomes 0, and elements after the fourth are ignored. References are followed at both
    // levels: [0 0 8 0 R 9] has four elements, the third being object 8 with value 5, which gives
    // 0, 0, 5, 9.
    const Case cases[] = {
        {"/MediaBox [0 0 612.5 792]", std::array<float, 4>{0, 0, 612.5f, 792}, ""},
        {"/MediaBox [612 792 0 0]", std::array<float, 4>{612, 792, 0, 0}, ""},
        {"/MediaBox [0 0 /A 792]", std::array<float, 4>{0, 0, 0, 792}, ""},
        {"/MediaBox [0 0 10 20 30]", std::array<float, 4>{0, 0, 10, 20}, ""},
        {"/MediaBox 7 0 R", std::array<float, 4>{1, 2, 3, 4}, ""},
        {"/MediaBox [0 0 8 0 R 9]", std::array<float, 4>{0, 0, 5, 9}, ""},
        {"/MediaBox [0 0 612]", std::nullopt, "MediaBox must have at least 4 elements"},
        {"/MediaBox << /A 1 >>", std::nullopt, "MediaBox not found or not an array"},
        {"", std::nullopt, "MediaBox not found or not an array"},
    };
    for (const Case& c : cases) {
        PdfBuilder b = tree("/Kids [3 0 R] /Count 1",
                            {{3, "<< /Type /Page " + c.box + " >>"}, {7, "[1 2 3 4]"}, {8, "5"}});
        b.finish_classic();
        auto doc = open_builder(b);
        ASSERT_TRUE(doc);
        auto box = doc->page_media_box(0);
        if (c.expected) {
            ASSERT_TRUE(box) << c.box << ": " << box.error();
            EXPECT_EQ(*box, *c.expected) << c.box;
        } else {
            ASSERT_FALSE(box) << c.box;
            EXPECT_EQ(box.error().text(), c.error) << c.box;
        }
    }
}

TEST(PageAccess, RotationValues) {
    // Results are brought into one turn, and what is not a multiple of 90 becomes 0. 89.9 gives 0,
    // so it is not rounded up to 90. 4294967386 is 2^32 + 90 and gives 90 from its low 32 bits;
    // the full number modulo 360 would be 346 and would end as 0.
    const std::pair<std::string, int32_t> cases[] = {
        {"/Rotate 90", 90},         {"/Rotate -90", 270},   {"/Rotate 450", 90},
        {"/Rotate 45", 0},          {"/Rotate 89.9", 0},    {"/Rotate 180.0", 180},
        {"/Rotate -0.5", 0},        {"/Rotate /R90", 0},    {"", 0},
        {"/Rotate 4294967386", 90}, {"/Rotate 7 0 R", 270}, {"/Rotate -9000000000.0", 0},
    };
    for (const auto& [rotate, expected] : cases) {
        // Object 7 holds -90, so the case that refers to it expects 270, the same as a direct -90.
        PdfBuilder b =
            tree("/Kids [3 0 R] /Count 1", {{3, "<< /Type /Page " + rotate + " >>"}, {7, "-90"}});
        b.finish_classic();
        auto doc = open_builder(b);
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->page_rotation(0).value(), expected) << rotate;
    }
}

TEST(PageAccess, TwoThousandPagesInABalancedTree) {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // 2000 pages under 40 intermediate nodes of 50 pages each.
    std::string kids;
    uint32_t next = 3;
    std::vector<std::pair<uint32_t, std::string>> objects;
    for (int node = 0; node < 40; ++node) {
        // The node takes its number before its pages do, because they name it as /Parent. Node 3
        // is followed by pages 4 to 53, and the next node is 54.
        const uint32_t node_num = next++;
        kids += fmt::format("{} 0 R ", node_num);
        std::string node_kids;
        for (int p = 0; p < 50; ++p) {
            const uint32_t page = next++;
            node_kids += fmt::format("{} 0 R ", page);
            // The mark is the page's index in the whole document: page 2 of node 3 gets 3 * 50 + 2
            // = 152.
            objects.push_back({page, fmt::format("<< /Type /Page /Parent {} 0 R /Mark {} >>",
                                                 node_num, node * 50 + p)});
        }
        objects.push_back(
            {node_num,
             fmt::format("<< /Type /Pages /Parent 2 0 R /Kids [{}] /Count 50 >>", node_kids)});
    }
    b.object(
        2, fmt::format("<< /Type /Pages /Kids [{}] /Count 2000 /MediaBox [0 0 300 400] >>", kids));
    std::vector<std::pair<uint32_t, std::string>> members;
    for (auto& o : objects) members.push_back(std::move(o));
    // Packs the 2040 objects in groups of 100, giving 21 streams with 40 objects in the last;
    // std::min keeps that group inside the vector. Each stream takes the next free number, and the
    // cross-reference stream takes the one after them.
    for (size_t i = 0; i < members.size(); i += 100)
        b.object_stream(next++, std::vector(members.begin() + static_cast<std::ptrdiff_t>(i),
                                            members.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                  i + 100, members.size()))));
    b.finish_xref_stream(next);
    auto doc = open_builder(b);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->page_count().value(), 2000u);
    // Backwards, so every lookup before the bulk walk searches the tree.
    for (uint64_t i = 2000; i-- > 0;) {
        auto page = doc->get_page(i);
        ASSERT_TRUE(page) << i;
        ASSERT_EQ(page_marker(*page), static_cast<int64_t>(i));
    }
    const std::array<float, 4> inherited{0, 0, 300, 400};
    // The box is set only on the root, so it has to pass through an intermediate node that has
    // none of its own.
    EXPECT_EQ(doc->page_media_box(1999).value(), inherited);
}

} // namespace
} // namespace pdf_kiln
