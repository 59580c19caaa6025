/*
 * Tests whether text can occur in a content stream or through a page's resources, without parsing
 * any content. One test scans the raw bytes for the operators BT and Do; the other looks in the
 * resources for fonts and for form XObjects, which can carry text of their own. To classify an
 * XObject it tries a set of known non-forms, then the object cache, then the first bytes of the
 * object in the source. Only negative answers enter that set, and an object that cannot be
 * classified from its bytes counts as a form. Each shared store is used under its own lock.
 */
#include "document/text_pretests.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "document/document.hpp"

namespace pdf_kiln {

namespace {

bool is_delimiter(uint8_t c) {
    switch (c) {
    case '\t':
    case '\n':
    case '\f':
    case '\r':
    case ' ':
    case '%':
    case '(':
    case ')':
    case '/':
    case '<':
    case '>':
    case '[':
    case ']':
    case '{':
    case '}': return true;
    default: return false;
    }
}

bool is_blank(uint8_t c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

// A dictionary (or a stream's) that has entries, after loading a reference; nothing when the
// value is of another kind or cannot be loaded.
std::optional<Object> loaded_nonempty_dict(const PdfDocument& doc, const Object& value) {
    Object o;
    if (const auto r = value.as_reference()) {
        auto loaded = doc.load_object(*r);
        if (!loaded) return std::nullopt;
        o = std::move(*loaded);
    } else {
        o = value;
    }
    const Dictionary* d = o.as_dict();
    if (!d || d->empty()) return std::nullopt;
    return o;
}

// Whether the first bytes of an object name /Form as its subtype: true when they do, false
// when they name another subtype, nothing when no subtype is seen.
std::optional<bool> subtype_in_header(ByteView bytes) {
    static constexpr std::string_view kKey = "/Subtype";
    bool seen = false;
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Only this object's header counts: a short stream leaves the next objects in the window.
    for (std::string_view end : {std::string_view("stream"), std::string_view("endobj")})
        if (const size_t cut = text.find(end); cut != std::string_view::npos)
            text = text.substr(0, cut);
    // Nested dictionaries can have a subtype too, so the search goes on past other values, and
    // /Form at any occurrence wins.
    for (size_t at = text.find(kKey); at != std::string_view::npos; at = text.find(kKey, at + 1)) {
        size_t p = at + kKey.size();
        while (p < text.size() && is_blank(uint8_t(text[p]))) ++p;
        // The window ended before the value, so this key does not count as seen and the answer can
        // stay open.
        if (p == text.size()) continue;
        seen = true;
        if (text.size() - p >= 5 && text.substr(p, 5) == "/Form") return true;
    }
    if (seen) return false;
    return std::nullopt;
}

} // namespace

// True when BT or Do stands alone between delimiters or at an end of the data: "q BT /F1" passes,
// "xBT" does not. Strings and comments are not skipped, so a match inside one also gives true.
bool content_may_have_text(ByteView b) {
    const size_t n = b.size();
    if (n < 2) return false;
    for (size_t i = 0; i < n;) {
        const uint8_t* hit = nullptr;
        for (size_t k = i; k < n; ++k)
            if (b[k] == 'B' || b[k] == 'D') {
                hit = &b[k];
                break;
            }
        if (!hit) return false;
        const size_t c = size_t(hit - b.data());
        if (c + 1 >= n) return false;
        const bool candidate = (b[c] == 'B' && b[c + 1] == 'T') || (b[c] == 'D' && b[c + 1] == 'o');
        if (candidate) {
            const bool before = c == 0 || is_delimiter(b[c - 1]);
            const bool after = c + 2 >= n || is_delimiter(b[c + 2]);
            if (before && after) return true;
        }
        if (c + 2 >= n) return false;
        // Advances by one byte, not two, because the byte after a failed match may itself begin an
        // operator.
        i = c + 1;
    }
    return false;
}

bool PdfDocument::resources_cannot_have_text(const Dictionary& page) const {
    const Object* res_value = page.empty() ? nullptr : page.get("Resources");
    if (!res_value) return true;
    Object res;
    if (const auto r = res_value->as_reference()) {
        auto loaded = load_object(*r);
        // Resources that cannot be loaded rule nothing out, so the answer is false; missing or
        // empty ones give true.
        if (!loaded) return false;
        res = std::move(*loaded);
    } else {
        res = *res_value;
    }
    const Dictionary* rd = res.as_dict();
    if (!rd) return false;
    if (rd->empty()) return true;

    if (const Object* f = rd->get("Font"); f && loaded_nonempty_dict(*this, *f)) return false;
    if (const Object* x = rd->get("XObject")) {
        if (const auto xobjects = loaded_nonempty_dict(*this, *x)) {
            for (const auto& [name, value] : *xobjects->as_dict()) {
                if (const auto r = value.as_reference()) {
                    if (is_form_xobject(*r)) return false;
                } else if (const Dictionary* d = value.as_dict()) {
                    const std::string* sub = d->get_name("Subtype");
                    if (sub && *sub == "Form") return false;
                }
            }
        }
    }
    return true;
}

bool PdfDocument::is_form_xobject(ObjectRef ref) const {
    if (non_form_xobjects.lock()->contains(ref)) return false;
    std::optional<Object> cached;
    {
        // The object is copied so that the cache lock is gone before the non-form set is locked
        // below.
        auto cache = object_cache.lock();
        if (const Object* o = cache->get(ref)) cached = *o;
    }
    if (cached) {
        const Dictionary* d = cached->as_dict();
        const std::string* sub = d && !d->empty() ? d->get_name("Subtype") : nullptr;
        if (sub && *sub == "Form") return true;
        non_form_xobjects.lock()->insert(ref);
        return false;
    }
    const XrefEntry* entry = xref_.get(ref.id);
    // Only an uncompressed object in use has its own header at a file offset. Others are taken for
    // forms without being read.
    if (!entry || !entry->in_use || entry->entry_type != XrefEntryType::Uncompressed) return true;

    std::array<uint8_t, 1024> buf{};
    size_t got = 0;
    if (const auto mem = memory_bytes()) {
        // An offset past the end leaves `got` at 0, which the length test below turns into true.
        if (entry->offset < mem->size()) {
            got = std::min<uint64_t>(buf.size(), mem->size() - entry->offset);
            std::memcpy(buf.data(), mem->data() + entry->offset, got);
        }
    } else {
        // The lock spans both seek and read, so no other thread can move the shared position
        // between them.
        auto src = source.lock();
        if (!src->seek(SeekPos::at(entry->offset))) return true;
        auto n = src->read(buf);
        if (!n) return true;
        got = size_t(*n);
    }
    if (got < 8) return true;
    const std::optional<bool> form = subtype_in_header(ByteView(buf.data(), got));
    // An open answer counts as a form and is not remembered; only a definite other subtype is
    // stored.
    if (form.value_or(true)) return true;
    non_form_xobjects.lock()->insert(ref);
    return false;
}

} // namespace pdf_kiln
