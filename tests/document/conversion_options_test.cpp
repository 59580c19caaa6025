// The conversion options' defaults, the reading-order mapping, and the region filters that drop
// or keep spans by where they lie.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "document/conversion_options.hpp"
#include "extractors/text_span.hpp"

namespace pdf_kiln {
namespace {

using extractors::TextSpan;

// Makes a span whose box runs from x to x + w and from y to y + h, with y growing upwards as in
// PDF, so y is the lower edge. The font size follows the height.
TextSpan box(const std::string& text, float x, float y, float w, float h) {
    TextSpan s;
    s.text = text;
    s.x = x;
    s.y = y;
    s.width = w;
    s.height = h;
    s.font_size = h;
    return s;
}

// Reduces spans to their texts, so that a single comparison checks both which spans were kept and
// their order.
std::vector<std::string> texts(const std::vector<TextSpan>& spans) {
    std::vector<std::string> out;
    for (const TextSpan& s : spans) out.push_back(s.text);
    return out;
}

TEST(ConversionOptions, DefaultsAndReadingOrderMapping) {
    const ConversionOptions o;
    EXPECT_TRUE(o.extract_tables);
    EXPECT_TRUE(o.include_form_fields);
    EXPECT_TRUE(o.detect_headings);
    EXPECT_TRUE(o.ocr_placeholder);
    EXPECT_TRUE(o.embed_images);
    EXPECT_FALSE(o.include_images);
    EXPECT_FALSE(o.strip_repeated_headers);
    EXPECT_FALSE(o.preserve_layout);
    EXPECT_FALSE(o.include_region);
    EXPECT_TRUE(o.exclude_regions.empty());
    EXPECT_EQ(o.reading_order, ReadingOrderChoice::Default);

    using K = pipeline::ReadingOrderKind;
    // Four choices map to three kinds: Default and StructureTree give the same one.
    EXPECT_EQ(reading_order_kind(ReadingOrderChoice::Simple), K::Simple);
    EXPECT_EQ(reading_order_kind(ReadingOrderChoice::XYCut), K::XYCut);
    EXPECT_EQ(reading_order_kind(ReadingOrderChoice::Default), K::StructureTree);
    EXPECT_EQ(reading_order_kind(ReadingOrderChoice::StructureTree), K::StructureTree);

    // The fields set here differ from their defaults, so a field that is not carried over shows
    // up. Hyphenation is not set here and has to come out switched on.
    ConversionOptions changed;
    changed.detect_headings = false;
    changed.include_images = true;
    changed.image_output_dir = "/tmp/out";
    changed.reading_order = ReadingOrderChoice::XYCut;
    const pipeline::MarkdownOptions m = markdown_options_from(changed);
    EXPECT_FALSE(m.detect_headings);
    EXPECT_TRUE(m.include_images);
    EXPECT_EQ(m.image_output_dir, "/tmp/out");
    EXPECT_TRUE(m.fix_hyphenation);
    EXPECT_EQ(m.reading_order, K::XYCut);
}

TEST(SpanRegions, MatchKindsAtTheirEdges) {
    // Covers 100 to 200 in both directions; the cases below place their boxes against those edges.
    const PageRect r{100, 100, 100, 100};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        TextSpan span;
        RegionMatch match;
        bool matches;
    };
    // The overlap share is the covered part of the span's own area: a box from 150 to 250 has 50
    // of its 100 points inside, 0.5, which meets a threshold of 0.5 but not 0.51. A box starting
    // at 200 shares an edge and no area, so it does not intersect. A span without area inside the
    // rectangle counts as 1.0, which avoids dividing by zero.
    const Case cases[] = {
        {"overlapping corner intersects", box("a", 150, 150, 100, 100), RegionMatch::intersects(),
         true},
        {"touching the right edge does not intersect", box("a", 200, 120, 10, 10),
         RegionMatch::intersects(), false},
        {"touching the top edge does not intersect", box("a", 120, 200, 10, 10),
         RegionMatch::intersects(), false},
        {"a NaN box intersects nothing", box("a", nan, 120, 10, 10), RegionMatch::intersects(),
         false},
        {"the rectangle itself is inside", box("a", 100, 100, 100, 100), RegionMatch::inside(),
         true},
        {"one point over the edge is not inside", box("a", 100, 100, 101, 100),
         RegionMatch::inside(), false},
        {"half covered meets a half threshold", box("a", 150, 120, 100, 10),
         RegionMatch::overlap(0.5f), true},
        {"half covered misses a larger threshold", box("a", 150, 120, 100, 10),
         RegionMatch::overlap(0.51f), false},
        {"a threshold of zero takes far spans", box("a", 500, 500, 10, 10),
         RegionMatch::overlap(0.0f), true},
        {"a negative threshold takes far spans", box("a", 500, 500, 10, 10),
         RegionMatch::overlap(-1.0f), true},
        {"above one no span of positive area matches", box("a", 120, 120, 10, 10),
         RegionMatch::overlap(1.01f), false},
        {"a zero-area span inside counts as wholly covered", box("a", 120, 120, 0, 10),
         RegionMatch::overlap(1.0f), true},
        {"which is still short of a threshold above one", box("a", 120, 120, 0, 10),
         RegionMatch::overlap(1.01f), false},
        {"touching counts as not covered", box("a", 200, 120, 10, 10), RegionMatch::overlap(0.01f),
         false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(span_matches_region(c.span, r, c.match), c.matches) << c.what;
}

TEST(SpanRegions, ExcludeThenIncludeKeepOrder) {
    // Listed from no particular position order: the stamp stands between the two body lines, so a
    // filter that sorted its result would be noticed.
    const std::vector<TextSpan> spans{
        box("header", 72, 760, 200, 12), box("body1", 72, 600, 200, 12),
        box("stamp", 400, 400, 50, 12), box("body2", 72, 500, 200, 12),
        box("footer", 72, 20, 200, 12)};
    // With no region set the filter passes the spans through unchanged.
    ConversionOptions none;
    EXPECT_EQ(texts(filter_spans_by_regions(spans, none)), texts(spans));

    ConversionOptions o;
    // The first rectangle spans heights 740 to 792 and holds the header at 760 to 772; the second
    // holds the stamp. No match kind is set, so the default of exclude_match applies.
    o.exclude_regions = {{0, 740, 612, 52}, {380, 380, 100, 50}};
    EXPECT_EQ(texts(filter_spans_by_regions(spans, o)),
              (std::vector<std::string>{"body1", "body2", "footer"}));

    // Inclusion after exclusion: only the body band is read.
    o.include_region = std::pair{PageRect{0, 100, 612, 600}, RegionMatch::inside()};
    // The exclusions are still in force: the stamp lies within the band from 100 to 700 and yet
    // stays out. The footer, at 20 to 32, now falls to the inclusion.
    EXPECT_EQ(texts(filter_spans_by_regions(spans, o)),
              (std::vector<std::string>{"body1", "body2"}));

    // An inclusion with a threshold of zero keeps everything; an exclusion with one drops all.
    ConversionOptions keep_all;
    // The region is one point square and touches none of the spans, so it is the zero threshold
    // that lets them through.
    keep_all.include_region = std::pair{PageRect{0, 0, 1, 1}, RegionMatch::overlap(0)};
    EXPECT_EQ(filter_spans_by_regions(spans, keep_all).size(), spans.size());
    ConversionOptions drop_all;
    drop_all.exclude_regions = {{0, 0, 1, 1}};
    // The same far-off region with a zero threshold now matches each span as an exclusion, leaving
    // an empty list.
    drop_all.exclude_match = RegionMatch::overlap(0);
    EXPECT_TRUE(filter_spans_by_regions(spans, drop_all).empty());
}

} // namespace
} // namespace pdf_kiln
