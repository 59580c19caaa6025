// Strings in Type 3 fonts: each glyph is a small content stream run through the interpreter,
// placed by the font matrix, the font size, the text state and the transformation. Glyph
// procedures are parsed once per glyph and font (kept with the font record); nesting is limited
// to eight levels and the operators that glyph procedures run in one render are bounded, so a
// procedure that shows its own font cannot multiply the work level by level.
#include <cmath>
#include <mutex>
#include <unordered_map>

#include "content/parser.hpp"
#include "log.hpp"
#include "rendering/page_renderer.hpp"
#include "rendering/text_rasterizer.hpp"

namespace pdf_kiln::rendering {

namespace {

using content::GraphicsState;
using content::Operator;

constexpr uint32_t kMaxType3Depth = 8;

struct Type3Proc {
    std::vector<Operator> ops;
    bool uncoloured = false; // the first of d0 and d1 is d1
};

struct Type3ProcCache {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<const Type3Proc>> procs; // null: unusable
    size_t operators = 0;
};
// Operators one font keeps parsed; beyond this, procedures are parsed for each use.
constexpr size_t kMaxCachedType3Operators = size_t(1) << 20;

Type3ProcCache& proc_cache(const FontInfo& font) {
    const auto& slot = font.render_face.get_or_init(
        []() -> std::shared_ptr<const void> { return std::make_shared<Type3ProcCache>(); });
    // The slot of a Type 3 font holds only this cache; its contents change under its mutex.
    return *static_cast<Type3ProcCache*>(const_cast<void*>(slot.get()));
}

std::optional<Object> load_if_ref(const PdfDocument& doc, const Object& v) {
    if (auto r = v.as_reference()) {
        auto loaded = doc.load_object(*r);
        if (!loaded) return std::nullopt;
        return std::move(*loaded);
    }
    return v;
}

const Dictionary* dict_of(const Object& o) {
    return o.as_dict(); // a dictionary, or a stream's
}

Matrix font_matrix_of(const Dictionary& font) {
    const Matrix fallback{0.001f, 0, 0, 0.001f, 0, 0};
    const Object* fm = font.get("FontMatrix");
    const Array* a = fm ? fm->as_array() : nullptr;
    if (!a || a->size() != 6) return fallback;
    float v[6];
    for (size_t i = 0; i < 6; ++i) {
        const auto n = (*a)[i].as_number();
        if (!n) return fallback;
        v[i] = float(*n);
        if (!std::isfinite(v[i])) return fallback;
    }
    return {v[0], v[1], v[2], v[3], v[4], v[5]};
}

std::shared_ptr<const Type3Proc> parse_proc(const PdfDocument& doc, const Object& entry) {
    Result<Bytes> data = fail(PdfError::invalid_pdf("not a stream"));
    if (entry.as_stream()) {
        data = entry.decode_stream_data(nullptr, 0, 0);
    } else if (auto r = entry.as_reference()) {
        auto loaded = doc.load_object(*r);
        if (loaded && loaded->as_stream()) data = doc.decode_stream(*loaded, r->id, r->gen);
    }
    if (!data) return nullptr;
    auto proc = std::make_shared<Type3Proc>();
    proc->ops = content::parse_content_stream(*data);
    for (const Operator& op : proc->ops) {
        if (op.is_other("d1")) {
            proc->uncoloured = true;
            break;
        }
        if (op.is_other("d0")) break;
    }
    return proc;
}

std::shared_ptr<const Type3Proc> glyph_proc(const FontInfo& font, const PdfDocument& doc,
                                            const std::string& name, const Object& entry) {
    Type3ProcCache& cache = proc_cache(font);
    {
        std::lock_guard lock(cache.mutex);
        if (auto it = cache.procs.find(name); it != cache.procs.end()) return it->second;
    }
    auto proc = parse_proc(doc, entry);
    std::lock_guard lock(cache.mutex);
    const size_t n = proc ? proc->ops.size() + 1 : 1;
    if (cache.operators + n <= kMaxCachedType3Operators) {
        cache.operators += n;
        cache.procs.insert_or_assign(name, proc);
    }
    return proc;
}

} // namespace

// A Type 3 font as its strings use it: found once per font and render, so that a page of many
// strings reads the font dictionary, its glyph table and its resources once. The resources'
// fonts and colour spaces are loaded once as well; laid over the tables of the run showing the
// string, they are kept for as long as those tables stay the same.
struct Type3Setup {
    SharedFont font; // keeps the key of the renderer's map alive
    Matrix font_matrix{};
    Object char_procs;
    std::optional<Object> own_resources;
    std::optional<ResourceTables> own_tables; // loaded from the font's resources alone
    std::optional<ResourceTables> merged;     // the run's tables with the own ones laid over
    uint64_t merged_on = 0;                   // the generation of the run's tables then
    bool in_use = false;                      // its tables are swapped in for a string
};

namespace {

// Fonts of one render whose setup is kept; past this the map starts again.
constexpr size_t kMaxType3Setups = 256;

} // namespace

std::shared_ptr<Type3Setup> PageRenderer::type3_setup(const SharedFont& font,
                                                      const std::string& name,
                                                      const PdfDocument& doc,
                                                      const Object& resources) {
    if (auto it = type3_setups_.find(font.get()); it != type3_setups_.end()) return it->second;
    if (type3_setups_.size() >= kMaxType3Setups) type3_setups_.clear();
    std::shared_ptr<Type3Setup>& slot = type3_setups_[font.get()];
    auto find = [&]() -> std::shared_ptr<Type3Setup> {
        const Dictionary* res = dict_of(resources);
        if (!res) return nullptr;
        const Object* fonts_entry = res->get("Font");
        if (!fonts_entry) return nullptr;
        auto font_dicts = load_if_ref(doc, *fonts_entry);
        if (!font_dicts) return nullptr;
        const Dictionary* fd = dict_of(*font_dicts);
        if (!fd || fd->empty()) return nullptr;
        const Object* font_entry = fd->get(name);
        if (!font_entry) return nullptr;
        auto font_obj = load_if_ref(doc, *font_entry);
        if (!font_obj || !dict_of(*font_obj)) return nullptr;
        const Dictionary& font_dict = *dict_of(*font_obj);
        const Object* cp = font_dict.get("CharProcs");
        if (!cp) return nullptr;
        auto char_procs = load_if_ref(doc, *cp);
        if (!char_procs || !dict_of(*char_procs)) return nullptr;
        auto setup = std::make_shared<Type3Setup>();
        setup->font = font;
        setup->font_matrix = font_matrix_of(font_dict);
        setup->char_procs = std::move(*char_procs);
        if (const Object* r = font_dict.get("Resources"))
            if (auto loaded = load_if_ref(doc, *r)) setup->own_resources = std::move(*loaded);
        return setup;
    };
    slot = find();
    return slot;
}

float PageRenderer::render_type3_glyph(Pixmap& target, std::span<const uint8_t> string,
                                       const Matrix& base, const GraphicsState& state,
                                       const PdfDocument& doc, const Object& resources) {
    if (!state.font_name || fonts_.empty()) return 0;
    const auto font_it = fonts_.find(*state.font_name);
    if (font_it == fonts_.end()) return 0;
    const SharedFont font = font_it->second; // kept alive across the table swap below
    const float advance = shown_text_advance(string, state, fonts_);

    // Held here, so that the map starting again under a nested string cannot drop it.
    const std::shared_ptr<Type3Setup> setup = type3_setup(font, *state.font_name, doc, resources);
    if (!setup) return advance;
    const Dictionary& char_procs = *dict_of(setup->char_procs);
    const Object& glyph_resources = setup->own_resources ? *setup->own_resources : resources;

    // Without resources of its own the glyphs use the run's, whose tables are the ones in force.
    // With them, the font's tables are laid over the run's: made once for each state of the
    // run's tables and swapped in and out; a string shown from inside the font's own glyphs
    // (the setup is in use) lays them over a copy instead.
    std::optional<ResourceTables> saved;
    bool swapped = false;
    uint64_t run_generation = 0, swapped_generation = 0;
    if (setup->own_resources && !setup->in_use) {
        if (!setup->merged || setup->merged_on != tables_generation_) {
            if (!setup->own_tables) {
                ResourceTables outer = resource_tables();
                fonts_.clear();
                color_spaces_.clear();
                (void)load_resources(doc, *setup->own_resources);
                setup->own_tables = ResourceTables{std::move(fonts_), std::move(color_spaces_), 0};
                set_resource_tables(std::move(outer));
            }
            ResourceTables merged = resource_tables();
            for (const auto& [k, v] : setup->own_tables->fonts) merged.fonts.insert_or_assign(k, v);
            for (const auto& [k, v] : setup->own_tables->color_spaces)
                merged.color_spaces.insert_or_assign(k, v);
            setup->merged = std::move(merged);
            setup->merged_on = tables_generation_;
        }
        std::swap(fonts_, setup->merged->fonts);
        std::swap(color_spaces_, setup->merged->color_spaces);
        run_generation = tables_generation_;
        swapped_generation = tables_generation_ = ++next_generation_;
        setup->in_use = true;
        swapped = true;
    } else if (setup->own_resources) {
        saved = resource_tables();
        (void)load_resources(doc, glyph_resources);
    }

    const Matrix t = state.text_matrix.multiply(state.ctm).multiply(base);
    const float th = state.horizontal_scaling / 100.0f;
    const float size = state.font_size;
    const Matrix font_matrix = setup->font_matrix;

    float x = 0;
    for (uint8_t c : string) {
        const float w = font->glyph_width(c) * size / 1000.0f;
        const bool invisible = (state.render_mode & 3) == 3;
        const auto name_it = font->differences_names.find(c);
        const Object* entry = nullptr;
        if (!invisible && name_it != font->differences_names.end() && !char_procs.empty())
            entry = char_procs.get(name_it->second);
        if (entry && type3_depth < kMaxType3Depth) {
            auto proc = glyph_proc(*font, doc, name_it->second, *entry);
            if (proc && type3_work + proc->ops.size() > kMaxType3Operators) {
                if (!type3_budget_warned) {
                    log::warn(kPageRendererTarget,
                              "Type 3 glyph procedures of this page passed {} operators; further "
                              "Type 3 glyphs are not drawn",
                              kMaxType3Operators);
                    type3_budget_warned = true;
                }
                proc = nullptr;
            }
            if (proc) {
                type3_work += proc->ops.size();
                const Matrix g = font_matrix.multiply(Matrix{size, 0, 0, size, 0, 0})
                                     .multiply(Matrix{1, 0, 0, 1, th * x, state.text_rise})
                                     .multiply(t);
                const auto previous_forced = forced_fill_color;
                if (proc->uncoloured)
                    forced_fill_color = state.fill_rgb;
                else
                    forced_fill_color.reset();
                ++type3_depth;
                (void)execute_operators(target, g, proc->ops, doc, glyph_resources);
                --type3_depth;
                forced_fill_color = previous_forced;
            }
        }
        x += w + state.char_spacing + (c == 32 ? state.word_spacing : 0.0f);
    }

    if (swapped) {
        // Content the glyphs ran may have changed the tables and put them back; the merge is
        // then made again next time rather than trusted.
        const bool unchanged = tables_generation_ == swapped_generation;
        std::swap(fonts_, setup->merged->fonts);
        std::swap(color_spaces_, setup->merged->color_spaces);
        tables_generation_ = run_generation;
        setup->in_use = false;
        if (!unchanged) setup->merged.reset();
    } else if (saved) {
        set_resource_tables(std::move(*saved));
    }
    return advance;
}

} // namespace pdf_kiln::rendering
