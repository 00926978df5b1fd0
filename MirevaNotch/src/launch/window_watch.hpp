#pragma once
// The windows the launch presentation and placement memory follow: what is kept for each, and their events
// handed to the two controllers. What is kept for a window goes with it.

#include <optional>

#include <gtk/gtk.h>

#include "launch/window_frame_x11.hpp"
#include "placement/placement.hpp"

namespace mireva::native {

// A frame that was asked for and not yet confirmed by a configure of the mapped window: until then the window
// reports the asked frame, since X11 moves and resizes arrive later. The placement that asked for it stays, for
// a window manager that says how large its frame is only after that configure.
struct WindowState {
    std::optional<Rect> requested;
    std::optional<FramePlacement> placement;
    bool ignores_mouse = false;
};

// Follows the window from the first call on: its configure, frame-extent and state changes, its close request and
// its destruction reach the placement and launch controllers.
WindowState& watch(GtkWindow* window);
// Followed, and not destroyed since.
bool is_live(const void* window);

// The window's frame as a person sees it (window_frame_x11.hpp), or the one just asked for until the window
// manager has answered.
Rect window_outer_frame(GtkWindow* window);

}  // namespace mireva::native
