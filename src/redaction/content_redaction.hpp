// Destructive text redaction of one content stream: every glyph whose box meets a region is
// cut out of the text-showing operators, so the text is gone from the file and not merely
// covered, and a fill is painted over each region. Text in a font whose codes cannot be split
// safely makes the whole stream refuse rather than leave recoverable text behind.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/matrix.hpp"
#include "document/font_caches.hpp"
#include "editor/document_editor.hpp"
#include "error.hpp"
#include "object.hpp"

namespace pdf_kiln::redaction {

inline constexpr std::string_view kRefusal =
    "destructive text redaction of composite/Type0 font content is not yet supported; refusing "
    "rather than risk leaving recoverable text";

// A font of the page as the redaction lays it out.
struct RedactionFont {
    SharedFont info;
    // Type 3 only: the font matrix (glyph space to text space), the font's box and the boxes
    // its glyph procedures declare (d1), both in glyph space.
    std::optional<content::Matrix> type3_matrix;
    std::optional<std::array<float, 4>> type3_font_box;
    std::map<uint32_t, std::array<float, 4>> type3_glyph_boxes;
};
// Fonts by resource name (without the slash).
using PageFontMap = std::map<std::string, RedactionFont, std::less<>>;

struct RedactionCounts {
    uint64_t regions_applied = 0;
    uint64_t glyphs_removed = 0;
    uint64_t text_bytes_removed = 0;
};

// What the walk asks of the caller at each "Do": the name to draw instead (an XObject the
// caller rewrote for the regions), nothing to keep the operator, or an error that refuses the
// whole stream. `ctm` is the CTM in force at the operator.
using XObjectRewriter = std::function<Result<std::optional<std::string>>(
    const std::string& name, const content::Matrix& ctm)>;
// The same for an inline image: true when it meets a region (the walk then refuses).
struct RedactionHooks {
    XObjectRewriter xobject;
};

struct ContentRedaction {
    Bytes content;
    RedactionCounts counts;
    // The text of each stretch of consecutive removed glyphs, as the fonts map it.
    std::vector<std::string> removed_text;
    // Marked-content identifiers of sequences that lost glyphs: the structure elements that
    // own them must lose their replacement text too.
    std::vector<int64_t> hit_mcids;
    bool changed = false; // a glyph, marked-content entry or drawn XObject changed
};

// Rewrites one content stream. `base_ctm` maps the stream's space to default user space (the
// identity for a page, the form matrix times the drawing CTM for a form XObject). With
// `paint_fills` the stream is wrapped in q … Q and each region's fill is appended.
Result<ContentRedaction> redact_content_stream(ByteView content,
                                               const std::vector<RedactionArea>& regions,
                                               const ScrubOptions& options,
                                               const PageFontMap& fonts,
                                               const content::Matrix& base_ctm = {},
                                               const RedactionHooks* hooks = nullptr,
                                               bool paint_fills = true);

// The fill of one region: "q / r g b rg / x y w h re / f / Q", or nothing when the region has
// no colour and `fill_regions` is off.
Bytes emit_region_fill(const RedactionArea& region, const ScrubOptions& options);

// Whether a quadrilateral (the unit square under `m`) meets any region.
bool unit_square_meets(const content::Matrix& m, const std::vector<RedactionArea>& regions);

// The fonts of a resource dictionary; `load` resolves references (replacement objects first).
using ObjectLoader = std::function<Result<Object>(ObjectRef)>;
PageFontMap read_font_map(const PdfDocument& doc, const Dictionary& resources,
                          const ObjectLoader& load);

} // namespace pdf_kiln::redaction
