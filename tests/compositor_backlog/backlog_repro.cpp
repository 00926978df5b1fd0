// A window manager that stops answering after a window was animated over the screen, shown without the application:
// the X calls of a desktop's wallpaper, an application window with a shadow of its own (depth 32, as a client-decorated
// window is), and a translucent window over the whole screen redrawn about 30 times a second for a few seconds, as a
// launch presentation's overlay is; then a plain window that the window manager decorates. Throughout, it measures how
// long the window manager takes to answer a request (test::window_manager_round_trip) and prints the longest wait of
// each phase. tests/compositor_backlog/run.sh runs it on each test desktop; ARCHITECTURE.md says what it shows.
//
// Usage: mireva-compositor-backlog [animated seconds, default 5] [seconds watched afterwards, default 30]

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/x11_desktop.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kNoAnswer = 120s;

// The longest round trip seen while `step` is called until `duration` has passed; false when one went unanswered.
template <class Step>
bool watch(Display* display, std::chrono::milliseconds duration, const char* phase, Step step) {
    std::chrono::milliseconds longest{0};
    const auto start = Clock::now();
    while (Clock::now() - start < duration) {
        step();
        const auto took = mireva::test::window_manager_round_trip(display, kNoAnswer);
        if (!took) {
            std::printf("%s: the window manager did not answer within %lld s\n", phase,
                        static_cast<long long>(kNoAnswer.count()));
            return false;
        }
        longest = std::max(longest, *took);
    }
    std::printf("%s: the longest window manager round trip took %.2f s\n", phase, longest.count() / 1000.0);
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const auto animated = std::chrono::milliseconds(argc > 1 ? std::atoi(argv[1]) * 1000 : 5000);
    const auto watched = std::chrono::milliseconds(argc > 2 ? std::atoi(argv[2]) * 1000 : 30000);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "mireva-compositor-backlog: no X display\n");
        return 2;
    }
    const std::string manager = mireva::test::window_manager_name(display);
    if (manager.empty() || !mireva::test::window_manager_round_trip(display, kNoAnswer)) {
        std::fprintf(stderr, "mireva-compositor-backlog: no window manager answers on this display\n");
        return 2;
    }
    std::printf("window manager: %s\n", manager.c_str());
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    const int width = DisplayWidth(display, screen);
    const int height = DisplayHeight(display, screen);

    std::optional<mireva::test::Wallpaper> wallpaper(std::in_place, display);
    wallpaper->wait_shown(20);
    XVisualInfo argb{};
    if (XMatchVisualInfo(display, screen, 32, TrueColor, &argb) == 0) {
        std::fprintf(stderr, "mireva-compositor-backlog: the X server has no visual with an alpha channel\n");
        return 2;
    }
    XSetWindowAttributes attributes{};
    attributes.colormap = XCreateColormap(display, root, argb.visual, AllocNone);
    attributes.background_pixel = 0x80202020;
    const unsigned long mask = CWColormap | CWBorderPixel | CWBackPixel;
    const Window application = XCreateWindow(display, root, (width - 1152) / 2, (height - 840) / 2, 1152, 840, 0, 32,
                                             InputOutput, argb.visual, mask, &attributes);
    XStoreName(display, application, "An application window with a shadow of its own");
    XMapWindow(display, application);
    XSync(display, False);
    std::this_thread::sleep_for(1s);

    // The overlay: the whole screen, transparent but for bands that move across its middle on each frame.
    attributes.background_pixel = 0;
    attributes.override_redirect = True;
    const Window overlay =
        XCreateWindow(display, root, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), 0, 32,
                      InputOutput, argb.visual, mask | CWOverrideRedirect, &attributes);
    XMapWindow(display, overlay);
    GC gc = XCreateGC(display, overlay, 0, nullptr);
    const int drawn_width = width * 6 / 10;
    const int drawn_height = height * 8 / 10;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(drawn_width) * static_cast<std::size_t>(drawn_height));
    XImage* image = XCreateImage(display, argb.visual, 32, ZPixmap, 0, reinterpret_cast<char*>(pixels.data()),
                                 static_cast<unsigned>(drawn_width), static_cast<unsigned>(drawn_height), 32, 0);
    int frame = 0;
    auto next_frame = Clock::now();
    const bool answered_while_animated = watch(display, animated, "while the overlay is animated", [&] {
        if (Clock::now() < next_frame) return;
        next_frame = Clock::now() + 33ms;
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<std::uint32_t>(((frame * 7 + static_cast<int>(i) / drawn_width) & 0x3f) << 24);
        XPutImage(display, overlay, gc, image, 0, 0, (width - drawn_width) / 2, (height - drawn_height) / 2,
                  static_cast<unsigned>(drawn_width), static_cast<unsigned>(drawn_height));
        XSync(display, False);
        ++frame;
    });
    image->data = nullptr;  // the pixels are the vector's
    XDestroyImage(image);
    XFreeGC(display, gc);
    XDestroyWindow(display, overlay);
    XSync(display, False);
    std::printf("the overlay was drawn %d times\n", frame);
    if (!answered_while_animated || !watch(display, 2s, "after the overlay has gone", [] {})) return 1;

    const Window decorated = XCreateSimpleWindow(display, root, 100, 100, 460, 680, 0, 0, 0x202020);
    XStoreName(display, decorated, "A window the window manager decorates");
    XMapWindow(display, decorated);
    XFlush(display);
    const bool answered = watch(display, watched, "after a decorated window was mapped", [] {});
    XDestroyWindow(display, decorated);
    XDestroyWindow(display, application);
    wallpaper.reset();
    XCloseDisplay(display);
    return answered ? 0 : 1;
}
