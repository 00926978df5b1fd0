/*
 * Finds and inspects other clients' windows on the X display that DISPLAY names, through a
 * connection of its own whose X errors are ignored, so a window that vanishes mid-query gives an
 * empty result rather than ending the test. windows_of walks the window tree for a process's
 * windows by _NET_WM_PID, and window_titled picks one of them by title. The other queries read a
 * window's position, pixels and close request, and the pointer and compositor. watch_windows must
 * come before shown_windows_of: it starts the root's structure notices, which take_events later
 * turns into the windows mapped since, with their owning process.
 */
#include "e2e/x11_probe.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <functional>
#include <set>

#include "e2e/x_errors.hpp"

namespace mireva::e2e {

X11Probe::X11Probe() : display_(XOpenDisplay(nullptr)) { XSetErrorHandler(ignore_x_errors); }

X11Probe::~X11Probe() {
    if (display_ != nullptr) XCloseDisplay(display_);
}

std::vector<X11Window> X11Probe::windows_of(pid_t pid) {
    std::vector<X11Window> found;
    if (display_ == nullptr) return found;
    // Looked up only if they exist, so a display where no client has set a PID has no such atom
    // and yields no windows.
    const Atom pid_atom = XInternAtom(display_, "_NET_WM_PID", True);
    const Atom name_atom = XInternAtom(display_, "_NET_WM_NAME", True);
    const Atom utf8_atom = XInternAtom(display_, "UTF8_STRING", True);
    if (pid_atom == None) return found;

    // Depth-first from the root: a window carrying the PID ends the descent there, and one with
    // another process's PID is still descended into.
    std::function<void(Window)> visit = [&](Window window) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                               &data) == Success &&
            data != nullptr) {
            // Xlib hands back 32-bit property items as longs, hence the read through unsigned
            // long.
            const auto owner = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
            XFree(data);
            if (owner == pid) {
                X11Window entry;
                entry.id = window;
                unsigned char* name = nullptr;
                // Up to 1024 longs of a UTF-8 title; for this 8-bit property `count` is the length
                // in bytes.
                if (name_atom != None &&
                    XGetWindowProperty(display_, window, name_atom, 0, 1024, False, utf8_atom, &type, &format, &count,
                                       &after, &name) == Success &&
                    name != nullptr) {
                    entry.title.assign(reinterpret_cast<char*>(name), count);
                    XFree(name);
                }
                XWindowAttributes attributes{};
                // If the attributes cannot be read, the entry keeps its defaults for mapped and
                // size but is still listed.
                if (XGetWindowAttributes(display_, window, &attributes)) {
                    entry.mapped = attributes.map_state == IsViewable;
                    entry.width = attributes.width;
                    entry.height = attributes.height;
                }
                found.push_back(entry);
                return;
            }
        }
        Window root_return = 0, parent = 0;
        Window* children = nullptr;
        unsigned int n = 0;
        if (XQueryTree(display_, window, &root_return, &parent, &children, &n)) {
            for (unsigned int i = 0; i < n; ++i) visit(children[i]);
            if (children != nullptr) XFree(children);
        }
    };
    XSync(display_, False);
    visit(DefaultRootWindow(display_));
    return found;
}

std::optional<X11Window> X11Probe::window_titled(pid_t pid, const std::string& title) {
    std::optional<X11Window> found;
    // Prefers a viewable window with the title; failing that, the first unmapped one found in tree
    // order.
    for (const auto& window : windows_of(pid)) {
        if (window.title != title) continue;
        if (window.mapped) return window;
        if (!found) found = window;
    }
    return found;
}

std::optional<std::pair<int, int>> X11Probe::origin(unsigned long window) {
    if (display_ == nullptr) return std::nullopt;
    int x = 0;
    int y = 0;
    Window child = 0;
    // The window's top-left corner, (0, 0) in its own coordinates, given in root coordinates,
    // frame included.
    if (!XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child))
        return std::nullopt;
    return std::pair{x, y};
}

std::optional<std::pair<int, int>> X11Probe::pointer() {
    if (display_ == nullptr) return std::nullopt;
    Window root = 0;
    Window child = 0;
    int x = 0;
    int y = 0;
    int window_x = 0;
    int window_y = 0;
    unsigned int buttons = 0;
    // False when the pointer is on another screen than the default root.
    if (XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &window_x, &window_y, &buttons) ==
        False)
        return std::nullopt;
    return std::pair{x, y};
}

void X11Probe::request_close(unsigned long window) {
    if (display_ == nullptr) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With no event mask the message goes to the client that created the window, as a
    // WM_DELETE_WINDOW request it may honour or ignore.
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
}

std::optional<std::size_t> X11Probe::distinct_colours(unsigned long window) {
    if (display_ == nullptr) return std::nullopt;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, window, &attributes) || attributes.map_state != IsViewable) return std::nullopt;
    XImage* image = XGetImage(display_, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) return std::nullopt;
    std::set<unsigned long> colours;
    // Samples every second pixel in both directions: a 200×100 window gives 100×50 = 5000 samples,
    // so a one-pixel detail can be missed.
    for (int y = 0; y < attributes.height; y += 2) {
        for (int x = 0; x < attributes.width; x += 2) colours.insert(XGetPixel(image, x, y));
    }
    XDestroyImage(image);
    return colours.size();
}

std::optional<std::uint32_t> X11Probe::pixel(unsigned long window, int x, int y) {
    if (display_ == nullptr) return std::nullopt;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, window, &attributes) || attributes.map_state != IsViewable) return std::nullopt;
    if (x < 0 || y < 0 || x >= attributes.width || y >= attributes.height) return std::nullopt;
    XImage* image = XGetImage(display_, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return std::nullopt;
    // Only the low 24 bits are kept, the colour without any alpha or padding byte.
    const auto value = static_cast<std::uint32_t>(XGetPixel(image, 0, 0) & 0xffffffu);
    XDestroyImage(image);
    return value;
}

bool X11Probe::composited() {
    if (display_ == nullptr) return false;
    // A compositing manager owns this selection for screen 0.
    const Atom selection = XInternAtom(display_, "_NET_WM_CM_S0", False);
    return XGetSelectionOwner(display_, selection) != None;
}

void X11Probe::watch_windows() {
    if (display_ == nullptr) return;
    // Only windows created or mapped from here on are seen, since notices start with the selection
    // below.
    made_.clear();
    shown_.clear();
    // Substructure notices on the root cover only its direct children, the top-level windows.
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XSync(display_, False);
}

std::optional<pid_t> X11Probe::owner_of(unsigned long window) {
    const Atom pid_atom = XInternAtom(display_, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) != Success ||
        data == nullptr)
        return std::nullopt;
    const auto owner = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
    XFree(data);
    return owner;
}

void X11Probe::take_events() {
    XSync(display_, False);
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        // A window is first dated by its creation; one whose PID was set after that notice is
        // looked up again when mapped.
        if (event.type == CreateNotify) {
            // A toolkit names the process in the same burst of requests that makes the window.
            if (auto owner = owner_of(event.xcreatewindow.window)) made_[event.xcreatewindow.window] = *owner;
        } else if (event.type == MapNotify) {
            const Window window = event.xmap.window;
            if (made_.find(window) == made_.end()) {
                if (auto owner = owner_of(window)) made_[window] = *owner;
            }
            // Each mapping is appended, so a window mapped twice appears twice, in the order the
            // notices came.
            shown_.push_back(window);
        }
    }
}

std::vector<unsigned long> X11Probe::shown_windows_of(pid_t pid) {
    std::vector<unsigned long> found;
    if (display_ == nullptr) return found;
    // Drains the notices first, so the answer includes windows mapped up to this round trip.
    take_events();
    for (unsigned long window : shown_) {
        auto made = made_.find(window);
        if (made != made_.end() && made->second == pid) found.push_back(window);
    }
    return found;
}

}  // namespace mireva::e2e
