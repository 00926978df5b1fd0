// The update item of the application menu as a person sees it while statuses arrive: whether it exists,
// where, what it says and whether it can be clicked, after each status of a sequence, and after a burst of
// statuses the main thread only gets to afterwards.

#include <thread>

#include <gtest/gtest.h>

#include "menu/app_menu.hpp"
#include "menu/app_menu_model.hpp"
#include "shell_fixture.hpp"
#include "updater/updater_state.hpp"

namespace mireva::test {
namespace {

using State = UpdateStatus::State;

// What the menu shows of the update item: "none", or its text with " (disabled)" when it cannot be clicked.
struct Visible {
    std::string item;
    bool below_about = true;
};

class UpdateMenuTest : public ShellFixture {
protected:
    void SetUp() override {
        app.updater = std::make_shared<UpdaterState>();
        UpdaterState& state = *app.updater;
        state.post_to_main = [this](std::function<void()> f) { return host.post_to_main(std::move(f)); };
        // As the composition root connects them.
        state.surfaces.rebuild_menu = [this] { apply_account_menu(app); };
        state.surfaces.relabel_menu = [this] { relabel_update_menu_item(app); };
        state.updates_enabled.store(true);
        apply_account_menu(app);
        ASSERT_TRUE(host.menu_bar.has_value());
    }

    Visible visible() const {
        const MenuItem& application = host.menu_bar->entries.at(0);
        const MenuItem* item = find_menu_item(host.menu_bar->entries, kUpdateItemId);
        if (!item) return {"none", true};
        // The application submenu opens with "About Mireva"; the update item comes right below it.
        const bool below_about = application.items.size() > 1 && application.items[0].id == "mireva-about" &&
                                 application.items[1].id == kUpdateItemId;
        return {item->label + (item->enabled ? "" : " (disabled)"), below_about};
    }
};

struct Step {
    UpdateStatus status;
    const char* shows;
};

struct Sequence {
    const char* name;
    std::vector<Step> steps;
};

const char* const kNone = "none";

std::vector<Sequence> sequences() {
    return {
        {"a check that finds nothing",
         {{{State::checking, {}}, kNone},
          {{State::up_to_date, {}}, kNone},
          {{State::checking, {}}, kNone},
          {{State::failed, {}}, kNone},
          {{State::idle, {}}, kNone}}},
        {"a download that becomes ready, installs and fails",
         {{{State::checking, {}}, kNone},
          {{State::downloading, "2.0.1"}, kNone},
          {{State::ready, "2.0.1"}, "Restart to Update to Mireva 2.0.1"},
          {{State::installing, {}}, "Installing Update\u2026 (disabled)"},
          {{State::failed, {}}, kNone}}},
        {"the item changes text while it stays",
         {{{State::ready, "1.2.3"}, "Restart to Update to Mireva 1.2.3"},
          {{State::installing, {}}, "Installing Update\u2026 (disabled)"},
          {{State::ready, "1.2.4"}, "Restart to Update to Mireva 1.2.4"},
          {{State::ready, "1.2.4"}, "Restart to Update to Mireva 1.2.4"},
          {{State::idle, {}}, kNone},
          {{State::ready, "1.2.5"}, "Restart to Update to Mireva 1.2.5"}}},
    };
}

TEST_F(UpdateMenuTest, EachStatusShowsItsItemBelowAbout) {
    for (const Sequence& sequence : sequences()) {
        SCOPED_TRACE(sequence.name);
        set_update_status(*app.updater, UpdateStatus{State::idle, {}});
        host.run_posted();
        ASSERT_EQ(visible().item, kNone);
        for (const Step& step : sequence.steps) {
            SCOPED_TRACE(update_status_json(step.status).dump());
            const bool was_shown = visible().item != kNone;
            const int installs = host.menu_installs;
            set_update_status(*app.updater, step.status);
            host.run_posted();
            const Visible now = visible();
            EXPECT_EQ(now.item, step.shows);
            EXPECT_TRUE(now.below_about);
            // An item that stays is changed where it is, so a menu a person has open keeps its place.
            if (was_shown && now.item != kNone) {
                EXPECT_EQ(host.menu_installs, installs) << "the menu was rebuilt";
            }
        }
    }
}

TEST_F(UpdateMenuTest, ABurstOfStatusesEndsWithTheLastOneShown) {
    for (const Sequence& sequence : sequences()) {
        SCOPED_TRACE(sequence.name);
        set_update_status(*app.updater, UpdateStatus{State::idle, {}});
        host.run_posted();
        // Every status is published, from a worker as the updater does, before the main thread runs any
        // of the steps they posted.
        std::thread([&] {
            for (const Step& step : sequence.steps) set_update_status(*app.updater, step.status);
        }).join();
        host.run_posted();
        EXPECT_EQ(visible().item, sequence.steps.back().shows);
        EXPECT_TRUE(visible().below_about);
    }
}

TEST_F(UpdateMenuTest, ACopyThatCannotUpdateShowsNoItem) {
    app.updater->updates_enabled.store(false);
    set_update_status(*app.updater, UpdateStatus{State::ready, "1.2.3"});
    host.run_posted();
    EXPECT_EQ(visible().item, kNone);
}

}  // namespace
}  // namespace mireva::test
