#include "compliance/pdfa_checks.hpp"

#include <fmt/format.h>

#include <span>
#include <vector>

#include "compliance/pdfa_content_scan.hpp"
#include "compliance/pdfa_info_agreement.hpp"
#include "document/document.hpp"
#include "document/info_string.hpp"
#include "document/page_refs.hpp"
#include "parser.hpp"
#include "util/int_hash.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::compliance {

namespace {

// A dictionary object (not a stream) with at least one entry, or nothing.
const Dictionary* nonempty_dict(const Object& o) {
    if (!o.is_dictionary()) return nullptr;
    const Dictionary* d = o.as_dict();
    return d->empty() ? nullptr : d;
}

// Type0 fonts nest descendants only one level deep; a hostile chain of direct Type0
// descendants stops here.
constexpr uint32_t kMaxDescendantDepth = 8;

Status check_font_at(const Object& font, const PdfDocument& document, PdfAValidationReport& report,
                     std::unordered_set<uint32_t>& visited, uint32_t depth) {
    const Dictionary* d = font.as_dict();
    if (!d) return {};
    const std::string* subtype_name = d->get_name("Subtype");
    const std::string subtype = subtype_name ? *subtype_name : std::string();
    const std::string* base_name = d->get_name("BaseFont");
    const std::string base = base_name ? *base_name : std::string("Unknown");
    if (subtype == "Type3") return {};

    if (subtype == "Type0") {
        // Only a direct array: the descendant of a Type0 font whose /DescendantFonts is a
        // reference goes unchecked.
        const Object* descendants = d->get("DescendantFonts");
        const Array* list = descendants ? descendants->as_array() : nullptr;
        if (!list || list->empty() || depth >= kMaxDescendantDepth) return {};
        const Object& first = (*list)[0];
        Object descendant;
        if (const auto ref = first.as_reference()) {
            if (!visited.insert(ref->id).second) return {};
            Result<Object> loaded = document.load_object(*ref);
            if (!loaded) return std::unexpected(std::move(loaded.error()));
            descendant = std::move(*loaded);
        } else {
            descendant = first.clone();
        }
        return check_font_at(descendant, document, report, visited, depth + 1);
    }

    Object descriptor;
    if (const Object* fd = d->get("FontDescriptor")) {
        if (const auto ref = fd->as_reference()) {
            if (Result<Object> loaded = document.load_object(*ref)) descriptor = std::move(*loaded);
        } else {
            descriptor = fd->clone();
        }
    }
    const Dictionary* dd = descriptor.as_dict();
    const bool embedded =
        dd && !dd->empty() &&
        (dd->contains("FontFile") || dd->contains("FontFile2") || dd->contains("FontFile3"));
    if (!embedded) {
        PdfAIssue issue = PdfAIssue::make(
            4, fmt::format("Font '{}' ({}) has no embedded /FontFile* stream", base, subtype));
        issue.location = base;
        report.add_error(std::move(issue).with_clause("6.3.4"));
    }
    return {};
}

// Where JavaScript may hide besides the /Names tree and the /OpenAction itself: actions of the
// catalog, the pages, the annotations and the form fields, and the actions chained to any of
// them through /Next. Objects are entered once each and the walk has a bound, so a loop of
// /Next or /Kids, or a file with millions of actions, ends.
class JavaScriptSearch {
public:
    enum class Kind : uint8_t { Action, AdditionalActions, Annotation, Field };

    explicit JavaScriptSearch(const PdfDocument& document) : document_(document) {}

    void add(const Object* value, Kind kind) {
        if (value) pending_.push_back({value->clone(), kind});
    }

    // An annotation whose bytes showed that it holds no action to follow: it is entered as
    // add_annotation would enter it, with nothing to queue.
    void pass_annotation(ObjectRef ref) { visited_.insert(ref); }

    // An annotation another check has loaded already (`ref` when it is an indirect object):
    // it is entered once, as if it had been added by reference, and its actions are queued
    // without a copy of the annotation.
    void add_annotation(std::optional<ObjectRef> ref, const Object& annotation) {
        if (ref && !visited_.insert(*ref)) return;
        if (visit(annotation, Kind::Annotation)) found_ = true;
    }

    // True when a JavaScript action was found among what was added.
    bool run() {
        if (found_) return true;
        while (!pending_.empty() && steps_ < kMaxSteps) {
            ++steps_;
            Item item = std::move(pending_.back());
            pending_.pop_back();
            Object value;
            if (const auto ref = item.value.as_reference()) {
                if (!visited_.insert(*ref)) continue;
                Result<Object> loaded = load(*ref, item.kind);
                if (!loaded) continue;
                value = std::move(*loaded);
            } else {
                value = std::move(item.value);
            }
            if (visit(value, item.kind)) return true;
        }
        return false;
    }

private:
    static constexpr uint64_t kMaxSteps = 1'000'000;

    struct Item {
        Object value;
        Kind kind;
    };

    // Only the keys a visit reads are parsed (a dictionary of additional actions is read
    // whole), and of a direct action only its type and chain: documents with thousands of
    // links would otherwise have each parsed and kept.
    Result<Object> load(ObjectRef ref, Kind kind) const {
        static constexpr std::string_view kAction[] = {"S", "Next"};
        static constexpr std::string_view kAnnotation[] = {"A/S/Next", "AA"};
        static constexpr std::string_view kField[] = {"A/S/Next", "AA", "Kids"};
        switch (kind) {
        case Kind::Action: return document_.load_object_keys(ref, kAction);
        case Kind::Annotation: return document_.load_object_keys(ref, kAnnotation);
        case Kind::Field: return document_.load_object_keys(ref, kField);
        case Kind::AdditionalActions: break;
        }
        return document_.load_object(ref);
    }

    bool visit(const Object& value, Kind kind) {
        // An action slot may hold an array of actions (/Next does).
        if (const Array* list = value.as_array()) {
            if (kind == Kind::Action)
                for (const Object& element : *list) add(&element, Kind::Action);
            return false;
        }
        const Dictionary* d = value.as_dict();
        if (!d) return false;
        switch (kind) {
        case Kind::Action:
            if (const Object* s = d->get("S"); s && s->is_name("JavaScript")) return true;
            add(d->get("Next"), Kind::Action);
            break;
        case Kind::AdditionalActions:
            for (const auto& [key, action] : *d) add(&action, Kind::Action);
            break;
        case Kind::Annotation:
            if (action(d->get("A"))) return true;
            add(d->get("AA"), Kind::AdditionalActions);
            break;
        case Kind::Field:
            if (action(d->get("A"))) return true;
            add(d->get("AA"), Kind::AdditionalActions);
            if (const Object* kids = d->get("Kids")) {
                const Object resolved = document_.resolve_or_keep(*kids);
                if (const Array* list = resolved.as_array())
                    for (const Object& kid : *list) add(&kid, Kind::Field);
            }
            break;
        }
        return false;
    }

    // An action slot of an annotation or field: a direct action, the usual form of a link's, is
    // read in place instead of being queued as a copy.
    bool action(const Object* value) {
        if (value && value->as_dict()) return visit(*value, Kind::Action);
        add(value, Kind::Action);
        return false;
    }

    const PdfDocument& document_;
    bool found_ = false;
    std::vector<Item> pending_;
    VisitedSet visited_;
    uint64_t steps_ = 0;
};

// JavaScript in the catalog's actions or the form fields, beyond what the /Names and
// /OpenAction findings cover; the pages' actions and annotations are added by the page walk.
bool javascript_outside_pages(const PdfDocument& document, const Dictionary& catalog,
                              const Object* open_action, JavaScriptSearch& search) {
    search.add(catalog.get("AA"), JavaScriptSearch::Kind::AdditionalActions);
    if (open_action)
        if (const Dictionary* d = open_action->as_dict()) {
            if (const Object* s = d->get("S"); !(s && s->is_name("JavaScript")))
                search.add(d->get("Next"), JavaScriptSearch::Kind::Action);
        }
    if (search.run()) return true;

    if (const Object* form_value = catalog.get("AcroForm")) {
        const Object form = document.resolve_or_keep(*form_value);
        if (const Dictionary* f = form.as_dict()) {
            if (f->contains("XFA")) return true;
            if (const Object* fields = f->get("Fields")) {
                const Object list = document.resolve_or_keep(*fields);
                if (const Array* a = list.as_array())
                    for (const Object& field : *a)
                        search.add(&field, JavaScriptSearch::Kind::Field);
            }
        }
        if (search.run()) return true;
    }
    return false;
}

} // namespace

Result<std::optional<extractors::XmpMetadata>> read_xmp_metadata(const PdfDocument& document) {
    Result<Object> catalog = document.catalog();
    if (!catalog) return std::unexpected(std::move(catalog.error()));
    const Dictionary* cat = catalog->as_dict();
    if (!cat) return std::unexpected(PdfError::invalid_pdf("Catalog is not a dictionary"));
    const Object* value = cat->get("Metadata");
    if (!value) return std::nullopt;
    Object metadata;
    uint32_t number = 0;
    uint16_t generation = 0;
    if (const auto ref = value->as_reference()) {
        Result<Object> loaded = document.load_object(*ref);
        if (!loaded) return std::unexpected(std::move(loaded.error()));
        metadata = std::move(*loaded);
        number = ref->id;
        generation = ref->gen;
    } else {
        metadata = value->clone();
    }
    if (!metadata.is_stream())
        return std::unexpected(PdfError::invalid_pdf("Metadata is not a stream"));
    Result<Bytes> bytes = metadata.decode_stream_data({}, number, generation);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return extractors::parse_xmp_metadata(util::utf8_lossy(*bytes));
}

Status check_xmp_identification(const PdfDocument& document, PdfALevel level,
                                PdfAValidationReport& report) {
    Result<Object> catalog = document.catalog();
    if (!catalog) return std::unexpected(std::move(catalog.error()));
    const Dictionary* cat = catalog->is_dictionary() ? catalog->as_dict() : nullptr;
    if (!cat) {
        report.add_error(PdfAIssue::make(0, "Document catalog is invalid"));
        return {};
    }
    if (!cat->contains("Metadata")) {
        report.add_error(
            PdfAIssue::make(0, "Document is missing XMP metadata stream").with_clause("6.7.2"));
        return {};
    }
    Result<std::optional<extractors::XmpMetadata>> xmp = read_xmp_metadata(document);
    if (!xmp) {
        report.add_warning(6, "Failed to parse XMP metadata for PDF/A identification");
        return {};
    }
    if (!*xmp) {
        report.add_error(PdfAIssue::make(0, "Could not extract XMP metadata from document")
                             .with_clause("6.7.11"));
        return {};
    }
    const auto& props = (*xmp)->custom;
    const auto part = props.find("pdfaid:part");
    const auto conformance = props.find("pdfaid:conformance");
    if (part == props.end())
        report.add_error(PdfAIssue::make(1, "XMP metadata missing pdfaid:part identification")
                             .with_clause("6.7.11"));
    if (conformance == props.end())
        report.add_error(
            PdfAIssue::make(1, "XMP metadata missing pdfaid:conformance identification")
                .with_clause("6.7.11"));
    if (part == props.end()) return {};
    const char digit = level_part(level);
    // A file that claims another part does not conform to this one: the parts differ in what
    // they allow (transparency, attachments, compression).
    if (part->second.size() != 1 || part->second[0] != digit)
        report.add_error(
            PdfAIssue::make(1, fmt::format("XMP pdfaid:part is '{}' but validating against "
                                           "PDF/A-{} (expected '{}')",
                                           part->second, digit, digit))
                .with_clause("6.7.11"));
    if (conformance != props.end())
        report.declared_level = level_from_identification(part->second, conformance->second);
    return {};
}

Status check_info_agreement(const PdfDocument& document, PdfAValidationReport& report) {
    // Without a readable packet check 1 has already said what is wrong.
    Result<std::optional<extractors::XmpMetadata>> xmp = read_xmp_metadata(document);
    if (!xmp || !*xmp) return {};
    const auto lookup = [&](std::string_view key) { return info_string(document, key); };
    for (std::string& finding : info_disagreements(**xmp, lookup))
        report.add_error(
            PdfAIssue::make(
                3, fmt::format("Document information and XMP metadata disagree: {}", finding))
                .with_clause("6.7.3"));
    return {};
}

Status check_page_tree(const PdfDocument& document, PdfAValidationReport& report, PageWalk* walk) {
    Result<Object> catalog = document.catalog();
    if (!catalog) return std::unexpected(std::move(catalog.error()));
    const Dictionary* cat = catalog->is_dictionary() ? catalog->as_dict() : nullptr;
    const std::optional<ObjectRef> root = cat ? cat->get_reference("Pages") : std::nullopt;
    if (!root) return {};
    auto malformed = [&](std::string what) {
        report.add_error(
            PdfAIssue::make(5, fmt::format("Page tree is malformed: {}", what)).with_clause("6.1"));
    };
    // Every node once: a node met again closes a loop or is shared by two parents, and either
    // way the tree does not say which pages the document has.
    std::vector<std::pair<ObjectRef, size_t>> stack{{*root, 0}};
    VisitedSet visited;
    while (!stack.empty()) {
        const auto [ref, depth] = stack.back();
        stack.pop_back();
        if (!visited.insert(ref)) {
            malformed(fmt::format("object {} {} R is reached more than once", ref.id, ref.gen));
            return {};
        }
        if (depth > kMaxPageTreeDepth) {
            malformed(fmt::format("it nests deeper than {} levels", kMaxPageTreeDepth));
            return {};
        }
        Result<Object> node = document.load_object(ref);
        if (walk) walk->reached(ref);
        const Dictionary* d = node ? node->as_dict() : nullptr;
        const Array* kids = d ? d->get_array("Kids") : nullptr;
        if (!kids) continue;
        for (auto it = kids->rbegin(); it != kids->rend(); ++it)
            if (const auto kid = it->as_reference()) stack.emplace_back(*kid, depth + 1);
    }
    return {};
}

Status check_font_embedded(const Object& font, const PdfDocument& document,
                           PdfAValidationReport& report, std::unordered_set<uint32_t>& visited) {
    return check_font_at(font, document, report, visited, 0);
}

namespace {

// Forms nest; a hostile chain of direct (unnumbered) forms stops here.
constexpr uint32_t kMaxFormDepth = 16;

Status walk_resources(const PdfDocument& document, const Object& res_value,
                      std::unordered_set<uint32_t>& forms, uint32_t depth,
                      const FontEntryVisitor& visit);

// A form XObject or appearance stream, given by reference or directly: its resources.
Status walk_form(const PdfDocument& document, const Object& form,
                 std::unordered_set<uint32_t>& forms, uint32_t depth,
                 const FontEntryVisitor& visit) {
    if (depth >= kMaxFormDepth) return {};
    Object loaded;
    const Object* object = &form;
    if (const auto ref = form.as_reference()) {
        if (!forms.insert(ref->id).second) return {};
        Result<Object> o = document.load_object(*ref);
        if (!o) return {};
        loaded = std::move(*o);
        object = &loaded;
    }
    const Stream* stream = object->as_stream();
    if (!stream) return {};
    const std::string* subtype = stream->dict.get_name("Subtype");
    if (subtype && *subtype != "Form") return {}; // images carry no fonts; patterns have none
    const Object* res_value = stream->dict.get("Resources");
    if (!res_value) return {};
    return walk_resources(document, *res_value, forms, depth + 1, visit);
}

Status walk_resources(const PdfDocument& document, const Object& res_value,
                      std::unordered_set<uint32_t>& forms, uint32_t depth,
                      const FontEntryVisitor& visit) {
    // Only the three categories read here are resolved, one level each, with their entries as
    // written: a page's resources name its fonts among much else (graphics states, colour
    // spaces, procedure sets) that this walk has no use for.
    static constexpr std::string_view kCategories[] = {"Font", "XObject", "Pattern"};
    Object categories[std::size(kCategories)];
    Object loaded;
    const Dictionary* rd = res_value.is_dictionary() ? res_value.as_dict() : nullptr;
    if (const auto ref = res_value.as_reference())
        if (Result<Object> subset = document.load_object_keys(*ref, kCategories);
            subset && subset->is_dictionary()) {
            loaded = std::move(*subset);
            rd = loaded.as_dict();
        }
    if (!rd) {
        // A chain of references, or no dictionary: resolved the long way, two levels (the
        // categories come resolved).
        Result<Object> resolved = document.resolve_object_deep(res_value, 2);
        if (!resolved) return {};
        const Dictionary* whole = resolved->as_dict();
        if (!whole || whole->empty()) return {};
        for (size_t i = 0; i < std::size(kCategories); ++i)
            if (const Object* value = whole->get(kCategories[i])) categories[i] = *value;
    } else {
        if (rd->empty()) return {};
        for (size_t i = 0; i < std::size(kCategories); ++i)
            if (const Object* value = rd->get(kCategories[i]))
                if (Result<Object> resolved = document.resolve_object_deep(*value, 1))
                    categories[i] = std::move(*resolved);
    }
    if (const Dictionary* fd = categories[0].as_dict(); fd && !fd->empty())
        for (const auto& [name, value] : *fd)
            if (Status s = visit(value); !s) return s;
    // Forms, and tiling patterns, which carry resources of their own as forms do.
    for (size_t i = 1; i < std::size(kCategories); ++i) {
        const Dictionary* ed = categories[i].as_dict();
        if (!ed) continue;
        for (const auto& [name, entry] : *ed)
            if (Status s = walk_form(document, entry, forms, depth, visit); !s) return s;
    }
    return {};
}

// The fonts of one annotation's normal appearances (see for_each_page_font_entry).
Status annotation_font_entries(const PdfDocument& document, const Dictionary& annot,
                               std::unordered_set<uint32_t>& forms, const FontEntryVisitor& visit) {
    const Object* ap_value = annot.get("AP");
    if (!ap_value) return {};
    Result<Object> ap = document.resolve_object_deep(*ap_value, 1);
    const Dictionary* apd = ap ? ap->as_dict() : nullptr;
    const Object* normal = apd ? apd->get("N") : nullptr;
    if (!normal) return {};
    // One appearance, or one for each state.
    Object states;
    if (const auto ref = normal->as_reference()) {
        if (forms.contains(ref->id)) return {};
        Result<Object> loaded = document.load_object(*ref);
        if (!loaded) return {};
        if (!loaded->as_stream()) states = std::move(*loaded);
    }
    if (const Dictionary* sd = states.as_dict(); sd && !states.as_stream()) {
        for (const auto& [state, face] : *sd)
            if (Status s = walk_form(document, face, forms, 0, visit); !s) return s;
    } else if (const Dictionary* nd = normal->as_dict(); nd && !normal->as_stream()) {
        for (const auto& [state, face] : *nd)
            if (Status s = walk_form(document, face, forms, 0, visit); !s) return s;
    } else {
        return walk_form(document, *normal, forms, 0, visit);
    }
    return {};
}

// The page's /Annots array, or nothing.
Object page_annotations(const PdfDocument& document, const Dictionary& page) {
    const Object* annots_value = page.get("Annots");
    if (!annots_value) return {};
    // A manual's arrays hold hundreds of links each: read as plain references straight from
    // their bytes, they are not built as objects first.
    if (const auto ref = annots_value->as_reference()) {
        std::vector<ObjectRef> refs;
        const auto scan = [&refs](ByteView bytes) -> std::optional<size_t> {
            const std::optional<ByteView> after = scan_reference_array(bytes, refs);
            if (!after) return std::nullopt;
            return bytes.size() - after->size();
        };
        if (document.scan_object_bytes(*ref, scan)) {
            Array list;
            list.reserve(refs.size());
            for (const ObjectRef r : refs) list.push_back(Object::reference(r));
            return Object::array(std::move(list));
        }
    }
    Result<Object> annots = document.resolve_object_deep(*annots_value, 1);
    if (!annots || !annots->as_array()) return {};
    return std::move(*annots);
}

// An annotation of a page's /Annots with the given keys: loaded when it is a reference (ref
// then names it), a copy when it is direct; a failure when it cannot be loaded. Handed on as
// loaded, without another move of each of thousands of links.
Result<Object> load_annotation(const PdfDocument& document, const Object& entry,
                               std::span<const std::string_view> keys,
                               std::optional<ObjectRef>& ref) {
    ref = entry.as_reference();
    if (!ref) return entry.clone();
    return document.load_object_keys(*ref, keys);
}

} // namespace

Status for_each_page_font_entry(const PdfDocument& document, const Dictionary& page,
                                std::unordered_set<uint32_t>& forms,
                                const FontEntryVisitor& visit) {
    // The page's own /Resources: what it inherits from the page tree is not read.
    if (const Object* res_value = page.get("Resources"))
        if (Status s = walk_resources(document, *res_value, forms, 0, visit); !s) return s;
    const Object annots = page_annotations(document, page);
    if (!annots.as_array()) return {};
    // Of an annotation only its appearances are read: long documents carry thousands of links,
    // and a whole dictionary parsed and kept for each would cost more than the rest of the walk.
    static constexpr std::string_view kAnnotationKeys[] = {"AP"};
    for (const Object& entry : *annots.as_array()) {
        std::optional<ObjectRef> ref;
        const Result<Object> annot = load_annotation(document, entry, kAnnotationKeys, ref);
        const Dictionary* ad = annot ? annot->as_dict() : nullptr;
        if (!ad) continue;
        if (Status s = annotation_font_entries(document, *ad, forms, visit); !s) return s;
    }
    return {};
}

// A plain name written without escapes, as its bytes show it: the name, or nothing.
std::optional<std::string_view> plain_name(ByteView value) {
    if (value.empty() || value[0] != '/') return std::nullopt;
    for (size_t i = 1; i < value.size(); ++i)
        if (value[i] == '#' || value[i] >= 0x80) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(value.data()) + 1, value.size() - 1);
}

// Whether the annotation whose bytes start `bytes` gives the walk nothing to do: no appearances
// (fonts), no additional actions, not a file attachment, and at most a direct action of a plain
// type other than JavaScript that chains to no other, which is what the thousands of links of a
// long document are. Gives the bytes read then; nothing when the annotation must be read, which
// includes every annotation written in a way the scan does not take for certain.
std::optional<size_t> annotation_without_findings(ByteView bytes) {
    static constexpr std::string_view kKeys[] = {"AP", "AA", "A", "Subtype"};
    static constexpr std::string_view kActionKeys[] = {"S", "Next"};
    ByteView values[std::size(kKeys)];
    ByteView action[std::size(kActionKeys)];
    // The action is read in the same pass as the annotation around it.
    const NestedScan nested{2, kActionKeys, action};
    const std::optional<ByteView> after = scan_dictionary_values(bytes, kKeys, values, 0, &nested);
    if (!after || !values[0].empty() || !values[1].empty()) return std::nullopt;
    if (!values[3].empty()) {
        const auto subtype = plain_name(values[3]);
        if (!subtype || *subtype == "FileAttachment") return std::nullopt;
    }
    if (!values[2].empty()) {
        // Only a direct dictionary was read with its entries; a reference or anything else
        // must be followed.
        if (values[2][0] != '<' || !action[1].empty()) return std::nullopt;
        if (!action[0].empty()) {
            const auto type = plain_name(action[0]);
            if (!type || *type == "JavaScript") return std::nullopt;
        }
    }
    return bytes.size() - after->size();
}

struct PageWalk::State {
    explicit State(const PdfDocument& d) : document(d) {}

    // Each page and annotation is parsed once, with every key one of the checks reads: fonts
    // (a page's own /Resources, annotations' /AP), JavaScript (/AA, /A) and file attachments
    // (/Subtype).
    Status page(ObjectRef page_ref) {
        static constexpr std::string_view kPageKeys[] = {"Resources", "Annots", "AA"};
        static constexpr std::string_view kAnnotationKeys[] = {"AP", "A/S/Next", "AA", "Subtype"};
        Result<Object> page = document.load_object_keys(page_ref, kPageKeys);
        if (!page) return {};
        const Dictionary* pd = page->as_dict();
        if (!pd) return {};
        // The page's own /Resources: what it inherits from the page tree is not read.
        if (const Object* res_value = pd->get("Resources"))
            if (Status s = walk_resources(document, *res_value, forms, 0, check_font); !s) return s;
        const bool javascript = search && !found.javascript;
        if (javascript) search->add(pd->get("AA"), JavaScriptSearch::Kind::AdditionalActions);
        const Object annots = page_annotations(document, *pd);
        if (const Array* list = annots.as_array()) {
            // The links of a page are looked at together: they share a few object streams.
            refs.clear();
            for (const Object& entry : *list)
                if (const auto ref = entry.as_reference()) refs.push_back(*ref);
            document.scan_objects_bytes(refs, annotation_without_findings, passed);
            size_t next_ref = 0;
            for (const Object& entry : *list) {
                std::optional<ObjectRef> ref = entry.as_reference();
                if (ref && passed[next_ref++]) {
                    if (javascript) search->pass_annotation(*ref);
                    continue;
                }
                const Result<Object> annot = load_annotation(document, entry, kAnnotationKeys, ref);
                if (!annot) continue;
                if (javascript) search->add_annotation(ref, *annot);
                const Dictionary* ad = annot->as_dict();
                if (!ad) continue;
                if (Status s = annotation_font_entries(document, *ad, forms, check_font); !s)
                    return s;
                const Object* subtype = ad->get("Subtype");
                if (subtype && subtype->is_name("FileAttachment")) found.file_attachment = true;
            }
        }
        if (javascript && search->run()) found.javascript = true;
        return {};
    }

    const PdfDocument& document;
    // A page's annotation references and which of them the scan passed, kept across pages.
    std::vector<ObjectRef> refs;
    std::vector<bool> passed;
    std::vector<ObjectRef> pages;
    size_t next = 0;
    std::optional<PdfError> failure;
    std::optional<JavaScriptSearch> search;
    PageWalkFindings found;
    PdfAValidationReport fonts;
    std::unordered_set<uint32_t> visited, forms;
    const FontEntryVisitor check_font = [this](const Object& value) -> Status {
        Object font;
        if (const auto ref = value.as_reference()) {
            if (!visited.insert(ref->id).second) return {};
            Result<Object> loaded = document.load_object(*ref);
            if (!loaded) return {};
            font = std::move(*loaded);
        } else {
            font = value.clone();
        }
        return check_font_embedded(font, document, fonts, visited);
    };
};

PageWalk::PageWalk(const PdfDocument& document) : state_(std::make_unique<State>(document)) {
    State& st = *state_;
    // The JavaScript search starts from the catalog's actions and the form fields, as the
    // check would; a catalog that cannot be read leaves it to the check to fail.
    if (Result<Object> catalog = document.catalog(); catalog && catalog->is_dictionary()) {
        const Dictionary& cat = *catalog->as_dict();
        std::optional<Object> open_action;
        if (const Object* action = cat.get("OpenAction"))
            if (Result<Object> resolved = document.resolve_object_deep(*action, 1))
                open_action = std::move(*resolved);
        st.search.emplace(document);
        st.found.javascript = javascript_outside_pages(
            document, cat, open_action ? &*open_action : nullptr, *st.search);
    }
    if (Result<std::vector<ObjectRef>> pages = collect_page_refs(document))
        st.pages = std::move(*pages);
}

PageWalk::~PageWalk() = default;

void PageWalk::reached(ObjectRef node) {
    State& st = *state_;
    if (st.failure || st.next >= st.pages.size() || st.pages[st.next] != node) return;
    if (Status s = st.page(st.pages[st.next++]); !s) st.failure = std::move(s.error());
}

Result<PageWalkFindings> PageWalk::finish() {
    State& st = *state_;
    while (!st.failure && st.next < st.pages.size())
        if (Status s = st.page(st.pages[st.next++]); !s) st.failure = std::move(s.error());
    if (st.failure) return std::unexpected(std::move(*st.failure));
    st.found.font_errors = std::move(st.fonts.errors);
    return std::move(st.found);
}

Status check_fonts_embedded(const PageWalkFindings& found, PdfAValidationReport& report) {
    for (const PdfAIssue& issue : found.font_errors) report.add_error(issue);
    return {};
}

Status check_output_intent_and_colors(const PdfDocument& document, PdfAValidationReport& report) {
    Result<Object> catalog = document.catalog();
    if (!catalog) return std::unexpected(std::move(catalog.error()));
    if (!catalog->is_dictionary()) return {};
    const bool has_intent = catalog->as_dict()->contains("OutputIntents");
    if (!has_intent)
        report.add_warning(2,
                           "No output intent specified; device-dependent colors may cause issues");
    Result<uint64_t> count = document.page_count();
    if (!count) return std::unexpected(std::move(count.error()));
    if (has_intent) return {};
    // Device colour is not only what the colour operators set: a colour space, an image or a
    // shading may name a device space, and text or paths painted before any colour is set are
    // DeviceGray.
    DrawingScan scan(document, DrawingScanAim::DeviceColour);
    for (uint64_t index = 0; index < *count; ++index) {
        const DrawingUse use = scan.page(index);
        if (use.device_operators)
            report.add_error(
                PdfAIssue::make(8, fmt::format("Page {} uses device-dependent color operators "
                                               "without /OutputIntents",
                                               index + 1))
                    .with_clause("6.2.3"));
        else if (use.device_space)
            report.add_error(PdfAIssue::make(8, fmt::format("Page {} paints in the "
                                                            "device-dependent color space {} "
                                                            "without /OutputIntents",
                                                            index + 1, *use.device_space))
                                 .with_clause("6.2.3"));
    }
    return {};
}

Status check_not_encrypted(const PdfDocument& document, PdfAValidationReport& report) {
    const Dictionary* trailer = document.trailer().as_dict();
    if (trailer && !trailer->empty() && trailer->contains("Encrypt"))
        report.add_error(
            PdfAIssue::make(22, "PDF/A documents must not be encrypted").with_clause("6.1.4"));
    return {};
}

Status check_transparency(const PdfDocument& document, PdfALevel level,
                          PdfAValidationReport& report) {
    if (!is_pdfa1(level)) return {};
    Result<uint64_t> count = document.page_count();
    if (!count) return std::unexpected(std::move(count.error()));
    DrawingScan scan(document);
    for (uint64_t index = 0; index < *count; ++index)
        if (const DrawingUse use = scan.page(index); use.transparency)
            report.add_error(
                PdfAIssue::make(18, fmt::format("Page {} uses transparency ({}), which PDF/A-1 "
                                                "does not allow",
                                                index + 1, *use.transparency))
                    .with_clause("6.4"));
    return {};
}

Status check_level_a_structure(const PdfDocument& document, PdfALevel level,
                               PdfAValidationReport& report) {
    if (!is_level_a(level)) return {};
    Result<Object> catalog = document.catalog();
    if (!catalog) return std::unexpected(std::move(catalog.error()));
    if (!catalog->is_dictionary()) return {};
    const Dictionary& cat = *catalog->as_dict();
    bool marked = false;
    if (const Object* mark_info = cat.get("MarkInfo")) {
        Result<Object> resolved = document.resolve_object_deep(*mark_info, 1);
        if (!resolved) return std::unexpected(std::move(resolved.error()));
        if (const Dictionary* d = nonempty_dict(*resolved)) {
            const Object* m = d->get("Marked");
            marked = m && m->as_bool().value_or(false);
        }
    }
    if (!marked)
        report.add_error(PdfAIssue::make(15, "Document must be marked (Tagged PDF) for PDF/A "
                                             "level A conformance")
                             .with_clause("6.8"));
    if (!cat.contains("StructTreeRoot"))
        report.add_error(PdfAIssue::make(15, "Document must have a structure tree for PDF/A "
                                             "level A conformance")
                             .with_clause("6.8"));
    if (!cat.contains("Lang"))
        report.add_error(PdfAIssue::make(17, "Document must specify a primary language for "
                                             "PDF/A level A conformance")
                             .with_clause("6.8.1"));
    return {};
}

Status check_no_javascript(const PdfDocument& document, const PageWalkFindings& found,
                           PdfAValidationReport& report) {
    Result<Object> catalog = document.catalog();
    if (!catalog) return std::unexpected(std::move(catalog.error()));
    if (!catalog->is_dictionary()) return {};
    const Dictionary& cat = *catalog->as_dict();
    auto javascript_error = [] {
        return PdfAIssue::make(19, "JavaScript is not allowed in PDF/A documents")
            .with_clause("6.6.1");
    };
    if (const Object* names = cat.get("Names")) {
        Result<Object> resolved = document.resolve_object_deep(*names, 1);
        if (!resolved) return std::unexpected(std::move(resolved.error()));
        if (const Dictionary* d = nonempty_dict(*resolved); d && d->contains("JavaScript"))
            report.add_error(javascript_error());
    }
    if (const Object* action = cat.get("OpenAction")) {
        Result<Object> resolved = document.resolve_object_deep(*action, 1);
        if (!resolved) return std::unexpected(std::move(resolved.error()));
        if (const Dictionary* d = nonempty_dict(*resolved)) {
            if (const Object* s = d->get("S"); s && s->is_name("JavaScript"))
                report.add_error(
                    PdfAIssue::make(19, "JavaScript OpenAction is not allowed in PDF/A documents")
                        .with_clause("6.6.1"));
        }
    }
    if (found.javascript) report.add_error(javascript_error());
    return {};
}

namespace {

Status check_name_tree_files(const PdfDocument& document, PdfALevel level,
                             PdfAValidationReport& report) {
    Result<Object> catalog = document.catalog();
    if (!catalog) return std::unexpected(std::move(catalog.error()));
    if (!catalog->is_dictionary()) return {};
    const Object* names = catalog->as_dict()->get("Names");
    if (!names) return {};
    Result<Object> resolved = document.resolve_object_deep(*names, 1);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    const Dictionary* nd = nonempty_dict(*resolved);
    if (!nd || !nd->contains("EmbeddedFiles")) return {};
    if (!allows_embedded_files(level)) {
        report.add_error(PdfAIssue::make(27, fmt::format("Embedded files are not allowed in {} "
                                                         "(only PDF/A-3)",
                                                         level_text(level)))
                             .with_clause("6.9"));
        return {};
    }
    Result<Object> tree = document.resolve_object_deep(*nd->get("EmbeddedFiles"), 1);
    if (!tree) return std::unexpected(std::move(tree.error()));
    const Dictionary* td = tree->is_dictionary() ? tree->as_dict() : nullptr;
    const Object* pairs_value = td ? td->get("Names") : nullptr;
    const Array* pairs = pairs_value ? pairs_value->as_array() : nullptr;
    if (!pairs) return {};
    for (size_t i = 1; i < pairs->size(); i += 2) {
        Result<Object> spec = document.resolve_object_deep((*pairs)[i], 1);
        if (!spec) return std::unexpected(std::move(spec.error()));
        if (!spec->is_dictionary()) continue;
        if (!spec->as_dict()->contains("AFRelationship"))
            report.add_error(
                PdfAIssue::make(27, fmt::format("Embedded file at index {} missing required "
                                                "AFRelationship",
                                                i / 2))
                    .with_clause("6.8"));
    }
    return {};
}

} // namespace

Status check_embedded_files(const PdfDocument& document, PdfALevel level,
                            const PageWalkFindings& found, PdfAValidationReport& report) {
    if (Status s = check_name_tree_files(document, level, report); !s) return s;
    // File attachment annotations carry embedded files as the name tree does: one finding for
    // the document.
    if (!allows_embedded_files(level) && found.file_attachment)
        report.add_error(PdfAIssue::make(27, fmt::format("File attachment annotations are "
                                                         "not allowed in {} (only PDF/A-3)",
                                                         level_text(level)))
                             .with_clause(is_pdfa1(level) ? "6.5.3" : "6.8"));
    return {};
}

Status note_annotation_limit(PdfAValidationReport& report) {
    report.add_warning(6, "Full annotation validation requires page-level access");
    return {};
}

} // namespace pdf_kiln::compliance
