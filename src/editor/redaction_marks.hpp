// The editor side of redaction: marks placed on pages, the areas of the Redact annotations a
// document carries, and their destructive application. A page is rewritten so that what lies
// under a region is gone from the file: the text of the page and of the forms it draws, the
// pixels of images, replacement text of marked content, annotations, and the removed words
// where outlines and annotation texts repeat them.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "editor/document_editor.hpp"
#include "error.hpp"

namespace pdf_kiln {

// One area of a Redact annotation: two corners as read, and its fill (black without /IC).
struct RedactAnnotationArea {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::array<float, 3> fill{0, 0, 0};
};

Result<std::vector<RedactAnnotationArea>> collect_page_redact_areas(const DocumentEditor& editor,
                                                                    uint64_t key);

// The rectangle spanned by two corners; where a comparison meets NaN the first corner's value
// is kept.
RedactionArea normalised_area(float x0, float y0, float x1, float y1,
                              std::optional<std::array<float, 3>> fill);

// The marks still pending when a save runs, on the pages it writes: each such page's Redact
// annotations and the marks not applied. The save paints them as coloured boxes; so that a
// box never covers content that is still in the file, `apply` first removes what lies under
// them, as applying the redactions would, for the file being written. A page that cannot be
// redacted keeps its marks as Redact annotations, unpainted, with a warning. The editor gets
// its state back when this object goes.
class PendingMarksAtSave {
public:
    explicit PendingMarksAtSave(DocumentEditor& editor) : editor_(editor) {}
    PendingMarksAtSave(const PendingMarksAtSave&) = delete;
    PendingMarksAtSave& operator=(const PendingMarksAtSave&) = delete;
    ~PendingMarksAtSave();

    // Fails only when a page's Redact annotations cannot be read.
    Status apply();
    // The boxes to paint on a page (empty when none).
    const std::vector<RedactionArea>& boxes(uint64_t key) const;

private:
    struct Saved {
        ObjectMap modified_objects;
        std::unordered_set<uint32_t> dropped_objects;
        std::map<uint64_t, Bytes> rewritten_contents;
        std::set<uint64_t> redaction_pages;
        std::map<uint64_t, std::vector<RedactionArea>> redactions;
        std::optional<DocumentMetadata> metadata;
    };
    DocumentEditor& editor_;
    std::optional<Saved> saved_;
    std::map<uint64_t, std::vector<RedactionArea>> boxes_;
};

// Removes whole-word occurrences of the removed texts' words from `text`.
std::string strip_removed_words(std::string_view text, const std::vector<std::string>& removed);

} // namespace pdf_kiln
