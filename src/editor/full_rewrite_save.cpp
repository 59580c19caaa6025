#include "editor/full_rewrite_save.hpp"

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "document/page_lookup.hpp"
#include "document/security.hpp"
#include "editor/annotation_appearance.hpp"
#include "editor/content_writer.hpp"
#include "editor/embedded_files.hpp"
#include "editor/flatten.hpp"
#include "editor/incremental_update.hpp"
#include "editor/kept_pages.hpp"
#include "editor/page_copies.hpp"
#include "editor/page_labels.hpp"
#include "editor/page_overlays.hpp"
#include "editor/redaction_marks.hpp"
#include "encryption/write_handler.hpp"
#include "log.hpp"
#include "signatures/listing.hpp"
#include "text_string.hpp"
#include "util/int_hash.hpp"
#include "writer/content_elements.hpp"
#include "writer/content_stream.hpp"
#include "writer/object_serializer.hpp"
#include "writer/writer_annotation.hpp"

namespace pdf_kiln {

namespace {

constexpr std::string_view kTarget = "pdf_kiln::editor::document_editor";

// Output gathered into pieces of this size before it goes to the sink, so a host stream sees
// few large writes rather than one per object.
constexpr size_t kFlushBytes = size_t(256) << 10;

// Ancestors followed upward from a page when its inherited attributes are pushed down.
constexpr uint32_t kMaxParentDepth = 64;

PdfError io_failure(IoError e) {
    return PdfError::io(std::move(e));
}

// The numbers of the written file: every object the save writes, and every object a written
// reference names, takes the next number from 1 when first met, so the file's size follows what
// it holds rather than the numbers the source used (one object numbered 10^9 must not cost a
// cross-reference line for each number below it). A reference to an object that does not exist
// becomes null. Everything is written under generation 0.
class DenseNumbers {
public:
    explicit DenseNumbers(std::function<bool(uint32_t)> exists) : exists_(std::move(exists)) {}

    // The file's number for source number `number`, given on first sight.
    uint32_t of(uint32_t number) {
        auto [it, fresh] = map_.try_emplace(number, count_ + 1);
        if (fresh) ++count_;
        return it->second;
    }
    // The file's number for a reference to `number`, or nothing when no such object exists.
    std::optional<uint32_t> reference(uint32_t number) {
        if (auto it = map_.find(number); it != map_.end()) return it->second;
        if (!exists_(number)) return std::nullopt;
        return of(number);
    }
    // Rewrites every reference inside `object` to the file's numbers.
    void renumber(Object& object) {
        rewrite_references(object, [this](ObjectRef r) {
            const auto n = reference(r.id);
            return n ? Object::reference(*n, 0) : Object();
        });
    }
    // The highest number given.
    uint32_t count() const { return count_; }

private:
    std::function<bool(uint32_t)> exists_;
    std::unordered_map<uint32_t, uint32_t, util::IntHash> map_;
    uint32_t count_ = 0;
};

// How the body is encrypted: not at all, under new settings (every string and stream), or
// under the source's own protection (its rules for metadata and identity filters kept).
struct BodyEncryption {
    encryption::EncryptionWriteHandler key;
    std::shared_ptr<SecurityHandler> source_rules; // set when the source's protection is kept
    bool active = false;
};

class SaveWriter {
public:
    SaveWriter(writer::OutputSink& sink, const BodyEncryption& enc,
               std::function<bool(uint32_t)> exists)
        : sink_(sink), enc_(enc), numbers_(std::move(exists)) {}

    // An incremental update keeps the source's numbers: references to its objects take their
    // generations, and an object the source holds as it is is not written again.
    struct Update {
        std::function<uint16_t(uint32_t)> generation; // 0 for a number the source lacks
        std::function<bool(uint32_t, const Object&)> unchanged;
    };
    void keep_numbers(Update update) { update_ = std::move(update); }
    bool keeps_numbers() const { return update_.has_value(); }
    // Counts the bytes that went to the sink before the save began (the copied source).
    void advance(uint64_t bytes) { base_ += bytes; }
    writer::OutputSink& sink() { return sink_; }

    Status begin() {
        auto pos = sink_.position();
        if (!pos) return fail(io_failure(std::move(pos.error())));
        base_ = *pos;
        return {};
    }
    uint64_t position() const { return base_ + emitted_; }

    Status raw(ByteView bytes) {
        pending_.insert(pending_.end(), bytes.begin(), bytes.end());
        emitted_ += bytes.size();
        if (pending_.size() >= kFlushBytes) return flush();
        return {};
    }
    Status raw(std::string_view text) { return raw(as_bytes(text)); }

    Status flush() {
        if (pending_.empty()) return {};
        auto ok = sink_.write_all(pending_);
        pending_.clear();
        if (!ok) return fail(io_failure(std::move(ok.error())));
        return {};
    }

    // Writes `object`, held under source number `number`, as the file's number for it,
    // encrypted when the save encrypts (`plain` writes the /Encrypt dictionary itself in the
    // clear).
    Status object(uint32_t number, Object object, bool plain = false) {
        uint32_t n = number;
        uint16_t g = 0;
        if (update_) {
            with_generations(object);
            written_.insert(number);
            if (update_->unchanged(number, object)) return {};
            g = update_->generation(number);
        } else {
            n = numbers_.of(number);
            numbers_.renumber(object);
        }
        Result<Bytes> bytes = plain || !enc_.active ? serialize_plain(n, g, object)
                              : enc_.source_rules
                                  ? serialize_kept(n, g, std::move(object))
                                  : serializer_.serialize_indirect_object(n, g, object, enc_.key);
        if (!bytes) return fail(std::move(bytes.error()));
        entries_.push_back(SavedObjectEntry{position(), n, g, true});
        written_.insert(number);
        return raw(*bytes);
    }

    // The file's number of a written object, for the trailer.
    uint32_t number_of(uint32_t number) { return update_ ? number : numbers_.of(number); }
    uint32_t highest_number() const { return numbers_.count(); }

    const std::vector<SavedObjectEntry>& entries() const { return entries_; }
    const std::unordered_set<uint32_t>& written() const { return written_; }
    bool was_written(uint32_t number) const { return written_.contains(number); }

private:
    // References to the source's objects name the generation they have there.
    void with_generations(Object& object) {
        rewrite_references(object, [this](ObjectRef r) {
            return Object::reference(r.id, update_->generation(r.id));
        });
    }

    Result<Bytes> serialize_plain(uint32_t number, uint16_t generation, Object& object) {
        // The /Length written is the data's, whatever the source's said (or referred to).
        if (Stream* s = object.as_stream_mut())
            s->dict.insert("Length", Object::integer(static_cast<int64_t>(s->data->size())));
        return serializer_.serialize_indirect_object_plain(number, generation, object);
    }

    // The source's rules: strings unless its string filter is the identity, streams as its
    // handler would decrypt them (never cross-reference streams, metadata when the source
    // leaves it in the clear).
    Result<Bytes> serialize_kept(uint32_t number, uint16_t generation, Object object) {
        const SecurityHandler& rules = *enc_.source_rules;
        if (rules.strings_are_encrypted())
            if (auto ok = encrypt_strings(number, generation, object); !ok)
                return fail(std::move(ok.error()));
        if (Stream* s = object.as_stream_mut(); s && rules.stream_is_encrypted(s->dict)) {
            auto data = writer::encrypt_for_object(enc_.key, number, generation, *s->data);
            if (!data) return fail(std::move(data.error()));
            s->data = make_shared_bytes(std::move(*data));
        }
        return serialize_plain(number, generation, object);
    }

    Status encrypt_strings(uint32_t number, uint16_t generation, Object& object) {
        switch (object.kind()) {
        case ObjectKind::String: {
            auto data =
                writer::encrypt_for_object(enc_.key, number, generation, *object.as_string());
            if (!data) return fail(std::move(data.error()));
            object = Object::string(std::move(*data));
            return {};
        }
        case ObjectKind::Array:
            for (Object& e : *object.as_array_mut())
                if (auto ok = encrypt_strings(number, generation, e); !ok) return ok;
            return {};
        case ObjectKind::Dictionary:
        case ObjectKind::Stream:
            for (auto& [key, value] : *object.as_dict_mut())
                if (auto ok = encrypt_strings(number, generation, value); !ok) return ok;
            return {};
        default: return {};
        }
    }

    writer::OutputSink& sink_;
    const BodyEncryption& enc_;
    writer::ObjectSerializer serializer_;
    Bytes pending_;
    uint64_t base_ = 0;
    uint64_t emitted_ = 0;
    DenseNumbers numbers_;
    std::optional<Update> update_;
    std::vector<SavedObjectEntry> entries_;
    std::unordered_set<uint32_t> written_;
};

// One save of one editor.
class FullRewriteSave {
public:
    FullRewriteSave(DocumentEditor& editor, writer::OutputSink& sink, const SaveOptions& options)
        : editor_(editor), doc_(*editor.source), options_(effective(options)),
          first_new_number_(trailer_size(*editor.source)),
          out_(sink, encryption_, [this](uint32_t n) { return object_exists(n); }) {}

    Status run();

private:
    Status set_up_encryption();
    // One kid of the written root: the source page, its key and its number in the file (a new
    // one for a page written again, which gets its own annotations).
    struct Kid {
        ObjectRef leaf;
        uint64_t key;
        uint32_t number;
        std::optional<PageCopy> copy;
    };
    // The kids of the written root, numbered before the catalog is written, whose form lists
    // the fields of copied pages.
    Status plan_page_tree(const Object& catalog);
    Result<PageCopy> copy_of_page(ObjectRef leaf, uint32_t number);
    Status write_page_tree();
    Status write_merged_page(const MergedPage& merged, uint64_t key, ObjectRef root_ref);
    // The form values and the attachments, brought into the catalog before it is written.
    Status update_catalog(Object& catalog);
    Status write_embedded_files(Object& catalog);
    // The page labels rebuilt for the pages as written, when their order or number changed.
    void relabel_pages(Object& catalog) const;
    void set_up_kept_pages();
    // Links of a kept page that lead to pages left out do nothing; its bead list goes when the
    // threads did.
    void drop_dead_links(Dictionary& page);
    Status add_merged_fields(Object& catalog);
    Status write_copied_objects(const std::vector<std::pair<uint32_t, Object>>& objects);
    Status write_page(const Kid& kid, ObjectRef root_ref);
    Status write_page_resources(const Object& page);
    Status add_new_annotation_refs(Dictionary& page, const std::vector<uint32_t>& numbers) const;
    Status write_new_annotations(uint64_t key, const std::vector<uint32_t>& numbers,
                                 uint32_t page_number);
    Status write_resized_contents(const Dictionary& page, uint64_t key);
    // Objects a page's flattening or redaction adds, written after the page.
    struct PageAdditions {
        std::vector<std::pair<uint32_t, Object>> objects;
    };
    Result<PageAdditions> rewrite_page_content(Dictionary& page, uint64_t key, bool regenerated);
    Status append_flattened(Dictionary& page, std::vector<FlattenedAppearance> list,
                            std::string_view prefix, bool& wrapped, PageAdditions& out);
    Status append_overlay(Dictionary& page, Bytes data, bool& wrapped, PageAdditions& out);
    Status add_erase_overlay(Dictionary& page, uint64_t key, bool& wrapped, PageAdditions& out);
    Status add_redaction_boxes(Dictionary& page, uint64_t key, bool& wrapped, PageAdditions& out);
    Status add_unapplied_marks(Dictionary& page, uint64_t key, PageAdditions& out);
    Array page_annots(const Dictionary& page) const;
    void remove_drawn_annotations(Dictionary& page, const DrawnAnnotations& drawn) const;
    void filter_annots(Dictionary& page, const std::function<bool(const Dictionary&)>& keep,
                       const std::unordered_set<uint32_t>& unread_drops) const;
    // The content regenerated from an element tree an edit stored for the page.
    struct RegeneratedContent {
        uint32_t content_number = 0;
        writer::RenderedElements rendered;
        struct Image {
            uint32_t number = 0;
            std::optional<uint32_t> smask_number;
            writer::ImageXObject xobject;
        };
        std::vector<Image> images;
    };
    Result<std::optional<RegeneratedContent>> regenerate_content(Dictionary& page, uint64_t key);
    Status write_regenerated(RegeneratedContent& content);
    Dictionary held_dictionary(const Object* value) const;
    Status write_if_unwritten(const Object& value);
    Status write_info();
    Status sweep();
    Status write_xref_and_trailer();

    // The object the save writes for a number: the replacement when the editor holds one,
    // else the source's, with stream data decrypted when the source is encrypted.
    Result<Object> take(ObjectRef ref) const;
    Result<Object> take_source(uint32_t number) const;
    Object decrypted(Object object, ObjectRef ref) const;
    // The counter reads 0 once it has handed out the last 32-bit number (or when the source
    // claims every number): wrapping round would give the numbers of existing objects.
    Result<uint32_t> new_number() {
        if (editor_.next_object_number == 0)
            return fail(PdfError::invalid_pdf("No object numbers left for new objects"));
        return editor_.next_object_number++;
    }
    void push_down_inherited(Dictionary& page, const ObjectRef& root_ref) const;
    // Whether a reference to source number `n` names something: an object the editor holds, a
    // source object, or a number handed out for a new object.
    bool object_exists(uint32_t n) const;
    void keep_number(uint32_t n);

    DocumentEditor& editor_;
    const PdfDocument& doc_;
    // An update writes streams it did not change as the source holds them: compressing one
    // would make it a change.
    static SaveOptions effective(SaveOptions options) {
        if (options.incremental) options.compress = false;
        return options;
    }
    // The update's own steps: the source copied as its prefix, where its newest section is, and
    // the section the update ends with.
    Status begin_update();
    bool unchanged_in_source(uint32_t number, const Object& object) const;
    uint16_t source_generation(uint32_t number) const;
    Status write_update_section();
    // Whether the update writes the page tree again (pages reordered, left out, copied or
    // merged); otherwise the tree and the pages' places in it stay.
    bool tree_changes() const;

    const SaveOptions options_;
    std::optional<SourceSection> newest_section_;
    bool restructure_ = true;
    bool new_root_ = false; // the page tree root is written under a new number
    // Numbers from here up were handed out by the editor, not taken from the source.
    uint32_t first_new_number_;
    BodyEncryption encryption_;
    SaveWriter out_;
    std::shared_ptr<SecurityHandler> source_handler_;
    std::optional<uint32_t> source_encrypt_number_;
    std::optional<uint32_t> encrypt_number_;
    FileId id_;
    uint32_t catalog_number_ = 0;
    std::optional<uint32_t> info_number_;
    // The finished page dictionaries and the other objects written in place of their source
    // forms, for the reachability walk: a page's /Parent now names the root, so the walk must
    // not reach deleted pages through the old intermediate nodes. Each is held as the array of
    // its references, all the walk reads of it: the whole objects (a flattened appearance for
    // every field of a large form) cost more memory than the rest of the save.
    ObjectMap written_pages_;
    void stand_in_for_walk(uint32_t number, const Object& object);
    // The source's leaf pages, for the destinations of new link annotations.
    std::vector<ObjectRef> source_pages_;
    // The pending redaction marks, applied for this file and painted as boxes.
    std::optional<PendingMarksAtSave> pending_marks_;
    std::optional<ObjectRef> pages_ref_;
    std::vector<Kid> kids_;
    // The fields made for the widgets of copied pages, and the top-level names taken.
    std::vector<uint32_t> copied_fields_;
    std::optional<std::unordered_set<std::string>> field_names_;
    // What leads to source pages the save leaves out, taken out (set up by run()).
    std::optional<KeptPages> kept_;
    // Source objects this save changes on its own account (outline items, structure elements,
    // dead links): written in their place by the sweep, and read back by every later step.
    ObjectMap replaced_;
};

// The root and the pages are written under their numbers even where the cross-reference table
// does not list them (the reader found them by scanning a damaged table): references to them
// must not become null.
void FullRewriteSave::keep_number(uint32_t n) {
    if (!object_exists(n)) (void)out_.number_of(n);
}

void FullRewriteSave::stand_in_for_walk(uint32_t number, const Object& object) {
    std::vector<uint32_t> numbers;
    collect_references(object, numbers);
    Array refs;
    refs.reserve(numbers.size());
    for (const uint32_t n : numbers) refs.push_back(Object::reference(n, 0));
    written_pages_.insert_or_assign(number, Object::array(std::move(refs)));
}

bool FullRewriteSave::object_exists(uint32_t n) const {
    if (n == 0 || editor_.dropped_objects.contains(n)) return false;
    if (editor_.modified_objects.contains(n)) return true;
    if (const XrefEntry* e = doc_.xref().get(n); e && e->in_use) return true;
    const uint32_t handed_out = editor_.next_object_number;
    return n >= first_new_number_ && (handed_out == 0 || n < handed_out);
}

Result<Object> FullRewriteSave::take(ObjectRef ref) const {
    if (auto it = replaced_.find(ref.id); it != replaced_.end()) return it->second;
    if (auto it = editor_.modified_objects.find(ref.id); it != editor_.modified_objects.end())
        return it->second;
    auto loaded = doc_.load_object(ref);
    if (!loaded) return loaded;
    return decrypted(std::move(*loaded), ref);
}

Result<Object> FullRewriteSave::take_source(uint32_t number) const {
    if (auto it = replaced_.find(number); it != replaced_.end()) return it->second;
    if (auto it = editor_.modified_objects.find(number); it != editor_.modified_objects.end())
        return it->second;
    uint16_t generation = 0;
    if (const XrefEntry* e = doc_.xref().get(number);
        e && e->in_use && e->entry_type == XrefEntryType::Uncompressed)
        generation = e->generation;
    auto loaded = doc_.load_object(number, generation);
    if (!loaded) return loaded;
    return decrypted(std::move(*loaded), ObjectRef{number, generation});
}

// Strings come decrypted from loading; stream data is raw and is decrypted here, so the new
// file holds plain data or data under its own key.
Object FullRewriteSave::decrypted(Object object, ObjectRef ref) const {
    if (!source_handler_ || !source_handler_->key) return object;
    Stream* s = object.as_stream_mut();
    if (!s || !source_handler_->stream_is_encrypted(s->dict)) return object;
    auto plain = source_handler_->decrypt(*s->data, ref.id, ref.gen);
    if (!plain) {
        log::warn(kTarget, "Stream {} could not be decrypted ({}); written as stored", ref,
                  plain.error());
        return object;
    }
    Object out = encryption::without_crypt_filter(object);
    out.as_stream_mut()->data = make_shared_bytes(std::move(*plain));
    return out;
}

Status FullRewriteSave::set_up_encryption() {
    {
        auto handler = doc_.security_handler.lock();
        source_handler_ = *handler;
    }
    if (doc_.is_encrypted() && !source_handler_) {
        if (auto ok = doc_.ensure_encryption(); ok) source_handler_ = *doc_.security_handler.lock();
    }
    if (auto ref = doc_.encrypt_ref.lock(); *ref) source_encrypt_number_ = (*ref)->id;

    auto fresh = generate_file_id();
    if (!fresh) return fail(std::move(fresh.error()));
    // The source's first identifier string stays: it names the document across versions.
    Bytes first = fresh->first;
    if (const Dictionary* t = doc_.trailer().as_dict())
        if (const Array* id = t->get_array("ID"); id && !id->empty())
            if (const Bytes* s = (*id)[0].as_string(); s && !s->empty()) first = *s;
    // Kept protection derives its key from the source's first string, even an empty one.
    if (source_handler_ && doc_.is_encrypted() && !options_.encryption &&
        !options_.drop_source_encryption)
        first = source_handler_->file_id;
    id_ = FileId{first, fresh->second};

    if (options_.encryption) {
        auto setup = prepare_save_encryption(*options_.encryption, id_.first);
        if (!setup) return fail(std::move(setup.error()));
        encryption_.key.file_key = *setup->file_key;
        encryption_.key.method = options_.encryption->algorithm;
        encryption_.active = true;
        auto number = new_number();
        if (!number) return fail(std::move(number.error()));
        encrypt_number_ = *number;
        return out_.object(*encrypt_number_, build_encrypt_dictionary(*setup), true);
    }
    if (!doc_.is_encrypted()) return {};
    if (options_.drop_source_encryption) {
        // Clear output needs every stream decrypted; without the key it would be ciphertext.
        if (!source_handler_ || !source_handler_->key)
            return fail(PdfError::invalid_pdf(
                "cannot write the document in the clear: no password opened it"));
        return {};
    }
    // Saved without new settings, an encrypted document keeps its protection: the same
    // /Encrypt values, key and first identifier, never the clear text unasked.
    if (!source_handler_ || !source_handler_->key)
        return fail(
            PdfError::invalid_pdf("cannot keep the document's encryption: no password opened it"));
    const Dictionary* trailer = doc_.trailer().as_dict();
    const Object* e = trailer ? trailer->get("Encrypt") : nullptr;
    Object encrypt = e && e->is_reference()
                         ? doc_.load_object(*e->as_reference()).value_or(Object())
                     : e ? *e
                         : Object();
    if (!encrypt.as_dict())
        return fail(PdfError::invalid_pdf("cannot keep the document's encryption: no /Encrypt"));
    encryption_.key.file_key = *source_handler_->key;
    encryption_.key.method = source_handler_->algorithm;
    encryption_.source_rules = source_handler_;
    encryption_.active = true;
    // An update goes on under the source's own /Encrypt, which its trailer names again.
    if (options_.incremental) return {};
    auto number = new_number();
    if (!number) return fail(std::move(number.error()));
    encrypt_number_ = *number;
    return out_.object(*encrypt_number_, std::move(encrypt), true);
}

Status FullRewriteSave::run() {
    if (auto ok = out_.begin(); !ok) return ok;
    if (options_.incremental) {
        if (auto ok = begin_update(); !ok) return ok;
    } else {
        const PdfVersion v = doc_.version();
        if (auto ok = out_.raw(fmt::format("%PDF-{}.{}\n", v.major, v.minor)); !ok) return ok;
        static constexpr uint8_t kBinaryLine[] = {0x25, 0x80, 0x81, 0x82, 0x83, 0x0A};
        if (auto ok = out_.raw(ByteView(kBinaryLine)); !ok) return ok;
    }

    auto catalog = doc_.catalog();
    if (!catalog) return fail(std::move(catalog.error()));
    const Dictionary* trailer = doc_.trailer().as_dict();
    const std::optional<ObjectRef> root = trailer ? trailer->get_reference("Root") : std::nullopt;
    if (!root) return fail(PdfError::invalid_pdf("Missing catalog reference"));
    catalog_number_ = root->id;

    if (auto ok = set_up_encryption(); !ok) return ok;

    Object cat = *catalog;
    if (auto it = editor_.modified_objects.find(catalog_number_);
        it != editor_.modified_objects.end())
        cat = it->second;
    // A file whose catalog is no dictionary (a stream's dictionary included: a damaged file's
    // /Root can name one) opens in no reader: saving one is refused rather than answered as done.
    if (!cat.as_dict() || cat.as_stream())
        return fail(PdfError::invalid_pdf("Catalog is not a dictionary"));
    set_up_kept_pages();
    if (auto ok = plan_page_tree(cat); !ok) return ok;
    if (new_root_) cat.as_dict_mut()->insert("Pages", Object::reference(pages_ref_->id, 0));
    if (auto ok = update_catalog(cat); !ok) return ok;
    pending_marks_.emplace(editor_);
    if (auto ok = pending_marks_->apply(); !ok) return ok;
    relabel_pages(cat);
    // The catalog as written stands in for its source form in the reachability walk, so what
    // only a dropped entry (a flattened form) reached is left out.
    stand_in_for_walk(catalog_number_, cat);
    if (auto ok = out_.object(catalog_number_, cat); !ok) return ok;
    if (auto ok = write_page_tree(); !ok) return ok;
    if (auto ok = write_info(); !ok) return ok;
    if (options_.incremental) {
        // What the save changed on its own account; everything else stays in the prefix.
        for (auto& [number, object] : collect_unwritten_objects(replaced_, out_.written()))
            if (auto ok = out_.object(number, std::move(object)); !ok) return ok;
    } else if (auto ok = sweep(); !ok) {
        return ok;
    }
    for (auto& [number, object] :
         collect_unwritten_objects(editor_.modified_objects, out_.written()))
        if (auto ok = out_.object(number, std::move(object)); !ok) return ok;
    if (auto ok = options_.incremental ? write_update_section() : write_xref_and_trailer(); !ok)
        return ok;
    editor_.modified = false;
    // The attachments are in this file now; a failed save keeps them for the next one.
    editor_.embedded_files.clear();
    return {};
}

Status FullRewriteSave::begin_update() {
    if (editor_.source_rewritten)
        return fail(PdfError::invalid_pdf(
            "cannot append an incremental update: the document was rewritten since it was "
            "opened (merged pages edited, or converted); save the whole document instead"));
    if (options_.encryption || (doc_.is_encrypted() && options_.drop_source_encryption))
        return fail(PdfError::invalid_pdf(
            "an incremental update keeps the document's encryption as it is; save the whole "
            "document to add, remove or change it"));
    auto section = newest_section(doc_);
    if (!section) return fail(std::move(section.error()));
    newest_section_ = *section;
    if (auto ok = out_.flush(); !ok) return ok;
    auto copied = copy_source(doc_, out_.sink());
    if (!copied) return fail(std::move(copied.error()));
    out_.advance(*copied);
    out_.keep_numbers(SaveWriter::Update{
        [this](uint32_t n) { return source_generation(n); },
        [this](uint32_t n, const Object& o) { return unchanged_in_source(n, o); }});
    restructure_ = tree_changes();
    return {};
}

uint16_t FullRewriteSave::source_generation(uint32_t number) const {
    const XrefEntry* e = doc_.xref().get(number);
    return e && e->in_use && e->entry_type == XrefEntryType::Uncompressed ? e->generation : 0;
}

// An object the editor and the save left as the source holds it: the update need not repeat it.
bool FullRewriteSave::unchanged_in_source(uint32_t number, const Object& object) const {
    if (editor_.modified_objects.contains(number) || replaced_.contains(number)) return false;
    const XrefEntry* e = doc_.xref().get(number);
    if (!e || !e->in_use) return false;
    auto loaded = doc_.load_object(number, source_generation(number));
    if (!loaded) return false;
    return decrypted(std::move(*loaded), ObjectRef{number, source_generation(number)}) == object;
}

bool FullRewriteSave::tree_changes() const {
    const size_t leaves = editor_.source_page_refs().value_or(std::vector<ObjectRef>{}).size();
    size_t next = 0;
    for (const int32_t e : editor_.page_order)
        if (e >= 0 && static_cast<size_t>(e) < leaves && static_cast<size_t>(e) != next++)
            return true;
    return next != leaves || !editor_.merged_pages.empty();
}

Status FullRewriteSave::write_update_section() {
    UpdateEntries entries;
    for (const SavedObjectEntry& e : out_.entries())
        entries.insert_or_assign(e.number, UpdateEntry{e.offset, e.generation, true});
    // Objects an edit removed (a scrubbed information dictionary, redacted annotations) are
    // free from this update on.
    for (const uint32_t n : editor_.dropped_objects) {
        const XrefEntry* e = doc_.xref().get(n);
        if (n == 0 || !e || !e->in_use || entries.contains(n)) continue;
        const uint16_t g = source_generation(n);
        entries.emplace(n, UpdateEntry{0, static_cast<uint16_t>(g < 65535 ? g + 1 : g), false});
    }
    const Dictionary* source_trailer = doc_.trailer().as_dict();
    Dictionary trailer;
    uint64_t size = trailer_size(doc_);
    for (const auto& [n, e] : entries) size = std::max<uint64_t>(size, uint64_t{n} + 1);
    trailer.insert("Root", Object::reference(catalog_number_, source_generation(catalog_number_)));
    if (info_number_)
        trailer.insert("Info", Object::reference(*info_number_, source_generation(*info_number_)));
    else if (const Object* info = source_trailer ? source_trailer->get("Info") : nullptr)
        trailer.insert("Info", *info);
    if (const Object* encrypt = source_trailer ? source_trailer->get("Encrypt") : nullptr)
        trailer.insert("Encrypt", *encrypt);
    trailer.insert("ID", Object::array({Object::string(id_.first), Object::string(id_.second)}));
    trailer.insert("Prev", Object::integer(static_cast<int64_t>(newest_section_->offset)));
    if (!newest_section_->stream) {
        trailer.insert("Size", Object::integer(static_cast<int64_t>(size)));
        auto text = classic_update_section(entries, Object::dictionary(std::move(trailer)),
                                           out_.position());
        if (!text) return fail(std::move(text.error()));
        if (auto ok = out_.raw(*text); !ok) return ok;
        return out_.flush();
    }
    // The stream lists itself; it is never encrypted.
    auto number = new_number();
    if (!number) return fail(std::move(number.error()));
    const uint64_t at = out_.position();
    entries.insert_or_assign(*number, UpdateEntry{at, 0, true});
    size = std::max<uint64_t>(size, uint64_t{*number} + 1);
    trailer.insert("Size", Object::integer(static_cast<int64_t>(size)));
    auto bytes = writer::ObjectSerializer().serialize_indirect_object_plain(
        *number, 0, update_section_stream(entries, trailer));
    if (!bytes) return fail(std::move(bytes.error()));
    if (auto ok = out_.raw(*bytes); !ok) return ok;
    if (auto ok = out_.raw(fmt::format("startxref\n{}\n%%EOF\n", at)); !ok) return ok;
    return out_.flush();
}

void FullRewriteSave::set_up_kept_pages() {
    const std::vector<ObjectRef> leaves =
        editor_.source_page_refs().value_or(std::vector<ObjectRef>{});
    std::unordered_set<uint32_t> kept;
    for (const int32_t e : editor_.page_order)
        if (e >= 0 && static_cast<size_t>(e) < leaves.size())
            kept.insert(leaves[static_cast<size_t>(e)].id);
    KeptPages pages(leaves, std::move(kept),
                    [this](ObjectRef r) { return take_source(r.id).value_or(Object()); });
    if (pages.leaves_pages_out()) kept_.emplace(std::move(pages));
}

void FullRewriteSave::drop_dead_links(Dictionary& page) {
    if (!kept_) return;
    if (kept_->threads_dropped()) page.remove("B");
    for (const Object& entry : page_annots(page)) {
        const auto ref = entry.as_reference();
        if (!ref) continue;
        auto annotation = take(*ref);
        if (!annotation) continue;
        if (auto without = kept_->without_dead_link(*annotation))
            replaced_.insert_or_assign(ref->id, std::move(*without));
    }
}

void FullRewriteSave::relabel_pages(Object& catalog) const {
    Dictionary* cat = catalog.as_dict_mut();
    const Object* labels = cat ? cat->get("PageLabels") : nullptr;
    if (!labels) return;
    const size_t leaves = editor_.source_page_refs().value_or(std::vector<ObjectRef>{}).size();
    std::vector<int64_t> sources;
    bool same = true;
    for (const int32_t e : editor_.page_order) {
        if (e < 0 || static_cast<size_t>(e) >= leaves) continue;
        same = same && e == static_cast<int32_t>(sources.size());
        sources.push_back(e);
    }
    same = same && sources.size() == leaves && editor_.merged_pages.empty();
    if (same) return;
    sources.insert(sources.end(), editor_.merged_pages.size(), -1);
    cat->insert("PageLabels",
                page_labels_for_order(
                    *labels, [this](ObjectRef r) { return take(r).value_or(Object()); }, sources));
}

Status FullRewriteSave::plan_page_tree(const Object& catalog) {
    const Dictionary* cat = catalog.as_dict();
    pages_ref_ = cat ? cat->get_reference("Pages") : std::nullopt;
    // The pages as the editor walked them: a /Kids that loops back is cut there, so no node is
    // written twice and no page counted twice.
    if (pages_ref_) source_pages_ = editor_.source_page_refs().value_or(std::vector<ObjectRef>{});
    const std::vector<ObjectRef>& leaves = source_pages_;
    // A page the reader found only by scanning a broken tree, or pages merged into a document
    // whose catalog names no tree, have no place in the tree written here: saving would drop
    // them without a word, so the save is refused instead.
    const auto lost =
        std::count_if(editor_.page_order.begin(), editor_.page_order.end(),
                      [&](int32_t e) { return e >= 0 && size_t(e) >= leaves.size(); }) +
        (pages_ref_ ? 0 : static_cast<std::ptrdiff_t>(editor_.merged_pages.size()));
    if (lost > 0)
        return fail(PdfError::invalid_pdf(fmt::format(
            "{} of the document's pages are not in its page tree; saving would lose them", lost)));
    // Without a page tree the written file opens in no reader, even when no page is held (a
    // damaged file whose catalog was found again elsewhere once its cross-reference table was
    // rebuilt).
    if (!pages_ref_)
        return fail(PdfError::invalid_pdf("The document's catalog names no page tree"));
    if (restructure_) {
        if (auto root = take(*pages_ref_); root && !root->as_dict()) {
            // A root the file lacks (or that is no dictionary) would leave the saved file
            // without a page tree a reader can open, and the merged pages out of it: the root
            // is made anew, under a number of its own (the missing one may be the number the
            // editor gave a new object), and the catalog is pointed at it.
            auto number = new_number();
            if (!number) return fail(number.error());
            Dictionary fresh;
            fresh.insert("Type", Object::name("Pages"));
            pages_ref_ = ObjectRef{*number, 0};
            replaced_.insert_or_assign(*number, Object::dictionary(std::move(fresh)));
            new_root_ = true;
        }
        keep_number(pages_ref_->id);
    }
    // Each kid with the key of its page; a page listed again (a selection that repeats it, a
    // node shared by two branches) is written as a copy under a new number, with copies of its
    // annotations, so the tree stays a tree and no annotation has two pages.
    std::unordered_set<uint32_t, util::IntHash> listed;
    for (const int32_t e : editor_.page_order) {
        if (e < 0 || static_cast<size_t>(e) >= leaves.size()) continue;
        const ObjectRef leaf = leaves[static_cast<size_t>(e)];
        const bool again = !listed.insert(leaf.id).second || leaf.id == pages_ref_->id ||
                           leaf.id == catalog_number_;
        const Result<uint32_t> number = again ? new_number() : Result<uint32_t>(leaf.id);
        if (!number) return fail(number.error());
        Kid kid{leaf, static_cast<uint64_t>(e), *number, std::nullopt};
        if (restructure_) keep_number(kid.number);
        if (again) {
            auto copy = copy_of_page(leaf, *number);
            if (!copy) return fail(std::move(copy.error()));
            kid.copy = std::move(*copy);
        }
        kids_.push_back(std::move(kid));
    }
    return {};
}

Result<PageCopy> FullRewriteSave::copy_of_page(ObjectRef leaf, uint32_t number) {
    auto page = take(leaf);
    if (!page || !page->as_dict()) return PageCopy{};
    const Array annots = page_annots(*page->as_dict());
    if (annots.empty()) return PageCopy{};
    if (!field_names_) {
        // The names at the top of the form, so the copies' fields take names of their own.
        field_names_.emplace(editor_.merged_form.names);
        const Dictionary* trailer = doc_.trailer().as_dict();
        const Dictionary catalog = held_dictionary(trailer ? trailer->get("Root") : nullptr);
        const Dictionary form = held_dictionary(catalog.get("AcroForm"));
        const Object* fields = form.get("Fields");
        const Object list = fields && fields->is_reference()
                                ? take(*fields->as_reference()).value_or(Object())
                            : fields ? *fields
                                     : Object();
        if (const Array* a = list.as_array())
            for (const Object& f : *a) {
                const Dictionary field = held_dictionary(&f);
                if (const Object* t = field.get("T"); t && t->as_string())
                    field_names_->insert(decode_text_string(*t->as_string()));
            }
    }
    auto copy = copy_page_annotations(
        annots, leaf.id, number,
        [this](ObjectRef r) { return take_source(r.id).value_or(Object()); },
        [this] { return new_number(); }, *field_names_, !editor_.forms_flattened);
    if (!copy) return copy;
    // Later steps read the copies as they read any annotation of the page.
    for (const auto& [n, object] : copy->objects) replaced_.insert_or_assign(n, object);
    copied_fields_.insert(copied_fields_.end(), copy->fields.begin(), copy->fields.end());
    return copy;
}

Status FullRewriteSave::write_page_tree() {
    if (!pages_ref_) return {};
    auto pages = take(*pages_ref_);
    if (!pages) return fail(std::move(pages.error()));
    Dictionary* root = pages->as_dict_mut();
    if (!root) return out_.object(pages_ref_->id, std::move(*pages));
    Array kid_refs;
    for (const Kid& kid : kids_) kid_refs.push_back(Object::reference(kid.number, 0));
    for (const MergedPage& merged : editor_.merged_pages)
        kid_refs.push_back(Object::reference(merged.number, 0));
    root->insert("Count", Object::integer(static_cast<int64_t>(kid_refs.size())));
    root->insert("Kids", Object::array(std::move(kid_refs)));
    root->remove("Parent");
    if (restructure_)
        if (auto ok = out_.object(pages_ref_->id, std::move(*pages)); !ok) return ok;
    for (const Kid& kid : kids_)
        if (auto ok = write_page(kid, *pages_ref_); !ok) return ok;
    for (size_t i = 0; i < editor_.merged_pages.size(); ++i)
        if (auto ok =
                write_merged_page(editor_.merged_pages[i], kMergedPageKeyBase + i, *pages_ref_);
            !ok)
            return ok;
    return {};
}

Status FullRewriteSave::write_merged_page(const MergedPage& merged, uint64_t key,
                                          ObjectRef root_ref) {
    Object page = merged.page;
    if (auto it = editor_.page_overrides.find(key); it != editor_.page_overrides.end()) {
        auto applied = apply_page_overrides(page, it->second);
        if (!applied) return fail(std::move(applied.error()));
        page = std::move(*applied);
    }
    if (Dictionary* d = page.as_dict_mut()) d->insert("Parent", Object::reference(root_ref.id, 0));
    if (auto ok = out_.object(merged.number, std::move(page)); !ok) return ok;
    return write_copied_objects(merged.objects);
}

Status FullRewriteSave::update_catalog(Object& catalog) {
    if (editor_.forms_flattened) {
        // The widgets are page content now; a form left behind would name fields that are gone.
        if (Dictionary* cat = catalog.as_dict_mut()) cat->remove("AcroForm");
    } else if (editor_.forms_dirty) {
        if (auto ok = editor_.update_acroform(); !ok) return ok;
        // The update may have replaced the catalog (a form held directly in it).
        if (auto it = editor_.modified_objects.find(catalog_number_);
            it != editor_.modified_objects.end())
            catalog = it->second;
    }
    if (Dictionary* cat = catalog.as_dict_mut(); cat && kept_)
        kept_->prune_catalog(*cat, replaced_);
    if (auto ok = add_merged_fields(catalog); !ok) return ok;
    if (editor_.embedded_files.empty()) return {};
    return write_embedded_files(catalog);
}

// Objects copied in from another document, each written once (pages and fields of one merge
// share fonts and resources).
Status FullRewriteSave::write_copied_objects(
    const std::vector<std::pair<uint32_t, Object>>& objects) {
    for (const auto& [number, object] : objects) {
        if (out_.was_written(number)) continue;
        if (auto ok = out_.object(number, options_.compress ? compress_unfiltered_stream(object)
                                                            : object);
            !ok)
            return ok;
    }
    return {};
}

// The fields the merged pages brought join the catalog's form (one is made when the document
// has none), with the font resources their default appearances name.
Status FullRewriteSave::add_merged_fields(Object& catalog) {
    const MergedForm& merged = editor_.merged_form;
    if (merged.fields.empty() && copied_fields_.empty()) return {};
    Dictionary* cat = catalog.as_dict_mut();
    if (!cat) return {};
    if (auto ok = write_copied_objects(merged.objects); !ok) return ok;

    const Object* held = cat->get("AcroForm");
    Dictionary form = held_dictionary(held);
    // A referenced form is updated under its number; anything else becomes a direct form.
    std::optional<ObjectRef> form_ref = held ? held->as_reference() : std::nullopt;
    if (form_ref && form.empty()) form_ref.reset();

    Array fields;
    if (const Object* list = form.get("Fields")) {
        const Object held = list->is_reference() ? take(*list->as_reference()).value_or(Object())
                                                 : *list;
        if (const Array* a = held.as_array()) fields = *a;
    }
    for (const uint32_t number : merged.fields) fields.push_back(Object::reference(number, 0));
    for (const uint32_t number : copied_fields_) fields.push_back(Object::reference(number, 0));
    form.insert("Fields", Object::array(std::move(fields)));
    if (!merged.fonts.empty()) {
        Dictionary resources = held_dictionary(form.get("DR"));
        Dictionary fonts = held_dictionary(resources.get("Font"));
        for (const auto& [key, value] : merged.fonts)
            if (!fonts.contains(key)) fonts.insert(key, value);
        resources.insert("Font", Object::dictionary(std::move(fonts)));
        form.insert("DR", Object::dictionary(std::move(resources)));
    }
    if (merged.need_appearances) form.insert("NeedAppearances", Object::boolean(true));

    if (form_ref && !editor_.dropped_objects.contains(form_ref->id) &&
        form_ref->id != catalog_number_) {
        // Written here, not stored as a replacement: the merged fields belong to this file's
        // merged pages, which an extraction leaves out. The reachability walk sees this form.
        Object object = Object::dictionary(std::move(form));
        stand_in_for_walk(form_ref->id, object);
        return out_.object(form_ref->id, std::move(object));
    }
    cat->insert("AcroForm", Object::dictionary(std::move(form)));
    return {};
}

// Each attachment becomes an embedded-file stream and a /Filespec dictionary, listed in the
// catalog's /Names /EmbeddedFiles beside the attachments the document already has; the other
// name trees of /Names (named destinations among them) stay, also when /Names is referenced.
Status FullRewriteSave::write_embedded_files(Object& catalog) {
    std::vector<std::pair<Bytes, Object>> entries;
    for (const EmbeddedFile& file : editor_.embedded_files) {
        auto n = new_number();
        if (!n) return fail(std::move(n.error()));
        auto spec = new_number();
        if (!spec) return fail(std::move(spec.error()));
        Object stream = Object::stream(std::move(*build_embedded_file_stream_dictionary(file)
                                                     .as_dict_mut()),
                                       file.data);
        if (options_.compress) stream = compress_unfiltered_stream(std::move(stream));
        if (auto ok = out_.object(*n, std::move(stream)); !ok) return ok;
        if (auto ok = out_.object(*spec, build_filespec_dictionary(file, *n, 0)); !ok) return ok;
        entries.emplace_back(writer::encode_pdf_text_string(file.name), Object::reference(*spec, 0));
    }
    Dictionary* cat = catalog.as_dict_mut();
    if (!cat) return {};

    Object names;
    std::optional<ObjectRef> names_ref;
    if (const Object* held = cat->get("Names")) {
        if (const auto ref = held->as_reference()) {
            auto loaded = take(*ref);
            if (loaded && loaded->as_dict()) {
                names = std::move(*loaded);
                names_ref = *ref;
            }
        } else if (held->as_dict()) {
            names = *held;
        }
    }
    if (!names.as_dict()) names = Object::dictionary(Dictionary());
    Dictionary& d = *names.as_dict_mut();
    std::vector<std::pair<Bytes, Object>> all;
    if (const Object* earlier = d.get("EmbeddedFiles"))
        all = read_name_tree(*earlier,
                             [this](ObjectRef r) { return take(r).value_or(Object()); });
    all.insert(all.end(), std::make_move_iterator(entries.begin()),
               std::make_move_iterator(entries.end()));
    // Keys compare as bytes; through a view, which spares GCC's false overread warning on the
    // vectors' own comparison.
    const auto key = [](const Bytes& b) {
        return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
    };
    std::stable_sort(all.begin(), all.end(),
                     [&](const auto& a, const auto& b) { return key(a.first) < key(b.first); });
    Dictionary node;
    node.insert("Names", Object::array(flat_name_pairs(std::move(all))));
    d.insert("EmbeddedFiles", Object::dictionary(std::move(node)));
    if (names_ref) {
        // Written here, not stored as a replacement: the attachments' objects belong to this
        // file only, and a later save must not refer to them.
        if (editor_.dropped_objects.contains(names_ref->id) || names_ref->id == catalog_number_)
            cat->insert("Names", std::move(names));
        else
            return out_.object(names_ref->id, std::move(names));
        return {};
    }
    cat->insert("Names", std::move(names));
    return {};
}

// A page taken out of an intermediate node gets that node's inheritable attributes, which the
// flat tree no longer passes down, and the root as its parent.
void FullRewriteSave::push_down_inherited(Dictionary& page, const ObjectRef& root_ref) const {
    std::optional<ObjectRef> parent = page.get_reference("Parent");
    std::unordered_set<uint32_t, util::IntHash> seen;
    for (uint32_t depth = 0; parent && parent->id != root_ref.id && depth < kMaxParentDepth;
         ++depth) {
        if (!seen.insert(parent->id).second) break;
        auto node = take(*parent);
        if (!node) break;
        const Dictionary* d = node->as_dict();
        if (!d) break;
        for (const std::string_view key : kInheritableKeys)
            if (!page.contains(key))
                if (const Object* v = d->get(key)) page.insert(std::string(key), *v);
        parent = d->get_reference("Parent");
    }
    page.insert("Parent", Object::reference(root_ref.id, 0));
}

Status FullRewriteSave::write_page(const Kid& kid, ObjectRef root_ref) {
    const uint64_t key = kid.key;
    const uint32_t number = kid.number;
    auto taken = take(kid.leaf);
    if (!taken) return fail(std::move(taken.error()));
    Object page = *taken;
    if (kid.copy && page.as_dict() && page.as_dict()->contains("Annots"))
        page.as_dict_mut()->insert("Annots", Object::array(kid.copy->annots));
    if (auto it = editor_.page_overrides.find(key); it != editor_.page_overrides.end()) {
        auto applied = apply_page_overrides(page, it->second);
        if (!applied) return fail(std::move(applied.error()));
        page = std::move(*applied);
    }
    // Annotations added by edits: numbered before the page so that its /Annots lists them.
    std::vector<uint32_t> new_annotations;
    if (auto it = editor_.page_annotations.find(key); it != editor_.page_annotations.end())
        for (const EditorAnnotation& record : it->second)
            if (!record.source_annotation) {
                auto n = new_number();
                if (!n) return fail(std::move(n.error()));
                new_annotations.push_back(*n);
            }
    std::optional<RegeneratedContent> regenerated;
    PageAdditions additions;
    if (Dictionary* d = page.as_dict_mut()) {
        if (restructure_) push_down_inherited(*d, root_ref);
        drop_dead_links(*d);
        auto made = regenerate_content(*d, key);
        if (!made) return fail(std::move(made.error()));
        regenerated = std::move(*made);
        auto rewritten = rewrite_page_content(*d, key, regenerated.has_value());
        if (!rewritten) return fail(std::move(rewritten.error()));
        additions = std::move(*rewritten);
        // After the flattening and the redaction boxes, which take annotations off the page:
        // the ones added by edits stay listed.
        if (auto ok = add_new_annotation_refs(*d, new_annotations); !ok) return ok;
    }
    if (page.as_dict()) stand_in_for_walk(number, page);
    if (auto ok = out_.object(number, std::move(page)); !ok) return ok;
    // The copies as the page's steps left them (a link made harmless, say).
    if (kid.copy)
        for (const auto& [n, object] : kid.copy->objects)
            if (auto ok = out_.object(n, replaced_.contains(n) ? replaced_.at(n) : object); !ok)
                return ok;
    // The walk that decides which source objects are still needed must see what the new
    // objects refer to (the fonts of a flattened appearance, say).
    for (const auto& [n, object] : additions.objects) stand_in_for_walk(n, object);
    for (auto& [n, object] : additions.objects)
        if (auto ok = out_.object(n, options_.compress ? compress_unfiltered_stream(std::move(object))
                                                       : std::move(object));
            !ok)
            return ok;
    if (!taken->as_dict()) return {};
    // The objects that belong to the page follow it: its single content stream, its resource
    // dictionary and the first-level resources.
    const Dictionary& d = *taken->as_dict();
    if (regenerated) {
        if (auto ok = write_regenerated(*regenerated); !ok) return ok;
    } else if (editor_.image_resizes.contains(key)) {
        if (auto ok = write_resized_contents(d, key); !ok) return ok;
    } else if (options_.incremental) {
        // The page's own objects stay in the prefix; those an edit replaced are written with
        // the other replacements.
    } else if (const auto contents = d.get_reference("Contents");
               contents && !out_.was_written(contents->id)) {
        auto stream = take(*contents);
        if (stream) {
            Object o = options_.compress ? compress_unfiltered_stream(std::move(*stream))
                                         : std::move(*stream);
            if (auto ok = out_.object(contents->id, std::move(o)); !ok) return ok;
        }
    }
    if (!options_.incremental)
        if (auto ok = write_page_resources(*taken); !ok) return ok;
    return write_new_annotations(key, new_annotations, number);
}

// /Annots becomes the page's current list (held directly, or the array an indirect /Annots
// names) followed by the new annotations.
Status FullRewriteSave::add_new_annotation_refs(Dictionary& page,
                                                const std::vector<uint32_t>& numbers) const {
    if (numbers.empty()) return {};
    Array annots;
    if (const Object* current = page.get("Annots")) {
        if (const Array* a = current->as_array())
            annots = *a;
        else if (const auto ref = current->as_reference())
            if (auto taken = take(*ref); taken && taken->as_array()) annots = *taken->as_array();
    }
    for (const uint32_t n : numbers) annots.push_back(Object::reference(n, 0));
    page.insert("Annots", Object::array(std::move(annots)));
    return {};
}

Status FullRewriteSave::write_new_annotations(uint64_t key, const std::vector<uint32_t>& numbers,
                                              uint32_t page_number) {
    if (numbers.empty()) return {};
    const auto& records = editor_.page_annotations.at(key);
    for (auto& [number, dict] :
         convert_editor_annotations(numbers, records, source_pages_, ObjectRef{page_number, 0})) {
        if (editor_.next_object_number == 0)
            return fail(PdfError::invalid_pdf("No object numbers left for new objects"));
        for (auto& [n, stream] : writer::externalize_appearance_streams(dict, editor_.next_object_number))
            if (auto ok = out_.object(n, options_.compress ? compress_unfiltered_stream(std::move(stream))
                                                           : std::move(stream));
                !ok)
                return ok;
        if (auto ok = out_.object(number, Object::dictionary(std::move(dict))); !ok) return ok;
    }
    return {};
}

Dictionary FullRewriteSave::held_dictionary(const Object* value) const {
    if (!value) return {};
    if (value->is_dictionary()) return *value->as_dict();
    if (const auto ref = value->as_reference())
        if (auto taken = take(*ref); taken && taken->is_dictionary()) return *taken->as_dict();
    return {};
}

// The page's /Contents becomes the one stream rendered from the tree; its images and standard
// fonts join a direct copy of its resources.
Result<std::optional<FullRewriteSave::RegeneratedContent>>
FullRewriteSave::regenerate_content(Dictionary& page, uint64_t key) {
    auto it = editor_.page_elements.find(key);
    if (it == editor_.page_elements.end()) return std::optional<RegeneratedContent>();
    auto rendered = writer::render_content_elements(it->second);
    if (!rendered) return fail(std::move(rendered.error()));
    RegeneratedContent out;
    out.rendered = std::move(*rendered);
    auto number = new_number();
    if (!number) return fail(std::move(number.error()));
    out.content_number = *number;
    Dictionary resources = held_dictionary(page.get("Resources"));
    Dictionary xobjects = held_dictionary(resources.get("XObject"));
    Dictionary fonts = held_dictionary(resources.get("Font"));
    for (const writer::PageImage& image : out.rendered.images) {
        RegeneratedContent::Image entry{0, std::nullopt, writer::build_image_xobject(image.image)};
        auto n = new_number();
        if (!n) return fail(std::move(n.error()));
        entry.number = *n;
        if (entry.xobject.smask) {
            auto m = new_number();
            if (!m) return fail(std::move(m.error()));
            entry.smask_number = *m;
            entry.xobject.image.as_dict_mut()->insert("SMask", Object::reference(*m, 0));
        }
        xobjects.insert(image.name, Object::reference(*n, 0));
        out.images.push_back(std::move(entry));
    }
    for (const std::string& font : out.rendered.fonts) {
        Dictionary f;
        f.insert("Type", Object::name("Font"));
        f.insert("Subtype", Object::name("Type1"));
        f.insert("BaseFont", Object::name(font));
        if (font != "Symbol" && font != "ZapfDingbats")
            f.insert("Encoding", Object::name("WinAnsiEncoding"));
        fonts.insert(font, Object::dictionary(std::move(f)));
    }
    if (!xobjects.empty()) resources.insert("XObject", Object::dictionary(std::move(xobjects)));
    if (!fonts.empty()) resources.insert("Font", Object::dictionary(std::move(fonts)));
    page.insert("Resources", Object::dictionary(std::move(resources)));
    page.insert("Contents", Object::reference(out.content_number, 0));
    return std::optional<RegeneratedContent>(std::move(out));
}

Status FullRewriteSave::write_regenerated(RegeneratedContent& content) {
    Object stream = Object::stream(Dictionary{}, std::move(content.rendered.content));
    if (auto ok = out_.object(content.content_number, options_.compress
                                                          ? compress_unfiltered_stream(std::move(stream))
                                                          : std::move(stream));
        !ok)
        return ok;
    for (RegeneratedContent::Image& image : content.images) {
        if (image.smask_number)
            if (auto ok = out_.object(*image.smask_number, std::move(*image.xobject.smask)); !ok)
                return ok;
        if (auto ok = out_.object(image.number, std::move(image.xobject.image)); !ok) return ok;
    }
    return {};
}

// Each content stream of a page with resized images is written again through the content
// writer; one that cannot be decoded or rewritten is written as it was.
Status FullRewriteSave::write_resized_contents(const Dictionary& page, uint64_t key) {
    const auto& overrides = editor_.image_resizes.at(key);
    std::vector<ObjectRef> streams;
    if (const Object* contents = page.get("Contents")) {
        if (const auto ref = contents->as_reference())
            streams.push_back(*ref);
        else if (const Array* a = contents->as_array())
            for (const Object& e : *a)
                if (const auto r = e.as_reference()) streams.push_back(*r);
    }
    for (const ObjectRef ref : streams) {
        if (out_.was_written(ref.id)) continue;
        auto stream = take(ref);
        if (!stream) return fail(std::move(stream.error()));
        Object written = *stream;
        if (stream->is_stream())
            if (auto decoded = stream->decode_stream_data({}, ref.id, ref.gen))
                if (auto rewritten = editor::rewrite_image_placements(*decoded, overrides)) {
                    Object fresh = Object::stream(Dictionary{}, std::move(*rewritten));
                    written = options_.compress ? compress_unfiltered_stream(std::move(fresh))
                                                : std::move(fresh);
                }
        if (auto ok = out_.object(ref.id, std::move(written)); !ok) return ok;
    }
    return {};
}

// The page's current /Annots entries (held directly or through a reference).
Array FullRewriteSave::page_annots(const Dictionary& page) const {
    const Object* annots = page.get("Annots");
    if (!annots) return {};
    if (const Array* a = annots->as_array()) return *a;
    if (const auto ref = annots->as_reference())
        if (auto taken = take(*ref); taken && taken->as_array()) return *taken->as_array();
    return {};
}

// Keeps the /Annots entries (references, or dictionaries written in place) whose dictionary
// `keep` accepts; references that do not load are dropped, and so are those in `unread_drops`,
// which the caller knows `keep` refuses, without being read again. /Annots goes when nothing
// is left.
void FullRewriteSave::filter_annots(Dictionary& page,
                                    const std::function<bool(const Dictionary&)>& keep,
                                    const std::unordered_set<uint32_t>& unread_drops) const {
    if (!page.contains("Annots")) return;
    Array kept;
    for (const Object& entry : page_annots(page)) {
        const auto ref = entry.as_reference();
        if (!ref) {
            if (entry.as_dict() && keep(*entry.as_dict())) kept.push_back(entry);
            continue;
        }
        if (editor_.dropped_objects.contains(ref->id) || unread_drops.contains(ref->id)) continue;
        auto annotation = take(*ref);
        if (!annotation || !annotation->as_dict()) continue;
        if (keep(*annotation->as_dict())) kept.push_back(entry);
    }
    if (kept.empty())
        page.remove("Annots");
    else
        page.insert("Annots", Object::array(std::move(kept)));
}

// The annotations flattening drew are page content now and leave /Annots, with the pop-ups
// that belonged to them. One it did not draw (no appearance, hidden, a redaction mark not yet
// applied) stays an annotation rather than vanishing with its text.
void FullRewriteSave::remove_drawn_annotations(Dictionary& page,
                                               const DrawnAnnotations& drawn) const {
    if (!page.contains("Annots")) return;
    Array kept;
    size_t in_place = 0;
    for (const Object& entry : page_annots(page)) {
        const auto ref = entry.as_reference();
        if (!ref) {
            if (entry.as_dict() && !drawn.in_place.contains(in_place++)) kept.push_back(entry);
            continue;
        }
        if (drawn.numbers.contains(ref->id) || editor_.dropped_objects.contains(ref->id)) continue;
        auto annotation = take(*ref);
        if (!annotation || !annotation->as_dict()) continue;
        const std::string* subtype = annotation->as_dict()->get_name("Subtype");
        const auto parent = annotation->as_dict()->get_reference("Parent");
        if (subtype && *subtype == "Popup" && parent && drawn.numbers.contains(parent->id))
            continue;
        kept.push_back(entry);
    }
    if (kept.empty())
        page.remove("Annots");
    else
        page.insert("Annots", Object::array(std::move(kept)));
}

Result<FullRewriteSave::PageAdditions>
FullRewriteSave::rewrite_page_content(Dictionary& page, uint64_t key, bool regenerated) {
    PageAdditions out;
    // Whether the content so far leaves the graphics state as it found it: a page a redaction
    // rewrote closes its own q, a source stream may not.
    (void)regenerated;
    bool wrapped = editor_.rewritten_contents.contains(key);
    // Annotations a redaction removed leave the page.
    if (page.contains("Annots") && !editor_.dropped_objects.empty()) {
        Array kept;
        bool any = false;
        for (Object& e : page_annots(page)) {
            const auto ref = e.as_reference();
            if (ref && editor_.dropped_objects.contains(ref->id))
                any = true;
            else
                kept.push_back(std::move(e));
        }
        if (any && kept.empty()) page.remove("Annots");
        if (any && !kept.empty()) page.insert("Annots", Object::array(std::move(kept)));
    }
    if (auto ok = add_erase_overlay(page, key, wrapped, out); !ok)
        return fail(std::move(ok.error()));
    if (editor_.annotation_flatten_pages.contains(key)) {
        DrawnAnnotations drawn;
        auto list = flatten_page_annotations(editor_, key, &drawn);
        if (!list) return fail(std::move(list.error()));
        if (!list->empty()) {
            if (auto ok = append_flattened(page, std::move(*list), "FlatAnnot", wrapped, out); !ok)
                return fail(std::move(ok.error()));
            remove_drawn_annotations(page, drawn);
        }
    }
    if (auto ok = add_redaction_boxes(page, key, wrapped, out); !ok)
        return fail(std::move(ok.error()));
    if (editor_.flattened_pages.contains(key)) {
        // The widgets flattening read are known to be widgets: a large form's are not read
        // a second time to find that out.
        std::unordered_set<uint32_t> widgets;
        auto list = flatten_page_form_fields(editor_, key, &widgets);
        if (!list) return fail(std::move(list.error()));
        if (!list->empty())
            if (auto ok = append_flattened(page, std::move(*list), "FlatForm", wrapped, out); !ok)
                return fail(std::move(ok.error()));
        // The form is gone: its widgets go too, hidden ones included.
        filter_annots(
            page,
            [](const Dictionary& a) {
                const std::string* subtype = a.get_name("Subtype");
                return !subtype || *subtype != "Widget";
            },
            widgets);
    }
    if (auto ok = add_unapplied_marks(page, key, out); !ok) return fail(std::move(ok.error()));
    return out;
}

// Appends a content stream holding `data` to the page's /Contents: at the end of an array,
// after a single stream (the two become an array), or alone when the page had none.
Status FullRewriteSave::append_overlay(Dictionary& page, Bytes data, bool& wrapped,
                                       PageAdditions& out) {
    const Object* old = page.get("Contents");
    Array contents;
    if (old) {
        if (const Array* a = old->as_array())
            contents = *a;
        else
            contents.push_back(*old);
    }
    if (!wrapped && !contents.empty()) {
        // The old content runs inside q … Q, so a cm or clip it leaves open cannot move or cut
        // what is drawn after it.
        auto q = new_number();
        if (!q) return fail(std::move(q.error()));
        out.objects.emplace_back(*q, Object::stream(Dictionary{}, Bytes{'q', '\n'}));
        contents.insert(contents.begin(), Object::reference(*q, 0));
        data.insert(data.begin(), {'Q', '\n'});
    }
    wrapped = true;
    auto n = new_number();
    if (!n) return fail(std::move(n.error()));
    out.objects.emplace_back(*n, Object::stream(Dictionary{}, std::move(data)));
    if (!old) {
        page.insert("Contents", Object::reference(*n, 0));
        return {};
    }
    contents.push_back(Object::reference(*n, 0));
    page.insert("Contents", Object::array(std::move(contents)));
    return {};
}

// The regions an erase emptied are covered in white.
Status FullRewriteSave::add_erase_overlay(Dictionary& page, uint64_t key, bool& wrapped,
                                          PageAdditions& out) {
    auto overlay = erase_overlay_content(editor_, key);
    if (!overlay) return {};
    return append_overlay(page, std::move(*overlay), wrapped, out);
}

// The marks applied for this file are painted in their colours; the page's annotations go.
Status FullRewriteSave::add_redaction_boxes(Dictionary& page, uint64_t key, bool& wrapped,
                                            PageAdditions& out) {
    const std::vector<RedactionArea>& boxes = pending_marks_->boxes(key);
    if (boxes.empty()) return {};
    if (auto ok = append_overlay(page, redaction_overlay_content(boxes), wrapped, out); !ok)
        return ok;
    page.remove("Annots");
    return {};
}

Status FullRewriteSave::append_flattened(Dictionary& page, std::vector<FlattenedAppearance> list,
                                         std::string_view prefix, bool& wrapped,
                                         PageAdditions& out) {
    if (auto ok = append_overlay(page, flattened_placement_content(list, prefix), wrapped, out);
        !ok)
        return ok;

    Dictionary resources = held_dictionary(page.get("Resources"));
    Dictionary xobjects = held_dictionary(resources.get("XObject"));
    for (size_t i = 0; i < list.size(); ++i) {
        auto x = new_number();
        if (!x) return fail(std::move(x.error()));
        for (auto& object : list[i].objects) out.objects.push_back(std::move(object));
        out.objects.emplace_back(*x, flattened_xobject(list[i]));
        xobjects.insert(fmt::format("{}{}", prefix, i), Object::reference(*x, 0));
    }
    resources.insert("XObject", Object::dictionary(std::move(xobjects)));
    page.insert("Resources", Object::dictionary(std::move(resources)));
    return {};
}

// Marks that were never applied are written as Redact annotations, so a reviewer can still
// apply them; nothing is painted for them.
Status FullRewriteSave::add_unapplied_marks(Dictionary& page, uint64_t key, PageAdditions& out) {
    auto it = editor_.redactions.find(key);
    if (it == editor_.redactions.end() || it->second.empty()) return {};
    Array annots = page_annots(page);
    for (const RedactionArea& mark : it->second) {
        auto n = new_number();
        if (!n) return fail(std::move(n.error()));
        Dictionary d;
        d.insert("Type", Object::name("Annot"));
        d.insert("Subtype", Object::name("Redact"));
        d.insert("Rect", Object::array({Object::real(mark.x0), Object::real(mark.y0),
                                        Object::real(mark.x1), Object::real(mark.y1)}));
        d.insert("F", Object::integer(4));
        if (mark.fill)
            d.insert("IC", Object::array({Object::real((*mark.fill)[0]),
                                          Object::real((*mark.fill)[1]),
                                          Object::real((*mark.fill)[2])}));
        out.objects.emplace_back(*n, Object::dictionary(std::move(d)));
        annots.push_back(Object::reference(*n, 0));
    }
    page.insert("Annots", Object::array(std::move(annots)));
    return {};
}

Status FullRewriteSave::write_if_unwritten(const Object& value) {
    const auto ref = value.as_reference();
    if (!ref || out_.was_written(ref->id) || editor_.dropped_objects.contains(ref->id)) return {};
    auto object = take(*ref);
    if (!object) return {};
    return out_.object(ref->id, std::move(*object));
}

Status FullRewriteSave::write_page_resources(const Object& page) {
    const Dictionary& d = *page.as_dict();
    const Object* res = d.get("Resources");
    if (!res) return {};
    Object resources;
    if (const auto ref = res->as_reference()) {
        auto taken = take(*ref);
        if (!taken) return fail(std::move(taken.error()));
        resources = std::move(*taken);
        if (!out_.was_written(ref->id))
            if (auto ok = out_.object(ref->id, resources); !ok) return ok;
    } else {
        resources = *res;
    }
    const Dictionary* r = resources.as_dict();
    if (!r) return {};
    if (const Object* fonts = r->get("Font")) {
        Object held =
            fonts->is_reference() ? take(*fonts->as_reference()).value_or(Object()) : *fonts;
        if (const Dictionary* f = held.as_dict())
            for (const auto& [name, value] : *f)
                if (auto ok = write_if_unwritten(value); !ok) return ok;
    }
    for (const char* key : {"XObject", "ExtGState"}) {
        const Object* entry = r->get(key);
        if (!entry) continue;
        Object held = *entry;
        if (const auto ref = entry->as_reference()) {
            auto taken = take(*ref);
            if (!taken) {
                log::warn(kTarget, "Failed to load resource object {} during save: {}", ref->id,
                          taken.error().message());
                continue;
            }
            held = std::move(*taken);
            if (!out_.was_written(ref->id) && !editor_.dropped_objects.contains(ref->id))
                if (auto ok = out_.object(ref->id, held); !ok) return ok;
        }
        if (const Dictionary* x = held.as_dict())
            for (const auto& [name, value] : *x)
                if (auto ok = write_if_unwritten(value); !ok) return ok;
    }
    return {};
}

Status FullRewriteSave::write_info() {
    if (editor_.metadata) {
        // An update replaces the source's dictionary under its own number.
        const Dictionary* trailer = doc_.trailer().as_dict();
        const auto source_info = trailer ? trailer->get_reference("Info") : std::nullopt;
        auto number = options_.incremental && source_info &&
                              !editor_.dropped_objects.contains(source_info->id)
                          ? Result<uint32_t>(source_info->id)
                          : new_number();
        if (!number) return fail(std::move(number.error()));
        info_number_ = *number;
        return out_.object(*info_number_, pending_info_dictionary(editor_));
    }
    // Without pending metadata the source's information stays; the sweep writes a referenced
    // dictionary, a direct one gets a number of its own here.
    const Dictionary* trailer = doc_.trailer().as_dict();
    const Object* info = trailer ? trailer->get("Info") : nullptr;
    if (!info) return {};
    if (const auto ref = info->as_reference()) {
        info_number_ = ref->id;
        return {};
    }
    if (!info->as_dict()) return {};
    auto number = new_number();
    if (!number) return fail(std::move(number.error()));
    info_number_ = *number;
    return out_.object(*info_number_, *info);
}

Status FullRewriteSave::sweep() {
    std::optional<std::unordered_set<uint32_t>> reachable;
    if (options_.garbage_collect) {
        auto undo = editor_.flatten_page_tree();
        // The objects as written stand in for their source forms during the walk. They are
        // moved into the editor's map and back rather than copied: on a large form the copies
        // cost more than the rest of the save.
        ObjectMap& modified = editor_.modified_objects;
        ObjectMap saved;
        const auto stand_in = [&](uint32_t number, Object&& object) {
            if (auto it = modified.find(number); it != modified.end())
                saved.insert_or_assign(number, std::move(it->second));
            modified.insert_or_assign(number, std::move(object));
        };
        std::vector<uint32_t> from_replaced;
        for (auto& [number, object] : replaced_)
            if (!written_pages_.contains(number)) {
                from_replaced.push_back(number);
                stand_in(number, std::move(object));
            }
        for (auto& [number, object] : written_pages_) stand_in(number, std::move(object));
        reachable = editor_.mark_reachable_objects();
        for (const uint32_t number : from_replaced) {
            auto it = modified.find(number);
            replaced_.at(number) = std::move(it->second);
            modified.erase(it);
        }
        for (const auto& [number, object] : written_pages_) modified.erase(number);
        written_pages_.clear(); // only this walk reads them
        for (auto& [number, object] : saved) modified.insert_or_assign(number, std::move(object));
        if (undo) editor_.undo_page_tree_flattening(*undo);
    }
    for (const uint32_t n : all_object_numbers(doc_)) {
        if (n == 0 || out_.was_written(n) || editor_.dropped_objects.contains(n)) continue;
        if (source_encrypt_number_ == n) continue; // the new file has its own /Encrypt
        if (reachable && !reachable->contains(n)) continue;
        auto object = take_source(n);
        if (!object) {
            log::debug(kTarget,
                       "write_full_to_writer: skipping unloadable object {} during sweep: {}", n,
                       object.error().message());
            continue;
        }
        Object o =
            options_.compress ? compress_unfiltered_stream(std::move(*object)) : std::move(*object);
        if (auto ok = out_.object(n, std::move(o)); !ok) return ok;
    }
    return {};
}

Status FullRewriteSave::write_xref_and_trailer() {
    const std::vector<SavedObjectEntry>& entries = out_.entries();
    const uint32_t max = out_.highest_number();
    // The last write of a number wins. The numbers are dense, so the table is as long as the
    // file holds objects (and references to objects that could not be written).
    std::vector<uint64_t> offsets(static_cast<size_t>(max) + 1, UINT64_MAX);
    for (const SavedObjectEntry& e : entries) offsets[e.number] = e.offset;
    const uint64_t xref_at = out_.position();
    std::string text = fmt::format("xref\n0 {}\n", uint64_t{max} + 1);
    text.reserve(text.size() + (static_cast<size_t>(max) + 1) * 20 + 256);
    text += "0000000000 65535 f \n";
    for (uint32_t n = 1; n <= max; ++n) {
        if (offsets[n] == UINT64_MAX)
            text += "0000000000 65535 f \n";
        else
            fmt::format_to(std::back_inserter(text), "{:010} 00000 n \n", offsets[n]);
    }
    fmt::format_to(std::back_inserter(text), "trailer\n<<\n  /Size {}\n  /Root {} 0 R\n",
                   uint64_t{max} + 1, out_.number_of(catalog_number_));
    if (info_number_ && out_.was_written(*info_number_))
        fmt::format_to(std::back_inserter(text), "  /Info {} 0 R\n", out_.number_of(*info_number_));
    if (encrypt_number_)
        fmt::format_to(std::back_inserter(text), "  /Encrypt {} 0 R\n",
                       out_.number_of(*encrypt_number_));
    fmt::format_to(std::back_inserter(text), "  /ID [<{}> <{}>]\n", encode_hex_upper(id_.first),
                   encode_hex_upper(id_.second));
    fmt::format_to(std::back_inserter(text), ">>\nstartxref\n{}\n%%EOF\n", xref_at);
    if (auto ok = out_.raw(text); !ok) return ok;
    return out_.flush();
}

} // namespace

Status write_full_to_writer(DocumentEditor& editor, writer::OutputSink& sink,
                            const SaveOptions& options) {
    FullRewriteSave save(editor, sink, options);
    return save.run();
}

std::vector<std::string> save_warnings(const PdfDocument& source, const SaveOptions& options) {
    if (options.incremental) return {};
    auto signatures = signatures::list_signature_infos(source);
    if (!signatures || signatures->empty()) return {};
    return {fmt::format("The document's {} signature(s) no longer cover it: a full rewrite "
                        "changes the signed bytes (save incrementally to keep them valid)",
                        signatures->size())};
}

std::string_view saved_encryption(const PdfDocument& source, const SaveOptions& options) {
    const bool encrypted = source.is_encrypted();
    if (options.encryption) return encrypted ? "replaced" : "new";
    if (!encrypted) return "none";
    return options.drop_source_encryption ? "removed" : "kept";
}

Result<Bytes> save_to_bytes(DocumentEditor& editor, const SaveOptions& options) {
    writer::ByteCursor cursor;
    if (auto ok = write_full_to_writer(editor, cursor, options); !ok) return fail(ok.error());
    return cursor.take_bytes();
}

Object compress_unfiltered_stream(Object object) {
    const Stream* s = object.as_stream();
    if (!s || s->dict.contains("Filter")) return object;
    if (const std::string* type = s->dict.get_name("Type"); type && *type == "Metadata")
        return object;
    // One deflate state per thread, reset for each stream: setting one up (a quarter of a
    // megabyte, cleared) cost more than compressing the small streams a form's fields hold.
    thread_local writer::ZlibCompressor compressor;
    auto out = compressor.compress(*s->data);
    if (!out) return object;
    Dictionary dict = s->dict;
    dict.insert("Filter", Object::name("FlateDecode"));
    dict.insert("Length", Object::integer(static_cast<int64_t>(out->size())));
    dict.remove("DecodeParms");
    return Object::stream(std::move(dict), std::move(*out));
}

std::vector<std::pair<uint32_t, Object>>
collect_unwritten_objects(const ObjectMap& modified_objects,
                          const std::unordered_set<uint32_t>& written) {
    std::vector<std::pair<uint32_t, Object>> out;
    for (const auto& [number, object] : modified_objects)
        if (!written.contains(number)) out.emplace_back(number, object);
    return out;
}

} // namespace pdf_kiln
