// libFuzzer target of the notch panel's snapshot reader: no input may crash it, and whatever it accepts
// keeps the display and selection rules (unique ids, starred first, at most 20 unstarred, selection on a
// launchable item) through the view model's operations.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <unordered_set>

#include "base/text.hpp"
#include "fuzz_require.hpp"
#include "native/virtual_scheduler.hpp"
#include "notch/notch_records.hpp"
#include "notch/notch_view_model.hpp"

using mireva::fuzz::require;

namespace {

using namespace mireva::native::notch;

// Walks the ordered list once: a repeated id fails the set insert, and a starred app after any
// unstarred one breaks starred-first. The list may drop apps from the snapshot but never add any.
void check_order(const NotchSnapshot& snapshot, const std::vector<NotchApp>& apps) {
    std::unordered_set<std::string> ids;
    std::size_t unstarred = 0;
    bool seen_unstarred = false;
    for (const auto& app : apps) {
        require(ids.insert(app.id).second);
        if (app.starred) {
            require(!seen_unstarred);
        } else {
            seen_unstarred = true;
            ++unstarred;
        }
    }
    require(unstarred <= kMaxUnstarredShown);
    require(apps.size() <= snapshot.apps.size());
}

void check_selection(const NotchViewModel& model) {
    const auto apps = model.visible_apps();
    const int selected = model.selected();
    // -1 stands for no selection; any other value must index the visible list.
    require(selected >= -1 && selected < static_cast<int>(apps.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto read = read_notch_snapshot(text);
    // A reading gives either a snapshot or an error text, never both and never neither.
    require(read.snapshot.has_value() == read.error.empty());

    // The text rules take any bytes.
    const std::string limited = limit_search_text(text);
    // The limit only cuts the text, so what it keeps is a prefix of the input.
    require(text.substr(0, limited.size()) == limited);
    require(mireva::native::text::utf16_length(limited) <= kSearchTextLimitUtf16);
    (void)app_initials(text);
    (void)is_update_version(text);
    if (!read.snapshot) return 0;

    const NotchSnapshot& snapshot = *read.snapshot;
    const auto apps = ordered_apps(snapshot);
    check_order(snapshot, apps);
    // With no previous selection, the first index is -1 or a launchable item.
    const int initial = NotchSelection::initial_index(apps, std::nullopt);
    require(initial == -1 || apps[static_cast<std::size_t>(initial)].launchable);
    // A step of 7 can pass the end of a short list, and the result must still be -1 or a
    // launchable item.
    for (const int step : {-1, 1, 7}) {
        const int moved = NotchSelection::moved_index(apps, initial, step);
        require(moved == -1 || apps[static_cast<std::size_t>(moved)].launchable);
    }
    for (const auto& app : apps) (void)write_notch_app(app);

    mireva::native::test::VirtualScheduler clock;
    NotchViewModel model(clock);
    std::size_t actions = 0;
    // A snapshot the reader accepted must also be accepted by the model. The callback gets the
    // JSON of each action the model sends, checks it cannot be read as a snapshot, and counts it.
    require(model.apply_snapshot(snapshot, [&](const char* json) {
        require(read_notch_snapshot(json).snapshot == std::nullopt);  // an action is never a snapshot
        ++actions;
    }));
    check_selection(model);
    model.expand();
    model.move_selection(+1);
    model.handle_search_command(SearchCommand::move_up);
    check_selection(model);
    if (const auto app = model.selected_app()) model.launch_app(*app);
    model.ask_agent();
    model.search_changed(snapshot.query);
    // Advancing the virtual clock lets work the model scheduled run before the last checks.
    clock.advance(std::chrono::seconds(1));
    check_selection(model);
    // Limits the actions sent by every call above, including the scheduled ones.
    require(actions <= 3);
    return 0;
}
