#pragma once
// Points, sizes and rectangles in points. Which way y grows is the caller's convention: screen and desktop
// coordinates grow upward from the primary screen's lower left, drawing coordinates often downward.

#include <optional>

namespace mireva::native {

struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    double min_x() const { return x; }
    double min_y() const { return y; }
    double max_x() const { return x + width; }
    double max_y() const { return y + height; }
    double mid_x() const { return x + width / 2; }
    double mid_y() const { return y + height / 2; }
    bool operator==(const Rect&) const = default;
};

// Frames read back from a window manager can be off by one pixel after rounding.
bool frames_match(const Rect& a, const Rect& b);
// The overlap of two rectangles; none when they only touch or miss each other.
std::optional<Rect> intersection(const Rect& a, const Rect& b);
bool contains(const Rect& outer, const Rect& inner);
bool is_finite(Point p);
bool is_finite(const Rect& r);
// Finite, with a positive width and height.
bool has_area(const Rect& r);

// The cubic control offset that makes one curve approximate a quarter circle: 1 - 4(sqrt 2 - 1)/3.
inline constexpr double kQuarterCircleControl = 0.44771525016920644;

}  // namespace mireva::native
