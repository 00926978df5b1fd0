/*
 * Reads what the X server and the window manager record about windows, mostly EWMH root and client
 * properties, through Xlib. Each query that can touch another client's window runs under
 * QuietErrors, so errors from vanished windows are dropped. cardinals is the common reader for
 * 32-bit properties. The classes create helper windows of their own and destroy them in their
 * destructors: a frame-extents request, a checkerboard wallpaper and a plain foreign window.
 * join_test_desktop must run before any display is opened, since it sets DISPLAY.
 */
#include "support/x11_desktop.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <unistd.h>

namespace mireva::test {
namespace {

// Windows of other clients come and go while they are read: a request about one that is already gone is no
// error of the test's.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

// XSync before the handler is swapped sends earlier requests' errors to the previous handler.
// XSync in the destructor collects the errors of requests made meanwhile while they are still
// ignored. The handler is process-wide, not tied to this display.
class QuietErrors {
public:
    explicit QuietErrors(Display* display) : display_(display) {
        XSync(display_, False);
        previous_ = XSetErrorHandler(ignore_errors);
    }
    ~QuietErrors() {
        XSync(display_, False);
        XSetErrorHandler(previous_);
    }
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;

private:
    Display* display_;
    int (*previous_)(Display*, XErrorEvent*) = nullptr;
};

// A property of 32-bit items, its first `most` at most.
std::optional<std::vector<long>> cardinals(Display* display, Window window, const char* name, Atom wanted_type,
                                           long most = 16) {
    // `most` counts 32-bit items. The atom is looked up without being created, so an atom the
    // server does not know means no window has the property. A property of another type or format
    // yields nothing as well, though its data is still freed.
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom atom = XInternAtom(display, name, True);
    if (atom == None) return std::nullopt;
    if (XGetWindowProperty(display, window, atom, 0, most, False, wanted_type, &type, &format, &count, &after, &data) !=
            Success ||
        data == nullptr) {
        return std::nullopt;
    }
    std::optional<std::vector<long>> values;
    if (type == wanted_type && format == 32) {
        const auto* longs = reinterpret_cast<const long*>(data);
        values = std::vector<long>(longs, longs + count);
    }
    XFree(data);
    return values;
}

// Anything but exactly four values counts as no frame, so a missing property leaves the rectangle
// unadjusted.
std::array<long, 4> extents(Display* display, Window window, const char* name) {
    const auto values = cardinals(display, window, name, XA_CARDINAL);
    if (!values || values->size() != 4) return {0, 0, 0, 0};
    return {(*values)[0], (*values)[1], (*values)[2], (*values)[3]};
}

// A window's _NET_WM_NAME.
std::string utf8_name(Display* display, Window window) {
    // Reads up to 256 32-bit units (1024 bytes) and does not check the returned type; a missing
    // name gives an empty string.
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string name;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 256, False,
                           XInternAtom(display, "UTF8_STRING", False), &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr) {
        name.assign(reinterpret_cast<const char*>(data), count);
        XFree(data);
    }
    return name;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const ScreenRect& rect) {
    return out << rect.width << "x" << rect.height << "+" << rect.x << "+" << rect.y;
}

// The result widens by the manager's frame and shrinks by the GTK shadow. A 400x300 window at
// 100,50 with manager extents 2,2,30,2 gives 404x334+98+20. With shadow 10 on every side and no
// manager it gives 380x280+110+60.
std::optional<ScreenRect> visible_frame(Display* display, unsigned long window) {
    QuietErrors quiet(display);
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return std::nullopt;
    int x = 0, y = 0;
    Window child = None;
    if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child)) return std::nullopt;
    // Left, right, top, bottom.
    const auto manager = extents(display, window, "_NET_FRAME_EXTENTS");
    const auto shadow = extents(display, window, "_GTK_FRAME_EXTENTS");
    return ScreenRect{static_cast<int>(x - manager[0] + shadow[0]), static_cast<int>(y - manager[2] + shadow[2]),
                      static_cast<int>(attributes.width + manager[0] + manager[1] - shadow[0] - shadow[1]),
                      static_cast<int>(attributes.height + manager[2] + manager[3] - shadow[2] - shadow[3])};
}

unsigned long active_window(Display* display) {
    QuietErrors quiet(display);
    const auto values = cardinals(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    // A missing or empty property gives 0.
    return values && !values->empty() ? static_cast<unsigned long>((*values)[0]) : 0;
}

std::string window_manager_name(Display* display) {
    QuietErrors quiet(display);
    // The name is read from the check window the root points to, not from the root itself.
    const auto check = cardinals(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    if (!check || check->empty()) return {};
    return utf8_name(display, static_cast<Window>((*check)[0]));
}

bool ManagedWindow::in_state(const std::string& state) const {
    return std::find(states.begin(), states.end(), state) != states.end();
}

ManagedWindow managed_window(Display* display, unsigned long window) {
    QuietErrors quiet(display);
    ManagedWindow managed;
    managed.title = utf8_name(display, window);
    XSizeHints hints{};
    long supplied = 0;
    // Minimum and maximum sizes are filled only when their flag is set; otherwise they stay 0.
    if (XGetWMNormalHints(display, window, &hints, &supplied)) {
        if (hints.flags & PMinSize) managed.min_width = hints.min_width, managed.min_height = hints.min_height;
        if (hints.flags & PMaxSize) managed.max_width = hints.max_width, managed.max_height = hints.max_height;
    }
    if (const auto states = cardinals(display, window, "_NET_WM_STATE", XA_ATOM)) {
        for (const long atom : *states) {
            // An atom the server cannot name is skipped.
            if (char* name = XGetAtomName(display, static_cast<Atom>(atom))) {
                managed.states.emplace_back(name);
                XFree(name);
            }
        }
    }
    if (const auto desktop = cardinals(display, window, "_NET_WM_DESKTOP", XA_CARDINAL); desktop && !desktop->empty())
        managed.desktop = static_cast<long>(static_cast<std::uint32_t>((*desktop)[0]));
    return managed;
}

WindowManagerRequest::WindowManagerRequest(Display* display) : display_(display) {
    const Window root = DefaultRootWindow(display);
    // A 1x1 off-screen window that is never mapped. Property changes are selected before the
    // request goes out, so the answer cannot arrive unseen.
    window_ = XCreateSimpleWindow(display, root, -100, -100, 1, 1, 0, 0, 0);
    XSelectInput(display, window_, PropertyChangeMask);
    extents_ = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = window_;
    request.xclient.message_type = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
    request.xclient.format = 32;
    // Sent to the root with the substructure masks, the way clients address the window manager;
    // the message's data stays zero.
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
    XFlush(display);
}

WindowManagerRequest::~WindowManagerRequest() {
    XDestroyWindow(display_, window_);
    XFlush(display_);
}

bool WindowManagerRequest::answered() {
    XEvent event{};
    // Drains this window's queued property events without blocking. Only a new value of
    // _NET_FRAME_EXTENTS counts, and once true, answered_ stays true.
    while (!answered_ && XCheckWindowEvent(display_, window_, PropertyChangeMask, &event)) {
        answered_ = event.xproperty.atom == extents_ && event.xproperty.state == PropertyNewValue;
    }
    return answered_;
}

// Polls every 5 ms, so a reported time can run up to about 5 ms past the real answer; the request
// window is destroyed on return.
std::optional<std::chrono::milliseconds> window_manager_round_trip(Display* display, std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    WindowManagerRequest request(display);
    const auto asked = Clock::now();
    while (Clock::now() - asked < limit) {
        if (request.answered()) return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

std::vector<unsigned long> client_stacking(Display* display) {
    QuietErrors quiet(display);
    // Reads at most 4096 windows.
    const auto values = cardinals(display, DefaultRootWindow(display), "_NET_CLIENT_LIST_STACKING", XA_WINDOW, 4096);
    if (!values) return {};
    return {values->begin(), values->end()};
}

unsigned long topmost_client_at(Display* display, int x, int y) {
    const auto stacking = client_stacking(display);
    // Walks from the top of the stack down, so the first frame that holds the point wins.
    for (auto window = stacking.rbegin(); window != stacking.rend(); ++window) {
        const auto frame = visible_frame(display, *window);
        if (frame && frame->contains(x, y)) return *window;
    }
    return 0;
}

bool composited(Display* display) {
    // One selection per screen, e.g. "_NET_WM_CM_S0" on screen 0.
    const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    return XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False)) != None;
}

long normal_hints_flags(Display* display, unsigned long window) {
    QuietErrors quiet(display);
    XSizeHints hints{};
    long supplied = 0;
    if (!XGetWMNormalHints(display, window, &hints, &supplied)) return 0;
    return hints.flags;
}

long wm_state(Display* display, unsigned long window) {
    QuietErrors quiet(display);
    // WM_STATE is both the property and its type; if the atom does not exist, no window has the
    // property, so the answer is 0.
    const Atom type = XInternAtom(display, "WM_STATE", True);
    if (type == None) return 0;
    const auto values = cardinals(display, window, "WM_STATE", type);
    return values && !values->empty() ? (*values)[0] : 0;
}

std::optional<std::vector<std::uint32_t>> screen_pixels(Display* display, const ScreenRect& rect) {
    // An empty rectangle gives an empty picture, not a missing one.
    if (rect.width <= 0 || rect.height <= 0) return std::vector<std::uint32_t>{};
    QuietErrors quiet(display);
    XImage* image = XGetImage(display, DefaultRootWindow(display), rect.x, rect.y, static_cast<unsigned>(rect.width),
                              static_cast<unsigned>(rect.height), AllPlanes, ZPixmap);
    if (image == nullptr) return std::nullopt;
    std::vector<std::uint32_t> pixels;
    pixels.reserve(static_cast<std::size_t>(rect.width) * static_cast<std::size_t>(rect.height));
    for (int y = 0; y < rect.height; ++y) {
        for (int x = 0; x < rect.width; ++x)
            pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xffffff));
    }
    XDestroyImage(image);
    return pixels;
}

bool join_test_desktop(const std::string& session_script, std::string& error) {
    const char* kind = std::getenv("MIREVA_TEST_DESKTOP");
    // With MIREVA_TEST_DESKTOP unset or empty, nothing is changed and the process stays on
    // whatever display it has.
    if (kind == nullptr || *kind == '\0') return true;
    const std::string name = kind;
    // Only lowercase letters, digits and hyphens pass, so the name can go into the shell command
    // unquoted; the script path is single-quoted.
    if (name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") != std::string::npos) {
        error = "unknown test desktop " + name;
        return false;
    }
    std::string lines;
    if (FILE* pipe = ::popen(("'" + session_script + "' --desktop-environment " + name).c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) lines += buffer;
        // A failing script's output is thrown away, which leaves DISPLAY unset and reports the
        // desktop as not started.
        if (::pclose(pipe) != 0) lines.clear();
    }
    std::size_t start = 0;
    bool display_set = false;
    // Each line of the form VARIABLE=value is handled, including a last line with no newline; only
    // three variables are taken and every other line is ignored.
    while (start < lines.size()) {
        const std::size_t end = lines.find('\n', start);
        const std::string line = lines.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? lines.size() : end + 1;
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string variable = line.substr(0, equals);
        if (variable != "DISPLAY" && variable != "XAUTHORITY" && variable != "MIREVA_TEST_WAYLAND_DISPLAY") continue;
        ::setenv(variable.c_str(), line.substr(equals + 1).c_str(), 1);
        display_set = display_set || variable == "DISPLAY";
    }
    if (!display_set) {
        error = "the " + name + " desktop did not start (run inside scripts/with-session.sh)";
        return false;
    }
    // Every desktop of the tests composites; its window manager names itself before its compositor is up.
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        error = "cannot open the display of the " + name + " desktop";
        return false;
    }
    // Polls every 50 ms for up to 30 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool ready = composited(display);
    while (!ready && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ready = composited(display);
    }
    XCloseDisplay(display);
    if (!ready) error = "the " + name + " desktop does not composite";
    return ready;
}

// The screen is filled with 40-pixel tiles; tiles at the right and bottom edges are clipped by the
// pixmap.
Wallpaper::Wallpaper(Display* display) : display_(display) {
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    const int width = DisplayWidth(display, screen);
    const int height = DisplayHeight(display, screen);
    pixmap_ = XCreatePixmap(display, root, static_cast<unsigned>(width), static_cast<unsigned>(height),
                            static_cast<unsigned>(DefaultDepth(display, screen)));
    GC gc = XCreateGC(display, pixmap_, 0, nullptr);
    for (int y = 0; y < height; y += 40) {
        for (int x = 0; x < width; x += 40) {
            XSetForeground(display, gc, colour_at(x, y));
            XFillRectangle(display, pixmap_, gc, x, y, 40, 40);
        }
    }
    XFreeGC(display, gc);
    window_ =
        XCreateSimpleWindow(display, root, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), 0, 0, 0);
    XSetWindowBackgroundPixmap(display, window_, pixmap_);
    // The desktop window type is set before mapping, so the window manager treats the window as a
    // desktop from the start.
    const Atom desktop = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    XChangeProperty(display, window_, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&desktop), 1);
    XStoreName(display, window_, "Test wallpaper");
    XMapWindow(display, window_);
    XFlush(display);
}

Wallpaper::~Wallpaper() {
    XDestroyWindow(display_, window_);
    XFreePixmap(display_, pixmap_);
    XFlush(display_);
}

// Tiles alternate by the parity of their column plus row: (0,0) and (40,40) get 0x8cb4d2, while
// (40,0) gets 0xa5c8e1.
std::uint32_t Wallpaper::colour_at(int x, int y) { return (x / 40 + y / 40) % 2 == 0 ? 0x8cb4d2u : 0xa5c8e1u; }

bool Wallpaper::shown() const {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, window_, &attributes) || attributes.map_state != IsViewable) return false;
    // A row near the bottom, where no test puts a window.
    const ScreenRect probe{4, DisplayHeight(display_, DefaultScreen(display_)) - 6, 80, 1};
    const auto pixels = screen_pixels(display_, probe);
    // Without a picture of the screen (Xwayland), a mapped wallpaper is all there is to see.
    if (!pixels) return true;
    // Any single pixel that differs from the painted colour means something covers or shades the
    // wallpaper.
    for (int i = 0; i < probe.width; ++i) {
        if ((*pixels)[i] != colour_at(probe.x + i, probe.y)) return false;
    }
    return true;
}

bool Wallpaper::wait_shown(int seconds) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // Checks once more after the deadline passes before giving up, and polls every 50 ms.
    while (!shown()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

std::string announce_program_start(Display* display, const std::string& name) {
    // The server's time now: the time stamp of a property change on a window of ours.
    const Window root = DefaultRootWindow(display);
    // The zero-length property change makes the server send a PropertyNotify carrying its own
    // time. XWindowEvent blocks until that event arrives.
    const Window sender = XCreateSimpleWindow(display, root, -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(display, sender, PropertyChangeMask);
    const Atom stamp = XInternAtom(display, "MIREVA_TEST_STAMP", False);
    XChangeProperty(display, sender, stamp, XA_STRING, 8, PropModeReplace, nullptr, 0);
    XEvent event{};
    XWindowEvent(display, sender, PropertyChangeMask, &event);
    // The per-process counter keeps each id unique across calls within one test run.
    static int starts = 0;
    const std::string id = "mireva-test-" + std::to_string(::getpid()) + "-" + std::to_string(++starts) + "_TIME" +
                           std::to_string(event.xproperty.time);
    // The message goes out in pieces of 20 bytes, its closing NUL included.
    const std::string message = "new: ID=\"" + id + "\" NAME=\"" + name + "\" SCREEN=0";
    const Atom begin = XInternAtom(display, "_NET_STARTUP_INFO_BEGIN", False);
    const Atom more = XInternAtom(display, "_NET_STARTUP_INFO", False);
    // The loop runs to the size itself, so the closing NUL is sent. A 45-byte message goes in
    // pieces at 0, 20 and 40, the last holding 5 characters and the NUL. A 40-byte message ends
    // with a piece holding only the NUL.
    for (std::size_t at = 0; at <= message.size(); at += 20) {
        XEvent piece{};
        piece.xclient.type = ClientMessage;
        piece.xclient.window = sender;
        // Only the first piece uses the BEGIN type; every later one is a continuation.
        piece.xclient.message_type = at == 0 ? begin : more;
        piece.xclient.format = 8;
        for (std::size_t i = 0; i < 20 && at + i <= message.size(); ++i)
            piece.xclient.data.b[i] = at + i < message.size() ? message[at + i] : '\0';
        XSendEvent(display, root, False, PropertyChangeMask, &piece);
    }
    // The server has handled every piece before the sender window is destroyed.
    XSync(display, False);
    XDestroyWindow(display, sender);
    XFlush(display);
    return id;
}

OtherApplicationWindow::OtherApplicationWindow(Display* display, const ScreenRect& where, const std::string& title)
    : display_(display) {
    window_ =
        XCreateSimpleWindow(display, DefaultRootWindow(display), where.x, where.y, static_cast<unsigned>(where.width),
                            static_cast<unsigned>(where.height), 0, 0, 0xe8e8e8);
    XStoreName(display, window_, title.c_str());
    XWMHints hints{};
    // With the input hint set, the window manager may give this window the keyboard focus.
    hints.flags = InputHint;
    hints.input = True;
    XSetWMHints(display, window_, &hints);
    XSizeHints position{};
    // USPosition and USSize ask the window manager to place the window exactly where it is given.
    position.flags = USPosition | USSize;
    position.x = where.x;
    position.y = where.y;
    position.width = where.width;
    position.height = where.height;
    XSetWMNormalHints(display, window_, &position);
    XSelectInput(display, window_, ButtonPressMask);
    XMapWindow(display, window_);
    XFlush(display);
}

OtherApplicationWindow::~OtherApplicationWindow() {
    XDestroyWindow(display_, window_);
    XFlush(display_);
}

}  // namespace mireva::test
