/*
 * Turns one page capture into a LaunchSketch: parse_probe checks the probe script's JSON answer
 * and maps its element rectangles from page coordinates onto the web view's desktop frame,
 * snapshot_width sizes the snapshot, and edge_image turns that snapshot into a tinted edge
 * picture. SketchDelivery collects the probe answer (or its time limit) and the snapshot in either
 * order, then calls its Done callback once.
 */
#include "launch/sketch.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace mireva::native::launch {

// The page's elements are reached only through this world's own prototypes: a page cannot replace them here,
// but named elements still shadow members of document and of forms in every world (DOM clobbering).
const char* const kProbeScript = R"JS((() => {
  const all = Document.prototype.querySelectorAll;
  const clientRects = Element.prototype.getClientRects;
  const bounds = Element.prototype.getBoundingClientRect;
  const parentOf = Object.getOwnPropertyDescriptor(Node.prototype, 'parentElement').get;
  const styleOf = Window.prototype.getComputedStyle || window.getComputedStyle;
  const width = window.innerWidth, height = window.innerHeight;
  const groups = [
    'header, nav, aside, [role="banner"], [role="navigation"], [role="complementary"]',
    'section, article, [role="region"], [role="list"], [role="grid"], [role="table"], [class*="card" i]',
    'h1, h2, h3, button, [role="button"], input, select, textarea',
  ];
  const seen = new Set();
  const elements = [];
  let inspected = 0;
  const hidden = (el) => {
    let node = el;
    for (let depth = 0; node && depth < 32; depth += 1, node = parentOf.call(node)) {
      const style = styleOf.call(window, node);
      if (style.visibility !== 'visible' || Number(style.opacity) === 0) return true;
    }
    return false;
  };
  for (const selector of groups) {
    const found = all.call(document, selector);
    for (let i = 0; i < found.length && inspected < 160; i += 1) {
      const el = found[i];
      if (seen.has(el)) continue;
      seen.add(el);
      inspected += 1;
      if (clientRects.call(el).length === 0 || hidden(el)) continue;
      const r = bounds.call(el);
      const x = Math.max(0, r.left), y = Math.max(0, r.top);
      const w = Math.min(width, r.right) - x, h = Math.min(height, r.bottom) - y;
      if (w < 24 || h < 12 || w * h > width * height * 0.65) continue;
      elements.push({ x, y, width: w, height: h });
      if (elements.length >= 64) return { width, height, elements };
    }
  }
  return { width, height, elements };
})())JS";

namespace {

// A finite number that is not a boolean (JSON true is not 1 here).
std::optional<double> number(const nlohmann::json& v) {
    // nlohmann's is_number is false for booleans, so true or false never passes as a coordinate.
    if (!v.is_number()) return std::nullopt;
    const double d = v.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

// A missing key and a non-number value both give nullopt, so callers treat them alike.
std::optional<double> member(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    return number(*it);
}

bool in_limit(double v, double limit) { return std::abs(v) <= limit; }

}  // namespace

std::vector<Rect> parse_probe(const nlohmann::json& answer, const Rect& g) {
    // Bounds keep later arithmetic finite: the desktop frame must be finite, nonzero and within a
    // million points, and the page size must lie in (0, 100000].
    constexpr double kFrameLimit = 1'000'000, kPageLimit = 100'000;
    for (const double v : {g.x, g.y, g.width, g.height})
        if (!std::isfinite(v) || !in_limit(v, kFrameLimit)) return {};
    if (!(g.width > 0 && g.height > 0)) return {};
    if (!answer.is_object()) return {};
    const auto pw = member(answer, "width"), ph = member(answer, "height");
    if (!pw || !ph || !(*pw > 0 && *pw <= kPageLimit && *ph > 0 && *ph <= kPageLimit)) return {};
    const auto list = answer.find("elements");
    if (list == answer.end() || !list->is_array()) return {};
    const Rect page{0, 0, *pw, *ph};
    std::vector<Rect> accepted;
    std::size_t looked = 0;
    for (const nlohmann::json& entry : *list) {
        // At most 64 entries are examined and at most kMaxSketchElements are kept, whatever the
        // answer holds.
        if (looked++ >= 64 || accepted.size() >= kMaxSketchElements) break;
        if (!entry.is_object()) continue;
        const auto x = member(entry, "x"), y = member(entry, "y");
        const auto w = member(entry, "width"), h = member(entry, "height");
        if (!x || !y || !w || !h || !in_limit(*x, kFrameLimit) || !in_limit(*y, kFrameLimit)) continue;
        if (!(*w > 0 && *w <= kPageLimit && *h > 0 && *h <= kPageLimit)) continue;
        // The size and area limits repeat the script's own filter, so an answer that did not come
        // from the script is held to the same rules.
        const auto clipped = intersection({*x, *y, *w, *h}, page);
        if (!clipped || clipped->width < 24 || clipped->height < 12 ||
            clipped->width * clipped->height > *pw * *ph * 0.65)
            continue;
        // First come wins: an element is dropped if it shares more than a point in both directions
        // with any element already kept, so the script's group order (bars, then sections, then
        // controls) decides which one survives.
        const bool overlaps = std::any_of(accepted.begin(), accepted.end(), [&](const Rect& other) {
            const auto o = intersection(*clipped, other);
            return o && o->width > 1 && o->height > 1;
        });
        if (!overlaps) accepted.push_back(*clipped);
    }
    // Sorting happens in page coordinates, where y grows downward, so the order is top to bottom,
    // then left to right.
    std::stable_sort(accepted.begin(), accepted.end(), [](const Rect& a, const Rect& b) {
        return a.min_y() != b.min_y() ? a.min_y() < b.min_y() : a.min_x() < b.min_x();
    });
    std::vector<Rect> screen;
    // Page y is flipped into desktop y (up). Example: a 1000×800 page in a frame at x 100, width
    // 500, height 400, with max_y() 600; element (100, 80, 200, 40) maps to x 150, y 600 −
    // 120/800·400 = 540, width 100, height 20.
    for (const Rect& r : accepted)
        screen.push_back({g.min_x() + r.min_x() / *pw * g.width, g.max_y() - r.max_y() / *ph * g.height,
                          r.width / *pw * g.width, r.height / *ph * g.height});
    return screen;
}

// Example: 2000×1000 gives min(2000, 1024, 2048) = 1024; 800×2000 gives 409.6, so the height is
// capped at 1024. A non-positive or NaN side gives 0.
double snapshot_width(double w, double h) {
    if (!(w > 0 && h > 0)) return 0;
    return std::min({w, kLargestSnapshot, w * kLargestSnapshot / h});
}

// A buffer whose pixel count does not match width × height is refused instead of being read past
// its end.
std::optional<SketchImage> edge_image(const SketchImage& in) {
    if (in.width <= 0 || in.height <= 0 ||
        in.pixels.size() != static_cast<std::size_t>(in.width) * static_cast<std::size_t>(in.height))
        return std::nullopt;
    const int w = in.width, h = in.height;
    // Grey (Rec. 709 luma of the unpremultiplied colour, over transparency as black).
    std::vector<float> grey(in.pixels.size());
    for (std::size_t i = 0; i < in.pixels.size(); ++i) {
        const std::uint32_t p = in.pixels[i];
        const float r = static_cast<float>((p >> 16) & 0xff) / 255.f, g = static_cast<float>((p >> 8) & 0xff) / 255.f,
                    b = static_cast<float>(p & 0xff) / 255.f;
        grey[i] = 0.2126f * r + 0.7152f * g + 0.0722f * b;  // premultiplied: transparent reads as black
    }
    // Clamping repeats the border pixels, so the edge row and column get a gradient without
    // reading outside the image.
    const auto at = [&](int x, int y) {
        x = std::clamp(x, 0, w - 1);
        y = std::clamp(y, 0, h - 1);
        return grey[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)];
    };
    SketchImage out{w, h, std::vector<std::uint32_t>(in.pixels.size(), 0)};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float gx = (at(x + 1, y - 1) + 2 * at(x + 1, y) + at(x + 1, y + 1)) -
                             (at(x - 1, y - 1) + 2 * at(x - 1, y) + at(x - 1, y + 1));
            const float gy = (at(x - 1, y + 1) + 2 * at(x, y + 1) + at(x + 1, y + 1)) -
                             (at(x - 1, y - 1) + 2 * at(x, y - 1) + at(x + 1, y - 1));
            // A full black-to-white step gives a Sobel magnitude of 4; twice the strength, as an alpha.
            const float edge = std::min(std::hypot(gx, gy) / 4.f * 2.f, 1.f);
            // Example: a Sobel magnitude of 1 gives edge 0.5, alpha 0.45 and an alpha byte of
            // round(114.75) = 115. Flat areas keep the zero pixel, which is fully transparent.
            const float a = 0.9f * edge;
            if (a <= 0) continue;
            // The colour channels are multiplied by alpha, so the output stays premultiplied like
            // its input.
            const auto channel = [&](float c) { return static_cast<std::uint32_t>(std::lround(c * a * 255.f)); };
            out.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)] =
                channel(1) << 24 | channel(0.66f) << 16 | channel(1) << 8 | channel(0.89f);
        }
    }
    return out;
}

// A failed probe (nullopt) still counts as answered; the sketch then has no elements but keeps its
// image.
void SketchDelivery::probe_answered(std::optional<std::vector<Rect>> elements) {
    if (probe_done_ || delivered_) return;
    if (elements) elements_ = std::move(*elements);
    probe_done_ = true;
    if (image_ready_) deliver();
}

void SketchDelivery::probe_timed_out() {
    if (probe_done_ || delivered_) return;
    probe_done_ = true;
    if (image_ready_) deliver();
}

// A null image delivers at once without waiting for the probe, and Done then receives nullopt.
void SketchDelivery::image_ready(std::shared_ptr<const SketchImage> image) {
    if (image_ready_) return;
    image_ready_ = true;
    image_ = std::move(image);
    if (!probe_done_ && image_) return;  // the probe's answer or its time limit delivers
    deliver();
}

// delivered_ is set and done_ is moved out before the call, so a call back into this object from
// inside Done does nothing, and the callback runs only once.
void SketchDelivery::deliver() {
    if (delivered_) return;
    delivered_ = true;
    auto done = std::move(done_);
    if (!image_) {
        done(std::nullopt);
        return;
    }
    done(LaunchSketch{global_frame_, std::move(elements_), std::move(image_)});
}

}  // namespace mireva::native::launch
