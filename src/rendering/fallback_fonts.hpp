// Installed fonts for text whose PDF font has no usable program: the system font database
// (fontconfig), the choice of a face for a PDF font name through a list of candidate families,
// the face for CJK characters no other face can draw, and the process-wide caches of face bytes
// and parsed faces. Installed fonts and their configuration are only read.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "object.hpp"
#include "rendering/glyph_face.hpp"

namespace pdf_kiln::rendering {

// The database's identifier of one face; `list` 0 means no face.
struct FaceId {
    uint32_t list = 0;
    uint32_t index = 0;
    bool operator==(const FaceId&) const = default;
    auto operator<=>(const FaceId&) const = default;
};

// One family of a query: a name, or the generic serif or sans-serif family.
struct QueryFamily {
    enum class Kind : uint8_t { Named, Serif, SansSerif };
    Kind kind = Kind::Named;
    std::string name;
    static QueryFamily named(std::string n) { return {Kind::Named, std::move(n)}; }
    static QueryFamily serif() { return {Kind::Serif, {}}; }
    static QueryFamily sans_serif() { return {Kind::SansSerif, {}}; }
};

// The installed fonts, listed once when the database is made. A family name matches its faces
// by name (ASCII case ignored), else through the aliases that the system's font configuration
// binds strongly to that name (Courier → Nimbus Mono PS, Times New Roman → Liberation Serif),
// else, for names such as "Courier-Bold" or "Arial,Bold", through the part before the style.
// The generic families are the families "Times New Roman" and "Arial", by exact name.
class FontDatabase {
public:
    // The process-wide database, made on first use.
    static std::shared_ptr<const FontDatabase> system();
    // A database over the given font files only (for tests); the files are read now.
    static std::shared_ptr<const FontDatabase> from_files(const std::vector<std::string>& paths);

    // The face of the first family that has any face, closest to weight (400 or 700), normal
    // stretch and the style; none when no family has a face.
    std::optional<FaceId> query(const std::vector<QueryFamily>& families, uint16_t weight,
                                bool italic) const;
    // The installed face the system's font configuration puts in place of a family it does not
    // have (Cambria: a metric-compatible alias when one is installed, else a face of the
    // generic family it classes the name in); none without a configuration.
    std::optional<FaceId> substitute(const std::string& name, uint16_t weight, bool italic) const;
    // The face's file and its index in the file.
    struct Source {
        std::string path;
        uint32_t index = 0;
    };
    std::optional<Source> source(FaceId id) const;
    // The first family name of a face.
    std::string family(FaceId id) const;

    struct Face {
        std::vector<std::string> families; // lower case
        std::string path;
        uint32_t index = 0;
        uint16_t weight = 400;
        bool italic = false;
    };

    FontDatabase(std::vector<Face> faces, bool use_system_aliases);
    // A database whose faces `list` gives when a face is first asked for: a render that needs
    // no fallback font never pays for listing the system's fonts.
    FontDatabase(std::function<std::vector<Face>()> list, bool use_system_aliases);
    // Identifies the database among all made in the process.
    uint32_t serial() const { return loaded().serial; }

private:
    struct Loaded {
        std::vector<Face> faces;
        uint32_t serial = 0; // the face id of faces[i] is serial + i
    };
    const Loaded& loaded() const;
    std::optional<FaceId> best_of_family(std::string_view lower_name, uint16_t weight,
                                         bool italic) const;
    std::optional<FaceId> resolve_named(const std::string& name, uint16_t weight,
                                        bool italic) const;
    mutable std::once_flag once_;
    mutable std::function<std::vector<Face>()> list_;
    mutable Loaded loaded_;
    bool aliases_ = false;
};

using FontDb = std::shared_ptr<const FontDatabase>;

struct FallbackFace {
    FaceId id;
    SharedBytes bytes;
    uint32_t index = 0;
};

// The installed face chosen for a PDF font name, or none.
std::optional<FallbackFace> select_fallback_font(const FontDb& db, std::string_view name);
// The candidate families for a name, in query order, and the weight and style of the queries
// (exposed for tests).
struct FallbackQuery {
    std::vector<std::string> candidates;
    uint16_t weight = 400;
    bool italic = false;
    bool cjk = false;
};
FallbackQuery fallback_candidates(std::string_view name);

// A face's bytes and index, read once per process; none when its file cannot be read, which
// is found out once as well.
std::optional<std::pair<SharedBytes, uint32_t>> system_face_bytes(FaceId id, const FontDb& db);
// The parsed face (once per process and face); none when the parser rejects the bytes.
SharedGlyphFace load_system_face(FaceId id, const SharedBytes& bytes, uint32_t index);
// The process-wide face for CJK characters, decided by the first call.
std::optional<FallbackFace> cjk_fallback_face(const FontDb& db);
// An installed face chosen to draw characters no other face at hand has, with those of the
// asked characters it draws.
struct CoveringFace {
    std::string path;   // a TrueType or OpenType file, or a collection of such faces
    uint32_t index = 0; // the face's place in its collection; 0 in a file of one face
    std::vector<char32_t> chars;
    // The face as a font file of its own (face_file_bytes of path and index), read while
    // choosing it; none when it could not be read.
    std::optional<Bytes> bytes;
};
// Installed faces that together draw as many of `chars` as the system can, at most `max_faces`
// of them: again and again, for the first character still undrawn, the face that draws the most
// of the undrawn characters of its 128-character block (its script); on a tie the one nearest
// an upright regular face, then the one drawing the fewest characters in all (made for the
// script rather than for every script), then the one drawing the most undrawn characters, then
// by family, path and face index, so that the choice is repeatable.
// Characters no installed face draws are left out. Asks the font configuration afresh, so a
// font installed since the last call is found; empty without fontconfig.
std::vector<CoveringFace> system_faces_covering(std::vector<char32_t> chars, size_t max_faces);
// The bytes of the face at `index` of the font file at `path` as a font file of its own (a face
// of a collection is lifted out of it); none when the file cannot be read or holds no such face.
std::optional<Bytes> face_file_bytes(const std::string& path, uint32_t index);
// URW's Dingbats face (D050000L), which stands in for ZapfDingbats; none when not installed.
std::optional<FallbackFace> dingbats_face(const FontDb& db);

} // namespace pdf_kiln::rendering
