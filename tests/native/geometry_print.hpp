#pragma once
// Readable rectangles in failure messages.

#include <ostream>

#include "base/geometry.hpp"

namespace mireva::native {
inline std::ostream& operator<<(std::ostream& os, const Rect& r) {
    return os << "(" << r.x << ", " << r.y << ", " << r.width << " x " << r.height << ")";
}
}  // namespace mireva::native
