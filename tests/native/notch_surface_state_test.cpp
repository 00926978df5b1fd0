// The texts, flags and sizes the panel's surface and carousel show for model states.
#include <gtest/gtest.h>

#include "native/virtual_scheduler.hpp"
#include "notch/notch_surface_state.hpp"

namespace mireva::native::notch {
namespace {

using virtual_time::VirtualScheduler;

NotchApp app(std::string id, std::string name, bool launchable = true, bool starred = false) {
    return NotchApp{std::move(id), std::move(name), std::string("Does things"), starred, launchable, std::nullopt};
}

NotchSnapshot snapshot(std::uint64_t revision) {
    NotchSnapshot s;
    s.sessionEpoch = 1;
    s.revision = revision;
    s.workspaceName = "Acme";
    s.apps = {app("a", "alpha beta"), app("b", "Beta", false, true), app("c", "  ")};
    return s;
}

class SurfaceStateTest : public ::testing::Test {
protected:
    void apply(NotchSnapshot s) {
        model.applySnapshot(std::move(s), [](const char*) {});
    }
    VirtualScheduler clock;
    NotchViewModel model{clock};
};

TEST_F(SurfaceStateTest, FooterHintFollowsEditingAndSearch) {
    apply(snapshot(1));
    model.expand();
    EXPECT_EQ(deriveSurface(model).keyHint, "Click, then \u2190 \u2192 to browse \u00b7");
    model.beginEditing();
    EXPECT_EQ(deriveSurface(model).keyHint, "\u2190 \u2192 browse \u00b7");
    model.searchChanged("al");
    EXPECT_EQ(deriveSurface(model).keyHint, "\u2191 \u2193 browse \u00b7");
    model.searchChanged("");
    EXPECT_EQ(deriveSurface(model).keyHint, "\u2190 \u2192 browse \u00b7");
}

TEST_F(SurfaceStateTest, PendingResultsHideFavoritesAndDisableRefresh) {
    model.expand();
    auto s = deriveSurface(model);  // no snapshot
    EXPECT_FALSE(s.favoritesShown);
    EXPECT_FALSE(s.refreshEnabled);
    EXPECT_EQ(deriveCarousel(model).mode, CarouselViewState::Mode::Loading);

    apply(snapshot(1));
    s = deriveSurface(model);
    EXPECT_TRUE(s.favoritesShown);
    EXPECT_EQ(s.favoritesCount, "1/3");
    EXPECT_TRUE(s.refreshEnabled);
    model.searchChanged("x");  // the snapshot answers another query
    EXPECT_FALSE(deriveSurface(model).favoritesShown);
    EXPECT_FALSE(deriveSurface(model).refreshEnabled);
}

TEST_F(SurfaceStateTest, AgentAndEnterTextFollowTheSelection) {
    apply(snapshot(1));
    model.expand();
    auto s = deriveSurface(model);  // starred "b" is unavailable, so "alpha beta" is selected
    EXPECT_EQ(s.enterText, "Enter to open");
    EXPECT_EQ(s.agentLabel, "Ask agent");
    EXPECT_EQ(s.agentAccessibleName, "Ask agent for alpha beta");
    EXPECT_EQ(s.agentTooltip, "Chat with the agent for alpha beta");
    EXPECT_TRUE(s.agentEnabled);

    NotchSnapshot none = snapshot(2);
    for (auto& item : none.apps) item.launchable = false;
    apply(none);
    s = deriveSurface(model);
    EXPECT_EQ(s.enterText, "No runnable preview");
    EXPECT_EQ(s.agentLabel, "Ask Mireva");
    EXPECT_EQ(s.agentTooltip, "Open an Mireva conversation");
    EXPECT_TRUE(s.agentEnabled);
    EXPECT_EQ(s.agentOpacity, 1);
    EXPECT_FALSE(deriveCarousel(model).pagingShown);

    model.collapse();
    EXPECT_FALSE(deriveSurface(model).agentEnabled);
    EXPECT_EQ(deriveSurface(model).agentOpacity, 0.45);
}

TEST_F(SurfaceStateTest, UpdateOfferNeedsVersionAndCallback) {
    model.setReadyUpdate("2.0.1", nullptr);
    auto s = deriveSurface(model);
    EXPECT_FALSE(s.updateOfferShown);
    EXPECT_FALSE(s.keyHint.empty());
    model.setReadyUpdate("2.0.1", [] {});
    s = deriveSurface(model);
    EXPECT_TRUE(s.updateOfferShown);
    EXPECT_EQ(s.updateText, "Mireva 2.0.1 is ready \u00b7");
    EXPECT_EQ(s.restartAccessibleName, "Restart to update to Mireva 2.0.1");
    EXPECT_EQ(s.restartTooltip, "Restart Mireva to install version 2.0.1");
    EXPECT_TRUE(s.restartEnabled);
}

TEST_F(SurfaceStateTest, ErrorWinsOverNoticeAndNoticeShrinksCards) {
    NotchSnapshot s = snapshot(1);
    s.notice = "Read only";
    apply(s);
    EXPECT_EQ(deriveSurface(model).body, SurfaceViewState::Body::NoticeAndCarousel);
    const auto c = deriveCarousel(model);
    EXPECT_EQ(c.cardHeight, 140);
    EXPECT_EQ(c.cardSpacing, 12);
    for (const auto& card : c.cards) EXPECT_FALSE(card.description) << card.id;
    s.revision = 2;
    s.error = "Could not load";
    apply(s);
    EXPECT_EQ(deriveSurface(model).body, SurfaceViewState::Body::Error);
    EXPECT_EQ(deriveSurface(model).errorText, "Could not load");
}

TEST_F(SurfaceStateTest, CardSizeAndPaddingFollowTheWidth) {
    struct Case {
        double width, card, padding;
    };
    for (const Case c : {Case{400, 344, 28}, Case{300, 244, 28}, Case{1024, 344, 340}, Case{40, 0, 20}}) {
        // A screen that makes the panel exactly c.width wide (no notch: W = screen width - 24).
        const Rect frame{0, 0, c.width + 24, 900};
        model.setGeometry(NotchGeometry(frame, frame, 0, 0));
        const auto state = deriveCarousel(model);
        EXPECT_EQ(state.cardWidth, c.card) << c.width;
        EXPECT_EQ(state.padding, c.padding) << c.width;
    }
}

TEST_F(SurfaceStateTest, CardsSayWhatOpensAndWhatCannot) {
    apply(snapshot(1));
    model.expand();
    const auto c = deriveCarousel(model);
    ASSERT_EQ(c.mode, CarouselViewState::Mode::Apps);
    ASSERT_EQ(c.cards.size(), 3u);
    const CardViewState& beta = c.cards[0];  // starred first
    EXPECT_EQ(beta.accessibleName, "Beta, starred");
    EXPECT_FALSE(beta.enabled);
    EXPECT_TRUE(beta.statusShown);
    EXPECT_EQ(beta.statusText, "Preview unavailable");
    EXPECT_EQ(beta.hint, "Preview unavailable. Open Admin in Settings to manage this Fennelwick.");
    EXPECT_EQ(beta.tooltip, beta.hint);
    const CardViewState& alpha = c.cards[1];
    EXPECT_TRUE(alpha.selected);
    EXPECT_EQ(alpha.tileText, "AB");
    EXPECT_EQ(alpha.statusText, "Open");
    EXPECT_EQ(alpha.hint, "Opens in its own window");
    EXPECT_EQ(alpha.tooltip, "alpha beta");
    EXPECT_EQ(alpha.opacity, 1);
    EXPECT_EQ(alpha.workspace, "Acme");
    const CardViewState& blank = c.cards[2];
    EXPECT_EQ(blank.tileText, "F");
    EXPECT_FALSE(blank.statusShown);  // launchable, not selected
    EXPECT_TRUE(c.pagingShown);

    ASSERT_TRUE(model.handleSearchCommand(SearchCommand::InsertNewline));  // launches alpha
    const auto launching = deriveCarousel(model);
    EXPECT_TRUE(launching.cards[1].launching);
    EXPECT_FALSE(launching.pagingEnabled);
    for (const auto& card : launching.cards) EXPECT_FALSE(card.enabled) << card.id;
}

TEST_F(SurfaceStateTest, EmptyStateTextDependsOnTheSearch) {
    NotchSnapshot s = snapshot(1);
    s.apps.clear();
    apply(s);
    EXPECT_EQ(deriveCarousel(model).emptyText, "No Fennelwicks here yet");
    s.revision = 2;
    s.query = "zz";
    model.searchChanged("zz");
    apply(s);
    EXPECT_EQ(deriveCarousel(model).mode, CarouselViewState::Mode::Empty);
    EXPECT_EQ(deriveCarousel(model).emptyText, "No matching Fennelwicks");
}

TEST(CarouselScroll, JumpsForNewIdsAndAnimatesNewSelections) {
    const std::vector<std::string> ab{"a", "b"};
    const std::vector<std::string> ba{"b", "a"};
    struct Case {
        int oldSelected, newSelected;
        std::vector<std::string> oldIds, newIds;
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
        for (const auto& step : scrollSteps(c.oldSelected, c.newSelected, c.oldIds, c.newIds))
            got.emplace_back(step.index, step.animated);
        EXPECT_EQ(got, c.steps) << c.oldSelected << "->" << c.newSelected;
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
    for (const Case& c : cases) {
        EXPECT_EQ(cardsInView(c.offset, c.view, 340, 344, c.count, c.spare), c.want) << c.name;
    }
}

}  // namespace
}  // namespace mireva::native::notch
