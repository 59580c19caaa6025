// Reading a page's annotations into records: every entry the editor, flattening, redaction and
// the renderer look at, with a defined default for each, so one broken entry never costs the
// whole annotation and one broken annotation never costs the page.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "document/document.hpp"
#include "object.hpp"

namespace pdf_kiln {

enum class AnnotationSubtype : uint8_t {
    Text,
    Link,
    FreeText,
    Line,
    Square,
    Circle,
    Polygon,
    PolyLine,
    Highlight,
    Underline,
    Squiggly,
    StrikeOut,
    Stamp,
    Caret,
    Ink,
    Popup,
    FileAttachment,
    Sound,
    Movie,
    Widget,
    Screen,
    PrinterMark,
    TrapNet,
    Watermark,
    ThreeD,
    Redact,
    RichMedia,
    Unknown
};

// Exact, case-sensitive comparison with the /Subtype names; anything else is Unknown.
AnnotationSubtype annotation_subtype_from_name(std::string_view name);

struct NamedDestination {
    std::string name;
    bool operator==(const NamedDestination&) const = default;
};
struct ExplicitDestination {
    uint32_t page = 0; // a page reference's object number, or an integer page number
    std::string fit = "Fit";
    std::vector<float> params;
    bool operator==(const ExplicitDestination&) const = default;
};
using Destination = std::variant<NamedDestination, ExplicitDestination>;

struct UriAction {
    std::string uri;
};
struct GoToAction {
    Destination destination;
};
struct GoToRAction {
    std::string file;
    std::optional<Destination> destination;
};
struct OtherAction {
    std::string name; // the /S name
};
using AnnotationAction = std::variant<UriAction, GoToAction, GoToRAction, OtherAction>;

// The field kind of a widget, from /FT and the button flags of /Ff.
enum class WidgetKind : uint8_t { Text, Checkbox, PushButton, RadioButton, Choice, Signature };

struct WidgetValue {
    WidgetKind kind = WidgetKind::Text;
    bool checked = false;                    // Checkbox
    std::optional<std::string> button_state; // PushButton: the widget's /AS
    std::vector<std::string> options;        // Choice
    std::optional<std::string> selected;     // Choice: the field's value
};

struct Annotation {
    AnnotationSubtype subtype = AnnotationSubtype::Unknown;
    std::optional<std::string> subtype_name; // the /Subtype name's bytes
    std::string type_name = "Unknown";
    // /Rect x1 y1 x2 y2 as written (a non-number reads 0); absent unless /Rect is a direct
    // array of exactly four entries.
    std::optional<std::array<double, 4>> rect;
    std::optional<std::string> contents, author, creation_date, modified, subject;
    uint32_t flags = 0;
    std::optional<std::vector<double>> color;
    std::optional<double> opacity;
    std::optional<std::array<double, 3>> border;
    std::optional<std::vector<double>> interior_color;
    std::optional<std::vector<std::array<double, 8>>> quad_points; // text markup and Redact
    std::optional<Destination> destination;                         // Link
    std::optional<AnnotationAction> action;                         // Link
    // Widgets only; /Ff, /V and /DV are inherited through /Parent, the rest are the widget's own.
    std::optional<std::string> field_name;
    std::optional<uint32_t> field_flags;
    std::optional<std::string> value;
    std::optional<std::string> default_value;
    std::optional<std::vector<std::string>> options;
    std::optional<std::string> appearance_state;
    std::optional<WidgetValue> widget_value;
    // The whole annotation dictionary as stored, values unresolved. Always set by the reader.
    std::optional<Dictionary> dictionary;

    bool is_widget() const { return subtype == AnnotationSubtype::Widget; }
    std::optional<WidgetKind> widget_kind() const {
        return widget_value ? std::optional<WidgetKind>(widget_value->kind) : std::nullopt;
    }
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
// The numbers of a direct array (integers converted, other entries skipped); absent when there
// are none.
std::optional<std::vector<double>> read_number_list(const Object* object);

// A destination: a name or string, an explicit array, or a reference to either. A chain of
// references ends at an object already visited, or after a bounded number of steps.
Result<Destination> parse_destination(const PdfDocument& doc, const Object& object);
std::optional<Destination> read_optional_destination(const PdfDocument& doc,
                                                     const Object& object);

// One annotation object; fails when it cannot be loaded or is not a dictionary.
Result<Annotation> read_annotation(const PdfDocument& doc, ObjectRef ref);

// The record of an annotation dictionary already at hand (taken over when it is given to keep).
Annotation annotation_of(const PdfDocument& doc, const Dictionary& dict);
Annotation annotation_of(const PdfDocument& doc, Dictionary&& dict);

// Which /Annots entries a reader takes: indirect ones only (those an editor can address), or
// also dictionaries written in place, which some producers use for links.
enum class AnnotEntries : uint8_t { Indirect, All };

// The page's annotations in /Annots order. Only indirect entries are read unless `entries`
// asks for all; one that cannot be loaded is left out. Fails when the page or an /Annots
// reference cannot be loaded.
Result<std::vector<Annotation>>
read_page_annotations(const PdfDocument& doc, uint64_t page_index,
                      AnnotEntries entries = AnnotEntries::Indirect);
// The same for a page dictionary at hand (as `PdfDocument::get_page` gives it from the
// document's page cache, without searching the page tree).
Result<std::vector<Annotation>> annotations_in_page(const PdfDocument& doc, const Dictionary& page,
                                                    AnnotEntries entries);

} // namespace pdf_kiln
