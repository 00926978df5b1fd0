#pragma once
// The page sketch of a launching window, taken from its first web view: the probe script in its own script
// world, a snapshot of at most 1024 points on its longer side turned into edges off the main thread.

#include <gtk/gtk.h>

#include <functional>
#include <optional>

#include "launch/presentation.hpp"
#include "launch/sketch.hpp"

namespace mireva::native::launch {

// Calls done exactly once on the main thread, possibly before it returns: nothing when the window has no
// web view or an empty one, or the snapshot fails; without element frames when the probe is late or fails.
// probe_limit is the page's time to answer (longer only in tests on a busy machine).
void capture_page_sketch(GtkWindow* window, std::function<void(std::optional<LaunchSketch>)> done,
                         double probe_limit = kProbeLimit);

}  // namespace mireva::native::launch
