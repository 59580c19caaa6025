// The editor's view of an interactive form: the field tree read into flat records with their
// qualified names, the values an edit sets, and the step of the save that writes them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "error.hpp"
#include "object.hpp"

namespace pdf_kiln {

class DocumentEditor;

struct FieldValueEmpty {
    bool operator==(const FieldValueEmpty&) const = default;
};
struct FieldValueName {
    std::string bytes;
    bool operator==(const FieldValueName&) const = default;
};
// Text, Boolean, Name, Array, Empty (in tag order).
using FieldValue =
    std::variant<std::string, bool, FieldValueName, std::vector<std::string>, FieldValueEmpty>;

enum class FieldKind : uint8_t { Button, Text, Choice, Signature, Other };
struct FieldType {
    FieldKind kind = FieldKind::Other;
    std::string other; // the /FT name of Other; empty for a node without a type
    bool operator==(const FieldType&) const = default;
};

enum class BorderStyle : uint8_t { Solid, Dashed, Beveled, Inset, Underline };
struct FieldBorder {
    std::optional<std::vector<int32_t>> dash;
    float width = 1.0f;
    BorderStyle style = BorderStyle::Solid;
};

using Rgb = std::array<float, 3>;
struct AppearanceCharacteristics {
    std::optional<std::string> normal_caption;
    std::optional<std::string> rollover_caption;
    std::optional<std::string> down_caption;
    std::optional<Rgb> background;
    std::optional<Rgb> border_color;
    std::optional<int32_t> rotation;
};

// Where a field node given directly (not by reference) lives: the nearest object that holds it
// and the steps from that object's dictionary down to the node (a key, or an array index).
struct FieldLocation {
    ObjectRef holder;
    std::vector<std::variant<std::string, size_t>> steps;
};

struct FieldInfo {
    std::optional<std::array<double, 4>> rect;
    std::string partial_name;
    std::string name;
    std::optional<std::string> tooltip;
    std::optional<std::string> default_appearance;
    std::optional<FieldBorder> border;
    std::optional<AppearanceCharacteristics> appearance;
    FieldType field_type;
    std::optional<uint32_t> flags;
    std::optional<uint32_t> max_len;
    std::optional<uint32_t> quadding;
    FieldValue value = FieldValueEmpty{};
    std::optional<FieldValue> default_value;
    std::optional<ObjectRef> object_ref;
    // For a node without a reference of its own: where the save writes its value.
    std::optional<FieldLocation> location;
};

struct FormField {
    std::optional<FieldInfo> info;
    std::string name;
    std::optional<FieldValue> value;
    std::optional<ObjectRef> object_ref;
    bool value_changed = false;
};

// The fields of the source's /AcroForm, each node after its children.
Result<std::vector<FieldInfo>> read_acroform_fields(const DocumentEditor& editor);

FieldValue read_field_value(const Object& object, const FieldType& field_type);

// The appearance state a button widget shows for a value, given the names of the on-states its
// normal appearance offers (every state but Off): the value when offered, a check box's only
// on-state for Yes or On, else Off. A widget without states takes the value.
std::string button_state_for(const std::vector<std::string>& on_states, const std::string& value,
                             bool radio);

// The object a value is written as: true /Yes, false /Off, texts and names as text strings,
// arrays of text strings, Empty null.
Object field_value_to_object(const FieldValue& value);

} // namespace pdf_kiln
