// The page sketch's pure parts: the probe answer checked and mapped (hostile answers included), the snapshot
// size, the edge image and the one delivery of a capture's three results.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

#include "launch/sketch.hpp"

namespace mireva::native::launch {
namespace {

using nlohmann::json;

// The page and the frame are both 800 wide, so the scale is 1 and only the offset and the flipped
// y axis move a rectangle. For example, page (0, 0, 150, 30) lands at y = 200 + 600 − (0 + 30) =
// 770.
const Rect kGlobal{100, 200, 800, 600};  // a page of 800 × 600 CSS pixels at scale 1

// Builds one probe entry with the four keys parse_probe reads; every value is a JSON number.
json rect(double x, double y, double w, double h) { return {{"x", x}, {"y", y}, {"width", w}, {"height", h}}; }
// Wraps the entries in an answer that declares an 800 × 600 page, matching the size of kGlobal.
json page(json elements) { return {{"width", 800}, {"height", 600}, {"elements", std::move(elements)}}; }

TEST(LaunchSketchProbe, EntriesAreCheckedOneByOne) {
    struct Case {
        const char* what;
        json entry;
        // True when exactly one mapped rectangle should come back for this entry alone.
        bool kept;
    } cases[] = {
        {"plain", rect(10, 10, 100, 40), true},
        {"width true", {{"x", 10}, {"y", 10}, {"width", true}, {"height", 40}}, false},
        {"x as text", {{"x", "10"}, {"y", 10}, {"width", 100}, {"height", 40}}, false},
        {"x far away", rect(2'000'000, 10, 100, 40), false},
        {"negative width", rect(10, 10, -100, 40), false},
        {"huge height", rect(10, 10, 100, 1e9), false},
        {"narrow after clipping", rect(-90, 10, 100, 40), false},
        {"too low", rect(10, 10, 100, 11), false},
        {"most of the page", rect(0, 0, 800, 500), false},
        {"off the page", rect(900, 10, 100, 40), false},
        {"not an object", json::array({10, 10, 100, 40}), false},
        {"missing height", {{"x", 10}, {"y", 10}, {"width", 100}}, false},
        {"partly outside, clipped", rect(-50, -10, 200, 40), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each entry is the only element, so the result size is either 1 or 0. The entry at (-90,
        // 10, 100, 40) is only 10 wide once clipped to the page, so it is dropped. The entry at
        // (-50, -10, 200, 40) is still 150 × 30 after clipping, so it is kept.
        EXPECT_EQ(parse_probe(page(json::array({c.entry})), kGlobal).size(), c.kept ? 1u : 0u);
    }
    // The clipped rectangle is what is mapped: (0, 0, 150, 30) of the page.
    const auto clipped = parse_probe(page(json::array({rect(-50, -10, 200, 40)})), kGlobal);
    // ASSERT stops the test here, so clipped[0] is never read from an empty vector.
    ASSERT_EQ(clipped.size(), 1u);
    // x = 100 + 0, y = 200 + 600 − 30 = 770, and the size stays 150 × 30 at scale 1.
    EXPECT_EQ(clipped[0], (Rect{100, 770, 150, 30}));
}

// Checks everything outside the single entries: the declared page size, the type of elements and
// the global frame. Any failure there gives an empty result even though the entry itself is good.
TEST(LaunchSketchProbe, WholeAnswersAndFrames) {
    const json good = page(json::array({rect(10, 10, 100, 40)}));
    struct Case {
        const char* what;
        json answer;
        Rect global;
        bool any;
    } cases[] = {
        {"good", good, kGlobal, true},
        {"not an object", json::array(), kGlobal, false},
        {"width zero", {{"width", 0}, {"height", 600}, {"elements", good["elements"]}}, kGlobal, false},
        {"height too large", {{"width", 800}, {"height", 100001}, {"elements", good["elements"]}}, kGlobal, false},
        {"width true", {{"width", true}, {"height", 600}, {"elements", good["elements"]}}, kGlobal, false},
        {"elements not a list", {{"width", 800}, {"height", 600}, {"elements", "many"}}, kGlobal, false},
        {"frame of zero height", good, {0, 0, 800, 0}, false},
        {"frame not finite", good, {std::numeric_limits<double>::quiet_NaN(), 0, 800, 600}, false},
        {"frame huge", good, {0, 0, 2e6, 600}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only emptiness is compared, because each good case holds the same single entry.
        EXPECT_EQ(!parse_probe(c.answer, c.global).empty(), c.any);
    }
    // A NaN slipped into a value (not possible in JSON text, possible in a converted script value).
    json nan = page(json::array({rect(10, 10, 100, 40)}));
    // nlohmann::json can hold a NaN as a float value, and such an entry must be dropped rather
    // than mapped.
    nan["elements"][0]["y"] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(parse_probe(nan, kGlobal).empty());
}

// An overlap of 2 × 2 page pixels counts as a duplicate and drops the later rectangle, while an
// overlap of 1 × 1 keeps both.
TEST(LaunchSketchProbe, OverlapsOrderAndMapping) {
    // A 2 × 2 overlap drops the later one; a 1 × 1 overlap keeps both.
    EXPECT_EQ(parse_probe(page(json::array({rect(0, 0, 100, 40), rect(98, 38, 100, 40)})), kGlobal).size(), 1u);
    EXPECT_EQ(parse_probe(page(json::array({rect(0, 0, 100, 40), rect(99, 39, 100, 40)})), kGlobal).size(), 2u);
    // Ten disjoint rectangles listed bottom-up: the first eight listed, then sorted top-down, left-right.
    json ten = json::array();
    // Row i sits at y = 10 + 50i with height 40, so no two rows touch. The x alternates between 10
    // and 410 by parity, and the rows are pushed from 9 down to 0.
    for (int i = 9; i >= 0; --i) ten.push_back(rect(10 + (i % 2) * 400, 10 + i * 50, 100, 40));
    // Only eight survive, so the limit applies in list order (rows 9..2) before any sorting by
    // position.
    const auto rects = parse_probe(page(ten), kGlobal);
    ASSERT_EQ(rects.size(), 8u);
    // Page rows 2..9 survive (rows 0 and 1 came last); the top one maps highest on the screen.
    for (std::size_t k = 0; k < rects.size(); ++k) {
        // After the top-down sort, the k-th result is page row k + 2.
        const int row = static_cast<int>(k) + 2;
        EXPECT_DOUBLE_EQ(rects[k].x, 100 + 10 + (row % 2) * 400);
        // The frame's bottom is 200 + 600 = 800, and the page bottom is subtracted from it. Row 2
        // gives 800 − (10 + 100 + 40) = 650.
        EXPECT_DOUBLE_EQ(rects[k].y, 800 - (10 + row * 50 + 40));
    }
    // A rectangle at the page's top edge ends at the top of the global frame, scaled to it.
    const auto top = parse_probe(page(json::array({rect(0, 0, 400, 60)})), {0, 0, 400, 300});
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0], (Rect{0, 270, 200, 30}));
}

TEST(LaunchSketchProbe, OnlyTheFirstSixtyFourEntriesAreRead) {
    json many = json::array();
    // These entries are valid rectangles, but 10 × 10 is below the size that is kept.
    for (int i = 0; i < 5000; ++i) many.push_back(rect(0, 0, 10, 10));  // all too small
    many.push_back(rect(10, 10, 100, 40));
    // The good entry is the 5001st, past the 64 that are read, so nothing survives.
    EXPECT_TRUE(parse_probe(page(many), kGlobal).empty());
    json late = json::array();
    // Rejected empty objects still count toward the 64. The good entry is the 64th and is the last
    // one read.
    for (int i = 0; i < 63; ++i) late.push_back(json::object());
    late.push_back(rect(10, 10, 100, 40));
    EXPECT_EQ(parse_probe(page(late), kGlobal).size(), 1u);
}

TEST(LaunchSketchSnapshot, WidthKeepsBothSidesWithinTheLimit) {
    struct Case {
        double w, h, width;
    } cases[] = {{2048, 1024, 1024}, {600, 1600, 384}, {800, 600, 800}, {1100, 760, 1024}, {0, 100, 0}, {100, -1, 0}};
    // The larger side is capped at 1024 and the width is scaled with it: 600 × 1600 gives 600 ×
    // 1024 / 1600 = 384. Smaller images keep their width, since 800 × 600 stays 800. A zero or
    // negative side gives 0.
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(snapshot_width(c.w, c.h), c.width) << c.w << "x" << c.h;
}

TEST(LaunchSketchEdges, SquareOnWhiteGivesMintLinesAtItsBorder) {
    const int size = 100;
    // Pixels are 32-bit values with alpha in the top byte, as the check below reads them;
    // 0xffffffff is opaque white.
    SketchImage in{size, size, std::vector<std::uint32_t>(size * size, 0xffffffff)};
    for (int y = 30; y < 70; ++y)
        for (int x = 30; x < 70; ++x) in.pixels[static_cast<std::size_t>(y * size + x)] = 0xff000000;
    const auto out = edge_image(in);
    ASSERT_TRUE(out);
    int max_alpha = 0, edge_pixels = 0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const std::uint32_t p = out->pixels[static_cast<std::size_t>(y * size + x)];
            const int a = static_cast<int>(p >> 24);
            // A band within two pixels of the square's outline. Any visible pixel outside it fails
            // the test.
            const bool near_border =
                x >= 28 && x <= 71 && y >= 28 && y <= 71 && !(x >= 32 && x <= 67 && y >= 32 && y <= 67);
            if (a > 0) {
                ++edge_pixels;
                EXPECT_TRUE(near_border) << x << "," << y;
            }
            max_alpha = std::max(max_alpha, a);
            // The colour is checked only at pixels that reach a new strongest alpha above 200.
            // Those are held to fixed red-to-green and blue-to-green ratios.
            if (a == max_alpha && a > 200) {
                const double r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
                EXPECT_NEAR(r / g, 0.66, 0.02);
                EXPECT_NEAR(b / g, 0.89, 0.02);
            }
        }
    }
    // There must be more visible pixels than the 4 × 40 along the square's sides.
    EXPECT_GT(edge_pixels, 4 * 40);
    // The opacity is capped at 0.9, which is lround(229.5) = 230, and must still reach at least
    // 225.
    EXPECT_LE(max_alpha, std::lround(0.9 * 255));
    EXPECT_GE(max_alpha, 225);
    // A zero width gives no image.
    EXPECT_FALSE(edge_image(SketchImage{0, 10, {}}));
    // A buffer of 5 pixels for a 10 × 10 image also gives no image.
    EXPECT_FALSE(edge_image(SketchImage{10, 10, std::vector<std::uint32_t>(5)}));
}

struct DeliveryLog {
    int calls = 0;
    // Holds the last payload, which is empty when the capture failed.
    std::optional<LaunchSketch> last;
};

// The callback fires once, whatever order the probe answer, the time limit and the snapshot arrive
// in. Steps that come after delivery must change nothing.
TEST(LaunchSketchDelivery, ExactlyOnceWhateverTheOrder) {
    const auto image = std::make_shared<const SketchImage>(SketchImage{1, 1, {0}});
    const std::vector<Rect> frames{{110, 300, 50, 20}};
    enum Step { probe, late_probe, timeout, image_ok, image_failed };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        // content is true when a sketch rather than nullopt is delivered; elements is its
        // rectangle count.
        bool content;
        std::size_t elements;
    } cases[] = {
        {"probe then image", {probe, image_ok}, true, 1},
        {"image then probe", {image_ok, probe}, true, 1},
        {"probe never answers", {image_ok, timeout, late_probe}, true, 0},
        {"time limit before image", {timeout, image_ok, probe}, true, 0},
        {"snapshot fails", {image_failed, probe, timeout}, false, 0},
        {"probe, then snapshot fails", {probe, image_failed}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeliveryLog log;
        // Each case builds a fresh delivery object and log, so call counts do not carry across
        // cases.
        SketchDelivery d(kGlobal, [&log](std::optional<LaunchSketch> s) {
            ++log.calls;
            log.last = std::move(s);
        });
        for (Step s : c.steps) {
            switch (s) {
                case probe: d.probe_answered(frames); break;
                // Two rectangles, so a count of 2 would show that an answer arriving after the
                // time limit was used.
                case late_probe: d.probe_answered(std::vector<Rect>{{1, 2, 3, 4}, {5, 6, 7, 8}}); break;
                case timeout: d.probe_timed_out(); break;
                case image_ok: d.image_ready(image); break;
                // A null image stands for a failed snapshot, which is delivered as nullopt
                // whatever the probe did.
                case image_failed: d.image_ready(nullptr); break;
            }
        }
        // Also holds in cases whose later steps arrive after delivery, such as a probe and a time
        // limit after a failed snapshot.
        EXPECT_EQ(log.calls, 1);
        ASSERT_EQ(log.last.has_value(), c.content);
        if (c.content) {
            EXPECT_EQ(log.last->elements.size(), c.elements);
            EXPECT_EQ(log.last->image, image);
            // The frame given to the constructor is handed through unchanged.
            EXPECT_EQ(log.last->global_frame, kGlobal);
        }
    }
}

}  // namespace
}  // namespace mireva::native::launch
