// The panel's screen on the Linux desktop: GDK's primary monitor (monitor 0 where none is marked primary),
// its geometry and its work area, which leaves out the struts of top bars and docks. X11 knows no camera
// housing, so the camera metrics are always zero.
#pragma once

#include <gdk/gdk.h>

#include "notch/notch_geometry.hpp"

namespace mireva::native::notch {

class GdkScreenProvider final : public ScreenProvider {
public:
    explicit GdkScreenProvider(GdkDisplay* display) : display_(display) {}
    std::optional<ScreenMetrics> first_screen() const override;

private:
    GdkDisplay* display_;
};

}  // namespace mireva::native::notch
