/*
 * Runs the panel's state machine. Each operation opens a Batch and changes fields through assign,
 * and observers hear once when the outermost Batch closes with something changed. apply_snapshot
 * passes core snapshots through the gate and either keeps or resets the session's search,
 * selection and launch. Pointer, keyboard and search input drive expansion and selection, and user
 * actions leave as JSON through send_action to the callback that the last snapshot brought.
 * Delayed work runs on the Scheduler through later, which holds the model only weakly.
 */
#include "notch/notch_view_model.hpp"

#include <algorithm>

namespace mireva::native::notch {
namespace {

// The damping is shared by both directions; collapse responds a little faster than expand.
constexpr double kSpringDamping = 0.86;
constexpr double kExpandResponse = 0.42;
constexpr double kCollapseResponse = 0.36;

}  // namespace

// Groups the changes of one operation (and of the operations it calls) into one notification.
class NotchViewModel::Batch {
public:
    // Batches nest: only the outermost one notifies, and only if an assign changed a value, so
    // expand called inside apply_snapshot still yields one notification.
    explicit Batch(NotchViewModel& model) : model_(model) { ++model_.batch_depth_; }
    ~Batch() {
        if (--model_.batch_depth_ == 0 && model_.dirty_) model_.notify_observers();
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

private:
    NotchViewModel& model_;
};

NotchViewModel::NotchViewModel(Scheduler& scheduler, std::function<bool()> reduced_motion)
    : scheduler_(scheduler),
      reduced_motion_(std::move(reduced_motion)),
      self_(std::make_shared<NotchViewModel*>(this)) {}

NotchViewModel::~NotchViewModel() {
    // Dropping self_ first makes any task that still fires find its weak reference expired and do
    // nothing.
    self_.reset();
    hover_task_.reset();
    close_task_.reset();
    search_task_.reset();
}

template <typename T>
void NotchViewModel::assign(T& field, T value) {
    // An equal value leaves dirty_ untouched, so setting a field to what it already holds sends no
    // notification.
    if (field == value) return;
    field = std::move(value);
    dirty_ = true;
}

void NotchViewModel::notify_observers() {
    // dirty_ is cleared before calling out, so an operation an observer runs can notify again. The
    // list is copied so that observers added meanwhile don't disturb the loop.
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
        // The work runs only while the model lives; lock fails once the destructor has reset
        // self_.
        if (const auto self = weak.lock()) ((*self)->*work)();
    });
}

// ---- derived values ----

std::vector<NotchApp> NotchViewModel::visible_apps() const {
    return snapshot_ ? ordered_apps(*snapshot_) : std::vector<NotchApp>{};
}

bool NotchViewModel::results_pending() const { return !snapshot_ || !results_match(*snapshot_, search_); }

bool NotchViewModel::busy_or_launching() const { return (snapshot_ && snapshot_->busy) || launching_id_.has_value(); }

bool NotchViewModel::holds_open() const {
    // The panel stays open when the pointer leaves while an error or notice shows, while editing,
    // while a menu is open or during a launch.
    return editing_ || settings_open_ || busy_or_launching() || (snapshot_ && (snapshot_->error || snapshot_->notice));
}

std::optional<NotchApp> NotchViewModel::selected_app() const {
    const auto apps = visible_apps();
    if (selected_ < 0 || static_cast<std::size_t>(selected_) >= apps.size()) return std::nullopt;
    const NotchApp& app = apps[static_cast<std::size_t>(selected_)];
    if (!app.launchable) return std::nullopt;
    return app;
}

bool NotchViewModel::agent_available() const {
    if (!expanded_ || results_pending() || busy_or_launching()) return false;
    const auto apps = visible_apps();
    const bool any_launchable =
        std::any_of(apps.begin(), apps.end(), [](const NotchApp& app) { return app.launchable; });
    return !any_launchable || selected_app().has_value();
}

// ---- snapshots ----

bool NotchViewModel::apply_snapshot(NotchSnapshot snapshot, ActionCallback callback) {
    Batch batch(*this);
    callback_ = std::move(callback);
    if (!gate_.accept(snapshot)) return false;

    bool attention = false;
    // Attention means a new or changed error, otherwise a new or changed notice; repeating the
    // same text does not re-expand the panel.
    if (snapshot.error) {
        attention = !snapshot_ || snapshot_->error != snapshot.error;
    }
    if (!attention && snapshot.notice) {
        attention = !snapshot_ || snapshot_->notice != snapshot.notice;
    }

    std::optional<std::string> remembered_id;
    // Within one session the selection is remembered by id, so it survives a reordered list. A new
    // session, or the first snapshot, clears timers, menu, editing, selection and launch, and
    // takes the core's query as the search text.
    if (snapshot_ && snapshot_->session_epoch == snapshot.session_epoch) {
        if (const auto app = selected_app()) remembered_id = app->id;
    } else {
        cancel_tasks();
        drop_settings_menu();
        assign(search_, snapshot.query);
        assign(editing_, false);
        assign(selected_, -1);
        assign(launching_id_, std::optional<std::string>{});
        launch_completion_start_.reset();
        call(release_focus);
    }

    // A launch is done once the core's completed count passes the count recorded at launch, e.g. 4
    // then 5. This is read before launching_id_ is cleared below.
    const bool completed = launching_id_ && launch_completion_start_ && snapshot.completed_launches &&
                           *snapshot.completed_launches > *launch_completion_start_;
    const bool has_error = snapshot.error.has_value();
    const bool busy = snapshot.busy;
    assign(snapshot_, std::optional<NotchSnapshot>(std::move(snapshot)));
    // If the remembered item is gone or no longer launchable, the selection falls back to the
    // first launchable item or to -1.
    assign(selected_, NotchSelection::initial_index(visible_apps(), remembered_id));
    if (has_error || completed) {
        assign(launching_id_, std::optional<std::string>{});
        launch_completion_start_.reset();
    }
    if (attention) {
        expand();
    } else if (!has_error && completed && !busy) {
        collapse();
    }
    return true;
}

// ---- expansion ----

void NotchViewModel::animate_expanded(bool value, double response) {
    const bool reduced = reduced_motion_ && reduced_motion_();
    expansion_animation_ =
        reduced ? std::nullopt : std::optional<SpringAnimation>(SpringAnimation{response, kSpringDamping});
    assign(expanded_, value);
}

void NotchViewModel::expand() {
    Batch batch(*this);
    // Cancelling the close even when already expanded keeps the panel open for a pointer that
    // returns; on_expansion fires only on a real change.
    if (close_task_) close_task_->cancel();
    if (expanded_) return;
    animate_expanded(true, kExpandResponse);
    call(on_expansion);
}

void NotchViewModel::drop_settings_menu() {
    // Out of the model before it is dismissed: dismissing reports the menu closed, which must find nothing.
    const std::shared_ptr<SettingsMenu> menu = std::move(settings_menu_);
    settings_menu_.reset();
    assign(settings_open_, false);
    if (menu) menu->stop_tracking();
}

void NotchViewModel::collapse() {
    Batch batch(*this);
    if (hover_task_) hover_task_->cancel();
    if (close_task_) close_task_->cancel();
    drop_settings_menu();
    const bool had_focus = expanded_ || editing_;
    assign(editing_, false);
    // If the panel collapses under the pointer (Escape, a finished launch), hover won't reopen it
    // until the pointer leaves and returns.
    suppress_hover_until_exit_ = pointer_inside_;
    animate_expanded(false, expanded_ ? kCollapseResponse : kExpandResponse);
    if (had_focus) call(release_focus);
    call(on_expansion);
}

void NotchViewModel::begin_editing() {
    Batch batch(*this);
    expand();
    assign(editing_, true);
    call(focus_search);
}

void NotchViewModel::end_editing() {
    Batch batch(*this);
    assign(editing_, false);
}

void NotchViewModel::begin_editing_if_idle() {
    if (expanded_ && !editing_ && !busy_or_launching()) begin_editing();
}

// ---- pointer and timers ----

void NotchViewModel::set_pointer_inside(bool inside) {
    Batch batch(*this);
    if (inside == pointer_inside_) return;
    pointer_inside_ = inside;
    // Leaving cancels a pending hover-open, ends the suppression that collapse set, and schedules
    // close_if_idle after 280 ms.
    if (!inside) {
        if (hover_task_) hover_task_->cancel();
        suppress_hover_until_exit_ = false;
        close_task_ = later(kCloseDelay, &NotchViewModel::close_if_idle);
        return;
    }
    if (close_task_) close_task_->cancel();
    // Entering cancels the pending close. Hover opens the panel after 100 ms only when no
    // suppression is active and no menu is open.
    if (suppress_hover_until_exit_ || settings_open_) return;
    hover_task_ = later(kHoverDelay, &NotchViewModel::expand);
}

void NotchViewModel::close_if_idle() {
    // This is checked again when the timer fires: re-entry, or anything in holds_open, keeps the
    // panel open, and the close is not rescheduled here.
    if (!pointer_inside_ && !holds_open()) collapse();
}

void NotchViewModel::cancel_tasks() {
    hover_task_.reset();
    close_task_.reset();
    search_task_.reset();
}

// ---- search and selection ----

void NotchViewModel::search_changed(std::string_view text) {
    Batch batch(*this);
    // The selection is cleared, and the search goes out only from the timer 180 ms later, which
    // reads search_ when it fires.
    assign(search_, limit_search_text(text));
    assign(selected_, -1);
    search_task_ = later(kSearchDelay, &NotchViewModel::send_search);
}

void NotchViewModel::send_search() { send_action("search", search_, std::nullopt); }

void NotchViewModel::move_selection(int step) {
    Batch batch(*this);
    // Browsing is frozen while results are pending or a launch is under way.
    if (results_pending() || busy_or_launching()) return;
    const auto apps = visible_apps();
    if (apps.empty()) return;
    assign(selected_, NotchSelection::moved_index(apps, selected_, step));
}

bool NotchViewModel::handle_search_command(SearchCommand command) {
    switch (command) {
        case SearchCommand::move_down:
        case SearchCommand::move_word_right: move_selection(+1); return true;
        case SearchCommand::move_up:
        case SearchCommand::move_word_left: move_selection(-1); return true;
        case SearchCommand::move_left:
        case SearchCommand::move_right:
            // With text in the field the arrows move the caret.
            if (!search_.empty()) return false;
            move_selection(command == SearchCommand::move_right ? +1 : -1);
            return true;
        // Enter is always taken, even with no launchable selection, so the field never receives a
        // newline.
        case SearchCommand::insert_newline:
            if (const auto app = selected_app()) launch_app(*app);
            return true;
        case SearchCommand::cancel_operation: collapse(); return true;
        case SearchCommand::other: break;
    }
    return false;
}

// ---- actions ----

void NotchViewModel::launch_app(const NotchApp& app) {
    Batch batch(*this);
    // The item is looked up again by id and must still be launchable. snapshot_ is present here
    // because results_pending is false.
    if (results_pending() || busy_or_launching()) return;
    const auto apps = visible_apps();
    const auto found = std::find_if(apps.begin(), apps.end(), [&](const NotchApp& candidate) {
        return candidate.id == app.id && candidate.launchable;
    });
    if (found == apps.end()) return;
    assign(launching_id_, std::optional<std::string>(found->id));
    launch_completion_start_ = snapshot_->completed_launches.value_or(0);
    send_action("launch", std::nullopt, found->id);
}

void NotchViewModel::ask_agent() {
    Batch batch(*this);
    if (!agent_available()) return;
    std::optional<std::string> app_id;
    if (const auto app = selected_app()) app_id = app->id;
    send_action("agent", std::nullopt, std::move(app_id));
    collapse();
}

void NotchViewModel::refresh_from_header() {
    if (results_pending() || busy_or_launching()) return;
    send_action("refresh", std::nullopt, std::nullopt);
}

void NotchViewModel::refresh_after_error() { send_action("refresh", std::nullopt, std::nullopt); }

void NotchViewModel::dismiss_notice() { send_action("dismiss-notice", std::nullopt, std::nullopt); }

void NotchViewModel::send_action(const std::string& action, std::optional<std::string> query,
                                 std::optional<std::string> app_id) {
    // Actions are dropped before the first snapshot, after reset_for_hide clears the callback, and
    // when the text is not valid UTF-8.
    if (!snapshot_ || !callback_) return;
    const auto json =
        write_notch_action(NotchAction{action, snapshot_->session_epoch, std::move(query), std::move(app_id)});
    if (!json) return;
    // The callback may replace itself (a snapshot applied from inside it); the text lives only for the call.
    const ActionCallback callback = callback_;
    callback(json->c_str());
}

// ---- settings menu, geometry, update, hide ----

bool NotchViewModel::open_settings_menu(std::shared_ptr<SettingsMenu> menu) {
    Batch batch(*this);
    if (!expanded_ || settings_open_ || busy_or_launching() || !menu) return false;
    // The menu holds the panel open from here; the search's pause goes on.
    hover_task_.reset();
    close_task_.reset();
    settings_menu_ = std::move(menu);
    assign(settings_open_, true);
    return true;
}

void NotchViewModel::settings_menu_closed(const SettingsMenu* menu) {
    Batch batch(*this);
    // A stale menu's closing is ignored. Closing the current menu collapses the panel if the
    // pointer is outside and nothing else holds it open, which stands in for the close task
    // dropped when the menu opened.
    if (!menu || settings_menu_.get() != menu) return;
    settings_menu_.reset();
    assign(settings_open_, false);
    if (!pointer_inside_ && !holds_open()) collapse();
}

void NotchViewModel::set_geometry(const NotchGeometry& geometry) {
    Batch batch(*this);
    assign(geometry_, geometry);
}

void NotchViewModel::set_ready_update(std::optional<std::string> version, RestartCallback restart) {
    Batch batch(*this);
    if (version && is_update_version(*version)) {
        assign(update_version_, std::move(version));
        restart_for_update_ = std::move(restart);
    } else {
        assign(update_version_, std::optional<std::string>{});
        restart_for_update_ = nullptr;
    }
}

void NotchViewModel::reset_for_hide() {
    Batch batch(*this);
    cancel_tasks();
    drop_settings_menu();
    expansion_animation_.reset();
    assign(expanded_, false);
    assign(editing_, false);
    call(release_focus);
    assign(snapshot_, std::optional<NotchSnapshot>{});
    gate_.reset();
    assign(search_, std::string{});
    assign(selected_, -1);
    assign(launching_id_, std::optional<std::string>{});
    launch_completion_start_.reset();
    pointer_inside_ = false;
    suppress_hover_until_exit_ = false;
    // With the callback gone, send_action drops everything until the next snapshot brings a new
    // one.
    callback_ = nullptr;
}

}  // namespace mireva::native::notch
