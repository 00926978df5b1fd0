// Where the launcher panel sits on a screen, its two sizes, the outline it draws and the hit test over that
// outline. Screen coordinates have their origin at the lower left of the primary screen and y grows upward;
// the outline path is in the panel's own coordinates with y growing downward, as Cairo draws it.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace mireva::native::notch {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
    bool operator==(const Rect&) const = default;
};

struct NotchOutline {
    double topRadius = 0;
    double bottomRadius = 0;
    bool attached = false;  // hangs from the screen edge, its top corners flaring outward
    bool operator==(const NotchOutline&) const = default;
};

struct PathElement {
    enum class Kind { MoveTo, LineTo, CurveTo, Close };
    Kind kind = Kind::MoveTo;
    // MoveTo and LineTo use points[0]; CurveTo uses two control points and then the end point.
    std::array<Point, 3> points{};
    bool operator==(const PathElement&) const = default;
};
using Path = std::vector<PathElement>;

// The cubic control offset that makes one curve approximate a quarter circle: 1 - 4(sqrt 2 - 1)/3.
inline constexpr double kQuarterCircleControl = 0.44771525016920644;

// The closed outline in the rect's own coordinates (y down). Attached outlines run their top edge R beyond
// both sides and curve down into the rect, so the panel looks poured out of the screen's edge.
Path notchPath(bool attached, const Rect& rect, double topRadius, double bottomRadius);

// Non-zero winding rule over the path, its curves flattened finely enough that the error stays far below a
// hundredth of a point at the panel's radii.
bool pathContains(const Path& path, Point point);

struct NotchGeometry {
    Rect hostFrame;
    Size collapsedSize;
    Size expandedSize;
    double cameraWidth = 0;
    double cameraHeight = 0;
    bool hasNotch = false;

    // frame: the whole screen; visibleFrame: the part not covered by bars and docks (the work area).
    NotchGeometry(const Rect& frame, const Rect& visibleFrame, double cameraWidth, double cameraHeight);
    // A 1440 x 900 screen without a notch whose work area is 1440 x 880, until the first layout.
    NotchGeometry();

    Rect panelRect(bool expanded) const;
    NotchOutline outline(bool expanded) const;
    bool contains(bool expanded, Point screenPoint) const;

    bool operator==(const NotchGeometry&) const = default;
};

// One screen as the layout needs it. Linux screens have no camera housing, so the desktop provider reports
// zero camera metrics; synthetic providers reach the notch branches.
struct ScreenMetrics {
    Rect frame;
    Rect visibleFrame;
    double cameraWidth = 0;
    double cameraHeight = 0;
};

class ScreenProvider {
public:
    virtual ~ScreenProvider() = default;
    // The screen the panel belongs on; none while no screen is connected.
    virtual std::optional<ScreenMetrics> firstScreen() const = 0;
};

std::optional<NotchGeometry> geometryForFirstScreen(const ScreenProvider& screens);

// From the display server's root coordinates (origin at the top left of the root window, y downward) to
// screen coordinates, given the primary monitor's rectangle in root coordinates.
Rect screenRectFromRoot(const Rect& rootRect, const Rect& primaryInRoot);
Point screenPointFromRoot(Point rootPoint, const Rect& primaryInRoot);

}  // namespace mireva::native::notch
