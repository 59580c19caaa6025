// The per-page records that page edits leave in the editor until the save: the page's
// annotation list (read from the file, plus those the edits added), element trees, and image
// placement overrides.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "document/annotations.hpp"
#include "writer/annotation_model.hpp"
#include "writer/content_element.hpp"

namespace pdf_kiln {

// A random version-4 UUID.
using AnnotationId = std::array<uint8_t, 16>;
AnnotationId new_annotation_id();

// One entry of a page's annotation list.
struct EditorAnnotation {
    std::optional<Annotation> source_annotation;             // as read from the file
    std::optional<writer::WriterAnnotation> writer_annotation; // to write; set by edits
    AnnotationId id{};
    bool changed = false; // made by an edit
};

// A new placement for one image on one page; absent members keep the page's own value.
struct ImagePlacementOverride {
    std::optional<float> x, y, width, height;
};

using PageAnnotationMap = std::unordered_map<uint64_t, std::vector<EditorAnnotation>>;
// A page's element tree: a root node whose children are the page's elements.
using PageElementMap = std::unordered_map<uint64_t, writer::StructureNode>;
using AppendedElementMap = std::unordered_map<uint64_t, std::vector<writer::ContentElement>>;
// Page key to image resource name (without the slash) to its override.
using ImageResizeMap =
    std::unordered_map<uint64_t, std::map<std::string, ImagePlacementOverride>>;

} // namespace pdf_kiln
