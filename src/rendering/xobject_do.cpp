// Do: finding the named XObject in the run's resources and handing it to the painter of its
// subtype, inside the soft-mask step of the paint sequence.
#include "log.hpp"
#include "rendering/operator_run.hpp"

namespace pdf_kiln::rendering {

// A missing operand, resource, entry or subtype ends in success with nothing painted; an error
// comes from loading a referenced object, from the form painter or from the mask step.
Status run_do_operator(OperatorRun& run, const content::Operator& op) {
    if (run.hidden_depth > 0) return {};
    const auto* named = std::get_if<content::NameValue>(&op.payload);
    if (!named) return {};
    const std::string& name = named->name;
    log::debug(kPageRendererTarget, "Do: rendering XObject '{}'", name);

    const Dictionary* res = run.resources.as_dict();
    const Object* table_entry = res ? res->get("XObject") : nullptr;
    if (!table_entry) return {};
    // The table may stand inline or behind a reference. Either way it ends up in this local, which
    // must outlive `xobjects` and `entry`, as both point into it.
    Object table = *table_entry;
    if (auto r = table_entry->as_reference()) {
        auto loaded = run.doc.load_object(*r);
        if (!loaded) return fail(loaded.error());
        table = std::move(*loaded);
    }
    const Dictionary* xobjects = table.as_dict();
    const Object* entry = xobjects ? xobjects->get(name) : nullptr;
    if (!entry) return {};
    // Kept apart from the loaded object because the form painter takes both; it is empty for an
    // inline entry.
    std::optional<ObjectRef> ref = entry->as_reference();
    Object xobject;
    if (ref) {
        auto loaded = run.doc.load_object(*ref);
        if (!loaded) return fail(loaded.error());
        xobject = std::move(*loaded);
    } else {
        xobject = *entry;
    }
    if (log::enabled(log::Level::Debug))
        log::debug(kPageRendererTarget, "Resolved XObject '{}' type: {}", name, xobject.debug());
    const Stream* stream = xobject.as_stream();
    const std::string* subtype = stream ? stream->dict.get_name("Subtype") : nullptr;
    if (!subtype) return {};

    // Copied before painting, so the mask tested here is also the one applied at the end, whatever
    // the form does to the run's state.
    const content::GraphicsState state = run.state();
    std::optional<Pixmap> soft_mask_snapshot;
    std::optional<std::vector<uint8_t>> soft_mask_inks;
    // The mask step needs the pixels from before the form, so the copy has to precede
    // `run_form_do`. Without a mask no copy is made.
    if (state.soft_mask) {
        soft_mask_snapshot = run.target;
        if (run.renderer.sidecar) soft_mask_inks = run.renderer.sidecar->ink_planes;
    }

    if (*subtype == "Form") {
        log::debug(kPageRendererTarget, "XObject '{}' is a Form", name);
        if (auto ok = run_form_do(run, name, xobject, ref); !ok) return ok;
    } else {
        // Image XObjects are drawn by the image painter; other subtypes paint nothing.
        return {};
    }

    // Runs ahead of the mask step, so it sees the form's paint still unmasked.
    if (run.knockout) knockout_take(run, whole_target(run));
    if (soft_mask_snapshot)
        return run.renderer.apply_soft_mask(
            run.target, *soft_mask_snapshot, soft_mask_inks ? &*soft_mask_inks : nullptr,
            dynamic_cast<const SoftMaskParams*>(state.soft_mask.get()), run.doc, run.resources,
            run.base);
    return {};
}

} // namespace pdf_kiln::rendering
