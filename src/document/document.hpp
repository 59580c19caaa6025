// An open PDF document: its byte source, its cross-reference table and trailer, and the caches
// and slots that later reads fill. Every operation takes the document by const reference; what
// changes after opening sits behind a mutex of its own, taken with `lock_or_recover`, so one
// document can be read from several threads at once.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cache.hpp"
#include "document/font_caches.hpp"
#include "document/object_cache.hpp"
#include "document/objstm_cache.hpp"
#include "document/page_caches.hpp"
#include "document/structure_caches.hpp"
#include "error.hpp"
#include "object.hpp"
#include "source.hpp"
#include "spec_violation.hpp"
#include "util/int_hash.hpp"
#include "xref.hpp"

namespace pdf_kiln {

namespace encryption {
struct SecurityHandler; // the standard security handler (src/encryption)
}
using encryption::SecurityHandler;

namespace extractors { // the records of text and path extraction (src/extractors)
struct TextSpan;
struct TextChar;
struct TextExtractionConfig;
struct VectorPath;
struct PdfImage;
struct ImageListFilter;
} // namespace extractors
namespace structure {
struct ExtractedTable;
}
struct ConversionOptions;

struct IccProfile;    // a checked ICC profile (src/document/icc)
namespace structure { // the logical structure of tagged documents (src/structure)
struct StructTree;
struct MarkedContentKey;
struct StructOrderEntry;
} // namespace structure

namespace layout { // layout analysis below the level of spans (src/layout)
struct TextBlock;
} // namespace layout

namespace pipeline { // ordered spans and reading-order input (src/pipeline)
struct OrderedSpan;
struct ReadingOrderContext;
} // namespace pipeline

// An article thread's bead chain is followed this far at most.
inline constexpr uint32_t kMaxThreadBeads = 4096;

// Bytes of decoded page content the document keeps for pages read again.
inline constexpr size_t kPageContentCacheBytes = size_t(64) << 20;

// The catalog's /MarkInfo flags; each false when the dictionary or the entry is absent.
struct MarkInfo {
    bool marked = false;
    bool suspects = false;
    bool user_properties = false;
    bool operator==(const MarkInfo&) const = default;
};

// One bead of an article thread: its rectangle as x0, y0, x1 - x0, y1 - y0 (not normalised) and
// the zero-based index of its page.
struct ArticleBead {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    uint64_t page_index = 0;

    bool operator==(const ArticleBead&) const = default;
};

struct PdfVersion {
    uint8_t major = 1;
    uint8_t minor = 4;
    bool operator==(const PdfVersion&) const = default;
};

// The version of an 8-byte header that begins with "%PDF-"; malformed or unsupported versions
// give 1.4 after a warning. Never fails.
PdfVersion parse_header_version(ByteView header);

// True when the object looks loadable where the table places it (a header "n g obj" at its
// offset, or any compressed entry). Moves the source.
bool probe_object_header(PdfSource& source, const XrefTable& table, uint32_t number);

// The inheritable page attributes, in the order in which they are applied.
inline constexpr std::string_view kInheritableKeys[] = {"Resources", "MediaBox", "CropBox",
                                                        "Rotate"};

// How deep the page-tree walks follow /Kids. Real trees are a few levels deep; the bound keeps a
// hostile tree from exhausting a thread's stack.
inline constexpr uint32_t kMaxPageTreeDepth = 128;

// How far resolve_object_deep follows references at most. Callers ask for one or two levels;
// the bound keeps a reference cycle from recursing without end whatever depth is asked.
inline constexpr uint64_t kMaxResolveDepth = 32;

// Attributes in force from a page's ancestors, by key.
using InheritedAttributes = std::map<std::string, Object, std::less<>>;

// The nodes a page-tree walk has entered. Nodes of generation 0 with moderate numbers (nearly
// all of them) are bits of a flat table, so a walk over many pages allocates nothing per page;
// the rest go to a hash set.
class VisitedSet {
public:
    // True when `ref` was not in the set before.
    bool insert(ObjectRef ref) {
        if (ref.gen != 0 || ref.id >= kMaxFlatNumber) return others_.insert(ref).second;
        const size_t word = ref.id / 64;
        if (word >= bits_.size()) bits_.resize(std::max(word + 1, bits_.size() * 2));
        const uint64_t bit = uint64_t{1} << (ref.id % 64);
        if (bits_[word] & bit) return false;
        bits_[word] |= bit;
        return true;
    }

private:
    static constexpr uint32_t kMaxFlatNumber = 1u << 23; // a table of at most 1 MiB
    std::vector<uint64_t> bits_;
    std::unordered_set<ObjectRef, util::RefHash> others_;
};

// Where a walk of a page tree that numbers its pages as the search by /Count does found each
// page: the page's reference and its Pages ancestors, shared by siblings.
struct WalkedPageRefs {
    struct Ancestors {
        // The nearest Pages node and the ancestors above it; the root's parent has no node.
        std::shared_ptr<const Ancestors> parent;
        std::optional<ObjectRef> node;
        // What the ancestors hand down, read from the node once on first use over its parent's.
        mutable std::once_flag read;
        mutable std::optional<InheritedAttributes> inherited;
    };
    struct Page {
        ObjectRef ref;
        std::shared_ptr<const Ancestors> ancestors;
    };
    std::vector<Page> pages;
};
struct PageRefWalk; // what walk_pages records of the tree as it goes

// The /Pages reference of a catalog: InvalidObjectType for a catalog that is not a dictionary,
// InvalidPdf when /Pages is missing or not a reference.
Result<ObjectRef> pages_root_of(const Object& catalog);

class PdfDocument {
public:
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;
    ~PdfDocument();

    // ---- Opening ---------------------------------------------------------------------------
    // Reads the header, the cross-reference sections and the trailer (rebuilding the table by
    // scanning when they are unusable) and sets up the security handler. The source lives on
    // inside the document.
    static Result<std::unique_ptr<PdfDocument>> open(PdfSource source);

    // Fixed after opening.
    const Object& trailer() const { return trailer_; }
    const XrefTable& xref() const { return xref_; }
    PdfVersion version() const { return version_; }
    uint64_t header_offset() const { return header_offset_; }
    // The bytes the document was opened from, when the caller kept them here; else empty.
    const Bytes& raw_bytes() const { return raw_bytes_; }
    void set_raw_bytes(Bytes bytes) { raw_bytes_ = std::move(bytes); }

    // ---- Objects ---------------------------------------------------------------------------
    // The object (n, g): from the cache, its file offset or its object stream. Missing and free
    // objects are Null, not errors.
    Result<Object> load_object(uint32_t number, uint16_t generation) const;
    Result<Object> load_object(ObjectRef r) const { return load_object(r.id, r.gen); }
    // A Reference is loaded (on failure: a warning and the Reference itself); anything else is
    // copied. Never fails.
    Object resolve_or_keep(const Object& object) const;
    // A copy of `object` with references replaced by their targets while `depth` lasts: a
    // reference is loaded and its target resolved at the same depth, array elements and
    // dictionary values with one level less; at depth 0 (and for streams, whose dictionaries
    // stay as they are) the object is copied. So depth 1 follows a reference at the top only,
    // and depth 2 also the references among the values of what it leads to. A reference that cannot
    // be loaded is logged and kept, so the caller sees a value of the wrong kind. Depths above
    // kMaxResolveDepth count as that bound. Never fails; the result type matches the other
    // accessors.
    Result<Object> resolve_object_deep(const Object& object, uint64_t depth) const;
    // Reads and parses the object whose header is expected at `offset`.
    Result<Object> load_at_offset(uint32_t number, uint16_t generation, uint64_t offset,
                                  bool retry) const;
    // Loads an object stored in object stream `stream`.
    Result<Object> load_compressed(uint32_t number, uint16_t generation, uint32_t stream) const;
    // Where the body of object `number`, starting at `body_start`, ends at the latest: the
    // first offset of another in-use object of the table after it, or UINT64_MAX. The object's
    // own entry does not count, so an entry a few bytes off still reads its whole object.
    // Reading no further keeps the cost of loading every object linear in the file's size,
    // whatever an object holds (a string or stream that never closes, no "endobj").
    uint64_t object_horizon(uint32_t number, uint64_t body_start) const;
    // Takes `bytes` read past a horizon (a stream whose direct /Length reaches past the next
    // object) from the document's allowance of a few times its size; false once it is spent.
    bool take_past_horizon(uint64_t bytes) const;
    // The decoded, indexed object stream `stream` whose object sits at `offset`: decoded once
    // per document while it stays in the object-stream cache; a failure is remembered.
    Result<ObjectStreamCache::IndexPtr> object_stream_index(uint32_t stream, uint64_t offset) const;
    // The decompression work that one operation may spend on this document's object streams:
    // a few full-cap decodes plus a generous multiple of the file's size.
    uint64_t object_stream_decode_budget() const;
    // Appends to this document's list of file-structure findings.
    void record_spec_violation(SpecViolation violation) const;
    std::vector<SpecViolation> spec_violations_snapshot() const;

    // ---- Recovery scans --------------------------------------------------------------------
    // The offset of object `number` found by a one-time scan of the whole file for headers at
    // line starts (the first header of a number wins).
    Result<uint64_t> scan_object_offset(uint32_t number, uint16_t generation) const;
    // Once per document: puts the members of every object stream found in the file into the
    // object cache, whatever the cross-reference table says.
    void sweep_object_streams() const;

    // ---- Catalog and page tree -------------------------------------------------------------
    Result<Object> catalog() const;
    Result<uint64_t> page_count() const;
    Result<uint64_t> count_pages_by_tree_scan() const;
    Result<uint64_t> count_pages_in_branch(ObjectRef node, uint32_t level,
                                           VisitedSet& visited) const;
    Result<Object> find_page_in_tree(ObjectRef node, uint64_t target, uint64_t& counter,
                                     InheritedAttributes& inherited, VisitedSet& visited) const;
    Result<Object> find_page_by_scan(uint64_t target) const;
    Result<ObjectRef> find_page_ref(ObjectRef node, uint64_t target, uint64_t& counter,
                                    VisitedSet& visited) const;
    // The reference of the page at `index`, searched from the catalog's /Pages.
    Result<ObjectRef> page_ref(uint64_t index) const;

    // ---- Pages -----------------------------------------------------------------------------
    // The page at a 0-based index with its inherited attributes; a fresh copy every time.
    Result<Object> get_page(uint64_t index) const;
    Status collect_pages_into_cache(ObjectRef node, uint64_t& counter,
                                    InheritedAttributes& inherited, VisitedSet& visited) const;
    // For a caller about to read many pages: fills the page cache with one walk of the tree now,
    // as get_page does once it has looked up enough pages one by one, provided the tree numbers
    // its pages the same either way: every /Kids entry a reference to a page or a pages node,
    // every positive /Count right, no node met twice or too deep. Otherwise does nothing.
    void cache_all_pages() const;
    Result<std::array<float, 4>> page_media_box(uint64_t index) const;
    Result<int32_t> page_rotation(uint64_t index) const;
    // The decoded /Contents of a page: one stream, or the streams of an array each followed by
    // a line feed (parts that fail to decode are left out with a warning). Results of the 64
    // most recently used pages are kept; the caller gets its own copy.
    Result<Bytes> decode_page_contents(uint64_t index) const;
    // The same bytes, shared with the cache rather than copied, for a caller that only reads them.
    Result<SharedBytes> shared_page_contents(uint64_t index) const;
    // The media box and the rotation of a page dictionary, its own entries first, then those
    // of `inherited`.
    Result<std::array<float, 4>> media_box_of(const Dictionary& page,
                                              const InheritedAttributes& inherited) const;
    int32_t rotation_of(const Dictionary& page, const InheritedAttributes& inherited) const;
    // Walks the page tree once, in order, calling `visit` with each page's index, dictionary
    // and inherited attributes, the way the bulk walk finds them. Only the entries named in
    // `keys` (and /Type) are sure to be in the dictionaries and the inherited attributes: a
    // page dictionary that lives in an object stream is read without building its other
    // values. The pages are read for the walk alone: neither the page cache nor the object
    // cache keeps them, so listing a huge document costs no memory per page. Gives the number
    // of pages visited.
    using PageVisitor = std::function<void(uint64_t index, const Dictionary& page,
                                           const InheritedAttributes& inherited)>;
    Result<uint64_t> walk_pages(std::span<const std::string_view> keys,
                                const PageVisitor& visit) const;
    // The object (n, g) as load_object gives it, except that a dictionary that is not cached
    // comes back with only the entries named in `keys`, and is not cached.
    Result<Object> load_object_keys(ObjectRef ref, std::span<const std::string_view> keys) const;
    // Runs `scan` on the bytes of object `ref` where it is a member of an object stream and not
    // cached, without parsing it: true when `scan` took them (see ObjectStreamIndex::scan_member).
    // False when the object is cached or stored on its own, its stream cannot be read, or `scan`
    // refused: the caller then loads it as ever. A pass over thousands of small objects can so
    // pass over those whose few keys tell it nothing.
    bool scan_object_bytes(ObjectRef ref, const ObjectStreamIndex::Scan& scan) const;
    // scan_object_bytes on each of `refs` in turn: `passed[i]` tells what it tells for
    // `refs[i]`. Neighbours in one object stream (a page's links) are looked up together, under
    // one lock, rather than once each.
    void scan_objects_bytes(std::span<const ObjectRef> refs, const ObjectStreamIndex::Scan& scan,
                            std::vector<bool>& passed) const;

    // ---- Security (filled in by the encryption code) ---------------------------------------
    // Sets the security handler up when none is set.
    Status ensure_encryption() const;
    // True when a handler is set up or the trailer names /Encrypt.
    bool is_encrypted() const;
    void add_notice(std::string text) const;
    // Tries `password` as user or owner password: true when accepted (or when the document is
    // not encrypted), false when rejected. Never logs the password.
    Result<bool> authenticate(ByteView password) const;
    // The decoded bytes of a stream object (Null gives empty bytes), decrypted when the
    // document has a security handler.
    Result<Bytes> decode_stream(const Object& object, uint32_t number, uint16_t generation) const;

    // ---- Page content extraction (src/document/page_text.cpp, page_paths.cpp) -------------
    // The raw spans of a page in the extraction run's order, with the caller's settings and
    // the names of hidden optional-content groups and excluded inks (empty sets: none). An
    // encrypted document without a key gives no spans and a warning; content that cannot be
    // decoded gives no spans and a warning.
    Result<std::vector<extractors::TextSpan>>
    extract_spans(uint64_t index, const extractors::TextExtractionConfig& config,
                  const std::unordered_set<std::string>& hidden_ocgs,
                  const std::unordered_set<std::string>& excluded_inks) const;
    // The laid-out spans of a page with the default settings; those of the 8 most recently
    // used pages are kept. The caller gets its own copy.
    Result<std::vector<extractors::TextSpan>> extract_spans_cached(uint64_t index) const;
    // The same spans shared with the cache, for readers that only read them.
    Result<SharedSpans> shared_spans_cached(uint64_t index) const;
    // What the last laid-out extraction of a page had to leave out (content cut at the
    // operator limit, text past the page's bound), as warning texts; empty when nothing was cut
    // or the page was not extracted.
    std::vector<std::string> page_text_warnings(uint64_t index) const;
    // The page post-pass over a page's raw spans.
    Result<std::vector<extractors::TextSpan>>
    layout_page_spans(uint64_t index, std::vector<extractors::TextSpan> spans) const;
    // Every character of a page, top to bottom, then left to right.
    Result<std::vector<extractors::TextChar>>
    extract_chars(uint64_t index, const std::unordered_set<std::string>& hidden_ocgs,
                  const std::unordered_set<std::string>& excluded_inks) const;
    // The text an annotation's normal appearance stream draws, its pieces joined by a space;
    // nothing when there is none.
    std::optional<std::string> extract_appearance_text(const Dictionary& annotation) const;
    // The painted vector paths of a page, forms included.
    Result<std::vector<extractors::VectorPath>> extract_paths(uint64_t index) const;
    // True when the page's resources hold neither fonts nor a form XObject.
    bool resources_cannot_have_text(const Dictionary& page) const;
    // False only when the XObject is known not to be a form; reads at most its first bytes.
    bool is_form_xobject(ObjectRef ref) const;
    // The fingerprint of the font behind a reference, remembered per reference; nothing when
    // the object cannot be loaded.
    std::optional<uint64_t> font_fingerprint_for(ObjectRef ref) const;
    // ---- Plain text of a page (src/document/plain_text.cpp) ---------------------------------
    // The page's plain text from its laid-out spans: vertical CJK pages in column order,
    // otherwise the text of `extract_text`, with right-to-left lines in logical order.
    Result<std::string> page_plain_text(uint64_t index, const ConversionOptions& options) const;
    // The plain text of a page from a copy of its laid-out spans: reading order, span clean-up,
    // lines, spaces and tables, and the final text repairs. An encrypted document that no
    // password opened gives "" and a warning.
    Result<std::string> extract_text(uint64_t index, std::vector<extractors::TextSpan> spans,
                                     const ConversionOptions& options) const;
    // Spans for the page's annotations (link targets, field values); none yet.
    std::vector<extractors::TextSpan> annotation_spans(uint64_t index) const;
    // Appends the page's visible annotation text; none yet.
    void append_annotation_text(uint64_t index, std::string& text) const;
    // The page's tables (src/document/page_tables.cpp): the structure tree's, else those
    // spatial detection finds over the page's rules and words. `text_fallback` lets detection
    // fall back on text alignment where nothing else was found (the Markdown and HTML
    // conversions ask for it, plain text does not). Never fails.
    std::vector<structure::ExtractedTable>
    extract_tables(uint64_t index, std::span<const extractors::TextSpan> spans,
                   const ConversionOptions& options, bool text_fallback) const;

    // ---- Markdown of a page and of the document (src/document/page_markdown.cpp) -----------
    // The page's Markdown. An encrypted document that no password opened gives "" and a
    // warning; errors of span extraction and ordering are passed on.
    Result<std::string> to_markdown(uint64_t index, const ConversionOptions& options) const;
    // Every page's Markdown, joined by "\n---\n\n"; the first failing page fails the whole.
    Result<std::string> to_markdown_all(const ConversionOptions& options) const;

    // ---- HTML of a page (src/document/page_html.cpp) --------------------------------------
    // The page's HTML fragment: headings, lists, paragraphs and tables, or one positioned box
    // per span with `preserve_layout`. An encrypted document that no password opened gives ""
    // and a warning; errors of span extraction and ordering are passed on.
    Result<std::string> to_html(uint64_t index, const ConversionOptions& options) const;

    // Drops the caches derived from content and fonts (after a password opened the document).
    void clear_content_caches() const;

    // ---- Page images and colour resources (src/document/page_images.cpp, output_intent.cpp)
    // The images a page draws (XObjects, inline images, and those of the forms it draws), in
    // content order, with page-space boxes. Images and forms that cannot be read are skipped.
    Result<std::vector<extractors::PdfImage>>
    collect_page_images(uint64_t index, const extractors::ImageListFilter& filter) const;
    // collect_page_images for export: refuses an encrypted document without a key.
    Result<std::vector<extractors::PdfImage>> extract_images(uint64_t index) const;
    // The same images one at a time, in content order, each with where it is drawn: an image
    // XObject drawn several times is read once and handed over at each placement, and nothing
    // keeps the images already handed over. An error of `sink` ends the walk and is returned.
    using PageImageSink = std::function<Status(const extractors::PdfImage&, const ImagePlacement&)>;
    Status for_each_page_image(uint64_t index, const extractors::ImageListFilter& filter,
                               const PageImageSink& sink) const;
    // for_each_page_image for export, with the gate of extract_images.
    Status for_each_extracted_image(uint64_t index, const PageImageSink& sink) const;
    // The profile of the first /OutputIntents entry with a valid four-component destination
    // profile; computed once per document.
    std::optional<std::shared_ptr<const IccProfile>> output_intent_cmyk_profile() const;

    // ---- Logical structure (src/document/structure_order.cpp, structure_text.cpp) ---------
    // The catalog's /MarkInfo (followed when it is a reference; its entries are not). Fails
    // only when the catalog or /MarkInfo cannot be loaded.
    Result<MarkInfo> read_mark_info() const;
    // The parsed structure tree, parsed at most once per document and only when the catalog has
    // /StructTreeRoot or says /Marked true; null when there is none or it cannot be read.
    std::shared_ptr<const structure::StructTree> structure_tree() const;
    // The same tree, or null when the catalog's /MarkInfo says /Suspects true.
    std::shared_ptr<const structure::StructTree> trusted_structure_tree() const;
    // The marked-content keys of a page in structure order; the first call walks `tree` once
    // for every page and keeps the result.
    std::vector<structure::MarkedContentKey> page_structure_order(const structure::StructTree& tree,
                                                                  uint32_t page_index) const;
    // A copy of a page's structure-order entries; empty while the walk has not been kept.
    std::vector<structure::StructOrderEntry> page_structure_entries(uint32_t page_index) const;
    // The ActualText tables of the structure tree, built on first use; null when no element
    // with ActualText covers marked content.
    std::shared_ptr<const structure::ActualTextMaps> actual_text_maps() const;
    // Applies the structure's ActualText to a page's spans: the replacement goes into the first
    // span of its sequence, the other covered spans go.
    void marked_content_texts(uint32_t page_index, std::vector<extractors::TextSpan>& spans) const;
    void marked_content_texts(uint32_t page_index, std::vector<pipeline::OrderedSpan>& spans) const;
    // The text of a page in structure order; spans the structure does not reach come last.
    std::string extract_structure_order_text(uint32_t page_index,
                                             std::vector<extractors::TextSpan> spans) const;

    // ---- Reading order of a page (src/document/ordered_spans.cpp) --------------------------
    pipeline::ReadingOrderContext reading_order_context(uint32_t page_index) const;
    // The article threads of the catalog's /Threads, each its beads in chain order. Never
    // fails: unreadable threads and beads are left out; a chain ends at a repeated bead or
    // after kMaxThreadBeads beads.
    std::vector<std::vector<ArticleBead>> article_threads() const;
    // The page's laid-out spans in reading order: structure order, article threads or XY-cut.
    Result<std::vector<pipeline::OrderedSpan>> ordered_page_spans(uint32_t page_index) const;
    // The same order, shared with the memo below rather than copied.
    Result<std::shared_ptr<const std::vector<pipeline::OrderedSpan>>>
    shared_ordered_page_spans(uint32_t page_index) const;
    // The order `ordered_page_spans` last gave this page when it was decided by the spans alone
    // and `spans` are the very spans it ordered; none otherwise.
    std::optional<std::vector<pipeline::OrderedSpan>>
    remembered_page_order(uint64_t page_index,
                          const std::vector<extractors::TextSpan>& spans) const;
    // The order of `ordered_page_spans` as pointers to the spans, which `laid_out` (the cached
    // spans, when the cut alone decides the order) or `ordered` holds.
    struct PageSpanOrder {
        std::vector<const extractors::TextSpan*> spans;
        SharedSpans laid_out;
        std::shared_ptr<const std::vector<pipeline::OrderedSpan>> ordered;
    };
    Result<PageSpanOrder> page_span_order(uint32_t page_index) const;

    // ---- Words for table detection (src/document/page_layout_analysis.cpp) -----------------
    // The page's words in reading order, each a block with its own box, font and style: the
    // ordered spans cut into characters, regrouped by proximity and split at white space, then
    // nearly touching words of neighbouring spans joined. Empty for a page without characters;
    // fails only where the span ordering fails.
    Result<std::vector<layout::TextBlock>> analyze_page_layout(uint32_t page_index) const;
    // The same words as spans (text, box, size, weight and slant), without their characters:
    // what table detection reads. The detectors never read a font name, so a word carries its
    // place in the list as its sequence instead, and `font_names` holds the names, for the
    // words a table keeps (see `name_table_words`).
    struct TableWords {
        std::vector<extractors::TextSpan> words;
        std::vector<const std::string*> font_names; // of each word, held by `order`
        PageSpanOrder order;
    };
    Result<TableWords> table_detection_words(uint32_t page_index) const;

    // ---- State filled after opening, each behind its own mutex -----------------------------
    mutable Guarded<PdfSource> source;
    mutable PoisonMutex load_lock; // held by the outermost cache-missing load of a thread
    mutable Guarded<ObjectCache> object_cache;
    mutable Guarded<ObjectStreamCache> objstm_cache;
    mutable Guarded<std::shared_ptr<SecurityHandler>> security_handler;
    mutable Guarded<std::optional<ObjectRef>> encrypt_ref;
    mutable Guarded<std::vector<std::string>> notices;
    mutable Guarded<std::vector<SpecViolation>> spec_violations;
    mutable Guarded<std::optional<std::unordered_map<uint32_t, uint64_t, util::IntHash>>>
        scan_offsets;
    mutable Guarded<bool> objstm_swept;
    mutable Guarded<std::unordered_map<uint64_t, Object, util::IntHash>> page_cache;
    mutable std::atomic<bool> bulk_page_walk_attempted{false};
    // Set by a walk_pages over a tree that numbers its pages as the search does: get_page then
    // loads a page by its reference instead of searching the tree for it.
    mutable Guarded<std::shared_ptr<const WalkedPageRefs>> walked_page_refs;
    // Pages loaded by those references: one is read again by its reference at little cost, and
    // a page's readers come one after another, so the last few are kept, not every page.
    mutable Guarded<LruCache<uint64_t, Object, util::IntHash>> walked_page_cache{std::in_place, 16};
    mutable Guarded<std::unordered_set<ObjectRef, util::RefHash>> non_form_xobjects;
    // Decoded page content of recent pages, within a byte bound: a page of hundreds of MiB of
    // content is not kept beside the copy its caller works on. A page's readers (its spans, its
    // characters, its annotations) come one after another, so a few pages serve them; more
    // would only hold a long document's content in memory while its text is read.
    mutable Guarded<LruCache<uint64_t, SharedBytes, util::IntHash>> page_content_cache{
        std::in_place, 8, kPageContentCacheBytes};
    mutable DocumentFontCaches font_caches;
    mutable DocumentPageCaches page_caches;
    // Not computed yet, or the output-intent profile (possibly none).
    mutable Guarded<std::optional<std::optional<std::shared_ptr<const IccProfile>>>>
        output_intent_profile;
    mutable DocumentStructureCaches structure_caches;

    // A number unique to this document within the process (keys per-thread loading state).
    uint64_t id() const { return id_; }
    // The whole file when the document was opened from memory (the source's own bytes, which
    // live as long as the document); readers then need not take the source's lock.
    std::optional<ByteView> memory_bytes() const { return memory_; }

private:
    PdfDocument(PdfSource source, Object trailer, XrefTable xref, PdfVersion version,
                uint64_t header_offset);

    Result<Object> load_uncached(uint32_t number, uint16_t generation) const;
    Result<Object> find_page_in_tree_at(ObjectRef node, uint64_t target, uint64_t& counter,
                                        InheritedAttributes& inherited, VisitedSet& visited,
                                        uint32_t depth) const;
    Result<ObjectRef> find_page_ref_at(ObjectRef node, uint64_t target, uint64_t& counter,
                                       VisitedSet& visited, uint32_t depth) const;
    Status collect_pages_at(ObjectRef node, uint64_t& counter, InheritedAttributes& inherited,
                            VisitedSet& visited, uint32_t depth) const;
    Status walk_pages_at(ObjectRef node, uint64_t& counter,
                         const std::shared_ptr<const InheritedAttributes>& inherited,
                         VisitedSet& visited, uint32_t depth,
                         std::span<const std::string_view> keys, const PageVisitor& visit,
                         PageRefWalk& refs) const;
    // The page at `index` from the references a walk recorded; nothing when there are none or
    // the page is not what the walk found.
    std::optional<Object> page_from_walked_refs(uint64_t index) const;
    Result<Object> load_located(uint32_t number, uint16_t generation, uint64_t offset) const;
    // load_at_offset, caching the object only when `cache` is set. With `keys`, a plain
    // dictionary comes back with only those entries (see load_object_keys) and is not cached.
    Result<Object> read_at_offset(
        uint32_t number, uint16_t generation, uint64_t offset, bool retry, bool cache,
        std::optional<std::span<const std::string_view>> keys = std::nullopt) const;

    void build_horizons() const;

    uint64_t id_;
    std::optional<ByteView> memory_;
    // In-use uncompressed offsets of the table, sorted, built on first use.
    mutable std::once_flag horizons_once_;
    mutable std::vector<uint64_t> horizons_;
    mutable std::atomic<uint64_t> past_horizon_left_{0};
    Bytes raw_bytes_;
    Object trailer_;
    // Whether the trailer names /Encrypt: fixed with the trailer, and asked on every load.
    bool names_encrypt_ = false;
    XrefTable xref_;
    PdfVersion version_;
    uint64_t header_offset_ = 0;
    uint64_t source_length_ = 0;
};

} // namespace pdf_kiln
