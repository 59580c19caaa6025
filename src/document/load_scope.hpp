// The per-thread record of loads in progress: a nesting depth shared by all documents on the
// thread, and the set of (document, object number, generation) being loaded, which detects
// reference cycles. A load is in progress while an ObjectLoadScope for it is alive; code that
// loads objects while reading another one (the security set-up, for instance) nests inside it.
#pragma once

#include <cstdint>
#include <memory>

namespace pdf_kiln {

class Object;
class PdfDocument;

inline constexpr uint32_t kMaxLoadDepth = 100;

class ObjectLoadScope {
public:
    ObjectLoadScope(const PdfDocument& doc, uint32_t number, uint16_t generation);
    ~ObjectLoadScope();
    ObjectLoadScope(const ObjectLoadScope&) = delete;
    ObjectLoadScope& operator=(const ObjectLoadScope&) = delete;

private:
    uint64_t document_;
    uint32_t number_;
    uint16_t generation_;
};

// While one is alive on a thread, objects that this thread loads are not put into the object
// cache, except small values that are not dictionaries (arrays of up to 8 elements, numbers,
// names...), which many pages share; placeholders for missing objects still are. For walks that
// read many objects once.
class ObjectCacheBypass {
public:
    ObjectCacheBypass();
    ~ObjectCacheBypass();
    ObjectCacheBypass(const ObjectCacheBypass&) = delete;
    ObjectCacheBypass& operator=(const ObjectCacheBypass&) = delete;
};
bool object_cache_bypassed();

// While one is alive on a thread, the objects this thread loads from its document are kept, up
// to a small number, and served again until it ends. For one item read in two steps under a
// bypass (a font: its fingerprint, then its record), which would otherwise load and parse each
// of its objects twice.
struct ReadMemoState;
class ObjectReadMemo {
public:
    explicit ObjectReadMemo(const PdfDocument& doc);
    ~ObjectReadMemo();
    ObjectReadMemo(const ObjectReadMemo&) = delete;
    ObjectReadMemo& operator=(const ObjectReadMemo&) = delete;

private:
    std::unique_ptr<ReadMemoState> state_;
    ReadMemoState* outer_;
};
// Whether a loaded object goes into the object cache under the current bypass, if any.
bool cache_loaded_object(const Object& object);

// Loads in progress on this thread.
uint32_t current_load_depth();
// True when (doc, number, generation) is being loaded on this thread.
bool load_in_progress(const PdfDocument& doc, uint32_t number, uint16_t generation);

} // namespace pdf_kiln
