// The painted vector paths of a page: its content and the forms it draws, walked with the path
// extractor's own small graphics state. Text, images, shadings and clipping are passed over.
#include <utility>

#include "content/path_parser.hpp"
#include "document/document.hpp"
#include "document/page_tables.hpp"
#include "extractors/optional_content.hpp"
#include "extractors/paths.hpp"
#include "log.hpp"

namespace pdf_kiln {

namespace {

// Reads a page's content operator by operator and feeds each one to a PathExtractor, which gathers
// the painted paths. walk_page_paths loads the page, its content and its resources, and starts a
// PathWalk; a form drawn by the content is run through the same walk recursively. Resources,
// XObject names, open forms, marked content and graphics state all live in the extractor, so a
// form sets up its own on entry and puts the caller's back on leaving. The two entry points at the
// end differ in the operators they ask for and in the filter they set on the extractor.
constexpr std::string_view kTarget = "pdf_kiln::document";

using content::OperatorKind;
using extractors::PathExtractor;
using extractors::VectorPath;
using K = content::OperatorKind;

// Optional-content groups name chains at most this deep (membership dictionaries).
constexpr int kOcgNameDepth = 8;

// A direct object comes back as a copy, a reference as the object it loads. A failed load becomes
// nullopt, so callers treat a broken reference like a missing entry.
std::optional<Object> try_resolve(const PdfDocument& doc, const Object& o) {
    if (const auto r = o.as_reference()) {
        auto loaded = doc.load_object(*r);
        if (!loaded) return std::nullopt;
        return std::move(*loaded);
    }
    return o;
}

// The name of an optional-content group, or of the first usable group of a membership dictionary
// (OCMD). The depth falls by one at each OCMD: starting from 8, at most eight dictionaries are
// read before the call with depth 0 gives up, which also ends a chain that leads back to itself.
std::optional<std::string> ocg_name(const PdfDocument& doc, const Dictionary& d, int depth) {
    if (depth == 0 || d.empty()) return std::nullopt;
    if (const std::string* type = d.get_name("Type"); type && *type == "OCMD") {
        const Object* ocgs_value = d.get("OCGs");
        std::optional<Object> ocgs = ocgs_value ? try_resolve(doc, *ocgs_value) : std::nullopt;
        if (!ocgs) return std::nullopt;
        std::optional<Object> first;
        if (const Array* a = ocgs->as_array()) {
            // Entries that do not resolve to a dictionary are passed over, and the search stops at
            // the first that does; the names of later groups are not looked at.
            for (const Object& e : *a) {
                std::optional<Object> r = try_resolve(doc, e);
                if (r && r->as_dict()) {
                    first = std::move(r);
                    break;
                }
            }
        } else if (ocgs->as_dict()) {
            first = std::move(ocgs);
        }
        if (!first) return std::nullopt;
        return ocg_name(doc, *first->as_dict(), depth - 1);
    }
    const Object* name = d.get("Name");
    if (!name) return std::nullopt;
    // A string may be encoded text and is decoded; a name object is taken as it stands.
    if (const Bytes* s = name->as_string()) return extractors::decode_bom_text(*s);
    if (const std::string* n = name->as_name()) return *n;
    return std::nullopt;
}

// The operand is either the dictionary itself or a name to look up under /Properties of the
// resources. If a step of the lookup finds nothing, the result is nullopt and the content counts
// as having no named group.
std::optional<std::string> marked_content_ocg_name(const PdfDocument& doc,
                                                   const std::optional<Object>& resources,
                                                   const Object& operand) {
    if (const Dictionary* d = operand.as_dict()) return ocg_name(doc, *d, kOcgNameDepth);
    const std::string* name = operand.as_name();
    if (!name || !resources) return std::nullopt;
    // Each resolved object stays in a local of its own because the dictionary pointers below point
    // into it.
    const std::optional<Object> res = try_resolve(doc, *resources);
    const Dictionary* rd = res ? res->as_dict() : nullptr;
    const Object* props_value = rd ? rd->get("Properties") : nullptr;
    const std::optional<Object> props = props_value ? try_resolve(doc, *props_value) : std::nullopt;
    const Dictionary* pd = props ? props->as_dict() : nullptr;
    const Object* entry = pd ? pd->get(*name) : nullptr;
    const std::optional<Object> ocg = entry ? try_resolve(doc, *entry) : std::nullopt;
    if (!ocg || !ocg->as_dict()) return std::nullopt;
    return ocg_name(doc, *ocg->as_dict(), kOcgNameDepth);
}

// What a walk reads: every painted path, or only the outlines and boxes of a table's rules.
enum class PathsWanted { All, Rules };

// Holds references to the document and the extractor, so both must outlive the walk. What changes
// during a walk is kept in the extractor, which is why run can be entered again for a nested form.
class PathWalk {
public:
    PathWalk(const PdfDocument& doc, PathExtractor& ex, PathsWanted wanted)
        : doc_(doc), ex_(ex), wanted_(wanted) {}

    // Each operator is carried out as it is read: a page of a few hundred thousand path
    // operators held whole took tens of megabytes.
    void run(ByteView stream, bool nested) {
        const auto step = [&](content::Operator&& op) { execute(op, nested); };
        if (wanted_ == PathsWanted::Rules)
            content::for_each_rule_operator(stream, step);
        else
            content::for_each_path_operator(stream, step);
    }

private:
    void execute(const content::Operator& op, bool nested) {
        // Operands the parser could not read leave a payload of another shape: read as 0.
        const auto* nums = std::get_if<content::Numbers>(&op.payload);
        const auto n = [&](size_t i) { return nums ? nums->v[i] : 0.0f; };
        const auto* byte = std::get_if<content::ByteValue>(&op.payload);
        switch (op.kind) {
        case K::SaveState: ex_.save_graphics_state(); break;
        case K::RestoreState: ex_.restore_graphics_state(); break;
        case K::ConcatMatrix:
            ex_.concat(content::Matrix{n(0), n(1), n(2), n(3), n(4), n(5)});
            break;
        case K::SetLineWidth: ex_.set_line_width(n(0)); break;
        // An unreadable operand falls back to 0, the butt cap; for the join below, 0 is the mitre
        // join.
        case K::SetLineCap: ex_.set_line_cap(byte ? byte->value : 0); break;
        case K::SetLineJoin: ex_.set_line_join(byte ? byte->value : 0); break;
        // An empty array with phase 0 means a solid line, so a dash that could not be read draws
        // solid.
        case K::SetDash:
            if (const auto* dash = std::get_if<content::DashValue>(&op.payload))
                ex_.set_dash(dash->array, dash->phase);
            else
                ex_.set_dash({}, 0);
            break;
        case K::SetStrokeRgb: ex_.set_stroke({n(0), n(1), n(2)}); break;
        // Gray sets the three components alike: 0.5 becomes (0.5, 0.5, 0.5).
        case K::SetStrokeGray: ex_.set_stroke({n(0), n(0), n(0)}); break;
        case K::SetStrokeCmyk:
            ex_.set_stroke(extractors::cmyk_to_rgb(n(0), n(1), n(2), n(3)));
            break;
        case K::SetFillRgb: ex_.set_fill({n(0), n(1), n(2)}); break;
        case K::SetFillGray: ex_.set_fill({n(0), n(0), n(0)}); break;
        case K::SetFillCmyk: ex_.set_fill(extractors::cmyk_to_rgb(n(0), n(1), n(2), n(3))); break;
        case K::MoveTo: ex_.move_to(n(0), n(1)); break;
        case K::LineTo: ex_.line_to(n(0), n(1)); break;
        case K::CurveTo: ex_.curve_to(n(0), n(1), n(2), n(3), n(4), n(5)); break;
        case K::CurveToV: ex_.curve_to_v(n(0), n(1), n(2), n(3)); break;
        case K::CurveToY: ex_.curve_to_y(n(0), n(1), n(2), n(3)); break;
        case K::Rectangle: ex_.rectangle(n(0), n(1), n(2), n(3)); break;
        case K::ClosePath: ex_.close_path(); break;
        // The two flags are stroke, then fill.
        case K::Stroke: ex_.finish_path(true, false); break;
        // Both fill rules end in the same call, so the recorded path does not tell nonzero from
        // even-odd.
        case K::Fill:
        case K::FillEvenOdd: ex_.finish_path(false, true); break;
        // Fill and stroke is how most table cells are drawn; such a path is recorded like b,
        // and its segments never run on into the next path.
        case K::FillStroke:
        case K::FillStrokeEvenOdd: ex_.finish_path(true, true); break;
        case K::CloseFillStroke:
        case K::CloseFillStrokeEvenOdd: ex_.close_fill_stroke(); break;
        // A path ended without painting, such as one that served only for clipping, is dropped and
        // its segments do not reach the next path.
        case K::EndPath: ex_.discard_path(); break;
        case K::PaintXObject: {
            const auto* nv = std::get_if<content::NameValue>(&op.payload);
            if (!nv) break;
            const std::string& name = nv->name;
            // The failure is logged and goes no further, so an unreadable form costs its own paths
            // and the walk goes on with the next operator.
            if (Status s = paint_xobject(name); !s) {
                if (nested)
                    log::warn(kTarget, "Failed to process nested XObject '{}': {}", name,
                              s.error());
                else
                    log::warn(kTarget, "Failed to process XObject '{}' in path extraction: {}",
                              name, s.error());
            }
            break;
        }
        // Pushed even without a name, because the matching EMC pops one entry whatever opened it.
        // Skipping this push would make that EMC close an outer group instead.
        case K::BeginMarkedContent: ex_.push_marked_content(std::nullopt); break;
        case K::BeginMarkedContentWithProperties: {
            const auto* mc = std::get_if<content::MarkedContentValue>(&op.payload);
            // Only the tag OC marks optional content; content under other tags pushes an entry
            // without a name.
            if (mc && mc->tag == "OC")
                ex_.push_marked_content(
                    marked_content_ocg_name(doc_, ex_.resources, *mc->properties));
            else
                ex_.push_marked_content(std::nullopt);
            break;
        }
        case K::EndMarkedContent: ex_.pop_marked_content(); break;
        case K::Other:
            // s (close and stroke) reaches the walk as an operator of its own text.
            if (op.is_other("s")) {
                // Closing comes first so that the final segment back to the start belongs to the
                // path being stroked.
                ex_.close_path();
                ex_.finish_path(true, false);
            }
            break;
        default: break;
        }
    }

    // The XObject name table of the current resources, built on first use.
    const std::unordered_map<std::string, ObjectRef>* xobject_names() {
        // The table belongs to the current resources, so code that replaces ex_.resources must
        // also reset it, as paint_xobject does.
        if (ex_.xobject_names) return &*ex_.xobject_names;
        if (!ex_.resources) return nullptr;
        const std::optional<Object> res = try_resolve(doc_, *ex_.resources);
        const Dictionary* rd = res ? res->as_dict() : nullptr;
        if (!rd || rd->empty()) return nullptr;
        const Object* xv = rd->get("XObject");
        const std::optional<Object> xobjects = xv ? try_resolve(doc_, *xv) : std::nullopt;
        const Dictionary* xd = xobjects ? xobjects->as_dict() : nullptr;
        if (!xd) return nullptr;
        std::unordered_map<std::string, ObjectRef> names;
        // Entries that are not references are left out, and drawing such a name then does nothing.
        for (const auto& [key, value] : *xd)
            if (const auto r = value.as_reference()) names.emplace(key, *r);
        ex_.xobject_names = std::move(names);
        return &*ex_.xobject_names;
    }

    // Draws a form by name. Success also covers what is skipped: an unknown name, a form already
    // walked or still open, too deep a nesting, an XObject that is no form. An error means that
    // the object could not be loaded, is no dictionary or could not be decoded. Once ref is on
    // visit_stack, each way out has to take it off again, or later drawings of the form would be
    // skipped as still open.
    Status paint_xobject(const std::string& name) {
        const auto* names = xobject_names();
        if (!names) return {};
        const auto it = names->find(name);
        if (it == names->end()) return {};
        const ObjectRef ref = it->second;
        // The key combines the form with the current matrix, so a repeat at the same place is
        // skipped while the same form under a different matrix can be walked again.
        if (ex_.visited.contains(extractors::visited_form_key(ref, ex_.ctm()))) return {};
        // Stops a form that draws itself, directly or through others. The visited key alone would
        // not do, since a form that shifts the matrix at each level gets a new key each time.
        for (const ObjectRef& open : ex_.visit_stack)
            if (open == ref) return {};
        // Limits long chains of different forms, which the check above lets through.
        if (ex_.visit_stack.size() >= extractors::kMaxPathFormDepth) return {};

        ex_.visit_stack.push_back(ref);
        auto xobject = doc_.load_object(ref);
        if (!xobject) {
            ex_.visit_stack.pop_back();
            return fail(std::move(xobject.error()));
        }
        const Dictionary* form = xobject->as_dict();
        if (!form) {
            ex_.visit_stack.pop_back();
            return fail(PdfError::parse_error(0, "XObject is not a dictionary"));
        }
        const std::string* subtype = form->get_name("Subtype");
        // Images end here, without an error and without a path.
        if (form->empty() || !subtype || *subtype != "Form") {
            ex_.leave_form(ref);
            return {};
        }

        // A form drawn many times can reuse its decoded bytes. A failed decode is not stored, so
        // the next drawing tries again.
        SharedBytes content = doc_.page_caches.form_stream(ref);
        if (!content) {
            auto decoded = doc_.decode_stream(*xobject, ref.id, ref.gen);
            if (!decoded) {
                ex_.visit_stack.pop_back();
                return fail(std::move(decoded.error()));
            }
            content = make_shared_bytes(std::move(*decoded));
            doc_.page_caches.keep_form_stream(ref, content);
        }
        content::Matrix matrix;
        if (const Array* m = form->get_array("Matrix"); m && m->size() >= 6) {
            std::array<float, 6> v{};
            // Once an element is not a number, the rest are not read and the whole array is
            // ignored: [1 0 0 1 50 /X] leaves the default matrix, not a shift by 50.
            bool numeric = true;
            for (size_t i = 0; i < 6; ++i) {
                const Object& e = (*m)[i];
                numeric =
                    numeric && (e.kind() == ObjectKind::Integer || e.kind() == ObjectKind::Real);
                if (numeric) v[i] = float(*e.as_number());
            }
            if (numeric) matrix = content::Matrix::from(v);
        }

        // Saving before the concat lets the restore below undo the form's matrix. The discard
        // keeps segments the caller had begun out of the form's first path.
        ex_.save_graphics_state();
        ex_.discard_path();
        ex_.concat(matrix);

        // The outer optional says whether the form brought its own resources, the inner one
        // whether the caller had any. With a single level, a caller without resources would look
        // like nothing to restore, and the form's would stay in force.
        std::optional<std::optional<Object>> saved_resources;
        std::optional<std::optional<std::unordered_map<std::string, ObjectRef>>> saved_names;
        // A form without /Resources goes on using those of the content that draws it.
        if (const Object* res = form->get("Resources")) {
            saved_resources = std::move(ex_.resources);
            saved_names = std::move(ex_.xobject_names);
            std::optional<Object> loaded = try_resolve(doc_, *res);
            // A reference that fails to load is kept as it is, and later lookups try to resolve it
            // again.
            ex_.resources = loaded ? std::move(*loaded) : *res;
            // Needed even after the move above: a moved-from optional still counts as holding a
            // value, so xobject_names would return the emptied table instead of building the
            // form's own.
            ex_.xobject_names.reset();
        }
        // Remembered so that a group the form opens but does not close can be dropped afterwards;
        // otherwise it would also apply to paths the caller paints later.
        const size_t oc_depth = ex_.marked_content_depth();
        run(*content, true);

        // Segments the form left unpainted must not run on into the caller's next path.
        ex_.discard_path();
        ex_.truncate_marked_content(oc_depth);
        if (saved_resources)
            ex_.restore_resources(std::move(*saved_resources), std::move(*saved_names));
        ex_.restore_graphics_state();
        ex_.leave_form(ref);
        return {};
    }

    const PdfDocument& doc_;
    PathExtractor& ex_;
    PathsWanted wanted_;
};

// The paths of page `index` that `ex` keeps, walked from its content.
Result<std::vector<VectorPath>> walk_page_paths(const PdfDocument& doc, uint64_t index,
                                                PathExtractor& ex, PathsWanted wanted) {
    auto page = doc.get_page(index);
    if (!page) return fail(std::move(page.error()));
    const Dictionary* pd = page->as_dict();
    if (!pd) return fail(PdfError::parse_error(0, "Page is not a dictionary"));
    // Content that cannot be decoded gives an empty list and a warning, whereas a page that cannot
    // be loaded or is no dictionary is an error.
    auto content = doc.shared_page_contents(index);
    if (!content) {
        log::warn(kTarget, "Failed to decode content stream for page {}: {}, returning empty paths",
                  index, content.error());
        return std::vector<VectorPath>{};
    }
    if (const Object* res = pd->get("Resources")) {
        if (const auto r = res->as_reference()) {
            auto loaded = doc.load_object(*r);
            // Unlike a form's resources, page resources that fail to load end the extraction with
            // an error.
            if (!loaded) return fail(std::move(loaded.error()));
            ex.resources = std::move(*loaded);
        } else {
            ex.resources = *res;
        }
    }
    PathWalk(doc, ex, wanted).run(**content, false);
    // This empties the extractor, so the caller's `ex` is spent after the walk and serves one
    // page.
    return std::move(ex).into_paths();
}

} // namespace

// Asks for the full set of path operators and sets no filter on the extractor.
Result<std::vector<VectorPath>> PdfDocument::extract_paths(uint64_t index) const {
    PathExtractor ex;
    return walk_page_paths(*this, index, ex, PathsWanted::All);
}

Result<std::vector<VectorPath>> table_rule_paths(const PdfDocument& doc, uint64_t index) {
    PathExtractor ex;
    // Set before the walk starts, so that it applies from the first painted path. It narrows the
    // result further, on top of the smaller set of operators that PathsWanted::Rules reads.
    ex.keep_path = is_rule_candidate;
    return walk_page_paths(doc, index, ex, PathsWanted::Rules);
}

} // namespace pdf_kiln
