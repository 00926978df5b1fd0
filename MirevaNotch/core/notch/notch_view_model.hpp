// The notch panel's observable state and every decision it makes: how a snapshot from the core is applied,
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

#include "base/scheduler.hpp"
#include "notch/notch_geometry.hpp"
#include "notch/notch_records.hpp"

namespace mireva::native::notch {

inline constexpr std::chrono::milliseconds kHoverDelay{100};
inline constexpr std::chrono::milliseconds kCloseDelay{280};
inline constexpr std::chrono::milliseconds kSearchDelay{180};

// How the view should animate the latest change of `expanded`.
struct SpringAnimation {
    double response = 0;  // seconds
    double damping_fraction = 0;
    bool operator==(const SpringAnimation&) const = default;
};

// The editing commands of the focused search field that the panel may take over.
enum class SearchCommand {
    move_down,
    move_up,
    move_left,
    move_right,
    move_word_left,
    move_word_right,
    insert_newline,
    cancel_operation,
    other,
};

// The settings button's menu while it is showing; the model only needs to dismiss it.
class SettingsMenu {
public:
    virtual ~SettingsMenu() = default;
    virtual void stop_tracking() = 0;
};

class NotchViewModel {
public:
    using ActionCallback = std::function<void(const char* action_json)>;
    using RestartCallback = std::function<void()>;
    using Hook = std::function<void()>;

    // reduced_motion answers whether the desktop asks for animations to be left out; none means never.
    explicit NotchViewModel(Scheduler& scheduler, std::function<bool()> reduced_motion = {});
    ~NotchViewModel();
    NotchViewModel(const NotchViewModel&) = delete;
    NotchViewModel& operator=(const NotchViewModel&) = delete;

    // ---- published state (observers are told after each operation that changed any of it) ----
    const std::optional<NotchSnapshot>& snapshot() const { return snapshot_; }
    bool expanded() const { return expanded_; }
    const std::string& search() const { return search_; }
    bool editing() const { return editing_; }
    bool settings_open() const { return settings_open_; }
    int selected() const { return selected_; }
    const std::optional<std::string>& launching_id() const { return launching_id_; }
    const NotchGeometry& geometry() const { return geometry_; }
    const std::optional<std::string>& update_version() const { return update_version_; }

    // Called once at the end of an operation that changed published state, so a view redraws once.
    void observe(std::function<void()> observer) { observers_.push_back(std::move(observer)); }

    // The animation for the latest change of `expanded`; none when it changed at once (reduced motion).
    const std::optional<SpringAnimation>& expansion_animation() const { return expansion_animation_; }

    // ---- plain state ----
    const NotchSnapshotGate& gate() const { return gate_; }
    bool pointer_inside() const { return pointer_inside_; }
    bool suppress_hover_until_exit() const { return suppress_hover_until_exit_; }
    const std::optional<std::uint64_t>& launch_completion_start() const { return launch_completion_start_; }
    const RestartCallback& restart_for_update() const { return restart_for_update_; }
    bool has_action_callback() const { return static_cast<bool>(callback_); }

    // Set by the controller.
    Hook focus_search;
    Hook release_focus;
    Hook on_expansion;

    // ---- derived values ----
    std::vector<NotchApp> visible_apps() const;
    bool results_pending() const;
    bool busy_or_launching() const;
    bool holds_open() const;
    std::optional<NotchApp> selected_app() const;
    bool agent_available() const;

    // ---- operations ----
    // The callback is kept even when the gate drops the snapshot. True when the snapshot was applied.
    bool apply_snapshot(NotchSnapshot snapshot, ActionCallback callback);
    void expand();
    void collapse();
    void begin_editing();
    // The search field lost the keyboard (a click elsewhere); the panel stays as it is.
    void end_editing();
    // A click on an empty area of the expanded panel, or the previous/next buttons after moving.
    void begin_editing_if_idle();
    void search_changed(std::string_view text);
    void set_pointer_inside(bool inside);
    void move_selection(int step);
    void launch_app(const NotchApp& app);
    void ask_agent();
    // True when the panel took the command and the field must not act on it.
    bool handle_search_command(SearchCommand command);
    // The header's refresh button waits for settled results; "Try again" after an error always asks.
    void refresh_from_header();
    void refresh_after_error();
    void dismiss_notice();
    void cancel_tasks();
    void send_action(const std::string& action, std::optional<std::string> query, std::optional<std::string> app_id);

    // The settings button: true when the menu may open (the panel holds open while it shows); pending hover
    // and close work is dropped then, the search's pause is not.
    bool open_settings_menu(std::shared_ptr<SettingsMenu> menu);
    // The menu closed; ignored when a newer opening replaced it.
    void settings_menu_closed(const SettingsMenu* menu);

    void set_geometry(const NotchGeometry& geometry);
    // A version counts only in a.b.c form; the restart callback is kept only together with it.
    void set_ready_update(std::optional<std::string> version, RestartCallback restart);
    // The panel's hide: back to the initial state except geometry, the ready update and the hooks.
    void reset_for_hide();

private:
    class Batch;
    template <typename T>
    void assign(T& field, T value);
    void notify_observers();
    void animate_expanded(bool value, double response);
    void drop_settings_menu();
    void call(const Hook& hook);
    std::unique_ptr<ScheduledTask> later(std::chrono::milliseconds delay, void (NotchViewModel::*work)());
    void close_if_idle();
    void send_search();

    Scheduler& scheduler_;
    std::function<bool()> reduced_motion_;
    std::vector<std::function<void()>> observers_;
    int batch_depth_ = 0;
    bool dirty_ = false;
    // Delayed work holds this weakly, so a task outliving the model does nothing.
    std::shared_ptr<NotchViewModel*> self_;

    std::optional<NotchSnapshot> snapshot_;
    bool expanded_ = false;
    std::string search_;
    bool editing_ = false;
    bool settings_open_ = false;
    int selected_ = -1;
    std::optional<std::string> launching_id_;
    NotchGeometry geometry_;
    std::optional<std::string> update_version_;

    std::optional<SpringAnimation> expansion_animation_;
    ActionCallback callback_;
    RestartCallback restart_for_update_;
    NotchSnapshotGate gate_;
    std::unique_ptr<ScheduledTask> hover_task_;
    std::unique_ptr<ScheduledTask> close_task_;
    std::unique_ptr<ScheduledTask> search_task_;
    std::optional<std::uint64_t> launch_completion_start_;
    bool pointer_inside_ = false;
    bool suppress_hover_until_exit_ = false;
    std::shared_ptr<SettingsMenu> settings_menu_;
};

}  // namespace mireva::native::notch
