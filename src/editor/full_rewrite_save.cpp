#include "editor/full_rewrite_save.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <zlib.h>

#include "document/page_refs.hpp"
#include "document/security.hpp"
#include "encryption/write_handler.hpp"
#include "log.hpp"
#include "util/int_hash.hpp"
#include "writer/object_serializer.hpp"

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
    Status write_page(ObjectRef kid, uint64_t key, uint32_t number, ObjectRef root_ref);
    Status write_page_resources(const Object& page);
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
    if (auto ok = out_.object(catalog_number_, cat); !ok) return ok;
    if (auto ok = write_page_tree(cat); !ok) return ok;
    if (auto ok = write_info(); !ok) return ok;
    if (auto ok = sweep(); !ok) return ok;
    for (auto& [number, object] :
         collect_unwritten_objects(editor_.modified_objects, out_.written()))
        if (auto ok = out_.object(number, std::move(object)); !ok) return ok;
    if (auto ok = write_xref_and_trailer(); !ok) return ok;
    editor_.modified = false;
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
    root->insert("Count", Object::integer(static_cast<int64_t>(kid_refs.size())));
    root->insert("Kids", Object::array(std::move(kid_refs)));
    root->remove("Parent");
    if (auto ok = out_.object(pages_ref->id, std::move(*pages)); !ok) return ok;
    for (const Kid& kid : kids)
        if (auto ok = write_page(kid.leaf, kid.key, kid.number, *pages_ref); !ok) return ok;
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
    if (Dictionary* d = page.as_dict_mut()) push_down_inherited(*d, root_ref);
    if (page.as_dict()) written_pages_.insert_or_assign(number, page);
    if (auto ok = out_.object(number, page); !ok) return ok;
    if (!taken->as_dict()) return {};
    // The objects that belong to the page follow it: its single content stream, its resource
    // dictionary and the first-level resources.
    const Dictionary& d = *taken->as_dict();
    if (const auto contents = d.get_reference("Contents");
        contents && !out_.was_written(contents->id)) {
        auto stream = take(*contents);
        if (stream)
            if (auto ok = out_.object(contents->id, std::move(*stream)); !ok) return ok;
    }
    return write_page_resources(*taken);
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
    uLongf size = compressBound(static_cast<uLong>(s->data->size()));
    Bytes out(size);
    if (compress2(out.data(), &size, s->data->data(), static_cast<uLong>(s->data->size()), 6) !=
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
