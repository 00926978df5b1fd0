#pragma once
// The page sketch of a launching window: what the probe script measured in the page, checked and mapped to
// the desktop, and the page snapshot turned into pale edge lines. The capture itself (web view, script world,
// snapshot) is on the GTK side.

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "launch/presentation.hpp"

namespace mireva::native::launch {

inline constexpr double kProbeLimit = 0.18;       // seconds the page gets to answer the probe
inline constexpr double kLargestSnapshot = 1024;  // points on the snapshot's longer side
inline constexpr std::size_t kMaxSketchElements = 8;

// The measuring script, run in its own script world so the page can neither see nor feed it: the viewport and
// up to 64 prominent element rectangles (bars, sections, cards, headings, controls).
extern const char* const kProbeScript;
inline constexpr const char* kProbeWorld = "mireva-launch-probe";

// Element rectangles in desktop coordinates (y up), top to bottom then left to right in the page; empty when
// the answer or the web view's frame is unusable.
std::vector<Rect> parse_probe(const nlohmann::json& answer, const Rect& global_frame);

// The snapshot's width for a view of w × h points: neither side above 1024.
double snapshot_width(double w, double h);

// Grey, edges at twice their strength, the edge strength as alpha, tinted pale mint at 90 %.
std::optional<SketchImage> edge_image(const SketchImage& snapshot);

// One capture's three results (probe answer, probe time limit, snapshot) meeting in one delivery.
class SketchDelivery {
public:
    using Done = std::function<void(std::optional<LaunchSketch>)>;
    SketchDelivery(Rect global_frame, Done done) : global_frame_(global_frame), done_(std::move(done)) {}
    void probe_answered(std::optional<std::vector<Rect>> elements);
    void probe_timed_out();
    void image_ready(std::shared_ptr<const SketchImage> image);
    bool delivered() const { return delivered_; }

private:
    void deliver();
    Rect global_frame_;
    Done done_;
    bool probe_done_ = false, image_ready_ = false, delivered_ = false;
    std::shared_ptr<const SketchImage> image_;
    std::vector<Rect> elements_;
};

}  // namespace mireva::native::launch
