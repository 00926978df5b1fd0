// The launcher panel's controller: the active and inactive states, the four entry points' rules, the
// decisions for clicks, keys and screen changes, focus hand-off and the launch anchor. The window itself sits
// behind PanelPlatform, so all of it runs headless. Main thread only; the entry points check the thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "notch/notch_geometry.hpp"
#include "notch/notch_view_model.hpp"
#include "notch/scheduler.hpp"

namespace mireva::native::notch {

// What the controller needs from the panel window and the desktop. Frames and points are in screen
// coordinates (origin at the lower left of the primary screen, y up).
class PanelPlatform {
public:
    virtual ~PanelPlatform() = default;
    virtual void setFrame(const Rect& hostFrame) = 0;
    // Onto the screen above other windows, without taking the keyboard.
    virtual void orderFront() = 0;
    virtual void orderOut() = 0;
    virtual bool isVisible() const = 0;
    // Clicks outside the outline go to the windows below while the pointer is outside it.
    virtual void setIgnoresMouse(bool ignores) = 0;
    virtual std::optional<Point> mouseLocation() const = 0;
    // Asks for the keyboard: the panel is to become the key window (on X11 it becomes key a little later).
    virtual void takeKeyboard() = 0;
    // Whether the panel is the key window now.
    virtual bool isKey() const = 0;
    // Puts the caret into the search field.
    virtual void focusSearchField() = 0;
    // Gives the keyboard back to whoever had it; the panel stays on screen while stillShown.
    virtual void releaseFocus(bool stillShown) = 0;
    // Watching clicks in other applications, keys in the panel and screen changes.
    virtual void installMonitors() = 0;
    virtual void removeMonitors() = 0;
    // Every launch presentation in flight ends (they are drawn from the panel).
    virtual void cancelAllLaunches() = 0;
};

struct LaunchAnchor {
    Point point;  // screen coordinates
    ScreenMetrics screen;
};

class NotchController {
public:
    using RestartCallback = NotchViewModel::RestartCallback;

    NotchController(Scheduler& scheduler, const ScreenProvider& screens, PanelPlatform& platform,
                    std::function<bool()> reducedMotion = {});
    ~NotchController();
    NotchController(const NotchController&) = delete;
    NotchController& operator=(const NotchController&) = delete;

    NotchViewModel& model() { return model_; }
    const NotchViewModel& model() const { return model_; }
    bool active() const { return active_; }

    // ---- entry points (the thread is checked by the C layer) ----
    // False for text that is not UTF-8 or not a snapshot: nothing changes then, the callback included.
    // True otherwise, also when the gate drops the snapshot; the first one activates the panel.
    bool update(const char* snapshotJson, NotchViewModel::ActionCallback onAction);
    // A version that is absent, not UTF-8 or not a.b.c clears the offer and its callback.
    void setUpdate(const char* versionOrNull, RestartCallback restart);
    void show();
    void hide();

    // ---- what the platform reports ----
    void layout();
    void updatePointer();
    // A click in another application (or a window that is none of ours).
    void globalClick();
    // Escape in the panel; true when the panel took it.
    bool escapePressed();
    // The panel lost the keyboard to another window.
    void resignedKey();
    // The panel became the key window.
    void becameKey();

    // The point a launch is drawn from; collapses the panel. None while inactive, hidden or without a screen.
    std::optional<LaunchAnchor> launchAnchor();

private:
    void activate();
    void endEditingAndCollapseIfIdle();
    void focusSearch();
    void completeFocus();

    Scheduler& scheduler_;
    const ScreenProvider& screens_;
    PanelPlatform& platform_;
    NotchViewModel model_;
    bool active_ = false;
    std::optional<ScreenMetrics> screen_;
    // The search field's focus, asked for and not yet given (see focusSearch).
    bool focusPending_ = false;
    std::unique_ptr<ScheduledTask> focusTask_;
    std::shared_ptr<NotchController*> self_;
};

}  // namespace mireva::native::notch
