// The kinds of handle a lane holds besides documents. The editor, the builder and its recorded
// page operations belong to their own areas; until those land the lane only needs types it can
// own and drop, so these are the least of them.
#pragma once

#include <optional>
#include <string>

namespace pdf_kiln {

// An editor of an opened document (made by `editorOpen`).
class DocumentEditor {};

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
