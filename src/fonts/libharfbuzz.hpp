// HarfBuzz with its subsetter, opened on first use: only shaping and font subsetting need it, and
// it brings GLib, graphite2 and FreeType along.
#pragma once

#include <memory>

#include <hb-subset.h>
#include <hb.h>

#include "util/shared_library.hpp"

namespace pdf_kiln::fonts {

// Every harfbuzz function the engine calls.
#define KILN_LIBHARFBUZZ_FUNCTIONS(X)                                                              \
    X(hb_blob_create)                                                                              \
    X(hb_blob_destroy)                                                                             \
    X(hb_blob_get_data)                                                                            \
    X(hb_buffer_add_utf32)                                                                         \
    X(hb_buffer_add_utf8)                                                                          \
    X(hb_buffer_create)                                                                            \
    X(hb_buffer_destroy)                                                                           \
    X(hb_buffer_get_glyph_infos)                                                                   \
    X(hb_buffer_get_glyph_positions)                                                               \
    X(hb_buffer_guess_segment_properties)                                                          \
    X(hb_buffer_set_direction)                                                                     \
    X(hb_buffer_set_script)                                                                        \
    X(hb_face_create)                                                                              \
    X(hb_face_destroy)                                                                             \
    X(hb_face_get_glyph_count)                                                                     \
    X(hb_face_get_upem)                                                                            \
    X(hb_face_reference_blob)                                                                      \
    X(hb_font_create)                                                                              \
    X(hb_font_destroy)                                                                             \
    X(hb_font_get_glyph_h_advance)                                                                 \
    X(hb_font_make_immutable)                                                                      \
    X(hb_map_get)                                                                                  \
    X(hb_set_add)                                                                                  \
    X(hb_set_add_range)                                                                            \
    X(hb_set_clear)                                                                                \
    X(hb_set_invert)                                                                               \
    X(hb_shape)                                                                                    \
    X(hb_subset_input_create_or_fail)                                                              \
    X(hb_subset_input_destroy)                                                                     \
    X(hb_subset_input_glyph_set)                                                                   \
    X(hb_subset_input_set)                                                                         \
    X(hb_subset_input_set_flags)                                                                   \
    X(hb_subset_input_unicode_set)                                                                 \
    X(hb_subset_or_fail)                                                                           \
    X(hb_subset_plan_create_or_fail)                                                               \
    X(hb_subset_plan_destroy)                                                                      \
    X(hb_subset_plan_execute_or_fail)                                                              \
    X(hb_subset_plan_old_to_new_glyph_mapping)                                                     \
    X(hb_tag_from_string)

// The list is expanded here and again by the loader, so both uses must name the same list. Each
// create needs its destroy, and hb_face_reference_blob also returns a reference that the caller
// must release. The sets from hb_subset_input_unicode_set and hb_subset_input_glyph_set belong to
// the input, and the old-to-new glyph map belongs to the plan, so neither is destroyed by the
// caller nor used after its owner. The "or_fail" functions return null on failure. Glyph infos and
// positions point into the buffer and last until it changes. hb_map_get answers
// HB_MAP_VALUE_INVALID for an absent glyph, not 0.
KILN_LIBRARY_DECLARATIONS(libharfbuzz, Libharfbuzz, KILN_LIBHARFBUZZ_FUNCTIONS)

// The text of the error answered when the library is not available.
inline constexpr const char* kLibharfbuzzUnavailable = "HarfBuzz library not available";

} // namespace pdf_kiln::fonts
