// The launcher panel's observable state and every decision it makes: how a snapshot from the core is applied,
// when the panel expands and collapses, how hover, search and the keyboard move the selection, and which
// actions go back to the core. It knows no toolkit: the views observe it and call its operations, and its
// timers run on a Scheduler. Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "notch/notch_geometry.hpp"
#include "notch/notch_records.hpp"
#include "notch/scheduler.hpp"

namespace mireva::native::notch {

inline constexpr std::chrono::milliseconds kHoverDelay{100};
inline constexpr std::chrono::milliseconds kCloseDelay{280};
inline constexpr std::chrono::milliseconds kSearchDelay{180};

// How the view should animate the latest change of `expanded`.
struct SpringAnimation {
    double response = 0;  // seconds
    double dampingFraction = 0;
    bool operator==(const SpringAnimation&) const = default;
};

// The editing commands of the focused search field that the panel may take over.
enum class SearchCommand {
    MoveDown,
    MoveUp,
    MoveLeft,
    MoveRight,
    MoveWordLeft,
    MoveWordRight,
    InsertNewline,
    CancelOperation,
    Other,
};

// The settings button's menu while it is showing; the model only needs to dismiss it.
class SettingsMenu {
public:
    virtual ~SettingsMenu() = default;
    virtual void stopTracking() = 0;
};

class NotchViewModel {
public:
    using ActionCallback = std::function<void(const char* actionJson)>;
    using RestartCallback = std::function<void()>;
    using Hook = std::function<void()>;

    // reducedMotion answers whether the desktop asks for animations to be left out; none means never.
    explicit NotchViewModel(Scheduler& scheduler, std::function<bool()> reducedMotion = {});
    ~NotchViewModel();
    NotchViewModel(const NotchViewModel&) = delete;
    NotchViewModel& operator=(const NotchViewModel&) = delete;

    // ---- published state (observers are told after each operation that changed any of it) ----
    const std::optional<NotchSnapshot>& snapshot() const { return snapshot_; }
    bool expanded() const { return expanded_; }
    const std::string& search() const { return search_; }
    bool editing() const { return editing_; }
    bool settingsOpen() const { return settingsOpen_; }
    int selected() const { return selected_; }
    const std::optional<std::string>& launchingID() const { return launchingID_; }
    const NotchGeometry& geometry() const { return geometry_; }
    const std::optional<std::string>& updateVersion() const { return updateVersion_; }

    // Called once at the end of an operation that changed published state, so a view redraws once.
    void observe(std::function<void()> observer) { observers_.push_back(std::move(observer)); }

    // The animation for the latest change of `expanded`; none when it changed at once (reduced motion).
    const std::optional<SpringAnimation>& expansionAnimation() const { return expansionAnimation_; }

    // ---- plain state ----
    const NotchSnapshotGate& gate() const { return gate_; }
    bool pointerInside() const { return pointerInside_; }
    bool suppressHoverUntilExit() const { return suppressHoverUntilExit_; }
    const std::optional<std::uint64_t>& launchCompletionStart() const { return launchCompletionStart_; }
    const RestartCallback& restartForUpdate() const { return restartForUpdate_; }
    bool hasActionCallback() const { return static_cast<bool>(callback_); }

    // Set by the controller.
    Hook focusSearch;
    Hook releaseFocus;
    Hook onExpansion;

    // ---- derived values ----
    std::vector<NotchApp> visibleApps() const;
    bool resultsPending() const;
    bool busyOrLaunching() const;
    bool holdsOpen() const;
    std::optional<NotchApp> selectedApp() const;
    bool agentAvailable() const;

    // ---- operations ----
    // The callback is kept even when the gate drops the snapshot. True when the snapshot was applied.
    bool applySnapshot(NotchSnapshot snapshot, ActionCallback callback);
    void expand();
    void collapse();
    void beginEditing();
    // The search field lost the keyboard (a click elsewhere); the panel stays as it is.
    void endEditing();
    // A click on an empty area of the expanded panel, or the previous/next buttons after moving.
    void beginEditingIfIdle();
    void searchChanged(std::string_view text);
    void setPointerInside(bool inside);
    void moveSelection(int step);
    void launchApp(const NotchApp& app);
    void askAgent();
    // True when the panel took the command and the field must not act on it.
    bool handleSearchCommand(SearchCommand command);
    // The header's refresh button waits for settled results; "Try again" after an error always asks.
    void refreshFromHeader();
    void refreshAfterError();
    void dismissNotice();
    void cancelTasks();
    void sendAction(const std::string& action, std::optional<std::string> query, std::optional<std::string> appId);

    // The settings button: true when the menu may open (the panel holds open while it shows); pending hover
    // and close work is dropped then, the search's pause is not.
    bool openSettingsMenu(std::shared_ptr<SettingsMenu> menu);
    // The menu closed; ignored when a newer opening replaced it.
    void settingsMenuClosed(const SettingsMenu* menu);

    void setGeometry(const NotchGeometry& geometry);
    // A version counts only in a.b.c form; the restart callback is kept only together with it.
    void setReadyUpdate(std::optional<std::string> version, RestartCallback restart);
    // The panel's hide: back to the initial state except geometry, the ready update and the hooks.
    void resetForHide();

private:
    class Batch;
    template <typename T>
    void assign(T& field, T value);
    void notifyObservers();
    void animateExpanded(bool value, double response);
    void dropSettingsMenu();
    void call(const Hook& hook);
    std::unique_ptr<ScheduledTask> later(std::chrono::milliseconds delay, void (NotchViewModel::*work)());
    void closeIfIdle();
    void sendSearch();

    Scheduler& scheduler_;
    std::function<bool()> reducedMotion_;
    std::vector<std::function<void()>> observers_;
    int batchDepth_ = 0;
    bool dirty_ = false;
    // Delayed work holds this weakly, so a task outliving the model does nothing.
    std::shared_ptr<NotchViewModel*> self_;

    std::optional<NotchSnapshot> snapshot_;
    bool expanded_ = false;
    std::string search_;
    bool editing_ = false;
    bool settingsOpen_ = false;
    int selected_ = -1;
    std::optional<std::string> launchingID_;
    NotchGeometry geometry_;
    std::optional<std::string> updateVersion_;

    std::optional<SpringAnimation> expansionAnimation_;
    ActionCallback callback_;
    RestartCallback restartForUpdate_;
    NotchSnapshotGate gate_;
    std::unique_ptr<ScheduledTask> hoverTask_;
    std::unique_ptr<ScheduledTask> closeTask_;
    std::unique_ptr<ScheduledTask> searchTask_;
    std::optional<std::uint64_t> launchCompletionStart_;
    bool pointerInside_ = false;
    bool suppressHoverUntilExit_ = false;
    std::shared_ptr<SettingsMenu> settingsMenu_;
};

}  // namespace mireva::native::notch
