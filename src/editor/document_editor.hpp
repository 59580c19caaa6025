// A document opened for editing. Edits never touch the source document: each is a record in one
// of the editor's members (page order, page overrides, pending metadata, replacement objects),
// and the full-rewrite save writes the source's objects with those records applied.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "document/document.hpp"
#include "editor/embedded_files.hpp"
#include "editor/form_fields.hpp"
#include "editor/merged_page.hpp"
#include "editor/page_edit_state.hpp"
#include "editor/xmp_metadata.hpp"
#include "error.hpp"
#include "object.hpp"

namespace pdf_kiln {

// The document information of an edited document; every member absent or a text.
struct DocumentMetadata {
    std::optional<std::string> title;
    std::optional<std::string> author;
    std::optional<std::string> subject;
    std::optional<std::string> keywords;
    std::optional<std::string> creator;
    std::optional<std::string> producer;
    std::optional<std::string> creation_date;
    std::optional<std::string> mod_date;

    bool operator==(const DocumentMetadata&) const = default;
};

// A box as stored: x0, y0, x1, y1.
using PageBox = std::array<float, 4>;

// Rotation and boxes that replace a page dictionary's own at save; absent members stay.
struct PageOverride {
    std::optional<int32_t> rotation; // 0, 90, 180 or 270
    std::optional<PageBox> media_box;
    std::optional<PageBox> crop_box;
};

struct PageInfo {
    uint64_t position = 0;
    ObjectRef ref;
    float width = 612;
    float height = 792;
    int32_t rotation = 0;
};

struct RotationRequest {
    uint64_t position = 0;
    int32_t degrees = 0;
};

// Replacement objects by object number.
using ObjectMap = std::unordered_map<uint32_t, Object>;

// The work behind standard-font unembedding: fills `replacements` with the changed font
// descriptors and answers their count. The host's font optimiser provides it.
using StandardFontUnembedder = Result<uint64_t> (*)(const PdfDocument& document,
                                                    ObjectMap& replacements);

namespace writer {
class OutputSink;
}
struct FormDefaults;

// One region of a page to redact, in default user space, normalised (min not above max), with
// an optional fill of its own.
struct RedactionArea {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::optional<std::array<float, 3>> fill;
    bool operator==(const RedactionArea&) const = default;
};

// The switches of redaction and sanitising.
struct ScrubOptions {
    float tolerance = 0.5f;
    std::array<float, 3> fill_color{0, 0, 0};
    bool remove_metadata = true;
    bool fill_regions = true;
};

struct RedactionReport {
    uint64_t regions_applied = 0;
    uint64_t glyphs_removed = 0;
    uint64_t text_bytes_removed = 0;
};

class DocumentEditor {
public:
    // Takes over an opened, authenticated document. Fails with the document's page-count error.
    static Result<DocumentEditor> open(std::unique_ptr<PdfDocument> document);

    // ---- Page addressing ----------------------------------------------------------------------
    // Live entries of `page_order` (0 or more).
    uint64_t page_count() const;
    // The key under which page-keyed members store the page at a display position: the source
    // page index of the live entry, or the position itself past the live entries.
    uint64_t page_key(uint64_t position) const;
    // The live entries of `page_order`, in order.
    std::vector<int32_t> live_page_slots() const;
    bool is_modified() const { return modified; }

    // ---- Page tree ------------------------------------------------------------------------------
    // The leaf pages of the source by /Type (by shape for a node without one: /Kids makes it an
    // inner node), strict about the root's shape. A node already on
    // the path being walked (a cyclic /Kids) is passed over; a node shared by two branches is
    // listed under each.
    Result<std::vector<ObjectRef>> source_page_refs() const;
    // The leaf at `index` of that list, without copying the list (nothing past its end).
    Result<std::optional<ObjectRef>> source_page_ref(uint64_t index) const;
    // Stores a root /Pages whose /Kids lists the pages of `page_order` directly (the leaves of
    // source_page_refs); answers the root's
    // number and the entry it replaced, or nothing when the tree cannot be flattened.
    std::optional<std::pair<uint32_t, std::optional<Object>>> flatten_page_tree();
    // Puts back what flatten_page_tree replaced.
    void undo_page_tree_flattening(const std::pair<uint32_t, std::optional<Object>>& undo);
    // The object numbers reachable from the trailer's /Root and /Info through the pending
    // objects and the source objects. Never fails.
    std::unordered_set<uint32_t> mark_reachable_objects() const;

    // ---- Page operations ----------------------------------------------------------------------
    Status move_page(uint64_t from, uint64_t to);
    Status select_pages(const std::vector<uint64_t>& positions);
    Status delete_pages(const std::vector<uint64_t>& positions);
    Status rotate_pages(const std::vector<RotationRequest>& requests);
    Status rotate_all_pages(int32_t degrees);
    Result<int32_t> page_rotation(uint64_t position) const;
    Status set_page_rotation(uint64_t position, int32_t degrees);
    Status crop_margins(float left, float right, float top, float bottom);
    Status set_crop_box(uint64_t position, const PageBox& box);
    Result<PageBox> page_media_box(uint64_t position) const;
    Result<PageInfo> page_info(uint64_t position) const;

    // ---- Document information -----------------------------------------------------------------
    // The pending metadata when an edit set one, else the source's /Info. Fails only with the
    // load error of a referenced /Info.
    Result<DocumentMetadata> current_metadata() const;
    // An object as the editor holds it: its pending replacement first, else the source's.
    Result<Object> held_object(ObjectRef ref) const;
    void set_title(std::string text);
    void set_author(std::string text);
    void set_subject(std::string text);
    void set_keywords(std::string text);
    void set_producer(std::string text);
    void set_creation_date(std::string text);

    // ---- Fonts --------------------------------------------------------------------------------
    // Drops the embedded programs of standard-14 fonts: the changed descriptors become
    // replacement objects. Answers how many descriptors changed.
    Result<uint64_t> unembed_standard_fonts(StandardFontUnembedder unembedder);

    // ---- Merging, saving to memory, committing ------------------------------------------------
    // Appends every page of `other` (read, not changed) after the editor's pages; answers how
    // many. Objects shared by several of its pages are copied once.
    Result<uint64_t> merge_from(const PdfDocument& other);
    // The same for a document given as bytes (opened without a password).
    Result<uint64_t> merge_from_bytes(ByteView bytes);
    // The merged page that a page key names, or null for a key of an own page.
    const MergedPage* merged_page_for_key(uint64_t key) const;
    // Writes the pages at `positions` (own pages, in request order, repeats allowed) to `sink`
    // and leaves the editor as it was.
    Status extract_pages(const std::vector<uint64_t>& positions, writer::OutputSink& sink);
    // Saves the pending changes into memory and makes the result the new source; afterwards
    // nothing is pending, so a later save applies nothing twice. `in_the_clear` writes an
    // encrypted source without its protection (it must have been opened with a password that
    // gives its key) and commits it even when nothing else is pending.
    Status commit_pending(bool in_the_clear = false);
    // Makes merged pages pages of the source (by committing), so that every page edit reaches
    // them as it reaches the document's own pages; the editor stays modified. Nothing happens
    // without merged pages.
    Status absorb_merged_pages();

    // ---- Attachments and forms ------------------------------------------------------------------
    void embed_file(std::string name, Bytes data);
    // Records a value for the field of that qualified name; "Form field not found: {}" when the
    // document has none, and nothing changes.
    Status set_form_field_value(const std::string& name, FieldValue value);
    // Writes the changed field values into replacement objects and turns /NeedAppearances on.
    Status update_acroform();
    // Whether the source's form asks viewers to make the field appearances themselves, and the
    // form's default appearance and fonts; read once per source (the catalog, with a large
    // form's field list, is costly to take).
    bool source_needs_appearances() const;
    const FormDefaults& source_form_defaults() const;
    // The edited field whose last name component is `name` when exactly one is, else nothing;
    // the names are indexed once for the fields edited so far.
    const FormField* edited_field_by_last_component(const std::string& name) const;

    // ---- Redaction ----------------------------------------------------------------------------
    // A mark over the rectangle spanned by the two corners; applied by apply_redactions, and
    // written as a Redact annotation by a save while it has not been applied.
    Status add_redaction(uint64_t position, float x0, float y0, float x1, float y1,
                         std::optional<std::array<float, 3>> fill = std::nullopt);
    // Removes the content inside the rectangles (each two corners) at once; the save covers
    // them in white.
    Status erase_regions(uint64_t position, const std::vector<std::array<float, 4>>& rects);
    // Removes the content under every mark and Redact annotation and paints the fills. A page
    // that cannot be redacted fails the whole call, and the editor is left as it was.
    Result<RedactionReport> apply_redactions(const ScrubOptions& options);
    // Redact annotations of the page plus the marks not yet applied.
    Result<uint64_t> redaction_count(uint64_t position) const;

    // ---- State --------------------------------------------------------------------------------
    std::unique_ptr<PdfDocument> source;
    ObjectMap modified_objects;
    std::optional<DocumentMetadata> metadata;
    // The pending metadata is the whole information dictionary (scrubbing), not fields set over
    // the source's, whose other keys a save keeps.
    bool metadata_replaces_info = false;
    std::vector<int32_t> page_order;
    std::unordered_map<uint64_t, PageOverride> page_overrides;
    std::unordered_set<uint32_t> dropped_objects;
    std::vector<std::string> warnings;
    std::vector<MergedPage> merged_pages;
    MergedForm merged_form;
    std::vector<EmbeddedFile> embedded_files; // written and emptied by a save of the document
    std::unordered_map<std::string, FormField> form_fields;
    bool forms_dirty = false;
    uint32_t next_object_number = 101; // 0: every number handed out
    bool modified = false;
    // The PDF/A level (its number) a conversion aimed at: saves are then checked against it.
    std::optional<uint8_t> pdfa_target;
    // A commit replaced the source with a rewritten file: an incremental update can no longer
    // be appended to the file that was opened.
    bool source_rewritten = false;

    // ---- Page edits (kept by page key until the save) ---------------------------------------
    PageAnnotationMap page_annotations;
    PageElementMap page_elements;
    AppendedElementMap appended_elements;
    ImageResizeMap image_resizes;
    bool elements_changed = false;

    // ---- Flattening and redaction (kept by page key until the save) ---------------------------
    std::set<uint64_t> flattened_pages;
    std::set<uint64_t> annotation_flatten_pages;
    bool forms_flattened = false;
    // Marks not yet applied, by page key.
    std::map<uint64_t, std::vector<RedactionArea>> redactions;
    std::set<uint64_t> redaction_pages;
    // The page's content as the latest redaction left it; the page's replacement object
    // names it as its one content stream.
    std::map<uint64_t, Bytes> rewritten_contents;
    // Regions whose content an erase removed (min x, min y, max x, max y), covered in white by
    // the save.
    std::map<uint64_t, std::vector<std::array<float, 4>>> erased_regions;

    // The source object `number` under the generation its cross-reference entry gives (0 for
    // objects in object streams), so objects of a later generation are not lost to the save.
    Result<Object> load_source_object(uint32_t number) const;

    // Takes `document` (of `pages` pages) as the new source: what the editor had worked out
    // from the old one (its page list, its form's defaults) is dropped, and each of its pages
    // takes one slot.
    void replace_source(std::unique_ptr<PdfDocument> document, uint64_t pages);

private:
    DocumentEditor() = default;
    DocumentMetadata& metadata_for_setter();
    // Writes the value into the catalog's XMP packet, when there is one it can edit.
    void write_xmp_field(XmpField field, std::string_view value);
    // One slot per page of the source's page tree as the editor walks it (`counted`, the
    // document's own count, when the walk finds none).
    void reset_page_order(uint64_t counted);

    // The source changes only through replace_source, so its leaf list is listed once per
    // source.
    mutable std::optional<std::vector<ObjectRef>> leaf_cache_;
    mutable std::optional<bool> need_appearances_cache_;
    mutable std::shared_ptr<const FormDefaults> form_defaults_cache_;
    // Last name component to the full name of the one edited field that ends in it (empty when
    // several do), built for `field_tails_size_` edited fields: names are only ever added, and
    // a commit clears them together with the index.
    mutable std::unordered_map<std::string, std::string> field_tails_;
    mutable size_t field_tails_size_ = 0;
};

// A copy of a page dictionary (a stream's dictionary is accepted) with the override written
// into it; "Page is not a dictionary" for anything else.
Result<Object> apply_page_overrides(const Object& page, const PageOverride& override_);

// The page with the attributes its ancestors pass down (/Resources, /MediaBox, /CropBox,
// /Rotate) written into it where it has none of its own, and without /Parent.
Object page_with_inherited(const PdfDocument& document, Object page);

// Replaces every reference inside `object`, at any depth, by what `replace` makes of it.
void rewrite_references(Object& object, const std::function<Object(ObjectRef)>& replace);

// Appends the object number of every reference inside `object`, at any depth.
void collect_references(const Object& object, std::vector<uint32_t>& out);

// Every object number the source's cross-reference table lists in use, ascending.
std::vector<uint32_t> all_object_numbers(const PdfDocument& document);

// The document information of an /Info dictionary: each entry present when it is a string
// (a referenced one is loaded), decoded as a text string.
DocumentMetadata parse_info_dict(const PdfDocument& document, const Dictionary& info);

} // namespace pdf_kiln
