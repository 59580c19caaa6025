/*
 * Answers two separate questions about a page's resources. The effects scan walks graphics states
 * and every named XObject, and stops at the first sign of overprint or transparency; whatever it
 * cannot load counts as no effect. The ink walk starts at `discover_spot_inks`, which gathers the
 * page's own colour spaces and then follows only the forms that the parsed operators paint,
 * recursing into each form's content. Both walks carry a visited set of object references and a
 * depth, so cyclic resources end. Inks pile up in one shared list that may hold repeats until the
 * entry point sorts it.
 */
#include "rendering/ink_discovery.hpp"

#include <algorithm>

#include "content/parser.hpp"
#include "document/document.hpp"
#include "rendering/blend_modes.hpp"
#include "rendering/page_renderer.hpp"
#include "rendering/resolved_object.hpp"
#include "rendering/sidecar.hpp"

namespace pdf_kiln::rendering {

namespace {

// Inclusive: depths 0 to 31 are scanned, and anything deeper is quietly reported as having no
// effects.
constexpr uint32_t kMaxResourceDepth = 31;
// Exclusive: depths 0 to 99 are walked, and reaching 100 is an error for the whole discovery, not
// a quiet stop.
constexpr uint32_t kMaxFormDepth = 100;

bool non_empty_dict(const Object& o) {
    const Dictionary* d = o.as_dict();
    return d && !d->empty();
}

// A missing, unresolvable or non-numeric value counts as fully opaque, so only a number such as
// 0.5 answers true; 1.0 does not.
bool below_one(const PdfDocument& doc, const Dictionary& d, std::string_view key) {
    const Object* v = d.get(key);
    if (!v) return false;
    auto resolved = resolve_object_owned(doc, *v);
    if (!resolved) return false;
    auto n = resolved->as_number();
    return n && *n < 1.0;
}

// In an array the first known name decides and the rest are ignored: an unknown name followed by
// Multiply gives true, while a known Normal ahead of Multiply gives false.
bool blend_counts(const Object& bm) {
    if (const std::string* name = bm.as_name())
        return is_known_blend_mode(*name) && *name != "Normal";
    if (const Array* arr = bm.as_array())
        for (const Object& o : *arr)
            if (const std::string* name = o.as_name(); name && is_known_blend_mode(*name))
                return *name != "Normal";
    return false;
}

} // namespace

// Every entry counts, whether or not any content selects it, so the answer can be true for a page
// that never uses the state. Entries that fail to resolve or are empty are passed over.
bool ext_gstate_uses_overprint_or_transparency(const PdfDocument& doc, const Dictionary& ext) {
    for (const auto& [key, value] : ext) {
        auto resolved = resolve_object_owned(doc, value);
        if (!resolved || !non_empty_dict(*resolved)) continue;
        const Dictionary& gs = *resolved->as_dict();
        for (std::string_view op : {"OP", "op"})
            if (const Object* v = gs.get(op); v && v->as_bool() == true) return true;
        if (below_one(doc, gs, "CA") || below_one(doc, gs, "ca")) return true;
        // Any soft mask value other than the name None counts, without looking inside it.
        if (const Object* sm = gs.get("SMask"); sm && !sm->is_name("None")) return true;
        if (const Object* bm = gs.get("BM"); bm && blend_counts(*bm)) return true;
    }
    return false;
}

// `visited` belongs to the caller and is shared by the whole recursion. Direct streams have no
// reference to record, so for them only `depth` bounds the descent.
bool uses_overprint_or_transparency(const PdfDocument& doc, const Object& resources,
                                    std::set<ObjectRef>& visited, uint32_t depth) {
    if (depth > kMaxResourceDepth || !non_empty_dict(resources)) return false;
    const Dictionary& res = *resources.as_dict();
    if (const Object* ext = res.get("ExtGState"))
        if (auto resolved = resolve_object_owned(doc, *ext))
            if (const Dictionary* d = resolved->as_dict();
                d && ext_gstate_uses_overprint_or_transparency(doc, *d))
                return true;
    const Object* xo = res.get("XObject");
    if (!xo) return false;
    auto xobjects = resolve_object_owned(doc, *xo);
    if (!xobjects) return false;
    if (!non_empty_dict(*xobjects)) return false;
    for (const auto& [name, value] : *xobjects->as_dict()) {
        Object x;
        if (auto r = value.as_reference()) {
            // Marked before loading, so a form that names itself is not entered again. Skipping a
            // repeat is fine because an effect found the first time would already have ended the
            // scan with true.
            if (!visited.insert(*r).second) continue;
            auto loaded = doc.load_object(*r);
            if (!loaded) continue;
            x = std::move(*loaded);
        } else {
            x = value;
        }
        if (!x.is_stream() || x.as_dict()->empty()) continue;
        const Dictionary& xd = *x.as_dict();
        // The mere presence of either key is enough, so an image with a soft mask counts as much
        // as a transparency group.
        if (xd.contains("Group") || xd.contains("SMask")) return true;
        if (const Object* sub = xd.get("Resources"))
            if (auto sub_res = resolve_object_owned(doc, *sub))
                if (uses_overprint_or_transparency(doc, *sub_res, visited, depth + 1)) return true;
    }
    return false;
}

// `seen` is new for each call, so it does not stop the same ink being added by another call;
// `discover_spot_inks` removes such repeats.
void collect_inks_from_colorspaces(const ColorSpaceMap& spaces, const PdfDocument& doc,
                                   std::vector<std::string>& inks) {
    std::set<ObjectRef> seen;
    for (const auto& [name, space] : spaces) collect_spot_inks(space, doc, inks, seen, 0);
}

// A ColorSpace reference that cannot be loaded is an error, but a single colour space that cannot
// be resolved is left out and the others still count.
Status collect_colorspace_inks(const PdfDocument& doc, const Object& resources,
                               std::vector<std::string>& inks) {
    if (!non_empty_dict(resources)) return {};
    const Object* cs = resources.as_dict()->get("ColorSpace");
    if (!cs) return {};
    Object spaces = *cs;
    if (auto r = cs->as_reference()) {
        auto loaded = doc.load_object(*r);
        if (!loaded) return fail(loaded.error());
        spaces = std::move(*loaded);
    }
    // `d` points into `spaces`, which therefore has to stay alive and unchanged until the loop
    // below is done.
    const Dictionary* d = spaces.as_dict();
    if (!d) return {};
    ColorSpaceMap map;
    for (const auto& [name, value] : *d)
        if (auto resolved = resolve_object_owned(doc, value))
            map.insert_or_assign(name, std::move(*resolved));
    collect_inks_from_colorspaces(map, doc, inks);
    return {};
}

// Walks the operators in order and looks up each painted name in `resources`, so a form that is
// listed but never drawn adds no ink. `resources` must be the dictionary in force for exactly
// these operators.
Status collect_form_inks(const PdfDocument& doc, const std::vector<content::Operator>& operators,
                         const Object& resources, std::vector<std::string>& inks,
                         std::set<ObjectRef>& visited, uint32_t depth) {
    if (depth >= kMaxFormDepth) return fail(PdfError::recursion_limit_exceeded(kMaxFormDepth));
    if (!non_empty_dict(resources)) return {};
    const Object* xo = resources.as_dict()->get("XObject");
    if (!xo) return {};
    Object xobjects = *xo;
    if (auto r = xo->as_reference()) {
        auto loaded = doc.load_object(*r);
        if (!loaded) return fail(loaded.error());
        xobjects = std::move(*loaded);
    }
    if (!non_empty_dict(xobjects) || operators.empty()) return {};
    const Dictionary& xd = *xobjects.as_dict();
    for (const content::Operator& op : operators) {
        if (op.kind != content::OperatorKind::PaintXObject) continue;
        const Object* value = xd.get(op.name());
        if (!value) continue;
        Object form;
        std::optional<ObjectRef> ref = value->as_reference();
        if (ref) {
            // One set serves the whole page, so a form painted ten times is parsed once and a form
            // that paints itself ends here.
            if (!visited.insert(*ref).second) continue;
            auto loaded = doc.load_object(*ref);
            if (!loaded) continue;
            form = std::move(*loaded);
        } else {
            form = *value;
        }
        if (!form.is_stream() || !form.as_dict()->get_name("Subtype") ||
            *form.as_dict()->get_name("Subtype") != "Form")
            continue;
        // A referenced form is decoded with its object and generation number; a direct one has
        // neither, so zeros are passed.
        auto data =
            ref ? doc.decode_stream(form, ref->id, ref->gen) : form.decode_stream_data({}, 0, 0);
        if (!data) return fail(data.error());
        // A form without its own Resources looks names up in those of the content that paints it.
        // If it has its own, they replace the inherited ones entirely; the two are not merged.
        Object form_resources = resources;
        if (const Object* own = form.as_dict()->get("Resources")) {
            form_resources = *own;
            if (auto r = own->as_reference()) {
                auto loaded = doc.load_object(*r);
                if (!loaded) return fail(loaded.error());
                form_resources = std::move(*loaded);
            }
        }
        // For inherited resources this adds the same names again, which the final sort and erase
        // absorb.
        if (auto ok = collect_colorspace_inks(doc, form_resources, inks); !ok) return ok;
        const auto form_ops = content::parse_content_stream(*data);
        if (auto ok = collect_form_inks(doc, form_ops, form_resources, inks, visited, depth + 1);
            !ok)
            return ok;
    }
    return {};
}

// Any error from the page's resources, its contents or a painted form's stream fails the whole
// call, so a partial ink list is never returned.
Result<std::vector<std::string>> discover_spot_inks(const PdfDocument& doc, uint64_t page_index) {
    auto resources = page_resources(doc, page_index);
    if (!resources) return fail(resources.error());
    auto content = doc.shared_page_contents(page_index);
    if (!content) return fail(content.error());
    const auto operators = content::parse_content_stream(**content);
    std::vector<std::string> inks;
    if (auto ok = collect_colorspace_inks(doc, *resources, inks); !ok) return fail(ok.error());
    std::set<ObjectRef> visited;
    if (auto ok = collect_form_inks(doc, operators, *resources, inks, visited, 0); !ok)
        return fail(ok.error());
    // `std::unique` drops only adjacent repeats, so the sort has to come first: Varnish, Gold,
    // Varnish becomes Gold, Varnish, Varnish and then Gold, Varnish.
    std::sort(inks.begin(), inks.end());
    inks.erase(std::unique(inks.begin(), inks.end()), inks.end());
    return inks;
}

} // namespace pdf_kiln::rendering
