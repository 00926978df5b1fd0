// notch_probe: prints where the notch panel sits on a screen and in which order it shows a snapshot.
//
//   notch_probe --frame X,Y,W,H [--visible X,Y,W,H] [--camera WxH] [--scale S] [--snapshot FILE] [--search TEXT]
//
// Coordinates are points with the origin at the lower left of the primary screen and y upward. Without
// --visible the work area is the whole frame; without --camera the screen has no camera housing (as every
// Linux screen), which places the panel 6 points below the top of the work area.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "notch/mark_geometry.hpp"
#include "notch/notch_geometry.hpp"
#include "notch/notch_records.hpp"

namespace {

using namespace mireva::native;
using namespace mireva::native::notch;

constexpr const char* kUsage =
    "usage: notch_probe --frame X,Y,W,H [--visible X,Y,W,H] [--camera WxH] [--scale S] [--snapshot FILE] "
    "[--search TEXT]\n";

// Splits the text at the separator and parses each piece with strtod, accepting the result only
// when exactly count numbers come out: "1,2,3,4" with ',' and 4 gives {1, 2, 3, 4}, while "1,,3,4"
// or "1,2,3" gives nullopt.
std::optional<std::vector<double>> numbers(const std::string& text, char separator, std::size_t count) {
    std::vector<double> out;
    std::stringstream stream(text);
    std::string piece;
    while (std::getline(stream, piece, separator)) {
        char* end = nullptr;
        const double value = std::strtod(piece.c_str(), &end);
        // strtod on an empty piece stops at its terminator, so without the emptiness test "1,,3,4"
        // would read the gap as 0; trailing text such as "4px" leaves end off the terminator and
        // is refused.
        if (piece.empty() || *end != '\0') return std::nullopt;
        out.push_back(value);
    }
    if (out.size() != count) return std::nullopt;
    return out;
}

// Width and height must not be negative; x and y may take any value, since they are only
// positions.
std::optional<Rect> rect_arg(const std::string& text) {
    const auto n = numbers(text, ',', 4);
    if (!n || (*n)[2] < 0 || (*n)[3] < 0) return std::nullopt;
    return Rect{(*n)[0], (*n)[1], (*n)[2], (*n)[3]};
}

// Formats a rectangle as "(x, y, w x h)" for the geometry listing.
std::string show(const Rect& r) {
    std::ostringstream out;
    out << "(" << r.x << ", " << r.y << ", " << r.width << " x " << r.height << ")";
    return out.str();
}

std::string show(const Size& s) {
    std::ostringstream out;
    out << s.width << " x " << s.height;
    return out.str();
}

// Prints the fields computed by NotchGeometry, then the panel rectangle and outline radii for the
// collapsed and then the expanded state, and finally the mark geometry at 16 and 20 points for the
// given scale.
void print_geometry(const NotchGeometry& g, double scale) {
    std::cout << "geometry\n"
              << "  notch:           " << (g.has_notch ? "yes" : "no") << " (camera " << g.camera_width << " x "
              << g.camera_height << ")\n"
              << "  host frame:      " << show(g.host_frame) << "\n"
              << "  collapsed size:  " << show(g.collapsed_size) << "\n"
              << "  expanded size:   " << show(g.expanded_size) << "\n";
    for (const bool expanded : {false, true}) {
        const auto o = g.outline(expanded);
        // The attached flag comes from the outline and is printed only when set.
        std::cout << "  " << (expanded ? "expanded " : "collapsed") << " rect:  " << show(g.panel_rect(expanded))
                  << "  radii top " << o.top_radius << " bottom " << o.bottom_radius << (o.attached ? "  attached" : "")
                  << "\n";
    }
    for (const double side : {16.0, 20.0}) {
        const auto mark = MirevaMarkGeometry::for_size(side, side, scale);
        // The triangle count printed is the mark's layers plus one.
        std::cout << "  mark " << side << " pt @" << scale << "x: " << mark.layers + 1 << " triangles, step "
                  << mark.step << ", line " << mark.line_width << " pt, glow " << mark_glow_opacity(scale) << "\n";
    }
}

// Returns 1 when the file cannot be opened or read_notch_snapshot refuses it, printing its error;
// otherwise it lists the apps in the order ordered_apps gives and returns 0.
int print_snapshot(const std::string& path, const std::optional<std::string>& search) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::cerr << "notch_probe: cannot read " << path << "\n";
        return 1;
    }
    std::stringstream buffer;
    buffer << file.rdbuf();
    const auto read = read_notch_snapshot(buffer.str());
    if (!read.snapshot) {
        std::cerr << "notch_probe: the panel would refuse this snapshot: " << read.error << "\n";
        return 1;
    }
    const NotchSnapshot& s = *read.snapshot;
    const auto apps = ordered_apps(s);
    std::cout << "snapshot: session " << s.session_epoch << ", revision " << s.revision << ", workspace \""
              << s.workspace_name << "\", " << s.apps.size() << " items, " << apps.size() << " shown\n";
    // A --search text replaces the snapshot's own query, so results_match can be tried against a
    // different search.
    const std::string text = search ? *search : s.query;
    std::cout << "  results match search \"" << text << "\": " << (results_match(s, text) ? "yes" : "no") << "\n";
    // No earlier selection is passed, so this is the row chosen when the panel first shows; the
    // row whose index equals it is marked with '>'.
    const int selected = NotchSelection::initial_index(apps, std::nullopt);
    for (std::size_t i = 0; i < apps.size(); ++i) {
        const NotchApp& app = apps[i];
        std::printf("  %c%2zu %-3s %s %-24s %s\n", static_cast<int>(i) == selected ? '>' : ' ', i,
                    app_initials(app.name).c_str(), app.starred ? "*" : " ", app.id.c_str(),
                    app.launchable ? app.name.c_str() : (app.name + " [" + unavailable_text(app) + "]").c_str());
    }
    return 0;
}

}  // namespace

// Every option takes a value, so a final flag with nothing after it fails as "needs a value"
// before its name is checked.
int main(int argc, char** argv) {
    std::optional<Rect> frame;
    std::optional<Rect> visible;
    double camera_width = 0;
    double camera_height = 0;
    double scale = 1;
    std::optional<std::string> snapshot_path;
    std::optional<std::string> search;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (i + 1 >= argc) {
            std::cerr << "notch_probe: " << flag << " needs a value\n" << kUsage;
            return 2;
        }
        const std::string value = argv[++i];
        if (flag == "--frame") {
            frame = rect_arg(value);
            // The comma expression writes the message, then returns 2.
            if (!frame) return std::cerr << "notch_probe: --frame wants X,Y,W,H\n", 2;
        } else if (flag == "--visible") {
            visible = rect_arg(value);
            if (!visible) return std::cerr << "notch_probe: --visible wants X,Y,W,H\n", 2;
        } else if (flag == "--camera") {
            // The camera size uses 'x' as its separator, so "200x32" gives 200 and 32; unlike
            // --frame, negative sizes are not refused here.
            const auto n = numbers(value, 'x', 2);
            if (!n) return std::cerr << "notch_probe: --camera wants WxH\n", 2;
            camera_width = (*n)[0];
            camera_height = (*n)[1];
        } else if (flag == "--scale") {
            // Passing a count of 1 means anything with a comma, such as "2,3", is refused; the
            // value itself has no range check.
            const auto n = numbers(value, ',', 1);
            if (!n) return std::cerr << "notch_probe: --scale wants a number\n", 2;
            scale = (*n)[0];
        } else if (flag == "--snapshot") {
            snapshot_path = value;
        } else if (flag == "--search") {
            search = value;
        } else {
            std::cerr << "notch_probe: unknown option " << flag << "\n" << kUsage;
            return 2;
        }
    }
    // Either --frame or --snapshot may be given alone; when both are given, the geometry prints
    // first.
    if (!frame && !snapshot_path) {
        std::cerr << kUsage;
        return 2;
    }
    // Without --visible the work area is the frame itself, and without --camera the size stays 0 x
    // 0.
    if (frame) print_geometry(NotchGeometry(*frame, visible.value_or(*frame), camera_width, camera_height), scale);
    if (snapshot_path) return print_snapshot(*snapshot_path, search);
    return 0;
}
