#include "notch/notch_controller.hpp"

#include <string>

#include "kernel/text.hpp"

namespace mireva::native::notch {

NotchController::NotchController(Scheduler& scheduler, const ScreenProvider& screens, PanelPlatform& platform,
                                 std::function<bool()> reduced_motion)
    : scheduler_(scheduler),
      screens_(screens),
      platform_(platform),
      model_(scheduler, std::move(reduced_motion)),
      self_(std::make_shared<NotchController*>(this)) {
    // The hooks hold the controller weakly: a model outliving it (it never does in the application) calls nothing.
    std::weak_ptr<NotchController*> weak = self_;
    model_.focus_search = [weak] {
        if (const auto self = weak.lock()) (*self)->focus_search();
    };
    model_.release_focus = [weak] {
        if (const auto self = weak.lock()) {
            (*self)->focus_pending_ = false;
            (*self)->focus_task_.reset();
            (*self)->platform_.release_focus((*self)->active_);
        }
    };
    model_.on_expansion = [weak] {
        if (const auto self = weak.lock()) (*self)->update_pointer();
    };
}

NotchController::~NotchController() {
    self_.reset();
    focus_task_.reset();
    if (active_) platform_.remove_monitors();
}

bool NotchController::update(const char* snapshot_json, NotchViewModel::ActionCallback on_action) {
    if (snapshot_json == nullptr) return false;
    const std::string_view text(snapshot_json);
    if (!is_valid_utf8(text)) return false;
    auto read = read_notch_snapshot(text);
    if (!read.snapshot) return false;
    model_.apply_snapshot(std::move(*read.snapshot), std::move(on_action));
    if (!active_) activate();
    return true;
}

void NotchController::set_update(const char* version_or_null, RestartCallback restart) {
    std::optional<std::string> version;
    if (version_or_null != nullptr && is_valid_utf8(version_or_null)) version = std::string(version_or_null);
    model_.set_ready_update(std::move(version), std::move(restart));
}

void NotchController::activate() {
    active_ = true;
    layout();
    platform_.install_monitors();
    platform_.order_front();
    update_pointer();
}

void NotchController::show() {
    if (!active_) return;
    layout();
    platform_.order_front();
    // begin_editing expands, sets editing and calls focus_search, in that order.
    model_.begin_editing();
}

void NotchController::hide() {
    platform_.cancel_all_launches();
    active_ = false;
    model_.cancel_tasks();
    // reset_for_hide takes the menu out before dismissing it, collapses without animation, releases the
    // keyboard, then empties the snapshot, the gate and the callback.
    model_.reset_for_hide();
    platform_.order_out();
    platform_.remove_monitors();
    screen_.reset();
}

void NotchController::layout() {
    const auto screen = screens_.first_screen();
    if (!screen) return;  // no screen: the panel keeps its frame
    screen_ = screen;
    model_.set_geometry(
        NotchGeometry(screen->frame, screen->visible_frame, screen->camera_width, screen->camera_height));
    platform_.set_frame(model_.geometry().host_frame);
    update_pointer();
}

void NotchController::update_pointer() {
    if (!active_) return;
    const auto mouse = platform_.mouse_location();
    const bool inside = mouse && model_.geometry().contains(model_.expanded(), *mouse);
    platform_.set_ignores_mouse(!inside);
    model_.set_pointer_inside(inside);
}

void NotchController::end_editing_and_collapse_if_idle() {
    if (!active_) return;
    update_pointer();
    model_.end_editing();
    if (!model_.pointer_inside() && !model_.holds_open()) model_.collapse();
}

// The panel asks for the keyboard now; the caret goes into the search field on the next turn of the loop,
// and only while the panel is still in use, still editing and the key window by then. A window system that
// makes the panel key later than that (X11 answers a round trip later) completes it when the panel becomes
// key, under the same conditions.
void NotchController::focus_search() {
    if (!active_) return;
    platform_.set_ignores_mouse(false);
    platform_.take_keyboard();
    focus_pending_ = true;
    std::weak_ptr<NotchController*> weak = self_;
    focus_task_ = scheduler_.schedule(std::chrono::milliseconds(0), [weak] {
        if (const auto self = weak.lock()) (*self)->complete_focus();
    });
}

void NotchController::complete_focus() {
    if (!focus_pending_) return;
    if (!active_ || !model_.editing()) {
        focus_pending_ = false;
        return;
    }
    if (!platform_.is_key()) return;
    focus_pending_ = false;
    platform_.focus_search_field();
}

void NotchController::became_key() { complete_focus(); }

void NotchController::global_click() { end_editing_and_collapse_if_idle(); }

void NotchController::resigned_key() { end_editing_and_collapse_if_idle(); }

bool NotchController::escape_pressed() {
    update_pointer();
    if (model_.settings_open()) return false;
    model_.collapse();
    return true;
}

std::optional<PanelAnchor> NotchController::launch_anchor() {
    if (!active_ || !platform_.is_visible() || !screen_) return std::nullopt;
    const NotchGeometry& geometry = model_.geometry();
    const Rect rect = geometry.panel_rect(model_.expanded());
    const Point point = model_.expanded() ? Point{rect.mid_x(), rect.mid_y() - geometry.camera_height / 2}
                                          : Point{rect.min_x() + 24, rect.mid_y()};
    model_.collapse();
    return PanelAnchor{point, *screen_};
}

}  // namespace mireva::native::notch
