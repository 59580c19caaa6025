// A read PPTX presentation: the slide size and slide list of the main part, every slide in
// presentation order with its shapes, notes and pictures, the embedded fonts under
// "/ppt/fonts/" and the theme. Strict about the package skeleton (main part, theme, slide and
// notes parts), lenient about what slides refer to (unresolvable slide entries, slide
// relationship parts, pictures and fonts are passed over).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/opc.hpp"
#include "core/opc_writer.hpp"
#include "core/relationships.hpp"
#include "core/theme.hpp"
#include "lib/errors.hpp"
#include "pptx/shapes.hpp"
#include "pptx/slide.hpp"

namespace office_kiln::pptx {

template <class T> using PptxResult = std::expected<T, PptxError>;

struct SlideId {
    std::string rel_id; // r:id, empty when absent
    uint32_t id = 0;    // kept only; plays no part in order or lookup
    bool operator==(const SlideId&) const = default;
};

struct PresentationInfo {
    std::optional<std::pair<int64_t, int64_t>> slide_size; // (cx, cy) in EMU
    std::vector<SlideId> slide_ids;                        // of the last p:sldIdLst
    // p:defaultTextStyle's run sizes by paragraph level (hundredths of a point): what text
    // outside the placeholders is set in when it names no size.
    SlideInheritance::LevelSizes default_text_sizes;
    bool operator==(const PresentationInfo&) const = default;
};

// What the package reader gathers for one slide before the slides are parsed.
struct SlideSource {
    std::vector<uint8_t> xml;
    core::Relationships rels; // empty when they could not be read
    // The related notes slide; one buffer per notes part, shared by the slides that use it.
    std::shared_ptr<const std::vector<uint8_t>> notes_xml;
    SlideImageMap images;
    // The slide's charts by relationship id.
    std::unordered_map<std::string, std::shared_ptr<const core::Chart>> charts;
    // From the slide's layout and master; one per layout, shared by its slides.
    std::shared_ptr<const SlideInheritance> inherited;
};

// The main part's slide size and slide id list; fails on malformed XML or an unreadable
// attribute.
CoreResult<PresentationInfo> parse_presentation_xml(std::string_view xml);

class PptxDocument {
public:
    PresentationInfo presentation;
    std::vector<Slide> slides;
    std::vector<core::EmbeddedFont> embedded_fonts;
    std::optional<core::Theme> theme;

    // Reads the package held in `bytes`, in the file at `path`, or already opened. Every
    // failure is a PptxError carrying the CoreError of the step that failed.
    static PptxResult<PptxDocument> from_archive(std::vector<uint8_t> bytes);
    static PptxResult<PptxDocument> from_archive(const std::filesystem::path& path);
    static PptxResult<PptxDocument> from_package(core::OpcPackage package);

    // One slide per source, in order; the first slide that fails fails the call. Colours that
    // name the theme are resolved through `theme` when given.
    static PptxResult<std::vector<Slide>> parse_slides(std::vector<SlideSource> sources,
                                                       const core::Theme* theme = nullptr);

    // Text of the whole presentation and of one slide (nothing past the last slide). Pure
    // functions of the model; they never fail.
    std::string plain_text() const;
    std::string to_markdown() const;
    std::optional<std::string> slide_plain_text(size_t index) const;
    std::optional<std::string> slide_markdown(size_t index) const;

private:
    static PptxResult<PptxDocument> read_package(core::OpcPackage& package);
};

} // namespace office_kiln::pptx
