/*
 * Records edits to an opened PDF without touching the source document. Page order is a list of
 * source page indexes, with merged pages counted after them; most page calls turn a display
 * position into a page key first, so an override follows its page when pages are moved. Reads look
 * at the pending records before the source, and edits that succeed set the modified flag. Metadata
 * setters write the new value both to the pending document information and to a replacement for
 * the catalog's XMP stream.
 */
#include "editor/document_editor.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "document/page_lookup.hpp"
#include "editor/xmp_metadata.hpp"
#include "text_string.hpp"

namespace pdf_kiln {

namespace {

PdfError out_of_range_with_count(uint64_t position, uint64_t count) {
    return PdfError::invalid_pdf(
        fmt::format("Page index {} out of range (document has {} pages)", position, count));
}

// The page's /MediaBox (its own or inherited), entry by entry with the default of each place.
PageBox media_box_of(const Dictionary& page) {
    // US Letter in points. An array shorter than four entries yields this whole default, while a
    // longer one loses only its non-numeric places: [0 0 /X 500] gives 0, 0, 612, 500.
    PageBox box{0, 0, 612, 792};
    const Array* a = page.get_array("MediaBox");
    if (!a || a->size() < 4) return box;
    for (size_t i = 0; i < 4; ++i)
        if (const auto v = (*a)[i].as_number()) box[i] = static_cast<float>(*v);
    return box;
}

// A source page with the attributes it inherits from the nodes above it, as the renderer reads
// it: a box or rotation set on /Pages belongs to the page.
Result<Object> load_page_inherited(const PdfDocument& document, ObjectRef ref) {
    // A failed load or a non-dictionary stops here, which is what lets callers dereference
    // as_dict() on the result without testing it.
    auto page = document.load_object(ref);
    if (!page) return fail(std::move(page.error()));
    if (!page->as_dict()) return fail(PdfError::invalid_pdf("Page is not a dictionary"));
    Object inherited = page_with_inherited(document, std::move(*page));
    // A box or rotation may be held in an object of its own.
    Dictionary& d = *inherited.as_dict_mut();
    // Direct values stay as they are. Only these three keys are resolved, so a reference under
    // another key, such as /Resources, is still a reference in the result.
    for (const char* key : {"MediaBox", "CropBox", "Rotate"})
        if (const Object* v = d.get(key); v && v->is_reference())
            d.insert(key, document.resolve_or_keep(*v));
    return inherited;
}

} // namespace

Result<DocumentEditor> DocumentEditor::open(std::unique_ptr<PdfDocument> document) {
    auto count = document->page_count();
    if (!count) return fail(std::move(count.error()));
    DocumentEditor editor;
    // Above every number the source uses; a source claiming every 32-bit number leaves the
    // counter at 0, which the save takes as "no numbers left" rather than reusing any.
    editor.next_object_number = trailer_size(*document) + 1;
    // A page count beyond what 32-bit slots can address is refused rather than cut.
    if (*count > static_cast<uint64_t>(INT32_MAX))
        return fail(PdfError::invalid_pdf("Document has too many pages to edit"));
    // The source must be in place before the page order is built, since that step walks the
    // source's page tree. The count was taken beforehand because the pointer is moved away here.
    editor.source = std::move(document);
    editor.reset_page_order(*count);
    return editor;
}

// Sets the order to 0, 1, 2 and so on, one slot per source page, discarding earlier moves and
// deletions. `counted` is used only when the walk fails or finds no leaf.
void DocumentEditor::reset_page_order(uint64_t counted) {
    // The pages are those the editor's walk finds, where it finds any: a /Count that a looped
    // or shared tree gets wrong would leave positions with no page behind them.
    if (auto leaves = source_page_refs(); leaves && !leaves->empty()) counted = leaves->size();
    page_order.clear();
    page_order.reserve(static_cast<size_t>(counted));
    for (uint64_t i = 0; i < counted; ++i) page_order.push_back(static_cast<int32_t>(i));
}

// Negative entries in the order are not pages and are skipped. Merged pages are included, so the
// result can exceed the size of live_page_slots().
uint64_t DocumentEditor::page_count() const {
    return static_cast<uint64_t>(std::count_if(page_order.begin(), page_order.end(),
                                               [](int32_t e) { return e >= 0; })) +
           merged_pages.size();
}

// Positions count live entries only: with an order of 0, -1, 2, position 1 has key 2. After the
// loop `passed` equals the number of live entries, so what remains of the position indexes the
// merged pages. A position beyond those too comes back unchanged, so callers that write check the
// range first.
uint64_t DocumentEditor::page_key(uint64_t position) const {
    uint64_t passed = 0;
    for (const int32_t e : page_order) {
        if (e < 0) continue;
        if (passed == position) return static_cast<uint64_t>(e);
        ++passed;
    }
    // Merged pages have keys of their own: keyed by position they would share the keys of
    // source pages once a deletion shortened the live list.
    if (position - passed < merged_pages.size()) return kMergedPageKeyBase + (position - passed);
    return position;
}

// The lower bound is tested first, as the unsigned subtraction would wrap for a smaller key. The
// pointer goes into a vector and does not survive a change in the number of merged pages.
const MergedPage* DocumentEditor::merged_page_for_key(uint64_t key) const {
    if (key < kMergedPageKeyBase || key - kMergedPageKeyBase >= merged_pages.size()) return nullptr;
    return &merged_pages[static_cast<size_t>(key - kMergedPageKeyBase)];
}

std::vector<int32_t> DocumentEditor::live_page_slots() const {
    std::vector<int32_t> live;
    live.reserve(page_order.size());
    for (const int32_t e : page_order)
        if (e >= 0) live.push_back(e);
    return live;
}

// ---- Page operations ----------------------------------------------------------------------------

Status DocumentEditor::move_page(uint64_t from, uint64_t to) {
    // Works on a copy without the negative entries, so a successful move also drops those from the
    // order, and a refused one leaves it as it was.
    std::vector<int32_t> live = live_page_slots();
    const uint64_t count = page_count();
    // Only the document's own pages can be reordered; merged pages stay after them.
    if (from >= live.size() || to >= live.size())
        return fail(PdfError::invalid_pdf(
            fmt::format("Page index out of range (document has {} pages)", count)));
    const int32_t moved = live[static_cast<size_t>(from)];
    live.erase(live.begin() + static_cast<ptrdiff_t>(from));
    // `to` is the final position, counted after the removal: moving 0 to 2 in 0, 1, 2, 3 gives 1,
    // 2, 0, 3. Moving to the last position inserts at the end of the shortened list, which is
    // valid.
    live.insert(live.begin() + static_cast<ptrdiff_t>(to), moved);
    page_order = std::move(live);
    modified = true;
    return {};
}

// Keeps the named pages in the order given, so it reorders and repeats as well as removes. Every
// check comes before the assignment, so a refused call changes nothing.
Status DocumentEditor::select_pages(const std::vector<uint64_t>& positions) {
    if (positions.empty()) return fail(PdfError::invalid_pdf("pages list must not be empty"));
    const uint64_t count = page_count();
    for (const uint64_t p : positions)
        if (p >= count) return fail(out_of_range_with_count(p, count));
    if (!merged_pages.empty())
        return fail(PdfError::invalid_pdf(
            "select_pages does not yet support documents with pages added via merge_from"));
    // Positions refer to the current order, not to the source: with an order of 2, 0, selecting
    // position 1 leaves 0. With no merged pages the live list is as long as the page count, so the
    // checked positions are valid indexes. A repeated page keeps one key, so its copies share
    // their overrides.
    const std::vector<int32_t> live = live_page_slots();
    std::vector<int32_t> order;
    order.reserve(positions.size());
    for (const uint64_t p : positions) order.push_back(live[static_cast<size_t>(p)]);
    page_order = std::move(order);
    modified = true;
    return {};
}

// Selects the complement of `positions`. Duplicates and positions past the end have no effect, but
// deleting every page fails because the selection would be empty, and the limits on merged pages
// apply as in select_pages.
Status DocumentEditor::delete_pages(const std::vector<uint64_t>& positions) {
    const std::unordered_set<uint64_t> gone(positions.begin(), positions.end());
    std::vector<uint64_t> kept;
    const uint64_t count = page_count();
    for (uint64_t p = 0; p < count; ++p)
        if (!gone.contains(p)) kept.push_back(p);
    return select_pages(kept);
}

// Describes the page as stored, without the pending overrides; page_rotation and page_media_box
// are the calls that take those into account.
Result<PageInfo> DocumentEditor::page_info(uint64_t position) const {
    const uint64_t key = page_key(position);
    if (const MergedPage* merged = merged_page_for_key(key)) {
        const Dictionary* d = merged->page.as_dict();
        if (!d) return fail(PdfError::invalid_pdf("Page is not a dictionary"));
        PageInfo info;
        info.position = position;
        info.ref = ObjectRef{merged->number, 0};
        const PageBox box = media_box_of(*d);
        info.width = box[2] - box[0];
        info.height = box[3] - box[1];
        // An oversized integer is cut to its low 32 bits: 4294967386, which is 2^32 + 90, reads as
        // 90.
        if (const auto r = d->get_integer("Rotate"))
            info.rotation = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(*r)));
        return info;
    }
    auto leaf = source_page_ref(key);
    if (!leaf) return fail(std::move(leaf.error()));
    // An empty optional means the key lies past the last source leaf. The count in the message is
    // that of the source's leaves, which can differ from the number of live pages.
    if (!*leaf)
        return fail(out_of_range_with_count(position, leaf_cache_ ? leaf_cache_->size() : 0));
    const ObjectRef ref = **leaf;
    auto page = load_page_inherited(*source, ref);
    if (!page) return fail(std::move(page.error()));
    const Dictionary* d = page->as_dict();
    PageInfo info;
    info.position = position;
    info.ref = ref;
    const PageBox box = media_box_of(*d);
    info.width = box[2] - box[0];
    info.height = box[3] - box[1];
    if (const auto r = d->get_integer("Rotate"))
        info.rotation = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(*r)));
    return info;
}

// The presence of an override decides, not its value, so a rotation set to 0 hides a source page's
// 90.
Result<int32_t> DocumentEditor::page_rotation(uint64_t position) const {
    if (auto it = page_overrides.find(page_key(position));
        it != page_overrides.end() && it->second.rotation)
        return *it->second.rotation;
    auto info = page_info(position);
    if (!info) return fail(std::move(info.error()));
    return info->rotation;
}

Status DocumentEditor::set_page_rotation(uint64_t position, int32_t degrees) {
    if (degrees != 0 && degrees != 90 && degrees != 180 && degrees != 270)
        return fail(PdfError::invalid_pdf("Rotation must be 0, 90, 180, or 270 degrees"));
    const uint64_t count = page_count();
    // Checked before the key is computed, because page_key answers even for a position past the
    // end and the index below would create a record for it.
    if (position >= count) return fail(out_of_range_with_count(position, count));
    page_overrides[page_key(position)].rotation = degrees;
    modified = true;
    return {};
}

// Adds each angle to the page's current rotation, pending override included. Requests run in
// order, so two for one page accumulate, and those before a failing one stay applied.
Status DocumentEditor::rotate_pages(const std::vector<RotationRequest>& requests) {
    for (const RotationRequest& req : requests) {
        auto current = page_rotation(req.position);
        if (!current) return fail(std::move(current.error()));
        // Two's-complement sum, then the remainder toward zero made non-negative.
        const auto sum = static_cast<int32_t>(static_cast<uint32_t>(*current) +
                                              static_cast<uint32_t>(req.degrees));
        int32_t r = sum % 360;
        if (r < 0) r += 360;
        // Snaps to the nearest quarter turn, halves going up: 44 becomes 0, 45 becomes 90, and 315
        // or more wraps to 0. For example 270 + 180 = 450 leaves 90, and 0 - 90 leaves 270.
        const int32_t snapped = r < 45 ? 0 : r < 135 ? 90 : r < 225 ? 180 : r < 315 ? 270 : 0;
        if (auto ok = set_page_rotation(req.position, snapped); !ok) return ok;
    }
    return {};
}

Status DocumentEditor::rotate_all_pages(int32_t degrees) {
    const uint64_t count = page_count();
    for (uint64_t p = 0; p < count; ++p)
        if (auto ok = rotate_pages({RotationRequest{p, degrees}}); !ok) return ok;
    return {};
}

// Looks for a pending override first, then a merged page, then the source leaf with its inherited
// box.
Result<PageBox> DocumentEditor::page_media_box(uint64_t position) const {
    const uint64_t key = page_key(position);
    if (auto it = page_overrides.find(key); it != page_overrides.end() && it->second.media_box)
        return *it->second.media_box;
    if (const MergedPage* merged = merged_page_for_key(key)) {
        const Dictionary* d = merged->page.as_dict();
        if (!d) return fail(PdfError::invalid_pdf("Page is not a dictionary"));
        return media_box_of(*d);
    }
    auto leaf = source_page_ref(key);
    if (!leaf) return fail(std::move(leaf.error()));
    if (!*leaf)
        return fail(PdfError::invalid_pdf(fmt::format("Page index {} out of range", position)));
    auto page = load_page_inherited(*source, **leaf);
    if (!page) return fail(std::move(page.error()));
    return media_box_of(*page->as_dict());
}

Status DocumentEditor::set_crop_box(uint64_t position, const PageBox& box) {
    if (position >= page_count())
        return fail(PdfError::invalid_pdf(fmt::format("Page index {} out of range", position)));
    page_overrides[page_key(position)].crop_box = box;
    modified = true;
    return {};
}

// Margins are measured from the media box, not from an earlier crop box, so a second call replaces
// the first instead of cropping further. With margins left 10, right 20, top 30 and bottom 40, a
// box of 0, 0, 612, 792 becomes 10, 40, 592, 762.
Status DocumentEditor::crop_margins(float left, float right, float top, float bottom) {
    // One listing of the leaves serves every page; page_media_box would list them per page.
    const uint64_t count = page_count();
    std::optional<std::vector<ObjectRef>> leaves;
    for (uint64_t p = 0; p < count; ++p) {
        const uint64_t key = page_key(p);
        PageBox box;
        if (auto it = page_overrides.find(key);
            it != page_overrides.end() && it->second.media_box) {
            box = *it->second.media_box;
        } else if (merged_page_for_key(key)) {
            auto merged_box = page_media_box(p);
            if (!merged_box) return fail(std::move(merged_box.error()));
            box = *merged_box;
        } else {
            // Listed on first need, so a document whose pages all have overridden boxes or are
            // merged never walks the tree here.
            if (!leaves) {
                auto listed = source_page_refs();
                if (!listed) return fail(std::move(listed.error()));
                leaves = std::move(*listed);
            }
            // The leaves are indexed by key, the source page index, while the message names the
            // display position.
            if (key >= leaves->size())
                return fail(PdfError::invalid_pdf(fmt::format("Page index {} out of range", p)));
            auto page = load_page_inherited(*source, (*leaves)[static_cast<size_t>(key)]);
            if (!page) return fail(std::move(page.error()));
            box = media_box_of(*page->as_dict());
        }
        if (auto ok =
                set_crop_box(p, {box[0] + left, box[1] + bottom, box[2] - right, box[3] - top});
            !ok)
            return ok;
    }
    return {};
}

// ---- Document information ----------------------------------------------------------------------

namespace {

std::optional<std::string> info_text(const PdfDocument& doc, const Dictionary& info,
                                     std::string_view key) {
    const Object* v = info.get(key);
    if (!v) return std::nullopt;
    // Holds the loaded object for as long as `value` refers to it; a direct entry is read in
    // place. Anything but a string counts as absent.
    Object resolved = v->is_reference() ? doc.resolve_or_keep(*v) : Object();
    const Object& value = v->is_reference() ? resolved : *v;
    const Bytes* s = value.as_string();
    if (!s) return std::nullopt;
    return decode_text_string(*s);
}

} // namespace

DocumentMetadata parse_info_dict(const PdfDocument& document, const Dictionary& d) {
    DocumentMetadata m;
    m.title = info_text(document, d, "Title");
    m.author = info_text(document, d, "Author");
    m.subject = info_text(document, d, "Subject");
    m.keywords = info_text(document, d, "Keywords");
    m.creator = info_text(document, d, "Creator");
    m.producer = info_text(document, d, "Producer");
    m.creation_date = info_text(document, d, "CreationDate");
    m.mod_date = info_text(document, d, "ModDate");
    return m;
}

Result<DocumentMetadata> DocumentEditor::current_metadata() const {
    // Pending metadata is returned whole, without a look at the source, which is why the setters
    // start from a full copy of the source's values.
    if (metadata) return *metadata;
    const Dictionary* trailer = source->trailer().as_dict();
    if (!trailer || trailer->empty()) return DocumentMetadata{};
    const std::optional<ObjectRef> ref = trailer->get_reference("Info");
    if (!ref) return DocumentMetadata{};
    auto info = source->load_object(*ref);
    if (!info) return fail(std::move(info.error()));
    if (const Dictionary* d = info->as_dict()) return parse_info_dict(*source, *d);
    return DocumentMetadata{};
}

// The first setter call copies the source's information so that the fields it does not set
// survive. If that cannot be loaded, the record starts empty and the edit still goes ahead.
DocumentMetadata& DocumentEditor::metadata_for_setter() {
    if (!metadata) {
        auto current = current_metadata();
        metadata = current ? std::move(*current) : DocumentMetadata{};
    }
    modified = true;
    return *metadata;
}

// In this and the setters below, the XMP write comes first because it only views the text, which
// the next statement moves away.
void DocumentEditor::set_title(std::string text) {
    write_xmp_field(XmpField::Title, text);
    metadata_for_setter().title = std::move(text);
}
void DocumentEditor::set_author(std::string text) {
    write_xmp_field(XmpField::Author, text);
    metadata_for_setter().author = std::move(text);
}
void DocumentEditor::set_subject(std::string text) {
    write_xmp_field(XmpField::Subject, text);
    metadata_for_setter().subject = std::move(text);
}
void DocumentEditor::set_keywords(std::string text) {
    write_xmp_field(XmpField::Keywords, text);
    metadata_for_setter().keywords = std::move(text);
}
void DocumentEditor::set_producer(std::string text) {
    write_xmp_field(XmpField::Producer, text);
    metadata_for_setter().producer = std::move(text);
}
void DocumentEditor::set_creation_date(std::string text) {
    write_xmp_field(XmpField::CreationDate, text);
    metadata_for_setter().creation_date = std::move(text);
}

// Readers that prefer the XMP packet to /Info must see the new value too. A packet that cannot
// be read or edited stays as it was; /Info still carries the value.
void DocumentEditor::write_xmp_field(XmpField field, std::string_view value) {
    const Dictionary* trailer = source->trailer().as_dict();
    const std::optional<ObjectRef> root = trailer ? trailer->get_reference("Root") : std::nullopt;
    if (!root) return;
    // Goes through the pending replacements, so several setters in a row each edit the packet the
    // previous one left.
    auto catalog = held_object(*root);
    if (!catalog || !catalog->as_dict()) return;
    const std::optional<ObjectRef> ref = catalog->as_dict()->get_reference("Metadata");
    if (!ref) return;
    auto stream = held_object(*ref);
    if (!stream || !stream->is_stream()) return;
    // A replacement is decoded from the object itself, a source stream through the document it
    // belongs to.
    auto data = modified_objects.contains(ref->id)
                    ? stream->decode_stream_data({}, ref->id, ref->gen)
                    : source->decode_stream(*stream, ref->id, ref->gen);
    if (!data) return;
    auto packet = xmp_with_field(
        std::string_view(reinterpret_cast<const char*>(data->data()), data->size()), field, value);
    if (!packet) return;
    Dictionary dict = stream->as_stream()->dict;
    // The edited packet is stored unencoded, so entries describing the old encoding and decoded
    // length must go, and /Length takes the new byte count. The other entries of the stream
    // dictionary are kept.
    dict.remove("Filter");
    dict.remove("DecodeParms");
    dict.remove("DL");
    dict.insert("Length", Object::integer(static_cast<int64_t>(packet->size())));
    modified_objects.insert_or_assign(
        ref->id, Object::stream(std::move(dict), Bytes(packet->begin(), packet->end())));
    modified = true;
}

// Replacements are found by object number alone; the generation matters only when the source is
// asked.
Result<Object> DocumentEditor::held_object(ObjectRef ref) const {
    if (auto it = modified_objects.find(ref.id); it != modified_objects.end()) return it->second;
    return source->load_object(ref);
}

// ---- Fonts --------------------------------------------------------------------------------------

Result<uint64_t> DocumentEditor::unembed_standard_fonts(StandardFontUnembedder unembedder) {
    // The optimiser reads replacements first, so earlier edits of a descriptor are seen.
    ObjectMap work = modified_objects;
    auto count = unembedder(*source, work);
    if (!count) return fail(std::move(count.error()));
    for (auto& [number, object] : work) {
        // Entries equal to what was already pending are passed over, so a run that changes nothing
        // does not mark the document as modified.
        auto it = modified_objects.find(number);
        if (it != modified_objects.end() && it->second == object) continue;
        modified_objects.insert_or_assign(number, std::move(object));
        modified = true;
    }
    return *count;
}

} // namespace pdf_kiln
