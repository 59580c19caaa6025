// The transparency and overprint entries of an ExtGState dictionary (ca, CA, BM, OP, op, OPM,
// SMask), read once per resource name and run, and applied to the graphics state by gs.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/graphics_state.hpp"
#include "document/document.hpp"
#include "object.hpp"

namespace pdf_kiln::rendering {

// A soft mask set by an ExtGState: the group form XObject (loaded when the mask is drawn),
// luminosity or alpha, the backdrop of a luminosity mask and the transfer function as found.
struct SoftMaskParams final : content::SoftMask {
    ObjectRef group;
    bool luminosity = false;
    std::optional<std::vector<float>> backdrop;
    std::optional<Object> transfer;
    // The CTM when the ExtGState set the mask.
    content::Matrix ctm;

    std::unique_ptr<content::SoftMask> clone() const override {
        return std::make_unique<SoftMaskParams>(*this);
    }
};

struct SoftMaskSetting {
    enum class Kind : uint8_t { Unchanged, Cleared, Set };
    Kind kind = Kind::Unchanged;
    std::optional<SoftMaskParams> params; // Set only
};

// Every field is unset when the dictionary gave no usable value for it.
struct ExtGStateParams {
    std::optional<float> fill_alpha;
    std::optional<float> stroke_alpha;
    std::optional<std::string> blend_mode;
    std::optional<bool> stroke_overprint;
    std::optional<bool> fill_overprint;
    std::optional<bool> overprint_mode_one;
    SoftMaskSetting soft_mask;
};

// Reads an ExtGState resource value. Only a reference that cannot be loaded fails; entries of
// the wrong kind or that fail to load leave their field unset.
Result<ExtGStateParams> parse_ext_gstate(const Object& value, const PdfDocument& doc);

// The entry `key`, a reference loaded (a failed load counts as absent).
std::optional<Object> dict_get_resolved(const Dictionary& dict, const PdfDocument& doc,
                                        std::string_view key);
// The numbers of an array (references loaded, other kinds skipped); nothing for a non-array.
std::optional<std::vector<float>> read_number_array(const Object& object, const PdfDocument& doc);

// Writes the set fields into the state: alphas, blend mode, overprint flags and mode, and the
// soft mask (cleared, replaced or left as it was).
void apply_ext_gstate(const ExtGStateParams& params, content::GraphicsState& state);

} // namespace pdf_kiln::rendering
