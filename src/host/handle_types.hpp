// The kinds of handle a lane holds besides documents. The builder and its recorded page
// operations belong to their own area; until it lands the lane only needs types it can own and
// drop, so these are the least of them.
#pragma once

#include <optional>
#include <string>

#include "editor/document_editor.hpp"

namespace pdf_kiln {

// A page-by-page document builder (made by `builderCreate`), created empty.
class DocumentBuilder {
public:
    std::optional<std::string> title;
    std::optional<std::string> author;
    std::optional<std::string> subject;
    std::optional<std::string> keywords;
};

// One recorded page operation of a builder.
struct PageOp {};

} // namespace pdf_kiln
