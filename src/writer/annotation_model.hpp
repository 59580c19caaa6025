// The annotations the engine writes into the files it produces: nineteen kinds, each with its own
// payload record. The records say what the annotation is; the dictionary writers
// (annotation_writers) turn them into dictionaries. Nothing here carries file bytes (sound
// samples, movies, embedded files, 3D artwork): the writers put names, sizes and settings into
// the file, never media.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "writer/outline_builder.hpp"

namespace pdf_kiln::writer {

struct AnnotationColor {
    enum class Kind : uint8_t { None, Gray, Rgb, Cmyk };
    Kind kind = Kind::None;
    float c[4] = {0, 0, 0, 0};

    static AnnotationColor gray(float g) { return {Kind::Gray, {g, 0, 0, 0}}; }
    static AnnotationColor rgb(float r, float g, float b) { return {Kind::Rgb, {r, g, b, 0}}; }
    static AnnotationColor cmyk(float c, float m, float y, float k) {
        return {Kind::Cmyk, {c, m, y, k}};
    }
    // 1, 3 or 4 values in the order of the kind; nothing for None.
    std::optional<std::vector<float>> components() const;
};

// Lower-left corner and size, in page space.
struct AnnotRect {
    float x = 0, y = 0, width = 0, height = 0;
};

struct AnnotPoint {
    double x = 0, y = 0;
};

// x1 y1 x2 y2 x3 y3 x4 y4.
using Quad = std::array<double, 8>;

// Written as /S S, D, B, I, U.
enum class BorderStyle : uint8_t { Solid, Dashed, Beveled, Inset, Underline };

struct BorderEffect {
    enum class Kind : uint8_t { None, Cloudy };
    Kind kind = Kind::None;
    float intensity = 0;
};

enum class LineEnding : uint8_t {
    None,
    Square,
    Circle,
    Diamond,
    OpenArrow,
    ClosedArrow,
    Butt,
    ROpenArrow,
    RClosedArrow,
    Slash
};

struct LineEndings {
    LineEnding start = LineEnding::None;
    LineEnding end = LineEnding::None;
};

// --- Text markup, notes, free text, lines, squares and circles, carets -----------------------

enum class TextMarkupKind : uint8_t { Highlight, Underline, Squiggly, StrikeOut };

struct TextMarkupAnnotation {
    TextMarkupKind kind = TextMarkupKind::Highlight;
    std::vector<Quad> quads{};
    AnnotRect rect{};
    std::optional<std::string> contents{}, author{}, subject{}, creation_date{}, modified{};
    std::optional<float> opacity{};
    std::optional<AnnotationColor> color{};
    uint32_t flags = 0;
};

enum class TextIcon : uint8_t { Comment, Key, Note, Help, NewParagraph, Paragraph, Insert };

// A sticky note.
struct TextAnnotation {
    std::string contents{};
    TextIcon icon = TextIcon::Note;
    bool open = false;
    std::optional<std::string> state{}, state_model{};
    AnnotRect rect{};
    std::optional<std::string> author{}, subject{}, creation_date{}, modified{};
    std::optional<float> opacity{};
    std::optional<AnnotationColor> color{};
    uint32_t flags = 0;
};

enum class FreeTextIntent : uint8_t { Callout, TypeWriter };

struct FreeTextAnnotation {
    std::string contents{};
    std::string default_appearance{};
    uint8_t quadding = 0; // 0 left, 1 centred, 2 right
    std::optional<FreeTextIntent> intent{};
    std::optional<std::vector<double>> callout{}; // 4 or 6 numbers
    std::optional<LineEnding> line_ending{};
    AnnotRect rect{};
    std::optional<std::array<float, 4>> rect_differences{};
    std::optional<float> border_width{};
    std::optional<BorderStyle> border_style{};
    std::optional<std::string> rich_contents{}, default_style{};
    std::optional<std::string> author{}, subject{}, creation_date{}, modified{};
    std::optional<float> opacity{};
    std::optional<AnnotationColor> color{}, interior_color{};
    uint32_t flags = 0;
};

// The rectangle is the end points' box grown by 10 on every side.
struct LineAnnotation {
    AnnotPoint start{}, end{};
    LineEndings line_endings{};
    std::optional<double> leader_length{}, leader_offset{}, leader_extension{};
    bool caption = false;
    bool caption_on_top = false;
    std::optional<float> border_width{};
    std::optional<BorderStyle> border_style{};
    std::optional<std::string> contents{}, author{}, subject{};
    std::optional<float> opacity{};
    std::optional<AnnotationColor> color{}, interior_color{};
    uint32_t flags = 0;
};

enum class ShapeKind : uint8_t { Square, Circle };

struct ShapeAnnotation {
    ShapeKind shape = ShapeKind::Square;
    AnnotRect rect{};
    std::optional<std::array<float, 4>> rect_differences{};
    std::optional<float> border_width{};
    std::optional<BorderStyle> border_style{};
    std::optional<BorderEffect> border_effect{};
    std::optional<std::string> contents{}, author{}, subject{};
    std::optional<float> opacity{};
    std::optional<AnnotationColor> color{}, interior_color{};
    uint32_t flags = 0;
};

enum class CaretSymbol : uint8_t { None, Paragraph };

struct CaretAnnotation {
    CaretSymbol symbol = CaretSymbol::None;
    AnnotRect rect{};
    std::optional<std::array<double, 4>> rect_differences{};
    std::optional<std::string> contents{}, author{}, subject{};
    std::optional<AnnotationColor> color{};
    uint32_t flags = 0;
};

// --- Links, pop-ups, file attachments, redaction marks, sound and movie ----------------------

// The view of an in-document destination; an absent fit is written as /Fit.
using DestinationFit = Destination;

// Each target is its own type, so that a link becomes an action that opens a file or runs a
// script only when its producer built that target on purpose: no text turns into one.
namespace link_target {
struct Uri {
    std::string uri{};
};
struct Page {
    uint64_t page_index = 0; // from 0
    std::optional<DestinationFit> fit{};
};
struct Named {
    std::string name{};
};
struct RemoteFile {
    std::string file{};
    uint64_t page_index = 0;
};
struct Launch {
    std::string file{};
};
struct JavaScript {
    std::string script{};
};
} // namespace link_target
using LinkTarget =
    std::variant<link_target::Uri, link_target::Page, link_target::Named, link_target::RemoteFile,
                 link_target::Launch, link_target::JavaScript>;

// Written as /H N, I, O, P.
enum class HighlightMode : uint8_t { None, Invert, Outline, Push };

struct LinkBorder {
    float horizontal_radius = 0, vertical_radius = 0, width = 0;
    std::optional<std::pair<float, float>> dash{}; // on, off
};

struct LinkAnnotation {
    LinkTarget target{};
    AnnotRect rect{};
    LinkBorder border{}; // all zero: no visible border
    HighlightMode highlight = HighlightMode::Invert;
    std::optional<std::array<float, 3>> color{};     // RGB
    std::optional<std::vector<float>> quad_points{}; // eight numbers per quadrilateral
};

struct PopupAnnotation {
    AnnotRect rect{};
    uint32_t flags = 0;
    bool open = false;
};

enum class FileAttachmentIcon : uint8_t { PushPin, Graph, Paperclip, Tag };

// Names a file; its bytes are not embedded.
struct FileAttachmentAnnotation {
    std::string file_name{};
    std::optional<std::string> description{};
    FileAttachmentIcon icon = FileAttachmentIcon::PushPin;
    AnnotRect rect{};
    std::optional<std::string> contents{}, author{};
    std::optional<AnnotationColor> color{};
    uint32_t flags = 0;
};

struct RedactAnnotation {
    std::optional<std::vector<Quad>> quads{};
    AnnotRect rect{};
    std::optional<AnnotationColor> interior_color{};
    std::optional<std::string> overlay_text{}, default_appearance{};
    int32_t quadding = 0;
    std::optional<std::string> contents{}, author{}, subject{};
    uint32_t flags = 0;
};

enum class SoundIcon : uint8_t { Speaker, Mic };

// The icon that stands for a sound; the samples themselves are not part of what is written.
struct SoundAnnotation {
    SoundIcon icon = SoundIcon::Speaker;
    AnnotRect rect{};
    std::optional<std::string> contents{}, author{}, modified{};
    uint32_t flags = 0;
};

enum class MovieMode : uint8_t { Once, Open, Repeat, Palindrome };

// How a movie plays; the defaults give an empty activation dictionary.
struct MovieActivation {
    std::optional<int64_t> start{}, duration{};
    float rate = 1;
    float volume = 1;
    bool show_controls = true;
    bool synchronous = false;
    MovieMode mode = MovieMode::Once;
    std::optional<std::pair<float, float>> window_scale{}, window_position{};
};

// The movie's area and how it plays; the movie data is not part of what is written.
struct MovieAnnotation {
    MovieActivation activation{};
    std::optional<std::string> title{}, contents{};
    AnnotRect rect{};
    bool show_border = true;
    uint32_t flags = 0;
};

// One asset of a rich-media annotation, by name.
struct RichMediaAsset {
    std::string name{};
    std::optional<std::string> subtype{};
};

// --- Stamps and watermarks ------------------------------------------------------------------

struct StampType {
    enum class Kind : uint8_t {
        Approved,
        Experimental,
        NotApproved,
        AsIs,
        Expired,
        NotForPublicRelease,
        Confidential,
        Final,
        Sold,
        Departmental,
        ForComment,
        TopSecret,
        Draft,
        ForPublicRelease,
        Custom
    };
    Kind kind = Kind::Approved;
    std::string custom{}; // the name of a Custom stamp

    static StampType custom_name(std::string name) { return {Kind::Custom, std::move(name)}; }
    // The /Name of the stamp: the standard name, or the custom text.
    std::string pdf_name() const;
};

struct StampAnnotation {
    StampType stamp_type{};
    AnnotRect rect{};
    std::optional<float> opacity{};
    uint32_t flags = 0;
    std::optional<std::string> contents{}, author{}, subject{}, creation_date{}, modified{};
};

struct FixedPrint {
    float h = 0, v = 0;
};

// One line of text drawn by the annotation's own appearance. The defaults are those of a new
// watermark: Helvetica 48, grey, 30 % opaque, printed and read-only.
struct TextWatermark {
    std::string text{};
    std::string font = "Helvetica"; // a standard Type 1 font
    AnnotRect rect{};
    std::optional<FixedPrint> fixed_print{};
    float opacity = 0.3f;
    float rotation = 0; // degrees counter-clockwise about the centre of the box
    float font_size = 48;
    std::array<float, 3> color{0.5f, 0.5f, 0.5f};
    uint32_t flags = 68;
    std::optional<std::string> contents{};
};

// --- Ink, polygons and polylines --------------------------------------------------------------

// The rectangle is computed from the strokes.
struct InkAnnotation {
    std::vector<std::vector<AnnotPoint>> paths{};
    std::optional<std::vector<float>> dash{};
    std::optional<std::string> contents{}, author{}, subject{}, creation_date{}, modified{};
    std::optional<float> opacity{};
    std::optional<float> border_width{};
    std::optional<AnnotationColor> color{};
    uint32_t flags = 0;
    std::optional<BorderStyle> border_style{};
};

// The rectangle is computed from the vertices.
struct PolygonAnnotation {
    std::vector<AnnotPoint> vertices{};
    std::optional<std::string> contents{}, author{}, subject{};
    std::optional<float> opacity{};
    std::optional<float> border_width{};
    std::optional<BorderEffect> border_effect{};
    std::optional<AnnotationColor> color{}, interior_color{};
    uint32_t flags = 0;
    std::optional<LineEndings> line_endings{}; // polylines only
    bool is_polyline = false;
    std::optional<BorderStyle> border_style{};
};

// --- Screen and rich media ------------------------------------------------------------------

struct ScreenAnnotation {
    std::optional<std::string> title{}, contents{};
    AnnotRect rect{};
    uint32_t flags = 0;
    uint8_t operation = 0; // /OP of the rendition action
};

enum class ActivationCondition : uint8_t { Explicit, PageVisible, PageOpen };
enum class DeactivationCondition : uint8_t { Explicit, PageInvisible, PageClosed };
enum class PresentationStyle : uint8_t { Embedded, Windowed, Fullscreen };

struct RichMediaOptions {
    bool toolbar = false;
    bool transparent = false;
    ActivationCondition activation = ActivationCondition::Explicit;
    DeactivationCondition deactivation = DeactivationCondition::Explicit;
    PresentationStyle style = PresentationStyle::Embedded;
};

struct RichMediaAnnotation {
    std::vector<RichMediaAsset> assets{};
    std::optional<std::string> configuration_name{};
    std::optional<std::string> title{}, contents{};
    AnnotRect rect{};
    uint32_t flags = 0;
    RichMediaOptions settings{};
};

// --- 3D ---------------------------------------------------------------------------------------

enum class ThreeDActivation : uint8_t { PageVisible, PageOpen, Explicit };
enum class ThreeDDeactivation : uint8_t { PageInvisible, PageClosed, Explicit };
enum class Projection : uint8_t { Orthographic, Perspective };
enum class RenderMode : uint8_t {
    Solid,
    SolidWireframe,
    Transparent,
    TransparentWireframe,
    BoundingBox,
    TransparentBoundingBox,
    TransparentBoundingBoxOutline,
    Wireframe,
    ShadedWireframe,
    HiddenWireframe,
    Vertices,
    ShadedVertices,
    Illustration,
    SolidOutline,
    ShadedIllustration
};
enum class LightingScheme : uint8_t {
    Artwork,
    None,
    White,
    Day,
    Night,
    Hard,
    Primary,
    Blue,
    Red,
    Cube,
    CAD,
    Headlamp
};

// A camera circling a target; angles in degrees.
struct OrbitCamera {
    float distance = 0;
    float azimuth = 0;
    float elevation = 0;
    float target_x = 0, target_y = 0, target_z = 0;
    float field_of_view = 0;
    float roll = 0;
};

struct ThreeDView {
    std::optional<std::string> name{};
    std::optional<std::array<float, 3>> background{}; // RGB
    OrbitCamera camera{};
    Projection projection = Projection::Orthographic;
    LightingScheme lighting = LightingScheme::Artwork;
    RenderMode render_mode = RenderMode::Solid;
};

// A 3D annotation's activation and default view; the artwork stream is not part of what is
// written.
struct ThreeDAnnotation {
    ThreeDView view{};
    std::optional<std::string> title{}, contents{};
    AnnotRect rect{};
    uint32_t flags = 0;
    bool instantiate_on_activation = false;
    bool toolbar = false;
    bool navigation_panel = false;
    ThreeDActivation activation = ThreeDActivation::PageVisible;
    ThreeDDeactivation deactivation = ThreeDDeactivation::PageInvisible;
};

// The kind's index is its dispatch index: every kind has exactly one dictionary writer.
using WriterAnnotation =
    std::variant<LinkAnnotation, TextMarkupAnnotation, TextAnnotation, FreeTextAnnotation,
                 LineAnnotation, ShapeAnnotation, PolygonAnnotation, InkAnnotation, StampAnnotation,
                 PopupAnnotation, CaretAnnotation, FileAttachmentAnnotation, RedactAnnotation,
                 TextWatermark, SoundAnnotation, MovieAnnotation, ScreenAnnotation,
                 ThreeDAnnotation, RichMediaAnnotation>;
static_assert(std::variant_size_v<WriterAnnotation> == 19);

} // namespace pdf_kiln::writer
