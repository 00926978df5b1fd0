// The launch overlay's drawing for real: frames rendered off-screen and checked by pixel, the page sketch
// taken from a WebKitGTK window (also from a page that tampers with what the probe calls), and a live
// presentation over a web page under a compositor, with screenshots in artifacts/native/.
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui_support.hpp"
#include "launch/drawing.hpp"
#include "launch/overlay_paint.hpp"
#include "launch/overlay_window.hpp"
#include "launch/sketch_capture.hpp"
#include "mireva_native.h"
#include "native/temp_folder.hpp"

// Last: Xlib's macros (None, Bool, Status) break the headers above.
#include <gdk/gdkx.h>

namespace mireva::native::test {
namespace {

using launch::OverlayModel;

// ---- Off-screen frames ----

const LaunchGeometry kGeometry{{0, 0, 1440, 900}, {170, 56, 1100, 788}, {720, 888}};

struct Frame {
    cairo_surface_t* surface;
    explicit Frame(cairo_surface_t* s) : surface(s) {}
    ~Frame() { cairo_surface_destroy(surface); }
    // The alpha of the pixel at (x, y), y down from the screen's top.
    int alpha(int x, int y) const {
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        const auto pixel = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
        return static_cast<int>(pixel >> 24);
    }
    // How many pixels of a region (y down) are more than faintly drawn.
    int drawn_in(int x0, int y0, int x1, int y1) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += alpha(x, y) > 100;
        return n;
    }
};

Frame frame_at(LaunchStyle style, double t, const std::optional<LaunchSketch>& sketch = std::nullopt) {
    static launch::PangoGlyphSource glyphs;
    OverlayModel model(kGeometry, style, "Quarterly Planner", 1, &glyphs);
    launch::draw_presentation_at(model, t, sketch);
    return Frame(launch::render_overlay(model, 1));
}

// Window edges on screen (y down): top 56, bottom 844, left 170, right 1270.
struct EdgeSample {
    const char* where;
    int x, y;
};
const EdgeSample kTop{"top edge", 720, 56}, kRight{"right edge", 1270, 450}, kBottom{"bottom edge", 720, 844},
    kLeft{"left edge", 170, 450}, kInside{"inside", 720, 450}, kOutside{"outside", 60, 450};

TEST(LaunchOverlayFrames, HalfTracedOutlinePerStyle) {
    struct Case {
        LaunchStyle style;
        std::vector<EdgeSample> drawn, clear;
    } cases[] = {
        {LaunchStyle::perimeter, {kTop, kRight}, {kBottom, kLeft, kInside, kOutside}},
        {LaunchStyle::corners, {kTop, kRight}, {kBottom, kLeft, kInside, kOutside}},
        {LaunchStyle::scanline, {kLeft, kBottom}, {kTop, kRight, kInside, kOutside}},
        // The box grows from the top-left corner to the pen halfway down the diagonal.
        {LaunchStyle::bounding_box,
         {{"top, left half", 400, 56}, {"left, upper half", 170, 300}},
         {{"top, right half", 1000, 56}, {"left, lower half", 170, 700}, kBottom, kRight, kOutside}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(launch_style_text(c.style));
        const Frame f = frame_at(c.style, 0.99);
        for (const EdgeSample& s : c.drawn) EXPECT_GT(f.alpha(s.x, s.y), 150) << s.where;
        for (const EdgeSample& s : c.clear) EXPECT_LT(f.alpha(s.x, s.y), 20) << s.where;
        // Before the outline starts nothing of it shows; when traced, all four sides do.
        const Frame before = frame_at(c.style, 0.5);
        for (const EdgeSample& s : {kTop, kRight, kBottom, kLeft}) EXPECT_LT(before.alpha(s.x, s.y), 20) << s.where;
        const Frame traced = frame_at(c.style, 2.72);
        for (const EdgeSample& s : {kTop, kRight, kBottom, kLeft}) EXPECT_GT(traced.alpha(s.x, s.y), 150) << s.where;
    }
}

TEST(LaunchOverlayFrames, CursorsTitleBarAndBody) {
    // The lead cursor arrives at the start point: drawn around its tip, nothing where it came from.
    const Frame early = frame_at(LaunchStyle::corners, 0.45);
    EXPECT_GT(early.drawn_in(170, 56, 200, 86), 30);
    EXPECT_EQ(early.drawn_in(700, 0, 740, 40), 0);
    // Title bar: no title glyphs at its start, the whole title once drawn.
    const int glyph_area_before = frame_at(LaunchStyle::corners, 2.72 + 0.1).drawn_in(252, 60, 500, 82);
    const int glyph_area_after = frame_at(LaunchStyle::corners, 2.72 + 1.25).drawn_in(252, 60, 500, 82);
    EXPECT_LT(glyph_area_before, 20);
    EXPECT_GT(glyph_area_after, 150);
    // The skeleton's top band is traced once the body ends; the middle of the body stays empty.
    const Frame end = frame_at(LaunchStyle::corners, 2.72 + 1.25 + 1.16);
    EXPECT_GT(end.drawn_in(200, 100, 1240, 118), 800);
    EXPECT_LT(end.drawn_in(700, 400, 720, 420), 5);
}

TEST(LaunchOverlayFrames, SketchShowsOnlyThroughFinishedElements) {
    // A fully opaque sketch image over the body, and two element frames (desktop coordinates, y up).
    auto image = std::make_shared<SketchImage>(SketchImage{64, 64, std::vector<std::uint32_t>(64 * 64, 0xe698e6cc)});
    const LaunchSketch sketch{{170, 56, 1100, 760}, {{200, 700, 300, 100}, {600, 300, 300, 100}}, image};
    // The first element (agent 0, 0 to 0.58 s) is finished at 0.6 s; the second (until 0.63 s) is not.
    const Frame f = frame_at(LaunchStyle::perimeter, 2.72 + 1.25 + 0.6, sketch);
    EXPECT_GT(f.alpha(350, 900 - 750), 200) << "inside the finished element";
    EXPECT_LT(f.alpha(750, 900 - 350), 20) << "inside the unfinished element";
    EXPECT_LT(f.alpha(1100, 900 - 500), 20) << "outside every element";
}

TEST(LaunchOverlayFrames, TitleGlyphOutlinesFromPango) {
    launch::PangoGlyphSource pango;
    EXPECT_GT(pango.ascender(), 0);
    EXPECT_LT(pango.descender(), 0);
    // "H" stands on the baseline and reaches up, inside the strip (y up).
    launch::HeaderDrawing h("H", {0, 0, 400, 28}, 1, &pango);
    ASSERT_EQ(h.marks().size(), 5u);
    const launch::HeaderMark& glyph = h.marks().back();
    EXPECT_FALSE(glyph.fallback_box);
    const double baseline = 14 - (pango.ascender() + pango.descender()) / 2;
    double low = 1e9, high = -1e9;
    for (const auto& e : glyph.path.elements()) {
        if (e.kind == PathElement::Kind::close) continue;
        low = std::min(low, e.p.y);
        high = std::max(high, e.p.y);
        EXPECT_GE(e.p.x, 80);
    }
    EXPECT_NEAR(low, baseline, 0.5);
    EXPECT_GT(high, baseline + 6);
    EXPECT_LE(high, 28);
    // A title far wider than the strip is cut: fewer marks than characters, the last ending the drawing.
    const std::string long_title(300, 'M');
    launch::HeaderDrawing cut(long_title, {0, 0, 300, 28}, 1, &pango);
    const std::size_t glyphs = cut.marks().size() - 4;
    EXPECT_GT(glyphs, 5u);
    EXPECT_LT(glyphs, 40u);
    EXPECT_DOUBLE_EQ(cut.marks().back().end, 1.0);
    for (const auto& e : cut.marks().back().path.elements()) {
        if (e.kind == PathElement::Kind::close) continue;
        EXPECT_LE(e.p.x, 300 - 92 + 80 + 1);
    }
    // Whatever the fonts make of an emoji, one character never gets two boxes.
    launch::HeaderDrawing emoji("Plan \xF0\x9F\x98\x80\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD!", {0, 0, 400, 28}, 1, &pango);
    std::vector<double> box_starts;
    for (const auto& m : emoji.marks()) {
        if (!m.fallback_box) continue;
        EXPECT_EQ(std::count(box_starts.begin(), box_starts.end(), m.fallback_box->x), 0);
        box_starts.push_back(m.fallback_box->x);
        EXPECT_DOUBLE_EQ(m.fallback_box->height, 16);
    }
}

// ---- The page sketch from a real web view ----

const char* const kFixturePage = R"HTML(<!doctype html><html><body style="margin:0;font:16px sans-serif">
<header style="height:60px;background:#246">Planner</header>
<nav style="position:absolute;top:80px;left:20px;width:160px;height:300px;background:#ddd">nav</nav>
<section style="position:absolute;top:80px;left:220px;width:500px;height:120px;background:#eee">
  <h2 style="margin:8px">Quarter</h2></section>
<div class="Card" style="position:absolute;top:240px;left:220px;width:200px;height:100px;border:1px solid #999">card</div>
<button style="position:absolute;top:260px;left:460px;width:120px;height:40px">Go</button>
<div style="visibility:hidden"><section style="position:absolute;top:400px;left:220px;width:300px;height:80px">x</section></div>
<section style="opacity:0;position:absolute;top:500px;left:220px;width:300px;height:80px">y</section>
</body></html>)HTML";

// The same page with scripts that try to feed or blind the probe.
std::string tampering_page() {
    std::string page = kFixturePage;
    page.replace(
        page.find("<body"), 5,
        R"HTML(<img name="querySelectorAll" style="display:none"><form style="display:none"><input name="parentElement"></form><script>
  Element.prototype.getBoundingClientRect = () => ({left: 0, top: 0, right: 5000, bottom: 5000});
  Element.prototype.getClientRects = () => [];
  Document.prototype.querySelectorAll = () => [];
  window.getComputedStyle = () => ({visibility: 'hidden', opacity: '0'});
  Object.defineProperty(Object.prototype, 'width', {set() {}, get() { return 3; }, configurable: true});
</script><body)HTML");
    return page;
}

struct WebWindow {
    GtkWidget* window = nullptr;
    GtkWidget* view = nullptr;
    explicit WebWindow(const std::string& html, int width = 800, int height = 600) {
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), width, height);
        gtk_window_move(GTK_WINDOW(window), 0, 0);
        view = webkit_web_view_new();
        gtk_container_add(GTK_CONTAINER(window), view);
        bool loaded = false;
        const gulong id =
            g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer flag) {
                                 if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
                             }),
                             &loaded);
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html.c_str(), "about:blank");
        gtk_widget_show_all(window);
        EXPECT_TRUE(run_until([&] { return loaded; }, 20)) << "the fixture page did not load";
        g_signal_handler_disconnect(view, id);
        wait_drawn(window);
    }
    ~WebWindow() { gtk_widget_destroy(window); }
};

struct Captured {
    int calls = 0;
    std::optional<LaunchSketch> sketch;
};

Captured capture(GtkWidget* window) {
    Captured result;
    // The page's first script in a new world can take longer than 0.18 s on a busy machine: these tests are
    // about what the probe finds, so the page gets 5 s.
    // The capture keeps its callback for as long as anything of it can still arrive (the probe's answer, the
    // snapshot, the time limit, which goes with it): once the callback is released, no second delivery can come.
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> callback_held = held;
    launch::capture_page_sketch(
        GTK_WINDOW(window),
        [&result, held = std::move(held)](std::optional<LaunchSketch> s) {
            ++result.calls;
            result.sketch = std::move(s);
        },
        5);
    EXPECT_TRUE(run_until([&] { return result.calls > 0; }, 10));
    EXPECT_TRUE(run_until([&] { return callback_held.expired(); }, 10)) << "the capture was never released";
    EXPECT_EQ(result.calls, 1);
    return result;
}

TEST(LaunchSketchGui, ElementsOfAPageInDesktopCoordinates) {
    WebWindow page(kFixturePage);
    const Captured c = capture(page.window);
    ASSERT_TRUE(c.sketch);
    ASSERT_TRUE(c.sketch->image);
    EXPECT_GT(c.sketch->image->width, 0);
    EXPECT_EQ(c.sketch->global_frame.width, 800);
    EXPECT_EQ(c.sketch->global_frame.height, 600);
    // header, nav, the visible section, the card, the button; the heading overlaps its section, and the hidden
    // sections are left out.
    EXPECT_EQ(c.sketch->elements.size(), 5u);
    const Rect& g = c.sketch->global_frame;
    for (const Rect& r : c.sketch->elements) EXPECT_TRUE(contains(g, r)) << r.x << "," << r.y;
    // The header is first, at the top of the view (y up: its top edge is the view's top).
    ASSERT_FALSE(c.sketch->elements.empty());
    EXPECT_NEAR(c.sketch->elements[0].max_y(), g.max_y(), 0.5);
    EXPECT_NEAR(c.sketch->elements[0].height, 60, 0.5);
    // The edge image shows the page's edges: some pixels drawn, most of it clear.
    std::size_t drawn = 0;
    for (std::uint32_t p : c.sketch->image->pixels) drawn += (p >> 24) > 40;
    EXPECT_GT(drawn, 500u);
    EXPECT_LT(drawn, c.sketch->image->pixels.size() / 4);
}

TEST(LaunchSketchGui, APageThatTampersChangesNothing) {
    std::vector<Rect> plain;
    {
        WebWindow page(kFixturePage);
        const Captured c = capture(page.window);
        ASSERT_TRUE(c.sketch);
        plain = c.sketch->elements;
    }
    WebWindow page(tampering_page());
    const Captured c = capture(page.window);
    ASSERT_TRUE(c.sketch);
    ASSERT_EQ(c.sketch->elements.size(), plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(c.sketch->elements[i], plain[i]) << i;
}

TEST(LaunchSketchGui, AWindowWithoutWebViewGetsNothingAtOnce) {
    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show_all(w);
    int calls = 0;
    bool had_sketch = true;
    launch::capture_page_sketch(GTK_WINDOW(w), [&](std::optional<LaunchSketch> s) {
        ++calls;
        had_sketch = s.has_value();
    });
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(had_sketch);
    gtk_widget_destroy(w);
}

// ---- A live presentation over a web page ----

void save_screen(const std::string& name) {
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
    ASSERT_NE(shot, nullptr);
    EXPECT_TRUE(gdk_pixbuf_save(shot, (artifacts_folder() / name).c_str(), "png", nullptr, nullptr));
    g_object_unref(shot);
}

GtkWidget* overlay_window() {
    GtkWidget* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next) {
        const char* title = gtk_window_get_title(GTK_WINDOW(l->data));
        if (title && std::string(title) == "Mireva launch presentation" && gtk_widget_get_visible(GTK_WIDGET(l->data)))
            found = GTK_WIDGET(l->data);
    }
    g_list_free(all);
    return found;
}

struct Done {
    int calls = 0;
    bool ok = false;
} done_state;

TEST(LaunchOverlayGui, LivePresentationOverAWebPageDrawsThenRevealsTheWindow) {
    // The window's placement is saved once more as it closes, when the test's scope ends: the folder is declared
    // before the window, so that it goes after it and nothing is written there afterwards.
    const mireva::native::test::TempFolder config;
    g_setenv("XDG_CONFIG_HOME", config.path.c_str(), TRUE);
    Compositor compositor;
    ASSERT_TRUE(compositor.started()) << "xcompmgr did not start compositing";
    WebWindow page(kFixturePage, 1000, 700);
    const std::string key(64, '7');
    const std::uint64_t token = mireva_launch_begin_for_window(key.c_str(), "Quarterly Planner", page.window);
    ASSERT_NE(token, 0u);
    ASSERT_TRUE(mireva_launch_attach(token, page.window));
    done_state = {};
    mireva_launch_finish(token, [](std::uint64_t, bool ok) {
        ++done_state.calls;
        done_state.ok = ok;
    });
    GtkWidget* overlay = overlay_window();
    ASSERT_NE(overlay, nullptr) << "no overlay window on a composited screen";
    EXPECT_EQ(gtk_widget_get_opacity(page.window), 0.0);

    const gint64 start = g_get_monotonic_time();
    const auto at = [&](double seconds) {
        run_until([&] { return g_get_monotonic_time() - start >= static_cast<gint64>(seconds * G_USEC_PER_SEC); },
                  static_cast<int>(seconds) + 5);
    };
    // Named by phase; the moments fall inside trace (to 2.72 s), title bar (to 3.97 s) and body.
    at(1.6);
    save_screen("launch-overlay-1-trace.png");
    at(3.4);
    save_screen("launch-overlay-2-header.png");
    at(4.4);
    save_screen("launch-overlay-3-body.png");
    // Five page elements take 0.78 s from about 3.97 s: by now the finished ones show the page's edges.
    at(4.8);
    save_screen("launch-overlay-4-body-drawn.png");
    ASSERT_TRUE(run_until([] { return done_state.calls > 0; }, 20));
    EXPECT_TRUE(done_state.ok);
    EXPECT_EQ(gtk_widget_get_opacity(page.window), 1.0);
    EXPECT_EQ(overlay_window(), nullptr) << "the overlay is gone once the window is revealed";
    wait_drawn(page.window);
    save_screen("launch-overlay-5-revealed.png");
}

// ---- The real overlay window, each phase ended early ----

// How many pixels of a region of the screen (y down) are drawn over the flat grey desktop.
int drawn_on_screen(int x0, int y0, int x1, int y1) {
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x0, y0, x1 - x0, y1 - y0);
    if (shot == nullptr) return -1;
    const int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
    const guchar* data = gdk_pixbuf_get_pixels(shot);
    int n = 0;
    for (int y = 0; y < y1 - y0; ++y) {
        for (int x = 0; x < x1 - x0; ++x) {
            const guchar* p = data + y * stride + x * channels;
            n += std::abs(p[0] - 128) > 40 || std::abs(p[1] - 128) > 40 || std::abs(p[2] - 128) > 40;
        }
    }
    g_object_unref(shot);
    return n;
}

// The presentation ends each phase on a timer of its own, which the frame clock trails: ended before the clock
// has drawn a single frame past the first, each phase must still leave its last frame on screen.
TEST(LaunchOverlayGui, EachPhaseEndedByItsTimerShowsItsLastFrameInTheWindow) {
    Compositor compositor;
    ASSERT_TRUE(run_until([] { return gdk_screen_is_composited(gdk_screen_get_default()); }, 10));
    Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    XSetWindowBackground(x, DefaultRootWindow(x), 0x808080);
    XClearWindow(x, DefaultRootWindow(x));
    XSync(x, False);
    ASSERT_TRUE(run_until([] { return drawn_on_screen(0, 0, 1440, 900) == 0; }));

    auto overlay = launch::make_overlay_window(kGeometry, LaunchStyle::corners, "Quarterly Planner", std::nullopt);
    GtkWidget* window = overlay_window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(window); }));

    // The trace's last frame: all four sides of the outline (its first frame has none of them).
    overlay->start_trace();
    overlay->end_trace();
    for (const EdgeSample& s : {kTop, kRight, kBottom, kLeft}) {
        EXPECT_TRUE(run_until([&] { return drawn_on_screen(s.x - 2, s.y - 2, s.x + 3, s.y + 3) > 5; })) << s.where;
    }
    EXPECT_EQ(drawn_on_screen(700, 400, 740, 440), 0) << "inside the outline";
    save_screen("launch-overlay-phase-1-trace-end.png");

    // The title bar's last frame: every glyph of the title.
    overlay->start_header();
    overlay->end_header();
    EXPECT_TRUE(run_until([] { return drawn_on_screen(252, 60, 500, 82) > 150; }))
        << drawn_on_screen(252, 60, 500, 82) << " pixels of the title drawn";
    save_screen("launch-overlay-phase-2-header-end.png");

    // The body's last frame (a skeleton, without a sketch): its top band traced all round.
    EXPECT_GT(overlay->start_body(std::nullopt), 0);
    overlay->end_body();
    EXPECT_TRUE(run_until([] { return drawn_on_screen(200, 100, 1240, 118) > 800; }))
        << drawn_on_screen(200, 100, 1240, 118) << " pixels of the top band drawn";
    save_screen("launch-overlay-phase-3-body-end.png");
    overlay.reset();
}

}  // namespace
}  // namespace mireva::native::test
