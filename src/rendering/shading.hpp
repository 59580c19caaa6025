// Smooth shadings: axial and radial shadings evaluated per pixel through their function,
// function-based shadings sampled on a grid, the mesh shadings (free-form and lattice triangle
// meshes, Coons and tensor-product patch meshes) and the Gouraud triangle fill they share.
// Everything is composited source-over with the fill alpha, through the clip.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "content/graphics_state.hpp"
#include "functions/pdf_function.hpp"
#include "object.hpp"
#include "object_ref.hpp"
#include "rendering/pixmap.hpp"
#include "rendering/raster.hpp"

namespace pdf_kiln {
class PdfDocument;
}

namespace pdf_kiln::rendering {

class PageRenderer;

inline constexpr std::string_view kMeshShadingTarget = "pdf_kiln::rendering::mesh_shading";

// Hard limits on what one mesh shading may make.
inline constexpr size_t kMaxMeshTriangles = 4'000'000;
inline constexpr size_t kMaxMeshPatches = 500'000;
// Pixels one mesh may visit (by triangle bounding box), per pixel of the target. Every triangle
// and patch also costs a few pixels' worth, drawn or not, so that items too small or too far out
// to touch a pixel still spend the budget.
inline constexpr double kMeshPixelsPerTargetPixel = 64;
inline constexpr double kMeshItemPixels = 16;
// The function work one mesh may spend (evaluations times the function's cost per evaluation).
// A mesh whose vertices would pass it takes its colours from a table of at most
// `kMeshColorTableEntries` samples of the function over the parameter's range.
inline constexpr uint64_t kMeshFunctionBudget = uint64_t(1) << 24;
inline constexpr size_t kMeshColorTableEntries = 1024;

// One corner of a triangle in device pixels, with a straight RGBA colour.
struct ShadedVertex {
    float x = 0, y = 0;
    float r = 0, g = 0, b = 0, a = 1;
};

// Fills a triangle, colours interpolated linearly, sampling pixel centres; pixels on a shared
// edge belong to both neighbours.
void fill_gouraud_triangle(Pixmap& target, const CoverageMask* clip, const ShadedVertex& t0,
                           const ShadedVertex& t1, const ShadedVertex& t2);

// Turns shading components into colours: through the shading's function when it has one, then
// through its colour space and the renderer's colour resolution, with the fill alpha.
class ShadingColorSource {
public:
    ShadingColorSource(PageRenderer& renderer, const PdfDocument& doc,
                       std::optional<Object> color_space,
                       std::optional<functions::PdfFunction> function, float alpha);

    // The colour of components of the colour space itself (no function), or nothing when the
    // space is absent or the colour cannot be resolved.
    std::optional<std::array<float, 4>> shading_color(std::span<const float> components);
    // The function (when present and it gives a value) and then the colour space; opaque black
    // when no colour comes out.
    std::array<float, 4> color_of(std::span<const float> components);
    bool has_function() const { return function_.has_value(); }
    // The most work one evaluation of the function does (0 without a function).
    uint64_t function_cost() const { return function_cost_; }
    // The function work spent so far: evaluations times their cost.
    uint64_t function_work() const { return function_work_; }

private:
    PageRenderer& renderer_;
    const PdfDocument& doc_;
    std::optional<Object> space_;
    std::optional<functions::PdfFunction> function_;
    float alpha_;
    // What every colour of the shading is resolved with, made once.
    content::GraphicsState state_;
    std::vector<float> scratch_;
    uint64_t function_cost_ = 0;
    uint64_t function_work_ = 0;
};

// The colours of an axial or radial shading along its parametric domain, sampled evenly.
using ShadingRamp = std::vector<std::array<float, 4>>;
// Ramps one render keeps.
inline constexpr size_t kMaxShadingRamps = 64;

// The ramps of one render, by what a ramp depends on: the shading (its reference, or a copy of
// a shading written in place), the colour-space tables in force and the fill alpha. A page that
// paints one shading many times builds its ramp once.
class ShadingRampCache {
public:
    struct Key {
        std::optional<ObjectRef> ref;
        Object shading; // null when `ref` names it
        uint64_t tables = 0;
        float alpha = 1;
        bool operator==(const Key& other) const;
    };
    std::shared_ptr<const ShadingRamp> find(const Key& key) const;
    // Keeps at most `kMaxShadingRamps`, the oldest dropped first.
    void insert(Key key, std::shared_ptr<const ShadingRamp> ramp);
    void clear() { ramps_.clear(); }
    size_t size() const { return ramps_.size(); }

private:
    std::vector<std::pair<Key, std::shared_ptr<const ShadingRamp>>> ramps_;
};

// Paints a resolved shading dictionary (or stream) with `ctm` mapping its space to pixels.
// `original` is the entry it was loaded from: a reference there decrypts the mesh data under
// its own identity. `area`, when given, holds every pixel the clip lets through: the pixels
// outside it are not visited.
void paint_shading_object(PageRenderer& renderer, Pixmap& target, const Object& shading,
                          const Matrix& ctm, const content::GraphicsState& state,
                          const PdfDocument& doc, const CoverageMask* clip,
                          const Object* original = nullptr, const PixelRect* area = nullptr);

// ---- Mesh shadings ---------------------------------------------------------------------------

struct MeshParams {
    std::vector<std::pair<float, float>> decode; // x, y, then one pair per colour component
    uint64_t vertices_per_row = 0;
    uint32_t bits_per_flag = 8;
    uint32_t bits_per_coordinate = 0;
    uint32_t bits_per_component = 0;
};

struct MeshVertex {
    std::vector<float> components;
    float x = 0, y = 0;
};

using MeshTriangle = std::array<MeshVertex, 3>;

// Corner colours in the order p00, p03, p33, p30; points 0..11 the boundary in stream order,
// 12..15 the interior p11, p12, p22, p21 (zero for Coons patches).
struct MeshPatch {
    std::array<std::vector<float>, 4> colors;
    std::array<std::array<float, 2>, 16> points{};
};

std::vector<std::pair<float, float>> read_decode_pairs(const Object& array);
std::vector<MeshTriangle> decode_free_form_mesh(std::span<const uint8_t> data,
                                                const MeshParams& params);
std::vector<MeshTriangle> decode_lattice_mesh(std::span<const uint8_t> data,
                                              const MeshParams& params);
std::vector<MeshPatch> decode_patch_mesh(std::span<const uint8_t> data, const MeshParams& params,
                                         bool tensor);

// Shading types 4 to 7; problems draw less, never fail.
void paint_mesh_shading(const Object& shading, const Dictionary& dict, int64_t type,
                        const Object* original, const PdfDocument& doc, ShadingColorSource& colors,
                        Pixmap& target, const Matrix& ctm, const CoverageMask* clip);

} // namespace pdf_kiln::rendering
