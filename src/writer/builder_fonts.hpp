// Whether a builder draws a font name with one of its embedded font programs: such a font has
// no bold or italic face of its own to switch to.
#pragma once

#include <string_view>

#include "writer/document_builder.hpp"

namespace pdf_kiln::writer {

bool is_embedded_font(const DocumentBuilder& builder, std::string_view name);

} // namespace pdf_kiln::writer
