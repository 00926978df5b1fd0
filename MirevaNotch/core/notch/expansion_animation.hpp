// The panel's change between its collapsed and expanded forms, as the surface draws it frame by frame: a
// damped spring over one progress value (0 collapsed, 1 expanded), and what the outline, its stroke and
// shadow and the two contents look like at a progress. Times are seconds on any monotonic clock; the panel
// feeds it the frame clock's times, tests feed it their own.
#pragma once

#include "notch/notch_geometry.hpp"
#include "notch/notch_view_model.hpp"

namespace mireva::native::notch {

class ExpansionSpring {
public:
    // Starts settled at target.
    explicit ExpansionSpring(double target = 0) : from_(target), target_(target) {}

    // Settles at target at once (reduced motion, a hide, a panel not on screen).
    void jump(double target);
    // Springs toward target from where the value is at now, keeping its velocity, so a change of mind
    // mid-way bends the motion instead of restarting it.
    void animate(double now, double target, SpringAnimation spring);

    double target() const { return target_; }
    double value(double now) const;
    double velocity(double now) const;
    // Once settled the value is exactly the target; the last step to it is far below a point.
    bool settled(double now) const { return now >= end_; }
    double end_time() const { return end_; }

private:
    double from_;       // the value at start_
    double speed_ = 0;  // the velocity at start_
    double target_;
    double start_ = 0;
    double end_ = 0;
    double omega_ = 0;    // undamped angular frequency, 2 pi / response
    double damping_ = 1;  // damping fraction
};

// Everything the surface draws that depends on the progress. The rect is the panel's outline in screen
// coordinates; the radii follow the rect's size, while whether the outline hangs from the screen edge does
// not change during the motion.
struct ExpansionFrame {
    Rect rect;
    NotchOutline outline;
    double stroke_opacity = 0;
    double shadow_opacity = 0;
    double shadow_blur = 0;
    double expanded_opacity = 0;  // the expanded content's share of the cross-fade
    double collapsed_opacity = 1;
};

ExpansionFrame expansion_frame(const NotchGeometry& geometry, double progress);

// The shadow falls this far below the outline (screen points).
inline constexpr double kShadowDrop = 8;

// Everything a frame paints, in screen coordinates: the outline with its stroke, and its shadow, which reaches
// half the blur (and a point of fringe) around the outline moved kShadowDrop down.
Rect painted_bounds(const ExpansionFrame& frame);

}  // namespace mireva::native::notch
