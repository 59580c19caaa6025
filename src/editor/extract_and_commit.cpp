// Writing chosen pages into a new file without changing the editor, and committing the pending
// edits into a new source document.
#include <utility>

#include <fmt/format.h>

#include "document/open_from_bytes.hpp"
#include "document/page_lookup.hpp"
#include "editor/document_editor.hpp"
#include "editor/full_rewrite_save.hpp"

namespace pdf_kiln {

namespace {

PdfError extract_out_of_range(uint64_t position, uint64_t count) {
    return PdfError::invalid_pdf(
        fmt::format("page index {} out of range (document has {} pages)", position, count));
}

} // namespace

Status DocumentEditor::extract_pages(const std::vector<uint64_t>& positions,
                                     writer::OutputSink& sink) {
    if (positions.empty()) return fail(PdfError::invalid_pdf("pages list must not be empty"));
    const uint64_t count = page_count();
    for (const uint64_t p : positions)
        if (p >= count) return fail(extract_out_of_range(p, count));
    // The new file holds own pages only: a position naming a merged page has no own page
    // behind it, so it is refused with the number of pages that can be extracted.
    const std::vector<int32_t> live = live_page_slots();
    for (const uint64_t p : positions)
        if (p >= live.size()) return fail(extract_out_of_range(p, live.size()));

    std::vector<int32_t> order;
    order.reserve(positions.size());
    for (const uint64_t p : positions) order.push_back(live[static_cast<size_t>(p)]);

    // Everything the save would consume or append stays with the editor: its page order, its
    // flag, the merged pages and the pending attachments.
    std::vector<int32_t> old_order = std::exchange(page_order, std::move(order));
    const bool old_modified = std::exchange(modified, true);
    std::vector<MergedPage> old_merged = std::exchange(merged_pages, {});
    MergedForm old_form = std::exchange(merged_form, {});
    std::vector<EmbeddedFile> old_files = std::exchange(embedded_files, {});
    const auto undo = flatten_page_tree();

    SaveOptions options;
    options.compress = true;
    options.garbage_collect = true;
    options.incremental = false;
    Status saved = write_full_to_writer(*this, sink, options);

    page_order = std::move(old_order);
    modified = old_modified;
    merged_pages = std::move(old_merged);
    merged_form = std::move(old_form);
    embedded_files = std::move(old_files);
    if (undo) undo_page_tree_flattening(*undo);
    return saved;
}

Status DocumentEditor::commit_pending(bool in_the_clear) {
    const bool drop_encryption = in_the_clear && source->is_encrypted();
    if (!modified && !drop_encryption) return {};
    // A failure below leaves the editor as it was; the save itself clears these two.
    std::vector<EmbeddedFile> files = embedded_files;
    const uint32_t old_next = next_object_number;
    const bool old_modified = modified;

    SaveOptions options;
    options.compress = true;
    options.garbage_collect = true;
    options.drop_source_encryption = drop_encryption;
    auto restore = [&] {
        embedded_files = std::move(files);
        modified = old_modified;
        next_object_number = old_next;
    };
    auto bytes = save_to_bytes(*this, options);
    if (!bytes) {
        restore();
        return fail(std::move(bytes.error()));
    }
    auto reopened = open_document_from_bytes(*bytes);
    if (!reopened) {
        restore();
        return fail(std::move(reopened.error()));
    }
    // A document saved under its own protection opens again only with its password, which the
    // editor does not keep: the commit is refused rather than leaving an unreadable source.
    if ((*reopened)->is_encrypted()) {
        auto opened = (*reopened)->authenticate(ByteView());
        if (!opened || !*opened) {
            restore();
            return fail(PdfError::invalid_pdf(
                "cannot commit an encrypted document: its password is needed to reopen it"));
        }
    }
    auto pages = (*reopened)->page_count();
    if (!pages) {
        restore();
        return fail(std::move(pages.error()));
    }
    if (*pages > static_cast<uint64_t>(INT32_MAX)) {
        restore();
        return fail(PdfError::invalid_pdf("Document has too many pages to edit"));
    }

    replace_source(std::move(*reopened), *pages);
    modified = false;
    // Every pending edit is part of the new source now; kept, it would be applied again by
    // the next save (merged pages appended twice, overrides landing on other pages).
    merged_pages.clear();
    merged_form = {};
    page_overrides.clear();
    metadata.reset();
    metadata_replaces_info = false;
    dropped_objects.clear();
    embedded_files.clear();
    form_fields.clear();
    forms_dirty = false;
    flattened_pages.clear();
    annotation_flatten_pages.clear();
    forms_flattened = false;
    redactions.clear();
    redaction_pages.clear();
    rewritten_contents.clear();
    erased_regions.clear();
    page_annotations.clear();
    page_elements.clear();
    appended_elements.clear();
    image_resizes.clear();
    source_rewritten = true;
    return {};
}

void DocumentEditor::replace_source(std::unique_ptr<PdfDocument> document, uint64_t pages) {
    source = std::move(document);
    leaf_cache_.reset();
    need_appearances_cache_.reset();
    form_defaults_cache_.reset();
    field_tails_.clear();
    field_tails_size_ = 0;
    modified_objects.clear();
    next_object_number = trailer_size(*source) + 1;
    reset_page_order(pages);
}

Status DocumentEditor::absorb_merged_pages() {
    if (merged_pages.empty()) return {};
    if (source->is_encrypted())
        return fail(PdfError::invalid_pdf(
            "pages merged into an encrypted document can be edited once it has been saved "
            "and opened again"));
    if (auto ok = commit_pending(); !ok) return ok;
    // Nothing of the merge has been saved by the caller yet.
    modified = true;
    return {};
}

} // namespace pdf_kiln
