// Reading a page's annotations into records: the subtype, the rectangle as written, the
// annotation's own dictionary, and for form widgets the field kind, value and appearance
// state (inherited through /Parent where the widget lacks them).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "document/document.hpp"
#include "object.hpp"

namespace pdf_kiln {

// The field kind of a widget, from /FT and the button flags of /Ff.
enum class WidgetKind : uint8_t { Text, Checkbox, PushButton, RadioButton, Choice, Signature };

struct Annotation {
    std::string subtype_name; // /Subtype as written; empty when absent
    bool is_widget() const { return subtype_name == "Widget"; }
    // /Rect x1 y1 x2 y2 as written (a non-number reads 0); absent unless /Rect is a direct
    // array of exactly four entries.
    std::optional<std::array<double, 4>> rect;
    std::optional<Dictionary> dictionary; // as stored, values unresolved
    // Widgets only.
    std::optional<WidgetKind> widget_kind;
    std::optional<int64_t> field_flags;
    std::optional<std::string> value;            // /V as text
    std::optional<std::string> appearance_state; // /AS
    // A check box is checked, a radio button selected, when its state names something but Off.
    bool state_on() const {
        return appearance_state && !appearance_state->empty() && *appearance_state != "Off";
    }
};

// A value as text: integers in decimal, reals in their shortest form, text strings decoded,
// names by their bytes; absent for anything else (references are not followed).
std::optional<std::string> value_to_text(const Object& value);

// Calls `visit` with each ancestor field of a widget, from its /Parent upward, until `visit`
// returns true, the chain ends (no /Parent reference, an object that does not load or is no
// dictionary) or kMaxParentWalk ancestors were visited; a chain that loops ends there too.
// Real forms nest a few levels.
inline constexpr int kMaxParentWalk = 10;
void walk_field_ancestors(const PdfDocument& doc, const Dictionary& widget,
                          const std::function<bool(const Dictionary&)>& visit);

// One annotation object; fails when it cannot be loaded or is not a dictionary.
Result<Annotation> read_annotation(const PdfDocument& doc, ObjectRef ref);

// The record of an annotation dictionary already at hand.
Annotation annotation_of(const PdfDocument& doc, const Dictionary& dict);

// Which /Annots entries a reader takes: indirect ones only (those an editor can address), or
// also dictionaries written in place, which some producers use for links.
enum class AnnotEntries : uint8_t { Indirect, All };

// The page's annotations in /Annots order. Only indirect entries are read unless `entries`
// asks for all; one that cannot be loaded is left out. Fails when the page or an /Annots
// reference cannot be loaded.
Result<std::vector<Annotation>>
read_page_annotations(const PdfDocument& doc, uint64_t page_index,
                      AnnotEntries entries = AnnotEntries::Indirect);

} // namespace pdf_kiln
