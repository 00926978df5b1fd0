// The panel's expand and collapse motion over times the test chooses: the spring against a step-by-step
// integration of the same spring, its settling, a change of mind mid-way, and what the surface draws at a
// given progress.
#include <gtest/gtest.h>

#include <cmath>

#include "notch/expansion_animation.hpp"

namespace mireva::native::notch {
namespace {

// The second value is the damping fraction, as the critically damped case below shows by passing
// exactly 1. At 0.86 the spring is underdamped, which is why the expansion overshoots. The first
// value is the response in seconds; the reference integration divides 2π by it.
constexpr SpringAnimation kExpand{0.42, 0.86};
// Same damping as the expansion but a shorter response. That alone is what lets the collapse
// settle sooner in the overshoot test.
constexpr SpringAnimation kCollapse{0.36, 0.86};

// x'' = -k (x - target) - c x', with k = (2 pi / response)^2 and c = 4 pi zeta / response, in small steps.
struct Integrated {
    // The state carries over between calls to run(), so each call continues the motion from where
    // the last one stopped.
    double x, v, target;
    void run(SpringAnimation s, double seconds) {
        // For kExpand, w = 2π / 0.42 ≈ 14.96 rad/s, which gives k ≈ 223.8 and c = 2 · 0.86 · 14.96
        // ≈ 25.7.
        const double w = 2 * M_PI / s.response;
        const double k = w * w;
        const double c = 2 * s.damping_fraction * w;
        constexpr double kDt = 1e-5;
        // t accumulates in steps of 1e-5, so 0.05 s takes about 5,000 steps. Rounding can add or
        // drop one step, an error of about 1e-5 s.
        for (double t = 0; t < seconds; t += kDt) {
            const double a = -k * (x - target) - c * v;
            // The velocity is updated first and the position then uses the new velocity
            // (semi-implicit Euler), with a step small enough to track the exact curve closely.
            v += a * kDt;
            x += v * kDt;
        }
    }
};

TEST(ExpansionSpring, FollowsTheDampedSpringAndSettlesExactlyOnItsTarget) {
    struct Case {
        const char* name;
        SpringAnimation spring;
        double from, to;
    };
    // Beside the two presets, a damping fraction of exactly 1 checks that the spring also matches
    // the reference when it does not oscillate.
    for (const Case& c : {Case{"expand", kExpand, 0, 1}, Case{"collapse", kCollapse, 1, 0},
                          Case{"critically damped", {0.4, 1.0}, 0, 1}}) {
        SCOPED_TRACE(c.name);
        ExpansionSpring spring(c.from);
        // Starting at t = 10 rather than 0 checks that value, velocity and settling are measured
        // from the start time. At the start the spring is still at its origin and at rest.
        spring.animate(10, c.to, c.spring);
        EXPECT_DOUBLE_EQ(spring.value(10), c.from);
        EXPECT_DOUBLE_EQ(spring.velocity(10), 0);
        EXPECT_FALSE(spring.settled(10.05));
        Integrated reference{c.from, 0, c.to};
        double previous = 10;
        // Each sample advances the reference only by the gap since the previous one. For example,
        // 10.05 → 10.1 runs it for 0.05 s, so it stays in step with the spring's own clock.
        for (const double at : {10.05, 10.1, 10.2, 10.3, 10.45}) {
            reference.run(c.spring, at - previous);
            previous = at;
            EXPECT_NEAR(spring.value(at), reference.x, 1e-3) << "at " << at;
            // The velocity tolerance is twenty times looser than the position tolerance.
            EXPECT_NEAR(spring.velocity(at), reference.v, 2e-2) << "at " << at;
        }
        // A snappy spring: settled well within a second, and the shorter response settles sooner.
        EXPECT_GT(spring.end_time(), 10.3);
        // Together with the bound above, settling falls between 0.3 s and 1 s after the start.
        EXPECT_LT(spring.end_time(), 11);
        EXPECT_TRUE(spring.settled(spring.end_time()));
        // This is exact equality: from end_time on, the spring reports the target itself. The
        // check below limits how far that final snap moves the value.
        EXPECT_EQ(spring.value(spring.end_time()), c.to);
        EXPECT_EQ(spring.value(12), c.to);
        EXPECT_NEAR(spring.value(spring.end_time() - 0.001), c.to, 2e-4) << "no visible jump at the end";
    }
}

TEST(ExpansionSpring, OvershootsOnlySlightlyAndCollapsesFasterThanItExpands) {
    ExpansionSpring open(0);
    open.animate(0, 1, kExpand);
    double highest = 0;
    // Sampling every 2 ms up to end_time is fine enough to catch the peak of the single overshoot.
    for (double t = 0; t < open.end_time(); t += 0.002) highest = std::max(highest, open.value(t));
    EXPECT_GT(highest, 1) << "an underdamped spring passes its target";
    EXPECT_LT(highest, 1.01);

    ExpansionSpring close(1);
    close.animate(0, 0, kCollapse);
    EXPECT_LT(close.end_time(), open.end_time());
    // Both sides are distances still to go at 0.15 s: the collapse's remaining distance is its
    // value, since it heads to 0, and the expansion's is 1 minus its value.
    EXPECT_LT(close.value(0.15), 1 - open.value(0.15)) << "the collapse is further along at the same time";
}

TEST(ExpansionSpring, AChangeOfMindBendsTheMotionWithoutAJump) {
    ExpansionSpring spring(0);
    spring.animate(0, 1, kExpand);
    const double at = 0.12;
    const double value = spring.value(at);
    const double speed = spring.velocity(at);
    // These bounds make sure the reversal happens mid-flight while the panel is still moving
    // outward. Otherwise the continuity checks would prove nothing.
    ASSERT_GT(value, 0.2);
    ASSERT_LT(value, 0.95);
    ASSERT_GT(speed, 0);
    // Retargeting at the same instant keeps both the value and the velocity. The carried outward
    // speed is why the value still rises briefly before turning back.
    spring.animate(at, 0, kCollapse);
    EXPECT_DOUBLE_EQ(spring.value(at), value);
    EXPECT_DOUBLE_EQ(spring.velocity(at), speed);
    EXPECT_GT(spring.value(at + 0.01), value) << "still moving outward for a moment";
    EXPECT_EQ(spring.value(spring.end_time()), 0);

    // jump() drops all motion. The spring counts as settled even at a time before the previous
    // animation's end_time.
    spring.jump(1);
    EXPECT_TRUE(spring.settled(at));
    EXPECT_EQ(spring.value(at), 1);
    EXPECT_EQ(spring.velocity(at), 0);
}

TEST(ExpansionFrame, EndsAreTheTwoFormsAndTheMiddleLiesBetween) {
    for (const bool notch : {false, true}) {
        SCOPED_TRACE(notch ? "notch" : "no notch");
        // The last two arguments are nonzero only in the notch case. The outline must attach only
        // then.
        const NotchGeometry g({0, 0, 1512, 982}, {0, 0, 1512, 950}, notch ? 200 : 0, notch ? 32 : 0);
        const ExpansionFrame collapsed = expansion_frame(g, 0);
        EXPECT_EQ(collapsed.rect, g.panel_rect(false));
        EXPECT_EQ(collapsed.outline, g.outline(false));
        EXPECT_DOUBLE_EQ(collapsed.stroke_opacity, 0.025);
        EXPECT_DOUBLE_EQ(collapsed.shadow_opacity, 0.16);
        EXPECT_DOUBLE_EQ(collapsed.shadow_blur, 4);
        EXPECT_EQ(collapsed.expanded_opacity, 0);
        EXPECT_EQ(collapsed.collapsed_opacity, 1);

        const ExpansionFrame expanded = expansion_frame(g, 1);
        EXPECT_EQ(expanded.rect, g.panel_rect(true));
        EXPECT_EQ(expanded.outline, g.outline(true));
        EXPECT_DOUBLE_EQ(expanded.stroke_opacity, 0.045);
        EXPECT_DOUBLE_EQ(expanded.shadow_opacity, 0.44);
        EXPECT_DOUBLE_EQ(expanded.shadow_blur, 14);
        EXPECT_EQ(expanded.expanded_opacity, 1);
        EXPECT_EQ(expanded.collapsed_opacity, 0);

        const ExpansionFrame half = expansion_frame(g, 0.5);
        EXPECT_DOUBLE_EQ(half.rect.width, (collapsed.rect.width + expanded.rect.width) / 2);
        EXPECT_DOUBLE_EQ(half.rect.height, (collapsed.rect.height + expanded.rect.height) / 2);
        // max_y is the panel's top edge (y grows upward), so each frame keeps the panel hanging
        // from the host frame's top and centred on it.
        EXPECT_DOUBLE_EQ(half.rect.mid_x(), g.host_frame.mid_x()) << "centred throughout";
        EXPECT_DOUBLE_EQ(half.rect.max_y(), g.host_frame.max_y()) << "hanging from the top throughout";
        EXPECT_DOUBLE_EQ(half.outline.bottom_radius,
                         (collapsed.outline.bottom_radius + expanded.outline.bottom_radius) / 2);
        EXPECT_EQ(half.outline.attached, notch);
        EXPECT_DOUBLE_EQ(half.expanded_opacity, 0.5);
    }
}

TEST(ExpansionFrame, AnOvershootGrowsTheOutlineButNotTheFade) {
    const NotchGeometry g({0, 0, 1440, 900}, {0, 0, 1440, 875}, 0, 0);
    // A progress past either end extrapolates the size, as a spring overshoot needs, while the
    // fades and shadow stay clamped at their end values.
    const ExpansionFrame beyond = expansion_frame(g, 1.005);
    EXPECT_GT(beyond.rect.width, g.panel_rect(true).width);
    EXPECT_LE(beyond.rect.width, g.host_frame.width) << "the host frame leaves room for the overshoot";
    EXPECT_EQ(beyond.expanded_opacity, 1);
    EXPECT_DOUBLE_EQ(beyond.shadow_opacity, 0.44);
    const ExpansionFrame under = expansion_frame(g, -0.005);
    EXPECT_LT(under.rect.width, g.panel_rect(false).width);
    EXPECT_EQ(under.collapsed_opacity, 1);
    // Even when shrunk below the collapsed size, the corner radius never exceeds half the shorter
    // side, so the outline stays drawable.
    EXPECT_LE(under.outline.top_radius, std::min(under.rect.width, under.rect.height) / 2);
}

// The panel's window is cut to these bounds at rest: they hold the outline, and its shadow moved down, on every
// side by half the blur and a point of fringe.
TEST(ExpansionFrame, PaintedBoundsHoldTheOutlineAndItsShadow) {
    const NotchGeometry g({0, 0, 1440, 900}, {0, 0, 1440, 875}, 0, 0);
    for (const double progress : {0.0, 1.0}) {
        SCOPED_TRACE(progress);
        const ExpansionFrame frame = expansion_frame(g, progress);
        const Rect bounds = painted_bounds(frame);
        // The collapsed blur of 4 gives a reach of 3, which is the 3 points per side checked at
        // the end. The expanded blur of 14 gives 8.
        const double reach = frame.shadow_blur / 2 + 1;
        EXPECT_DOUBLE_EQ(bounds.min_x(), frame.rect.min_x() - reach);
        EXPECT_DOUBLE_EQ(bounds.max_x(), frame.rect.max_x() + reach);
        EXPECT_DOUBLE_EQ(bounds.max_y(), frame.rect.max_y() + reach);
        // The bottom goes further down by kShadowDrop because, with y up, the dropped shadow lies
        // toward smaller y.
        EXPECT_DOUBLE_EQ(bounds.min_y(), frame.rect.min_y() - kShadowDrop - reach) << "the shadow falls below";
        EXPECT_TRUE(contains(g.host_frame, {bounds.x, bounds.y, bounds.width, g.host_frame.max_y() - bounds.y}))
            << "the host frame leaves room for the shadow below";
    }
    // With no notch, the collapsed pill here is 64 wide. Adding a reach of 3 on each side gives
    // 70.
    EXPECT_EQ(painted_bounds(expansion_frame(g, 0)).width, 64 + 2 * 3) << "the pill and 3 points each side";
}

}  // namespace
}  // namespace mireva::native::notch
