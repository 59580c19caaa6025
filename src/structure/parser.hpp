// The logical structure of a tagged document: the element tree under the catalog's
// /StructTreeRoot, read once into plain values. Reading is defensive: cycles, unresolvable
// references and wrong object types are skipped with a log line, and nesting deeper than
// kMaxStructDepth is cut off, so a hostile tree can neither loop nor exhaust a thread's stack.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cache.hpp"
#include "error.hpp"
#include "object.hpp"
#include "object_ref.hpp"

namespace pdf_kiln {
class PdfDocument;
}

namespace pdf_kiln::structure {

// Elements nested deeper than this are left out (with their subtrees). Real documents nest a
// few dozen levels at most; each level costs a few stack frames in the parse and the walks.
inline constexpr uint32_t kMaxStructDepth = 256;

// The role of an element after role mapping.
class StructType {
public:
    enum class Kind : uint8_t {
        Document,
        Part,
        Art,
        Sect,
        Div,
        P,
        H,
        H1,
        H2,
        H3,
        H4,
        H5,
        H6,
        L,
        LI,
        Lbl,
        LBody,
        Table,
        TR,
        TH,
        TD,
        THead,
        TBody,
        TFoot,
        Span,
        Quote,
        Note,
        Reference,
        BibEntry,
        Code,
        Link,
        Annot,
        WB,
        Figure,
        Formula,
        Form,
        Custom,
    };

    StructType() = default;
    explicit StructType(Kind kind) : kind_(kind) {}
    static StructType custom(std::string name) {
        StructType t(Kind::Custom);
        t.name_ = std::move(name);
        return t;
    }
    // The 36 standard names, case-sensitively; anything else is Custom(name).
    static StructType from_name(std::string_view name);

    Kind kind() const { return kind_; }
    // The custom name; empty for the standard types.
    const std::string& custom_name() const { return name_; }
    // "P", "H1", or Custom("name").
    std::string debug() const;

    bool operator==(const StructType&) const = default;

private:
    Kind kind_ = Kind::Span;
    std::string name_;
};

// Where a marked-content sequence lives: the page's own content, or a form or pattern stream.
struct ContentScope {
    enum class Kind : uint8_t { Page = 0, Form = 1, Pattern = 2 };
    Kind kind = Kind::Page;
    ObjectRef stream; // Form and Pattern only

    bool operator==(const ContentScope&) const = default;
};

struct MarkedContentKid {
    uint32_t mcid = 0;
    uint32_t page = 0; // zero-based page index
    ContentScope scope;

    bool operator==(const MarkedContentKid&) const = default;
};

struct StructElement;

// One item of an element's /K: marked content, or a child element (owned).
using StructKid = std::variant<MarkedContentKid, std::unique_ptr<StructElement>>;

struct StructElement {
    StructType struct_type;
    std::optional<uint32_t> page;           // from /Pg, when it names a page of the document
    std::optional<std::string> actual_text; // /ActualText, decoded
    std::optional<std::string> role_name;   // the element's own /S when the role map replaced it
    std::vector<StructKid> kids;
};

struct TablesByPage;

struct StructTree {
    std::vector<std::unique_ptr<StructElement>> root_elements;
    std::map<std::string, std::string, std::less<>> role_map; // custom name to standard name
    // The tree's Table elements listed per page, built on first use from one walk and kept as
    // long as the tree (structure/structure_tables). Held through a pointer so that the tree
    // stays movable; filled under its own lock, computed outside it.
    std::shared_ptr<Guarded<std::shared_ptr<const TablesByPage>>> tables_by_page =
        std::make_shared<Guarded<std::shared_ptr<const TablesByPage>>>();
};

// The document's structure tree; nothing when the catalog has none or it is unusable. Load
// failures of the catalog, the root, its /RoleMap and /K and of a root kid given by reference
// are errors; everything below degrades to skipping.
Result<std::optional<StructTree>> parse_structure_tree(const PdfDocument& document);

// A PDF text string: UTF-16 after a byte-order mark (the raw bytes read as UTF-8 when the
// UTF-16 is broken), PDFDocEncoding otherwise.
std::string decode_pdf_text_string(ByteView bytes);

} // namespace pdf_kiln::structure
