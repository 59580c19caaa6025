// Form XObjects reached by Do: the form's content runs through the same extractor with the
// form's matrix, resources and fonts in force, so its spans join the page's in content order.
// Forms recur on every page and can nest or draw themselves, so the walk is bounded (nesting
// depth, forms per run, a visited set by form and position) and backed by three document
// stores: forms known to hold no text, decoded form content, and the spans a form produced at
// one position.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "content/parser.hpp"
#include "content/streaming.hpp"
#include "document/document.hpp"
#include "document/text_pretests.hpp"
#include "extractors/text.hpp"
#include "log.hpp"

namespace pdf_kiln::extractors {

namespace {

// Forms nest at most this deep below the page, and at most this many run per extractor.
constexpr uint32_t kMaxFormDepth = 10;
constexpr uint32_t kMaxFormsPerRun = 500;

int64_t scaled_key(float v) {
    const double x = std::round(double(v) * 1000.0); // halves away from zero
    if (std::isnan(x)) return 0;
    if (x >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
    if (x <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(x);
}

FormSpanKey form_key(ObjectRef ref, const content::Matrix& m) {
    return {ref,
            {scaled_key(m.a), scaled_key(m.b), scaled_key(m.c), scaled_key(m.d), scaled_key(m.e),
             scaled_key(m.f)}};
}

// The fill colour's three components, bit for bit.
std::array<uint32_t, 3> fill_key(const std::array<float, 3>& rgb) {
    return {std::bit_cast<uint32_t>(rgb[0]), std::bit_cast<uint32_t>(rgb[1]),
            std::bit_cast<uint32_t>(rgb[2])};
}

std::optional<float> number_of(const Object& o) {
    if (o.kind() != ObjectKind::Integer && o.kind() != ObjectKind::Real) return std::nullopt;
    return static_cast<float>(*o.as_number());
}

content::Matrix form_matrix(const Dictionary& form) {
    const Array* a = form.get_array("Matrix");
    if (!a || a->empty()) return content::Matrix::identity();
    std::array<float, 6> v{1, 0, 0, 1, 0, 0};
    for (size_t i = 0; i < 6 && i < a->size(); ++i)
        if (const auto n = number_of((*a)[i])) v[i] = *n;
    return content::Matrix::from(v);
}

struct Box {
    float x0, y0, x1, y1;
};

std::optional<Box> form_box(const Dictionary& form) {
    const Array* a = form.get_array("BBox");
    if (!a || a->size() < 4) return std::nullopt;
    std::array<float, 4> v{};
    for (size_t i = 0; i < 4; ++i) {
        const auto n = number_of((*a)[i]);
        if (!n || !std::isfinite(*n)) return std::nullopt;
        v[i] = *n;
    }
    return Box{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]),
               std::max(v[1], v[3])};
}

// A direct value copied, a reference loaded; the load's error passed on.
Result<Object> resolved(const PdfDocument& doc, const Object& value) {
    if (const auto r = value.as_reference()) return doc.load_object(*r);
    return value;
}

const Dictionary* nonempty(const Object& o) {
    const Dictionary* d = o.as_dict();
    return d && !d->empty() ? d : nullptr;
}

std::string subtype_text(const Object* subtype) {
    if (subtype)
        if (const std::string* n = subtype->as_name()) return "Some(\"" + *n + "\")";
    return "None";
}

} // namespace

// Drops the spans a form added that lie clearly outside its box: a form's box clips what it
// draws. A form covering most of the page is the page body, and is never clipped.
static void clip_to_form_box(TextExtractor& ex, size_t start, const Box& box,
                             const content::Matrix& ctm) {
    float min_x = std::numeric_limits<float>::infinity(), min_y = min_x;
    float max_x = -min_x, max_y = -min_x;
    for (const auto& [x, y] : {std::pair{box.x0, box.y0}, std::pair{box.x1, box.y0},
                               std::pair{box.x0, box.y1}, std::pair{box.x1, box.y1}}) {
        const auto p = ctm.apply(x, y);
        min_x = std::min(min_x, p[0]);
        max_x = std::max(max_x, p[0]);
        min_y = std::min(min_y, p[1]);
        max_y = std::max(max_y, p[1]);
    }
    if (!std::isfinite(min_x) || !std::isfinite(max_x) || !std::isfinite(min_y) ||
        !std::isfinite(max_y))
        return;
    const auto inside = [&](const TextSpan& s) {
        const float cx = s.x + s.width / 2, cy = s.y + s.height / 2;
        return cx >= min_x - 1 && cx <= max_x + 1 && cy >= min_y - 1 && cy <= max_y + 1;
    };
    if (std::all_of(ex.spans.begin() + std::ptrdiff_t(start), ex.spans.end(), inside)) return;
    if (ex.document) {
        const SpanOrigin& base = ex.origin_stack.front();
        const uint64_t page = base.kind == SpanOrigin::Kind::Page ? base.number : 0;
        if (auto mb = ex.document->page_media_box(page)) {
            const float area = ((*mb)[2] - (*mb)[0]) * ((*mb)[3] - (*mb)[1]);
            if (area != 0 && (max_x - min_x) * (max_y - min_y) >= 0.6f * std::fabs(area)) return;
        }
    }
    const auto first = ex.spans.begin() + std::ptrdiff_t(start);
    ex.spans.erase(std::stable_partition(first, ex.spans.end(), inside), ex.spans.end());
}

Status TextExtractor::process_xobject(std::string_view name_view) {
    if (form_depth >= kMaxFormDepth || form_count >= kMaxFormsPerRun) return {};
    const std::string name(name_view);

    // 1. The name's reference in the current resource scope, read on first use.
    auto entry = xobject_refs.find(name);
    if (entry == xobject_refs.end()) {
        if (!resources || !document) return {};
        auto res = resolved(*document, *resources);
        if (!res) return fail(std::move(res.error()));
        const Dictionary* rd = nonempty(*res);
        const Object* xv = rd ? rd->get("XObject") : nullptr;
        if (!xv) return {};
        auto xobjects = resolved(*document, *xv);
        if (!xobjects) return fail(std::move(xobjects.error()));
        const Dictionary* xd = nonempty(*xobjects);
        if (!xd) return {};
        for (const auto& [key, value] : *xd)
            xobject_refs.insert_or_assign(key, value.as_reference());
        entry = xobject_refs.find(name);
        if (entry == xobject_refs.end()) return {};
    }
    if (!entry->second) return {};
    const ObjectRef ref = *entry->second;

    // 2. Cheap tests first: this position seen, the form known to be text-free, not a form.
    const FormSpanKey key = form_key(ref, graphics_states.top().ctm);
    if (!visited_forms.insert(key).second) return {};
    if (!document) return {};
    const PdfDocument& doc = *document;
    DocumentPageCaches& caches = doc.page_caches;
    if (caches.text_free_forms.lock()->contains(ref)) return {};
    if (!doc.is_form_xobject(ref)) return {};

    const bool cacheable = hidden_ocgs.empty() && excluded_inks.empty() && span_mode;
    FormSpanKey cache_key = key;
    cache_key.fill = fill_key(graphics_states.top().fill_rgb);
    // A cached form gives spans only; a run that also records characters must show it.
    if (cacheable && !collect_chars) {
        if (auto hit = caches.form_span_cache.lock()->get(cache_key)) {
            caches.form_span_hits.fetch_add(1, std::memory_order_relaxed);
            if (*hit) {
                // The copies take this run's sequence numbers, so creation order holds.
                const size_t start = spans.size();
                for (TextSpan s : **hit) {
                    s.sequence = next_sequence();
                    spans.push_back(std::move(s));
                }
                // Only forms with resources of their own are cached. The form did not run
                // here, so its fonts are read to name its spans.
                if (const uint64_t scope_key = FormFontScopes::key(ref.id, ref.gen);
                    !(*hit)->empty() && !form_font_scopes.fonts_by_form.contains(scope_key)) {
                    FontsByName outer = fonts;
                    if (auto form = doc.load_object(ref); form && form->as_dict())
                        if (const Object* res = form->as_dict()->get("Resources")) {
                            auto loaded = resolved(doc, *res);
                            (void)load_fonts(loaded ? *loaded : *res);
                        }
                    form_font_scopes.fonts_by_form.try_emplace(scope_key, std::move(fonts));
                    fonts = std::move(outer);
                }
                note_form_font_scope(ref, start, fonts);
            }
            return {};
        }
    }

    // 3. The form itself.
    auto xobject = doc.load_object(ref);
    if (!xobject) return fail(std::move(xobject.error()));
    const Dictionary* form = xobject->as_dict();
    if (!form) {
        log::debug(kTextTarget, "XObject '{}' is not a dictionary", name);
        return {};
    }
    const Object* subtype = form->get("Subtype");
    if (subtype && subtype->is_name("Image")) {
        log::debug(kTextTarget, "Skipping Image XObject: {}", name);
        return {};
    }
    if (!subtype || !subtype->is_name("Form")) {
        log::debug(kTextTarget, "Unknown XObject subtype for '{}': {}", name,
                   subtype_text(subtype));
        return {};
    }
    log::debug(kTextTarget, "Processing Form XObject: {}", name);
    const Object* res_value = form->get("Resources");
    if (res_value) {
        auto res = resolved(doc, *res_value);
        const Dictionary* rd = res ? res->as_dict() : nullptr;
        if (rd && !rd->contains("Font") && !rd->contains("XObject")) {
            log::debug(kTextTarget, "Skipping Form XObject '{}': no Font/XObject in Resources",
                       name);
            caches.text_free_forms.lock()->insert(ref);
            return {};
        }
    }
    ++form_count;

    SharedBytes content = caches.form_stream(ref);
    if (!content) {
        auto decoded = doc.decode_stream(*xobject, ref.id, ref.gen);
        if (!decoded) {
            log::warn(kTextTarget, "Failed to decode Form XObject '{}' stream: {}, skipping", name,
                      decoded.error());
            return {};
        }
        content = make_shared_bytes(std::move(*decoded));
        caches.keep_form_stream(ref, content);
    }
    if (!content_may_have_text(*content)) {
        log::debug(kTextTarget, "Skipping text-free Form XObject '{}' ({} bytes)", name,
                   content->size());
        caches.text_free_forms.lock()->insert(ref);
        return {};
    }

    // 4. The form's scope: matrix, resources and fonts.
    const content::Matrix matrix = form_matrix(*form);
    const std::optional<Box> box = form_box(*form);
    std::optional<std::unordered_map<std::string, SharedFont>> saved_fonts;
    std::optional<std::optional<Object>> saved_resources;
    std::optional<std::unordered_map<std::string, std::optional<ObjectRef>>> saved_refs;
    if (res_value) {
        saved_fonts = fonts;
        saved_resources = std::move(resources);
        saved_refs = std::move(xobject_refs);
        xobject_refs.clear();
        auto res = resolved(doc, *res_value);
        Object form_resources = res ? std::move(*res) : *res_value;
        if (Status s = load_fonts(form_resources); !s)
            log::debug(kTextTarget,
                       "Failed to load fonts for Form XObject '{}': {}, using page fonts", name,
                       s.error());
        resources = std::move(form_resources);
        named_colors_.clear();
    }

    const size_t start = spans.size();
    const size_t depth_before = graphics_states.depth();
    graphics_states.save();
    graphics_states.top_mut().ctm = matrix.multiply(graphics_states.top().ctm);
    const content::Matrix form_ctm = graphics_states.top().ctm;
    origin_stack.push_back(SpanOrigin::form(ref.id, ref.gen));
    ++form_depth;

    // 5. The content.
    Status run;
    bool operator_error = false;
    bool cut = false;
    if (!excluded_inks.empty()) {
        for (content::Operator& op : content::parse_content_stream(*content, cut)) {
            run = execute_operator(std::move(op));
            if (!run) {
                operator_error = true;
                break;
            }
        }
    } else {
        run = content::parse_content_streaming(
            *content, [&](content::Operator&& op) { return execute_operator(op); }, cut);
    }
    operator_limit_reached = operator_limit_reached || cut;
    --form_depth;
    if (origin_stack.size() > 1) origin_stack.pop_back();

    if (!run && !operator_error)
        log::debug(kTextTarget,
                   "Error parsing Form XObject '{}' content stream: {}, partial text may be "
                   "extracted",
                   name, run.error());
    if (run || !operator_error) {
        if (box && box->x0 < box->x1 && box->y0 < box->y1 && spans.size() > start)
            clip_to_form_box(*this, start, *box, form_ctm);
        if (cacheable && res_value) {
            SharedSpans stored;
            if (spans.size() > start) {
                // A copy outlives this run: it takes its widths with it.
                std::vector<TextSpan> copy(spans.begin() + std::ptrdiff_t(start), spans.end());
                attach_widths(copy.begin(), copy.end());
                stored = std::make_shared<const std::vector<TextSpan>>(std::move(copy));
            }
            caches.form_span_cache.lock()->insert(cache_key, std::move(stored));
        }
    }

    // 6. Everything as before the Do, whatever happened inside.
    if (res_value) note_form_font_scope(ref, start, fonts);
    while (graphics_states.depth() > depth_before) graphics_states.restore();
    if (saved_fonts) {
        fonts = std::move(*saved_fonts);
        resources = std::move(*saved_resources);
        named_colors_.clear();
        xobject_refs = std::move(*saved_refs);
    }
    current_font = nullptr;
    if (const auto& font_name = graphics_states.top().font_name)
        if (const auto it = fonts.find(*font_name); it != fonts.end()) current_font = it->second;
    if (!excluded_inks.empty())
        fill_is_excluded_ink = is_excluded_ink(graphics_states.top().fill_color_space);
    if (!run && operator_error) return fail(std::move(run.error()));
    return {};
}

void TextExtractor::note_form_font_scope(ObjectRef ref, size_t start, const FontsByName& scope) {
    const uint64_t key = FormFontScopes::key(ref.id, ref.gen);
    form_font_scopes.fonts_by_form.try_emplace(key, scope);
    // Spans of a nested form with resources of its own keep that form's fonts.
    for (size_t i = start; i < spans.size(); ++i)
        form_font_scopes.form_by_sequence.try_emplace(spans[i].sequence, key);
}

} // namespace pdf_kiln::extractors
