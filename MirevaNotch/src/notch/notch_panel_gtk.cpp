// The launcher panel's window on X11 and the widgets of its surface. The controller and the model decide;
// this file shows their state and reports pointer, clicks, keys and screen changes back.
//
// The window is a dock-type toplevel as large as the host frame (the panel's largest outline plus shadow
// room). With a compositing manager it has an RGBA visual, draws the outline on a clear background and is shaped
// to the outline and its shadow; without one its shape is the outline itself (stair-stepped, no shadow). Its input
// shape is the outline while the pointer is over it and empty otherwise, so clicks beside the panel reach the windows
// below. Clicks in other applications and pointer motion anywhere come from XInput 2 raw events on a connection of our
// own: X11 does not tell an application about other applications' clicks.
#include "notch/notch_panel_gtk.hpp"

#include <gdk/gdkx.h>
#include <glib-unix.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "mireva_native.h"
#include "native_thread.hpp"
#include "notch/expansion_animation.hpp"
#include "notch/gdk_screen_provider.hpp"
#include "notch/mark_drawing.hpp"
#include "notch/notch_surface_state.hpp"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace mireva::native::notch {
namespace {

constexpr const char* kPanelTitle = "Mireva Fennelwicks";

constexpr const char* kPanelCss = R"css(
#mireva-notch, #mireva-notch scrolledwindow, #mireva-notch viewport { background: transparent; border: none; }
#mireva-notch * { transition: none; }
#mireva-notch label { color: rgba(255,255,255,0.52); font-size: 12px; }
#mireva-notch entry { background: none; border: none; box-shadow: none; outline: none; color: white;
  font-size: 19px; caret-color: white; padding: 0; min-height: 30px; }
#mireva-notch entry:disabled { color: rgba(255,255,255,0.5); }
#mireva-notch button { background: none; border: none; box-shadow: none; color: rgba(255,255,255,0.52);
  padding: 0; min-height: 0; min-width: 0; outline: none; }
#mireva-notch button:disabled { opacity: 0.45; }
#mireva-notch button.notch-agent:disabled { opacity: 1; -gtk-icon-effect: none; }
#mireva-notch image { color: rgba(255,255,255,0.52); }
#mireva-notch .notch-star { color: rgb(227,209,120); }
#mireva-notch .notch-count { font-family: monospace; }
#mireva-notch .notch-notice { background: rgba(255,255,255,0.045); border-radius: 10px; padding: 10px; }
#mireva-notch .notch-notice-text, #mireva-notch .notch-error-text { color: rgba(255,255,255,0.7); }
#mireva-notch .notch-error-text { font-size: 13px; }
#mireva-notch .notch-notice-icon { color: rgb(0,240,158); }
#mireva-notch button.notch-filled { background-image: linear-gradient(to right, rgb(0,240,158), rgb(179,255,209));
  color: black; border-radius: 8px; padding: 5px 12px; }
#mireva-notch button.notch-filled label { color: black; font-weight: 600; }
#mireva-notch button.notch-filled image { color: black; }
#mireva-notch button.notch-try-again { border-radius: 9px; padding: 9px 22px; }
#mireva-notch .notch-restart label { color: rgb(0,240,158); font-weight: 600; }
#mireva-notch button.notch-card { background: rgba(255,255,255,0.035); border: 1px solid rgba(255,255,255,0.07);
  border-radius: 20px; padding: 22px; }
#mireva-notch button.notch-card.selected { background: rgba(255,255,255,0.065); border: 2px solid rgb(227,209,120);
  padding: 21px; }
#mireva-notch button.notch-card:disabled { opacity: 1; }
#mireva-notch .notch-card-name { font-size: 16px; font-weight: 600; color: rgba(255,255,255,0.94); }
#mireva-notch .notch-card-description { font-size: 13px; color: rgba(255,255,255,0.66); }
#mireva-notch .notch-card-status { font-size: 11px; }
#mireva-notch .notch-tile { border-radius: 12px; min-width: 42px; min-height: 42px; font-size: 15px; font-weight: 600;
  background: rgba(0,240,158,0.12); border: 1px solid rgba(0,240,158,0.2); color: rgb(0,240,158); }
#mireva-notch .notch-tile.starred { background: rgba(227,209,120,0.12); border-color: rgba(227,209,120,0.2);
  color: rgb(227,209,120); }
#mireva-notch .notch-empty-text { font-size: 14px; }
#mireva-notch button.notch-paging { background: rgba(255,255,255,0.09); border: 1px solid rgba(255,255,255,0.14);
  border-radius: 17px; min-width: 34px; min-height: 34px; color: rgba(255,255,255,0.82); }
)css";

Rect rectOf(const GdkRectangle& r) {
    return {static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(r.width),
            static_cast<double>(r.height)};
}

// The panel's screen in root coordinates, the reference of screen coordinates.
std::optional<Rect> primaryInRoot(GdkDisplay* display) {
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    GdkRectangle geometry{};
    gdk_monitor_get_geometry(monitor, &geometry);
    return rectOf(geometry);
}

bool reducedMotion() {
    gboolean animations = TRUE;
    g_object_get(gtk_settings_get_default(), "gtk-enable-animations", &animations, nullptr);
    return !animations;
}

void setLabel(GtkWidget* label, const std::string& text) {
    if (text != gtk_label_get_text(GTK_LABEL(label))) gtk_label_set_text(GTK_LABEL(label), text.c_str());
}

void setAccessibleName(GtkWidget* widget, const std::string& name) {
    atk_object_set_name(gtk_widget_get_accessible(widget), name.c_str());
}

GtkWidget* iconImage(const char* name, int pixels) {
    GtkWidget* image = gtk_image_new_from_icon_name(name, GTK_ICON_SIZE_BUTTON);
    gtk_image_set_pixel_size(GTK_IMAGE(image), pixels);
    return image;
}

GtkWidget* styledLabel(const char* text, const char* cssClass) {
    GtkWidget* label = gtk_label_new(text);
    if (cssClass) gtk_style_context_add_class(gtk_widget_get_style_context(label), cssClass);
    return label;
}

// A 13-point symbol button, width x 28, whose tooltip and accessible name are name.
GtkWidget* iconButton(const char* icon, int width, const char* name) {
    GtkWidget* button = gtk_button_new();
    gtk_container_add(GTK_CONTAINER(button), iconImage(icon, 13));
    gtk_widget_set_size_request(button, width, 28);
    gtk_widget_set_tooltip_text(button, name);
    setAccessibleName(button, name);
    return button;
}

template <typename F>
void onClicked(GtkWidget* button, F* self, void (*handler)(F*)) {
    g_signal_connect_swapped(button, "clicked", G_CALLBACK(handler), self);
}

void appendPath(cairo_t* cr, const Path& path) {
    for (const PathElement& e : path) {
        switch (e.kind) {
            case PathElement::Kind::MoveTo: cairo_move_to(cr, e.points[0].x, e.points[0].y); break;
            case PathElement::Kind::LineTo: cairo_line_to(cr, e.points[0].x, e.points[0].y); break;
            case PathElement::Kind::CurveTo:
                cairo_curve_to(cr, e.points[0].x, e.points[0].y, e.points[1].x, e.points[1].y, e.points[2].x,
                               e.points[2].y);
                break;
            case PathElement::Kind::Close: cairo_close_path(cr); break;
        }
    }
}

// A filled circle of the given diameter in an sRGB colour (status and update dots).
GtkWidget* colourDot(int diameter, double red, double green, double blue) {
    GtkWidget* dot = gtk_drawing_area_new();
    gtk_widget_set_size_request(dot, diameter, diameter);
    gtk_widget_set_valign(dot, GTK_ALIGN_CENTER);
    auto* colour = new double[3]{red, green, blue};
    g_object_set_data_full(G_OBJECT(dot), "colour", colour, [](gpointer data) { delete[] static_cast<double*>(data); });
    g_signal_connect(dot, "draw", G_CALLBACK(+[](GtkWidget* w, cairo_t* cr, gpointer) -> gboolean {
                         const auto* c = static_cast<const double*>(g_object_get_data(G_OBJECT(w), "colour"));
                         const double radius = gtk_widget_get_allocated_width(w) / 2.0;
                         cairo_arc(cr, radius, gtk_widget_get_allocated_height(w) / 2.0, radius, 0, 2 * G_PI);
                         cairo_set_source_rgb(cr, c[0], c[1], c[2]);
                         cairo_fill(cr);
                         return FALSE;
                     }),
                     nullptr);
    return dot;
}

void roundedRect(cairo_t* cr, const Rect& r, double radius) {
    radius = std::min({radius, r.width / 2, r.height / 2});
    cairo_new_sub_path(cr);
    cairo_arc(cr, r.maxX() - radius, r.minY() + radius, radius, -G_PI / 2, 0);
    cairo_arc(cr, r.maxX() - radius, r.maxY() - radius, radius, 0, G_PI / 2);
    cairo_arc(cr, r.minX() + radius, r.maxY() - radius, radius, G_PI / 2, G_PI);
    cairo_arc(cr, r.minX() + radius, r.minY() + radius, radius, G_PI, 3 * G_PI / 2);
    cairo_close_path(cr);
}

// A card that stands for an app while results are pending: placeholder shapes of its icon, name and text.
GtkWidget* loadingCard() {
    GtkWidget* card = gtk_drawing_area_new();
    g_signal_connect(card, "draw", G_CALLBACK(+[](GtkWidget* w, cairo_t* cr, gpointer) -> gboolean {
                         const auto shapes = loadingCardShapes(gtk_widget_get_allocated_width(w),
                                                               gtk_widget_get_allocated_height(w));
                         for (std::size_t i = 0; i < shapes.size(); ++i) {
                             roundedRect(cr, shapes[i].frame, shapes[i].radius);
                             // The first shape is the card: everything else stays inside it.
                             if (i == 0) cairo_clip_preserve(cr);
                             cairo_set_source_rgba(cr, 1, 1, 1, shapes[i].opacity);
                             cairo_fill(cr);
                         }
                         return FALSE;
                     }),
                     nullptr);
    return card;
}

// The pixels of an A8 mask that hold more than `threshold` of coverage, as a region.
cairo_region_t* regionFromMask(cairo_surface_t* mask, unsigned char threshold) {
    cairo_surface_flush(mask);
    cairo_region_t* region = cairo_region_create();
    const unsigned char* data = cairo_image_surface_get_data(mask);
    const int stride = cairo_image_surface_get_stride(mask);
    const int width = cairo_image_surface_get_width(mask);
    for (int y = 0; y < cairo_image_surface_get_height(mask); ++y) {
        int x = 0;
        while (x < width) {
            while (x < width && data[y * stride + x] <= threshold) ++x;
            const int start = x;
            while (x < width && data[y * stride + x] > threshold) ++x;
            if (x > start) {
                const cairo_rectangle_int_t run{start, y, x - start, 1};
                cairo_region_union_rectangle(region, &run);
            }
        }
    }
    return region;
}

// The outline as a region of whole pixels, for the window's shape and input shape.
cairo_region_t* regionFromPath(const Path& path, int width, int height) {
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
    cairo_t* cr = cairo_create(mask);
    appendPath(cr, path);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_region_t* region = regionFromMask(mask, 127);
    cairo_surface_destroy(mask);
    return region;
}

// Every pixel the composited panel paints: the outline and its shadow (see onDraw), fringes included.
cairo_region_t* drawnFormRegion(const Path& path, double shadowBlur, int width, int height) {
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
    cairo_t* cr = cairo_create(mask);
    appendPath(cr, path);
    cairo_set_line_width(cr, 1);
    cairo_stroke_preserve(cr);
    cairo_fill(cr);
    cairo_translate(cr, 0, 8);
    appendPath(cr, path);
    cairo_set_line_width(cr, shadowBlur + 1);
    cairo_stroke_preserve(cr);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_region_t* region = regionFromMask(mask, 0);
    cairo_surface_destroy(mask);
    return region;
}

std::function<GtkWidget*()>& settingsMenuFactory() {
    static std::function<GtkWidget*()> factory;
    return factory;
}

// The application menu's first submenu (the account menu); none when there is no menu, no item or no submenu,
// and the gear's click does nothing then.
GtkWidget* buildSettingsMenu() {
    if (settingsMenuFactory()) return settingsMenuFactory()();
    GApplication* app = g_application_get_default();
    if (app && GTK_IS_APPLICATION(app)) {
        if (GMenuModel* bar = gtk_application_get_menubar(GTK_APPLICATION(app));
            bar && g_menu_model_get_n_items(bar) > 0) {
            if (GMenuModel* first = g_menu_model_get_item_link(bar, 0, G_MENU_LINK_SUBMENU)) {
                GtkWidget* menu = gtk_menu_new_from_model(first);
                g_object_unref(first);
                return menu;
            }
        }
    }
    return nullptr;
}

class GtkSettingsMenu final : public SettingsMenu {
public:
    explicit GtkSettingsMenu(GtkWidget* menu) : menu_(GTK_WIDGET(g_object_ref_sink(menu))) {}
    // GTK reports the menu's end (deactivate) before it activates the chosen item, and the model drops the
    // menu on that report: the widget goes once the activation has run, or the choice would be lost with it.
    ~GtkSettingsMenu() override {
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer menu) -> gboolean {
                gtk_widget_destroy(GTK_WIDGET(menu));
                return G_SOURCE_REMOVE;
            },
            menu_, g_object_unref);
    }
    void stopTracking() override { gtk_menu_popdown(GTK_MENU(menu_)); }
    GtkWidget* widget() const { return menu_; }

private:
    GtkWidget* menu_;
};

class GtkNotchPanel final : public PanelPlatform {
public:
    GtkNotchPanel() { build(); }
    GtkNotchPanel(const GtkNotchPanel&) = delete;
    GtkNotchPanel& operator=(const GtkNotchPanel&) = delete;

    void attach(NotchController& controller) {
        controller_ = &controller;
        controller.model().observe([this] { scheduleRefresh(); });
        refresh();
    }
    GtkWidget* window() const { return window_; }
    // Until the drawn form is the model's, including the moment before the motion's first frame.
    bool animating() const {
        return expansionTick_ != 0 ||
               (controller_ != nullptr && progress_ != (controller_->model().expanded() ? 1 : 0));
    }

    // ---- PanelPlatform ----
    void setFrame(const Rect& hostFrame) override {
        const auto primary = primaryInRoot(gtk_widget_get_display(window_));
        if (!primary) return;
        rootFrame_ = screenRectFromRoot(hostFrame, *primary);
        const int w = static_cast<int>(std::lround(rootFrame_.width));
        const int h = static_cast<int>(std::lround(rootFrame_.height));
        gtk_widget_set_size_request(window_, w, h);
        gtk_window_resize(GTK_WINDOW(window_), w, h);
        gtk_window_move(GTK_WINDOW(window_), static_cast<int>(std::lround(rootFrame_.x)),
                        static_cast<int>(std::lround(rootFrame_.y)));
        relayout();
    }
    void orderFront() override {
        gtk_widget_show(window_);
        if (GdkWindow* w = gtk_widget_get_window(window_)) gdk_window_raise(w);  // keep-above needs a window manager
        relayout();
    }
    void orderOut() override { gtk_widget_hide(window_); }
    bool isVisible() const override { return gtk_widget_get_visible(window_); }
    // The input shape already lets clicks outside the outline through (see applyInputShape).
    void setIgnoresMouse(bool) override {}
    std::optional<Point> mouseLocation() const override {
        GdkDisplay* display = gtk_widget_get_display(window_);
        const auto primary = primaryInRoot(display);
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        if (!primary || !pointer) return std::nullopt;
        int x = 0;
        int y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        return screenPointFromRoot({static_cast<double>(x), static_cast<double>(y)}, *primary);
    }
    void takeKeyboard() override {
        gtk_window_set_accept_focus(GTK_WINDOW(window_), TRUE);
        gtk_window_set_focus_on_map(GTK_WINDOW(window_), TRUE);
        if (GdkWindow* w = gtk_widget_get_window(window_)) {
            gtk_window_present_with_time(GTK_WINDOW(window_), gdk_x11_get_server_time(w));
        } else {
            gtk_window_present(GTK_WINDOW(window_));
        }
    }
    // X11 gives the keyboard a round trip after it was asked for: the controller hears of it (becameKey).
    bool isKey() const override { return gtk_window_has_toplevel_focus(GTK_WINDOW(window_)); }
    void focusSearchField() override {
        gtk_widget_set_can_focus(search_, TRUE);
        gtk_widget_grab_focus(search_);
    }
    void releaseFocus(bool /*stillShown*/) override {
        gtk_window_set_focus(GTK_WINDOW(window_), nullptr);
        // Without a window manager X gives the keyboard to the window under the pointer: the field must not
        // take keys (or show a caret) unless the panel asked for them.
        gtk_widget_set_can_focus(search_, FALSE);
        gtk_window_set_accept_focus(GTK_WINDOW(window_), FALSE);
        gtk_window_set_focus_on_map(GTK_WINDOW(window_), FALSE);
        if (gtk_window_has_toplevel_focus(GTK_WINDOW(window_))) {
            // Back to the window under the pointer, as it was before the panel took the keyboard; a window
            // manager then gives it to whichever window it chooses.
            GdkDisplay* display = gtk_widget_get_display(window_);
            XSetInputFocus(GDK_DISPLAY_XDISPLAY(display), PointerRoot, RevertToPointerRoot, CurrentTime);
            gdk_display_flush(display);
        }
    }
    void installMonitors() override;
    void removeMonitors() override;
    void cancelAllLaunches() override { mireva_launch_cancel_all(); }

private:
    NotchViewModel& model() { return controller_->model(); }

    void build();
    void buildCollapsed();
    void buildExpanded();
    GtkWidget* buildHeader();
    GtkWidget* buildBody();
    GtkWidget* buildFooter();

    void chooseVisual() {
        GdkScreen* screen = gtk_widget_get_screen(window_);
        GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
        composited_ = gdk_screen_is_composited(screen) && rgba != nullptr;
        gtk_widget_set_visual(window_, composited_ ? rgba : gdk_screen_get_system_visual(screen));
    }

    void scheduleRefresh() {
        if (refreshSource_ != 0) return;
        // Observers hear once per operation; the widgets follow once per main-loop turn.
        refreshSource_ = g_idle_add_full(
            G_PRIORITY_HIGH_IDLE,
            [](gpointer self) -> gboolean {
                static_cast<GtkNotchPanel*>(self)->refreshSource_ = 0;
                static_cast<GtkNotchPanel*>(self)->refresh();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    }
    void refresh();
    void refreshCarousel();
    GtkWidget* buildCard(const CardViewState& card, const CarouselViewState& carousel);
    void scrollToCard(int index, bool animated);
    void buildCardsInView();
    // The range changes while the row is being allocated, when no widget may be added: build after it, before
    // the next frame is drawn.
    void scheduleCardBuild() {
        if (cardBuildSource_ != 0) return;
        cardBuildSource_ = g_idle_add_full(
            G_PRIORITY_HIGH_IDLE,
            [](gpointer self) -> gboolean {
                static_cast<GtkNotchPanel*>(self)->cardBuildSource_ = 0;
                static_cast<GtkNotchPanel*>(self)->buildCardsInView();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    }
    void relayout();
    void applyInputShape();
    // The outline of one of the two forms at rest.
    Path outlinePath(bool expanded) const;
    Rect localPanelRect(bool expanded) const;
    Rect toLocal(const Rect& screenRect) const;
    Path framePath(const ExpansionFrame& frame) const;
    ExpansionFrame currentFrame() const { return expansionFrame(controller_->model().geometry(), progress_); }
    void followExpansion();
    void stopExpansionTick();
    void applyExpansionFrame();
    void applyWindowShape();
    static gboolean onExpansionTick(GtkWidget*, GdkFrameClock* clock, gpointer data);

    static gboolean onDraw(GtkWidget* widget, cairo_t* cr, GtkNotchPanel* self);
    static gboolean onWindowKey(GtkWidget*, GdkEventKey* event, GtkNotchPanel* self);
    static gboolean onSearchKey(GtkWidget*, GdkEventKey* event, GtkNotchPanel* self);
    static gboolean onSearchPress(GtkWidget*, GdkEventButton*, GtkNotchPanel* self);
    static void onSearchChanged(GtkEditable* editable, GtkNotchPanel* self);
    static gboolean onFocusOut(GtkWidget*, GdkEventFocus*, GtkNotchPanel* self);
    static gboolean onExpandedPress(GtkWidget*, GdkEventButton* event, GtkNotchPanel* self);
    static void onSettings(GtkNotchPanel* self);
    static gboolean onXEvents(gint fd, GIOCondition, gpointer self);

    NotchController* controller_ = nullptr;
    GtkWidget* window_ = nullptr;
    GtkWidget* fixed_ = nullptr;
    GtkWidget* collapsed_ = nullptr;
    GtkWidget* markButton_ = nullptr;
    GtkWidget* markArea_ = nullptr;
    GtkWidget* notchSpacer_ = nullptr;
    GtkWidget* expandedClip_ = nullptr;
    GtkWidget* topSpacer_ = nullptr;
    GtkWidget* search_ = nullptr;
    gulong searchChangedHandler_ = 0;
    bool preedit_ = false;
    GtkWidget* favorites_ = nullptr;
    GtkWidget* favoritesCount_ = nullptr;
    GtkWidget* refresh_ = nullptr;
    GtkWidget* settings_ = nullptr;
    GtkWidget* errorBox_ = nullptr;
    GtkWidget* errorText_ = nullptr;
    GtkWidget* tryAgain_ = nullptr;
    GtkWidget* noticeRow_ = nullptr;
    GtkWidget* noticeText_ = nullptr;
    GtkWidget* carouselOverlay_ = nullptr;
    GtkWidget* carouselScroll_ = nullptr;
    GtkWidget* carouselRow_ = nullptr;
    GtkWidget* previous_ = nullptr;
    GtkWidget* next_ = nullptr;
    GtkWidget* updateOffer_ = nullptr;
    GtkWidget* updateText_ = nullptr;
    GtkWidget* restart_ = nullptr;
    GtkWidget* keyHint_ = nullptr;
    GtkWidget* starredOnly_ = nullptr;
    GtkWidget* enterText_ = nullptr;
    GtkWidget* agent_ = nullptr;
    GtkWidget* agentLabel_ = nullptr;

    std::string carouselSignature_;
    // The row's cards as last derived, and one slot per card that holds it once it has come into view.
    CarouselViewState cards_;
    std::vector<GtkWidget*> slots_;
    guint cardBuildSource_ = 0;
    std::vector<std::string> shownIds_;
    int shownSelected_ = -1;
    double cardStride_ = 0;
    int scrollTarget_ = -1;
    guint scrollTick_ = 0;
    double scrollFrom_ = 0;
    gint64 scrollStart_ = 0;

    Rect rootFrame_;
    bool composited_ = false;
    bool shownExpanded_ = false;
    // The drawn form between collapsed (0) and expanded (1): the model switches at once, the outline, its
    // stroke and shadow and the cross-fade follow on the frame clock.
    ExpansionSpring spring_;
    double progress_ = 0;
    guint expansionTick_ = 0;
    guint refreshSource_ = 0;

    Display* xi_ = nullptr;
    int xiOpcode_ = 0;
    guint xiSource_ = 0;
    gulong monitorsChanged_ = 0;
    gulong sizeChanged_ = 0;
};

void GtkNotchPanel::build() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(window_, "mireva-notch");
    gtk_window_set_title(GTK_WINDOW(window_), kPanelTitle);
    gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_DOCK);
    gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
    gtk_window_stick(GTK_WINDOW(window_));
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), TRUE);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(window_), TRUE);
    gtk_window_set_accept_focus(GTK_WINDOW(window_), FALSE);
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), FALSE);
    gtk_widget_set_app_paintable(window_, TRUE);
    GdkScreen* screen = gtk_widget_get_screen(window_);
    chooseVisual();
    g_signal_connect_swapped(screen, "composited-changed", G_CALLBACK(+[](GtkNotchPanel* self) {
                                 // A window's visual is fixed once it exists: make it again with the other one.
                                 const bool shown = gtk_widget_get_visible(self->window_);
                                 gtk_widget_hide(self->window_);
                                 gtk_widget_unrealize(self->window_);
                                 self->chooseVisual();
                                 if (shown) self->orderFront();
                             }),
                             this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(gtk_true), nullptr);  // the panel is never closed
    g_signal_connect(window_, "draw", G_CALLBACK(&GtkNotchPanel::onDraw), this);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(&GtkNotchPanel::onWindowKey), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(&GtkNotchPanel::onFocusOut), this);
    g_signal_connect_swapped(window_, "notify::has-toplevel-focus", G_CALLBACK(+[](GtkNotchPanel* self) {
                                 if (self->controller_ && gtk_window_has_toplevel_focus(GTK_WINDOW(self->window_)))
                                     self->controller_->becameKey();
                             }),
                             this);
    // The pointer crossing or moving over the outline (the input shape) is this application's own event; raw
    // events report only device motion, not a pointer that was warped onto the panel.
    gtk_widget_add_events(window_, GDK_POINTER_MOTION_MASK | GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
    for (const char* signal : {"enter-notify-event", "leave-notify-event", "motion-notify-event"}) {
        g_signal_connect(window_, signal, G_CALLBACK(+[](GtkWidget*, GdkEvent*, GtkNotchPanel* self) -> gboolean {
                             if (self->controller_) self->controller_->updatePointer();
                             return FALSE;
                         }),
                         this);
    }
    g_signal_connect_swapped(window_, "realize", G_CALLBACK(+[](GtkNotchPanel* self) { self->relayout(); }), this);

    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, kPanelCss, -1, nullptr);
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);

    fixed_ = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(window_), fixed_);
    buildExpanded();
    buildCollapsed();
    gtk_widget_show_all(fixed_);
    // The contents are clipped to the outline as it is drawn, so a growing panel reveals them. GTK draws
    // what lies in a child window (a scrolled view's) starting from that window's widget, so each such
    // widget clips too.
    for (GtkWidget* widget :
         {fixed_, gtk_bin_get_child(GTK_BIN(expandedClip_)), gtk_bin_get_child(GTK_BIN(carouselScroll_))}) {
        g_signal_connect(widget, "draw", G_CALLBACK(+[](GtkWidget* w, cairo_t* cr, GtkNotchPanel* self) -> gboolean {
                             if (self->controller_ == nullptr) return FALSE;
                             int x = 0;
                             int y = 0;
                             gtk_widget_translate_coordinates(w, self->window_, 0, 0, &x, &y);
                             cairo_translate(cr, -x, -y);
                             appendPath(cr, self->framePath(self->currentFrame()));
                             cairo_translate(cr, x, y);
                             cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
                             cairo_clip(cr);
                             // Each handler's changes to cr end with it: the widget draws here, inside the clip.
                             GTK_WIDGET_GET_CLASS(w)->draw(w, cr);
                             return TRUE;
                         }),
                         this);
    }
}

void GtkNotchPanel::buildCollapsed() {
    collapsed_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    markButton_ = gtk_button_new();
    gtk_button_set_relief(GTK_BUTTON(markButton_), GTK_RELIEF_NONE);
    gtk_widget_set_can_focus(markButton_, FALSE);
    setAccessibleName(markButton_, "Mireva Fennelwick launcher");
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    markArea_ = gtk_drawing_area_new();
    gtk_widget_set_halign(markArea_, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(markArea_, GTK_ALIGN_CENTER);
    g_signal_connect(markArea_, "draw", G_CALLBACK(+[](GtkWidget* area, cairo_t* cr, gpointer) -> gboolean {
                         drawMirevaMark(cr, gtk_widget_get_allocated_width(area), gtk_widget_get_allocated_height(area),
                                        gtk_widget_get_scale_factor(area));
                         return FALSE;
                     }),
                     nullptr);
    notchSpacer_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_box_pack_start(GTK_BOX(row), markArea_, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(row), notchSpacer_, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(markButton_), row);
    gtk_box_pack_start(GTK_BOX(collapsed_), markButton_, TRUE, TRUE, 0);
    onClicked<GtkNotchPanel>(markButton_, this, [](GtkNotchPanel* self) { self->model().beginEditing(); });
    gtk_fixed_put(GTK_FIXED(fixed_), collapsed_, 0, 0);
}

void GtkNotchPanel::buildExpanded() {
    // The scrolled window only clips: the content keeps the panel's size even when its children would like
    // more height (a notice on a short work area), instead of growing the window.
    expandedClip_ = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(expandedClip_), GTK_POLICY_EXTERNAL, GTK_POLICY_EXTERNAL);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(expandedClip_), GTK_SHADOW_NONE);
    GtkWidget* events = gtk_event_box_new();
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(events), FALSE);
    g_signal_connect(events, "button-press-event", G_CALLBACK(&GtkNotchPanel::onExpandedPress), this);
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    topSpacer_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(column), topSpacer_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), buildHeader(), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), buildBody(), TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(column), buildFooter(), FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(events), column);
    gtk_container_add(GTK_CONTAINER(expandedClip_), events);
    gtk_fixed_put(GTK_FIXED(fixed_), expandedClip_, 0, 0);
}

GtkWidget* GtkNotchPanel::buildHeader() {
    GtkWidget* header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    g_object_set(header, "margin-start", 28, "margin-end", 28, "margin-bottom", 15, nullptr);
    GtkWidget* icon = iconImage("edit-find-symbolic", 17);
    gtk_widget_set_size_request(icon, 20, 24);
    gtk_box_pack_start(GTK_BOX(header), icon, FALSE, FALSE, 0);

    search_ = gtk_entry_new();
    gtk_entry_set_placeholder_text(GTK_ENTRY(search_), "Search Fennelwicks");
    gtk_entry_set_has_frame(GTK_ENTRY(search_), FALSE);
    gtk_widget_set_size_request(search_, 40, 30);
    gtk_widget_set_can_focus(search_, FALSE);  // until focusSearch
    setAccessibleName(search_, "Search Fennelwicks");
    searchChangedHandler_ = g_signal_connect(search_, "changed", G_CALLBACK(&GtkNotchPanel::onSearchChanged), this);
    g_signal_connect(search_, "key-press-event", G_CALLBACK(&GtkNotchPanel::onSearchKey), this);
    g_signal_connect(search_, "button-press-event", G_CALLBACK(&GtkNotchPanel::onSearchPress), this);
    g_signal_connect(search_, "preedit-changed", G_CALLBACK(+[](GtkEntry*, gchar* text, GtkNotchPanel* self) {
                         self->preedit_ = text != nullptr && text[0] != '\0';
                     }),
                     this);
    gtk_box_pack_start(GTK_BOX(header), search_, TRUE, TRUE, 0);

    favorites_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 7);
    GtkWidget* star = iconImage("starred-symbolic", 10);
    gtk_style_context_add_class(gtk_widget_get_style_context(star), "notch-star");
    gtk_box_pack_start(GTK_BOX(favorites_), star, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(favorites_), gtk_label_new("Favorites"), FALSE, FALSE, 0);
    favoritesCount_ = styledLabel("0/0", "notch-count");
    gtk_box_pack_start(GTK_BOX(favorites_), favoritesCount_, FALSE, FALSE, 0);
    gtk_widget_set_no_show_all(favorites_, FALSE);
    gtk_box_pack_start(GTK_BOX(header), favorites_, FALSE, FALSE, 0);

    refresh_ = iconButton("view-refresh-symbolic", 24, "Refresh Fennelwicks");
    onClicked<GtkNotchPanel>(refresh_, this, [](GtkNotchPanel* self) { self->model().refreshFromHeader(); });
    gtk_box_pack_start(GTK_BOX(header), refresh_, FALSE, FALSE, 0);

    settings_ = iconButton("emblem-system-symbolic", 28, "Settings");
    onClicked<GtkNotchPanel>(settings_, this, &GtkNotchPanel::onSettings);
    gtk_box_pack_start(GTK_BOX(header), settings_, FALSE, FALSE, 0);
    return header;
}

GtkWidget* GtkNotchPanel::buildBody() {
    GtkWidget* body = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);

    errorBox_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 14);
    g_object_set(errorBox_, "margin", 30, nullptr);
    gtk_widget_set_valign(errorBox_, GTK_ALIGN_CENTER);
    gtk_box_pack_start(GTK_BOX(errorBox_), iconImage("emblem-important-symbolic", 24), FALSE, FALSE, 0);
    errorText_ = styledLabel("", "notch-error-text");
    gtk_label_set_justify(GTK_LABEL(errorText_), GTK_JUSTIFY_CENTER);
    gtk_label_set_line_wrap(GTK_LABEL(errorText_), TRUE);
    gtk_label_set_lines(GTK_LABEL(errorText_), 5);
    gtk_label_set_ellipsize(GTK_LABEL(errorText_), PANGO_ELLIPSIZE_END);
    gtk_label_set_selectable(GTK_LABEL(errorText_), TRUE);
    gtk_box_pack_start(GTK_BOX(errorBox_), errorText_, FALSE, FALSE, 0);
    tryAgain_ = gtk_button_new_with_label("Try again");
    gtk_style_context_add_class(gtk_widget_get_style_context(tryAgain_), "notch-filled");
    gtk_style_context_add_class(gtk_widget_get_style_context(tryAgain_), "notch-try-again");
    gtk_widget_set_halign(tryAgain_, GTK_ALIGN_CENTER);
    onClicked<GtkNotchPanel>(tryAgain_, this, [](GtkNotchPanel* self) { self->model().refreshAfterError(); });
    gtk_box_pack_start(GTK_BOX(errorBox_), tryAgain_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(body), errorBox_, TRUE, TRUE, 0);

    noticeRow_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    gtk_style_context_add_class(gtk_widget_get_style_context(noticeRow_), "notch-notice");
    g_object_set(noticeRow_, "margin-start", 28, "margin-end", 28, "margin-bottom", 8, nullptr);
    GtkWidget* noticeIcon = iconImage("emblem-important-symbolic", 16);
    gtk_style_context_add_class(gtk_widget_get_style_context(noticeIcon), "notch-notice-icon");
    gtk_widget_set_valign(noticeIcon, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(noticeRow_), noticeIcon, FALSE, FALSE, 0);
    noticeText_ = styledLabel("", "notch-notice-text");
    gtk_label_set_line_wrap(GTK_LABEL(noticeText_), TRUE);
    gtk_label_set_lines(GTK_LABEL(noticeText_), 2);
    gtk_label_set_ellipsize(GTK_LABEL(noticeText_), PANGO_ELLIPSIZE_END);
    gtk_label_set_xalign(GTK_LABEL(noticeText_), 0);
    gtk_box_pack_start(GTK_BOX(noticeRow_), noticeText_, TRUE, TRUE, 0);
    GtkWidget* dismiss = gtk_button_new();
    gtk_container_add(GTK_CONTAINER(dismiss), iconImage("window-close-symbolic", 12));
    setAccessibleName(dismiss, "Dismiss notice");
    gtk_widget_set_tooltip_text(dismiss, "Dismiss notice");
    gtk_widget_set_valign(dismiss, GTK_ALIGN_START);
    onClicked<GtkNotchPanel>(dismiss, this, [](GtkNotchPanel* self) { self->model().dismissNotice(); });
    gtk_box_pack_start(GTK_BOX(noticeRow_), dismiss, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(body), noticeRow_, FALSE, FALSE, 0);

    carouselOverlay_ = gtk_overlay_new();
    carouselScroll_ = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(carouselScroll_), GTK_POLICY_EXTERNAL, GTK_POLICY_EXTERNAL);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(carouselScroll_), GTK_SHADOW_NONE);
    carouselRow_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, static_cast<int>(kCardGap));
    gtk_widget_set_valign(carouselRow_, GTK_ALIGN_CENTER);
    g_object_set(carouselRow_, "margin-top", 4, "margin-bottom", 4, nullptr);
    gtk_container_add(GTK_CONTAINER(carouselScroll_), carouselRow_);
    // A new list is allocated a turn later: the pending scroll target is applied once the range is known.
    GtkAdjustment* scroll = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(carouselScroll_));
    g_signal_connect_swapped(scroll, "changed", G_CALLBACK(+[](GtkNotchPanel* self) {
                                 if (self->scrollTarget_ >= 0 && self->scrollTick_ == 0)
                                     self->scrollToCard(self->scrollTarget_, false);
                                 self->scheduleCardBuild();
                             }),
                             this);
    g_signal_connect_swapped(scroll, "value-changed",
                             G_CALLBACK(+[](GtkNotchPanel* self) { self->scheduleCardBuild(); }), this);
    gtk_container_add(GTK_CONTAINER(carouselOverlay_), carouselScroll_);
    for (const int step : {-1, +1}) {
        GtkWidget* button = gtk_button_new();
        gtk_container_add(GTK_CONTAINER(button), iconImage(step < 0 ? "pan-start-symbolic" : "pan-end-symbolic", 14));
        gtk_style_context_add_class(gtk_widget_get_style_context(button), "notch-paging");
        const char* name = step < 0 ? "Previous Fennelwick" : "Next Fennelwick";
        setAccessibleName(button, name);
        gtk_widget_set_tooltip_text(button, name);
        gtk_widget_set_halign(button, step < 0 ? GTK_ALIGN_START : GTK_ALIGN_END);
        gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
        g_object_set(button, step < 0 ? "margin-start" : "margin-end", 22, nullptr);
        gtk_widget_set_can_focus(button, FALSE);
        g_object_set_data(G_OBJECT(button), "step", GINT_TO_POINTER(step));
        g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkWidget* b, GtkNotchPanel* self) {
                             self->model().moveSelection(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(b), "step")));
                             self->model().beginEditingIfIdle();
                         }),
                         this);
        gtk_overlay_add_overlay(GTK_OVERLAY(carouselOverlay_), button);
        (step < 0 ? previous_ : next_) = button;
    }
    // Cards fade out over the outer 6 % at each side.
    g_signal_connect(carouselOverlay_, "draw",
                     G_CALLBACK(+[](GtkWidget* widget, cairo_t* cr, GtkNotchPanel*) -> gboolean {
                         const double w = gtk_widget_get_allocated_width(widget);
                         cairo_push_group(cr);
                         GTK_WIDGET_GET_CLASS(widget)->draw(widget, cr);
                         cairo_pop_group_to_source(cr);
                         cairo_pattern_t* fade = cairo_pattern_create_linear(0, 0, w, 0);
                         cairo_pattern_add_color_stop_rgba(fade, 0, 0, 0, 0, 0);
                         cairo_pattern_add_color_stop_rgba(fade, 0.06, 0, 0, 0, 1);
                         cairo_pattern_add_color_stop_rgba(fade, 0.94, 0, 0, 0, 1);
                         cairo_pattern_add_color_stop_rgba(fade, 1, 0, 0, 0, 0);
                         cairo_mask(cr, fade);
                         cairo_pattern_destroy(fade);
                         return TRUE;
                     }),
                     this);
    gtk_box_pack_start(GTK_BOX(body), carouselOverlay_, TRUE, TRUE, 0);
    return body;
}

GtkWidget* GtkNotchPanel::buildFooter() {
    GtkWidget* footer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    g_object_set(footer, "margin-start", 28, "margin-end", 28, "margin-top", 12, "margin-bottom", 10, nullptr);

    updateOffer_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    GtkWidget* dot = colourDot(6, 0, 0.94, 0.62);
    g_object_set(dot, "margin-end", 2, nullptr);
    gtk_box_pack_start(GTK_BOX(updateOffer_), dot, FALSE, FALSE, 0);
    updateText_ = gtk_label_new("");
    gtk_box_pack_start(GTK_BOX(updateOffer_), updateText_, FALSE, FALSE, 0);
    restart_ = gtk_button_new_with_label("Restart to Update");
    gtk_style_context_add_class(gtk_widget_get_style_context(restart_), "notch-restart");
    onClicked<GtkNotchPanel>(restart_, this, [](GtkNotchPanel* self) {
        if (!self->model().busyOrLaunching()) {
            if (const auto restart = self->model().restartForUpdate()) restart();
        }
    });
    gtk_box_pack_start(GTK_BOX(updateOffer_), restart_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(updateOffer_), gtk_label_new("\u00b7"), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(footer), updateOffer_, FALSE, FALSE, 0);
    keyHint_ = gtk_label_new("");
    gtk_box_pack_start(GTK_BOX(footer), keyHint_, FALSE, FALSE, 0);

    GtkWidget* close = gtk_button_new_with_label("esc close");
    setAccessibleName(close, "Collapse launcher");
    gtk_widget_set_can_focus(close, FALSE);
    onClicked<GtkNotchPanel>(close, this, [](GtkNotchPanel* self) { self->model().collapse(); });
    gtk_box_pack_start(GTK_BOX(footer), close, FALSE, FALSE, 0);

    gtk_box_pack_start(GTK_BOX(footer), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), TRUE, TRUE, 0);
    starredOnly_ = gtk_label_new("Starred only \u00b7 ");
    gtk_box_pack_start(GTK_BOX(footer), starredOnly_, FALSE, FALSE, 0);
    enterText_ = gtk_label_new("");
    gtk_box_pack_start(GTK_BOX(footer), enterText_, FALSE, FALSE, 0);

    agent_ = gtk_button_new();
    gtk_style_context_add_class(gtk_widget_get_style_context(agent_), "notch-filled");
    // Dimmed by the widget's own opacity alone (0.45 when unavailable): the disabled rule above would
    // multiply with it.
    gtk_style_context_add_class(gtk_widget_get_style_context(agent_), "notch-agent");
    gtk_widget_set_can_focus(agent_, FALSE);
    g_object_set(agent_, "margin-start", 12, nullptr);
    GtkWidget* agentRow = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_box_pack_start(GTK_BOX(agentRow), iconImage("user-available-symbolic", 12), FALSE, FALSE, 0);
    agentLabel_ = gtk_label_new("Ask Mireva");
    gtk_box_pack_start(GTK_BOX(agentRow), agentLabel_, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(agent_), agentRow);
    onClicked<GtkNotchPanel>(agent_, this, [](GtkNotchPanel* self) { self->model().askAgent(); });
    gtk_box_pack_start(GTK_BOX(footer), agent_, FALSE, FALSE, 0);
    return footer;
}

// ---- following the model ----

void GtkNotchPanel::refresh() {
    if (!controller_) return;
    NotchViewModel& m = model();
    const SurfaceViewState s = deriveSurface(m);

    gtk_widget_set_size_request(topSpacer_, -1, static_cast<int>(s.topSpacer));
    // The model's text goes into the field without counting as typing.
    const std::string shown = gtk_entry_get_text(GTK_ENTRY(search_));
    if (shown != m.search()) {
        g_signal_handler_block(search_, searchChangedHandler_);
        gtk_entry_set_text(GTK_ENTRY(search_), m.search().c_str());
        g_signal_handler_unblock(search_, searchChangedHandler_);
    }
    gtk_widget_set_sensitive(search_, !m.busyOrLaunching());
    gtk_widget_set_visible(favorites_, s.favoritesShown);
    setLabel(favoritesCount_, s.favoritesCount);
    gtk_widget_set_sensitive(refresh_, s.refreshEnabled);
    gtk_widget_set_sensitive(settings_, m.expanded() && !m.busyOrLaunching());

    gtk_widget_set_visible(errorBox_, s.body == SurfaceViewState::Body::Error);
    setLabel(errorText_, s.errorText);
    gtk_widget_set_sensitive(tryAgain_, s.tryAgainEnabled);
    gtk_widget_set_visible(noticeRow_, s.body == SurfaceViewState::Body::NoticeAndCarousel);
    setLabel(noticeText_, s.noticeText);
    gtk_widget_set_tooltip_text(noticeText_, s.noticeText.c_str());
    gtk_widget_set_visible(carouselOverlay_, s.body != SurfaceViewState::Body::Error);

    gtk_widget_set_visible(updateOffer_, s.updateOfferShown);
    gtk_widget_set_visible(keyHint_, !s.updateOfferShown);
    setLabel(updateText_, s.updateText);
    setAccessibleName(restart_, s.restartAccessibleName);
    gtk_widget_set_tooltip_text(restart_, s.restartTooltip.c_str());
    gtk_widget_set_sensitive(restart_, s.restartEnabled);
    setLabel(keyHint_, s.keyHint);
    gtk_widget_set_visible(starredOnly_, s.starredOnly);
    setLabel(enterText_, s.enterText);
    setLabel(agentLabel_, s.agentLabel);
    setAccessibleName(agent_, s.agentAccessibleName);
    gtk_widget_set_tooltip_text(agent_, s.agentTooltip.c_str());
    gtk_widget_set_sensitive(agent_, s.agentEnabled);
    gtk_widget_set_opacity(agent_, s.agentOpacity);

    refreshCarousel();
    if (shownExpanded_ != m.expanded()) relayout();
    gtk_widget_queue_draw(window_);
}

GtkWidget* GtkNotchPanel::buildCard(const CardViewState& card, const CarouselViewState& carousel) {
    GtkWidget* button = gtk_button_new();
    GtkStyleContext* style = gtk_widget_get_style_context(button);
    gtk_style_context_add_class(style, "notch-card");
    if (card.selected) gtk_style_context_add_class(style, "selected");
    gtk_widget_set_can_focus(button, FALSE);
    gtk_widget_set_size_request(button, static_cast<int>(carousel.cardWidth), static_cast<int>(carousel.cardHeight));
    gtk_widget_set_sensitive(button, card.enabled);
    gtk_widget_set_opacity(button, card.opacity);
    setAccessibleName(button, card.accessibleName);
    atk_object_set_description(gtk_widget_get_accessible(button), card.hint.c_str());
    gtk_widget_set_tooltip_text(button, card.tooltip.c_str());
    g_object_set_data_full(G_OBJECT(button), "app-id", g_strdup(card.id.c_str()), g_free);
    g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkWidget* b, GtkNotchPanel* self) {
                         const std::string id = static_cast<const char*>(g_object_get_data(G_OBJECT(b), "app-id"));
                         for (const NotchApp& app : self->model().visibleApps()) {
                             if (app.id == id) {
                                 self->model().launchApp(app);
                                 return;
                             }
                         }
                     }),
                     this);

    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, static_cast<int>(carousel.cardSpacing));
    GtkWidget* top = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 13);
    GtkWidget* tile = gtk_label_new(card.launching ? "" : card.tileText.c_str());
    gtk_style_context_add_class(gtk_widget_get_style_context(tile), "notch-tile");
    if (card.starred) gtk_style_context_add_class(gtk_widget_get_style_context(tile), "starred");
    gtk_widget_set_size_request(tile, 42, 42);
    gtk_widget_set_valign(tile, GTK_ALIGN_START);
    if (card.launching) {
        g_signal_connect_after(tile, "draw", G_CALLBACK(+[](GtkWidget* w, cairo_t* cr, gpointer starred) -> gboolean {
                                   const double x = (gtk_widget_get_allocated_width(w) - 17) / 2.0;
                                   const double y = (gtk_widget_get_allocated_height(w) - 17) / 2.0;
                                   cairo_rectangle(cr, x, y, 17, 17);
                                   if (starred) {
                                       cairo_set_source_rgba(cr, 0.89, 0.82, 0.47, 0.4);
                                   } else {
                                       cairo_set_source_rgba(cr, 0, 0.94, 0.62, 0.4);
                                   }
                                   cairo_fill(cr);
                                   return FALSE;
                               }),
                               GINT_TO_POINTER(card.starred ? 1 : 0));
    }
    gtk_box_pack_start(GTK_BOX(top), tile, FALSE, FALSE, 0);
    GtkWidget* names = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    GtkWidget* name = styledLabel(card.name.c_str(), "notch-card-name");
    gtk_label_set_ellipsize(GTK_LABEL(name), PANGO_ELLIPSIZE_END);
    gtk_label_set_xalign(GTK_LABEL(name), 0);
    GtkWidget* workspace = gtk_label_new(card.workspace.c_str());
    gtk_label_set_ellipsize(GTK_LABEL(workspace), PANGO_ELLIPSIZE_END);
    gtk_label_set_xalign(GTK_LABEL(workspace), 0);
    gtk_box_pack_start(GTK_BOX(names), name, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(names), workspace, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(top), names, TRUE, TRUE, 0);
    if (card.starred) {
        GtkWidget* star = iconImage("starred-symbolic", 11);
        gtk_style_context_add_class(gtk_widget_get_style_context(star), "notch-star");
        gtk_widget_set_valign(star, GTK_ALIGN_START);
        gtk_box_pack_start(GTK_BOX(top), star, FALSE, FALSE, 0);
    }
    gtk_box_pack_start(GTK_BOX(column), top, FALSE, FALSE, 0);
    if (card.description) {
        GtkWidget* description = styledLabel(card.description->c_str(), "notch-card-description");
        gtk_label_set_line_wrap(GTK_LABEL(description), TRUE);
        gtk_label_set_lines(GTK_LABEL(description), 2);
        gtk_label_set_ellipsize(GTK_LABEL(description), PANGO_ELLIPSIZE_END);
        gtk_label_set_max_width_chars(GTK_LABEL(description), 1);
        gtk_label_set_xalign(GTK_LABEL(description), 0);
        gtk_box_pack_start(GTK_BOX(column), description, FALSE, FALSE, 0);
    }
    GtkWidget* status = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 7);
    if (card.statusIsOpen) {
        GtkWidget* dot = colourDot(5, 0.89, 0.82, 0.47);
        gtk_box_pack_start(GTK_BOX(status), dot, FALSE, FALSE, 0);
    } else {
        gtk_box_pack_start(GTK_BOX(status), iconImage("emblem-important-symbolic", 11), FALSE, FALSE, 0);
    }
    GtkWidget* statusText = styledLabel(card.statusText.c_str(), "notch-card-status");
    gtk_label_set_ellipsize(GTK_LABEL(statusText), PANGO_ELLIPSIZE_END);
    gtk_box_pack_start(GTK_BOX(status), statusText, FALSE, FALSE, 0);
    gtk_widget_set_opacity(status, card.statusShown ? 1 : 0);
    gtk_box_pack_end(GTK_BOX(column), status, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(button), column);
    return button;
}

void GtkNotchPanel::refreshCarousel() {
    NotchViewModel& m = model();
    const CarouselViewState c = deriveCarousel(m);
    gtk_widget_set_visible(previous_, c.pagingShown);
    gtk_widget_set_visible(next_, c.pagingShown);
    gtk_widget_set_sensitive(previous_, c.pagingEnabled);
    gtk_widget_set_sensitive(next_, c.pagingEnabled);
    g_object_set(carouselRow_, "margin-start", static_cast<int>(c.padding), "margin-end", static_cast<int>(c.padding),
                 nullptr);
    cardStride_ = c.cardWidth + kCardGap;

    // The row is rebuilt only when what it shows changed, so a click never loses its button mid-press.
    std::string signature = std::to_string(static_cast<int>(c.mode)) + "|" + std::to_string(c.cardWidth) + "x" +
                            std::to_string(c.cardHeight) + "|" + c.emptyText;
    std::vector<std::string> ids;
    for (const CardViewState& card : c.cards) {
        ids.push_back(card.id);
        signature += "|" + card.id + "\x1f" + card.name + "\x1f" + card.workspace + "\x1f" +
                     card.description.value_or("") + "\x1f" + card.statusText + "\x1f" + card.tileText +
                     (card.selected ? "S" : "") + (card.enabled ? "E" : "") + (card.launching ? "L" : "") +
                     (card.starred ? "*" : "");
    }
    if (signature != carouselSignature_) {
        carouselSignature_ = signature;
        slots_.clear();
        cards_ = c;
        GList* children = gtk_container_get_children(GTK_CONTAINER(carouselRow_));
        for (GList* item = children; item != nullptr; item = item->next) gtk_widget_destroy(GTK_WIDGET(item->data));
        g_list_free(children);
        if (c.mode == CarouselViewState::Mode::Loading) {
            setAccessibleName(carouselRow_, "Loading Fennelwicks");
            for (int i = 0; i < 3; ++i) {
                GtkWidget* card = loadingCard();
                gtk_widget_set_size_request(card, static_cast<int>(c.cardWidth), static_cast<int>(c.cardHeight));
                gtk_box_pack_start(GTK_BOX(carouselRow_), card, FALSE, FALSE, 0);
            }
        } else if (c.mode == CarouselViewState::Mode::Empty) {
            setAccessibleName(carouselRow_, "");
            GtkWidget* empty = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
            gtk_widget_set_size_request(empty, static_cast<int>(c.cardWidth), static_cast<int>(c.cardHeight));
            gtk_widget_set_valign(empty, GTK_ALIGN_CENTER);
            GtkWidget* icon = iconImage("view-app-grid-symbolic", 24);
            gtk_widget_set_opacity(icon, 0.6);
            gtk_box_pack_start(GTK_BOX(empty), icon, TRUE, TRUE, 0);
            gtk_box_pack_start(GTK_BOX(empty), styledLabel(c.emptyText.c_str(), "notch-empty-text"), TRUE, TRUE, 0);
            gtk_box_pack_start(GTK_BOX(carouselRow_), empty, FALSE, FALSE, 0);
        } else {
            setAccessibleName(carouselRow_, "");
            // A slot of the card's size per app; the card itself is built once its slot comes into view.
            for (std::size_t i = 0; i < c.cards.size(); ++i) {
                GtkWidget* slot = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
                gtk_widget_set_size_request(slot, static_cast<int>(c.cardWidth), static_cast<int>(c.cardHeight));
                gtk_box_pack_start(GTK_BOX(carouselRow_), slot, FALSE, FALSE, 0);
                slots_.push_back(slot);
            }
        }
        gtk_widget_show_all(carouselRow_);
    }

    const int selected = c.mode == CarouselViewState::Mode::Apps ? m.selected() : -1;
    for (const ScrollStep& step : scrollSteps(shownSelected_, selected, shownIds_, ids)) {
        scrollToCard(step.index, step.animated && !reducedMotion());
    }
    shownIds_ = std::move(ids);
    shownSelected_ = selected;
    buildCardsInView();
}

void GtkNotchPanel::buildCardsInView() {
    if (slots_.empty()) return;
    GtkAdjustment* adjustment = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(carouselScroll_));
    double view = gtk_adjustment_get_page_size(adjustment);
    // Before the first allocation the view is as wide as the expanded panel will make it.
    if (view <= 0) view = controller_->model().geometry().expandedSize.width;
    const CardRange range = cardsInView(gtk_adjustment_get_value(adjustment), view, cards_.padding, cards_.cardWidth,
                                        static_cast<int>(slots_.size()), 1);
    for (int i = range.first; i < range.end; ++i) {
        GtkWidget* slot = slots_[static_cast<std::size_t>(i)];
        GList* children = gtk_container_get_children(GTK_CONTAINER(slot));
        const bool built = children != nullptr;
        g_list_free(children);
        if (built) continue;
        GtkWidget* card = buildCard(cards_.cards[static_cast<std::size_t>(i)], cards_);
        gtk_box_pack_start(GTK_BOX(slot), card, TRUE, TRUE, 0);
        gtk_widget_show_all(card);
    }
}

void GtkNotchPanel::scrollToCard(int index, bool animated) {
    scrollTarget_ = index;
    GtkAdjustment* adjustment = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(carouselScroll_));
    if (scrollTick_ != 0) {
        gtk_widget_remove_tick_callback(carouselScroll_, scrollTick_);
        scrollTick_ = 0;
    }
    const double target = index * cardStride_;
    if (!animated) {
        gtk_adjustment_set_value(adjustment, target);
        return;
    }
    scrollFrom_ = gtk_adjustment_get_value(adjustment);
    scrollStart_ = g_get_monotonic_time();
    scrollTick_ = gtk_widget_add_tick_callback(
        carouselScroll_,
        [](GtkWidget* widget, GdkFrameClock*, gpointer data) -> gboolean {
            auto* self = static_cast<GtkNotchPanel*>(data);
            const double t = std::min(1.0, (g_get_monotonic_time() - self->scrollStart_) / 220000.0);
            const double eased = 1 - (1 - t) * (1 - t) * (1 - t);
            const double to = self->scrollTarget_ * self->cardStride_;
            gtk_adjustment_set_value(gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(widget)),
                                     self->scrollFrom_ + (to - self->scrollFrom_) * eased);
            if (t < 1) return G_SOURCE_CONTINUE;
            self->scrollTick_ = 0;
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

// ---- geometry, shape and drawing ----

Rect GtkNotchPanel::localPanelRect(bool expanded) const {
    return toLocal(controller_->model().geometry().panelRect(expanded));
}

Rect GtkNotchPanel::toLocal(const Rect& rect) const {
    const Rect host = controller_->model().geometry().hostFrame;
    // Screen y grows upward; the window's own coordinates grow downward from its top edge.
    return {rect.x - host.x, host.maxY() - rect.maxY(), rect.width, rect.height};
}

Path GtkNotchPanel::framePath(const ExpansionFrame& frame) const {
    Rect inner = toLocal(frame.rect);
    if (frame.outline.attached) {
        // The flared top corners fill the horizontal padding.
        inner.x += frame.outline.topRadius;
        inner.width -= 2 * frame.outline.topRadius;
    }
    return notchPath(frame.outline.attached, inner, frame.outline.topRadius, frame.outline.bottomRadius);
}

Path GtkNotchPanel::outlinePath(bool expanded) const {
    return framePath(expansionFrame(controller_->model().geometry(), expanded ? 1 : 0));
}

void GtkNotchPanel::relayout() {
    if (!controller_) return;
    const NotchViewModel& m = controller_->model();
    const NotchGeometry& geometry = m.geometry();
    shownExpanded_ = m.expanded();
    // Whichever change of the window comes first after the model's (focus, a frame, a refresh) starts the motion.
    if (spring_.target() != (m.expanded() ? 1 : 0)) followExpansion();
    const Rect expandedRect = localPanelRect(true);
    const Rect collapsedRect = localPanelRect(false);
    const NotchOutline expandedOutline = geometry.outline(true);
    const double padding = expandedOutline.attached ? expandedOutline.topRadius : 0;
    gtk_widget_set_size_request(expandedClip_, static_cast<int>(expandedRect.width - 2 * padding),
                                static_cast<int>(expandedRect.height));
    gtk_fixed_move(GTK_FIXED(fixed_), expandedClip_, static_cast<int>(expandedRect.x + padding),
                   static_cast<int>(expandedRect.y));
    gtk_widget_set_size_request(collapsed_, static_cast<int>(collapsedRect.width),
                                static_cast<int>(collapsedRect.height));
    gtk_fixed_move(GTK_FIXED(fixed_), collapsed_, static_cast<int>(collapsedRect.x), static_cast<int>(collapsedRect.y));
    if (geometry.hasNotch) {
        // 40 points of mark, the camera housing, 40 empty points.
        gtk_widget_set_size_request(markArea_, 16, 16);
        gtk_widget_set_size_request(notchSpacer_, static_cast<int>(geometry.cameraWidth + 40), -1);
    } else {
        gtk_widget_set_size_request(markArea_, 20, 20);
        gtk_widget_set_size_request(notchSpacer_, 0, -1);
    }
    applyExpansionFrame();
    applyInputShape();
}

void GtkNotchPanel::applyWindowShape() {
    if (gtk_widget_get_window(window_) == nullptr || rootFrame_.width <= 0) return;
    const ExpansionFrame frame = currentFrame();
    const int width = static_cast<int>(std::lround(rootFrame_.width));
    const int height = static_cast<int>(std::lround(rootFrame_.height));
    // Composited, the window is shaped to what it paints, so that a compositing window manager draws no shadow or
    // outline of its own around the clear rest of the host frame (xfwm4 does, for as long as the window is up).
    cairo_region_t* region = composited_ ? drawnFormRegion(framePath(frame), frame.shadowBlur, width, height)
                                         : regionFromPath(framePath(frame), width, height);
    gtk_widget_shape_combine_region(window_, region);
    cairo_region_destroy(region);
}

// The cross-fade and the window's shape at the current progress. The content that is going away still shows
// while it fades, but clicks reach only the one the model shows: the input shape is the model's outline.
void GtkNotchPanel::applyExpansionFrame() {
    if (!controller_) return;
    const ExpansionFrame frame = currentFrame();
    const bool expanded = controller_->model().expanded();
    gtk_widget_set_opacity(expandedClip_, frame.expandedOpacity);
    gtk_widget_set_opacity(collapsed_, frame.collapsedOpacity);
    gtk_widget_set_child_visible(expandedClip_, expanded || frame.expandedOpacity > 0);
    gtk_widget_set_child_visible(collapsed_, !expanded || frame.collapsedOpacity > 0);
    applyWindowShape();
    gtk_widget_queue_draw(window_);
}

void GtkNotchPanel::stopExpansionTick() {
    if (expansionTick_ != 0) gtk_widget_remove_tick_callback(window_, expansionTick_);
    expansionTick_ = 0;
}

void GtkNotchPanel::followExpansion() {
    const NotchViewModel& m = controller_->model();
    const double target = m.expanded() ? 1 : 0;
    GdkFrameClock* clock = gtk_widget_get_frame_clock(window_);
    const auto& animation = m.expansionAnimation();
    if (!animation || clock == nullptr || !gtk_widget_get_mapped(window_)) {
        // Reduced motion, a hide, or nothing on screen to animate.
        stopExpansionTick();
        spring_.jump(target);
        progress_ = target;
        return;
    }
    spring_.animate(static_cast<double>(gdk_frame_clock_get_frame_time(clock)) / G_USEC_PER_SEC, target, *animation);
    if (expansionTick_ == 0) {
        expansionTick_ = gtk_widget_add_tick_callback(window_, &GtkNotchPanel::onExpansionTick, this, nullptr);
    }
}

gboolean GtkNotchPanel::onExpansionTick(GtkWidget*, GdkFrameClock* clock, gpointer data) {
    auto* self = static_cast<GtkNotchPanel*>(data);
    const double now = static_cast<double>(gdk_frame_clock_get_frame_time(clock)) / G_USEC_PER_SEC;
    self->progress_ = self->spring_.value(now);
    const bool done = self->spring_.settled(now);
    if (done) self->expansionTick_ = 0;
    self->applyExpansionFrame();
    return done ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

void GtkNotchPanel::applyInputShape() {
    if (gtk_widget_get_window(window_) == nullptr || rootFrame_.width <= 0 || !controller_) return;
    // The input shape is the outline itself, whatever the pointer tracking says: an X server routes a click
    // by the shape in force when it arrives, and a pointer that jumps onto the panel and clicks at once would
    // otherwise click through before the tracking caught up. Outside the outline clicks reach the windows
    // below either way.
    const bool expanded = controller_->model().expanded();
    cairo_region_t* region = regionFromPath(outlinePath(expanded), static_cast<int>(std::lround(rootFrame_.width)),
                                            static_cast<int>(std::lround(rootFrame_.height)));
    gtk_widget_input_shape_combine_region(window_, region);
    cairo_region_destroy(region);
}

gboolean GtkNotchPanel::onDraw(GtkWidget*, cairo_t* cr, GtkNotchPanel* self) {
    if (!self->controller_) return FALSE;
    const ExpansionFrame s = self->currentFrame();
    const Path path = self->framePath(s);
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    if (self->composited_) {
        // Cairo has no blur: the shadow is the outline stroked in widening, fading rings, 8 points down.
        cairo_save(cr);
        cairo_translate(cr, 0, 8);
        for (int ring = 3; ring >= 1; --ring) {
            appendPath(cr, path);
            cairo_set_source_rgba(cr, 0, 0, 0, s.shadowOpacity / 4);
            cairo_set_line_width(cr, s.shadowBlur * ring / 3.0);
            cairo_stroke_preserve(cr);
            cairo_fill(cr);
        }
        cairo_restore(cr);
    }
    appendPath(cr, path);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_fill_preserve(cr);
    cairo_set_source_rgba(cr, 1, 1, 1, s.strokeOpacity);
    cairo_set_line_width(cr, 0.7);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(cr, 10);
    cairo_stroke(cr);
    cairo_restore(cr);
    return FALSE;  // the children draw on top
}

// ---- input ----

gboolean GtkNotchPanel::onWindowKey(GtkWidget*, GdkEventKey* event, GtkNotchPanel* self) {
    if (event->keyval != GDK_KEY_Escape || !self->controller_ || self->preedit_) return FALSE;
    return self->controller_->escapePressed() ? TRUE : FALSE;
}

gboolean GtkNotchPanel::onSearchKey(GtkWidget*, GdkEventKey* event, GtkNotchPanel* self) {
    if (self->preedit_) return FALSE;  // the input method owns the keys while it composes
    const bool control = (event->state & GDK_CONTROL_MASK) != 0;
    SearchCommand command = SearchCommand::Other;
    switch (event->keyval) {
        case GDK_KEY_Down:
        case GDK_KEY_KP_Down: command = SearchCommand::MoveDown; break;
        case GDK_KEY_Up:
        case GDK_KEY_KP_Up: command = SearchCommand::MoveUp; break;
        case GDK_KEY_Left:
        case GDK_KEY_KP_Left: command = control ? SearchCommand::MoveWordLeft : SearchCommand::MoveLeft; break;
        case GDK_KEY_Right:
        case GDK_KEY_KP_Right: command = control ? SearchCommand::MoveWordRight : SearchCommand::MoveRight; break;
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
        case GDK_KEY_ISO_Enter: command = SearchCommand::InsertNewline; break;
        default: return FALSE;
    }
    return self->model().handleSearchCommand(command) ? TRUE : FALSE;
}

gboolean GtkNotchPanel::onSearchPress(GtkWidget*, GdkEventButton*, GtkNotchPanel* self) {
    if (self->model().expanded() && !self->model().editing()) self->model().beginEditing();
    return FALSE;  // the field places the caret
}

void GtkNotchPanel::onSearchChanged(GtkEditable* editable, GtkNotchPanel* self) {
    gchar* text = gtk_editable_get_chars(editable, 0, -1);
    self->model().searchChanged(text);
    g_free(text);
}

gboolean GtkNotchPanel::onFocusOut(GtkWidget*, GdkEventFocus*, GtkNotchPanel* self) {
    // A focus change seen during a grab (the settings menu) is no resignation; check once it has settled.
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto* panel = static_cast<GtkNotchPanel*>(data);
            if (panel->controller_ && panel->controller_->active() &&
                !gtk_window_has_toplevel_focus(GTK_WINDOW(panel->window_)) && !panel->model().settingsOpen() &&
                panel->model().editing()) {
                panel->controller_->resignedKey();
            }
            return G_SOURCE_REMOVE;
        },
        self);
    return FALSE;
}

gboolean GtkNotchPanel::onExpandedPress(GtkWidget*, GdkEventButton* event, GtkNotchPanel* self) {
    if (event->type == GDK_BUTTON_PRESS && event->button == 1) self->model().beginEditingIfIdle();
    return FALSE;
}

void GtkNotchPanel::onSettings(GtkNotchPanel* self) {
    if (!self->model().expanded() || self->model().busyOrLaunching()) return;
    GtkWidget* built = buildSettingsMenu();
    if (built == nullptr) return;
    auto menu = std::make_shared<GtkSettingsMenu>(built);
    if (!self->model().openSettingsMenu(menu)) return;
    GtkSettingsMenu* raw = menu.get();
    struct Closed {
        GtkNotchPanel* panel;
        GtkSettingsMenu* menu;
    };
    // Popups return at once: the menu's end is reported when it deactivates. A newer menu replaced this one
    // when the model no longer holds it, and the model ignores the report then.
    g_signal_connect_data(
        raw->widget(), "deactivate", G_CALLBACK(+[](GtkWidget*, Closed* closed) {
            gtk_widget_set_has_tooltip(closed->panel->settings_, TRUE);
            closed->panel->controller_->updatePointer();
            closed->panel->model().settingsMenuClosed(closed->menu);
        }),
        new Closed{self, raw}, [](gpointer data, GClosure*) { delete static_cast<Closed*>(data); }, G_CONNECT_DEFAULT);
    // The button's tooltip would stay up over the menu's first item: it is off while the menu is open.
    gtk_widget_set_has_tooltip(self->settings_, FALSE);
    gtk_widget_trigger_tooltip_query(self->settings_);
    g_object_set(raw->widget(), "rect-anchor-dy", 4, nullptr);
    GdkEvent* trigger = gtk_get_current_event();
    gtk_menu_popup_at_widget(GTK_MENU(raw->widget()), self->settings_, GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST,
                             trigger);
    if (trigger) gdk_event_free(trigger);
}

// ---- monitors ----

void GtkNotchPanel::installMonitors() {
    GdkScreen* screen = gtk_widget_get_screen(window_);
    auto relayoutLater = +[](GdkScreen*, GtkNotchPanel* self) {
        if (self->controller_) self->controller_->layout();
    };
    monitorsChanged_ = g_signal_connect(screen, "monitors-changed", G_CALLBACK(relayoutLater), this);
    sizeChanged_ = g_signal_connect(screen, "size-changed", G_CALLBACK(relayoutLater), this);

    GdkDisplay* display = gtk_widget_get_display(window_);
    xi_ = XOpenDisplay(gdk_display_get_name(display));
    if (xi_ == nullptr) return;
    int event = 0;
    int error = 0;
    int major = 2;
    int minor = 1;
    if (!XQueryExtension(xi_, "XInputExtension", &xiOpcode_, &event, &error) ||
        XIQueryVersion(xi_, &major, &minor) != Success) {
        XCloseDisplay(xi_);
        xi_ = nullptr;
        return;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawMotion);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(xi_, DefaultRootWindow(xi_), &mask, 1);
    XFlush(xi_);
    xiSource_ = g_unix_fd_add(ConnectionNumber(xi_), G_IO_IN, &GtkNotchPanel::onXEvents, this);
}

void GtkNotchPanel::removeMonitors() {
    GdkScreen* screen = gtk_widget_get_screen(window_);
    if (monitorsChanged_ != 0) g_signal_handler_disconnect(screen, monitorsChanged_);
    if (sizeChanged_ != 0) g_signal_handler_disconnect(screen, sizeChanged_);
    monitorsChanged_ = sizeChanged_ = 0;
    if (xiSource_ != 0) g_source_remove(xiSource_);
    xiSource_ = 0;
    if (xi_ != nullptr) XCloseDisplay(xi_);
    xi_ = nullptr;
}

// X reports each step of a scroll wheel (and of a touchpad's scrolling) as a press of button 4 to 7; scrolling
// in another application is no click there.
bool isPressOfAButton(const XIRawEvent& press) {
    return (press.detail < 4 || press.detail > 7) && (press.flags & XIPointerEmulated) == 0;
}

gboolean GtkNotchPanel::onXEvents(gint, GIOCondition, gpointer data) {
    auto* self = static_cast<GtkNotchPanel*>(data);
    bool moved = false;
    bool clickedElsewhere = false;
    while (self->xi_ != nullptr && XPending(self->xi_) > 0) {
        XEvent event;
        XNextEvent(self->xi_, &event);
        XGenericEventCookie* cookie = &event.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != self->xiOpcode_ || !XGetEventData(self->xi_, cookie)) {
            continue;
        }
        if (cookie->evtype == XI_RawMotion) moved = true;
        if (cookie->evtype == XI_RawButtonPress && isPressOfAButton(*static_cast<const XIRawEvent*>(cookie->data))) {
            // Raw events do not say which window was clicked: the one under the pointer tells. A window of
            // this application is a local click (its own widgets act on it); anything else is elsewhere.
            GdkDisplay* display = gtk_widget_get_display(self->window_);
            GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
            GdkWindow* under = pointer ? gdk_device_get_window_at_position(pointer, nullptr, nullptr) : nullptr;
            const bool ours = under != nullptr &&
                              gdk_window_get_window_type(gdk_window_get_toplevel(under)) != GDK_WINDOW_ROOT &&
                              gdk_window_get_window_type(gdk_window_get_toplevel(under)) != GDK_WINDOW_FOREIGN;
            if (ours) {
                moved = true;
            } else {
                clickedElsewhere = true;
            }
        }
        XFreeEventData(self->xi_, cookie);
    }
    if (self->controller_ == nullptr) return G_SOURCE_CONTINUE;
    if (clickedElsewhere) {
        self->controller_->globalClick();
    } else if (moved) {
        self->controller_->updatePointer();
    }
    return G_SOURCE_CONTINUE;
}

Size& cameraHousing() {
    static Size housing;
    return housing;
}

// The desktop's screen, with the camera housing a tool asked for.
class PanelScreens final : public ScreenProvider {
public:
    std::optional<ScreenMetrics> firstScreen() const override {
        auto screen = desktop_.firstScreen();
        if (screen) {
            screen->cameraWidth = cameraHousing().width;
            screen->cameraHeight = cameraHousing().height;
        }
        return screen;
    }

private:
    GdkScreenProvider desktop_{gdk_display_get_default()};
};

struct NotchRuntime {
    GLibScheduler scheduler;
    PanelScreens screens;
    GtkNotchPanel panel;
    NotchController controller{scheduler, screens, panel, &reducedMotion};
    NotchRuntime() { panel.attach(controller); }
};

NotchRuntime* runtime = nullptr;

NotchRuntime& sharedRuntime() {
    // Never released: the panel lives as long as the process.
    if (runtime == nullptr) runtime = new NotchRuntime();
    return *runtime;
}

}  // namespace

NotchController& sharedNotchController() { return sharedRuntime().controller; }

GtkWidget* notchPanelWindow() { return runtime ? runtime->panel.window() : nullptr; }

bool notchPanelAnimating() { return runtime != nullptr && runtime->panel.animating(); }

std::optional<LaunchAnchor> notchLaunchAnchor() {
    if (!on_main_thread() || runtime == nullptr) return std::nullopt;
    return runtime->controller.launchAnchor();
}

void setNotchCameraHousing(double width, double height) {
    cameraHousing() = Size{std::max(width, 0.0), std::max(height, 0.0)};
    if (runtime != nullptr && runtime->controller.active()) runtime->controller.layout();
}

void setNotchSettingsMenuFactory(std::function<GtkWidget*()> factory) { settingsMenuFactory() = std::move(factory); }

}  // namespace mireva::native::notch

// ---- entry points ----

using mireva::native::on_main_thread;
using mireva::native::notch::sharedNotchController;

extern "C" bool mireva_notch_update(const char* snapshot_json, NotchActionCallback on_action) {
    if (!on_main_thread()) return false;
    mireva::native::notch::NotchViewModel::ActionCallback callback;
    if (on_action != nullptr) callback = [on_action](const char* json) { on_action(json); };
    return sharedNotchController().update(snapshot_json, std::move(callback));
}

extern "C" void mireva_notch_set_update(const char* version, NotchRestartCallback restart) {
    if (!on_main_thread()) return;
    mireva::native::notch::NotchController::RestartCallback callback;
    if (restart != nullptr) callback = [restart] { restart(); };
    sharedNotchController().setUpdate(version, std::move(callback));
}

extern "C" void mireva_notch_show(void) {
    // Without a controller the panel was never active: nothing to bring forward, and no window to create.
    if (!on_main_thread() || mireva::native::notch::notchPanelWindow() == nullptr) return;
    sharedNotchController().show();
}

extern "C" void mireva_notch_hide(void) {
    if (!on_main_thread()) return;
    if (mireva::native::notch::notchPanelWindow() == nullptr) {
        mireva_launch_cancel_all();
        return;
    }
    sharedNotchController().hide();
}

extern "C" void mireva_notch_set_settings_menu_provider(NotchSettingsMenuProvider provider) {
    if (!on_main_thread()) return;
    if (provider == nullptr) {
        mireva::native::notch::setNotchSettingsMenuFactory(nullptr);
        return;
    }
    mireva::native::notch::setNotchSettingsMenuFactory([provider] {
        void* menu = provider();
        if (menu == nullptr || GTK_IS_MENU(menu)) return static_cast<GtkWidget*>(menu);
        // Anything else is no menu to pop up: dropped, as it was handed over floating.
        if (GTK_IS_WIDGET(menu)) {
            g_object_ref_sink(menu);
            gtk_widget_destroy(GTK_WIDGET(menu));
            g_object_unref(menu);
        }
        return static_cast<GtkWidget*>(nullptr);
    });
}
