#include "rendering/fallback_fonts.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <tuple>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "compliance/pdfa_font_program.hpp"
#include "log.hpp"
#include "rendering/face_outlines.hpp"
#include "rendering/libfontconfig.hpp"
#include "rendering/text_rasterizer.hpp"

namespace pdf_kiln::rendering {

namespace {

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

bool has(std::string_view s, std::string_view needle) {
    return s.find(needle) != std::string_view::npos;
}

// Face ids are unique across databases, so the process-wide caches never mix two of them.
std::atomic<uint32_t> next_face_serial{1};

std::mutex& fontconfig_mutex() {
    static std::mutex m;
    return m;
}

// The helpers below run only once fontconfig is loaded.
uint16_t css_weight(int fc_weight) {
    const double ot = libfontconfig()->FcWeightToOpenTypeDouble(double(fc_weight));
    if (!(ot > 0)) return 400;
    return uint16_t(std::clamp(ot, 1.0, 1000.0));
}

std::vector<FontDatabase::Face> faces_of(FcFontSet* set) {
    std::vector<FontDatabase::Face> out;
    if (!set) return out;
    for (int i = 0; i < set->nfont; ++i) {
        FcPattern* p = set->fonts[i];
        FcChar8* file = nullptr;
        FcBool outline = FcFalse;
        if (libfontconfig()->FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch || !file)
            continue;
        if (libfontconfig()->FcPatternGetBool(p, FC_OUTLINE, 0, &outline) == FcResultMatch &&
            !outline)
            continue;
        FontDatabase::Face f;
        f.path = reinterpret_cast<const char*>(file);
        int index = 0, weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
        libfontconfig()->FcPatternGetInteger(p, FC_INDEX, 0, &index);
        libfontconfig()->FcPatternGetInteger(p, FC_WEIGHT, 0, &weight);
        libfontconfig()->FcPatternGetInteger(p, FC_SLANT, 0, &slant);
        if (index < 0 || (index >> 16) != 0) continue; // named instances of variable fonts
        f.index = uint32_t(index);
        f.weight = css_weight(weight);
        f.italic = slant != FC_SLANT_ROMAN;
        FcChar8* fam = nullptr;
        for (int k = 0; libfontconfig()->FcPatternGetString(p, FC_FAMILY, k, &fam) == FcResultMatch;
             ++k)
            f.families.push_back(ascii_lower(reinterpret_cast<const char*>(fam)));
        if (!f.families.empty()) out.push_back(std::move(f));
    }
    return out;
}

// The families that the font configuration puts after a name, in its order (the name itself
// excluded): with `strong_only`, only those it binds strongly (its metric-compatible aliases);
// else also the weak ones, down to the generic family's faces, as a match on the name would.
// A configuration lists a few dozen families after a name; more are not looked at.
constexpr size_t kMaxConfiguredAliases = 64;

std::vector<std::string> configured_aliases(const std::string& name, bool strong_only) {
    std::vector<std::string> out;
    if (!libfontconfig()) return out; // no configuration to ask (warned when the list was read)
    std::lock_guard lock(fontconfig_mutex());
    FcPattern* p = libfontconfig()->FcPatternCreate();
    libfontconfig()->FcPatternAddString(p, FC_FAMILY,
                                        reinterpret_cast<const FcChar8*>(name.c_str()));
    libfontconfig()->FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcValue v;
    FcValueBinding binding;
    for (int k = 1;
         libfontconfig()->FcPatternGetWithBinding(p, FC_FAMILY, k, &v, &binding) == FcResultMatch;
         ++k) {
        if (strong_only && binding != FcValueBindingStrong) break;
        if (out.size() >= kMaxConfiguredAliases) break;
        if (v.type == FcTypeString)
            out.push_back(ascii_lower(reinterpret_cast<const char*>(v.u.s)));
    }
    libfontconfig()->FcPatternDestroy(p);
    return out;
}

struct SelectCache {
    std::mutex mutex;
    std::map<std::pair<uint32_t, std::string>, std::optional<FallbackFace>, std::less<>> entries;
};
SelectCache& select_cache() {
    static SelectCache c;
    return c;
}
// Names kept per process; hostile documents could otherwise grow the table with every name.
constexpr size_t kMaxCachedNames = 4096;

// A face's bytes: each name a document asks for may query the same face, which is read once.
struct FaceBytesCache {
    std::mutex mutex;
    std::map<FaceId, std::pair<SharedBytes, uint32_t>> entries;
};
FaceBytesCache& face_bytes_cache() {
    static FaceBytesCache c;
    return c;
}

struct LoadedFaceCache {
    std::mutex mutex;
    std::map<std::pair<FaceId, uint32_t>, SharedGlyphFace> entries;
};
LoadedFaceCache& loaded_face_cache() {
    static LoadedFaceCache c;
    return c;
}

std::optional<SharedBytes> read_mapped(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size <= 0) {
        ::close(fd);
        return std::nullopt;
    }
    const size_t len = size_t(st.st_size);
    void* map = ::mmap(nullptr, len, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return std::nullopt;
    const auto* p = static_cast<const uint8_t*>(map);
    SharedBytes copy = make_shared_bytes(Bytes(p, p + len));
    ::munmap(map, len);
    return copy;
}

} // namespace

FontDatabase::FontDatabase(std::vector<Face> faces, bool use_system_aliases)
    : aliases_(use_system_aliases) {
    std::call_once(once_, [&] {
        loaded_.faces = std::move(faces);
        loaded_.serial = next_face_serial.fetch_add(uint32_t(loaded_.faces.size()) + 1);
    });
}

FontDatabase::FontDatabase(std::function<std::vector<Face>()> list, bool use_system_aliases)
    : list_(std::move(list)), aliases_(use_system_aliases) {}

const FontDatabase::Loaded& FontDatabase::loaded() const {
    std::call_once(once_, [&] {
        if (list_) loaded_.faces = list_();
        list_ = nullptr;
        loaded_.serial = next_face_serial.fetch_add(uint32_t(loaded_.faces.size()) + 1);
    });
    return loaded_;
}

std::shared_ptr<const FontDatabase> FontDatabase::system() {
    static std::shared_ptr<const FontDatabase> db = std::make_shared<const FontDatabase>(
        std::function<std::vector<Face>()>([] {
            const Libfontconfig* const fc = libfontconfig();
            if (!fc) {
                log::warn(kTextRasterizerTarget,
                          "{}: no installed font stands in for a missing one",
                          kLibfontconfigUnavailable);
                return std::vector<Face>{};
            }
            std::lock_guard lock(fontconfig_mutex());
            fc->FcInit();
            FcPattern* all = fc->FcPatternCreate();
            FcObjectSet* os = fc->FcObjectSetBuild(FC_FAMILY, FC_FILE, FC_INDEX, FC_WEIGHT,
                                                   FC_SLANT, FC_OUTLINE, nullptr);
            FcFontSet* set = fc->FcFontList(nullptr, all, os);
            auto faces = faces_of(set);
            if (set) fc->FcFontSetDestroy(set);
            fc->FcObjectSetDestroy(os);
            fc->FcPatternDestroy(all);
            // Sorted by path and index, so that the choice among equal faces is repeatable.
            std::sort(faces.begin(), faces.end(), [](const Face& a, const Face& b) {
                return std::tie(a.path, a.index) < std::tie(b.path, b.index);
            });
            return faces;
        }),
        true);
    return db;
}

std::shared_ptr<const FontDatabase>
FontDatabase::from_files(const std::vector<std::string>& paths) {
    std::vector<Face> faces;
    const Libfontconfig* const fc = libfontconfig();
    if (!fc) return std::make_shared<const FontDatabase>(std::move(faces), false);
    std::lock_guard lock(fontconfig_mutex());
    fc->FcInit();
    for (const auto& path : paths) {
        FcFontSet* set = fc->FcFontSetCreate();
        fc->FcFileScan(set, nullptr, nullptr, nullptr,
                       reinterpret_cast<const FcChar8*>(path.c_str()), FcTrue);
        auto more = faces_of(set);
        fc->FcFontSetDestroy(set);
        faces.insert(faces.end(), more.begin(), more.end());
    }
    return std::make_shared<const FontDatabase>(std::move(faces), false);
}

std::optional<FaceId> FontDatabase::best_of_family(std::string_view lower, uint16_t weight,
                                                   bool italic) const {
    // Closest face: the wanted style first, then the weight as CSS font matching orders it
    // (for 400: 400, 500, lighter ones descending, heavier ones ascending; for 700: heavier
    // ones ascending, then lighter ones descending).
    const auto& [faces, first_id] = loaded();
    std::optional<size_t> best;
    auto rank = [&](const Face& f) {
        const int style = f.italic == italic ? 0 : 1;
        int w;
        if (weight <= 500) {
            if (f.weight == weight)
                w = 0;
            else if (weight == 400 && f.weight == 500)
                w = 1;
            else if (f.weight < weight)
                w = 2 + (weight - f.weight);
            else
                w = 2000 + f.weight;
        } else {
            w = f.weight >= weight ? f.weight - weight : 2000 + (weight - f.weight);
        }
        return style * 100000 + w;
    };
    for (size_t i = 0; i < faces.size(); ++i) {
        const Face& f = faces[i];
        if (std::find(f.families.begin(), f.families.end(), lower) == f.families.end()) continue;
        if (!best || rank(f) < rank(faces[*best])) best = i;
    }
    if (!best) return std::nullopt;
    return FaceId{first_id + uint32_t(*best), faces[*best].index};
}

std::optional<FaceId> FontDatabase::resolve_named(const std::string& name, uint16_t weight,
                                                  bool italic) const {
    const std::string lower = ascii_lower(name);
    if (auto id = best_of_family(lower, weight, italic)) return id;
    if (aliases_)
        for (const auto& alias : configured_aliases(name, true))
            if (auto id = best_of_family(alias, weight, italic)) return id;
    const size_t cut = name.find_first_of("-,");
    if (cut != std::string::npos && cut > 0)
        return resolve_named(name.substr(0, cut), weight, italic);
    return std::nullopt;
}

std::optional<FaceId> FontDatabase::substitute(const std::string& name, uint16_t weight,
                                               bool italic) const {
    if (!aliases_) return std::nullopt;
    for (const auto& alias : configured_aliases(name, false))
        if (auto id = best_of_family(alias, weight, italic)) return id;
    return std::nullopt;
}

std::optional<FaceId> FontDatabase::query(const std::vector<QueryFamily>& families, uint16_t weight,
                                          bool italic) const {
    for (const auto& fam : families) {
        std::optional<FaceId> id;
        switch (fam.kind) {
        case QueryFamily::Kind::Named: id = resolve_named(fam.name, weight, italic); break;
        case QueryFamily::Kind::Serif:
            id = best_of_family("times new roman", weight, italic);
            break;
        case QueryFamily::Kind::SansSerif: id = best_of_family("arial", weight, italic); break;
        }
        if (id) return id;
    }
    return std::nullopt;
}

std::optional<FontDatabase::Source> FontDatabase::source(FaceId id) const {
    const auto& [faces, first_id] = loaded();
    if (id.list < first_id || id.list - first_id >= faces.size()) return std::nullopt;
    const Face& f = faces[id.list - first_id];
    return Source{f.path, f.index};
}

std::string FontDatabase::family(FaceId id) const {
    const auto& [faces, first_id] = loaded();
    if (id.list < first_id || id.list - first_id >= faces.size()) return {};
    return faces[id.list - first_id].families.front();
}

FallbackQuery fallback_candidates(std::string_view name) {
    FallbackQuery q;
    const size_t plus = name.find('+');
    const std::string_view base = plus == std::string_view::npos ? name : name.substr(plus + 1);
    // The Chinese family names, and their UTF-8 bytes misread as Latin-1 (first five bytes).
    static constexpr std::string_view kKai = "\xE6\xA5\xB7\xE4\xBD\x93";
    static constexpr std::string_view kSong = "\xE5\xAE\x8B\xE4\xBD\x93";
    static constexpr std::string_view kHei = "\xE9\xBB\x91\xE4\xBD\x93";
    static constexpr std::string_view kKaiL1 = "\xC3\xA6\xC2\xA5\xC2\xB7\xC3\xA4\xC2\xBD";
    static constexpr std::string_view kSongL1 = "\xC3\xA5\xC2\xAE\xC2\x8B\xC3\xA4\xC2\xBD";
    static constexpr std::string_view kHeiL1 = "\xC3\xA9\xC2\xBB\xC2\x91\xC3\xA4\xC2\xBD";
    const bool kai = has(base, kKai) || has(base, kKaiL1) || has(base, "KaiTi");
    const bool song = has(base, kSong) || has(base, kSongL1) || has(base, "SimSun");
    const bool hei = has(base, kHei) || has(base, kHeiL1) || has(base, "SimHei");
    q.cjk = kai || song || hei || has(base, "GB2312") || has(base, "Identity") ||
            has(base, "FangSong") || name == "F1";
    const std::string primary = kai    ? "KaiTi"
                                : song ? "SimSun"
                                : hei  ? "SimHei"
                                       : std::string(base);

    auto& c = q.candidates;
    c.push_back(primary);
    auto front = [&](std::string_view f) { c.insert(c.begin(), std::string(f)); };
    auto append = [&](std::initializer_list<std::string_view> fs) {
        for (auto f : fs) c.emplace_back(f);
    };
    if (has(base, "URWPalladioL") || has(base, "Palatino")) {
        front("P052");
        append({"Palatino Linotype", "TeX Gyre Pagella"});
    } else if (has(base, "NimbusRomNo9L") || has(base, "NimbusRoman")) {
        front("Nimbus Roman");
        append({"Times New Roman"});
    } else if (has(base, "NimbusSanL") || has(base, "NimbusSans")) {
        front("Nimbus Sans");
        append({"Arial"});
    } else if (has(base, "NimbusMonL") || has(base, "NimbusMono")) {
        front("Nimbus Mono PS");
        append({"Courier New"});
    } else if (has(base, "CMSS") || has(base, "CMR") || has(base, "CMBX")) {
        append({"Latin Modern Roman", "Computer Modern"});
    } else if (has(base, "URWBookmanL") || has(base, "Bookman")) {
        front("Bookman URW");
    } else if (has(base, "CenturySchL") || has(base, "NewCentury")) {
        front("C059");
    } else if (has(base, "URWChanceryL") || has(base, "Chancery")) {
        front("Z003");
    }
    if (q.cjk)
        append({"Noto Sans CJK SC", "Noto Serif CJK SC", "WenQuanYi Micro Hei",
                "Droid Sans Fallback"});
    for (std::string_view marker : {"Roman", "Serif", "Times", "Palladio", "Palatino", "Bookman",
                                    "Garamond", "Century", "Georgia", "CMR", "CMBX", "CMTI"})
        if (has(base, marker)) {
            append({"Times New Roman", "Liberation Serif", "DejaVu Serif"});
            break;
        }
    append({"Arial", "Helvetica", "Liberation Sans", "DejaVu Sans", "Noto Sans", "FreeSans"});
    q.weight = has(name, "Bold") || has(name, "Black") ? 700 : 400;
    q.italic = has(name, "Italic") || has(name, "Oblique");
    return q;
}

std::optional<FallbackFace> select_fallback_font(const FontDb& db, std::string_view name) {
    if (!db) return std::nullopt;
    auto& cache = select_cache();
    {
        std::lock_guard lock(cache.mutex);
        auto it = cache.entries.find(std::pair<uint32_t, std::string>(db->serial(), name));
        if (it != cache.entries.end()) return it->second;
    }
    const FallbackQuery q = fallback_candidates(name);
    std::optional<FallbackFace> result;
    for (const auto& candidate : q.candidates) {
        const auto id = db->query(
            {QueryFamily::named(candidate), QueryFamily::serif(), QueryFamily::sans_serif()},
            q.weight, q.italic);
        if (!id) continue;
        auto bytes = system_face_bytes(*id, db);
        if (!bytes) continue;
        log::debug(kTextRasterizerTarget,
                   "Matched system font for {}: variant={}, index={}, size={} bytes", name,
                   candidate, bytes->second, bytes->first->size());
        result = FallbackFace{*id, bytes->first, bytes->second};
        break;
    }
    if (!result)
        log::debug(kTextRasterizerTarget,
                   "No system font matched for '{}' after trying all fallback variants", name);
    std::lock_guard lock(cache.mutex);
    if (cache.entries.size() < kMaxCachedNames)
        cache.entries.insert_or_assign({db->serial(), std::string(name)}, result);
    return result;
}

std::optional<std::pair<SharedBytes, uint32_t>> system_face_bytes(FaceId id, const FontDb& db) {
    auto& cache = face_bytes_cache();
    {
        std::lock_guard lock(cache.mutex);
        if (auto it = cache.entries.find(id); it != cache.entries.end()) return it->second;
    }
    if (!db) return std::nullopt;
    const auto src = db->source(id);
    if (!src) return std::nullopt;
    auto bytes = read_mapped(src->path);
    // A read that failed may not fail again: it is not kept.
    if (!bytes) return std::nullopt;
    std::pair<SharedBytes, uint32_t> entry{std::move(*bytes), src->index};
    std::lock_guard lock(cache.mutex);
    cache.entries.insert_or_assign(id, entry);
    return entry;
}

SharedGlyphFace load_system_face(FaceId id, const SharedBytes& bytes, uint32_t index) {
    auto& cache = loaded_face_cache();
    {
        std::lock_guard lock(cache.mutex);
        if (auto it = cache.entries.find({id, index}); it != cache.entries.end()) return it->second;
    }
    auto face = GlyphFace::open(bytes, index);
    if (!face) return nullptr;
    std::lock_guard lock(cache.mutex);
    cache.entries.insert_or_assign({id, index}, *face);
    return *face;
}

std::optional<Bytes> face_file_bytes(const std::string& path, uint32_t index) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || bytes.empty()) return std::nullopt;
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), "ttcf", 4) == 0)
        return compliance::standalone_face(bytes, index);
    if (index != 0) return std::nullopt;
    return bytes;
}

std::optional<FallbackFace> dingbats_face(const FontDb& db) {
    if (!db) return std::nullopt;
    const auto id = db->query({QueryFamily::named("D050000L")}, 400, false);
    if (!id) return std::nullopt;
    auto bytes = system_face_bytes(*id, db);
    if (!bytes) return std::nullopt;
    return FallbackFace{*id, bytes->first, bytes->second};
}

std::optional<FallbackFace> cjk_fallback_face(const FontDb& db) {
    static std::once_flag once;
    static std::optional<FallbackFace> face;
    std::call_once(once, [&] {
        if (!db) return;
        for (std::string_view family :
             {"Noto Sans CJK SC", "Noto Serif CJK SC", "Droid Sans Fallback", "SimSun",
              "WenQuanYi Micro Hei", "Noto Sans CJK JP", "Noto Serif CJK JP"}) {
            const auto id = db->query({QueryFamily::named(std::string(family))}, 400, false);
            if (!id) continue;
            auto bytes = system_face_bytes(*id, db);
            if (!bytes) continue;
            log::debug(kTextRasterizerTarget, "CJK fallback: matched '{}', idx={}, size={} bytes",
                       family, bytes->second, bytes->first->size());
            face = FallbackFace{*id, bytes->first, bytes->second};
            return;
        }
        if (const auto id = db->query({QueryFamily::sans_serif()}, 400, false))
            if (auto bytes = system_face_bytes(*id, db))
                face = FallbackFace{*id, bytes->first, bytes->second};
    });
    return face;
}

namespace {

// Characters no installed face draws each cost one fruitless listing; past this many the rest
// are left undrawn without asking.
constexpr size_t kMaxFruitlessListings = 16;

struct CoverCandidate {
    std::string path;
    uint32_t index = 0;
    std::string family;
    uint16_t weight = 400;
    bool italic = false;
    uint32_t size = 0; // how many characters the face draws in all
    std::vector<char32_t> chars;
    std::optional<Bytes> bytes; // the face's bytes, once read to check what it draws
};

// The outline faces of the installed fonts that draw `c`, each with those of `wanted` it draws.
// Only TrueType and OpenType faces are taken, which are what an embedded font can be made of:
// each face of a file or a collection, but not the named instances of a variable face (the
// index's high half), which draw what their face draws. Runs under the fontconfig lock, which
// is held for the listing alone: the faces' files are read without it.
std::vector<CoverCandidate> faces_drawing(const Libfontconfig& fc, char32_t c,
                                          const std::vector<char32_t>& wanted) {
    std::vector<CoverCandidate> out;
    FcPattern* p = fc.FcPatternCreate();
    FcCharSet* one = fc.FcCharSetCreate();
    fc.FcCharSetAddChar(one, FcChar32(c));
    fc.FcPatternAddCharSet(p, FC_CHARSET, one);
    fc.FcPatternAddBool(p, FC_OUTLINE, FcTrue);
    FcObjectSet* os = fc.FcObjectSetBuild(FC_FAMILY, FC_FILE, FC_INDEX, FC_WEIGHT, FC_SLANT,
                                          FC_FONTFORMAT, FC_CHARSET, nullptr);
    FcFontSet* set = fc.FcFontList(nullptr, p, os);
    for (int i = 0; set && i < set->nfont; ++i) {
        FcPattern* f = set->fonts[i];
        FcChar8* file = nullptr;
        FcChar8* format = nullptr;
        FcCharSet* chars = nullptr;
        int index = 0, weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
        if (fc.FcPatternGetString(f, FC_FILE, 0, &file) != FcResultMatch || !file ||
            fc.FcPatternGetCharSet(f, FC_CHARSET, 0, &chars) != FcResultMatch || !chars)
            continue;
        fc.FcPatternGetInteger(f, FC_INDEX, 0, &index);
        if (index < 0 || index > 0xFFFF) continue;
        if (fc.FcPatternGetString(f, FC_FONTFORMAT, 0, &format) != FcResultMatch || !format)
            continue;
        const std::string_view kind = reinterpret_cast<const char*>(format);
        if (kind != "TrueType" && kind != "CFF") continue;
        fc.FcPatternGetInteger(f, FC_WEIGHT, 0, &weight);
        fc.FcPatternGetInteger(f, FC_SLANT, 0, &slant);
        CoverCandidate cand;
        cand.path = reinterpret_cast<const char*>(file);
        cand.index = static_cast<uint32_t>(index);
        FcChar8* fam = nullptr;
        if (fc.FcPatternGetString(f, FC_FAMILY, 0, &fam) == FcResultMatch && fam)
            cand.family = reinterpret_cast<const char*>(fam);
        cand.weight = css_weight(weight);
        cand.italic = slant != FC_SLANT_ROMAN;
        cand.size = fc.FcCharSetCount(chars);
        for (const char32_t w : wanted)
            if (fc.FcCharSetHasChar(chars, FcChar32(w))) cand.chars.push_back(w);
        out.push_back(std::move(cand));
    }
    if (set) fc.FcFontSetDestroy(set);
    fc.FcObjectSetDestroy(os);
    fc.FcPatternDestroy(p); // owns its copy of the character set
    fc.FcCharSetDestroy(one);
    return out;
}

} // namespace

std::vector<CoveringFace> system_faces_covering(std::vector<char32_t> chars, size_t max_faces) {
    std::vector<CoveringFace> out;
    const Libfontconfig* const fc = libfontconfig();
    if (!fc || chars.empty() || max_faces == 0) return out;
    std::sort(chars.begin(), chars.end());
    chars.erase(std::unique(chars.begin(), chars.end()), chars.end());
    {
        std::lock_guard lock(fontconfig_mutex());
        fc->FcInit();
    }
    size_t fruitless = 0;
    while (!chars.empty() && out.size() < max_faces && fruitless < kMaxFruitlessListings) {
        std::vector<CoverCandidate> candidates;
        {
            std::lock_guard lock(fontconfig_mutex());
            candidates = faces_drawing(*fc, chars.front(), chars);
        }
        // The characters of the first one's block of the code space weigh first: a face made
        // for that script beats one that draws a little of every script, which would draw this
        // one worse and take the others from their own faces.
        const char32_t block = chars.front() >> 7;
        auto rank = [block](const CoverCandidate& a) {
            const auto in_block = std::count_if(a.chars.begin(), a.chars.end(),
                                                [&](char32_t c) { return c >> 7 == block; });
            return std::make_tuple(-in_block, a.italic, std::abs(int(a.weight) - 400), a.size,
                                   -int64_t(a.chars.size()), std::cref(a.family), std::cref(a.path),
                                   a.index);
        };
        // The best face by what its character set lists, checked against what it draws; one
        // that lists characters it draws as empty glyphs ranks again by what it draws.
        std::vector<bool> checked(candidates.size());
        auto best = candidates.end();
        for (;;) {
            best =
                std::min_element(candidates.begin(), candidates.end(),
                                 [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
            if (best == candidates.end() || best->chars.empty()) break;
            const auto at = size_t(best - candidates.begin());
            // Only the best face so far keeps its bytes: a script's faces are large, and a
            // search may check several of them.
            for (auto& other : candidates)
                if (&other != &*best) other.bytes.reset();
            if (checked[at]) break;
            checked[at] = true;
            DrawnChars drawn =
                chars_with_outlines(best->path, best->index, best->chars, face_file_bytes);
            best->chars = std::move(drawn.chars);
            // Kept for the caller, who embeds the face: it is read once. A face that draws
            // none of them is never chosen.
            best->bytes = best->chars.empty() ? std::nullopt : std::move(drawn.bytes);
        }
        // A face whose verdicts were all kept, or whose bytes went to a better one since, is
        // read again; what it draws is judged again should the file have been replaced since.
        if (best != candidates.end() && !best->chars.empty() && !best->bytes) {
            DrawnChars drawn = chars_with_outlines(best->path, best->index, best->chars,
                                                   face_file_bytes, /*bytes_wanted=*/true);
            if (!drawn.bytes || drawn.chars.empty()) {
                // Gone or replaced by a face that draws none of them: list the faces again.
                ++fruitless;
                continue;
            }
            best->chars = std::move(drawn.chars);
            best->bytes = std::move(drawn.bytes);
        }
        if (best == candidates.end() || best->chars.empty()) {
            chars.erase(chars.begin()); // no face draws it
            ++fruitless;
            continue;
        }
        std::vector<char32_t> rest;
        std::set_difference(chars.begin(), chars.end(), best->chars.begin(), best->chars.end(),
                            std::back_inserter(rest));
        chars = std::move(rest);
        out.push_back(
            {std::move(best->path), best->index, std::move(best->chars), std::move(best->bytes)});
    }
    return out;
}

} // namespace pdf_kiln::rendering
