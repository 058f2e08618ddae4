#include "core/boxes/iou3d.hpp"

#include <cassert>
#include <cmath>
#include <cstddef>

#include "core/common/ieee.hpp"

namespace kelvane::iou3d {
namespace {

// A point of the horizontal x-z plane.
struct Point {
    double x;
    double z;
};

// The four footprint corners of a box, ordered so that their signed area is
// not negative (unless NaN makes it unknowable).
using Footprint = std::array<Point, 4>;

// One clipping pass emits, per vertex, the vertex itself when it is inside
// and one crossing point when its inside flag differs from its
// predecessor's. With I inside vertices out of n forming r runs, that is
// I + 2r points, and r <= min(I, n - I), so at most floor(3n / 2). The flags
// are plain booleans, so this holds for any input, NaN and overflow
// included; geometry would give at most n + 1, but rounding and NaN are not
// geometry.
[[nodiscard]] constexpr std::size_t clip_bound(std::size_t n) noexcept { return n + n / 2; }

// a's four corners clipped by b's four edges: 4 -> 6 -> 9 -> 13 -> 19.
constexpr std::size_t polygon_capacity = clip_bound(clip_bound(clip_bound(clip_bound(4))));
static_assert(polygon_capacity == 19);

// A polygon of bounded size kept on the stack: clipping runs once per pair of
// boxes in the matrix, where a heap allocation per pair would dominate. For
// the same reason only the points in use are ever written or copied: most
// polygons have 4 to 8 of the 19 slots filled, and clearing or copying all
// of them on every pass cost more than the clipping arithmetic itself.
class Polygon {
public:
    explicit Polygon(const Footprint& corners) noexcept {
        for (const Point& corner : corners) push(corner);
    }
    Polygon() noexcept = default;
    Polygon(const Polygon& other) noexcept { copy_points(other); }
    Polygon& operator=(const Polygon& other) noexcept {
        if (this != &other) copy_points(other);
        return *this;
    }
    ~Polygon() = default;

    void push(Point point) noexcept {
        assert(count_ < polygon_capacity);
        points_[count_++] = point;
    }
    [[nodiscard]] std::size_t size() const noexcept { return count_; }
    [[nodiscard]] bool empty() const noexcept { return count_ == 0; }
    [[nodiscard]] const Point& operator[](std::size_t index) const noexcept {
        return points_[index];
    }

private:
    void copy_points(const Polygon& other) noexcept {
        count_ = other.count_;
        for (std::size_t i = 0; i < count_; ++i) points_[i] = other.points_[i];
    }

    // Slots at count_ and beyond hold no value and are never read.
    std::array<Point, polygon_capacity> points_;
    std::size_t count_ = 0;
};

// The point a pair is computed relative to. IoU does not change under
// translation, but its arithmetic does: the shoelace and side products
// multiply coordinates, so in absolute coordinates their rounding grows with
// the square of the distance from the origin while the areas they measure do
// not grow at all. Relative to the first box's centre every coordinate is
// within a few box sizes of zero, wherever the pair lies.
//
// The height is made local too: the vertical overlap then subtracts bounds
// of the boxes' own size, and a box's overlap with itself is exactly its
// height.
struct Origin {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

// +0.0 for a zero of either sign: v - 0.0 is v for every v, -0.0 included,
// whereas v - (-0.0) turns -0.0 into +0.0. A first box centred at the origin
// thus keeps every bit of the untranslated arithmetic.
[[nodiscard]] double positive_zero(double v) noexcept { return v == 0.0 ? 0.0 : v; }

// A non-finite centre is no origin: subtracting it would turn every
// coordinate of the other box into NaN. Such a pair keeps the untranslated
// arithmetic and whatever it yields.
[[nodiscard]] Origin local_origin(const Box3d& a) noexcept {
    if (!(std::isfinite(a[0]) && std::isfinite(a[1]) && std::isfinite(a[2]))) return {};
    return {.x = positive_zero(a[0]), .y = positive_zero(a[1]), .z = positive_zero(a[2])};
}

// What of a box does not depend on the origin: its centre, the offsets of
// its corners from the centre along the rotated axes, its half height and
// its volume. The matrix computes these once per column; only the
// translation and the sums below are done per pair.
struct Shape {
    double x;
    double y;
    double z;
    double c_hl;  // cos(yaw) * l / 2
    double s_hl;  // sin(yaw) * l / 2
    double c_hw;  // cos(yaw) * w / 2
    double s_hw;  // sin(yaw) * w / 2
    double half_h;
    double volume;  // not clamped: negative extents give negative volumes
};

[[nodiscard]] Shape shape(const Box3d& box) noexcept {
    const double s = std::sin(box[6]);
    const double c = std::cos(box[6]);
    const double hl = box[3] * 0.5;
    const double hw = box[4] * 0.5;
    return {
        .x = box[0],
        .y = box[1],
        .z = box[2],
        .c_hl = c * hl,
        .s_hl = s * hl,
        .c_hw = c * hw,
        .s_hw = s * hw,
        .half_h = box[5] * 0.5,
        .volume = (box[3] * box[4]) * box[5],
    };
}

// The corners in the order (+l, +w), (+l, -w), (-l, -w), (-l, +w) of the
// local half extents, relative to `origin`. The translated centre is added
// to the length term first and the width term second: other groupings round
// differently, and IoU values must not depend on where they are computed.
[[nodiscard]] Footprint corners(const Shape& box, const Origin& origin) noexcept {
    const double x = box.x - origin.x;
    const double z = box.z - origin.z;
    return {{
        {(x + box.c_hl) + box.s_hw, (z - box.s_hl) + box.c_hw},
        {(x + box.c_hl) - box.s_hw, (z - box.s_hl) - box.c_hw},
        {(x - box.c_hl) - box.s_hw, (z + box.s_hl) - box.c_hw},
        {(x - box.c_hl) + box.s_hw, (z + box.s_hl) + box.c_hw},
    }};
}

[[nodiscard]] double signed_area(const Footprint& p) noexcept {
    double sum = 0.0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const Point& from = p[i];
        const Point& to = p[(i + 1) % p.size()];
        sum += from.x * to.z - to.x * from.z;
    }
    return 0.5 * sum;
}

// For positive extents the corners as built have a negative signed area,
// while clipping keeps what lies left of each edge and so needs the edges in
// the positive order. Only a strictly negative area reverses: a degenerate or
// NaN footprint is left as built. The area is that of the translated
// corners, so the test is made per pair: rounding (an overflow to NaN, the
// sign of a near-zero area) depends on the origin.
[[nodiscard]] Footprint oriented_footprint(const Shape& box, const Origin& origin) noexcept {
    const Footprint p = corners(box, origin);
    if (signed_area(p) < 0.0) return {{p[3], p[2], p[1], p[0]}};
    return p;
}

// Which side of the directed line e -> f the point p lies on: >= 0 on or
// left of it. Tested as `>= 0` so that a NaN cross product counts as
// outside: a NaN box then clips everything away instead of leaking NaN
// vertices into the area.
[[nodiscard]] double side(Point e, Point f, Point p) noexcept {
    return (f.x - e.x) * (p.z - e.z) - (f.z - e.z) * (p.x - e.x);
}

[[nodiscard]] bool inside(double side_of_point) noexcept { return side_of_point >= 0.0; }

[[nodiscard]] bool finite(Point p) noexcept { return std::isfinite(p.x) && std::isfinite(p.z); }

// Below this, the two directions of a crossing are parallel up to rounding
// (|D| measured against the product of their sizes; genuine crossings of
// two rectangles' edges stay near the sine of the angle between them).
constexpr double parallel_within_rounding = 1e-8;

// Where prev -> cur crosses the line e -> f; `side_prev` and `side_cur` are
// the two points' sides, of which exactly one is inside.
//
// The lines are intersected by Cramer's rule, the division deliberately
// unguarded: for odd inputs (NaN, infinities) whatever IEEE arithmetic
// yields is the defined result. But two corners that both lie on the line,
// up to rounding, can still fall on opposite sides of it: boxes at one
// heading whose edges lie on each other's lines do this all the time. Their
// segment runs along the line, D is zero or rounding noise, and Cramer's
// point lands anywhere (or is NaN). Any point of the segment is then on the
// line up to the same rounding, so for finite corners the crossing is taken
// on the segment itself, where the two sides say.
[[nodiscard]] Point crossing(Point e, Point f, Point prev, Point cur, double side_prev, double side_cur) noexcept {
    const double a1 = f.z - e.z;
    const double b1 = e.x - f.x;
    const double a2 = cur.z - prev.z;
    const double b2 = prev.x - cur.x;
    const double d = a1 * b2 - b1 * a2;
    // Only where every value is finite: extents so large that these sizes
    // overflow keep the arithmetic as written.
    const double sizes = (std::abs(a1) + std::abs(b1)) * (std::abs(a2) + std::abs(b2));
    if (std::isfinite(sizes) && std::abs(d) <= parallel_within_rounding * sizes && finite(e) && finite(f) &&
        finite(prev) && finite(cur)) {
        // The sides differ in sign, so t lies in [0, 1].
        const double t = side_prev / (side_prev - side_cur);
        const Point on_segment{prev.x + t * (cur.x - prev.x), prev.z + t * (cur.z - prev.z)};
        if (finite(on_segment)) return on_segment;
    }
    const double c1 = a1 * e.x + b1 * e.z;
    const double c2 = a2 * prev.x + b2 * prev.z;
    return {(c1 * b2 - b1 * c2) / d, (a1 * c2 - c1 * a2) / d};
}

// One Sutherland-Hodgman pass. The sides are taken once per vertex so that
// the size bound above holds however the arithmetic rounds.
[[nodiscard]] Polygon clip_by_edge(const Polygon& polygon, Point e, Point f) noexcept {
    // Only the first polygon.size() are written, and only those are read.
    std::array<double, polygon_capacity> sides;
    for (std::size_t i = 0; i < polygon.size(); ++i) sides[i] = side(e, f, polygon[i]);

    Polygon clipped;
    std::size_t prev = polygon.size() - 1;
    for (std::size_t cur = 0; cur < polygon.size(); ++cur) {
        if (inside(sides[cur]) != inside(sides[prev]))
            clipped.push(crossing(e, f, polygon[prev], polygon[cur], sides[prev], sides[cur]));
        if (inside(sides[cur])) clipped.push(polygon[cur]);
        prev = cur;
    }
    return clipped;
}

// Corners that all coincide: no length and no width, or extents lost to
// rounding beside the centre. NaN corners are never equal.
[[nodiscard]] bool is_a_point(const Footprint& p) noexcept {
    for (const Point& corner : p) {
        if (!(corner.x == p[0].x && corner.z == p[0].z)) return false;
    }
    return true;
}

// A point's edges have no direction: every point of the subject lies on
// each of them, and clipping by them would keep the whole subject wherever
// it lies (an IoU of 1 for boxes far apart, or one that rounding alone
// decides). A point covers nothing, so nothing of the subject is kept.
[[nodiscard]] Polygon clip(const Footprint& subject, const Footprint& clipper) noexcept {
    if (is_a_point(clipper)) return Polygon();
    Polygon polygon(subject);
    for (std::size_t k = 0; k < clipper.size() && !polygon.empty(); ++k) {
        polygon = clip_by_edge(polygon, clipper[k], clipper[(k + 1) % clipper.size()]);
    }
    return polygon;
}

// Shoelace area; the closing term is kept apart from the running sum, which
// fixes the rounding of the result.
[[nodiscard]] double area(const Polygon& polygon) noexcept {
    const std::size_t n = polygon.size();
    if (n < 3) return 0.0;
    double sum = 0.0;
    for (std::size_t k = 0; k + 1 < n; ++k) {
        sum += polygon[k].x * polygon[k + 1].z - polygon[k + 1].x * polygon[k].z;
    }
    const double closing = polygon[n - 1].x * polygon[0].z - polygon[0].x * polygon[n - 1].z;
    return std::abs((sum + closing) * 0.5);
}

// Everything of one box that the IoU with another box needs, relative to
// the pair's origin.
struct PreparedBox {
    Footprint footprint;
    double bottom;
    double top;
    double volume;
};

[[nodiscard]] PreparedBox prepare(const Shape& box, const Origin& origin) noexcept {
    const double y = box.y - origin.y;
    return {
        .footprint = oriented_footprint(box, origin),
        .bottom = y - box.half_h,
        .top = y + box.half_h,
        .volume = box.volume,
    };
}

// maxNum/minNum ignore a NaN bound, so a NaN centre height takes the other
// box's bound, and a NaN difference clamps to 0.
[[nodiscard]] double vertical_overlap(const PreparedBox& a, const PreparedBox& b) noexcept {
    const double top = ieee::min_num(a.top, b.top);
    const double bottom = ieee::max_num(a.bottom, b.bottom);
    return ieee::max_num(top - bottom, 0.0);
}

[[nodiscard]] double iou_prepared(const PreparedBox& a, const PreparedBox& b) noexcept {
    const double inter = area(clip(a.footprint, b.footprint)) * vertical_overlap(a, b);
    const double union_volume = (a.volume + b.volume) - inter;
    // An ordered comparison: a NaN union falls through and gives NaN.
    if (union_volume <= 0.0) return 0.0;
    return inter / union_volume;
}

}  // namespace

double iou_3d(const Box3d& a, const Box3d& b) noexcept {
    const Origin origin = local_origin(a);
    return iou_prepared(prepare(shape(a), origin), prepare(shape(b), origin));
}

Matrix iou_3d_matrix(std::span<const Box3d> a, std::span<const Box3d> b, const InterruptCheck& interrupt) {
    std::vector<Shape> columns;
    columns.reserve(b.size());
    for (const Box3d& box : b) columns.push_back(shape(box));

    Matrix result(a.size(), b.size());
    // An entry clips two polygons: a few thousand entries already take a
    // millisecond.
    InterruptPacer pacer(interrupt, std::uint64_t{1} << 14);
    for (std::size_t i = 0; i < a.size(); ++i) {
        pacer.advance(columns.size());
        const Origin origin = local_origin(a[i]);
        const PreparedBox row = prepare(shape(a[i]), origin);
        const std::span<double> values = result.row(i);
        for (std::size_t j = 0; j < columns.size(); ++j) values[j] = iou_prepared(row, prepare(columns[j], origin));
    }
    return result;
}

}  // namespace kelvane::iou3d
