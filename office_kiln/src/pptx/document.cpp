/*
 * Turns an OPC package into a PptxDocument. Opening the archive leads to read_package, which
 * settles the theme, reads the main part for slide order and default sizes, and gathers for each
 * distinct slide part its XML, notes, images, charts and layout inheritance. Only then does
 * parse_slides build the slides, applying inheritance before colours and fonts. Caches that live
 * for one read_package call let slides share parts without reading them again. A slide that cannot
 * be read fails the document, while a missing picture, chart, layout or font is passed over.
 */
#include "pptx/document.hpp"

#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/xml.hpp"
#include "log.hpp"
#include "pptx/shape_tree.hpp"
#include "util/text_lines.hpp"

namespace office_kiln::pptx {

namespace xml = core::xml;
using core::PartName;
using xml::EventKind;

namespace {

constexpr std::string_view kLogTarget = "office_kiln::pptx";

constexpr std::string_view kThemeRelType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/theme";
constexpr std::string_view kNotesSlideRelType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/notesSlide";
constexpr std::string_view kLayoutRelType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/slideLayout";
constexpr std::string_view kMasterRelType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/slideMaster";
constexpr std::string_view kImageRelType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";

// The view borrows the buffer without copying or checking its encoding, so the vector must outlive
// it and stay unchanged.
std::string_view as_text(const std::vector<uint8_t>& b) {
    return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

std::unexpected<PptxError> fail(CoreError e) {
    return std::unexpected<PptxError>(PptxError(std::move(e)));
}

// An absent attribute is an empty optional, not an error, which leaves the caller to pick a
// default. Errors come from looking the attribute up or from parsing its value.
CoreResult<std::optional<int64_t>> read_i64_attr(const xml::StartTag& tag, std::string_view name) {
    auto v = xml::get_attr(tag, name);
    if (!v) return core_fail(std::move(v.error()));
    if (!*v) return std::optional<int64_t>();
    return xml::parse_plain_i64(**v);
}

// The lower-case extension of a relationship target's last segment, "" when it has none.
std::string target_extension(std::string_view target) {
    const size_t slash = target.rfind('/');
    // Cutting to the last segment first keeps a dot in a folder name from counting:
    // "../media.v2/image1" has no extension, while "../media/image1.PNG" gives "png".
    const std::string_view segment =
        slash == std::string_view::npos ? target : target.substr(slash + 1);
    const size_t dot = segment.rfind('.');
    // A segment such as ".png" is a bare name with a leading dot and counts as having no
    // extension.
    if (dot == std::string_view::npos || dot == 0) return {};
    return core::ascii_lowercase(segment.substr(dot + 1));
}

// Image parts by name, each read at most once per package; null records a part that could
// not be read.
using ImageCache = std::unordered_map<PartName, ImageBytes, core::PartNameHash>;
using NotesCache =
    std::unordered_map<PartName, std::shared_ptr<const std::vector<uint8_t>>, core::PartNameHash>;

// Maps relationship ids, which are local to this slide, to picture bytes. The cache is keyed by
// the resolved part name instead, so slides that show the same picture hold one buffer between
// them.
SlideImageMap gather_images(core::OpcPackage& package, const PartName& slide_part,
                            const core::Relationships& rels, ImageCache& cache) {
    SlideImageMap images;
    for (const core::Relationship& rel : rels.entries()) {
        if (rel.rel_type != kImageRelType) continue;
        auto part = PartName::resolve(slide_part, rel.target);
        if (!part || !package.has_part(*part)) continue;
        // The null entry goes in before the read, so a part that fails is remembered and not tried
        // again for a later slide.
        auto [it, inserted] = cache.try_emplace(*part);
        if (inserted) {
            if (auto bytes = package.read_part(*part))
                it->second = std::make_shared<const std::vector<uint8_t>>(std::move(*bytes));
        }
        if (!it->second) continue;
        std::string ext = target_extension(rel.target);
        // A target without an extension has its type detected from the bytes.
        if (ext.empty()) ext = std::string(core::detect_image_extension(*it->second));
        images.insert_or_assign(rel.id, SlideImage{it->second, std::move(ext)});
    }
    return images;
}

constexpr std::string_view kChartRelType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/chart";

using ChartMap = std::unordered_map<std::string, std::shared_ptr<const core::Chart>>;
// Chart parts by name, each read at most once per package; null records a part that could not
// be read or holds no plot.
using ChartCache =
    std::unordered_map<PartName, std::shared_ptr<const core::Chart>, core::PartNameHash>;

// The slide's chart parts by relationship id, read for drawing.
ChartMap gather_charts(core::OpcPackage& package, const PartName& slide_part,
                       const core::Relationships& rels, ChartCache& cache) {
    ChartMap charts;
    for (const core::Relationship& rel : rels.entries()) {
        if (rel.rel_type != kChartRelType) continue;
        auto part = PartName::resolve(slide_part, rel.target);
        if (!part || !package.has_part(*part)) continue;
        // As with images, the entry starts null and stays so if the read or the parse fails.
        auto [it, inserted] = cache.try_emplace(*part);
        if (inserted)
            if (auto bytes = package.read_part(*part))
                if (auto chart = core::parse_chart_xml(as_text(*bytes)))
                    it->second = std::make_shared<const core::Chart>(std::move(*chart));
        if (it->second) charts.emplace(rel.id, it->second);
    }
    return charts;
}

// The charts with their colours taken from the theme: series that name a theme colour, and
// the accents that stand for series naming none.
ChartMap settle_chart_colours(const ChartMap& charts, const core::Theme* theme,
                              const core::ColorMap& map) {
    ChartMap settled;
    for (const auto& [id, shared] : charts) {
        // The chart is copied because the cached one is shared between slides, and each slide may
        // bring a different colour map from its master. Settling colours in place would leak one
        // slide's colours into another.
        core::Chart chart = *shared;
        core::settle_chart_theme_colours(chart, theme ? &theme->color_scheme : nullptr, map);
        settled.emplace(id, std::make_shared<const core::Chart>(std::move(chart)));
    }
    return settled;
}

// Gives each chart frame of `shapes` its chart.
void attach_charts(std::vector<SlideShape>& shapes, const ChartMap& charts, uint32_t depth) {
    // Bounds the recursion through nested groups. The caller starts at 0, and frames in groups
    // deeper than kMaxGroupDepth stay without a chart.
    if (depth > kMaxGroupDepth) return;
    for (SlideShape& shape : shapes) {
        if (auto* g = std::get_if<SlideShape::Group>(&shape.value)) {
            attach_charts(g->children, charts, depth + 1);
            continue;
        }
        auto* frame = std::get_if<SlideShape::GraphicFrame>(&shape.value);
        if (!frame || !frame->chart_id) continue;
        // An id with no readable chart leaves the frame as it was.
        if (const auto it = charts.find(*frame->chart_id); it != charts.end())
            frame->chart = it->second;
    }
}

// The slide part that a slide id names, or nothing when the entry is left out.
std::optional<PartName> slide_part_for(const core::OpcPackage& package, const SlideId& sid,
                                       size_t position, const core::Relationships& main_rels,
                                       const PartName& main_part) {
    // A relationship id decides alone: if it does not resolve, the entry is dropped without trying
    // the position. Whether the part exists is not checked here, so a failed read shows up in
    // read_package as an error.
    if (!sid.rel_id.empty()) {
        auto part = main_rels.resolve_target(sid.rel_id, main_part);
        if (!part) return std::nullopt;
        return std::move(*part);
    }
    // Without a relationship id the name is guessed from the entry's place in the list, so the
    // third entry gives /ppt/slides/slide3.xml. As this is a guess, the part must exist.
    auto part = PartName::create(fmt::format("/ppt/slides/slide{}.xml", position));
    if (!part || !package.has_part(*part)) return std::nullopt;
    return std::move(*part);
}

// Read once per layout and once per master: a deck's layouts usually share one master.
struct InheritanceCache {
    std::unordered_map<PartName, std::shared_ptr<const SlideInheritance>, core::PartNameHash>
        layouts;
    std::unordered_map<PartName, SlideInheritance, core::PartNameHash> masters;
};

// What the slide with relationships `rels` inherits from its layout and that layout's master.
// A layout or master that is missing or unreadable gives nothing: the slide keeps what it says
// itself.
std::shared_ptr<const SlideInheritance> inheritance_for(core::OpcPackage& package,
                                                        const PartName& slide_part,
                                                        const core::Relationships& rels,
                                                        InheritanceCache& cache) {
    // Returns null when the slide names no layout or the layout cannot be read. Otherwise the
    // layout is merged over its master once, and slides with the same layout share the result.
    const core::Relationship* rel = rels.first_by_type(kLayoutRelType);
    if (!rel) return nullptr;
    auto layout = PartName::resolve(slide_part, rel->target);
    if (!layout || !package.has_part(*layout)) return nullptr;
    auto [it, inserted] = cache.layouts.try_emplace(*layout);
    // This may be null: an earlier slide found the layout unreadable and left its entry empty.
    if (!inserted) return it->second;
    auto layout_xml = package.read_part(*layout);
    if (!layout_xml) return nullptr;
    static const SlideInheritance kNone;
    const SlideInheritance* master = &kNone;
    if (auto layout_rels = package.read_rels_for(*layout))
        if (const core::Relationship* m = layout_rels->first_by_type(kMasterRelType))
            if (auto part = PartName::resolve(*layout, m->target);
                part && package.has_part(*part)) {
                auto [at, fresh] = cache.masters.try_emplace(*part);
                if (fresh)
                    if (auto bytes = package.read_part(*part))
                        at->second = master_inheritance(as_text(*bytes));
                // Taking the address is sound because unordered_map elements do not move when
                // others are inserted.
                master = &at->second;
            }
    it->second = layout_inheritance(as_text(*layout_xml), *master);
    return it->second;
}

// Finds fonts by part name, without following relationships. The folder is matched as written but
// the extension in any case, so "/ppt/fonts/Deck.TTF" is taken. A font that cannot be read is left
// out.
std::vector<core::EmbeddedFont> read_embedded_fonts(core::OpcPackage& package) {
    std::vector<core::EmbeddedFont> fonts;
    for (const PartName& part : package.part_names()) {
        const std::string_view name = part.view();
        if (name.size() < 11 || !name.starts_with("/ppt/fonts/")) continue;
        const std::string lower = core::ascii_lowercase(name);
        if (!lower.ends_with(".ttf") && !lower.ends_with(".otf")) continue;
        auto bytes = package.read_part(part);
        if (!bytes) continue;
        const size_t slash = name.rfind('/');
        std::string file(name.substr(slash + 1));
        if (file.empty()) file = "font";
        std::string font_name = core::font_name_from_part_name(file);
        // The file name stands in when no font name can be derived from it.
        if (font_name.empty()) font_name = file;
        fonts.push_back(core::EmbeddedFont{std::move(font_name), std::move(*bytes)});
    }
    return fonts;
}

} // namespace

// Makes a single pass over the main part for the slide size, the slide list and the default text
// sizes by level. It returns at the end of the document, and an XML error discards whatever was
// gathered.
CoreResult<PresentationInfo> parse_presentation_xml(std::string_view text) {
    PresentationInfo info;
    xml::Reader reader(text, xml::office_reader_settings());
    bool in_default_style = false;
    size_t level = 0;
    for (;;) {
        auto ev = xml::next_event(reader);
        if (!ev) return core_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof) return info;
        const std::string_view local = ev->local_name();
        if (local == "defaultTextStyle") {
            // Only a start tag opens the style; its end tag closes it, and an empty element leaves
            // it closed.
            in_default_style = ev->kind == EventKind::Start;
            level = 0;
            continue;
        }
        if (in_default_style && ev->kind != EventKind::End) {
            // Accepts lvl1pPr to lvl9pPr, giving levels 0 to 8; lvl3pPr sets level 2. The level
            // holds until the next such element, so a defRPr met before the first one fills level
            // 0, and lvl1pPr may replace it later. A size that cannot be read is ignored rather
            // than failing the presentation.
            if (local.size() == 7 && local.starts_with("lvl") && local.ends_with("pPr") &&
                local[3] >= '1' && local[3] <= '9')
                level = size_t(local[3] - '1');
            else if (local == "defRPr")
                if (auto size = read_font_size(ev->tag()); size && *size)
                    info.default_text_sizes[level] = **size;
            continue;
        }
        if (ev->kind == EventKind::Empty && local == "sldSz") {
            auto cx = read_i64_attr(ev->tag(), "cx");
            if (!cx) return core_fail(std::move(cx.error()));
            auto cy = read_i64_attr(ev->tag(), "cy");
            if (!cy) return core_fail(std::move(cy.error()));
            // A missing attribute becomes 0, so a size element sets slide_size even when it gives
            // neither side.
            info.slide_size = std::pair(cx->value_or(0), cy->value_or(0));
        } else if (ev->kind == EventKind::Start && local == "sldIdLst") {
            std::vector<SlideId> list;
            for (;;) {
                auto inner = xml::next_event(reader);
                if (!inner) return core_fail(std::move(inner.error()));
                // Input that ends inside the list keeps the entries read so far.
                if (inner->kind == EventKind::Eof) break;
                if (inner->kind == EventKind::End && inner->local_name() == "sldIdLst") break;
                if ((inner->kind != EventKind::Start && inner->kind != EventKind::Empty) ||
                    inner->local_name() != "sldId")
                    continue;
                const xml::StartTag tag = inner->tag();
                auto id = xml::get_attr(tag, "id");
                if (!id) return core_fail(std::move(id.error()));
                auto rel_id = xml::get_attr(tag, "r:id");
                if (!rel_id) return core_fail(std::move(rel_id.error()));
                SlideId sid;
                // An id that is not a valid number becomes 0 instead of an error, since slides are
                // located by relationship id or position and not by this number.
                if (*id && !pdf_kiln::util::parse_u32(**id, sid.id)) sid.id = 0;
                // When the attribute is absent rel_id stays empty, which sends slide_part_for to
                // the name made from the position.
                if (*rel_id) sid.rel_id = std::string(**rel_id);
                list.push_back(std::move(sid));
            }
            info.slide_ids = std::move(list); // a later list wins
        }
    }
}

PptxResult<PptxDocument> PptxDocument::from_archive(std::vector<uint8_t> bytes) {
    auto package = core::OpcPackage::open(std::move(bytes));
    if (!package) return fail(std::move(package.error()));
    return from_package(std::move(*package));
}

PptxResult<PptxDocument> PptxDocument::from_archive(const std::filesystem::path& path) {
    auto package = core::OpcPackage::open_file(path);
    if (!package) return fail(std::move(package.error()));
    return from_package(std::move(*package));
}

namespace {

// The theme of the first slide master, for a package whose main part names none itself (the
// master's relationship is the one every writer gives). A theme that cannot be read this way
// leaves the document without one, as before it was looked for.
std::optional<core::Theme> master_theme(core::OpcPackage& package, const PartName& main,
                                        const core::Relationships& main_rels) {
    // Follows two hops, from the main part to its first master and from there to the master's
    // theme. Targets are resolved against the part that holds the relationship, hence main for the
    // first and master for the second.
    const core::Relationship* m = main_rels.first_by_type(kMasterRelType);
    if (!m) return std::nullopt;
    auto master = PartName::resolve(main, m->target);
    if (!master) return std::nullopt;
    auto rels = package.read_rels_for(*master);
    if (!rels) return std::nullopt;
    const core::Relationship* t = rels->first_by_type(kThemeRelType);
    if (!t) return std::nullopt;
    auto part = PartName::resolve(*master, t->target);
    if (!part) return std::nullopt;
    auto bytes = package.read_part(*part);
    if (!bytes) return std::nullopt;
    auto theme = core::Theme::parse(as_text(*bytes));
    if (!theme) return std::nullopt;
    return std::move(*theme);
}

} // namespace

PptxResult<PptxDocument> PptxDocument::from_package(core::OpcPackage package) {
    // The package is lent rather than moved, so its archive can still be asked about the cap
    // afterwards. The check comes before doc is returned because parts that were passed over leave
    // no trace in a successful result.
    auto doc = read_package(package);
    // A part passed over because it passed the decompression cap is not a part the
    // presentation lacks: it fails with the cap, whatever else went right or wrong.
    if (const auto& limit = package.archive().limit_failure()) return fail(*limit);
    return doc;
}

// Failures fall into two kinds. The main part, a theme it names itself, the slides and notes parts
// that are present must be readable, or the whole document fails; images, charts, layouts and
// fonts are optional extras.
PptxResult<PptxDocument> PptxDocument::read_package(core::OpcPackage& package) {
    pdf_kiln::log::debug(kLogTarget, "PptxDocument: parsing started");
    auto main_part = package.main_document_part();
    if (!main_part) return fail(std::move(main_part.error()));
    auto main_rels = package.read_rels_for(*main_part);
    if (!main_rels) return fail(std::move(main_rels.error()));

    PptxDocument doc;
    if (const core::Relationship* rel = main_rels->first_by_type(kThemeRelType)) {
        auto part = PartName::resolve(*main_part, rel->target);
        if (!part) return fail(std::move(part.error()));
        auto bytes = package.read_part(*part);
        if (!bytes) return fail(std::move(bytes.error()));
        auto theme = core::Theme::parse(as_text(*bytes));
        if (!theme) return fail(std::move(theme.error()));
        doc.theme = std::move(*theme);
    } else {
        // Reached when the main part has no theme relationship; failure on this path yields no
        // theme instead of an error.
        doc.theme = master_theme(package, *main_part, *main_rels);
    }

    auto main_xml = package.read_part(*main_part);
    if (!main_xml) return fail(std::move(main_xml.error()));
    auto info = parse_presentation_xml(as_text(*main_xml));
    if (!info) return fail(std::move(info.error()));
    doc.presentation = std::move(*info);

    std::vector<SlideSource> sources;
    // A slide part listed twice is read once: repeating an entry must not multiply the work
    // and memory of reading one slide.
    std::unordered_set<PartName, core::PartNameHash> seen_slides;
    ImageCache images;
    ChartCache chart_parts;
    NotesCache notes;
    InheritanceCache layouts;
    const auto& ids = doc.presentation.slide_ids;
    // The count starts at 1 and includes entries that are skipped or repeated, because
    // slide_part_for builds a file name from it.
    for (size_t n = 1; n <= ids.size(); ++n) {
        auto slide_part = slide_part_for(package, ids[n - 1], n, *main_rels, *main_part);
        if (!slide_part) continue;
        // The test uses the resolved part, so two entries with different relationship ids that
        // lead to the same part also count as a repeat. The first one fixes the slide's place.
        if (!seen_slides.insert(*slide_part).second) {
            pdf_kiln::log::debug(kLogTarget, "slide {} repeats part {}; read once", n,
                                 slide_part->view());
            continue;
        }
        SlideSource src;
        // If the relationships cannot be read they stay empty, and the slide goes on without
        // notes, images, charts or a layout.
        if (auto rels = package.read_rels_for(*slide_part)) src.rels = std::move(*rels);
        auto xml_bytes = package.read_part(*slide_part);
        if (!xml_bytes) return fail(std::move(xml_bytes.error()));
        src.xml = std::move(*xml_bytes);

        if (const core::Relationship* rel = src.rels.first_by_type(kNotesSlideRelType)) {
            auto part = PartName::resolve(*slide_part, rel->target);
            if (!part) return fail(std::move(part.error()));
            // A notes relationship to a part that does not exist just means no notes, but a part
            // that exists and cannot be read fails the document.
            if (package.has_part(*part)) {
                auto [it, inserted] = notes.try_emplace(*part);
                if (inserted) {
                    auto bytes = package.read_part(*part);
                    if (!bytes) return fail(std::move(bytes.error()));
                    it->second = std::make_shared<const std::vector<uint8_t>>(std::move(*bytes));
                }
                // Slides with the same notes part get the same pointer, which parse_slides uses to
                // recognise the sharing.
                src.notes_xml = it->second;
            }
        }
        src.images = gather_images(package, *slide_part, src.rels, images);
        src.charts = gather_charts(package, *slide_part, src.rels, chart_parts);
        src.inherited = inheritance_for(package, *slide_part, src.rels, layouts);
        sources.push_back(std::move(src));
    }

    // The theme is passed as a pointer into doc, or null if there is none, and doc outlives the
    // call.
    auto slides = parse_slides(std::move(sources), doc.theme ? &*doc.theme : nullptr);
    if (!slides) return std::unexpected(std::move(slides.error()));
    doc.slides = std::move(*slides);
    // Runs after parse_slides, when layout inheritance has already been applied to the slides.
    for (Slide& slide : doc.slides)
        apply_default_text_sizes(slide, doc.presentation.default_text_sizes);
    doc.embedded_fonts = read_embedded_fonts(package);
    pdf_kiln::log::debug(kLogTarget, "PptxDocument: {} slides parsed, {} embedded fonts",
                         doc.slides.size(), doc.embedded_fonts.size());
    return doc;
}

// Takes the sources by value because it empties them as it goes. The order of steps per slide
// matters: parse, inherit from the layout, attach charts, then resolve colours and fonts. The
// first slide that fails to parse ends the work with its error.
PptxResult<std::vector<Slide>> PptxDocument::parse_slides(std::vector<SlideSource> sources,
                                                          const core::Theme* theme) {
    std::vector<Slide> slides;
    slides.reserve(sources.size());
    // A notes part shared by several slides is parsed once.
    std::unordered_map<const std::vector<uint8_t>*, std::optional<std::string>> notes_text;
    for (SlideSource& src : sources) {
        const std::string_view text = as_text(src.xml);
        auto slide = parse_slide_xml(text, parse_slide_name(text), src.rels, src.images);
        if (!slide) return fail(std::move(slide.error()));
        // Must come before colours and fonts are resolved, so that what the layout brings in goes
        // through those passes too.
        if (src.inherited) inherit_layout(*slide, *src.inherited);
        // Skipped for slides without charts. Those with charts get them even when there is no
        // theme, and the colour map falls back to a default one if nothing is inherited.
        if (!src.charts.empty())
            attach_charts(
                slide->shapes,
                settle_chart_colours(src.charts, theme,
                                     src.inherited ? src.inherited->color_map : core::ColorMap{}),
                0);
        if (theme)
            resolve_slide_colors(*slide, theme->color_scheme,
                                 src.inherited ? src.inherited->color_map : core::ColorMap{});
        // Without a theme, references to its faces name nothing.
        resolve_slide_fonts(*slide, theme ? theme->font_scheme : core::ThemeFontScheme{});
        if (src.notes_xml) {
            // The buffer's address is the key, so the text is parsed for the first slide that has
            // it and copied for the others. An empty result is remembered as well.
            auto [it, inserted] = notes_text.try_emplace(src.notes_xml.get());
            if (inserted) it->second = parse_notes_text(as_text(*src.notes_xml));
            slide->notes = it->second;
        }
        slides.push_back(std::move(*slide));
        // The slide's own bytes and images are no longer needed; its notes buffer stays alive
        // with the list, so the addresses that key `notes_text` stay unique.
        std::vector<uint8_t>().swap(src.xml);
        // Drops this slide's references; a picture that another source still holds stays in
        // memory.
        src.images.clear();
    }
    return slides;
}

} // namespace office_kiln::pptx
