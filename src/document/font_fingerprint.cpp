#include "document/font_fingerprint.hpp"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "document/document.hpp"

namespace pdf_kiln {

namespace {

// Nested arrays and dictionaries are hashed this deep; a deeper value writes a marker only,
// so a hostile nesting cannot exhaust the stack.
constexpr int kMaxHashDepth = 64;

void write_bytes(util::SipHash13& h, ByteView bytes) {
    h.write_u64(bytes.size());
    h.write(bytes);
}

void write_bytes(util::SipHash13& h, std::string_view s) {
    write_bytes(h, as_bytes(s));
}

void write_ref(util::SipHash13& h, ObjectRef r) {
    h.write_u32(r.id);
    h.write_u16(r.gen);
}

void write_i64(util::SipHash13& h, int64_t v) {
    h.write_u64(static_cast<uint64_t>(v));
}

void write_f64(util::SipHash13& h, double v) {
    uint64_t bits;
    static_assert(sizeof bits == sizeof v);
    std::memcpy(&bits, &v, sizeof bits);
    h.write_u64(bits);
}

// A direct value copied, a reference loaded; nothing when the load fails.
std::optional<Object> resolve(const PdfDocument& doc, const Object& value) {
    if (const auto r = value.as_reference()) {
        auto loaded = doc.load_object(*r);
        if (!loaded) return std::nullopt;
        return std::move(*loaded);
    }
    return value;
}

const Dictionary* nonempty_dict(const Object& o) {
    const Dictionary* d = o.as_dict();
    return d && !d->empty() ? d : nullptr;
}

// Keys in ascending byte order, a prefix before the keys it begins.
std::vector<const Dictionary::Entry*> sorted_entries(const Dictionary& d) {
    std::vector<const Dictionary::Entry*> out;
    out.reserve(d.size());
    for (const auto& e : d) out.push_back(&e);
    std::sort(out.begin(), out.end(), [](const auto* a, const auto* b) {
        return std::string_view(a->first) < std::string_view(b->first);
    });
    return out;
}

void hash_object_at(const Object& o, util::SipHash13& h, int depth);

void hash_dictionary_body(const Dictionary& d, util::SipHash13& h, int depth) {
    h.write_u64(d.size());
    for (const auto* e : sorted_entries(d)) {
        hash_name(h, e->first);
        hash_object_at(e->second, h, depth + 1);
    }
}

void hash_object_at(const Object& o, util::SipHash13& h, int depth) {
    if (depth > kMaxHashDepth) {
        h.write_u8(0xFE);
        return;
    }
    switch (o.kind()) {
    case ObjectKind::Null: h.write_u8(0); break;
    case ObjectKind::Boolean:
        h.write_u8(1);
        h.write_u8(o.as_bool().value_or(false) ? 1 : 0);
        break;
    case ObjectKind::Integer:
        h.write_u8(2);
        write_i64(h, *o.as_integer());
        break;
    case ObjectKind::Real:
        h.write_u8(3);
        write_f64(h, *o.as_number());
        break;
    case ObjectKind::String:
        h.write_u8(4);
        write_bytes(h, ByteView(*o.as_string()));
        break;
    case ObjectKind::Name:
        h.write_u8(5);
        hash_name(h, *o.as_name());
        break;
    case ObjectKind::Array: {
        const Array& a = *o.as_array();
        h.write_u8(6);
        h.write_u64(a.size());
        for (const Object& e : a) hash_object_at(e, h, depth + 1);
        break;
    }
    case ObjectKind::Dictionary:
        h.write_u8(7);
        hash_dictionary_body(*o.as_dict(), h, depth);
        break;
    case ObjectKind::Reference:
        h.write_u8(8);
        write_ref(h, *o.as_reference());
        break;
    case ObjectKind::Stream:
        h.write_u8(9);
        hash_dictionary_body(*o.as_dict(), h, depth);
        break;
    }
}

// The dictionary entries of the first stage, which need nothing loaded.
uint64_t stage_one(const Dictionary* d) {
    util::SipHash13 h;
    if (!d) return h.finish();
    if (const std::string* n = d->get_name("BaseFont")) {
        h.write_u8(1);
        hash_name(h, *n);
    }
    if (const std::string* n = d->get_name("Subtype")) {
        h.write_u8(2);
        hash_name(h, *n);
    }
    if (const Object* e = d->get("Encoding")) {
        h.write_u8(3);
        if (const std::string* n = e->as_name())
            hash_name(h, *n);
        else if (e->is_dictionary())
            write_bytes(h, std::string_view("enc_dict"));
        else if (e->is_reference())
            write_bytes(h, std::string_view("enc_ref"));
    }
    if (const Object* t = d->get("ToUnicode")) {
        h.write_u8(4);
        if (const auto r = t->as_reference()) write_ref(h, *r);
    }
    if (d->contains("FontDescriptor")) h.write_u8(5);
    if (const Array* a = d->get_array("DescendantFonts")) {
        h.write_u8(6);
        for (const Object& e : *a)
            if (const auto r = e.as_reference()) write_ref(h, *r);
    }
    if (const auto v = d->get_integer("FirstChar")) {
        h.write_u8(7);
        write_i64(h, *v);
    }
    if (const auto v = d->get_integer("LastChar")) {
        h.write_u8(8);
        write_i64(h, *v);
    }
    if (const Array* a = d->get_array("Widths")) {
        h.write_u8(9);
        h.write_u64(a->size());
        for (const Object& e : *a) {
            if (const auto i = e.as_integer())
                write_i64(h, *i);
            else if (e.kind() == ObjectKind::Real)
                write_f64(h, *e.as_number());
            else
                h.write_u8(0);
        }
    }
    if (const auto v = d->get_integer("DW")) {
        h.write_u8(10);
        write_i64(h, *v);
    }
    return h.finish();
}

// A value with the objects its references name: what the font record reads through them
// counts, not their numbers (which differ between documents). Streams count by their
// dictionary and stored bytes. Loads stop after a budget, then references count as such.
class DeepHash {
public:
    DeepHash(const PdfDocument& doc, util::SipHash13& h) : doc_(doc), h_(h) {}

    void value(const Object& o, int depth = 0) {
        if (depth > kMaxHashDepth) {
            h_.write_u8(0xFE);
            return;
        }
        switch (o.kind()) {
        case ObjectKind::Array: {
            const Array& a = *o.as_array();
            h_.write_u8(6);
            h_.write_u64(a.size());
            for (const Object& e : a) value(e, depth + 1);
            break;
        }
        case ObjectKind::Dictionary:
            h_.write_u8(7);
            dictionary(*o.as_dict(), depth, {});
            break;
        case ObjectKind::Stream: {
            h_.write_u8(9);
            dictionary(*o.as_dict(), depth, {});
            const Stream* s = o.as_stream();
            write_bytes(h_, s->data ? ByteView(*s->data) : ByteView());
            break;
        }
        case ObjectKind::Reference: {
            if (loads_left_ == 0) {
                hash_object_at(o, h_, depth);
                break;
            }
            --loads_left_;
            const std::optional<Object> loaded = resolve(doc_, o);
            h_.write_u8(10);
            if (loaded)
                value(*loaded, depth + 1);
            else
                h_.write_u8(0xFD);
            break;
        }
        default: hash_object_at(o, h_, depth); break;
        }
    }

    // The entries of a dictionary in key order; the values of the `programs` keys count by
    // their stream dictionary only, their bytes being hashed on their own.
    void dictionary(const Dictionary& d, int depth, std::span<const std::string_view> programs) {
        h_.write_u64(d.size());
        for (const auto* e : sorted_entries(d)) {
            hash_name(h_, e->first);
            const bool program = std::find(programs.begin(), programs.end(),
                                           std::string_view(e->first)) != programs.end();
            if (!program) {
                value(e->second, depth + 1);
                continue;
            }
            const std::optional<Object> file = resolve(doc_, e->second);
            if (file && file->as_dict()) dictionary(*file->as_dict(), depth + 1, {});
        }
    }

private:
    static constexpr int kMaxLoads = 256;
    const PdfDocument& doc_;
    util::SipHash13& h_;
    int loads_left_ = kMaxLoads;
};

constexpr std::string_view kProgramKeys[] = {"FontFile", "FontFile2", "FontFile3"};

// Every entry of a font descriptor: flags, metrics and names decide widths, the encoding
// chosen and the style; the programs count by their stream dictionaries here (filters, lengths)
// and by their bytes through hash_font_files.
void hash_descriptor_entries(const PdfDocument& doc, const Object& value, uint8_t tag,
                             util::SipHash13& h) {
    const std::optional<Object> descriptor = resolve(doc, value);
    const Dictionary* d = descriptor ? nonempty_dict(*descriptor) : nullptr;
    if (!d) return;
    h.write_u8(tag);
    DeepHash(doc, h).dictionary(*d, 0, kProgramKeys);
}

void hash_descendant(const PdfDocument& doc, const Dictionary& cid, util::SipHash13& h) {
    static constexpr std::pair<uint8_t, std::string_view> kObjects[] = {
        {12, "DW"}, {13, "DW2"}, {14, "W"}, {15, "W2"}, {16, "CIDSystemInfo"}, {19, "Subtype"}};
    for (const auto& [tag, key] : kObjects) {
        if (const Object* v = cid.get(key)) {
            h.write_u8(tag);
            hash_object(*v, h);
        }
    }
    if (const Object* fd = cid.get("FontDescriptor"))
        if (auto descriptor = resolve(doc, *fd)) hash_font_files(doc, *descriptor, 20, h);
    if (const Object* map = cid.get("CIDToGIDMap"); map && !map->as_name()) {
        h.write_u8(21);
        hash_stream_bytes(doc, *map, h);
    }
    // What the entries above only point at (a /W array or system info given by reference),
    // and the descendant's own descriptor entries (its ascent and descent).
    for (const std::string_view key : {"DW", "DW2", "W", "W2", "CIDSystemInfo"}) {
        if (const Object* v = cid.get(key); v && v->is_reference()) {
            h.write_u8(24);
            hash_name(h, key);
            DeepHash(doc, h).value(*v);
        }
    }
    if (const Object* fd = cid.get("FontDescriptor")) hash_descriptor_entries(doc, *fd, 25, h);
}

} // namespace

void hash_name(util::SipHash13& h, std::string_view name) {
    h.write(name);
    h.write_u8(0xFF);
}

void hash_object(const Object& object, util::SipHash13& h) {
    hash_object_at(object, h, 0);
}

void hash_stream_bytes(const PdfDocument& doc, const Object& value, util::SipHash13& h) {
    const std::optional<Object> resolved = resolve(doc, value);
    if (!resolved) return;
    const Stream* s = resolved->as_stream();
    if (!s) return;
    const ByteView data = s->data ? ByteView(*s->data) : ByteView();
    h.write_u64(data.size());
    write_bytes(h, data);
}

void hash_font_files(const PdfDocument& doc, const Object& descriptor, uint8_t tag,
                     util::SipHash13& h) {
    const Dictionary* d = nonempty_dict(descriptor);
    if (!d) return;
    static constexpr std::string_view kFiles[] = {"FontFile", "FontFile2", "FontFile3"};
    for (uint8_t kind = 0; kind < 3; ++kind) {
        const Object* file = d->get(kFiles[kind]);
        if (!file) continue;
        h.write_u8(tag);
        h.write_u8(kind);
        hash_stream_bytes(doc, *file, h);
    }
}

uint64_t font_fingerprint(const PdfDocument& doc, const Object& font) {
    const Dictionary* d = nonempty_dict(font);
    util::SipHash13 h;
    h.write_u64(stage_one(d));
    if (!d) return h.finish();

    if (const Object* t = d->get("ToUnicode")) {
        h.write_u8(17);
        hash_stream_bytes(doc, *t, h);
    }
    if (const Object* fd = d->get("FontDescriptor"))
        if (auto descriptor = resolve(doc, *fd)) hash_font_files(doc, *descriptor, 18, h);

    // The descendant array, also when it is given through a reference: two composite fonts
    // whose descendants differ are different fonts.
    if (const Object* df = d->get("DescendantFonts")) {
        const std::optional<Object> array =
            df->is_reference() ? resolve(doc, *df) : std::optional<Object>(*df);
        if (const Array* a = array ? array->as_array() : nullptr) {
            h.write_u8(11);
            for (const Object& e : *a) {
                if (!e.is_dictionary() && !e.is_reference()) continue;
                const std::optional<Object> cid = resolve(doc, e);
                if (const Dictionary* cd = cid ? nonempty_dict(*cid) : nullptr)
                    hash_descendant(doc, *cd, h);
            }
        }
    }

    // What the dictionary only points at: an /Encoding dictionary (its /Differences decide the
    // text of every code) and /Widths through a reference. Fonts that differ there must not be
    // served one for the other, least of all from the cache shared between documents.
    if (const Object* e = d->get("Encoding"); e && (e->is_dictionary() || e->is_reference())) {
        if (const std::optional<Object> enc = resolve(doc, *e)) {
            h.write_u8(22);
            DeepHash(doc, h).value(*enc);
        }
    }
    if (const Object* w = d->get("Widths"); w && w->is_reference()) {
        if (const std::optional<Object> widths = resolve(doc, *w)) {
            h.write_u8(23);
            DeepHash(doc, h).value(*widths);
        }
    }
    // The descriptor's own entries, and the font matrix of a Type 3 font: the record reads
    // them (flags, ascent and descent, weight, the glyph scale).
    if (const Object* fd = d->get("FontDescriptor")) hash_descriptor_entries(doc, *fd, 26, h);
    if (const Object* m = d->get("FontMatrix")) {
        h.write_u8(27);
        DeepHash(doc, h).value(*m);
    }
    return h.finish();
}

bool is_document_only_font(const Object& font) {
    const Dictionary* d = font.as_dict();
    if (!d) return false;
    if (d->empty()) return true;
    if (const std::string* sub = d->get_name("Subtype"); sub && *sub == "Type3") return true;
    const std::string* base = d->get_name("BaseFont");
    if (!base) return true;
    const std::string& n = *base;
    if (n.size() >= 8 && n[6] == '+' &&
        std::all_of(n.begin(), n.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; }))
        return true;
    return false;
}

std::optional<uint64_t> PdfDocument::font_fingerprint_for(ObjectRef ref) const {
    if (auto memo = font_caches.font_fingerprints.lock(); memo->contains(ref)) return memo->at(ref);
    auto loaded = load_object(ref);
    if (!loaded) return std::nullopt;
    const uint64_t fp = font_fingerprint(*this, *loaded);
    font_caches.font_fingerprints.lock()->insert_or_assign(ref, fp);
    return fp;
}

} // namespace pdf_kiln
