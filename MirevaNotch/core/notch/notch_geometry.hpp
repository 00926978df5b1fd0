// Where the notch panel sits on a screen, its two sizes, the outline it draws and the hit test over that
// outline. Screen coordinates have their origin at the lower left of the primary screen and y grows upward;
// the outline path is in the panel's own coordinates with y growing downward, as Cairo draws it.
#pragma once

#include <optional>

#include "base/path.hpp"

namespace mireva::native::notch {

struct NotchOutline {
    double top_radius = 0;
    double bottom_radius = 0;
    bool attached = false;  // hangs from the screen edge, its top corners flaring outward
    bool operator==(const NotchOutline&) const = default;
};

// The closed outline in the rect's own coordinates (y down). Attached outlines run their top edge R beyond
// both sides and curve down into the rect, so the panel looks poured out of the screen's edge.
Path notch_path(bool attached, const Rect& rect, double top_radius, double bottom_radius);

struct NotchGeometry {
    Rect host_frame;
    Size collapsed_size;
    Size expanded_size;
    double camera_width = 0;
    double camera_height = 0;
    bool has_notch = false;

    // frame: the whole screen; visible_frame: the part not covered by bars and docks (the work area).
    NotchGeometry(const Rect& frame, const Rect& visible_frame, double camera_width, double camera_height);
    // A 1440 x 900 screen without a notch whose work area is 1440 x 880, until the first layout.
    NotchGeometry();

    Rect panel_rect(bool expanded) const;
    NotchOutline outline(bool expanded) const;
    bool contains(bool expanded, Point screen_point) const;

    bool operator==(const NotchGeometry&) const = default;
};

// One screen as the layout needs it. Linux screens have no camera housing, so the desktop provider reports
// zero camera metrics; synthetic providers reach the notch branches.
struct ScreenMetrics {
    Rect frame;
    Rect visible_frame;
    double camera_width = 0;
    double camera_height = 0;
};

class ScreenProvider {
public:
    virtual ~ScreenProvider() = default;
    // The screen the panel belongs on; none while no screen is connected.
    virtual std::optional<ScreenMetrics> first_screen() const = 0;
};

std::optional<NotchGeometry> geometry_for_first_screen(const ScreenProvider& screens);

// From the display server's root coordinates (origin at the top left of the root window, y downward) to
// screen coordinates, given the primary monitor's rectangle in root coordinates.
Rect screen_rect_from_root(const Rect& root_rect, const Rect& primary_in_root);
Point screen_point_from_root(Point root_point, const Rect& primary_in_root);

}  // namespace mireva::native::notch
