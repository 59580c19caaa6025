// Flattening: the visible faces of form widgets and of annotations become ordinary page content
// (one Form XObject per appearance, placed at the annotation's rectangle), so nothing of them
// stays editable. The editor records which pages to flatten; the save asks for each page's
// appearances here and draws them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "document/annotations.hpp"
#include "editor/document_editor.hpp"
#include "error.hpp"
#include "object.hpp"

namespace pdf_kiln {

// One drawable appearance.
struct FlattenedAppearance {
    Bytes content;                                    // decoded, no filter left
    std::vector<std::pair<uint32_t, Object>> objects; // further objects it refers to
    std::optional<Object> resources;
    std::array<float, 4> bbox{};
    std::array<float, 4> rect{}; // the annotation's /Rect as stored
    std::optional<std::array<float, 6>> matrix;
};

// The integer and real entries of an array, in order; others are skipped.
std::vector<double> array_numbers(const Array& entries);

// Annotation flags that keep an annotation off the screen.
inline constexpr uint32_t kAnnotHidden = 1u << 1;
inline constexpr uint32_t kAnnotNoView = 1u << 5;
// Whether a viewer draws the annotation at all: hidden, no-view and pop-up annotations are not
// drawn, so flattening must not paint them into the page either.
bool annotation_is_drawn(const Annotation& annotation);

// The page's annotations as the editor holds them now, in /Annots order: the page and its
// /Annots as an edit left them (a redaction takes out the annotations under its regions), the
// dropped ones left out; entries written in place are read too. Fails when the page or an /Annots
// reference cannot be loaded.
Result<std::vector<Annotation>> current_page_annotations_of(const DocumentEditor& editor,
                                                            uint64_t key);

// The appearances of the page's form widgets, in /Annots order; `widgets`, when given, learns
// the object numbers of all the page's widgets, drawn or not. Appends to the editor's
// warnings; fails with the annotation reader's error or an appearance builder's.
Result<std::vector<FlattenedAppearance>>
flatten_page_form_fields(DocumentEditor& editor, uint64_t page_index,
                         std::unordered_set<uint32_t>* widgets = nullptr);

// Which of a page's annotations were drawn: those held by reference by object number, those
// written in place by their position among the in-place dictionaries of /Annots.
struct DrawnAnnotations {
    std::unordered_set<uint32_t> numbers;
    std::unordered_set<size_t> in_place;
};

// The stored normal appearances of all the page's annotations, in /Annots order; `drawn`, when
// given, learns which annotations they belong to.
Result<std::vector<FlattenedAppearance>>
flatten_page_annotations(const DocumentEditor& editor, uint64_t page_index,
                         DrawnAnnotations* drawn = nullptr);

// The "q / cm / Do / Q" lines that paint each appearance, named `prefix` + its position.
Bytes flattened_placement_content(const std::vector<FlattenedAppearance>& appearances,
                                  std::string_view prefix);
// "a 0 0 d e f": the placement that maps the appearance box (through its matrix) onto rect,
// taken upright whichever corners it names first.
std::array<float, 4> flattened_placement(const FlattenedAppearance& appearance);
// The Form XObject of one appearance.
Object flattened_xobject(const FlattenedAppearance& appearance);

} // namespace pdf_kiln
