// The texts, flags and sizes the panel's surface and carousel show for model states.
#include <gtest/gtest.h>

#include "native/virtual_scheduler.hpp"
#include "notch/notch_surface_state.hpp"

namespace mireva::native::notch {
namespace {

using test::VirtualScheduler;

// Every test app has a description, so a test can see when a card hides it.
NotchApp named_app(std::string id, std::string name, bool launchable = true, bool starred = false) {
    return NotchApp{std::move(id), std::move(name), std::string("Does things"), starred, launchable, std::nullopt};
}

// Three apps: launchable "alpha beta", starred but unlaunchable "Beta", and "c" whose name is only
// spaces.
NotchSnapshot named_apps_snapshot(std::uint64_t revision) {
    NotchSnapshot s;
    s.session_epoch = 1;
    s.revision = revision;
    s.workspace_name = "Acme";
    s.apps = {named_app("a", "alpha beta"), named_app("b", "Beta", false, true), named_app("c", "  ")};
    return s;
}

// The model runs on a virtual scheduler, so time passes only when the test drives it. apply passes
// a callback that ignores its message.
class SurfaceStateTest : public ::testing::Test {
protected:
    void apply(NotchSnapshot s) {
        model.apply_snapshot(std::move(s), [](const char*) {});
    }
    VirtualScheduler clock;
    // model is declared after clock, so it is built after and destroyed before the scheduler it is
    // given.
    NotchViewModel model{clock};
};

// Once expanded, the hint asks for a click first. While editing with an empty search it offers
// left and right. Any search text switches it to up and down, and clearing the search switches
// back.
TEST_F(SurfaceStateTest, FooterHintFollowsEditingAndSearch) {
    apply(named_apps_snapshot(1));
    model.expand();
    EXPECT_EQ(derive_surface(model).key_hint, "Click, then \u2190 \u2192 to browse \u00b7");
    model.begin_editing();
    EXPECT_EQ(derive_surface(model).key_hint, "\u2190 \u2192 browse \u00b7");
    model.search_changed("al");
    EXPECT_EQ(derive_surface(model).key_hint, "\u2191 \u2193 browse \u00b7");
    model.search_changed("");
    EXPECT_EQ(derive_surface(model).key_hint, "\u2190 \u2192 browse \u00b7");
}

TEST_F(SurfaceStateTest, PendingResultsHideFavoritesAndDisableRefresh) {
    // Before any snapshot nothing is settled: favorites are hidden, refresh is off, and the
    // carousel shows loading.
    model.expand();
    auto s = derive_surface(model);  // no snapshot
    EXPECT_FALSE(s.favorites_shown);
    EXPECT_FALSE(s.refresh_enabled);
    EXPECT_EQ(derive_carousel(model).mode, CarouselViewState::Mode::loading);

    apply(named_apps_snapshot(1));
    s = derive_surface(model);
    EXPECT_TRUE(s.favorites_shown);
    // "1/3" is one starred app out of three.
    EXPECT_EQ(s.favorites_count, "1/3");
    EXPECT_TRUE(s.refresh_enabled);
    // The snapshot's query is still empty while the search is "x". The results no longer match, so
    // favorites and refresh stay off until a snapshot for "x" arrives.
    model.search_changed("x");  // the snapshot answers another query
    EXPECT_FALSE(derive_surface(model).favorites_shown);
    EXPECT_FALSE(derive_surface(model).refresh_enabled);
}

TEST_F(SurfaceStateTest, AgentAndEnterTextFollowTheSelection) {
    apply(named_apps_snapshot(1));
    model.expand();
    auto s = derive_surface(model);  // starred "b" is unavailable, so "alpha beta" is selected
    EXPECT_EQ(s.enter_text, "Enter to open");
    EXPECT_EQ(s.agent_label, "Ask agent");
    EXPECT_EQ(s.agent_accessible_name, "Ask agent for alpha beta");
    EXPECT_EQ(s.agent_tooltip, "Chat with the agent for alpha beta");
    EXPECT_TRUE(s.agent_enabled);

    // With no launchable app nothing is selected. The agent texts fall back to a general
    // conversation, and paging is hidden.
    NotchSnapshot none = named_apps_snapshot(2);
    for (auto& item : none.apps) item.launchable = false;
    apply(none);
    s = derive_surface(model);
    EXPECT_EQ(s.enter_text, "No runnable preview");
    EXPECT_EQ(s.agent_label, "Ask Mireva");
    EXPECT_EQ(s.agent_tooltip, "Open a Mireva conversation");
    EXPECT_TRUE(s.agent_enabled);
    EXPECT_EQ(s.agent_opacity, 1);
    EXPECT_FALSE(derive_carousel(model).paging_shown);

    // Collapsing disables the agent button and dims it to 0.45 opacity.
    model.collapse();
    EXPECT_FALSE(derive_surface(model).agent_enabled);
    EXPECT_EQ(derive_surface(model).agent_opacity, 0.45);
}

TEST_F(SurfaceStateTest, UpdateOfferNeedsVersionAndCallback) {
    // A version with a null callback shows no offer, and the footer keeps its key hint.
    model.set_ready_update("2.0.1", nullptr);
    auto s = derive_surface(model);
    EXPECT_FALSE(s.update_offer_shown);
    EXPECT_FALSE(s.key_hint.empty());
    model.set_ready_update("2.0.1", [] {});
    s = derive_surface(model);
    EXPECT_TRUE(s.update_offer_shown);
    EXPECT_EQ(s.update_text, "Mireva 2.0.1 is ready \u00b7");
    EXPECT_EQ(s.restart_accessible_name, "Restart to update to Mireva 2.0.1");
    EXPECT_EQ(s.restart_tooltip, "Restart Mireva to install version 2.0.1");
    EXPECT_TRUE(s.restart_enabled);
}

// A notice cuts cards to 140 high with 12 of spacing and hides their descriptions. The next
// snapshot carries revision 2 so the gate takes it, and its error replaces the body.
TEST_F(SurfaceStateTest, ErrorWinsOverNoticeAndNoticeShrinksCards) {
    NotchSnapshot s = named_apps_snapshot(1);
    s.notice = "Read only";
    apply(s);
    EXPECT_EQ(derive_surface(model).body, SurfaceViewState::Body::notice_and_carousel);
    const auto c = derive_carousel(model);
    EXPECT_EQ(c.card_height, 140);
    EXPECT_EQ(c.card_spacing, 12);
    for (const auto& card : c.cards) EXPECT_FALSE(card.description) << card.id;
    s.revision = 2;
    s.error = "Could not load";
    apply(s);
    EXPECT_EQ(derive_surface(model).body, SurfaceViewState::Body::error);
    EXPECT_EQ(derive_surface(model).error_text, "Could not load");
}

TEST_F(SurfaceStateTest, CardSizeAndPaddingFollowTheWidth) {
    struct Case {
        double width, card, padding;
    };
    // Traced: card width is panel width minus 56, kept between 0 and 344. Padding centres the
    // card, (width − card) / 2. So 1024 gives (1024 − 344) / 2 = 340, and 40 gives a zero-width
    // card with 20 of padding.
    for (const Case c : {Case{400, 344, 28}, Case{300, 244, 28}, Case{1024, 344, 340}, Case{40, 0, 20}}) {
        // A screen that makes the panel exactly c.width wide (no notch: W = screen width - 24).
        const Rect frame{0, 0, c.width + 24, 900};
        model.set_geometry(NotchGeometry(frame, frame, 0, 0));
        const auto state = derive_carousel(model);
        EXPECT_EQ(state.card_width, c.card) << c.width;
        EXPECT_EQ(state.padding, c.padding) << c.width;
    }
}

// The paging buttons lie over the side cards at the row's ends: the cards are not drawn under them and the gap
// beside them, and fade in after that. The buttons come only on panels wide enough for the selected card's text to
// stay clear of that band and fade; the cards keep their size either way.
TEST_F(SurfaceStateTest, PagingButtonsOnlyWhereNoCardTextLiesUnderThem) {
    auto s = named_apps_snapshot(1);
    s.apps = {named_app("a", "Alpha"), named_app("b", "Beta"), named_app("c", "Gamma")};
    apply(s);
    struct Case {
        double width;
        bool paging;
    };
    // edge_fade is 6% of the width, for example 36 at 600. Paging needs padding + 22 ≥ 64 + fade.
    // At 490 that is 73 + 22 = 95 against 93.4, so paging shows. At 480 it is 68 + 22 = 90 against
    // 92.8, so it does not.
    for (const Case c : {Case{1024, true}, Case{600, true}, Case{490, true}, Case{480, false}, Case{400, false}}) {
        const Rect frame{0, 0, c.width + 24, 900};
        model.set_geometry(NotchGeometry(frame, frame, 0, 0));
        const auto state = derive_carousel(model);
        EXPECT_EQ(state.paging_shown, c.paging) << c.width;
        EXPECT_DOUBLE_EQ(state.edge_fade, 0.06 * c.width) << c.width;
        EXPECT_EQ(state.edge_clear, c.paging ? 64 : 0) << c.width;
        if (!c.paging) continue;
        // Each button with its gap lies in the band where no card is drawn, and the selected card's text (22 points
        // inside it) begins only where the cards are drawn whole.
        EXPECT_LE(kPagingInset + kPagingSize + kPagingGap, state.edge_clear) << c.width;
        EXPECT_GE(state.padding + kCardInset, state.edge_clear + state.edge_fade) << c.width;
    }
    // One launchable app: nothing to page through, and the cards fade at the very ends.
    s.revision = 2;
    s.apps = {named_app("a", "Alpha"), named_app("b", "Beta", false)};
    apply(s);
    // 1048 is 1024 + 24, a width that shows paging above, so only the single launchable app turns
    // it off here.
    const Rect frame{0, 0, 1048, 900};
    model.set_geometry(NotchGeometry(frame, frame, 0, 0));
    EXPECT_FALSE(derive_carousel(model).paging_shown);
    EXPECT_EQ(derive_carousel(model).edge_clear, 0);
}

// Starred Beta comes first. Unlaunchable cards are disabled and reuse their hint as the tooltip,
// while a launchable card's tooltip is its name.
TEST_F(SurfaceStateTest, CardsSayWhatOpensAndWhatCannot) {
    apply(named_apps_snapshot(1));
    model.expand();
    const auto c = derive_carousel(model);
    ASSERT_EQ(c.mode, CarouselViewState::Mode::apps);
    ASSERT_EQ(c.cards.size(), 3u);
    const CardViewState& beta = c.cards[0];  // starred first
    EXPECT_EQ(beta.accessible_name, "Beta, starred");
    EXPECT_FALSE(beta.enabled);
    EXPECT_TRUE(beta.status_shown);
    EXPECT_EQ(beta.status_text, "Preview unavailable");
    EXPECT_EQ(beta.hint, "Preview unavailable. Open Admin in Settings to manage this Fennelwick.");
    EXPECT_EQ(beta.tooltip, beta.hint);
    const CardViewState& alpha = c.cards[1];
    EXPECT_TRUE(alpha.selected);
    EXPECT_EQ(alpha.tile_text, "AB");
    EXPECT_EQ(alpha.status_text, "Open");
    EXPECT_EQ(alpha.hint, "Opens in its own window");
    EXPECT_EQ(alpha.tooltip, "alpha beta");
    EXPECT_EQ(alpha.opacity, 1);
    EXPECT_EQ(alpha.workspace, "Acme");
    const CardViewState& blank = c.cards[2];
    // The blank name gives no initials, so the tile shows "F" instead.
    EXPECT_EQ(blank.tile_text, "F");
    EXPECT_FALSE(blank.status_shown);  // launchable, not selected
    EXPECT_TRUE(c.paging_shown);

    // The newline command launches the selected app. While it launches, every card and the paging
    // buttons are disabled.
    ASSERT_TRUE(model.handle_search_command(SearchCommand::insert_newline));  // launches alpha
    const auto launching = derive_carousel(model);
    EXPECT_TRUE(launching.cards[1].launching);
    EXPECT_FALSE(launching.paging_enabled);
    for (const auto& card : launching.cards) EXPECT_FALSE(card.enabled) << card.id;
}

TEST_F(SurfaceStateTest, EmptyStateTextDependsOnTheSearch) {
    NotchSnapshot s = named_apps_snapshot(1);
    s.apps.clear();
    apply(s);
    EXPECT_EQ(derive_carousel(model).empty_text, "No Fennelwicks here yet");
    s.revision = 2;
    s.query = "zz";
    // The search is set before the snapshot arrives, so the snapshot's "zz" matches. The empty
    // state then reports no match rather than an empty workspace.
    model.search_changed("zz");
    apply(s);
    EXPECT_EQ(derive_carousel(model).mode, CarouselViewState::Mode::empty);
    EXPECT_EQ(derive_carousel(model).empty_text, "No matching Fennelwicks");
}

// A changed id list gives a jump without animation to the new index, and a changed index gives an
// animated scroll. When both change, the jump comes first and then the animated scroll. An index
// outside the new list gives no steps.
TEST(CarouselScroll, JumpsForNewIdsAndAnimatesNewSelections) {
    const std::vector<std::string> ab{"a", "b"};
    const std::vector<std::string> ba{"b", "a"};
    struct Case {
        int old_selected, new_selected;
        std::vector<std::string> old_ids, new_ids;
        std::vector<std::pair<int, bool>> steps;
    };
    const Case cases[] = {
        {1, 0, ab, ab, {{0, true}}},              // wrap from the last to the first
        {1, 1, ab, ba, {{1, false}}},             // same index, new list
        {0, 1, ab, ba, {{1, false}, {1, true}}},  // both: jump, then scroll
        {0, 5, ab, ab, {}},                       // out of range
        {0, 0, ab, ab, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<int, bool>> got;
        for (const auto& step : scroll_steps(c.old_selected, c.new_selected, c.old_ids, c.new_ids))
            got.emplace_back(step.index, step.animated);
        EXPECT_EQ(got, c.steps) << c.old_selected << "->" << c.new_selected;
    }
}

}  // namespace
}  // namespace mireva::native::notch

namespace mireva::native::notch {
namespace {

TEST(CarouselLaziness, OnlyTheCardsInViewAndTheirSparesAreBuilt) {
    // A 1024-wide panel: 344-wide cards, 340 of padding, a stride of 368.
    struct Case {
        const char* name;
        double offset, view;
        int count, spare;
        CardRange want;
    };
    // Card i spans 340 + 368·i to 344 beyond that, where 368 is 344 + 24. A card is in view when
    // its span overlaps [offset, offset + view); spare widens the range on each side, and the
    // result is clamped to [0, count). Traced at offset 0: card 0 spans 340–684 and card 1 spans
    // 708–1052, which reaches into 1024, so the range is {0, 2}.
    const Case cases[] = {
        {"first shown: the centred card and the next one's edge", 0, 1024, 16, 0, {0, 2}},
        {"with a spare on each side", 0, 1024, 16, 1, {0, 3}},
        {"card 4 centred: its neighbours show at the edges", 4 * 368, 1024, 16, 0, {3, 6}},
        {"the last card centred", 15 * 368, 1024, 16, 2, {12, 16}},
        {"a card ending exactly at the left edge is out", 340 + 344, 368, 16, 0, {1, 2}},
        {"not laid out yet: only the spare", 0, 0, 16, 1, {0, 1}},
        {"scrolled past the end", 100000, 1024, 3, 1, {3, 3}},
        {"nothing to show", 0, 1024, 0, 1, {0, 0}},
    };
    // Traced, left-edge case: the window is 684–1052. Card 0 ends at exactly 684 and is out, card
    // 1 at 708–1052 is in, and card 2 starts at 1076, so the range is {1, 2}.
    for (const Case& c : cases) {
        EXPECT_EQ(cards_in_view(c.offset, c.view, 340, 344, c.count, c.spare), c.want) << c.name;
    }
}

}  // namespace
}  // namespace mireva::native::notch
