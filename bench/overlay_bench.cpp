// The launch overlay's drawing at 1920 × 1080: every frame of a whole presentation (trace, title bar, body) at
// 60 frames a second, for each outline style with the skeleton body and once with a page sketch, as the live
// window does it: the frame function, then painting the scene over the cleared screen surface.
// Prints the median and the 99th percentile of the frame time; the target keeps 60 frames a second with room.

#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <string>
#include <vector>

#include "launch/drawing.hpp"
#include "launch/overlay_paint.hpp"

using namespace mireva::native;

namespace {

constexpr double kTargetP99Ms = 8;

double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

LaunchSketch page_sketch() {
    // A 1024-wide edge image of stripes and eight element frames over the window's body.
    auto image = std::make_shared<SketchImage>();
    image->width = 1024;
    image->height = 744;
    image->pixels.assign(static_cast<std::size_t>(image->width) * static_cast<std::size_t>(image->height), 0);
    for (int y = 0; y < image->height; y += 24)
        for (int x = 0; x < image->width; ++x)
            image->pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(image->width) +
                          static_cast<std::size_t>(x)] = 0xe698e6cc;
    LaunchSketch s{{410, 146, 1100, 760}, {}, image};
    for (int i = 0; i < 8; ++i) s.elements.push_back({430.0 + (i % 4) * 265, 170.0 + (i / 4) * 360, 240, 300});
    return s;
}

}  // namespace

int main() {
    const LaunchGeometry geometry{{0, 0, 1920, 1080}, {410, 146, 1100, 788}, {960, 1068}};
    launch::PangoGlyphSource glyphs;
    cairo_surface_t* screen = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1920, 1080);
    cairo_t* cr = cairo_create(screen);
    std::vector<double> times;
    std::vector<std::vector<double>> per_run(5);
    std::vector<double> cpu;  // the same frames in this thread's processor time: what a busy machine adds is not in it
    struct Run {
        LaunchStyle style;
        bool sketch;
    };
    const Run runs[] = {{LaunchStyle::perimeter, false},
                        {LaunchStyle::bounding_box, false},
                        {LaunchStyle::corners, false},
                        {LaunchStyle::scanline, false},
                        {LaunchStyle::perimeter, true}};
    const LaunchSketch sketch = page_sketch();
    for (int round = 0; round < 3; ++round) {
        for (std::size_t r = 0; r < std::size(runs); ++r) {
            const Run& run = runs[r];
            launch::OverlayModel model(geometry, run.style, "Quarterly Planner — Team Roadmap", 1, &glyphs);
            const std::optional<LaunchSketch> body = run.sketch ? std::optional(sketch) : std::nullopt;
            const double length = launch::presentation_length(model, body);
            cairo_rectangle_int_t last{0, 0, 1920, 1080};
            for (int frame = 0; frame * (1.0 / 60) <= length; ++frame) {
                const auto start = std::chrono::steady_clock::now();
                const double cpu_start = thread_cpu_ms();
                launch::draw_presentation_at(model, frame / 60.0, body);
                // Like the live window: only what this frame and the last one cover is repainted.
                const cairo_rectangle_int_t now = launch::painted_bounds(model);
                cairo_save(cr);
                cairo_rectangle(cr, now.x, now.y, now.width, now.height);
                cairo_rectangle(cr, last.x, last.y, last.width, last.height);
                cairo_clip(cr);
                launch::paint_overlay(cr, model);
                cairo_restore(cr);
                last = now;
                cairo_surface_flush(screen);
                times.push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
                per_run[r].push_back(times.back());
                cpu.push_back(thread_cpu_ms() - cpu_start);
            }
        }
    }
    cairo_destroy(cr);
    cairo_surface_destroy(screen);
    for (std::size_t r = 0; r < per_run.size(); ++r) {
        auto& t = per_run[r];
        std::sort(t.begin(), t.end());
        std::printf("  %-12s %-8s median %.2f ms, p99 %.2f ms\n", std::string(launch_style_text(runs[r].style)).c_str(),
                    runs[r].sketch ? "sketch" : "skeleton", t[t.size() / 2],
                    t[std::min(t.size() - 1, t.size() * 99 / 100)]);
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    const double p99 = times[std::min(times.size() - 1, times.size() * 99 / 100)];
    std::printf("overlay frames at 1920x1080: %zu frames, median %.2f ms, p99 %.2f ms, max %.2f ms\n", times.size(),
                median, p99, times.back());
    std::sort(cpu.begin(), cpu.end());
    std::printf("processor time per frame: median %.2f ms, p99 %.2f ms\n", cpu[cpu.size() / 2],
                cpu[std::min(cpu.size() - 1, cpu.size() * 99 / 100)]);
    std::printf("target: p99 under %.0f ms: %s\n", kTargetP99Ms, p99 < kTargetP99Ms ? "met" : "NOT met");
    return 0;
}
