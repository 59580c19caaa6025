// Fonts a document names that the system has installed: their faces join the conversion's font
// list, so that text is set in the face the document asks for and the face is embedded.
#pragma once

#include "converters/office/flow_layout.hpp"
#include "ir.hpp"

namespace pdf_kiln::converters {

// At most this many named families are looked up in one document.
inline constexpr size_t kMaxInstalledFamilies = 32;

// For each font family the document's runs name (in order of first use) that is not in
// `fonts` yet and that an installed face carries under exactly that name (ASCII case ignored):
// the regular face under the family name, and the bold, italic and bold italic faces the runs
// use under writer::bold_font_name / italic_font_name of it, where the family has such a face
// of its own. Faces that cannot be read are passed over.
void register_installed_faces(const office_kiln::DocumentIR& ir, OfficeFonts& fonts);

} // namespace pdf_kiln::converters
