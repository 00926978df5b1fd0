// The notch panel's controller: the active and inactive states, the four entry points' rules, the
// decisions for clicks, keys and screen changes, focus hand-off and the launch anchor. The window itself sits
// behind PanelPlatform, so all of it runs headless. Main thread only; the entry points check the thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/scheduler.hpp"
#include "notch/notch_geometry.hpp"
#include "notch/notch_view_model.hpp"

namespace mireva::native::notch {

// What the controller needs from the panel window and the desktop. Frames and points are in screen
// coordinates (origin at the lower left of the primary screen, y up).
class PanelPlatform {
public:
    virtual ~PanelPlatform() = default;
    virtual void set_frame(const Rect& host_frame) = 0;
    // Onto the screen above other windows, without taking the keyboard.
    virtual void order_front() = 0;
    virtual void order_out() = 0;
    virtual bool is_visible() const = 0;
    // Clicks outside the outline go to the windows below while the pointer is outside it.
    virtual void set_ignores_mouse(bool ignores) = 0;
    virtual std::optional<Point> mouse_location() const = 0;
    // Asks for the keyboard: the panel is to become the key window (on X11 it becomes key a little later).
    virtual void take_keyboard() = 0;
    // Whether the panel is the key window now.
    virtual bool is_key() const = 0;
    // Puts the caret into the search field.
    virtual void focus_search_field() = 0;
    // Gives the keyboard back to whoever had it; the panel stays on screen while still_shown.
    virtual void release_focus(bool still_shown) = 0;
    // Watching clicks in other applications, keys in the panel and screen changes.
    virtual void install_monitors() = 0;
    virtual void remove_monitors() = 0;
    // Every launch presentation in flight ends (they are drawn from the panel).
    virtual void cancel_all_launches() = 0;
};

struct PanelAnchor {
    Point point;  // screen coordinates
    ScreenMetrics screen;
};

class NotchController {
public:
    using RestartCallback = NotchViewModel::RestartCallback;

    NotchController(Scheduler& scheduler, const ScreenProvider& screens, PanelPlatform& platform,
                    std::function<bool()> reduced_motion = {});
    ~NotchController();
    NotchController(const NotchController&) = delete;
    NotchController& operator=(const NotchController&) = delete;

    NotchViewModel& model() { return model_; }
    const NotchViewModel& model() const { return model_; }
    bool active() const { return active_; }

    // ---- entry points (the thread is checked by the C layer) ----
    // False for text that is not UTF-8 or not a snapshot: nothing changes then, the callback included.
    // True otherwise, also when the gate drops the snapshot; the first one activates the panel.
    bool update(const char* snapshot_json, NotchViewModel::ActionCallback on_action);
    // A version that is absent, not UTF-8 or not a.b.c clears the offer and its callback.
    void set_update(const char* version_or_null, RestartCallback restart);
    void show();
    void hide();

    // ---- what the platform reports ----
    void layout();
    void update_pointer();
    // A click in another application (or a window that is none of ours).
    void global_click();
    // Escape in the panel; true when the panel took it.
    bool escape_pressed();
    // The panel lost the keyboard to another window.
    void resigned_key();
    // The panel became the key window.
    void became_key();

    // The point a launch is drawn from; collapses the panel. None while inactive, hidden or without a screen.
    std::optional<PanelAnchor> launch_anchor();

private:
    void activate();
    void end_editing_and_collapse_if_idle();
    void focus_search();
    void complete_focus();

    Scheduler& scheduler_;
    const ScreenProvider& screens_;
    PanelPlatform& platform_;
    NotchViewModel model_;
    bool active_ = false;
    std::optional<ScreenMetrics> screen_;
    // The search field's focus, asked for and not yet given (see focus_search).
    bool focus_pending_ = false;
    std::unique_ptr<ScheduledTask> focus_task_;
    std::shared_ptr<NotchController*> self_;
};

}  // namespace mireva::native::notch
