// Object loading: the cache, then the object at its file offset or in its object stream, with
// recovery when the cross-reference table is wrong. Undefined objects are the null object
// (ISO 32000-1, 7.3.10), cached like any other.
#include <algorithm>
#include <cstring>

#include "decoders/filter_chain.hpp"
#include "document/document.hpp"
#include "document/load_scope.hpp"
#include "document/object_reader.hpp"
#include "document/security.hpp"
#include "log.hpp"
#include "objstm.hpp"
#include "parser.hpp"
#include "util/debug_text.hpp"
#include "util/find_bytes.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln {

namespace {

constexpr std::string_view kTarget = "pdf_kiln::document";
// Bytes of a header line quoted in a log message or an error at most.
constexpr size_t kQuotedBytes = 200;

struct InProgress {
    uint64_t document;
    uint32_t number;
    uint16_t generation;
    bool operator==(const InProgress&) const = default;
};

struct InProgressHash {
    size_t operator()(const InProgress& k) const noexcept {
        return static_cast<size_t>(util::mix64(k.document * 0x9E3779B97F4A7C15ull ^
                                               (uint64_t(k.number) << 16) ^ k.generation));
    }
};

// Per thread: the loads in progress (keyed by document as well, so that two documents read on
// one thread never see each other's objects as cycles), their nesting depth, and whether this
// thread holds a load lock.
struct ThreadLoadState {
    uint32_t depth = 0;
    std::unordered_set<InProgress, InProgressHash> in_progress;
    bool holding_load_lock = false;
};

thread_local ThreadLoadState t_load;
thread_local uint32_t t_cache_bypass = 0;

thread_local ReadMemoState* t_read_memo = nullptr;

// Holds a document's load lock for the outermost load of this thread only. A load nested in
// another one, of the same document or of any other, takes no lock: a thread that held one
// document's lock while waiting for another's could deadlock with a thread nesting the two
// documents the other way round.
class LoadLockGuard {
public:
    explicit LoadLockGuard(PoisonMutex& m) {
        if (t_load.depth > 0 || t_load.holding_load_lock) return;
        guard_.emplace(lock_or_recover(m));
        t_load.holding_load_lock = true;
    }
    ~LoadLockGuard() {
        if (guard_) t_load.holding_load_lock = false;
    }
    LoadLockGuard(const LoadLockGuard&) = delete;
    LoadLockGuard& operator=(const LoadLockGuard&) = delete;

private:
    std::optional<PoisonGuard> guard_;
};

// Sorts file offsets. A table of thousands of objects is sorted by their bytes, low byte first,
// as many passes as the largest offset has bytes: a few linear passes where a comparison sort
// costs a dozen comparisons per offset. A table in file order is left as it is.
void sort_offsets(std::vector<uint64_t>& offsets) {
    if (std::is_sorted(offsets.begin(), offsets.end())) return;
    if (offsets.size() < 256) {
        std::sort(offsets.begin(), offsets.end());
        return;
    }
    const uint64_t largest = *std::max_element(offsets.begin(), offsets.end());
    std::vector<uint64_t> other(offsets.size());
    for (unsigned shift = 0; shift < 64 && (largest >> shift) != 0; shift += 8) {
        size_t starts[257] = {};
        for (const uint64_t v : offsets) ++starts[((v >> shift) & 0xFF) + 1];
        for (size_t d = 1; d <= 256; ++d) starts[d] += starts[d - 1];
        for (const uint64_t v : offsets) other[starts[(v >> shift) & 0xFF]++] = v;
        offsets.swap(other);
    }
}

std::string first_numbers(const XrefTable& table, size_t n) {
    std::string out = "[";
    size_t k = 0;
    for (const auto& entry : table) {
        if (k == n) break;
        if (k++) out += ", ";
        out += std::to_string(entry.first);
    }
    return out + "]";
}

} // namespace

ObjectLoadScope::ObjectLoadScope(const PdfDocument& doc, uint32_t number, uint16_t generation)
    : document_(doc.id()), number_(number), generation_(generation) {
    t_load.in_progress.insert(InProgress{document_, number_, generation_});
    ++t_load.depth;
}

ObjectLoadScope::~ObjectLoadScope() {
    --t_load.depth;
    t_load.in_progress.erase(InProgress{document_, number_, generation_});
}

ObjectCacheBypass::ObjectCacheBypass() {
    ++t_cache_bypass;
}

ObjectCacheBypass::~ObjectCacheBypass() {
    --t_cache_bypass;
}

// The objects a live ObjectReadMemo keeps: a font reads a handful.
struct ReadMemoState {
    static constexpr size_t kMaxObjects = 32;
    uint64_t document;
    std::vector<std::pair<ObjectRef, Object>> objects;

    const Object* find(uint32_t n, uint16_t g) const {
        for (const auto& [ref, object] : objects)
            if (ref.id == n && ref.gen == g) return &object;
        return nullptr;
    }
    void keep(uint32_t n, uint16_t g, const Object& object) {
        if (objects.size() < kMaxObjects) objects.emplace_back(ObjectRef{n, g}, object);
    }
};

ObjectReadMemo::ObjectReadMemo(const PdfDocument& doc)
    : state_(std::make_unique<ReadMemoState>(ReadMemoState{doc.id(), {}})), outer_(t_read_memo) {
    t_read_memo = state_.get();
}

ObjectReadMemo::~ObjectReadMemo() {
    t_read_memo = outer_;
}

bool object_cache_bypassed() {
    return t_cache_bypass > 0;
}

bool cache_loaded_object(const Object& object) {
    if (t_cache_bypass == 0) return true;
    // Small values (the boxes and numbers that many pages share by reference) cost a few dozen
    // bytes held, and a parse each time they are read again.
    if (const Array* a = object.as_array()) return a->size() <= 8;
    return !object.as_dict();
}

uint32_t current_load_depth() {
    return t_load.depth;
}

bool load_in_progress(const PdfDocument& doc, uint32_t number, uint16_t generation) {
    return t_load.in_progress.contains(InProgress{doc.id(), number, generation});
}

Result<Object> PdfDocument::load_object(uint32_t n, uint16_t g) const {
    log::debug(kTarget, "Loading object {} gen {}", n, g);
    if (t_load.depth >= kMaxLoadDepth) {
        log::error(kTarget, "Recursion depth limit exceeded ({}) while loading object {} gen {}",
                   kMaxLoadDepth, n, g);
        return fail(PdfError::recursion_limit_exceeded(kMaxLoadDepth));
    }
    if (t_load.in_progress.contains(InProgress{id_, n, g})) {
        log::error(kTarget, "Circular reference detected for object {} gen {} (depth: {})", n, g,
                   t_load.depth);
        return fail(PdfError::circular_reference(ObjectRef{n, g}));
    }
    {
        auto cache = object_cache.lock();
        if (const Object* hit = cache->get(ObjectRef{n, g})) return *hit;
    }
    ReadMemoState* memo = t_read_memo && t_read_memo->document == id_ ? t_read_memo : nullptr;
    if (memo)
        if (const Object* kept = memo->find(n, g)) return *kept;
    LoadLockGuard lock(load_lock);
    {
        auto cache = object_cache.lock();
        if (const Object* hit = cache->get(ObjectRef{n, g})) return *hit;
    }
    Result<Object> loaded = load_uncached(n, g);
    if (memo && loaded) memo->keep(n, g, *loaded);
    return loaded;
}

Result<Object> PdfDocument::load_located(uint32_t n, uint16_t g, uint64_t offset) const {
    ObjectLoadScope enter(*this, n, g);
    return load_at_offset(n, g, offset, false);
}

Result<Object> PdfDocument::load_uncached(uint32_t n, uint16_t g) const {
    const XrefEntry* entry = xref_.get(n);
    if (!entry) {
        log::warn(kTarget, "Object {} not in xref table. Total entries: {}. First 20 objects: {}",
                  n, xref_.size(), first_numbers(xref_, 20));
        if (auto at = scan_object_offset(n, g)) {
            log::info(kTarget, "Successfully found object {} via file scan at offset {}", n, *at);
            return load_located(n, g, *at);
        }
        log::warn(
            kTarget,
            "Object {} gen {} not found (xref + file scan failed), treating as Null per §7.3.10", n,
            g);
        object_cache.lock()->insert(ObjectRef{n, g}, Object::null());
        return Object::null();
    }
    log::debug(kTarget, "  \u2192 Found in xref: type={}, offset={}, gen={}, in_use={}",
               xref_entry_type_name(entry->entry_type), entry->offset, entry->generation,
               entry->in_use);
    if (entry->in_use) {
        switch (entry->entry_type) {
        case XrefEntryType::Uncompressed:
            log::debug(kTarget, "  \u2192 Uncompressed object at offset {}", entry->offset);
            return load_located(n, g, entry->offset);
        case XrefEntryType::Compressed: {
            ObjectLoadScope enter(*this, n, g);
            log::debug(kTarget, "  \u2192 Compressed object in stream {}, index {}", entry->offset,
                       entry->generation);
            if (entry->offset > UINT32_MAX) {
                // No object can have that number: the stream is as good as absent.
                log::warn(kTarget,
                          "Object stream {} not in xref, treating compressed object {} as Null",
                          entry->offset, n);
                object_cache.lock()->insert(ObjectRef{n, g}, Object::null());
                return Object::null();
            }
            return load_compressed(n, g, static_cast<uint32_t>(entry->offset));
        }
        case XrefEntryType::Free: {
            ObjectLoadScope enter(*this, n, g);
            log::warn(kTarget, "Object {} has type Free despite in_use=true, treating as Null", n);
            object_cache.lock()->insert(ObjectRef{n, g}, Object::null());
            return Object::null();
        }
        }
    }
    log::debug(
        kTarget,
        "Object {} is marked as free (not in use). This may be due to a corrupted xref table.", n);
    if (auto at = scan_object_offset(n, g)) {
        log::debug(kTarget,
                   "Object {} marked free in xref but found in file scan at offset {}; recovering",
                   n, *at);
        return load_located(n, g, *at);
    }
    sweep_object_streams();
    {
        auto cache = object_cache.lock();
        if (const Object* hit = cache->get(ObjectRef{n, g}); hit && !hit->is_null()) {
            log::debug(kTarget, "Object {} recovered from object-stream sweep", n);
            return *hit;
        }
    }
    log::warn(kTarget, "Free object {} gen {}, treating as Null per §7.3.10", n, g);
    object_cache.lock()->insert(ObjectRef{n, g}, Object::null());
    return Object::null();
}

Result<Object> PdfDocument::load_object_keys(ObjectRef r,
                                             std::span<const std::string_view> keys) const {
    {
        auto cache = object_cache.lock();
        if (const Object* hit = cache->get(r)) return *hit;
    }
    const XrefEntry* e = xref_.get(r.id);
    if (e && e->in_use && e->entry_type == XrefEntryType::Compressed && e->offset <= UINT32_MAX &&
        t_load.depth < kMaxLoadDepth &&
        !t_load.in_progress.contains(InProgress{id_, r.id, r.gen})) {
        const auto s = static_cast<uint32_t>(e->offset);
        const XrefEntry* held = xref_.get(s);
        if (held && held->entry_type == XrefEntryType::Uncompressed) {
            // Most members come from a stream decoded already (a page's links share a few): the
            // member is read under one lock, and encryption, which only a decode needs, is not
            // looked at for each of them.
            bool decoded = false;
            {
                auto cache = objstm_cache.lock();
                if (const auto* index = cache->index(s)) {
                    decoded = true;
                    if (auto member = (*index)->member_subset(r.id, keys))
                        return std::move(*member);
                }
            }
            if (!decoded) {
                (void)ensure_encryption();
                if (auto index = object_stream_index(s, held->offset)) {
                    auto cache = objstm_cache.lock();
                    if (auto member = (*index)->member_subset(r.id, keys))
                        return std::move(*member);
                }
            }
        }
    }
    if (e && e->in_use && e->entry_type == XrefEntryType::Uncompressed &&
        t_load.depth < kMaxLoadDepth &&
        !t_load.in_progress.contains(InProgress{id_, r.id, r.gen})) {
        // An object of its own is read as load_object reads it, but only the entries wanted are
        // built: a page's resources and boxes are stepped over, not copied into objects.
        ReadMemoState* memo = t_read_memo && t_read_memo->document == id_ ? t_read_memo : nullptr;
        if (memo)
            if (const Object* kept = memo->find(r.id, r.gen)) return *kept;
        LoadLockGuard lock(load_lock);
        {
            auto cache = object_cache.lock();
            if (const Object* hit = cache->get(r)) return *hit;
        }
        ObjectLoadScope enter(*this, r.id, r.gen);
        return read_at_offset(r.id, r.gen, e->offset, false, true, keys);
    }
    // Everything else, failures included, takes the ordinary way with its logs and placeholders.
    return load_object(r);
}

bool PdfDocument::scan_object_bytes(ObjectRef r, const ObjectStreamIndex::Scan& scan) const {
    // The same conditions as load_object_keys's reading of a member: what it would not read
    // from the stream is left to it.
    if (object_cache.lock()->get(r)) return false;
    const XrefEntry* e = xref_.get(r.id);
    if (!e || !e->in_use || e->entry_type != XrefEntryType::Compressed || e->offset > UINT32_MAX ||
        t_load.depth >= kMaxLoadDepth || t_load.in_progress.contains(InProgress{id_, r.id, r.gen}))
        return false;
    const auto s = static_cast<uint32_t>(e->offset);
    const XrefEntry* held = xref_.get(s);
    if (!held || held->entry_type != XrefEntryType::Uncompressed) return false;
    {
        auto cache = objstm_cache.lock();
        if (const auto* index = cache->index(s)) return (*index)->scan_member(r.id, scan);
    }
    (void)ensure_encryption();
    auto index = object_stream_index(s, held->offset);
    if (!index) return false;
    auto cache = objstm_cache.lock();
    return (*index)->scan_member(r.id, scan);
}

void PdfDocument::scan_objects_bytes(std::span<const ObjectRef> refs,
                                     const ObjectStreamIndex::Scan& scan,
                                     std::vector<bool>& passed) const {
    passed.assign(refs.size(), false);
    if (refs.empty() || t_load.depth >= kMaxLoadDepth) return;
    // A scan caches nothing, so which objects are cached holds for the whole batch.
    std::vector<bool> cached(refs.size());
    {
        auto cache = object_cache.lock();
        for (size_t i = 0; i < refs.size(); ++i) cached[i] = cache->get(refs[i]) != nullptr;
    }
    // The stream of the last member scanned, held while its neighbours follow: nothing between
    // two scans of one stream can take its index from the cache.
    uint32_t held_stream = 0;
    ObjectStreamCache::IndexPtr held;
    for (size_t i = 0; i < refs.size(); ++i) {
        const ObjectRef r = refs[i];
        if (cached[i]) continue;
        const XrefEntry* e = xref_.get(r.id);
        if (!e || !e->in_use || e->entry_type != XrefEntryType::Compressed ||
            e->offset > UINT32_MAX)
            continue;
        if (!t_load.in_progress.empty() &&
            t_load.in_progress.contains(InProgress{id_, r.id, r.gen}))
            continue;
        const auto s = static_cast<uint32_t>(e->offset);
        if (!held || held_stream != s) {
            held.reset();
            const XrefEntry* stream = xref_.get(s);
            if (!stream || stream->entry_type != XrefEntryType::Uncompressed) continue;
            {
                auto cache = objstm_cache.lock();
                if (const auto* index = cache->index(s)) held = *index;
            }
            if (!held) {
                (void)ensure_encryption();
                auto index = object_stream_index(s, stream->offset);
                if (!index) continue;
                held = std::move(*index);
            }
            held_stream = s;
        }
        auto cache = objstm_cache.lock();
        passed[i] = held->scan_member(r.id, scan);
        // The rest of the run goes under the same lock.
        while (i + 1 < refs.size() && !cached[i + 1]) {
            const ObjectRef next = refs[i + 1];
            const XrefEntry* ne = xref_.get(next.id);
            if (!ne || !ne->in_use || ne->entry_type != XrefEntryType::Compressed ||
                ne->offset != s)
                break;
            if (!t_load.in_progress.empty() &&
                t_load.in_progress.contains(InProgress{id_, next.id, next.gen}))
                break;
            ++i;
            passed[i] = held->scan_member(next.id, scan);
        }
    }
}

Object PdfDocument::resolve_or_keep(const Object& object) const {
    const auto ref = object.as_reference();
    if (!ref) return object;
    auto loaded = load_object(*ref);
    if (loaded) return std::move(*loaded);
    log::warn(kTarget, "Failed to resolve indirect reference {}: {}", *ref, loaded.error());
    return object;
}

void PdfDocument::build_horizons() const {
    for (const auto& [number, e] : xref_)
        if (e.in_use && e.entry_type == XrefEntryType::Uncompressed) horizons_.push_back(e.offset);
    sort_offsets(horizons_);
    horizons_.erase(std::unique(horizons_.begin(), horizons_.end()), horizons_.end());
    // Streams of a sound file never pass the next object; a damaged one may, a few times over.
    const uint64_t size = horizons_.empty() ? 0 : horizons_.back();
    past_horizon_left_.store(std::min<uint64_t>(size, UINT64_MAX / 8) * 4 + (64u << 20));
}

uint64_t PdfDocument::object_horizon(uint32_t number, uint64_t body_start) const {
    std::call_once(horizons_once_, [this] { build_horizons(); });
    const XrefEntry* own = xref_.get(number);
    const std::optional<uint64_t> own_offset =
        own && own->in_use && own->entry_type == XrefEntryType::Uncompressed
            ? std::optional<uint64_t>(own->offset)
            : std::nullopt;
    for (auto it = std::upper_bound(horizons_.begin(), horizons_.end(), body_start);
         it != horizons_.end(); ++it)
        if (*it != own_offset) return *it;
    return UINT64_MAX;
}

bool PdfDocument::take_past_horizon(uint64_t bytes) const {
    std::call_once(horizons_once_, [this] { build_horizons(); });
    uint64_t left = past_horizon_left_.load();
    do {
        if (bytes > left) return false;
    } while (!past_horizon_left_.compare_exchange_weak(left, left - bytes));
    return true;
}

void PdfDocument::record_spec_violation(SpecViolation violation) const {
    auto list = spec_violations.lock_if_healthy();
    if (!list) return;
    // A hostile file could otherwise grow the list without bound.
    if ((*list)->size() < kMaxSpecViolations) (*list)->push_back(std::move(violation));
}

std::vector<SpecViolation> PdfDocument::spec_violations_snapshot() const {
    return *spec_violations.lock();
}

Result<Object> PdfDocument::load_at_offset(uint32_t n, uint16_t g, uint64_t offset,
                                           bool retry) const {
    return read_at_offset(n, g, offset, retry, true);
}

// A stream whose /Length is a reference is cut at "endstream" by the parser, which takes the
// line end before the keyword for the end of line the syntax puts there. When the data itself
// ends in CR or LF, that drops real bytes: the referenced length, one or two bytes more than
// was kept and ending right before the keyword, gives them back.
namespace {

void restore_trimmed_stream_end(const PdfDocument& doc, Object& object, ByteView body,
                                uint32_t number) {
    Stream* s = object.as_stream_mut();
    if (!s) return;
    const std::optional<ObjectRef> ref = s->dict.get_reference("Length");
    if (!ref || ref->id == number) return;
    // Lengths are resolved one level deep only: a length object that is itself such a stream
    // cannot lead back here.
    thread_local bool resolving = false;
    if (resolving) return;
    resolving = true;
    Result<Object> length = doc.load_object(*ref);
    resolving = false;
    if (!length) return;
    const std::optional<int64_t> want = length->as_integer();
    const size_t have = s->data->size();
    if (!want || *want <= static_cast<int64_t>(have) || *want > static_cast<int64_t>(have) + 2)
        return;
    const size_t keyword = util::find_bytes(body, "stream", 0);
    if (keyword == util::npos) return;
    size_t start = keyword + 6;
    if (start + 1 < body.size() && body[start] == '\r' && body[start + 1] == '\n')
        start += 2;
    else if (start < body.size() && (body[start] == '\n' || body[start] == '\r'))
        start += 1;
    const size_t end = start + static_cast<size_t>(*want);
    if (end > body.size() || !std::equal(s->data->begin(), s->data->end(), body.begin() + start))
        return;
    size_t k = end;
    while (k < body.size() && (body[k] == '\r' || body[k] == '\n' || body[k] == ' ')) ++k;
    if (body.size() - k < 9 || std::memcmp(body.data() + k, "endstream", 9) != 0) return;
    s->data = make_shared_bytes(Bytes(body.begin() + static_cast<ptrdiff_t>(start),
                                      body.begin() + static_cast<ptrdiff_t>(end)));
}

} // namespace

Result<Object>
PdfDocument::read_at_offset(uint32_t n, uint16_t g, uint64_t offset, bool retry, bool cache,
                            std::optional<std::span<const std::string_view>> keys) const {
    ObjectReader reader(*this, offset);
    auto header = reader.read_header();
    if (!header) return fail(header.error());
    if (header->empty) {
        const std::string msg = fmt::format("Unexpected EOF while reading object {} header", n);
        log::warn(kTarget, "{}", msg);
        record_spec_violation(SpecViolation{std::nullopt, msg, "7.5", 5});
        return fail(PdfError::unexpected_eof());
    }

    if (!header->has_header_token) {
        if (!retry) {
            if (auto found = reader.search_backwards(n, g)) {
                log::info(kTarget, "Found object header at offset {} (xref said {})", *found,
                          offset);
                return read_at_offset(n, g, *found, true, cache, keys);
            }
        }
        const std::string shown = util::printable(header->text, kQuotedBytes);
        log::warn(kTarget, "Malformed object header at offset {}: {}", offset, shown);
        return fail(
            PdfError::parse_error(offset, fmt::format("Expected object header, found: {}", shown)));
    }

    if (!header->number || !header->generation) {
        if (!retry) {
            if (auto at = scan_object_offset(n, g); at && *at != offset) {
                log::debug(kTarget,
                           "Header parse failed at xref offset {} (parts[0]={}); retrying at "
                           "scan-reported offset {}",
                           offset, util::printable(header->first_token, kQuotedBytes), *at);
                return read_at_offset(n, g, *at, true, cache, keys);
            }
        }
        if (!header->number)
            return fail(PdfError::parse_error(
                offset, fmt::format("Invalid object number in header: {}",
                                    util::printable(header->first_token, kQuotedBytes))));
        return fail(PdfError::parse_error(
            offset, fmt::format("Invalid generation number in header: {}",
                                util::printable(header->second_token, kQuotedBytes))));
    }
    if (*header->number != n || *header->generation != g) {
        log::warn(kTarget,
                  "Object reference mismatch at offset {}: expected {} {} obj, found {} {} obj",
                  offset, n, g, *header->number, *header->generation);
    }

    auto body = reader.read_body(n);
    if (!body) return fail(body.error());
    log::debug(kTarget, "About to parse object {} gen {} ({} bytes)", n, g, body->bytes().size());
    const auto decrypt = [&](Object& loaded) {
        if (*encrypt_ref.lock() == std::optional<ObjectRef>(ObjectRef{n, g})) return;
        auto handler = security_handler.lock();
        if (*handler) decrypt_loaded_object(**handler, loaded, ObjectRef{n, g});
    };
    if (keys) {
        // A part of the dictionary is never cached; anything the subset reader refuses (a
        // stream, another kind of object, a damaged dictionary) is read in full below.
        if (auto subset = parse_dictionary_subset(body->bytes(), *keys)) {
            Object object = Object::dictionary(std::move(subset->second));
            decrypt(object);
            return object;
        }
    }
    Object object;
    if (auto parsed = parse_object(body->bytes())) {
        object = std::move(parsed->second);
        restore_trimmed_stream_end(*this, object, body->bytes(), n);
    } else {
        log::warn(kTarget,
                  "Object {} at offset {} is corrupted ({}), using Null placeholder. This may "
                  "result in missing "
                  "content from the PDF.",
                  n, offset, parse_failure_name(parsed.error()));
    }

    decrypt(object);
    if (cache && cache_loaded_object(object)) object_cache.lock()->insert(ObjectRef{n, g}, object);
    return object;
}

Result<Object> PdfDocument::load_compressed(uint32_t n, uint16_t g, uint32_t s) const {
    log::debug(kTarget, "[load_compressed_debug] Loading obj {} from stream {}", n, s);
    if (auto enc = ensure_encryption(); !enc)
        log::debug(kTarget,
                   "Encryption init skipped for ObjStm {} load ({}); will parse without decryption",
                   s, enc.error());
    const XrefEntry* entry = xref_.get(s);
    if (!entry) {
        log::warn(kTarget, "Object stream {} not in xref, treating compressed object {} as Null", s,
                  n);
        object_cache.lock()->insert(ObjectRef{n, g}, Object::null());
        return Object::null();
    }
    if (entry->entry_type != XrefEntryType::Uncompressed)
        return fail(PdfError::invalid_pdf(
            fmt::format("object stream {} is not an uncompressed object", s)));
    auto index = object_stream_index(s, entry->offset);
    if (!index) return fail(index.error());

    std::optional<Object> member;
    {
        // The index counts the parsing work it has done; loads of one document are serialised
        // by its load lock, the cache lock keeps other readers of the index out as well.
        auto cache = objstm_cache.lock();
        member = (*index)->member(n);
    }
    if (!member) {
        log::warn(kTarget, "Object {} not found in object stream {}, treating as Null", n, s);
        return Object::null();
    }
    const XrefEntry* e = xref_.get(n);
    if (!cache_loaded_object(*member)) return std::move(*member);
    if (!e || (e->entry_type == XrefEntryType::Compressed && e->offset == s)) {
        object_cache.lock()->insert(ObjectRef{n, 0}, *member);
    } else {
        log::debug(kTarget,
                   "[cache_debug] NOT caching obj {} from stream {} (xref points elsewhere)", n, s);
    }
    return std::move(*member);
}

uint64_t PdfDocument::object_stream_decode_budget() const {
    return pdf_kiln::object_stream_decode_budget(source_length_);
}

Result<ObjectStreamCache::IndexPtr> PdfDocument::object_stream_index(uint32_t s,
                                                                     uint64_t offset) const {
    {
        auto cache = objstm_cache.lock();
        if (const auto* held = cache->index(s)) return *held;
        if (const PdfError* failed = cache->failure(s)) {
            log::debug(kTarget, "Object stream {} failed to decode before: {}", s, *failed);
            return fail(*failed);
        }
        // Only a stream about to be decoded needs the budget (it reads the environment).
        const uint64_t budget = object_stream_decode_budget();
        if (cache->spent() >= budget) {
            log::warn(kTarget,
                      "Object stream {} not decoded: this operation's decompression budget of "
                      "{} bytes is spent",
                      s, budget);
            return fail(PdfError::decode(
                fmt::format("decompression budget of {} bytes spent on object streams", budget)));
        }
    }
    // The stream itself stays out of the object cache: its decoded index is what is kept.
    auto stream = read_at_offset(s, 0, offset, false, false);
    if (!stream) return fail(stream.error());

    const uint64_t cap = decoders::max_decompress_bytes();
    const uint64_t raw = stream->as_stream() ? stream->as_stream()->data->size() : 0;
    uint64_t work = 0;
    auto attempt = [&](const StreamDecryptor& decrypt) {
        auto index = index_object_stream(*stream, decrypt);
        if (index)
            work += index->footprint();
        else
            work += decoders::is_output_limit_error(index.error()) ? cap : raw;
        return index;
    };
    Result<ObjectStreamIndex> index = fail(PdfError::invalid_pdf("object stream not read"));
    {
        auto handler = security_handler.lock();
        index = attempt({});
        if (!index && *handler) index = attempt(object_stream_decryptor(**handler, s));
    }
    auto cache = objstm_cache.lock();
    cache->charge(work);
    if (!index) {
        cache->remember_failure(s, index.error());
        return fail(index.error());
    }
    auto held = std::make_shared<ObjectStreamIndex>(std::move(*index));
    cache->insert(s, held);
    return held;
}

} // namespace pdf_kiln
