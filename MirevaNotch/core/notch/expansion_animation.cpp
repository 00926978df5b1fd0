#include "notch/expansion_animation.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace mireva::native::notch {
namespace {

// The motion is over once what is left of it stays below this share of the change: a tenth of a point of
// the panel's width.
constexpr double kRest = 1e-4;

double mix(double a, double b, double t) { return a + (b - a) * t; }

}  // namespace

void ExpansionSpring::jump(double target) {
    from_ = target_ = target;
    speed_ = 0;
    start_ = end_ = 0;
}

void ExpansionSpring::animate(double now, double target, SpringAnimation spring) {
    const double value = this->value(now);
    const double speed = velocity(now);
    from_ = value;
    speed_ = speed;
    target_ = target;
    start_ = now;
    omega_ = 2 * std::numbers::pi / std::max(spring.response, 1e-3);
    damping_ = std::max(spring.damping_fraction, 0.0);
    // The displacement never exceeds e^(-zeta omega t) (|x0| + |v0 + zeta omega x0| / omega_d) for an
    // underdamped spring, nor e^(-omega t) (|x0| + |v0 + omega x0| t) for a critically or over-damped one
    // (an over-damped spring moves as a critically damped one here). The motion ends where that bound falls below
    // kRest.
    const double x0 = from_ - target_;
    const bool under = damping_ < 1;
    const double decay = under ? damping_ * omega_ : omega_;
    const double b = under ? std::fabs(speed_ + decay * x0) / (omega_ * std::sqrt(1 - damping_ * damping_))
                           : std::fabs(speed_ + omega_ * x0);
    double t = 0;
    constexpr double kStep = 1e-3;
    constexpr double kLongest = 10;
    while (t < kLongest && std::exp(-decay * t) * (std::fabs(x0) + b * (under ? 1 : t)) >= kRest) t += kStep;
    end_ = now + t;
}

double ExpansionSpring::value(double now) const {
    if (now >= end_) return target_;
    const double t = std::max(0.0, now - start_);
    const double x0 = from_ - target_;
    if (damping_ < 1) {
        const double decay = damping_ * omega_;
        const double wd = omega_ * std::sqrt(1 - damping_ * damping_);
        const double b = (speed_ + decay * x0) / wd;
        return target_ + std::exp(-decay * t) * (x0 * std::cos(wd * t) + b * std::sin(wd * t));
    }
    return target_ + std::exp(-omega_ * t) * (x0 + (speed_ + omega_ * x0) * t);
}

double ExpansionSpring::velocity(double now) const {
    if (now >= end_) return 0;
    const double t = std::max(0.0, now - start_);
    const double x0 = from_ - target_;
    if (damping_ < 1) {
        const double decay = damping_ * omega_;
        const double wd = omega_ * std::sqrt(1 - damping_ * damping_);
        const double b = (speed_ + decay * x0) / wd;
        const double c = std::cos(wd * t);
        const double s = std::sin(wd * t);
        return std::exp(-decay * t) * (-decay * (x0 * c + b * s) + wd * (b * c - x0 * s));
    }
    const double a = speed_ + omega_ * x0;
    return std::exp(-omega_ * t) * (a - omega_ * (x0 + a * t));
}

ExpansionFrame expansion_frame(const NotchGeometry& geometry, double progress) {
    const Rect from = geometry.panel_rect(false);
    const Rect to = geometry.panel_rect(true);
    const NotchOutline small = geometry.outline(false);
    const NotchOutline large = geometry.outline(true);
    const double p = progress;
    const double fade = std::clamp(progress, 0.0, 1.0);

    ExpansionFrame f;
    // The panel hangs from the host frame's top edge and stays centred on it, as both end forms do.
    const double width = std::max(0.0, mix(from.width, to.width, p));
    const double height = std::max(0.0, mix(from.height, to.height, p));
    f.rect = {geometry.host_frame.mid_x() - width / 2, geometry.host_frame.max_y() - height, width, height};
    const double half = std::min(width, height) / 2;
    f.outline.attached = large.attached;
    f.outline.top_radius = std::clamp(mix(small.top_radius, large.top_radius, p), 0.0, half);
    f.outline.bottom_radius = std::clamp(mix(small.bottom_radius, large.bottom_radius, p), 0.0, half);
    f.stroke_opacity = mix(0.025, 0.045, fade);
    f.shadow_opacity = mix(0.16, 0.44, fade);
    f.shadow_blur = mix(4, 14, fade);
    f.expanded_opacity = fade;
    f.collapsed_opacity = 1 - fade;
    return f;
}

Rect painted_bounds(const ExpansionFrame& frame) {
    const Rect& r = frame.rect;
    const double reach = frame.shadow_blur / 2 + 1;
    // Screen y grows upward: the shadow lies below, toward smaller y.
    return {r.x - reach, r.y - kShadowDrop - reach, r.width + 2 * reach, r.height + kShadowDrop + 2 * reach};
}

}  // namespace mireva::native::notch
