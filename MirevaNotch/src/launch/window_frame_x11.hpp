#pragma once
// A toplevel's frame as a person sees it on X11, read and set in GDK's coordinates (logical pixels, origin at
// the top-left of the root window): the window manager's frame around a window it decorates
// (_NET_FRAME_EXTENTS), or the visible frame of a window that draws its own title bar, inside the shadow GTK
// draws around it (_GTK_FRAME_EXTENTS; GTK's own position already stands inside it). Without a window manager
// it is the window itself.

#include <gtk/gtk.h>

namespace mireva::native {

struct FrameExtents {
    int left = 0, right = 0, top = 0, bottom = 0;
    bool operator==(const FrameExtents&) const = default;
};

// What the window manager draws around the window, as it last said; none before it manages the window and for a
// window that decorates itself.
FrameExtents manager_frame_extents(GtkWindow* window);

// The visible frame: where the window's title bar and borders start, and its size with them.
GdkRectangle visible_frame(GtkWindow* window);

// What placing a window asked of it: the window manager's extents counted and the size given to GTK.
struct FramePlacement {
    GdkRectangle frame{0, 0, 0, 0};
    FrameExtents counted;
    int width = 0, height = 0;
};

// Moves and sizes the window so that its visible frame becomes `frame`, with the decorations known now. A
// window not yet on screen is marked as placed by the user, which window managers honour where they would
// place a program's own position by their own rules.
FramePlacement place_visible_frame(GtkWindow* window, const GdkRectangle& frame);

// A window manager frames a window it decorates only once it maps it, and may say how large that frame is
// only after the window's first configure: the window was then given the whole frame's size, and its frame
// grew by the window manager's. Places it again with the frame counted, unless something else moved or resized
// it since; true when it did.
bool refit_to_window_manager_frame(GtkWindow* window, FramePlacement& placement);

}  // namespace mireva::native
