#include "editor/full_rewrite_save.hpp"

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "document/page_refs.hpp"
#include "document/security.hpp"
#include "editor/annotation_appearance.hpp"
#include "writer/content_elements.hpp"
#include "editor/content_writer.hpp"
#include "encryption/write_handler.hpp"
#include "log.hpp"
#include "util/int_hash.hpp"
#include "util/libz.hpp"
#include "writer/object_serializer.hpp"
#include "editor/embedded_files.hpp"
#include "editor/flatten.hpp"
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

// References name generation 0, as every object is written under it: a reference that kept
// a source generation would name an object the new file does not have.
void zero_generations(Object& object) {
    switch (object.kind()) {
    case ObjectKind::Reference: {
        const ObjectRef r = *object.as_reference();
        if (r.gen != 0) object = Object::reference(r.id, 0);
        break;
    }
    case ObjectKind::Array:
        for (Object& e : *object.as_array_mut()) zero_generations(e);
        break;
    case ObjectKind::Dictionary:
    case ObjectKind::Stream:
        for (auto& [key, value] : *object.as_dict_mut()) zero_generations(value);
        break;
    default: break;
    }
}

// How the body is encrypted: not at all, under new settings (every string and stream), or
// under the source's own protection (its rules for metadata and identity filters kept).
struct BodyEncryption {
    encryption::EncryptionWriteHandler key;
    std::shared_ptr<SecurityHandler> source_rules; // set when the source's protection is kept
    bool active = false;
};

class SaveWriter {
public:
    SaveWriter(writer::OutputSink& sink, const BodyEncryption& enc) : sink_(sink), enc_(enc) {}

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

    // Writes `object` as number N, generation 0, encrypted when the save encrypts (`plain`
    // writes the /Encrypt dictionary itself in the clear).
    Status object(uint32_t number, Object object, bool plain = false) {
        zero_generations(object);
        Result<Bytes> bytes =
            plain || !enc_.active ? serialize_plain(number, object)
            : enc_.source_rules
                ? serialize_kept(number, std::move(object))
                : serializer_.serialize_indirect_object(number, 0, object, enc_.key);
        if (!bytes) return fail(std::move(bytes.error()));
        entries_.push_back(SavedObjectEntry{position(), number, 0, true});
        written_.insert(number);
        return raw(*bytes);
    }

    const std::vector<SavedObjectEntry>& entries() const { return entries_; }
    const std::unordered_set<uint32_t>& written() const { return written_; }
    bool was_written(uint32_t number) const { return written_.contains(number); }

private:
    Result<Bytes> serialize_plain(uint32_t number, Object& object) {
        // The /Length written is the data's, whatever the source's said (or referred to).
        if (Stream* s = object.as_stream_mut())
            s->dict.insert("Length", Object::integer(static_cast<int64_t>(s->data->size())));
        return serializer_.serialize_indirect_object_plain(number, 0, object);
    }

    // The source's rules: strings unless its string filter is the identity, streams as its
    // handler would decrypt them (never cross-reference streams, metadata when the source
    // leaves it in the clear).
    Result<Bytes> serialize_kept(uint32_t number, Object object) {
        const SecurityHandler& rules = *enc_.source_rules;
        if (rules.strings_are_encrypted())
            if (auto ok = encrypt_strings(number, object); !ok) return fail(std::move(ok.error()));
        if (Stream* s = object.as_stream_mut(); s && rules.stream_is_encrypted(s->dict)) {
            auto data = writer::encrypt_for_object(enc_.key, number, 0, *s->data);
            if (!data) return fail(std::move(data.error()));
            s->data = make_shared_bytes(std::move(*data));
        }
        return serialize_plain(number, object);
    }

    Status encrypt_strings(uint32_t number, Object& object) {
        switch (object.kind()) {
        case ObjectKind::String: {
            auto data = writer::encrypt_for_object(enc_.key, number, 0, *object.as_string());
            if (!data) return fail(std::move(data.error()));
            object = Object::string(std::move(*data));
            return {};
        }
        case ObjectKind::Array:
            for (Object& e : *object.as_array_mut())
                if (auto ok = encrypt_strings(number, e); !ok) return ok;
            return {};
        case ObjectKind::Dictionary:
        case ObjectKind::Stream:
            for (auto& [key, value] : *object.as_dict_mut())
                if (auto ok = encrypt_strings(number, value); !ok) return ok;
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
    std::vector<SavedObjectEntry> entries_;
    std::unordered_set<uint32_t> written_;
};

// One save of one editor.
class FullRewriteSave {
public:
    FullRewriteSave(DocumentEditor& editor, writer::OutputSink& sink, const SaveOptions& options)
        : editor_(editor), doc_(*editor.source), options_(options), out_(sink, encryption_) {}

    Status run();

private:
    Status set_up_encryption();
    Status write_page_tree(const Object& catalog);
    Status write_merged_page(const MergedPage& merged, uint64_t key, ObjectRef root_ref);
    // The form values and the attachments, brought into the catalog before it is written.
    Status update_catalog(Object& catalog);
    Status write_embedded_files(Object& catalog);
    Status add_merged_fields(Object& catalog);
    Status write_copied_objects(const std::vector<std::pair<uint32_t, Object>>& objects);
    Status write_page(ObjectRef kid, uint64_t key, uint32_t number, ObjectRef root_ref);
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
    Status add_unapplied_marks(Dictionary& page, uint64_t key, PageAdditions& out);
    Array page_annots(const Dictionary& page) const;
    void filter_annots(Dictionary& page, const std::function<bool(const Dictionary&)>& keep) const;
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

    DocumentEditor& editor_;
    const PdfDocument& doc_;
    const SaveOptions& options_;
    BodyEncryption encryption_;
    SaveWriter out_;
    std::shared_ptr<SecurityHandler> source_handler_;
    std::optional<uint32_t> source_encrypt_number_;
    std::optional<uint32_t> encrypt_number_;
    FileId id_;
    uint32_t catalog_number_ = 0;
    std::optional<uint32_t> info_number_;
    // The finished page dictionaries, for the reachability walk: a page's /Parent now names
    // the root, so the walk must not reach deleted pages through the old intermediate nodes.
    ObjectMap written_pages_;
    // The source's leaf pages, for the destinations of new link annotations.
    std::vector<ObjectRef> source_pages_;
};

Result<Object> FullRewriteSave::take(ObjectRef ref) const {
    if (auto it = editor_.modified_objects.find(ref.id); it != editor_.modified_objects.end())
        return it->second;
    auto loaded = doc_.load_object(ref);
    if (!loaded) return loaded;
    return decrypted(std::move(*loaded), ref);
}

Result<Object> FullRewriteSave::take_source(uint32_t number) const {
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
    auto number = new_number();
    if (!number) return fail(std::move(number.error()));
    encrypt_number_ = *number;
    return out_.object(*encrypt_number_, std::move(encrypt), true);
}

Status FullRewriteSave::run() {
    if (auto ok = out_.begin(); !ok) return ok;
    const PdfVersion v = doc_.version();
    if (auto ok = out_.raw(fmt::format("%PDF-{}.{}\n", v.major, v.minor)); !ok) return ok;
    static constexpr uint8_t kBinaryLine[] = {0x25, 0x80, 0x81, 0x82, 0x83, 0x0A};
    if (auto ok = out_.raw(ByteView(kBinaryLine)); !ok) return ok;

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
    if (auto ok = update_catalog(cat); !ok) return ok;
    // The catalog as written stands in for its source form in the reachability walk, so what
    // only a dropped entry (a flattened form) reached is left out.
    written_pages_.insert_or_assign(catalog_number_, cat);
    if (auto ok = out_.object(catalog_number_, cat); !ok) return ok;
    if (auto ok = write_page_tree(cat); !ok) return ok;
    if (auto ok = write_info(); !ok) return ok;
    if (auto ok = sweep(); !ok) return ok;
    for (auto& [number, object] :
         collect_unwritten_objects(editor_.modified_objects, out_.written()))
        if (auto ok = out_.object(number, std::move(object)); !ok) return ok;
    if (auto ok = write_xref_and_trailer(); !ok) return ok;
    editor_.modified = false;
    // The attachments are in this file now; a failed save keeps them for the next one.
    editor_.embedded_files.clear();
    return {};
}

Status FullRewriteSave::write_page_tree(const Object& catalog) {
    const Dictionary* cat = catalog.as_dict();
    const std::optional<ObjectRef> pages_ref = cat ? cat->get_reference("Pages") : std::nullopt;
    if (!pages_ref) return {};
    auto pages = take(*pages_ref);
    if (!pages) return fail(std::move(pages.error()));
    Dictionary* root = pages->as_dict_mut();
    if (!root) return out_.object(pages_ref->id, std::move(*pages));

    std::vector<ObjectRef> leaves;
    if (auto listed = collect_page_refs(doc_)) leaves = std::move(*listed);
    // Each kid with the key of its page; a page listed again (a selection that repeats it) is
    // written as a copy under a new number, so the tree stays a tree.
    struct Kid {
        ObjectRef leaf;
        uint64_t key;
        uint32_t number;
    };
    std::vector<Kid> kids;
    std::unordered_set<uint32_t, util::IntHash> listed;
    Array kid_refs;
    for (const int32_t e : editor_.page_order) {
        if (e < 0 || static_cast<size_t>(e) >= leaves.size()) continue;
        const ObjectRef leaf = leaves[static_cast<size_t>(e)];
        const bool again = !listed.insert(leaf.id).second || leaf.id == pages_ref->id ||
                           leaf.id == catalog_number_;
        const Result<uint32_t> number = again ? new_number() : Result<uint32_t>(leaf.id);
        if (!number) return fail(number.error());
        kids.push_back(Kid{leaf, static_cast<uint64_t>(e), *number});
        kid_refs.push_back(Object::reference(*number, 0));
    }
    for (const MergedPage& merged : editor_.merged_pages)
        kid_refs.push_back(Object::reference(merged.number, 0));
    root->insert("Count", Object::integer(static_cast<int64_t>(kid_refs.size())));
    root->insert("Kids", Object::array(std::move(kid_refs)));
    root->remove("Parent");
    if (auto ok = out_.object(pages_ref->id, std::move(*pages)); !ok) return ok;
    source_pages_ = editor_.source_page_refs().value_or(std::vector<ObjectRef>{});
    for (const Kid& kid : kids)
        if (auto ok = write_page(kid.leaf, kid.key, kid.number, *pages_ref); !ok) return ok;
    for (size_t i = 0; i < editor_.merged_pages.size(); ++i)
        if (auto ok = write_merged_page(editor_.merged_pages[i], kMergedPageKeyBase + i,
                                        *pages_ref);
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
    if (merged.fields.empty()) return {};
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
        written_pages_.insert_or_assign(form_ref->id, object);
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
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
        return std::ranges::lexicographical_compare(a.first, b.first);
    });
    Array list;
    list.reserve(all.size() * 2);
    for (auto& [key, value] : all) {
        list.push_back(Object::string(std::move(key)));
        list.push_back(std::move(value));
    }
    Dictionary node;
    node.insert("Names", Object::array(std::move(list)));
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

Status FullRewriteSave::write_page(ObjectRef kid, uint64_t key, uint32_t number,
                                   ObjectRef root_ref) {
    auto taken = take(kid);
    if (!taken) return fail(std::move(taken.error()));
    Object page = *taken;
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
        push_down_inherited(*d, root_ref);
        if (auto ok = add_new_annotation_refs(*d, new_annotations); !ok) return ok;
        auto made = regenerate_content(*d, key);
        if (!made) return fail(std::move(made.error()));
        regenerated = std::move(*made);
        auto rewritten = rewrite_page_content(*d, key, regenerated.has_value());
        if (!rewritten) return fail(std::move(rewritten.error()));
        additions = std::move(*rewritten);
    }
    if (page.as_dict()) written_pages_.insert_or_assign(number, page);
    if (auto ok = out_.object(number, page); !ok) return ok;
    // The walk that decides which source objects are still needed must see what the new
    // objects refer to (the fonts of a flattened appearance, say).
    for (const auto& [n, object] : additions.objects) written_pages_.insert_or_assign(n, object);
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
    } else if (const auto contents = d.get_reference("Contents");
               contents && !out_.was_written(contents->id)) {
        auto stream = take(*contents);
        if (stream) {
            Object o = options_.compress ? compress_unfiltered_stream(std::move(*stream))
                                         : std::move(*stream);
            if (auto ok = out_.object(contents->id, std::move(o)); !ok) return ok;
        }
    }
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
// `keep` accepts; references that do not load are dropped. /Annots goes when nothing is left.
void FullRewriteSave::filter_annots(Dictionary& page,
                                    const std::function<bool(const Dictionary&)>& keep) const {
    if (!page.contains("Annots")) return;
    Array kept;
    for (const Object& entry : page_annots(page)) {
        const auto ref = entry.as_reference();
        if (!ref) {
            if (entry.as_dict() && keep(*entry.as_dict())) kept.push_back(entry);
            continue;
        }
        if (editor_.dropped_objects.contains(ref->id)) continue;
        auto annotation = take(*ref);
        if (!annotation || !annotation->as_dict()) continue;
        if (keep(*annotation->as_dict())) kept.push_back(entry);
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
    if (editor_.annotation_flatten_pages.contains(key)) {
        auto list = flatten_page_annotations(editor_, key);
        if (!list) return fail(std::move(list.error()));
        if (!list->empty())
            if (auto ok = append_flattened(page, std::move(*list), "FlatAnnot", wrapped, out); !ok)
                return fail(std::move(ok.error()));
        // Annotations with nothing to draw (hidden ones, say) go too, so nothing stays
        // editable. A redaction mark not yet applied stays a mark: drawing it would paint a box
        // over text that is still in the file.
        filter_annots(page, [](const Dictionary& a) {
            const std::string* subtype = a.get_name("Subtype");
            return subtype && *subtype == "Redact";
        });
    }
    if (editor_.flattened_pages.contains(key)) {
        auto list = flatten_page_form_fields(editor_, key);
        if (!list) return fail(std::move(list.error()));
        if (!list->empty())
            if (auto ok = append_flattened(page, std::move(*list), "FlatForm", wrapped, out); !ok)
                return fail(std::move(ok.error()));
        // The form is gone: its widgets go too, hidden ones included.
        filter_annots(page, [](const Dictionary& a) {
            const std::string* subtype = a.get_name("Subtype");
            return !subtype || *subtype != "Widget";
        });
    }
    if (auto ok = add_unapplied_marks(page, key, out); !ok) return fail(std::move(ok.error()));
    return out;
}

Status FullRewriteSave::append_flattened(Dictionary& page, std::vector<FlattenedAppearance> list,
                                         std::string_view prefix, bool& wrapped,
                                         PageAdditions& out) {
    Array contents;
    if (const Object* old = page.get("Contents")) {
        if (const Array* a = old->as_array())
            contents = *a;
        else
            contents.push_back(*old);
    }
    Bytes data;
    if (!wrapped && !contents.empty()) {
        // The old content runs inside q … Q, so a cm or clip it leaves open cannot move or cut
        // the appearances drawn after it.
        auto q = new_number();
        if (!q) return fail(std::move(q.error()));
        out.objects.emplace_back(*q, Object::stream(Dictionary{}, Bytes{'q', '\n'}));
        contents.insert(contents.begin(), Object::reference(*q, 0));
        data = {'Q', '\n'};
    }
    wrapped = true;
    auto n = new_number();
    if (!n) return fail(std::move(n.error()));
    const Bytes placement = flattened_placement_content(list, prefix);
    data.insert(data.end(), placement.begin(), placement.end());
    out.objects.emplace_back(*n, Object::stream(Dictionary{}, std::move(data)));
    contents.push_back(Object::reference(*n, 0));
    page.insert("Contents", Object::array(std::move(contents)));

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
        auto number = new_number();
        if (!number) return fail(std::move(number.error()));
        info_number_ = *number;
        return out_.object(*info_number_, build_info_dictionary(*editor_.metadata));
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
        // The pages as written stand in for their source forms during the walk.
        ObjectMap saved;
        for (auto& [number, page] : written_pages_) {
            if (auto it = editor_.modified_objects.find(number);
                it != editor_.modified_objects.end())
                saved.insert_or_assign(number, std::move(it->second));
            editor_.modified_objects.insert_or_assign(number, page);
        }
        reachable = editor_.mark_reachable_objects();
        for (auto& [number, page] : written_pages_) editor_.modified_objects.erase(number);
        for (auto& [number, object] : saved)
            editor_.modified_objects.insert_or_assign(number, std::move(object));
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
    uint32_t max = 0;
    for (const SavedObjectEntry& e : entries) max = std::max(max, e.number);
    // The last write of a number wins.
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
                   uint64_t{max} + 1, catalog_number_);
    if (info_number_ && out_.was_written(*info_number_))
        fmt::format_to(std::back_inserter(text), "  /Info {} 0 R\n", *info_number_);
    if (encrypt_number_)
        fmt::format_to(std::back_inserter(text), "  /Encrypt {} 0 R\n", *encrypt_number_);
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

Result<Bytes> save_to_bytes(DocumentEditor& editor, const SaveOptions& options) {
    if (options.incremental)
        return fail(
            PdfError::invalid_pdf("Incremental saves are not supported for in-memory output"));
    writer::ByteCursor cursor;
    if (auto ok = write_full_to_writer(editor, cursor, options); !ok) return fail(ok.error());
    return cursor.take_bytes();
}

Object compress_unfiltered_stream(Object object) {
    const Stream* s = object.as_stream();
    if (!s || s->dict.contains("Filter")) return object;
    if (const std::string* type = s->dict.get_name("Type"); type && *type == "Metadata")
        return object;
    const util::Libz& z = util::zlib();
    uLongf size = z.compressBound(static_cast<uLong>(s->data->size()));
    Bytes out(size);
    if (z.compress2(out.data(), &size, s->data->data(), static_cast<uLong>(s->data->size()), 6) !=
        Z_OK)
        return object;
    out.resize(size);
    Dictionary dict = s->dict;
    dict.insert("Filter", Object::name("FlateDecode"));
    dict.insert("Length", Object::integer(static_cast<int64_t>(out.size())));
    dict.remove("DecodeParms");
    return Object::stream(std::move(dict), std::move(out));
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
