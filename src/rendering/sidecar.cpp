/*
 * Reads colour-space definitions to tell which spot inks and which process CMYK amounts a colour
 * carries, and allocates the side planes that can hold them. One path gathers ink names from
 * colour spaces, and Sidecar::create sizes its planes from such a list, where ink_index finds a
 * name's position. The other path deals with single colours: a starting state for a newly chosen
 * space, then spot tints and process values for given components. Both resolve references through
 * the document as they go, and a definition that cannot be understood gives no inks rather than an
 * error.
 */
#include "rendering/sidecar.hpp"

#include <algorithm>
#include <cmath>

#include "document/document.hpp"
#include "log.hpp"
#include "rendering/resolved_object.hpp"
#include "util/debug_text.hpp"

namespace pdf_kiln::rendering {

namespace {

// Pattern spaces can name themselves as their base through references; deeper levels give no
// inks.
constexpr uint32_t kMaxInkDepth = 16;
// The side planes of one render together; a page listing more inks than fit is drawn without
// side output rather than exhausting memory.
constexpr size_t kMaxSidecarBytes = size_t(1) << 30;
// The collection of ink names follows Pattern bases at most this deep.
constexpr uint32_t kMaxCollectDepth = 99;

// A non-null result also proves that the definition is a non-empty array, which callers rely on
// when they dereference as_array() unchecked. The pointer refers into `definition`, so that object
// has to stay alive.
const std::string* family_of(const Object& definition) {
    const Array* arr = definition.as_array();
    if (!arr || arr->empty()) return nullptr;
    return (*arr)[0].as_name();
}

// Keeps order and repeats, unlike collect_name_set; entries that are not names are skipped, so
// positions here can differ from those in the array.
std::vector<std::string> collect_names(const Array& array) {
    std::vector<std::string> out;
    for (const Object& o : array)
        if (const std::string* n = o.as_name()) out.push_back(*n);
    return out;
}

const Object* find_n_entry(const Dictionary& d) {
    return d.get("N");
}
const Object* find_process_entry(const Dictionary& d) {
    return d.get("Process");
}
const Object* find_components_entry(const Dictionary& d) {
    return d.get("Components");
}

// The position counts every entry of the array, names or not, so it can index the colour's
// components directly.
std::optional<size_t> name_position(const Object& names, std::string_view name) {
    const Array* arr = names.as_array();
    if (!arr) return std::nullopt;
    for (size_t i = 0; i < arr->size(); ++i)
        if ((*arr)[i].is_name(name)) return i;
    return std::nullopt;
}

// In PDF "All" addresses every colorant at once and "None" makes no marks, so neither is an ink
// with a plane of its own.
bool is_all_or_none(std::string_view n) {
    return n == "None" || n == "All";
}

// Gives each ink a tint of 1, matching the full tint that a DeviceN space starts with.
std::vector<SpotInkTint> spot_inks_excluding(const std::vector<std::string>& names,
                                             const std::set<std::string>& excluded) {
    std::vector<SpotInkTint> out;
    for (const std::string& n : names)
        if (!is_all_or_none(n) && !excluded.contains(n)) out.push_back({n, 1.0f});
    return out;
}

// The process colorants named by a DeviceN attributes dictionary, unchecked against the names.
std::set<std::string> attribute_process_names(const Array& arr, const PdfDocument& doc) {
    // A DeviceN array holds the family, the names, the alternate space, the tint transform and
    // then the optional attributes, so fewer than five entries means there are none.
    if (arr.size() < 5) return {};
    const Object attrs = load_or_keep(doc, arr[4]);
    const Dictionary* ad = attrs.as_dict();
    if (!ad) return {};
    const Object* p = find_process_entry(*ad);
    if (!p) return {};
    const Object process = load_or_keep(doc, *p);
    const Dictionary* pd = process.as_dict();
    if (!pd) return {};
    const Object* c = find_components_entry(*pd);
    if (!c) return {};
    const Object components = load_or_keep(doc, *c);
    if (const Array* ca = components.as_array()) return collect_name_set(*ca);
    return {};
}

// std::clamp would hand a NaN straight back, so it is turned into 0 first.
float clamp01(float v) {
    return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
}

// Turns the values of a process space into CMYK amounts, or gives nothing for a space it does not
// know or when there are too few values. Values beyond the count the space needs are ignored.
std::optional<std::array<float, 4>> process_values(const Object& space, std::span<const float> p,
                                                   const PdfDocument& doc, bool& load_failed) {
    const size_t i = p.size();
    auto by_count = [&](int64_t n) -> std::optional<std::array<float, 4>> {
        // Additive values are complemented: grey 0.3 becomes black 0.7, and RGB 1, 0.25, 0 becomes
        // 0, 0.75, 1 with no black. CMYK values pass through as they are, without clamping.
        if (n == 1 && i >= 1) return std::array<float, 4>{0, 0, 0, clamp01(1 - p[0])};
        if (n == 3 && i >= 3)
            return std::array<float, 4>{clamp01(1 - p[0]), clamp01(1 - p[1]), clamp01(1 - p[2]), 0};
        if (n == 4 && i >= 4) return std::array<float, 4>{p[0], p[1], p[2], p[3]};
        return std::nullopt;
    };
    if (const std::string* name = space.as_name()) {
        if (*name == "G" || *name == "DeviceGray") return by_count(1);
        if (*name == "RGB" || *name == "DeviceRGB") return by_count(3);
        if (*name == "CMYK" || *name == "DeviceCMYK") return by_count(4);
        return std::nullopt;
    }
    if (const Array* arr = space.as_array(); arr && arr->size() >= 2 && (*arr)[0].is_name("ICCBased")) {
        auto stream = resolve_object_owned(doc, (*arr)[1]);
        if (!stream) {
            load_failed = true;
            return std::nullopt;
        }
        int64_t n = 0;
        // A profile is judged only by its component count; a missing or non-integer N stays 0,
        // which by_count answers with nothing.
        if (const Dictionary* d = stream->as_dict())
            if (const Object* e = find_n_entry(*d)) n = e->as_integer().value_or(0);
        return by_count(n);
    }
    return std::nullopt;
}

// The components are those of the innermost space: a Pattern array passes them on unchanged to its
// base, one level deeper each time, until `depth` passes the limit.
std::vector<SpotInkTint> spot_inks_at(const Object& definition, std::span<const float> c,
                                      const PdfDocument& doc, uint32_t depth) {
    const std::string* family = family_of(definition);
    if (!family || depth > kMaxInkDepth) return {};
    const Array& arr = *definition.as_array();
    const size_t n = c.size();
    if (*family == "Separation" && n >= 1 && arr.size() >= 2) {
        const Object name = load_or_keep(doc, arr[1]);
        // A Separation's name is returned as it stands, "All" and "None" included; the DeviceN
        // branch below leaves those out.
        if (const std::string* s = name.as_name()) return {{*s, c[0]}};
        return {};
    }
    if (*family == "DeviceN" && arr.size() >= 2) {
        const Object names = load_or_keep(doc, arr[1]);
        const Array* na = names.as_array();
        if (!na) return {};
        const std::set<std::string> process = devicen_process_names(arr, *na, doc);
        std::vector<SpotInkTint> out;
        // Skipped names still take up their index, which keeps tints in step with components. With
        // names Cyan, Orange, None, Green, process Cyan and components 0.2, 0.5, 0.9, the result
        // is Orange 0.5 and Green 0, as the fourth component is missing.
        for (size_t i = 0; i < na->size(); ++i) {
            const std::string* s = (*na)[i].as_name();
            if (!s || is_all_or_none(*s) || process.contains(*s)) continue;
            out.push_back({*s, i < n ? c[i] : 0.0f});
        }
        return out;
    }
    if (*family == "Pattern" && arr.size() >= 2)
        return spot_inks_at(load_or_keep(doc, arr[1]), c, doc, depth + 1);
    return {};
}

} // namespace

std::optional<Sidecar> Sidecar::create(uint32_t width, uint32_t height,
                                       std::vector<std::string> inks) {
    const size_t pixels = size_t(width) * height;
    size_t process = 0, planes = 0, total = 0;
    // The products are checked for overflow before the bound is applied, since a wrapped total
    // could pass it. At 1000 by 1000 pixels with two inks the total is 4,000,000 + 2,000,000. At
    // 16384 by 16384 the process plane alone meets the bound exactly, so a single ink is refused.
    if (__builtin_mul_overflow(pixels, size_t(4), &process) ||
        __builtin_mul_overflow(pixels, inks.size(), &planes) ||
        __builtin_add_overflow(process, planes, &total) || total > kMaxSidecarBytes) {
        log::warn(kSidecarTarget,
                  "sidecar: {} x {} pixels with {} inks exceed the side-output memory bound; "
                  "rendering without side output",
                  width, height, inks.size());
        return std::nullopt;
    }
    Sidecar s;
    s.width = width;
    s.height = height;
    s.process_plane.assign(process, 0);
    s.ink_planes.assign(planes, 0);
    s.inks = std::move(inks);
    return s;
}

// The first match wins, so a name listed twice is found at its earlier position.
std::optional<size_t> Sidecar::ink_index(std::string_view name) const {
    for (size_t i = 0; i < inks.size(); ++i)
        if (inks[i] == name) return i;
    return std::nullopt;
}

// Meant for membership tests: repeats collapse and the order of the array is lost.
std::set<std::string> collect_name_set(const Array& array) {
    std::set<std::string> out;
    for (const Object& o : array)
        if (const std::string* n = o.as_name()) out.insert(*n);
    return out;
}

// Gives the components a colour space starts with, before any colour is set in it. Plain names are
// settled first without looking at `definition`; a Pattern, or another name without a definition,
// keeps an empty component list.
ColorState initial_color_state(std::string_view name, const Object* definition,
                               const PdfDocument& doc) {
    ColorState s;
    if (name == "G" || name == "DeviceGray" || name == "CalGray") {
        s.components = {0.0f};
        return s;
    }
    if (name == "RGB" || name == "DeviceRGB" || name == "CalRGB") {
        s.components = {0.0f, 0.0f, 0.0f};
        return s;
    }
    if (name == "CMYK" || name == "DeviceCMYK") {
        // DeviceCMYK starts as black, so the process values are set to match its components.
        s.components = {0.0f, 0.0f, 0.0f, 1.0f};
        s.process_cmyk = std::array<float, 4>{0, 0, 0, 1};
        return s;
    }
    if (name == "Pattern" || !definition) return s;
    const std::string* family = family_of(*definition);
    if (!family) return s;
    const Array& arr = *definition->as_array();
    if (*family == "Lab" || *family == "CalRGB") {
        s.components = {0.0f, 0.0f, 0.0f};
    } else if (*family == "CalGray" || *family == "Indexed") {
        s.components = {0.0f};
    } else if (*family == "ICCBased") {
        // Three components are assumed when the profile does not load or has no integer N.
        int64_t n = 3;
        if (arr.size() >= 2) {
            const Object stream = load_or_keep(doc, arr[1]);
            if (const Dictionary* d = stream.as_dict())
                if (const Object* e = find_n_entry(*d))
                    if (auto v = e->as_integer()) n = *v;
        }
        // Only grey, RGB and CMYK profiles exist for this space; any other count is refused
        // and read as the default rather than sizing the component list.
        if (n != 1 && n != 3 && n != 4) n = 3;
        for (int64_t i = 0; i < n; ++i) s.components.push_back(0.0f);
        // A four-component profile starts with no ink in any channel, unlike DeviceCMYK above,
        // which starts with full black.
        if (n == 4) s.process_cmyk = std::array<float, 4>{0, 0, 0, 0};
    } else if (*family == "Separation") {
        // A Separation starts at full tint. The component is set even when the colorant is
        // unnamed, "All" or "None"; only the spot ink is then left out.
        s.components = {1.0f};
        if (arr.size() >= 2) {
            const Object colorant = load_or_keep(doc, arr[1]);
            if (const std::string* c = colorant.as_name(); c && !c->empty() && !is_all_or_none(*c))
                s.spot_inks.push_back({*c, 1.0f});
        }
    } else if (*family == "DeviceN") {
        std::vector<std::string> names;
        if (arr.size() >= 2)
            if (const Object na = load_or_keep(doc, arr[1]); na.as_array())
                names = collect_names(*na.as_array());
        // At least one component is kept, even when the names did not load or the list holds none.
        for (size_t i = 0; i < std::max<size_t>(names.size(), 1); ++i) s.components.push_back(1.0f);
        // The unchecked process names are used here, so a colorant listed as a process component
        // is left out of the spot inks even if the rest of that list does not match the names.
        s.spot_inks = spot_inks_excluding(names, attribute_process_names(arr, doc));
        // Runs on the components just set, each 1: with a DeviceCMYK process space whose four
        // components are among the names, the result is 1, 1, 1, 1.
        s.process_cmyk = devicen_process_cmyk(
            *definition, std::span<const float>(s.components.data(), s.components.size()), doc);
    }
    return s;
}

std::vector<SpotInkTint> spot_inks_of_color(const Object& definition,
                                            std::span<const float> components,
                                            const PdfDocument& doc) {
    return spot_inks_at(definition, components, doc, 0);
}

// All or nothing: one process component absent from `names` empties the result. With names Cyan
// and Orange and process components Cyan and Magenta the set is empty, so spot_inks_at reports
// Cyan as a spot ink, whereas attribute_process_names would still return both components.
std::set<std::string> devicen_process_names(const Array& arr, const Array& names,
                                            const PdfDocument& doc) {
    if (arr.size() < 5) return {};
    const Object attrs = load_or_keep(doc, arr[4]);
    const Dictionary* ad = attrs.as_dict();
    if (!ad || ad->empty()) return {};
    const Object* p = find_process_entry(*ad);
    if (!p) return {};
    const Object process = load_or_keep(doc, *p);
    const Dictionary* pd = process.as_dict();
    if (!pd || pd->empty()) return {};
    const Object* c = find_components_entry(*pd);
    if (!c) return {};
    const Object components = load_or_keep(doc, *c);
    const Array* ca = components.as_array();
    if (!ca) return {};
    const std::vector<std::string> process_names = collect_names(*ca);
    if (process_names.empty()) return {};
    const std::set<std::string> all = collect_name_set(names);
    for (const std::string& n : process_names)
        if (!all.contains(n)) return {};
    return {process_names.begin(), process_names.end()};
}

// Picks the process part out of a DeviceN colour. Each entry of the process components is looked
// up by name, and its value is taken from the same position in `c`. With names Orange, Cyan,
// Magenta, Yellow, Black and values 0.5, 0.1, 0.2, 0.3, 0.4, the components Cyan to Black give
// 0.1, 0.2, 0.3, 0.4, which a DeviceCMYK process space returns unchanged.
std::optional<std::array<float, 4>> devicen_process_cmyk(const Object& definition,
                                                         std::span<const float> c,
                                                         const PdfDocument& doc) {
    const Array* arr = definition.as_array();
    if (!arr || arr->size() < 2 || !(*arr)[0].is_name("DeviceN")) return std::nullopt;
    const Object names = load_or_keep(doc, (*arr)[1]);
    if (arr->size() < 5) return std::nullopt;
    const Object attrs = load_or_keep(doc, (*arr)[4]);
    const Dictionary* ad = attrs.as_dict();
    if (!ad) return std::nullopt;
    const Object* p = find_process_entry(*ad);
    if (!p) return std::nullopt;
    const Object process = load_or_keep(doc, *p);
    const Dictionary* pd = process.as_dict();
    if (!pd) return std::nullopt;
    // Without a ColorSpace the null object matches no known space, so process_values gives nothing
    // in the end.
    const Object space = pd->get("ColorSpace") ? load_or_keep(doc, *pd->get("ColorSpace"))
                                               : Object::null();
    const Object* ce = find_components_entry(*pd);
    if (!ce) return std::nullopt;
    const Object components = load_or_keep(doc, *ce);
    const Array* ca = components.as_array();
    if (!ca) return std::nullopt;
    std::vector<float> values;
    // The array's length comes from the document, so the advance reservation is capped; a longer
    // list just grows as it is read.
    values.reserve(std::min<size_t>(ca->size(), 32));
    for (const Object& entry : *ca) {
        const std::string* name = entry.as_name();
        // One entry that is not a name gives up the whole result, since dropping it would shift
        // the later values to the wrong channels.
        if (!name) return std::nullopt;
        auto pos = name_position(names, *name);
        if (!pos) {
            log::warn(kSidecarTarget,
                      "DeviceN /Process /Components entry {} is not present in /Names; source "
                      "violates ISO 32000-1 §8.6.6.5 ('leading prefix' requirement). Falling "
                      "through to the §10.3.5 RGB-inverse path. See "
                      "HONEST_GAP_DEVICEN_PROCESS_MISMATCHED_NAMES.",
                      util::debug_quote(*name));
            return std::nullopt;
        }
        // A colour with fewer components than names counts the missing ones as 0.
        values.push_back(*pos < c.size() ? c[*pos] : 0.0f);
    }
    bool load_failed = false;
    return process_values(space, values, doc, load_failed);
}

// Appends to `inks` without removing repeats, so a caller that wants one plane per ink has to do
// that itself. `seen` and `inks` carry over from call to call when the same ones are passed in.
void collect_spot_inks(const Object& space, const PdfDocument& doc, std::vector<std::string>& inks,
                       std::set<ObjectRef>& seen, uint32_t depth) {
    if (depth > kMaxCollectDepth) return;
    const std::string* family = family_of(space);
    const Array* arr = space.as_array();
    // `arr` is not null once `family` is set, so testing the family first covers both.
    if (!family || arr->size() < 2) return;
    if (*family == "Separation") {
        const Object name = load_or_keep(doc, (*arr)[1]);
        if (const std::string* n = name.as_name(); n && !is_all_or_none(*n)) inks.push_back(*n);
    } else if (*family == "DeviceN") {
        const Object names = load_or_keep(doc, (*arr)[1]);
        const Array* na = names.as_array();
        if (!na) return;
        // As in initial_color_state, the process names are taken unchecked, so a colorant listed
        // there gets no entry in `inks`.
        const std::set<std::string> process = attribute_process_names(*arr, doc);
        for (const std::string& n : collect_names(*na))
            if (!is_all_or_none(n) && !process.contains(n)) inks.push_back(n);
    } else if (*family == "Pattern") {
        const Object& base = (*arr)[1];
        if (auto r = base.as_reference()) {
            // The reference is recorded before it is loaded, which ends cycles: if object 7 is a
            // Pattern space based on object 7, the second visit finds it in `seen` and returns. A
            // base shared by several Pattern spaces is likewise read once per `seen` set.
            if (!seen.insert(*r).second) return;
            auto loaded = doc.load_object(*r);
            if (!loaded) return;
            collect_spot_inks(*loaded, doc, inks, seen, depth + 1);
        } else {
            // A base written in place has no reference to record, so only `depth` limits this
            // branch.
            collect_spot_inks(base, doc, inks, seen, depth + 1);
        }
    }
}

} // namespace pdf_kiln::rendering
