#include "notch/notch_view_model.hpp"

#include <algorithm>

namespace mireva::native::notch {
namespace {

constexpr double kSpringDamping = 0.86;
constexpr double kExpandResponse = 0.42;
constexpr double kCollapseResponse = 0.36;

}  // namespace

// Groups the changes of one operation (and of the operations it calls) into one notification.
class NotchViewModel::Batch {
public:
    explicit Batch(NotchViewModel& model) : model_(model) { ++model_.batchDepth_; }
    ~Batch() {
        if (--model_.batchDepth_ == 0 && model_.dirty_) model_.notifyObservers();
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

private:
    NotchViewModel& model_;
};

NotchViewModel::NotchViewModel(Scheduler& scheduler, std::function<bool()> reducedMotion)
    : scheduler_(scheduler), reducedMotion_(std::move(reducedMotion)), self_(std::make_shared<NotchViewModel*>(this)) {}

NotchViewModel::~NotchViewModel() {
    self_.reset();
    hoverTask_.reset();
    closeTask_.reset();
    searchTask_.reset();
}

template <typename T>
void NotchViewModel::assign(T& field, T value) {
    if (field == value) return;
    field = std::move(value);
    dirty_ = true;
}

void NotchViewModel::notifyObservers() {
    dirty_ = false;
    const auto observers = observers_;
    for (const auto& observer : observers) observer();
}

void NotchViewModel::call(const Hook& hook) {
    // A copy: the hook may replace itself while it runs.
    if (Hook copy = hook) copy();
}

std::unique_ptr<ScheduledTask> NotchViewModel::later(std::chrono::milliseconds delay, void (NotchViewModel::*work)()) {
    std::weak_ptr<NotchViewModel*> weak = self_;
    return scheduler_.schedule(delay, [weak, work] {
        if (const auto self = weak.lock()) ((*self)->*work)();
    });
}

// ---- derived values ----

std::vector<NotchApp> NotchViewModel::visibleApps() const {
    return snapshot_ ? orderedApps(*snapshot_) : std::vector<NotchApp>{};
}

bool NotchViewModel::resultsPending() const { return !snapshot_ || !resultsMatch(*snapshot_, search_); }

bool NotchViewModel::busyOrLaunching() const { return (snapshot_ && snapshot_->busy) || launchingID_.has_value(); }

bool NotchViewModel::holdsOpen() const {
    return editing_ || settingsOpen_ || busyOrLaunching() || (snapshot_ && (snapshot_->error || snapshot_->notice));
}

std::optional<NotchApp> NotchViewModel::selectedApp() const {
    const auto apps = visibleApps();
    if (selected_ < 0 || static_cast<std::size_t>(selected_) >= apps.size()) return std::nullopt;
    const NotchApp& app = apps[static_cast<std::size_t>(selected_)];
    if (!app.launchable) return std::nullopt;
    return app;
}

bool NotchViewModel::agentAvailable() const {
    if (!expanded_ || resultsPending() || busyOrLaunching()) return false;
    const auto apps = visibleApps();
    const bool anyLaunchable =
        std::any_of(apps.begin(), apps.end(), [](const NotchApp& app) { return app.launchable; });
    return !anyLaunchable || selectedApp().has_value();
}

// ---- snapshots ----

bool NotchViewModel::applySnapshot(NotchSnapshot snapshot, ActionCallback callback) {
    Batch batch(*this);
    callback_ = std::move(callback);
    if (!gate_.accept(snapshot)) return false;

    bool attention = false;
    if (snapshot.error) {
        attention = !snapshot_ || snapshot_->error != snapshot.error;
    }
    if (!attention && snapshot.notice) {
        attention = !snapshot_ || snapshot_->notice != snapshot.notice;
    }

    std::optional<std::string> rememberedId;
    if (snapshot_ && snapshot_->sessionEpoch == snapshot.sessionEpoch) {
        if (const auto app = selectedApp()) rememberedId = app->id;
    } else {
        cancelTasks();
        dropSettingsMenu();
        assign(search_, snapshot.query);
        assign(editing_, false);
        assign(selected_, -1);
        assign(launchingID_, std::optional<std::string>{});
        launchCompletionStart_.reset();
        call(releaseFocus);
    }

    const bool completed = launchingID_ && launchCompletionStart_ && snapshot.completedLaunches &&
                           *snapshot.completedLaunches > *launchCompletionStart_;
    const bool hasError = snapshot.error.has_value();
    const bool busy = snapshot.busy;
    assign(snapshot_, std::optional<NotchSnapshot>(std::move(snapshot)));
    assign(selected_, NotchSelection::initialIndex(visibleApps(), rememberedId));
    if (hasError || completed) {
        assign(launchingID_, std::optional<std::string>{});
        launchCompletionStart_.reset();
    }
    if (attention) {
        expand();
    } else if (!hasError && completed && !busy) {
        collapse();
    }
    return true;
}

// ---- expansion ----

void NotchViewModel::animateExpanded(bool value, double response) {
    const bool reduced = reducedMotion_ && reducedMotion_();
    expansionAnimation_ =
        reduced ? std::nullopt : std::optional<SpringAnimation>(SpringAnimation{response, kSpringDamping});
    assign(expanded_, value);
}

void NotchViewModel::expand() {
    Batch batch(*this);
    if (closeTask_) closeTask_->cancel();
    if (expanded_) return;
    animateExpanded(true, kExpandResponse);
    call(onExpansion);
}

void NotchViewModel::dropSettingsMenu() {
    // Out of the model before it is dismissed: dismissing reports the menu closed, which must find nothing.
    const std::shared_ptr<SettingsMenu> menu = std::move(settingsMenu_);
    settingsMenu_.reset();
    assign(settingsOpen_, false);
    if (menu) menu->stopTracking();
}

void NotchViewModel::collapse() {
    Batch batch(*this);
    if (hoverTask_) hoverTask_->cancel();
    if (closeTask_) closeTask_->cancel();
    dropSettingsMenu();
    const bool hadFocus = expanded_ || editing_;
    assign(editing_, false);
    suppressHoverUntilExit_ = pointerInside_;
    animateExpanded(false, expanded_ ? kCollapseResponse : kExpandResponse);
    if (hadFocus) call(releaseFocus);
    call(onExpansion);
}

void NotchViewModel::beginEditing() {
    Batch batch(*this);
    expand();
    assign(editing_, true);
    call(focusSearch);
}

void NotchViewModel::endEditing() {
    Batch batch(*this);
    assign(editing_, false);
}

void NotchViewModel::beginEditingIfIdle() {
    if (expanded_ && !editing_ && !busyOrLaunching()) beginEditing();
}

// ---- pointer and timers ----

void NotchViewModel::setPointerInside(bool inside) {
    Batch batch(*this);
    if (inside == pointerInside_) return;
    pointerInside_ = inside;
    if (!inside) {
        if (hoverTask_) hoverTask_->cancel();
        suppressHoverUntilExit_ = false;
        closeTask_ = later(kCloseDelay, &NotchViewModel::closeIfIdle);
        return;
    }
    if (closeTask_) closeTask_->cancel();
    if (suppressHoverUntilExit_ || settingsOpen_) return;
    hoverTask_ = later(kHoverDelay, &NotchViewModel::expand);
}

void NotchViewModel::closeIfIdle() {
    if (!pointerInside_ && !holdsOpen()) collapse();
}

void NotchViewModel::cancelTasks() {
    hoverTask_.reset();
    closeTask_.reset();
    searchTask_.reset();
}

// ---- search and selection ----

void NotchViewModel::searchChanged(std::string_view text) {
    Batch batch(*this);
    assign(search_, limitSearchText(text));
    assign(selected_, -1);
    searchTask_ = later(kSearchDelay, &NotchViewModel::sendSearch);
}

void NotchViewModel::sendSearch() { sendAction("search", search_, std::nullopt); }

void NotchViewModel::moveSelection(int step) {
    Batch batch(*this);
    if (resultsPending() || busyOrLaunching()) return;
    const auto apps = visibleApps();
    if (apps.empty()) return;
    assign(selected_, NotchSelection::movedIndex(apps, selected_, step));
}

bool NotchViewModel::handleSearchCommand(SearchCommand command) {
    switch (command) {
        case SearchCommand::MoveDown:
        case SearchCommand::MoveWordRight: moveSelection(+1); return true;
        case SearchCommand::MoveUp:
        case SearchCommand::MoveWordLeft: moveSelection(-1); return true;
        case SearchCommand::MoveLeft:
        case SearchCommand::MoveRight:
            // With text in the field the arrows move the caret.
            if (!search_.empty()) return false;
            moveSelection(command == SearchCommand::MoveRight ? +1 : -1);
            return true;
        case SearchCommand::InsertNewline:
            if (const auto app = selectedApp()) launchApp(*app);
            return true;
        case SearchCommand::CancelOperation: collapse(); return true;
        case SearchCommand::Other: break;
    }
    return false;
}

// ---- actions ----

void NotchViewModel::launchApp(const NotchApp& app) {
    Batch batch(*this);
    if (resultsPending() || busyOrLaunching()) return;
    const auto apps = visibleApps();
    const auto found = std::find_if(apps.begin(), apps.end(), [&](const NotchApp& candidate) {
        return candidate.id == app.id && candidate.launchable;
    });
    if (found == apps.end()) return;
    assign(launchingID_, std::optional<std::string>(found->id));
    launchCompletionStart_ = snapshot_->completedLaunches.value_or(0);
    sendAction("launch", std::nullopt, found->id);
}

void NotchViewModel::askAgent() {
    Batch batch(*this);
    if (!agentAvailable()) return;
    std::optional<std::string> appId;
    if (const auto app = selectedApp()) appId = app->id;
    sendAction("agent", std::nullopt, std::move(appId));
    collapse();
}

void NotchViewModel::refreshFromHeader() {
    if (resultsPending() || busyOrLaunching()) return;
    sendAction("refresh", std::nullopt, std::nullopt);
}

void NotchViewModel::refreshAfterError() { sendAction("refresh", std::nullopt, std::nullopt); }

void NotchViewModel::dismissNotice() { sendAction("dismiss-notice", std::nullopt, std::nullopt); }

void NotchViewModel::sendAction(const std::string& action, std::optional<std::string> query,
                                std::optional<std::string> appId) {
    if (!snapshot_ || !callback_) return;
    const auto json =
        writeNotchAction(NotchAction{action, snapshot_->sessionEpoch, std::move(query), std::move(appId)});
    if (!json) return;
    // The callback may replace itself (a snapshot applied from inside it); the text lives only for the call.
    const ActionCallback callback = callback_;
    callback(json->c_str());
}

// ---- settings menu, geometry, update, hide ----

bool NotchViewModel::openSettingsMenu(std::shared_ptr<SettingsMenu> menu) {
    Batch batch(*this);
    if (!expanded_ || settingsOpen_ || busyOrLaunching() || !menu) return false;
    // The menu holds the panel open from here; the search's pause goes on.
    hoverTask_.reset();
    closeTask_.reset();
    settingsMenu_ = std::move(menu);
    assign(settingsOpen_, true);
    return true;
}

void NotchViewModel::settingsMenuClosed(const SettingsMenu* menu) {
    Batch batch(*this);
    if (!menu || settingsMenu_.get() != menu) return;
    settingsMenu_.reset();
    assign(settingsOpen_, false);
    if (!pointerInside_ && !holdsOpen()) collapse();
}

void NotchViewModel::setGeometry(const NotchGeometry& geometry) {
    Batch batch(*this);
    assign(geometry_, geometry);
}

void NotchViewModel::setReadyUpdate(std::optional<std::string> version, RestartCallback restart) {
    Batch batch(*this);
    if (version && isUpdateVersion(*version)) {
        assign(updateVersion_, std::move(version));
        restartForUpdate_ = std::move(restart);
    } else {
        assign(updateVersion_, std::optional<std::string>{});
        restartForUpdate_ = nullptr;
    }
}

void NotchViewModel::resetForHide() {
    Batch batch(*this);
    cancelTasks();
    dropSettingsMenu();
    expansionAnimation_.reset();
    assign(expanded_, false);
    assign(editing_, false);
    call(releaseFocus);
    assign(snapshot_, std::optional<NotchSnapshot>{});
    gate_.reset();
    assign(search_, std::string{});
    assign(selected_, -1);
    assign(launchingID_, std::optional<std::string>{});
    launchCompletionStart_.reset();
    pointerInside_ = false;
    suppressHoverUntilExit_ = false;
    callback_ = nullptr;
}

}  // namespace mireva::native::notch
