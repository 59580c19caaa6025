// Optional content seen from a content stream: the properties of a BDC operator resolved to a
// dictionary, whether the optional-content group or membership dictionary they name is hidden
// for a given set of hidden group names, and the decoding of PDF text strings with or without a
// byte-order mark. Shared by text extraction, rendering and the host bridge.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "object.hpp"

namespace pdf_kiln {
class PdfDocument;
}

namespace pdf_kiln::extractors {

// The /Name values of the hidden optional-content groups, compared byte for byte.
using HiddenNames = std::unordered_set<std::string>;

// The /P entry of a membership dictionary.
enum class OcPolicy : uint8_t { AnyOn = 0, AllOn = 1, AnyOff = 2, AllOff = 3 };

// Visibility expressions nest at most this deep; deeper levels count as visible.
inline constexpr uint32_t kMaxVisibilityDepth = 16;
// Elements one visibility expression may visit. Shared references let a small file describe an
// expression tree far larger than itself; past the budget the content counts as visible.
inline constexpr uint32_t kVisibilityBudget = 4096;

// The BDC properties operand as a dictionary: an inline dictionary, or a name looked up in the
// /Properties of `resources` (either may be a reference, loaded through `document`). Nothing
// when the lookup finds no dictionary.
std::optional<Dictionary> resolve_marked_content_properties(const Object& operand,
                                                            const Object* resources,
                                                            const PdfDocument* document);

// Whether the content an OC properties dictionary governs is hidden.
bool is_marked_content_hidden(const Dictionary& properties, const PdfDocument* document,
                              const HiddenNames& hidden);

// A PDF text string: UTF-16 after a byte-order mark, else UTF-8 when valid, else one character
// per byte (PDFDocEncoding for 0x80-0x9E, 0x9F dropped).
std::string decode_bom_text(ByteView bytes);

// The steps of the hiding test.
OcPolicy parse_oc_policy(const Object* p);
std::vector<Object> collect_ocg_names(const Object& ocgs, const PdfDocument* document);
bool is_ocg_name_hidden(const Object& name, const HiddenNames& hidden);
// True when hidden.
bool evaluate_ocg_policy(std::span<const Object> names, OcPolicy policy, const HiddenNames& hidden);
// True when visible.
bool evaluate_visibility_expression(const Object& expression, const PdfDocument* document,
                                    const HiddenNames& hidden, uint32_t depth);

} // namespace pdf_kiln::extractors
