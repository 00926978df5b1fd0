// mireva-launch-frames [--title TITLE] [--style perimeter|bounding-box|corners|scanline] [--out DIR]
//                      [--screen WxH] [--window X,Y,W,H] [--scale S] [--backdrop] [TIME...]
//
// Draws the launch overlay of one presentation at the given times (seconds from its start: trace until 2.72,
// then the title bar for 1.25 s, then the skeleton body) and writes each frame to DIR/frame-TIME.png.
// Without times it writes 0.2 0.8 1.6 2.6 3.3 4.3 5.0. Prints one line per file. The frames are transparent
// like the overlay; --backdrop puts them on a dark grey desktop instead.

#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "launch/drawing.hpp"
#include "launch/overlay_paint.hpp"

using namespace mireva::native;

namespace {

int usage(const char* problem) {
    std::fprintf(stderr, "mireva-launch-frames: %s\n", problem);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string title = "Quarterly Planner", out = ".";
    LaunchStyle style = LaunchStyle::perimeter;
    Rect screen{0, 0, 1440, 900};
    std::optional<Rect> window;
    double scale = 1;
    bool backdrop = false;
    std::vector<double> times;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--backdrop") {
            backdrop = true;
        } else if (arg == "--title" && has_value) {
            title = argv[++i];
        } else if (arg == "--out" && has_value) {
            out = argv[++i];
        } else if (arg == "--scale" && has_value) {
            scale = std::atof(argv[++i]);
            if (!(scale >= 1 && scale <= 4)) return usage("the scale must be between 1 and 4");
        } else if (arg == "--style" && has_value) {
            const std::string name = argv[++i];
            bool found = false;
            for (LaunchStyle s :
                 {LaunchStyle::perimeter, LaunchStyle::bounding_box, LaunchStyle::corners, LaunchStyle::scanline}) {
                if (launch_style_text(s) == name) style = s, found = true;
            }
            if (!found) return usage("unknown style");
        } else if (arg == "--screen" && has_value) {
            if (std::sscanf(argv[++i], "%lfx%lf", &screen.width, &screen.height) != 2 || screen.width < 1 ||
                screen.height < 1 || screen.width > 10000 || screen.height > 10000)
                return usage("--screen takes WIDTHxHEIGHT");
        } else if (arg == "--window" && has_value) {
            Rect w;
            if (std::sscanf(argv[++i], "%lf,%lf,%lf,%lf", &w.x, &w.y, &w.width, &w.height) != 4)
                return usage("--window takes X,Y,WIDTH,HEIGHT (y up from the screen's bottom)");
            window = w;
        } else {
            char* end = nullptr;
            const double t = std::strtod(argv[i], &end);
            if (end == argv[i] || *end || !(t >= 0 && t < 60)) return usage("times are seconds from 0 to 60");
            times.push_back(t);
        }
    }
    if (times.empty()) times = {0.2, 0.8, 1.6, 2.6, 3.3, 4.3, 5.0};
    // The default window: 1100 × 788 centred on the screen; the lead cursor starts below the top edge's middle.
    const Rect w = window.value_or(Rect{(screen.width - 1100) / 2, (screen.height - 788) / 2, 1100, 788});
    const LaunchGeometry geometry{screen, w, {screen.width / 2, screen.height - 12}};
    launch::PangoGlyphSource glyphs;
    for (double t : times) {
        // Each frame from a fresh drawing, so a frame does not depend on the ones asked before it.
        launch::OverlayModel model(geometry, style, title, scale, &glyphs);
        launch::draw_presentation_at(model, t);
        cairo_surface_t* surface = launch::render_overlay(model, scale);
        if (backdrop) {
            cairo_surface_t* under = cairo_image_surface_create(
                CAIRO_FORMAT_RGB24, cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface));
            cairo_t* cr = cairo_create(under);
            cairo_set_source_rgb(cr, 0.16, 0.17, 0.2);
            cairo_paint(cr);
            cairo_set_source_surface(cr, surface, 0, 0);
            cairo_paint(cr);
            cairo_destroy(cr);
            cairo_surface_destroy(surface);
            surface = under;
        }
        char name[64];
        std::snprintf(name, sizeof name, "/frame-%.2f.png", t);
        const std::string path = out + name;
        const cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
        cairo_surface_destroy(surface);
        if (status != CAIRO_STATUS_SUCCESS) {
            std::fprintf(stderr, "mireva-launch-frames: could not write %s: %s\n", path.c_str(),
                         cairo_status_to_string(status));
            return 1;
        }
        std::printf("%s\n", path.c_str());
    }
    return 0;
}
