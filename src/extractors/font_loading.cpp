// Font loading for extraction: the fonts a content stream may select with Tf, built from a
// resource dictionary's /Font entries. Whole font sets are cached per document by the /Font
// object, by its names and references, and by its names confirmed by the fonts' contents;
// single fonts per document by reference and by fingerprint; fonts that are not specific to
// one document are shared across documents.
#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "document/document.hpp"
#include "document/font_fingerprint.hpp"
#include "document/load_scope.hpp"
#include "document/shared_font_cache.hpp"
#include "extractors/text.hpp"
#include "extractors/truetype_cmap_sharing.hpp"
#include "fonts/font_dict.hpp"
#include "log.hpp"

namespace pdf_kiln::extractors {

namespace {

constexpr std::string_view kTarget = "pdf_kiln::document";

using Entries = std::vector<const Dictionary::Entry*>;

Entries sorted_entries(const Dictionary& d) {
    Entries out;
    out.reserve(d.size());
    for (const auto& e : d) out.push_back(&e);
    std::sort(out.begin(), out.end(), [](const auto* a, const auto* b) {
        return std::string_view(a->first) < std::string_view(b->first);
    });
    return out;
}

// The names and references of a /Font dictionary. An inline font dictionary contributes its
// content as well: two pages whose /Font dictionaries hold different inline fonts under the
// same names must not receive one another's fonts.
uint64_t layout_hash(const Entries& entries) {
    util::SipHash13 h;
    for (const auto* e : entries) {
        hash_name(h, e->first);
        if (const auto r = e->second.as_reference()) {
            h.write_u32(r->id);
            h.write_u16(r->gen);
        } else {
            hash_object(e->second, h);
        }
    }
    return h.finish();
}

uint64_t names_hash(const Entries& entries) {
    util::SipHash13 h;
    h.write_u64(entries.size());
    for (const auto* e : entries) hash_name(h, e->first);
    return h.finish();
}

uint64_t content_hash(const PdfDocument& doc, const Entries& entries) {
    util::SipHash13 h;
    for (const auto* e : entries) {
        const auto r = e->second.as_reference();
        if (!r) {
            // Inline fonts count by their content, like the layout hash.
            hash_name(h, e->first);
            hash_object(e->second, h);
            continue;
        }
        if (const auto fp = doc.font_fingerprint_for(*r)) {
            hash_name(h, e->first);
            h.write_u64(*fp);
        }
    }
    return h.finish();
}

void install(TextExtractor& ex, const FontSet& set) {
    for (const auto& [name, font] : set.fonts) ex.insert_font(name, font);
    share_truetype_cmaps(ex);
}

void report_failure(std::string_view name, const PdfError& error) {
    log::error(kTarget,
               "Failed to load font '{}': {}. Text using this font will use fallback encoding.",
               name, error);
}

// The per-font steps for a referenced font. Gives whether the font came from `font_cache`.
Result<bool> resolve_referenced_font(TextExtractor& ex, const PdfDocument& doc,
                                     const std::string& name, ObjectRef ref) {
    DocumentFontCaches& caches = doc.font_caches;
    if (auto hit = caches.font_cache.lock()->get(ref)) {
        ex.insert_font(name, std::move(*hit));
        return true;
    }
    auto loaded = doc.load_object(ref);
    if (!loaded) return fail(std::move(loaded.error()));
    // A font is read once (the caches below keep what was built from it): its program, maps and
    // descriptor, kept in the object cache too, would hold every embedded font's bytes twice.
    const ObjectCacheBypass read_once;
    // The fingerprint reads the font's objects and the record reads them again.
    const ObjectReadMemo read_twice(doc);
    const uint64_t fingerprint = font_fingerprint(doc, *loaded);
    caches.font_fingerprints.lock()->insert_or_assign(ref, fingerprint);
    const bool document_only = is_document_only_font(*loaded);

    if (auto hit = caches.fonts_by_fingerprint.lock()->get(fingerprint)) {
        caches.font_cache.lock()->insert(ref, *hit);
        ex.insert_font(name, std::move(*hit));
        return false;
    }
    if (!document_only) {
        if (SharedFont shared = SharedFontCache::get(fingerprint)) {
            caches.fonts_by_fingerprint.lock()->insert(fingerprint, shared);
            caches.font_cache.lock()->insert(ref, shared);
            ex.insert_font(name, std::move(shared));
            return false;
        }
    }
    auto built = fonts::FontInfo::from_dict(*loaded, doc);
    if (!built) {
        report_failure(name, built.error());
        return false;
    }
    caches.fonts_built.fetch_add(1, std::memory_order_relaxed);
    SharedFont font = std::make_shared<const fonts::FontInfo>(std::move(*built));
    if (!document_only) SharedFontCache::insert(fingerprint, font);
    caches.fonts_by_fingerprint.lock()->insert(fingerprint, font);
    caches.font_cache.lock()->insert(ref, font);
    ex.insert_font(name, std::move(font));
    return false;
}

} // namespace

FontSet TextExtractor::loaded_fonts() const {
    FontSet set;
    set.fonts.reserve(fonts.size());
    for (const auto& [name, font] : fonts) set.fonts.emplace_back(name, font);
    return set;
}

Status TextExtractor::load_fonts(const Object& resources_value) {
    if (!document) return {};
    const PdfDocument& doc = *document;
    DocumentFontCaches& caches = doc.font_caches;

    Object res;
    if (const auto r = resources_value.as_reference()) {
        auto loaded = doc.load_object(*r);
        if (!loaded) return fail(std::move(loaded.error()));
        res = std::move(*loaded);
    } else {
        res = resources_value.clone();
    }
    const Dictionary* rd = res.as_dict();
    if (!rd) {
        log::warn(kTarget, "Resources is not a dictionary (type: {}), treating as empty",
                  res.type_name());
        return {};
    }
    const Object* font_value = rd->get("Font");
    if (!font_value) return {};

    Object font_obj;
    const std::optional<ObjectRef> font_ref = font_value->as_reference();
    if (font_ref) {
        auto loaded = doc.load_object(*font_ref);
        if (!loaded) return fail(std::move(loaded.error()));
        if (auto hit = caches.font_sets_by_ref.lock()->get(*font_ref)) {
            install(*this, **hit);
            return {};
        }
        font_obj = std::move(*loaded);
    } else {
        font_obj = font_value->clone();
    }
    const Dictionary* fd = font_obj.as_dict();
    if (!fd) return {};

    const Entries entries = sorted_entries(*fd);
    const uint64_t layout = layout_hash(entries);
    if (auto hit = caches.font_sets_by_layout.lock()->get(layout)) {
        install(*this, **hit);
        return {};
    }
    const uint64_t names = names_hash(entries);
    if (auto hit = caches.font_sets_by_names.lock()->get(names)) {
        if (hit->content_hash == content_hash(doc, entries)) {
            install(*this, *hit->set);
            return {};
        }
    }

    std::unordered_set<std::string> prior;
    prior.reserve(fonts.size());
    for (const auto& [name, font] : fonts) prior.insert(name);

    bool built_or_fingerprinted = false;
    for (const auto* e : entries) {
        const std::string& name = e->first;
        if (const auto r = e->second.as_reference()) {
            auto from_font_cache = resolve_referenced_font(*this, doc, name, *r);
            if (!from_font_cache) return fail(std::move(from_font_cache.error()));
            built_or_fingerprinted = built_or_fingerprinted || !*from_font_cache;
            continue;
        }
        // An inline font dictionary belongs to its resource dictionary alone.
        built_or_fingerprinted = true;
        auto built = fonts::FontInfo::from_dict(e->second, doc);
        if (!built) {
            report_failure(name, built.error());
            continue;
        }
        caches.fonts_built.fetch_add(1, std::memory_order_relaxed);
        add_font(name, std::move(*built));
    }

    share_truetype_cmaps(*this);

    FontSet all = loaded_fonts();
    auto shared_all = std::make_shared<const FontSet>(all);
    if (font_ref) caches.font_sets_by_ref.lock()->insert(*font_ref, shared_all);
    caches.font_sets_by_layout.lock()->insert(layout, shared_all);

    if (built_or_fingerprinted) {
        FontSet added;
        for (auto& pair : all.fonts)
            if (!prior.contains(pair.first)) added.fonts.push_back(std::move(pair));
        caches.font_sets_by_names.lock()->insert(
            names, NamedFontSet{std::make_shared<const FontSet>(std::move(added)),
                                content_hash(doc, entries)});
    }
    return {};
}

} // namespace pdf_kiln::extractors
