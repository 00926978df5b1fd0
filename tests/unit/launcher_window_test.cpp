#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "launcher/launcher_window.hpp"

namespace mireva {
namespace {

struct LayoutCase {
    MonitorArea area;
    LauncherMode mode;
    int width, height, x, y;
};

class LauncherLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LauncherLayoutTest, SizesAndPlacesTheWindowOnTheWorkArea) {
    const auto& c = GetParam();
    const WindowLayout layout = launcher_window_layout(c.area, c.mode);
    EXPECT_EQ(layout.width, c.width);
    EXPECT_EQ(layout.height, c.height);
    EXPECT_EQ(layout.x, c.x);
    EXPECT_EQ(layout.y, c.y);
}

INSTANTIATE_TEST_SUITE_P(
    WorkAreas, LauncherLayoutTest,
    ::testing::Values(
        LayoutCase{{0, 0, 2880, 1800, 2.0}, LauncherMode::account, 960, 920, 960, 404},
        LayoutCase{{0, 0, 2880, 1800, 2.0}, LauncherMode::expanded, 840, 1200, 24, 300},
        LayoutCase{{0, 0, 2880, 1800, 2.0}, LauncherMode::agent, 1120, 1440, 880, 144},
        LayoutCase{{0, 0, 1440, 900, 1.0}, LauncherMode::account, 480, 460, 480, 202},
        // A second monitor to the right: positions are relative to its work area.
        LayoutCase{{1440, 30, 1440, 870, 1.0}, LauncherMode::account, 480, 460, 1920, 217},
        // A scale of zero or not-a-number counts as 1.
        LayoutCase{{0, 0, 1440, 900, 0.0}, LauncherMode::account, 480, 460, 480, 202},
        LayoutCase{
            {0, 0, 1440, 900, std::numeric_limits<double>::quiet_NaN()}, LauncherMode::account, 480, 460, 480, 202},
        // A work area smaller than the layout keeps the window inside it.
        LayoutCase{{0, 0, 300, 200, 1.0}, LauncherMode::account, 276, 140, 12, 12}),
    [](const ::testing::TestParamInfo<LayoutCase>& param) { return "Case" + std::to_string(param.index); });

// What a window manager alone does with these (keeps a window above the others and on every workspace) is not
// yet read back from one; the size limits, decorations and titles are, in the launcher screen's window test.
TEST(LauncherLayout, OnlyTheDockedLayoutsAskToStayAboveOnEveryWorkspace) {
    for (const LauncherMode mode :
         {LauncherMode::account, LauncherMode::agent, LauncherMode::expanded, LauncherMode::collapsed}) {
        const WindowLayout layout = launcher_window_layout({0, 0, 1440, 900, 1.0}, mode);
        const bool docked = mode == LauncherMode::expanded || mode == LauncherMode::collapsed;
        EXPECT_EQ(layout.keep_above, docked) << launcher_mode_log_name(mode);
        EXPECT_EQ(layout.all_workspaces, docked) << launcher_mode_log_name(mode);
    }
}

}  // namespace
}  // namespace mireva
