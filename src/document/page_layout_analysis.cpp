// Words of a page for table detection: the page's spans in reading order, cut into characters,
// regrouped by proximity within each span and split at white space, then touching words of
// neighbouring spans glued back together. A span drawn across several cells falls apart into
// one word per cell, and a word drawn in two pieces becomes one.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <span>
#include <unordered_set>

#include "document/document.hpp"
#include "extractors/text_span.hpp"
#include "layout/clustering.hpp"
#include "layout/document_analyzer.hpp"
#include "layout/span_metrics.hpp"
#include "layout/text_block.hpp"
#include "pipeline/ordered_span.hpp"
#include "util/text_lines.hpp"

namespace pdf_kiln {

using layout::TextBlock;
using layout::TextChar;

namespace {

// Characters of one span closer than this share of the page's median character width stay in
// one cluster; a wider jump inside a span is a cell boundary.
constexpr float kClusterDistanceFactor = 0.3f;
// Two words join when their lower edges differ by at most this share of the taller one and the
// second starts no further than this share of the larger font size after the first ends.
constexpr float kMergeVerticalFactor = 0.5f;
constexpr float kMergeGapFactor = 0.15f;

// The media box's lower-left corner with its upper-right corner as the extent, so that the
// width covers every absolute x up to the right edge; letter size when the box cannot be read.
pipeline::PageRect analysis_rect(const PdfDocument& doc, uint32_t page) {
    pipeline::PageRect r{0, 0, 612, 792};
    if (auto mb = doc.page_media_box(page)) r = {(*mb)[0], (*mb)[1], (*mb)[2], (*mb)[3]};
    if (r.width < 0) {
        r.x -= -r.width;
        r.width = -r.width;
    }
    if (r.height < 0) {
        r.y -= -r.height;
        r.height = -r.height;
    }
    return r;
}

float union_lo(float a, float b) {
    return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b);
}
float union_hi(float a, float b) {
    return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b);
}

bool merges_into(const TextBlock& p, const TextBlock& c) {
    const float height = layout::detail::max_ignoring_nan(p.bbox.height, c.bbox.height);
    if (!(std::fabs(c.bbox.y - p.bbox.y) <= kMergeVerticalFactor * height)) return false;
    const float size = layout::detail::max_ignoring_nan(
        layout::detail::max_ignoring_nan(p.font_size, c.font_size), 1.0f);
    return c.bbox.x - (p.bbox.x + p.bbox.width) <= kMergeGapFactor * size;
}

void merge(TextBlock& p, TextBlock&& c) {
    const float x0 = union_lo(p.bbox.x, c.bbox.x), y0 = union_lo(p.bbox.y, c.bbox.y);
    const float x1 = union_hi(p.bbox.x + p.bbox.width, c.bbox.x + c.bbox.width);
    const float y1 = union_hi(p.bbox.y + p.bbox.height, c.bbox.y + c.bbox.height);
    p.bbox = {x0, y0, x1 - x0, y1 - y0};
    const float pn = float(p.chars.size()), cn = float(c.chars.size());
    p.font_size = (p.font_size * pn + c.font_size * cn) / (pn + cn);
    if (c.chars.size() > p.chars.size()) p.font_name = c.font_name;
    p.is_bold = p.is_bold || c.is_bold;
    p.is_italic = p.is_italic || c.is_italic;
    if (!(p.mcid && c.mcid && *p.mcid == *c.mcid)) p.mcid.reset();
    p.text += c.text;
    p.chars.insert(p.chars.end(), std::make_move_iterator(c.chars.begin()),
                   std::make_move_iterator(c.chars.end()));
}

} // namespace

Result<std::vector<TextBlock>> PdfDocument::analyze_page_layout(uint32_t page_index) const {
    Result<std::vector<pipeline::OrderedSpan>> ordered = ordered_page_spans(page_index);
    if (!ordered) return std::unexpected(std::move(ordered.error()));
    std::vector<TextBlock> out;
    if (ordered->empty()) return out;
    const pipeline::PageRect rect = analysis_rect(*this, page_index);

    // Every span's characters in one vector; span i owns [starts[i], starts[i + 1]).
    std::vector<TextChar> all;
    std::vector<size_t> starts;
    starts.reserve(ordered->size() + 1);
    for (const pipeline::OrderedSpan& o : *ordered) {
        starts.push_back(all.size());
        layout::append_span_chars(o.span, all);
    }
    starts.push_back(all.size());
    if (all.empty()) return out;
    const auto analysis = layout::DocumentAnalyzer::analyze(all, rect);
    const float distance = analysis ? kClusterDistanceFactor * analysis->median_char_width : 0.0f;

    std::vector<TextBlock> blocks;
    std::unordered_set<size_t> rotated;
    for (size_t i = 0; i < ordered->size(); ++i) {
        const std::span<const TextChar> chars(all.data() + starts[i], starts[i + 1] - starts[i]);
        if (chars.empty()) continue;
        const extractors::TextSpan& span = (*ordered)[i].span;
        const size_t first_block = blocks.size();
        for (const std::vector<size_t>& cluster : layout::cluster_by_proximity(chars, distance)) {
            std::vector<TextChar> word;
            const auto flush = [&] {
                if (word.empty()) return;
                blocks.push_back(TextBlock::from_chars(std::move(word)));
                blocks.back().sequence = span.sequence;
                word = {};
            };
            for (const size_t k : cluster) {
                if (util::is_unicode_whitespace(chars[k].ch))
                    flush();
                else
                    word.push_back(chars[k]);
            }
            flush();
        }
        if (span.rotation != 0.0f)
            for (size_t b = first_block; b < blocks.size(); ++b) rotated.insert(b);
    }

    out.reserve(blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (i == 0 || rotated.contains(i) || !merges_into(out.back(), blocks[i]))
            out.push_back(std::move(blocks[i]));
        else
            merge(out.back(), std::move(blocks[i]));
    }
    return out;
}

} // namespace pdf_kiln
