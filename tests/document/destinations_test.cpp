// Destination resolution and bookmark split planning on documents built here: explicit and
// named destinations, the /Dests dictionary and name tree (limits, depth, prefixes), chains that
// lead back to themselves, and the ranges a split at the top-level bookmarks gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "document/destinations.hpp"
#include "document/document.hpp"
#include "document/outline_split.hpp"
#include "support/page_fixture.hpp"

namespace {

using namespace pdf_kiln;
using kiln_test::PageDoc;
using RD = ResolvedDestination;

// Five empty pages; their object numbers in `pages`.
struct FivePages {
    PageDoc d;
    std::vector<uint32_t> pages;
    FivePages() {
        for (int i = 0; i < 5; ++i) pages.push_back(d.page("", ""));
    }
    std::string ref(int page) const { return fmt::format("{} 0 R", pages[size_t(page)]); }
};

Object parse(const std::string& text) {
    // Destinations as a test writes them: arrays of one reference, names and strings.
    if (text.starts_with("/")) return Object::name(text.substr(1));
    if (text.starts_with("(")) return Object::string(text.substr(1, text.size() - 2));
    return Object::null();
}

RD resolve(const PdfDocument& doc, const Object& dest) {
    auto r = resolve_destination(doc, dest);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : RD::none();
}

TEST(Destinations, ExplicitArraysAndReferences) {
    FivePages f;
    const uint32_t font = f.d.add("<< /Type /Font >>");
    const uint32_t dest = f.d.add(fmt::format("[{} /Fit]", f.ref(2)));
    const uint32_t loop = f.d.next_number();
    f.d.add(fmt::format("{} 0 R", loop)); // a reference to itself
    auto doc = f.d.open();
    const auto arr = [&](Object first) {
        return Object::array({std::move(first), Object::name("Fit")});
    };
    EXPECT_EQ(resolve(*doc, arr(Object::reference(f.pages[2], 0))), RD::at_page(2));
    EXPECT_EQ(resolve(*doc, arr(Object::integer(2))), RD::none());
    EXPECT_EQ(resolve(*doc, arr(Object::reference(font, 0))), RD::none());
    EXPECT_EQ(resolve(*doc, Object::array({})), RD::none());
    EXPECT_EQ(resolve(*doc, Object::integer(1)), RD::none());
    EXPECT_EQ(resolve(*doc, Object::reference(dest, 0)), RD::at_page(2));
    EXPECT_EQ(resolve(*doc, Object::reference(loop, 0)), RD::none());
    // A reference to an object that is not there loads as null.
    EXPECT_EQ(resolve(*doc, Object::reference(999, 0)), RD::none());
}

TEST(Destinations, DestsDictionaryBeforeNameTree) {
    FivePages f;
    const uint32_t no_d = f.d.add("<< /S /GoTo >>");
    f.d.catalog_extra = fmt::format(
        "/Dests << /both [{}] /dict << /D [{} /Fit] >> /nod {} 0 R /nowhere [1 /Fit] >> "
        "/Names << /Dests << /Names [(both) [{}] (nod) [{}] (tree) [{}] (nowhere) [{}]] >> >>",
        f.ref(1), f.ref(4), no_d, f.ref(3), f.ref(2), f.ref(0), f.ref(3));
    auto doc = f.d.open();
    EXPECT_EQ(resolve(*doc, parse("/both")), RD::at_page(1));
    EXPECT_EQ(resolve(*doc, parse("(dict)")), RD::at_page(4));
    // A dictionary without /D is passed over, so the tree answers.
    EXPECT_EQ(resolve(*doc, parse("/nod")), RD::at_page(2));
    EXPECT_EQ(resolve(*doc, parse("(tree)")), RD::at_page(0));
    // An entry of /Dests that resolves to nothing decides: the tree is not asked.
    EXPECT_EQ(resolve(*doc, parse("/nowhere")), RD::named("nowhere"));
    EXPECT_EQ(resolve(*doc, parse("/missing")), RD::named("missing"));
    EXPECT_EQ(resolve(*doc, Object::string(Bytes{'a', 0xFF, 'b'})), RD::named("a\xEF\xBF\xBD"
                                                                              "b"));
    auto found = lookup_named_destination(*doc, as_bytes("tree"));
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, std::optional<uint64_t>(0));
}

TEST(Destinations, NameTreeLimitsAndDepth) {
    FivePages f;
    // Kids pruned by /Limits: an entry placed where the limits exclude it is never found.
    const uint32_t low =
        f.d.add(fmt::format("<< /Limits [(a) (m)] /Names [(b) [{}] (q) [{}] (ab) [{}]] >>",
                            f.ref(1), f.ref(4), f.ref(4)));
    const uint32_t high = f.d.add(
        fmt::format("<< /Limits [(n) (z)] /Names [(q) [{}] (zz0) [{}]] >>", f.ref(2), f.ref(2)));
    const uint32_t prefix =
        f.d.add(fmt::format("<< /Limits [(abc) (abz)] /Names [(ab) [{}]] >>", f.ref(3)));
    const uint32_t root =
        f.d.add(fmt::format("<< /Kids [{} 0 R {} 0 R {} 0 R] >>", low, high, prefix));
    auto doc = f.d.open();
    const auto lookup = [&](std::string_view key) -> std::optional<Object> {
        auto root_obj = doc->load_object(root, 0);
        return name_tree_lookup(*doc, *root_obj, as_bytes(key), 0);
    };
    auto q = lookup("q");
    ASSERT_TRUE(q);
    EXPECT_EQ(resolve(*doc, *q), RD::at_page(2));
    EXPECT_FALSE(lookup("zz0"));
    auto ab = lookup("ab"); // the low kid admits it; the prefix kid does not
    ASSERT_TRUE(ab);
    EXPECT_EQ(resolve(*doc, *ab), RD::at_page(4));
    EXPECT_FALSE(lookup("b0"));

    // A chain of nodes: a key 32 levels below the root is found, one 33 levels below is not.
    FivePages g;
    std::vector<uint32_t> nodes;
    const uint32_t first = g.d.next_number();
    for (uint32_t level = 0; level <= 33; ++level) {
        std::string body = "<< ";
        if (level == 32) body += fmt::format("/Names [(k32) [{}]] ", g.ref(1));
        if (level == 33) body += fmt::format("/Names [(k33) [{}]] ", g.ref(1));
        if (level < 33) body += fmt::format("/Kids [{} 0 R] ", first + level + 1);
        nodes.push_back(g.d.add(body + ">>"));
    }
    auto deep = g.d.open();
    auto root_obj = deep->load_object(nodes[0], 0);
    EXPECT_TRUE(name_tree_lookup(*deep, *root_obj, as_bytes("k32"), 0));
    EXPECT_FALSE(name_tree_lookup(*deep, *root_obj, as_bytes("k33"), 0));
}

TEST(Destinations, TreesThatShareOrRepeatNodesEnd) {
    FivePages f;
    // Every node lists the next one twice: searched naively, 2^30 paths.
    std::vector<uint32_t> nodes;
    const uint32_t first = f.d.next_number();
    for (uint32_t level = 0; level < 30; ++level)
        nodes.push_back(f.d.add(
            fmt::format("<< /Kids [{0} 0 R {0} 0 R {1} 0 R] >>", first + level + 1, first)));
    f.d.add("<< /Names [(x) [1 /Fit]] >>");
    auto doc = f.d.open();
    auto root = doc->load_object(nodes[0], 0);
    EXPECT_FALSE(name_tree_lookup(*doc, *root, as_bytes("missing"), 0));
    EXPECT_TRUE(name_tree_lookup(*doc, *root, as_bytes("x"), 0));
}

TEST(Destinations, NamesThatNameEachOtherEnd) {
    FivePages f;
    f.d.catalog_extra = "/Dests << /a << /D /b >> /b << /D /a >> >>";
    auto doc = f.d.open();
    auto r = resolve_destination(*doc, Object::name("a"));
    ASSERT_TRUE(r);
    EXPECT_NE(r->kind, RD::Kind::Page);
}

// ---- Bookmark split planning ---------------------------------------------------------------

struct Bookmark {
    std::string title;  // written as it is, e.g. "(Intro)"; empty: no /Title
    std::string target; // "/Dest ..." or "/A ..." as written
};

// Five pages and a flat outline of `marks`; `children_of` gives one entry children.
PageDoc outline_doc(FivePages& f, const std::vector<Bookmark>& marks,
                    const std::string& first_child_of_first = "") {
    const uint32_t root = f.d.next_number();
    const uint32_t first = root + 1;
    f.d.catalog_extra = fmt::format("/Outlines {} 0 R", root);
    f.d.add(fmt::format("<< /Type /Outlines /First {} 0 R /Last {} 0 R >>", first,
                        first + marks.size() - 1));
    for (size_t i = 0; i < marks.size(); ++i) {
        std::string body = "<< /Parent " + std::to_string(root) + " 0 R ";
        if (!marks[i].title.empty()) body += "/Title " + marks[i].title + " ";
        body += marks[i].target + " ";
        if (i + 1 < marks.size()) body += fmt::format("/Next {} 0 R ", first + i + 1);
        if (i == 0 && !first_child_of_first.empty()) body += first_child_of_first;
        f.d.add(body + ">>");
    }
    return f.d;
}

std::vector<SplitRange> plan(const PageDoc& d) {
    auto doc = d.open();
    auto r = plan_split_by_bookmarks(*doc);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : std::vector<SplitRange>{};
}

TEST(BookmarkSplit, RangesFromTopLevelEntries) {
    FivePages f;
    const auto dest = [&](int p) { return fmt::format("/Dest [{} /Fit]", f.ref(p)); };
    const PageDoc d = outline_doc(
        f, {{"(  Chapter 3 )", dest(3)},
            {"(Chapter 1)", fmt::format("/A << /S /GoTo /D [{} /XYZ 0 0 0] >>", f.ref(1))},
            {"(Same page)", dest(1)},
            {"", dest(4)},
            {"(Web)", "/A << /S /URI /URI (http://example.org) >>"},
            {"(Past the end)", "/Dest [99 0 R /Fit]"}});
    const std::vector<SplitRange> want = {
        {std::nullopt, 0, 1}, {"Chapter 1", 1, 3}, {"  Chapter 3 ", 3, 4}, {"(No Title)", 4, 5}};
    EXPECT_EQ(plan(d), want);
}

TEST(BookmarkSplit, FailuresAndLoops) {
    {
        FivePages f;
        auto doc = f.d.open();
        auto r = plan_split_by_bookmarks(*doc);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "Invalid operation: document has no bookmarks/outline; use "
                                       "a plain per-page split instead");
    }
    {
        // Only a child has a destination; the top-level entry has none.
        FivePages f;
        const uint32_t child = f.d.next_number() + 2;
        const PageDoc d = outline_doc(f, {{"(Part)", ""}}, fmt::format("/First {} 0 R", child));
        f.d.add(fmt::format("<< /Title (Child) /Dest [{} /Fit] >>", f.ref(2)));
        auto doc = f.d.open();
        auto r = plan_split_by_bookmarks(*doc);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(),
                  "Invalid operation: no resolvable bookmark split points (empty outline, prefix "
                  "matched nothing, or all destinations unresolvable/past EOF)");
    }
    {
        // The last entry's /Next leads back to the first, and the first's child chain leads
        // back to the first as well: each is read once.
        FivePages f;
        const uint32_t root = f.d.next_number();
        f.d.catalog_extra = fmt::format("/Outlines {} 0 R", root);
        f.d.add(fmt::format("<< /First {} 0 R >>", root + 1));
        f.d.add(fmt::format("<< /Title (A) /Dest [{} /Fit] /Next {} 0 R /First {} 0 R >>", f.ref(0),
                            root + 2, root + 1));
        f.d.add(fmt::format("<< /Title (B) /Dest [{} /Fit] /Next {} 0 R >>", f.ref(2), root + 1));
        const std::vector<SplitRange> want = {{"A", 0, 2}, {"B", 2, 5}};
        EXPECT_EQ(plan(f.d), want);
        auto doc = f.d.open();
        auto outline = read_outline(*doc);
        ASSERT_TRUE(outline && *outline);
        ASSERT_EQ((*outline)->size(), 2u);
        EXPECT_TRUE((**outline)[0].children.empty());
    }
    {
        // Children nested far deeper than any real outline are cut, not followed.
        FivePages f;
        const uint32_t root = f.d.next_number();
        f.d.catalog_extra = fmt::format("/Outlines {} 0 R", root);
        f.d.add(fmt::format("<< /First {} 0 R >>", root + 1));
        for (uint32_t i = 0; i < 200; ++i)
            f.d.add(fmt::format("<< /Title (L{}) /Dest [{} /Fit] /First {} 0 R >>", i, f.ref(1),
                                root + 2 + i));
        const std::vector<SplitRange> want = {{std::nullopt, 0, 1}, {"L0", 1, 5}};
        EXPECT_EQ(plan(f.d), want);
    }
}

TEST(BookmarkSplit, BuildRanges) {
    EXPECT_TRUE(build_split_ranges({}, 4).empty());
    const std::vector<SplitRange> want = {{"a", 0, 2}, {"b", 2, 4}};
    EXPECT_EQ(build_split_ranges({{0, "a"}, {2, "b"}}, 4), want);
}

} // namespace
