#include "notch/notch_controller.hpp"

#include <string>

#include "text/unicode_text.hpp"

namespace mireva::native::notch {

NotchController::NotchController(Scheduler& scheduler, const ScreenProvider& screens, PanelPlatform& platform,
                                 std::function<bool()> reducedMotion)
    : scheduler_(scheduler),
      screens_(screens),
      platform_(platform),
      model_(scheduler, std::move(reducedMotion)),
      self_(std::make_shared<NotchController*>(this)) {
    // The hooks hold the controller weakly: a model outliving it (it never does in the application) calls nothing.
    std::weak_ptr<NotchController*> weak = self_;
    model_.focusSearch = [weak] {
        if (const auto self = weak.lock()) (*self)->focusSearch();
    };
    model_.releaseFocus = [weak] {
        if (const auto self = weak.lock()) {
            (*self)->focusPending_ = false;
            (*self)->focusTask_.reset();
            (*self)->platform_.releaseFocus((*self)->active_);
        }
    };
    model_.onExpansion = [weak] {
        if (const auto self = weak.lock()) (*self)->updatePointer();
    };
}

NotchController::~NotchController() {
    self_.reset();
    focusTask_.reset();
    if (active_) platform_.removeMonitors();
}

bool NotchController::update(const char* snapshotJson, NotchViewModel::ActionCallback onAction) {
    if (snapshotJson == nullptr) return false;
    const std::string_view text(snapshotJson);
    if (!text::isValidUtf8(text)) return false;
    auto read = readNotchSnapshot(text);
    if (!read.snapshot) return false;
    model_.applySnapshot(std::move(*read.snapshot), std::move(onAction));
    if (!active_) activate();
    return true;
}

void NotchController::setUpdate(const char* versionOrNull, RestartCallback restart) {
    std::optional<std::string> version;
    if (versionOrNull != nullptr && text::isValidUtf8(versionOrNull)) version = std::string(versionOrNull);
    model_.setReadyUpdate(std::move(version), std::move(restart));
}

void NotchController::activate() {
    active_ = true;
    layout();
    platform_.installMonitors();
    platform_.orderFront();
    updatePointer();
}

void NotchController::show() {
    if (!active_) return;
    layout();
    platform_.orderFront();
    // beginEditing expands, sets editing and calls focusSearch, in that order.
    model_.beginEditing();
}

void NotchController::hide() {
    platform_.cancelAllLaunches();
    active_ = false;
    model_.cancelTasks();
    // resetForHide takes the menu out before dismissing it, collapses without animation, releases the
    // keyboard, then empties the snapshot, the gate and the callback.
    model_.resetForHide();
    platform_.orderOut();
    platform_.removeMonitors();
    screen_.reset();
}

void NotchController::layout() {
    const auto screen = screens_.firstScreen();
    if (!screen) return;  // no screen: the panel keeps its frame
    screen_ = screen;
    model_.setGeometry(NotchGeometry(screen->frame, screen->visibleFrame, screen->cameraWidth, screen->cameraHeight));
    platform_.setFrame(model_.geometry().hostFrame);
    updatePointer();
}

void NotchController::updatePointer() {
    if (!active_) return;
    const auto mouse = platform_.mouseLocation();
    const bool inside = mouse && model_.geometry().contains(model_.expanded(), *mouse);
    platform_.setIgnoresMouse(!inside);
    model_.setPointerInside(inside);
}

void NotchController::endEditingAndCollapseIfIdle() {
    if (!active_) return;
    updatePointer();
    model_.endEditing();
    if (!model_.pointerInside() && !model_.holdsOpen()) model_.collapse();
}

// The panel asks for the keyboard now; the caret goes into the search field on the next turn of the loop,
// and only while the panel is still in use, still editing and the key window by then. A window system that
// makes the panel key later than that (X11 answers a round trip later) completes it when the panel becomes
// key, under the same conditions.
void NotchController::focusSearch() {
    if (!active_) return;
    platform_.setIgnoresMouse(false);
    platform_.takeKeyboard();
    focusPending_ = true;
    std::weak_ptr<NotchController*> weak = self_;
    focusTask_ = scheduler_.schedule(std::chrono::milliseconds(0), [weak] {
        if (const auto self = weak.lock()) (*self)->completeFocus();
    });
}

void NotchController::completeFocus() {
    if (!focusPending_) return;
    if (!active_ || !model_.editing()) {
        focusPending_ = false;
        return;
    }
    if (!platform_.isKey()) return;
    focusPending_ = false;
    platform_.focusSearchField();
}

void NotchController::becameKey() { completeFocus(); }

void NotchController::globalClick() { endEditingAndCollapseIfIdle(); }

void NotchController::resignedKey() { endEditingAndCollapseIfIdle(); }

bool NotchController::escapePressed() {
    updatePointer();
    if (model_.settingsOpen()) return false;
    model_.collapse();
    return true;
}

std::optional<LaunchAnchor> NotchController::launchAnchor() {
    if (!active_ || !platform_.isVisible() || !screen_) return std::nullopt;
    const NotchGeometry& geometry = model_.geometry();
    const Rect rect = geometry.panelRect(model_.expanded());
    const Point point = model_.expanded() ? Point{rect.midX(), rect.midY() - geometry.cameraHeight / 2}
                                          : Point{rect.minX() + 24, rect.midY()};
    model_.collapse();
    return LaunchAnchor{point, *screen_};
}

}  // namespace mireva::native::notch
