// 3D annotations: activation settings and one default view computed from an orbit camera. No
// artwork stream is written.
#include <cmath>

#include "writer/annotation_writers.hpp"

namespace pdf_kiln::writer {

using namespace annotation_entries;

namespace {

// Builds the dictionary of a 3D annotation, with a single view whose camera matrix is worked out
// from orbit angles. Control runs from the outside in: write_3d_annotation calls write_3d_view,
// which takes its matrix from camera_to_world and, if a background is set, its colour from
// write_3d_background. Vec3 and its helpers serve only the camera arithmetic. The functions share
// no state, and each finished dictionary is nested directly in its parent.
struct Vec3 {
    float x = 0, y = 0, z = 0;
};

Vec3 operator+(Vec3 a, Vec3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
Vec3 operator-(Vec3 a, Vec3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec3 operator*(float k, Vec3 a) {
    return {k * a.x, k * a.y, k * a.z};
}
Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// `v` scaled to unit length, or nothing when it has no direction (zero or not finite).
std::optional<Vec3> normalised(Vec3 v) {
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // The negated comparison also rejects NaN, which `length <= 0` would let through. Finite
    // vectors can fail as well: at a component of 1e20 the squares overflow a float to infinity,
    // and at 1e-30 they underflow to zero.
    if (!(length > 0) || !std::isfinite(length)) return std::nullopt;
    return Vec3{v.x / length, v.y / length, v.z / length};
}

bool finite(Vec3 v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

} // namespace

// Builds three perpendicular unit axes, then rolls the first two around the third. The third, `f`,
// points from the target to the eye when the distance is positive.
std::array<float, 12> camera_to_world(const OrbitCamera& c) {
    constexpr float kRadians = 0.017453292f;
    // The angles arrive in degrees, so an azimuth of 90 becomes about 1.5708 radians.
    const float p = c.azimuth * kRadians, q = c.elevation * kRadians, r = c.roll * kRadians;
    const float sin_p = std::sin(p), cos_p = std::cos(p);
    const float sin_q = std::sin(q), cos_q = std::cos(q);
    const float sin_r = std::sin(r), cos_r = std::cos(r);
    const Vec3 target{c.target_x, c.target_y, c.target_z};
    // The unit direction from the target towards the eye.
    const Vec3 toward_eye{cos_q * sin_p, cos_q * cos_p, sin_q};
    const Vec3 eye = target + c.distance * toward_eye;

    // At distance 0 the eye sits on the target and has no direction from it: the camera then
    // looks along its angles. Looking straight up or down, the up vector gives no sideways
    // axis: the azimuth's horizontal axis takes its place (the limit of the general case).
    // Angles that are not finite fall back to the camera of azimuth and elevation 0.
    Vec3 f = normalised(eye - target).value_or(finite(toward_eye) ? toward_eye : Vec3{0, 1, 0});
    if (!finite(f)) f = Vec3{0, 1, 0};
    // This is the horizontal part of `f` given a quarter turn. Its z is 0, so the sideways axis
    // stays level until the roll is applied.
    Vec3 s = normalised(Vec3{-f.y, f.x, 0})
                 .value_or(std::isfinite(sin_p) && std::isfinite(cos_p) ? Vec3{-cos_p, sin_p, 0}
                                                                        : Vec3{-1, 0, 0});
    // `f` and `s` are perpendicular unit vectors, so the product already has unit length. The
    // operand order decides the sign: f = (0, 1, 0) and s = (-1, 0, 0) give v = (0, 0, 1), which
    // is up.
    const Vec3 v = cross(f, s);
    // A roll that is not finite counts as no roll. Otherwise both axes turn together in their own
    // plane and stay perpendicular; a roll of 90 degrees moves x onto `v` and y onto `-s`.
    const bool roll_finite = std::isfinite(sin_r) && std::isfinite(cos_r);
    const Vec3 x = roll_finite ? cos_r * s + sin_r * v : s;
    const Vec3 y = roll_finite ? cos_r * v - sin_r * s : v;
    // The order is the one /C2W needs: the three axes one after another, then the eye position.
    // With all angles 0, distance 10 and the target at the origin, the result is -1 0 0, 0 0 1, 0
    // 1 0, 0 10 0.
    return {x.x, x.y, x.z, y.x, y.y, y.z, f.x, f.y, f.z, eye.x, eye.y, eye.z};
}

Dictionary write_3d_background(float red, float green, float blue) {
    const float rgb[3] = {red, green, blue};
    return dict(
        {{"Type", Object::name("3DBG")}, {"CS", Object::name("DeviceRGB")}, {"C", reals(rgb)}});
}

Dictionary write_3d_view(const ThreeDView& view) {
    // Indexed by the numeric value of `render_mode`, so the order here must match the enumerators.
    // The `% 15` below is the table's length and has to change with it; it keeps the index in
    // bounds by wrapping, so 15 would read "Solid".
    static constexpr const char* kRenderModes[] = {"Solid",
                                                   "SolidWireframe",
                                                   "Transparent",
                                                   "TransparentWireframe",
                                                   "BoundingBox",
                                                   "TransparentBoundingBox",
                                                   "TransparentBoundingBoxOutline",
                                                   "Wireframe",
                                                   "ShadedWireframe",
                                                   "HiddenWireframe",
                                                   "Vertices",
                                                   "ShadedVertices",
                                                   "Illustration",
                                                   "SolidOutline",
                                                   "ShadedIllustration"};
    // Same scheme as the render modes, with `% 12` as the length.
    static constexpr const char* kLighting[] = {"Artwork", "None", "White",   "Day",
                                                "Night",   "Hard", "Primary", "Blue",
                                                "Red",     "Cube", "CAD",     "Headlamp"};
    Dictionary d = dict({{"Type", Object::name("3DView")}});
    // A given name serves both as the label shown to the user (XN) and as the internal name (IN).
    // An unnamed view gets only a label.
    if (view.name) {
        d.insert("XN", text(*view.name));
        d.insert("IN", text(*view.name));
    } else {
        d.insert("XN", text("Default"));
    }
    const std::array<float, 12> matrix = camera_to_world(view.camera);
    d.insert("C2W", reals(matrix));
    // The same distance that placed the eye in the matrix, so the centre of orbit agrees with the
    // camera position.
    d.insert("CO", real(view.camera.distance));
    Dictionary projection;
    // The field of view is used only for perspective; an orthographic view ignores it.
    if (view.projection == Projection::Perspective) {
        projection.insert("Subtype", Object::name("Perspective"));
        projection.insert("FOV", real(view.camera.field_of_view));
    } else {
        projection.insert("Subtype", Object::name("Orthographic"));
    }
    d.insert("P", Object::dictionary(std::move(projection)));
    d.insert("RM", Object::dictionary(dict(
                       {{"Type", Object::name("3DRenderMode")},
                        {"Subtype", Object::name(kRenderModes[size_t(view.render_mode) % 15])}})));
    d.insert("LS", Object::dictionary(
                       dict({{"Type", Object::name("3DLightingScheme")},
                             {"Subtype", Object::name(kLighting[size_t(view.lighting) % 12])}})));
    if (view.background)
        d.insert("BG", Object::dictionary(write_3d_background(
                           (*view.background)[0], (*view.background)[1], (*view.background)[2])));
    return d;
}

Dictionary write_3d_annotation(const ThreeDAnnotation& a) {
    static constexpr const char* kActivation[] = {"PV", "PO", "XA"};
    static constexpr const char* kDeactivation[] = {"PI", "PC", "XD"};
    AnnotationDict d("3D");
    d.rect(a.rect);
    d.text("T", a.title);
    d.text("Contents", a.contents);
    d.flags(a.flags);
    // The enum values pick names by position, wrapped by `% 3` to stay inside the tables. DIS is
    // fixed: deactivation leaves the artwork uninstantiated, whichever event causes it.
    d.put("3DA",
          Object::dictionary(dict({{"A", Object::name(kActivation[size_t(a.activation) % 3])},
                                   {"D", Object::name(kDeactivation[size_t(a.deactivation) % 3])},
                                   {"AIS", Object::name(a.instantiate_on_activation ? "I" : "L")},
                                   {"DIS", Object::name("U")},
                                   {"TB", Object::boolean(a.toolbar)},
                                   {"NP", Object::boolean(a.navigation_panel)}})));
    d.put("3DV", Object::dictionary(write_3d_view(a.view)));
    return d.take();
}

} // namespace pdf_kiln::writer
