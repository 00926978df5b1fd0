// Window placement memory: the layout rules, the stored records and the tracking of real moves in virtual time.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>

#include "geometry_print.hpp"
#include "native/virtual_scheduler.hpp"
#include "placement/placement.hpp"
#include "temp_folder.hpp"

namespace mireva::native {
namespace {

using nlohmann::json;
using test::TempFolder;
using test::VirtualScheduler;

// The main display's visible frame is 25 points shorter than its frame; the side display lies
// right of it at x 1920, with no difference between its frame and visible frame.
const PlacementDisplay kMain{"display-1", {0, 0, 1920, 1080}, {0, 0, 1920, 1055}};
const PlacementDisplay kSide{"display-2", {1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}};

// A record is stored with the display's id, its visible frame at save time and updated_at 100.
PlacementRecord record_on(const PlacementDisplay& d, Rect frame) { return {d.id, frame, d.visible_frame, 100}; }

// occupied lists other windows' frames to avoid; sequence chooses the cell for a new window; size
// is the requested window size.
struct LayoutCase {
    const char* name;
    std::optional<PlacementRecord> record;
    PlacementDisplay display;
    std::vector<Rect> occupied;
    std::uint64_t sequence;
    bool resizable;
    Size size;
    Rect expected;
};

TEST(PlacementLayout, PlansFramesForNewAndRememberedWindows) {
    const PlacementDisplay tiny{"t", {0, 0, 400, 300}, {0, 0, 400, 300}};
    // Same display id, but the visible frame now starts at x 100 and spans the full height.
    const PlacementDisplay moved_dock{"display-1", {0, 0, 1920, 1080}, {100, 0, 1820, 1080}};
    // The usable area U is the visible frame less a 20-point margin: (20, 20, 1880 x 1015).
    // Centring 1100 x 788 gives x = 20 + 390 = 410 and y = 20 + 113.5 = 133.5, rounded to 134. On
    // the tiny display U is 360 x 260.
    const std::vector<LayoutCase> cases = {
        // U = (20, 20, 1880 x 1015); centred 1100 x 788.
        {"first plan is centred", std::nullopt, kMain, {}, 0, true, kDefaultWindowSize, {410, 134, 1100, 788}},
        {"sequence 1 is the bottom-left cell",
         std::nullopt,
         kMain,
         {},
         1,
         true,
         kDefaultWindowSize,
         {20, 20, 1100, 788}},
        {"sequence 26 wraps to the same cell",
         std::nullopt,
         kMain,
         {},
         26,
         true,
         kDefaultWindowSize,
         {20, 20, 1100, 788}},
        {"zero size falls back to the default", std::nullopt, kMain, {}, 1, true, {0, 0}, {20, 20, 1100, 788}},
        {"one zero side replaces both", std::nullopt, kMain, {}, 1, true, {900, 0}, {20, 20, 1100, 788}},
        {"small size grows to the minimum", std::nullopt, kMain, {}, 1, true, {100, 100}, {20, 20, 480, 388}},
        {"tiny display gives the usable area", std::nullopt, tiny, {}, 0, true, kDefaultWindowSize, {20, 20, 360, 260}},
        {"remembered frame is rounded",
         record_on(kMain, {300.4, 200.5, 900, 600}),
         kMain,
         {},
         0,
         true,
         {10, 10},
         {300, 201, 900, 600}},
        {"remembered frame is pushed inside the margin",
         record_on(kMain, {-50, 900, 900, 600}),
         kMain,
         {},
         0,
         true,
         kDefaultWindowSize,
         {20, 435, 900, 600}},
        {"remembered frame larger than the display shrinks",
         record_on(kMain, {0, 0, 3000, 2000}),
         kMain,
         {},
         0,
         true,
         kDefaultWindowSize,
         {20, 20, 1880, 1015}},
        {"non-resizable keeps the requested size on the remembered centre",
         record_on(kMain, {300, 200, 900, 600}),
         kMain,
         {},
         0,
         false,
         {600, 400},
         {450, 300, 600, 400}},
        // Old visible (0,0,1920x1055), centre (750, 500) -> fx 0.390625, fy 0.47393; new (100,0,1820x1080).
        {"moved dock keeps the relative centre",
         record_on(kMain, {300, 200, 900, 600}),
         moved_dock,
         {},
         0,
         true,
         kDefaultWindowSize,
         {361, 212, 900, 600}},
        {"a window in the middle is avoided",
         std::nullopt,
         kMain,
         {{410, 133.5, 1100, 788}},
         0,
         true,
         kDefaultWindowSize,
         {20, 20, 1100, 788}},
        // Every candidate lies wholly inside a window covering U; the top-left cell shares its left and top
        // edges, scores 4 more and loses to the next cell although it comes first.
        {"an aligned candidate loses to the next equal one",
         std::nullopt,
         kMain,
         {{20, 20, 1880, 1015}},
         20,
         true,
         kDefaultWindowSize,
         {215, 247, 1100, 788}},
    };
    // Pushing inside the margin: y 900 plus height 600 passes U's bottom at 1035, so y becomes 435
    // and x -50 becomes 20. Moved dock: centre x 100 + 0.390625 * 1820 = 810.94, minus 450 gives
    // 361; centre y 0.47393 * 1080 = 511.85, minus 300 gives 212.
    for (const auto& c : cases) {
        const Rect got = place_frame(c.record, c.display, c.occupied, c.sequence, c.resizable, c.size);
        EXPECT_EQ(got, c.expected) << c.name << " got " << got;
    }
}

TEST(PlacementRules, KeysAndRecords) {
    // Keys of letters, digits, '-' and '_' pass up to 128 characters; the list below covers an
    // empty key, 129 characters, a dot and a space.
    EXPECT_TRUE(is_valid_placement_key("abc-DEF_123"));
    EXPECT_TRUE(is_valid_placement_key(std::string(128, 'a')));
    for (const std::string& bad :
         {std::string(), std::string(129, 'a'), std::string("a.b"), std::string("a b"), std::string("caf\xc3\xa9")}) {
        EXPECT_FALSE(is_valid_placement_key(bad)) << bad;
    }
    // A frame of 480 x 388 is accepted, and one point less in width is refused.
    const PlacementRecord good{"d", {0, 0, 480, 388}, {0, 0, 800, 600}, 0};
    EXPECT_TRUE(is_valid_placement_record(good));
    auto with = [&](auto change) {
        PlacementRecord r = good;
        change(r);
        return is_valid_placement_record(r);
    };
    // Negative zero passes the time check, while -1 and NaN fail it.
    EXPECT_TRUE(with([](auto& r) { r.updated_at = -0.0; }));
    EXPECT_FALSE(with([](auto& r) { r.updated_at = -1; }));
    EXPECT_FALSE(with([](auto& r) { r.updated_at = NAN; }));
    EXPECT_FALSE(with([](auto& r) { r.frame.width = 479; }));
    EXPECT_FALSE(with([](auto& r) { r.frame.x = 100001; }));
    EXPECT_FALSE(with([](auto& r) { r.display_id.clear(); }));
    // The display id has the same 128-character limit as keys.
    EXPECT_FALSE(with([](auto& r) { r.display_id = std::string(129, 'x'); }));
    EXPECT_TRUE(with([](auto& r) { r.display_id = std::string(128, 'x'); }));
}

// ---- The store over a real defaults file ----

struct StoreFixture : ::testing::Test {
    TempFolder folder;
    // The cfg folder does not exist yet, so the first write must create it, and a test that writes
    // nothing can check that the file is absent.
    std::filesystem::path path = folder.path / "cfg" / "defaults.json";
    DefaultsFile defaults{path};
    // The time function returns this value on each call, so saved records get updated_at 1000.
    double clock = 1000;

    // The value is written as raw JSON under the storage key, bypassing set_data, so tests can
    // plant strings or objects where the store expects data.
    void write_value(const json& value) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << json{{kPlacementStorageKey, value}}.dump();
    }
    // This stores the bytes through the defaults file as the data kind the store reads.
    void write_data(const std::string& bytes) { ASSERT_TRUE(defaults.set_data(kPlacementStorageKey, bytes)); }
    PlacementStore load() {
        return PlacementStore(defaults, kPlacementStorageKey, [this] { return clock; });
    }
    // A frame is written as nested arrays, origin then size, with the width and time chosen by the
    // caller.
    static json record_json(double width, double updated) {
        return {{"displayID", "display-1"},
                {"frame", {{10, 20}, {width, 600}}},
                {"visibleFrame", {{0, 0}, {1920, 1055}}},
                {"updatedAt", updated}};
    }
};

TEST_F(StoreFixture, SaveWritesTypedDataThatLoadsBack) {
    {
        // The inner scope ends the first store before a second one is loaded from the file.
        auto store = load();
        store.save_placement("k1", kMain, {10, 20, 900, 600});
        store.save_placement("bad.key", kMain, {10, 20, 900, 600});
        // 300 is below the 480 minimum width, so this save is refused like the bad key.
        store.save_placement("k2", kMain, {10, 20, 300, 600});  // too narrow: refused
    }
    EXPECT_EQ(defaults.kind(kPlacementStorageKey), DefaultsFile::Kind::data);
    const auto reloaded = load();
    ASSERT_EQ(reloaded.records().size(), 1u);
    const auto r = reloaded.record_for_key("k1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->frame, (Rect{10, 20, 900, 600}));
    EXPECT_EQ(r->visible_frame, kMain.visible_frame);
    EXPECT_EQ(r->display_id, "display-1");
    EXPECT_EQ(r->updated_at, 1000);
    // The written file is readable and writable by its owner only.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(StoreFixture, UnreadableValuesGiveNoRecords) {
    const json one{{"k1", record_json(900, 5)}};
    write_value(one.dump());  // a string, not data
    EXPECT_TRUE(load().records().empty());
    write_value(one);  // an object, not data
    EXPECT_TRUE(load().records().empty());
    write_data("{not json");
    EXPECT_TRUE(load().records().empty());
    // One entry missing a field empties the whole load, unlike the failing values that are dropped
    // entry by entry below.
    json missing = {{"k1", record_json(900, 5)}, {"k2", record_json(900, 5)}};
    missing["k2"].erase("updatedAt");
    write_data(missing.dump());
    EXPECT_TRUE(load().records().empty());
    json wrong_type = one;
    wrong_type["k1"]["displayID"] = 7;
    write_data(wrong_type.dump());
    EXPECT_TRUE(load().records().empty());
}

TEST_F(StoreFixture, SizeLimitIsInclusive) {
    auto padded = [](std::size_t total) {
        std::string text = json{{"k1", record_json(900, 5)}}.dump();
        // Spaces go just before the closing brace, which keeps the JSON valid while the total
        // length hits the size exactly.
        text.insert(text.size() - 1, std::string(total - text.size(), ' '));
        return text;
    };
    write_data(padded(kLargestStoredPlacements));
    EXPECT_EQ(load().records().size(), 1u);
    write_data(padded(kLargestStoredPlacements + 1));
    // One byte over the limit yields no records at all.
    EXPECT_TRUE(load().records().empty());
}

json with_unknown_member() {
    json j = StoreFixture::record_json(900, 5);
    // An unknown member is tolerated; the entry built here survives the load.
    j["unknown"] = true;
    return j;
}

TEST_F(StoreFixture, BadEntriesAreDroppedAlone) {
    write_data(json{{"good", record_json(900, 5)},
                    {"narrow", record_json(479, 5)},
                    {"past", record_json(900, -1)},
                    {"dot.key", record_json(900, 5)},
                    {"extra", with_unknown_member()}}
                   .dump());
    // The narrow frame, the negative time and the dotted key are each dropped alone, leaving
    // "good" and "extra".
    const auto store = load();
    EXPECT_EQ(store.records().size(), 2u);
    EXPECT_TRUE(store.record_for_key("good"));
    EXPECT_TRUE(store.record_for_key("extra"));
}

TEST_F(StoreFixture, PrunesToTheNewestWithTiesByKey) {
    json all = json::object();
    // 511 entries with rising times plus two ties at time 1 make 513, one over the 512 kept.
    for (int i = 0; i < 511; ++i) all["k" + std::to_string(1000 + i)] = record_json(900, 100 + i);
    all["tie-a"] = record_json(900, 1);
    all["tie-b"] = record_json(900, 1);
    write_data(all.dump());
    const auto store = load();
    EXPECT_EQ(store.records().size(), 512u);
    EXPECT_TRUE(store.record_for_key("tie-a"));
    // The two ties are the oldest and one must go; "tie-a" is kept over "tie-b".
    EXPECT_FALSE(store.record_for_key("tie-b"));
}

TEST_F(StoreFixture, AnUnreadableFileIsNotOverwritten) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "{\"other\": tru";
    auto store = load();
    store.save_placement("k1", kMain, {10, 20, 900, 600});
    std::ifstream in(path);
    // The store neither repairs nor replaces the malformed file; its bytes are unchanged.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"other\": tru");
}

// ---- The controller over a fake desktop ----

struct FakeWindow {
    // By default a fake window is visible, not minimised or full screen, and on the main display.
    Rect frame;
    const PlacementDisplay* display = &kMain;
    bool visible = true, minimized = false, fullscreen = false, exists = true;
};

struct FakeDesktop final : PlacementPlatform {
    std::vector<PlacementDisplay> screens{kMain, kSide};
    std::vector<PlacementDisplay> displays() override { return screens; }
    bool window_exists(const void* w) override { return win(w).exists; }
    bool window_visible(const void* w) override { return win(w).visible; }
    bool window_minimized(const void* w) override { return win(w).minimized; }
    bool window_fullscreen(const void* w) override { return win(w).fullscreen; }
    Rect window_frame(const void* w) override { return win(w).frame; }
    std::optional<PlacementDisplay> window_display(const void* w) override {
        // A window with no display pointer reports no display.
        if (!win(w).display) return std::nullopt;
        return *win(w).display;
    }
    // The platform passes windows as const void*, and every pointer given to the controller here
    // points to a FakeWindow, so the cast back holds.
    static FakeWindow& win(const void* w) { return *static_cast<FakeWindow*>(const_cast<void*>(w)); }
};

struct ControllerFixture : StoreFixture {
    FakeDesktop desktop;
    VirtualScheduler scheduler;
    // Each call loads a new store from the file, so it shows only what has been written, not the
    // controller's in-memory state.
    std::optional<PlacementRecord> stored(const std::string& key) { return load().record_for_key(key); }
};

TEST_F(ControllerFixture, MovesAreSavedOnceAfterTheLastOfABurst) {
    auto store = load();
    PlacementController controller(store, desktop, scheduler);
    FakeWindow w{{100, 100, 900, 600}};
    controller.track_window(&w, "k1");
    // Starting to track a window saves its frame at once.
    ASSERT_TRUE(stored("k1"));
    EXPECT_EQ(stored("k1")->frame, w.frame);
    for (int i = 0; i < 10; ++i) {
        w.frame.x = 200 + i;
        controller.window_changed(&w);
        // Ten moves 0.01 s apart; each one restarts the save delay.
        scheduler.advance(0.01);
    }
    // The last move came at 0.09 s.
    scheduler.run_until(0.09 + 0.249);
    // 0.249 s after the last move the file still holds the starting frame.
    EXPECT_EQ(stored("k1")->frame.x, 100) << "saved before the burst went quiet";
    scheduler.run_until(0.09 + 0.251);
    // Once 0.25 s has passed, only the last position, x 209, is saved, and no timer is left.
    EXPECT_EQ(stored("k1")->frame.x, 209);
    EXPECT_EQ(scheduler.pending(), 0u);
}

TEST_F(ControllerFixture, FullScreenThenQuitKeepsTheFrameFromBefore) {
    auto store = load();
    PlacementController controller(store, desktop, scheduler);
    FakeWindow w{{100, 100, 900, 600}};
    controller.track_window(&w, "k1");
    w.frame = {300, 150, 900, 600};
    controller.window_changed(&w);
    // 0.3 s is past the save delay, so the 300, 150 frame is stored before full screen begins.
    scheduler.advance(0.3);
    // The configure to full screen arrives first, then the state: neither may be captured as normal.
    w.frame = kMain.frame;
    controller.window_changed(&w);
    w.fullscreen = true;
    controller.window_changed(&w);
    controller.save_all_placements();  // quit
    EXPECT_EQ(stored("k1")->frame, (Rect{300, 150, 900, 600}));
    w.minimized = true;
    w.fullscreen = false;
    controller.window_closing(&w);
    // Closing while minimised keeps the frame from before full screen and stops tracking the
    // window.
    EXPECT_EQ(stored("k1")->frame, (Rect{300, 150, 900, 600}));
    EXPECT_FALSE(controller.is_tracking(&w));
}

TEST_F(ControllerFixture, StopTrackingAnUntrackedWindowWritesNothing) {
    auto store = load();
    PlacementController controller(store, desktop, scheduler);
    FakeWindow w{{100, 100, 900, 600}};
    controller.stop_tracking_window(&w);
    controller.window_changed(&w);
    scheduler.advance(1);
    // Neither call on an untracked window creates the defaults file.
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ControllerFixture, RestoresOntoTheRememberedScreenOrMapsToThePreferredOne) {
    auto store = load();
    store.save_placement("k1", kSide, {2100, 200, 900, 600});
    PlacementController controller(store, desktop, scheduler);
    auto plan = controller.plan_window_frame("k1", kMain, true, kDefaultWindowSize);
    EXPECT_EQ(plan.display.id, "display-2");
    // The remembered display is still connected, so the frame is used as saved, on that display.
    EXPECT_EQ(plan.frame, (Rect{2100, 200, 900, 600}));

    desktop.screens = {kMain};  // the side display is gone
    // Without the remembered display the plan falls back to the display passed in and maps the
    // frame's centre into it.
    plan = controller.plan_window_frame("k1", kMain, true, kDefaultWindowSize);
    EXPECT_EQ(plan.display.id, "display-1");
    // Centre (2550, 500) in (1920,0,1280x1024) -> (0.4921875, 0.48828125) of (0,0,1920x1055).
    EXPECT_EQ(plan.frame, (Rect{495, 215, 900, 600}));
}

TEST_F(ControllerFixture, NewWindowsAvoidVisibleTrackedWindows) {
    auto store = load();
    PlacementController controller(store, desktop, scheduler);
    FakeWindow centred{{410, 134, 1100, 788}};
    controller.track_window(&centred, "k1");
    // The tracked window fills the centred spot a first plan would take, so k2 gets the
    // bottom-left cell.
    EXPECT_EQ(controller.plan_window_frame("k2", kMain, true, kDefaultWindowSize).frame, (Rect{20, 20, 1100, 788}));
    // A minimised window covers nothing: sequence 2 then starts, and stays, at the second bottom cell.
    centred.minimized = true;
    controller.plan_window_frame("k3", kMain, true, kDefaultWindowSize);
    EXPECT_EQ(controller.plan_window_frame("k4", kMain, true, kDefaultWindowSize).frame, (Rect{215, 20, 1100, 788}));
}

}  // namespace
}  // namespace mireva::native
