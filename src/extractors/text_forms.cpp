// Form XObjects reached by Do. The walk that runs a form's content through the extractor (its
// matrix, resources and fonts in force, guarded against cycles and runaway nesting) is not
// built yet: until it is, Do draws nothing for text.
#include "extractors/text.hpp"

namespace pdf_kiln::extractors {

Status TextExtractor::process_xobject(std::string_view) {
    return {};
}

} // namespace pdf_kiln::extractors
