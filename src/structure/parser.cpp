/*
 * Reads a PDF's logical structure tree into a StructTree, and decodes the text strings and type
 * names found in it. The walk starts at the catalog, prepares the page index and role map, then
 * descends through /K, where elements and kids call each other recursively. An object is first
 * tried as a structure element and, as a kid, then as marked content. One set of object numbers,
 * shared by the whole walk, ends cycles, and a depth limit bounds the nesting. Failing to load the
 * root, role map or top /K fails the parse, while kids that cannot be loaded are logged and
 * skipped.
 */
#include "structure/parser.hpp"

#include <array>
#include <chrono>
#include <unordered_map>
#include <unordered_set>

#include "document/document.hpp"
#include "document/page_refs.hpp"
#include "log.hpp"
#include "text_string.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::structure {

namespace {

constexpr std::string_view kTarget = "pdf_kiln::structure::parser";

// The order must match the enumerators of StructType::Kind: from_name casts an index here to a
// Kind and debug casts it back. Inserting a name in one place alone would shift the types after
// it.
constexpr std::array<std::string_view, 36> kTypeNames = {
    "Document",  "Part",     "Art",  "Sect",  "Div",   "P",     "H",      "H1",      "H2",
    "H3",        "H4",       "H5",   "H6",    "L",     "LI",    "Lbl",    "LBody",   "Table",
    "TR",        "TH",       "TD",   "THead", "TBody", "TFoot", "Span",   "Quote",   "Note",
    "Reference", "BibEntry", "Code", "Link",  "Annot", "WB",    "Figure", "Formula", "Form",
};

// Broken UTF-16: an odd byte count or a surrogate without its partner.
bool valid_utf16(ByteView units, bool big_endian) {
    if (units.size() % 2 != 0) return false;
    const size_t n = units.size() / 2;
    auto unit = [&](size_t i) -> uint32_t {
        const uint8_t a = units[2 * i], b = units[2 * i + 1];
        return big_endian ? uint32_t(a << 8 | b) : uint32_t(b << 8 | a);
    };
    // A high surrogate consumes the next unit too, so D83D DE00 passes as one pair. A high one at
    // the end or before an ordinary unit fails, as does a low one met on its own.
    for (size_t i = 0; i < n; ++i) {
        const uint32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 >= n) return false;
            const uint32_t lo = unit(++i);
            if (lo < 0xDC00 || lo > 0xDFFF) return false;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

// State of a single walk, good for one run(), which moves the role map out at its end. The page
// index and role map must be filled before the first parse_element call, which reads both.
class Parser {
public:
    explicit Parser(const PdfDocument& doc) : doc_(doc) {}

    Result<std::optional<StructTree>> run();

private:
    using ElementResult = Result<std::unique_ptr<StructElement>>; // null: no element

    ElementResult parse_element(const Object& object, uint32_t depth);
    Status parse_kids(const Object& k, StructElement& element, uint32_t depth);
    Status add_kid_object(const Object& item, StructElement& element, uint32_t depth);
    Status add_dictionary_kid(const Object& object, StructElement& element, uint32_t depth);
    std::optional<MarkedContentKid> marked_content_ref(const Dictionary& d,
                                                       const StructElement& element) const;
    std::optional<uint32_t> page_of(const Object* pg) const;

    const PdfDocument& doc_;
    std::unordered_map<uint32_t, uint32_t> page_index_; // page object number to index
    std::unordered_set<uint32_t> visited_;              // object numbers entered
    std::map<std::string, std::string, std::less<>> role_map_;
    // Counts parse_element calls, including those that yield no element, and serves only the
    // closing log message.
    uint64_t elements_ = 0;
};

// Finds the page by object number alone. No value comes back for an absent entry, one that is not
// a reference, or an object not among the collected pages.
std::optional<uint32_t> Parser::page_of(const Object* pg) const {
    if (!pg) return std::nullopt;
    const auto r = pg->as_reference();
    if (!r) return std::nullopt;
    const auto it = page_index_.find(r->id);
    if (it == page_index_.end()) return std::nullopt;
    return it->second;
}

Result<std::optional<StructTree>> Parser::run() {
    const auto started = std::chrono::steady_clock::now();
    Result<Object> catalog = doc_.catalog();
    if (!catalog) return std::unexpected(std::move(catalog.error()));
    const Dictionary* cat = catalog->as_dict();
    if (!cat) return std::unexpected(PdfError::invalid_pdf("Catalog is not a dictionary"));
    const Object* root_entry = cat->get("StructTreeRoot");
    if (!root_entry) return std::optional<StructTree>();

    // A failure here does not end the parse: the index stays empty, page_of finds nothing and
    // marked content falls back to page 0. If a page object is listed twice, its first index is
    // kept.
    if (auto refs = collect_page_refs_by_type(doc_)) {
        for (size_t i = 0; i < refs->size() && i <= UINT32_MAX; ++i)
            page_index_.try_emplace((*refs)[i].id, uint32_t(i));
    }

    Object root = root_entry->clone();
    if (const auto r = root_entry->as_reference()) {
        Result<Object> loaded = doc_.load_object(*r);
        if (!loaded) return std::unexpected(std::move(loaded.error()));
        root = std::move(*loaded);
        // Marks the root as entered, so a kid reference leading back up to it is skipped as a
        // cycle.
        visited_.insert(r->id);
    }
    const Dictionary* root_dict = root.as_dict();
    if (!root_dict) {
        log::warn(kTarget,
                  "StructTreeRoot resolved to {} (expected dictionary), treating as no structure "
                  "tree",
                  root.type_name());
        return std::optional<StructTree>();
    }

    // Must come before /K is read, because elements look up their type while they are parsed.
    // Entries whose value is not a name are ignored, and a RoleMap that is not a dictionary leaves
    // the map empty.
    if (const Object* rm = root_dict->get("RoleMap")) {
        Object map = rm->clone();
        if (const auto r = rm->as_reference()) {
            Result<Object> loaded = doc_.load_object(*r);
            if (!loaded) return std::unexpected(std::move(loaded.error()));
            map = std::move(*loaded);
        }
        if (const Dictionary* d = map.as_dict(); d && map.is_dictionary())
            for (const auto& [key, value] : *d)
                if (const std::string* name = value.as_name()) role_map_.emplace(key, *name);
    }

    StructTree tree;
    if (const Object* k_entry = root_dict->get("K")) {
        Object k = k_entry->clone();
        if (const auto r = k_entry->as_reference()) {
            Result<Object> loaded = doc_.load_object(*r);
            if (!loaded) return std::unexpected(std::move(loaded.error()));
            k = std::move(*loaded);
        }
        auto add_root = [&](const Object& item) -> Status {
            ElementResult e = parse_element(item, 0);
            if (!e) return std::unexpected(std::move(e.error()));
            if (*e) tree.root_elements.push_back(std::move(*e));
            return {};
        };
        if (k.as_dict() && k_entry->as_reference()) {
            // A single root element given by reference is entered under its number.
            if (Status s = add_root(*k_entry); !s) return std::unexpected(std::move(s.error()));
        } else if (const Array* items = k.as_array()) {
            for (const Object& item : *items) {
                // Also catches an element already reached beneath an earlier root: if root 5 has
                // object 9 as a kid and the array lists 5 and 9, object 9 is not added again at
                // the top.
                if (const auto r = item.as_reference(); r && visited_.contains(r->id)) {
                    log::warn(kTarget,
                              "Cycle in structure tree: root object {} already visited, skipping",
                              r->id);
                    continue;
                }
                if (Status s = add_root(item); !s) return std::unexpected(std::move(s.error()));
            }
        } else if (Status s = add_root(k); !s) {
            return std::unexpected(std::move(s.error()));
        }
    }
    tree.role_map = std::move(role_map_);
    log::debug(kTarget, "Structure tree parsed: {} elements, {} root elements in {}", elements_,
               tree.root_elements.size(),
               std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    return std::optional<StructTree>(std::move(tree));
}

// Returns null for an object that is no structure element, which lets the callers try it as marked
// content, and an error when a reference cannot be loaded. Apart from OBJR targets it does not
// test for repeats itself, so callers check visited_ before passing a kid by reference.
Parser::ElementResult Parser::parse_element(const Object& object, uint32_t depth) {
    ++elements_;
    if (depth >= kMaxStructDepth) {
        log::warn(kTarget, "Structure tree nested deeper than {} levels; skipping the rest",
                  kMaxStructDepth);
        return nullptr;
    }
    // Owns the loaded object for the rest of the call, since the dictionary pointer below points
    // into it.
    Object resolved;
    const Object* obj = &object;
    std::optional<uint32_t> number;
    if (const auto r = object.as_reference()) {
        Result<Object> loaded = doc_.load_object(*r);
        if (!loaded) return std::unexpected(std::move(loaded.error()));
        resolved = std::move(*loaded);
        obj = &resolved;
        number = r->id;
    }
    const Dictionary* d = obj->as_dict();
    if (!d || d->empty()) return nullptr;

    if (const std::string* type = d->get_name("Type")) {
        if (*type == "OBJR") {
            // The target is parsed in place of the OBJR one level deeper. If it is no structure
            // element the result is null, and marked_content_ref refuses the OBJR type too, so the
            // kid adds nothing. A failed load drops just this kid.
            const auto target = d->get_reference("Obj");
            if (!target) return nullptr;
            if (visited_.contains(target->id)) {
                log::debug(kTarget, "OBJR: cycle detected — object {} already visited, skipping",
                           target->id);
                return nullptr;
            }
            Result<Object> loaded = doc_.load_object(*target);
            if (!loaded) {
                log::warn(kTarget, "OBJR: failed to load /Obj {} {}: {}", target->id, target->gen,
                          loaded.error());
                return nullptr;
            }
            // Entered under its own number, so a chain of object references back to it ends.
            visited_.insert(target->id);
            return parse_element(*loaded, depth + 1);
        }
        // A missing /Type is accepted as long as /S is there. Another type, such as MCR, gives
        // null and goes back to the caller.
        if (*type != "StructElem") return nullptr;
    }
    // Objects without /S are turned away before being marked as entered, so a marked-content
    // dictionary referenced from two places is read both times.
    const std::string* s = d->get_name("S");
    if (!s) return nullptr;
    // Entered: a /K that leads back here is a cycle from now on.
    if (number) visited_.insert(*number);

    auto element = std::make_unique<StructElement>();
    // With a role map from Heading to H1, an element of type Heading gets struct_type H1 and keeps
    // "Heading" as its role_name. An unmapped type leaves role_name untouched.
    if (const auto it = role_map_.find(*s); it != role_map_.end()) {
        element->struct_type = StructType::from_name(it->second);
        element->role_name = *s;
    } else {
        element->struct_type = StructType::from_name(*s);
    }
    element->page = page_of(d->get("Pg"));
    if (const Object* at = d->get("ActualText")) {
        Object value = at->clone();
        // A reference that fails to load becomes an empty object, so the element merely goes
        // without actual text.
        if (const auto r = at->as_reference()) {
            Result<Object> loaded = doc_.load_object(*r);
            value = loaded ? std::move(*loaded) : Object();
        }
        if (const Bytes* bytes = value.as_string())
            element->actual_text = decode_pdf_text_string(*bytes);
    }

    if (const Object* k = d->get("K")) {
        if (const auto r = k->as_reference()) {
            Result<Object> loaded = doc_.load_object(*r);
            if (!loaded) {
                log::warn(kTarget, "Failed to load /K reference {}: {}", r->to_string(),
                          loaded.error());
                return element;
            }
            if (loaded->as_dict() && visited_.contains(r->id)) {
                log::warn(kTarget,
                          "Cycle in structure tree: /K object {} already visited, skipping "
                          "children",
                          r->id);
                return element;
            }
            // Handled as a kid given by that reference, so that what it leads to is entered
            // under its number.
            if (Status st = add_kid_object(*k, *element, depth); !st)
                return std::unexpected(std::move(st.error()));
        } else if (Status st = parse_kids(*k, *element, depth); !st) {
            return std::unexpected(std::move(st.error()));
        }
    }
    return element;
}

// Takes the two forms of /K, an array of kids in order or a single kid. An error stops the loop
// and is passed up to run(), which gives up the tree.
Status Parser::parse_kids(const Object& k, StructElement& element, uint32_t depth) {
    if (const Array* items = k.as_array()) {
        for (const Object& item : *items)
            if (Status s = add_kid_object(item, element, depth); !s) return s;
        return {};
    }
    return add_kid_object(k, element, depth);
}

Status Parser::add_kid_object(const Object& item, StructElement& element, uint32_t depth) {
    // A bare number is a marked-content id on the element's own page, or page 0 if that is
    // unknown. Values that do not fit 32 unsigned bits are dropped, not truncated.
    if (const auto mcid = item.as_integer()) {
        if (*mcid >= 0 && *mcid <= int64_t(UINT32_MAX))
            element.kids.emplace_back(
                MarkedContentKid{uint32_t(*mcid), element.page.value_or(0), ContentScope{}});
        return {};
    }
    if (const auto r = item.as_reference()) {
        if (visited_.contains(r->id)) {
            log::warn(kTarget, "Cycle in structure tree: object {} already visited, skipping",
                      r->id);
            return {};
        }
        Result<Object> loaded = doc_.load_object(*r);
        if (!loaded) {
            log::warn(kTarget, "Failed to resolve ObjectRef {} {}: {}", r->id, r->gen,
                      loaded.error());
            return {};
        }
        if (!loaded->as_dict()) {
            // An array or number behind a reference: entered under its number too, so that an
            // array listing itself cannot multiply the walk.
            visited_.insert(r->id);
            // parse_kids has no depth test of its own, so arrays reached through references are
            // stopped here; otherwise a long chain of them would recurse without limit. A number
            // ends the descent by itself and is still read.
            if (loaded->as_array() && depth + 1 >= kMaxStructDepth) return {};
            return parse_kids(*loaded, element, depth + 1);
        }
        // Parsed through the reference so that an element is entered under its number.
        ElementResult e = parse_element(item, depth + 1);
        if (!e) return std::unexpected(std::move(e.error()));
        if (*e) {
            element.kids.emplace_back(std::move(*e));
            return {};
        }
        if (auto mcr = marked_content_ref(*loaded->as_dict(), element))
            element.kids.emplace_back(*mcr);
        return {};
    }
    if (item.as_dict()) return add_dictionary_kid(item, element, depth);
    return {};
}

// A dictionary written in place has no object number and so never enters visited_; only the depth
// limit applies to it. The caller must have checked that the object is a dictionary, as it is
// dereferenced below.
Status Parser::add_dictionary_kid(const Object& object, StructElement& element, uint32_t depth) {
    ElementResult e = parse_element(object, depth + 1);
    if (!e) return std::unexpected(std::move(e.error()));
    if (*e) {
        element.kids.emplace_back(std::move(*e));
        return {};
    }
    if (auto mcr = marked_content_ref(*object.as_dict(), element)) element.kids.emplace_back(*mcr);
    return {};
}

// Needs an MCID in the 32-bit range, while /Type may be absent. Once that is met the kid is kept
// whatever becomes of /Stm: an unusable stream costs only its scope.
std::optional<MarkedContentKid> Parser::marked_content_ref(const Dictionary& d,
                                                           const StructElement& element) const {
    if (const std::string* type = d.get_name("Type"); type && *type != "MCR") return std::nullopt;
    const auto mcid = d.get_integer("MCID");
    if (!mcid || *mcid < 0 || *mcid > int64_t(UINT32_MAX)) return std::nullopt;
    MarkedContentKid kid;
    kid.mcid = uint32_t(*mcid);
    // The reference's own page comes first, then the element's, then page 0.
    kid.page = page_of(d.get("Pg")).value_or(element.page.value_or(0));
    if (const Object* stm = d.get("Stm")) {
        const auto r = stm->as_reference();
        if (!r) {
            log::debug(kTarget, "MCR /Stm is not an indirect reference; defaulting to page scope");
            return kid;
        }
        Result<Object> loaded = doc_.load_object(*r);
        if (!loaded) {
            log::debug(kTarget,
                       "MCR /Stm {} {} could not be resolved ({}); defaulting to page scope", r->id,
                       r->gen, loaded.error());
            return kid;
        }
        const Dictionary* sd = loaded->as_dict();
        if (!sd) {
            log::debug(kTarget,
                       "MCR /Stm {} {} resolves to non-stream/non-dict; defaulting to page scope",
                       r->id, r->gen);
            return kid;
        }
        // The scope stores the reference and not the loaded stream. Form is tested first, so
        // PatternType matters only when the subtype is something else or missing.
        if (const std::string* sub = sd->get_name("Subtype"); sub && *sub == "Form") {
            kid.scope = ContentScope{ContentScope::Kind::Form, *r};
        } else if (sd->get_integer("PatternType") == 1) {
            kid.scope = ContentScope{ContentScope::Kind::Pattern, *r};
        } else {
            log::debug(kTarget,
                       "MCR /Stm {} {} has unknown subtype/pattern type; defaulting to page scope",
                       r->id, r->gen);
        }
    }
    return kid;
}

} // namespace

// Matching is exact and case-sensitive, so "P" is a standard type while "p" becomes a custom one
// that keeps its name.
StructType StructType::from_name(std::string_view name) {
    for (size_t i = 0; i < kTypeNames.size(); ++i)
        if (kTypeNames[i] == name) return StructType(static_cast<Kind>(i));
    return custom(std::string(name));
}

std::string StructType::debug() const {
    // Custom has no entry in the name table, so it must be handled before the index is used.
    if (kind_ == Kind::Custom) return fmt::format("Custom(\"{}\")", name_);
    return std::string(kTypeNames[static_cast<size_t>(kind_)]);
}

std::string decode_pdf_text_string(ByteView bytes) {
    if (bytes.size() >= 2 &&
        ((bytes[0] == 0xFE && bytes[1] == 0xFF) || (bytes[0] == 0xFF && bytes[1] == 0xFE))) {
        // FE FF D8 3D ends in a lone surrogate, so all four bytes, mark included, are read as
        // lossy UTF-8. FE FF 00 41 is well formed and goes on to decode_text_string, as do strings
        // without a mark.
        if (!valid_utf16(bytes.subspan(2), bytes[0] == 0xFE)) return util::utf8_lossy(bytes);
    }
    return decode_text_string(bytes);
}

Result<std::optional<StructTree>> parse_structure_tree(const PdfDocument& document) {
    return Parser(document).run();
}

} // namespace pdf_kiln::structure
