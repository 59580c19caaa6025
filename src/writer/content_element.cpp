/*
 * Pairs an artifact kind with the names its marked-content sequence is written with; the views
 * point at string literals, so they outlive the call.
 */
#include "writer/content_element.hpp"

namespace pdf_kiln::writer {

ArtifactNames artifact_names(ArtifactKind kind) {
    switch (kind) {
    case ArtifactKind::PaginationHeader: return {"Pagination", "Header"};
    case ArtifactKind::PaginationFooter: return {"Pagination", "Footer"};
    case ArtifactKind::PaginationWatermark: return {"Pagination", "Watermark"};
    case ArtifactKind::PaginationPageNum: return {"Pagination", "PageNum"};
    case ArtifactKind::Pagination: return {"Pagination", std::nullopt};
    case ArtifactKind::Layout: return {"Layout", std::nullopt};
    case ArtifactKind::Page: return {"Page", std::nullopt};
    case ArtifactKind::Background: return {"Background", std::nullopt};
    }
    // Reached when the value matches no enumerator, such as a cast integer.
    return {"Layout", std::nullopt};
}

} // namespace pdf_kiln::writer
