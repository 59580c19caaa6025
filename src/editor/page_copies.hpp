// A page written twice (a selection that repeats it) gets annotations of its own: an annotation
// with two pages would be one object shown twice, and a widget shared by two pages fills both
// copies at once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "error.hpp"
#include "object.hpp"

namespace pdf_kiln {

struct PageCopy {
    Array annots; // the copy's /Annots
    // The copied annotations and the fields made for the copied widgets, under new numbers.
    std::vector<std::pair<uint32_t, Object>> objects;
    // The new fields, to be listed at the top of the form.
    std::vector<uint32_t> fields;
};

// Copies of the annotations `annots` of the page `page_number` for its copy `copy_number`:
// references among them (popups, replies, /P) follow the copies. With `with_fields`, the copied
// widgets become fields of their own: one new top-level field per field of the page, with the
// attributes it inherited and a name not in `names` (the field's name with "+1", "+2", ...),
// which joins `names`. `load` gives objects as the save holds them; `next` new numbers.
Result<PageCopy> copy_page_annotations(const Array& annots, uint32_t page_number,
                                       uint32_t copy_number,
                                       const std::function<Object(ObjectRef)>& load,
                                       const std::function<Result<uint32_t>()>& next,
                                       std::unordered_set<std::string>& names, bool with_fields);

// The qualified name of a field (its /T and those of its ancestors, joined by dots).
std::string qualified_field_name(const Dictionary& field,
                                 const std::function<Object(ObjectRef)>& load);

} // namespace pdf_kiln
