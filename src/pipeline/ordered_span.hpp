// A page's spans with their reading positions (OrderedSpan), the interface every reading-order
// strategy implements, the byte that selects a strategy, and the per-page input the strategies
// read. Plain values; the strategies and the text pipeline are written against them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "extractors/text_span.hpp"

namespace pdf_kiln::pipeline {

using extractors::TextSpan;

// Which ordering produced a span's position. 3 and 5 are never produced.
enum class OrderingSource : uint8_t {
    StructureTree = 0,
    XYCut = 1,
    ArticleThread = 2,
    Simple = 4,
    StructureFallback = 6,
};

// How much each source trusts the positions it gives.
constexpr float ordering_confidence(OrderingSource source) {
    switch (source) {
    case OrderingSource::StructureTree: return 1.0f;
    case OrderingSource::XYCut: return 0.9f;
    case OrderingSource::ArticleThread: return 0.95f;
    case OrderingSource::Simple: return 0.75f;
    case OrderingSource::StructureFallback: return 0.65f;
    }
    return 0.0f;
}

// The heading or list part of the structure element that holds a span; two bytes.
struct StructRole {
    enum class Kind : uint8_t {
        Heading = 0,   // `level` 1 to 6
        ListItem = 1,  // LI
        ListLabel = 2, // Lbl
        ListBody = 3,  // LBody
        None = 255,
    };

    Kind kind = Kind::None;
    uint8_t level = 0; // meaningful for headings only

    bool operator==(const StructRole&) const = default;
};
static_assert(sizeof(StructRole) == 2);

// One span with its reading position and the annotations the output stage fills later.
struct OrderedSpan {
    TextSpan span;
    uint64_t order = 0; // the pipeline sorts on this, ascending
    float confidence = 0;
    OrderingSource source = OrderingSource::Simple;
    std::optional<uint64_t> block_id;        // the XY-cut leaf holding the span
    std::optional<uint32_t> struct_block_id; // block of the structure element
    StructRole struct_role;
    bool in_code = false;
    std::shared_ptr<const std::string> link_url; // null: none
    // Text that replaced the span's own; null: none. An empty value marks a span whose marked
    // content an earlier span already carries (removed before output).
    std::shared_ptr<const std::string> aux_text;

    // A record with every annotation empty and the confidence of its source.
    static OrderedSpan make(TextSpan span, uint64_t order, OrderingSource source) {
        OrderedSpan o;
        o.span = std::move(span);
        o.order = order;
        o.confidence = ordering_confidence(source);
        o.source = source;
        return o;
    }
};

// The configuration byte that chooses a strategy; 1 is never produced.
enum class ReadingOrderKind : uint8_t {
    StructureTree = 0,
    XYCut = 2,
    Simple = 3,
};

// A rectangle in page space, y up: lower-left corner and extent.
struct PageRect {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;

    bool operator==(const PageRect&) const = default;
};

// What the caller knows about one page; read-only for the strategies.
struct ReadingOrderContext {
    // The page's marked-content ids in structure reading order. Absent and empty differ only
    // for the pipeline's keep-the-caller's-order test; strategies treat both as absent.
    std::optional<std::vector<uint32_t>> mcid_order;
    std::optional<std::vector<PageRect>> article_regions; // bead rectangles in thread order
    std::optional<PageRect> page_bbox;                    // the MediaBox
    uint32_t page_index = 0;
    bool has_structure_order = false; // mcid_order present and not empty
    // The caller has already put the spans in order (its column steps ran).
    bool preserve_order = false;

    // Sets mcid_order and keeps has_structure_order in step with it.
    void set_mcid_order(std::optional<std::vector<uint32_t>> order) {
        has_structure_order = order && !order->empty();
        mcid_order = std::move(order);
    }
};

// A way of putting a page's spans into reading order. A strategy holds only its parameters, so
// one object serves every page of a conversion, from any number of threads.
class ReadingOrderStrategy {
public:
    virtual ~ReadingOrderStrategy() = default;

    // One record per input span. The vector need not be sorted; `order` is the sort key.
    virtual Result<std::vector<OrderedSpan>> apply(std::vector<TextSpan> spans,
                                                   const ReadingOrderContext& context) const = 0;
    // "SimpleStrategy", "StructureTreeStrategy", "XYCutStrategy".
    virtual std::string_view name() const = 0;
};

} // namespace pdf_kiln::pipeline
