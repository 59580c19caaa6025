#include "rendering/face_outlines.hpp"

#include <filesystem>
#include <list>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>

#include "fonts/libfreetype.hpp"
#include "fonts/sfnt_face.hpp"
#include "util/libicuuc.hpp"

namespace pdf_kiln::rendering {

namespace {

// Face files whose verdicts are kept, and characters kept per file: a document asks of a few
// faces for the characters of its scripts.
constexpr size_t kMaxKeptFiles = 64;
constexpr size_t kMaxKeptChars = 8192;

// A face file as it stands now: a file replaced since (a font updated in place) is another.
struct FaceFileKey {
    std::string path;
    uint32_t index = 0;
    uintmax_t size = 0;
    int64_t modified = 0;
    auto operator<=>(const FaceFileKey&) const = default;
};

struct KeptFile {
    std::unordered_map<char32_t, bool> verdicts;
    std::list<FaceFileKey>::iterator in_order;
    // The file was read and held no face: it draws nothing, and is not read again while it
    // stays as it is.
    bool unreadable = false;
};

struct VerdictCache {
    std::mutex mutex;
    std::map<FaceFileKey, KeptFile> files;
    std::list<FaceFileKey> order; // the files kept, the one asked of least lately first
};

VerdictCache& verdict_cache() {
    static VerdictCache cache;
    return cache;
}

// The file's entry, made in the place of the file asked of least lately when it has none.
// Called with the cache's lock held.
KeptFile& kept_file(VerdictCache& cache, const FaceFileKey& key) {
    auto kept = cache.files.find(key);
    if (kept == cache.files.end()) {
        if (cache.files.size() >= kMaxKeptFiles) {
            cache.files.erase(cache.order.front());
            cache.order.pop_front();
        }
        kept = cache.files.emplace(key, KeptFile{}).first;
        kept->second.in_order = cache.order.insert(cache.order.end(), key);
    }
    return kept->second;
}

std::optional<FaceFileKey> key_of(const std::string& path, uint32_t index) {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) return std::nullopt;
    const auto modified = std::filesystem::last_write_time(path, ec);
    if (ec) return std::nullopt;
    return FaceFileKey{path, index, size,
                       static_cast<int64_t>(modified.time_since_epoch().count())};
}

// Characters that draw nothing in any face: spaces and format characters (joiners, marks of
// direction, variation selectors). A face may well give them an empty glyph.
bool draws_no_ink(char32_t c) {
    const int8_t type = util::icu().u_charType(UChar32(c));
    return type == U_SPACE_SEPARATOR || type == U_FORMAT_CHAR || type == U_CONTROL_CHAR ||
           type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR ||
           (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF);
}

// Whether each of `chars` has a glyph with an outline in the face `bytes` holds; none when the
// bytes hold no face.
std::optional<std::vector<bool>> outline_verdicts(const Bytes& bytes,
                                                  const std::vector<char32_t>& chars) {
    auto face = fonts::SfntFace::open(bytes);
    if (!face) return std::nullopt;
    std::vector<bool> out(chars.size());
    const fonts::Libfreetype& ft = *fonts::libfreetype();
    FT_Face f = face->face();
    for (size_t i = 0; i < chars.size(); ++i) {
        const FT_UInt glyph = ft.FT_Get_Char_Index(f, FT_ULong(chars[i]));
        if (glyph == 0 ||
            ft.FT_Load_Glyph(f, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP))
            continue;
        // A composite glyph reports its outline once its parts are loaded, as here.
        out[i] = f->glyph->format == FT_GLYPH_FORMAT_OUTLINE && f->glyph->outline.n_contours > 0;
    }
    return out;
}

// Remembers that the file `key` names, as it still stands, gives no face.
void keep_unreadable(const std::string& path, uint32_t index,
                     const std::optional<FaceFileKey>& key) {
    // A file replaced meanwhile is another file, which may well be read.
    if (!key || key_of(path, index) != key) return;
    auto& cache = verdict_cache();
    std::lock_guard lock(cache.mutex);
    KeptFile& kept = kept_file(cache, *key);
    kept.verdicts.clear();
    kept.unreadable = true;
}

} // namespace

DrawnChars chars_with_outlines(const std::string& path, uint32_t index,
                               const std::vector<char32_t>& chars, const FaceFileReader& read,
                               bool bytes_wanted) {
    DrawnChars out;
    const std::optional<FaceFileKey> key = key_of(path, index);
    // The characters with ink whose verdict is not kept.
    std::vector<char32_t> unknown;
    std::unordered_map<char32_t, bool> known;
    // A file is kept only once it was read: a file not kept is read even for characters
    // without ink, since a face that cannot be read draws nothing, and one kept as unreadable
    // draws nothing without being read again.
    bool file_kept = false;
    {
        auto& cache = verdict_cache();
        std::lock_guard lock(cache.mutex);
        const auto kept = key ? cache.files.find(*key) : cache.files.end();
        file_kept = kept != cache.files.end();
        // A file asked of is the last to give way.
        if (file_kept) cache.order.splice(cache.order.end(), cache.order, kept->second.in_order);
        if (file_kept && kept->second.unreadable) return out;
        for (const char32_t c : chars) {
            if (draws_no_ink(c)) continue;
            if (file_kept)
                if (const auto it = kept->second.verdicts.find(c);
                    it != kept->second.verdicts.end()) {
                    known.insert(*it);
                    continue;
                }
            unknown.push_back(c);
        }
    }
    if (!file_kept || !unknown.empty() || bytes_wanted) {
        // Read without any lock held: a large face takes a while, and other threads ask of
        // other faces meanwhile.
        out.bytes = read(path, index);
        // A read that failed may not fail again (too many open files, short of memory): only
        // a file read whole that holds no face is kept as giving none.
        if (!out.bytes) return out;
        // The file replaced while it was read: the bytes may be the new file's, which the
        // verdicts kept for the old one do not describe, and which are no file's to keep
        // verdicts for.
        const bool same_file = key && key_of(path, index) == key;
        if (!same_file) {
            known.clear();
            unknown.clear();
            for (const char32_t c : chars)
                if (!draws_no_ink(c)) unknown.push_back(c);
        }
        const std::optional<std::vector<bool>> found = outline_verdicts(*out.bytes, unknown);
        if (!found) {
            out.bytes.reset();
            if (same_file) keep_unreadable(path, index, key);
            return out;
        }
        const std::vector<bool>& verdicts = *found;
        for (size_t i = 0; i < unknown.size(); ++i) known[unknown[i]] = verdicts[i];
        if (same_file) {
            auto& cache = verdict_cache();
            std::lock_guard lock(cache.mutex);
            KeptFile& kept = kept_file(cache, *key);
            kept.unreadable = false; // it reads now, whatever a read before made of it
            for (size_t i = 0; i < unknown.size() && kept.verdicts.size() < kMaxKeptChars; ++i)
                kept.verdicts.emplace(unknown[i], verdicts[i]);
        }
    }
    for (const char32_t c : chars)
        if (draws_no_ink(c) || known[c]) out.chars.push_back(c);
    return out;
}

} // namespace pdf_kiln::rendering
