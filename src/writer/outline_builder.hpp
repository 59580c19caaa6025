// The document outline (bookmarks): the writer's tree of items to one /Outlines dictionary and
// one item dictionary per item, linked by /Parent, /First, /Last, /Prev and /Next, numbered
// depth-first with each item before its children.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "object.hpp"

namespace pdf_kiln::writer {

// The view of an explicit destination; an absent value is written as null.
namespace dest {
struct XYZ {
    std::optional<float> left, top, zoom;
};
struct Fit {};
struct FitH {
    std::optional<float> top;
};
struct FitV {
    std::optional<float> left;
};
struct FitR {
    float left = 0, bottom = 0, right = 0, top = 0;
};
struct FitB {};
struct FitBH {
    std::optional<float> top;
};
struct FitBV {
    std::optional<float> left;
};
} // namespace dest
using Destination = std::variant<dest::XYZ, dest::Fit, dest::FitH, dest::FitV, dest::FitR,
                                 dest::FitB, dest::FitBH, dest::FitBV>;

namespace outline_target {
struct Page {
    size_t index = 0; // from 0; the page fitted in the window
};
struct Explicit {
    size_t index = 0;
    Destination view;
};
struct Named {
    std::string name;
};
struct Uri {
    std::string uri;
};
} // namespace outline_target
using OutlineTarget = std::variant<outline_target::Page, outline_target::Explicit,
                                   outline_target::Named, outline_target::Uri>;

struct OutlineItem {
    std::string title;
    std::vector<OutlineItem> children;
    OutlineTarget target;
    std::optional<std::array<float, 3>> color; // r g b, written unclamped
    bool italic = false;
    bool bold = false;
    bool open = false;
};

struct OutlineObjects {
    std::map<uint32_t, Object> objects;
    ObjectRef root;
    uint32_t next_number = 0;
};

// Items nested deeper than this are written without their children (with a warning): the
// builder recurses once per level.
inline constexpr size_t kMaxOutlineDepth = 512;

// The references {number, 0} of the page dictionaries (/Type /Page) among the page pass's
// objects, in their order.
std::vector<ObjectRef>
collect_page_object_refs(std::span<const std::pair<uint32_t, Object>> objects);

// Nothing for an empty item list; otherwise the outline dictionary under `first_number` and
// the items after it.
std::optional<OutlineObjects> build_outlines(const std::vector<OutlineItem>& items,
                                             const std::vector<ObjectRef>& page_refs,
                                             uint32_t first_number);
// The page reference, the view's name and its values (Reals or null).
Object build_destination_array(ObjectRef page, const Destination& view);
// 0 for a closed item; else its children plus their visible descendants.
int64_t visible_descendant_count(const OutlineItem& item);

} // namespace pdf_kiln::writer
