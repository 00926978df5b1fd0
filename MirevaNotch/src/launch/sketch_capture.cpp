#include "launch/sketch_capture.hpp"

#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <memory>

#include "gtk/signal.hpp"
#include "gtk/signals.hpp"
#include "gtk/source.hpp"
#include "launch/background_worker.hpp"
#include "launch/launch_gtk.hpp"
#include "launch/sketch.hpp"

namespace mireva::native::launch {
namespace {

void find_web_view(GtkWidget* widget, gpointer found) {
    auto* result = static_cast<GtkWidget**>(found);
    if (*result) return;
    if (WEBKIT_IS_WEB_VIEW(widget)) {
        *result = widget;
        return;
    }
    if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), find_web_view, found);
}

struct Capture {
    SketchDelivery delivery;
    // The probe's time limit, dropped with the capture: the capture lives while the probe waits, and once the
    // probe has answered the limit changes nothing.
    gtk::Source probe_limit;
    Capture(Rect global, std::function<void(std::optional<LaunchSketch>)> done) : delivery(global, std::move(done)) {}
};

// Holds the capture across one asynchronous call.
struct Pending {
    std::shared_ptr<Capture> capture;
    Rect global_frame;
    double width = 0, height = 0;
};

void on_probe(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    // JavaScriptCore's objects are touched on the main thread only; an asynchronous result comes back there.
    g_assert(g_main_context_is_owner(g_main_context_default()));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    std::optional<std::vector<Rect>> elements;
    if (value) {
        if (char* text = jsc_value_to_json(value, 0)) {
            const nlohmann::json answer = nlohmann::json::parse(text, nullptr, false);
            g_free(text);
            if (!answer.is_discarded()) elements = parse_probe(answer, pending->global_frame);
        }
        g_object_unref(value);
    }
    if (error) g_error_free(error);
    pending->capture->delivery.probe_answered(std::move(elements));
}

// The snapshot drawn at its delivered width (neither side above 1024) into an image of our own.
std::optional<SketchImage> downscaled(cairo_surface_t* snapshot, double view_w, double view_h) {
    const int src_w = cairo_image_surface_get_width(snapshot), src_h = cairo_image_surface_get_height(snapshot);
    if (src_w <= 0 || src_h <= 0) return std::nullopt;
    const double target_w = snapshot_width(view_w, view_h);
    const int w = std::max(1, static_cast<int>(std::lround(target_w)));
    const int h = std::max(1, static_cast<int>(std::lround(view_h * target_w / view_w)));
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(out);
    cairo_scale(cr, static_cast<double>(w) / src_w, static_cast<double>(h) / src_h);
    cairo_set_source_surface(cr, snapshot, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(out);
    std::optional<SketchImage> image;
    if (cairo_surface_status(out) == CAIRO_STATUS_SUCCESS) {
        image =
            SketchImage{w, h, std::vector<std::uint32_t>(static_cast<std::size_t>(w) * static_cast<std::size_t>(h))};
        const int stride = cairo_image_surface_get_stride(out);
        const unsigned char* rows = cairo_image_surface_get_data(out);
        for (int y = 0; y < h; ++y)
            std::memcpy(image->pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w),
                        rows + static_cast<std::ptrdiff_t>(y) * stride, static_cast<std::size_t>(w) * 4);
    }
    cairo_surface_destroy(out);
    return image;
}

// The edge filter's thread, stopped when the application shuts down (and at the latest at exit), so no filter
// runs on and posts into a main loop that has ended.
BackgroundWorker& edge_worker() {
    static BackgroundWorker worker;
    static const bool stopped_at_shutdown = [] {
        if (GApplication* app = g_application_get_default()) {
            gtk::connect_for_life(app, gtk::signals::shutdown, [](GApplication*) { edge_worker().stop(); });
        }
        return true;
    }();
    (void)stopped_at_shutdown;
    return worker;
}

void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    GError* error = nullptr;
    cairo_surface_t* snapshot = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (error) g_error_free(error);
    std::optional<SketchImage> image;
    if (snapshot && cairo_surface_get_type(snapshot) == CAIRO_SURFACE_TYPE_IMAGE)
        image = downscaled(snapshot, pending->width, pending->height);
    if (snapshot) cairo_surface_destroy(snapshot);
    if (!image) {
        pending->capture->delivery.image_ready(nullptr);
        return;
    }
    // The edge filter touches nothing but its own image; the result comes back on the main thread.
    auto input = std::make_shared<SketchImage>(std::move(*image));
    const bool queued = edge_worker().submit([capture = pending->capture, input]() -> std::function<void()> {
        std::shared_ptr<const SketchImage> edges;
        if (auto filtered = edge_image(*input)) edges = std::make_shared<const SketchImage>(std::move(*filtered));
        return [capture, edges] { capture->delivery.image_ready(edges); };
    });
    if (!queued) pending->capture->delivery.image_ready(nullptr);
}

}  // namespace

void capture_page_sketch(GtkWindow* window, std::function<void(std::optional<LaunchSketch>)> done, double probe_limit) {
    GtkWidget* view = nullptr;
    find_web_view(GTK_WIDGET(window), &view);
    GtkAllocation a{0, 0, 0, 0};
    if (view) gtk_widget_get_allocation(view, &a);
    GdkWindow* top = gtk_widget_get_window(GTK_WIDGET(window));
    int in_x = 0, in_y = 0, origin_x = 0, origin_y = 0;
    if (!view || a.width <= 0 || a.height <= 0 || !top ||
        !gtk_widget_translate_coordinates(view, GTK_WIDGET(window), 0, 0, &in_x, &in_y)) {
        done(std::nullopt);
        return;
    }
    gdk_window_get_origin(top, &origin_x, &origin_y);
    const Rect global = rect_from_gdk(GdkRectangle{origin_x + in_x, origin_y + in_y, a.width, a.height});
    auto capture = std::make_shared<Capture>(global, std::move(done));

    // Its own script world: the page's scripts can neither replace what the probe calls nor read its answer.
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), kProbeScript, -1, kProbeWorld, nullptr, nullptr,
                                        on_probe, new Pending{capture, global, 0, 0});
    capture->probe_limit =
        gtk::Source::timeout(std::chrono::milliseconds(static_cast<guint>(std::max(probe_limit, 0.0) * 1000)),
                             [late = std::weak_ptr<Capture>(capture)] {
                                 if (const auto waiting = late.lock()) waiting->delivery.probe_timed_out();
                             });
    webkit_web_view_get_snapshot(WEBKIT_WEB_VIEW(view), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                                 nullptr, on_snapshot, new Pending{capture, global, double(a.width), double(a.height)});
}

}  // namespace mireva::native::launch
