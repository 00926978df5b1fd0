#include "notch/notch_surface_state.hpp"

#include <algorithm>
#include <cmath>

namespace mireva::native::notch {

SurfaceViewState deriveSurface(const NotchViewModel& model) {
    SurfaceViewState s;
    const auto& snapshot = model.snapshot();
    const bool pending = model.resultsPending();
    const bool busy = model.busyOrLaunching();
    const auto apps = model.visibleApps();
    const auto selected = model.selectedApp();
    const NotchGeometry& geometry = model.geometry();

    if (snapshot && snapshot->error) {
        s.body = SurfaceViewState::Body::Error;
        s.errorText = *snapshot->error;
    } else if (snapshot && snapshot->notice) {
        s.body = SurfaceViewState::Body::NoticeAndCarousel;
        s.noticeText = *snapshot->notice;
    }

    s.favoritesShown = !pending;
    const auto starred = std::count_if(apps.begin(), apps.end(), [](const NotchApp& app) { return app.starred; });
    s.favoritesCount = std::to_string(starred) + "/" + std::to_string(apps.size());
    s.refreshEnabled = !busy && !pending;
    s.tryAgainEnabled = !busy;

    const auto& version = model.updateVersion();
    s.updateOfferShown = version.has_value() && static_cast<bool>(model.restartForUpdate());
    if (s.updateOfferShown) {
        s.updateText = "Mireva " + *version + " is ready \u00b7";
        s.restartAccessibleName = "Restart to update to Mireva " + *version;
        s.restartTooltip = "Restart Mireva to install version " + *version;
        s.restartEnabled = !busy;
    }
    if (!model.editing()) {
        s.keyHint = "Click, then \u2190 \u2192 to browse \u00b7";
    } else if (model.search().empty()) {
        s.keyHint = "\u2190 \u2192 browse \u00b7";
    } else {
        s.keyHint = "\u2191 \u2193 browse \u00b7";
    }

    s.starredOnly = snapshot && snapshot->starredOnly;
    s.enterText = selected ? "Enter to open" : "No runnable preview";
    s.agentEnabled = model.agentAvailable();
    s.agentOpacity = s.agentEnabled ? 1 : 0.45;
    if (selected) {
        s.agentLabel = "Ask agent";
        s.agentAccessibleName = "Ask agent for " + selected->name;
        s.agentTooltip = "Chat with the agent for " + selected->name;
    } else {
        s.agentLabel = "Ask Mireva";
        s.agentAccessibleName = "Ask Mireva";
        s.agentTooltip = "Open an Mireva conversation";
    }

    s.topSpacer = geometry.hasNotch ? geometry.cameraHeight + 10 : 18;
    const bool expanded = model.expanded();
    s.strokeOpacity = expanded ? 0.045 : 0.025;
    s.shadowOpacity = expanded ? 0.44 : 0.16;
    s.shadowBlur = expanded ? 14 : 4;
    return s;
}

std::vector<PlaceholderShape> loadingCardShapes(double width, double height) {
    constexpr double kPadding = 22, kColumnSpacing = 18, kRowSpacing = 12, kSquare = 42;
    const double top = kPadding;
    const double row = top + kSquare + kColumnSpacing;
    const double second = row + 10 + kColumnSpacing;
    return {
        {{0, 0, width, height}, 20, 0.035},
        {{kPadding, top, kSquare, kSquare}, 12, 0.08},
        {{kPadding + kSquare + kRowSpacing, top + (kSquare - 12) / 2, 130, 12}, 4, 0.08},
        {{kPadding, row, std::max(width - 2 * kPadding, 0.0), 10}, 4, 0.06},
        {{kPadding, second, 180, 10}, 4, 0.06},
    };
}

CarouselViewState deriveCarousel(const NotchViewModel& model) {
    CarouselViewState c;
    const auto& snapshot = model.snapshot();
    const bool notice = snapshot && snapshot->notice;
    const double width = model.geometry().expandedSize.width;
    // A screen so small that the card would have no width at all still gets a valid (empty) frame.
    c.cardWidth = std::max(std::min(width - 56, 344.0), 0.0);
    c.cardHeight = notice ? 140 : 180;
    c.padding = std::max((width - c.cardWidth) / 2, 0.0);
    c.cardSpacing = notice ? 12 : 17;

    const bool busy = model.busyOrLaunching();
    const auto apps = model.visibleApps();
    const auto launchable = std::count_if(apps.begin(), apps.end(), [](const NotchApp& app) { return app.launchable; });
    if (model.resultsPending()) {
        c.mode = CarouselViewState::Mode::Loading;
        return c;
    }
    c.pagingShown = launchable >= 2;
    c.pagingEnabled = !busy;
    if (apps.empty()) {
        c.mode = CarouselViewState::Mode::Empty;
        c.emptyText = model.search().empty() ? "No Fennelwicks here yet" : "No matching Fennelwicks";
        return c;
    }
    c.mode = CarouselViewState::Mode::Apps;
    const std::string workspace = snapshot ? snapshot->workspaceName : "Mireva";
    for (std::size_t i = 0; i < apps.size(); ++i) {
        const NotchApp& app = apps[i];
        CardViewState card;
        card.id = app.id;
        card.name = app.name;
        card.workspace = workspace;
        card.tileText = appInitials(app.name);
        if (card.tileText.empty()) card.tileText = "F";
        card.launching = model.launchingID() == app.id;
        card.starred = app.starred;
        card.selected = app.launchable && static_cast<int>(i) == model.selected();
        card.enabled = app.launchable && !busy;
        if (app.description && !app.description->empty() && !notice) card.description = app.description;
        card.statusShown = !app.launchable || card.selected;
        card.statusIsOpen = app.launchable;
        card.statusText = app.launchable ? "Open" : unavailableText(app);
        card.accessibleName = app.starred ? app.name + ", starred" : app.name;
        if (app.launchable) {
            card.hint = "Opens in its own window";
            card.tooltip = app.name;
        } else {
            card.hint = unavailableText(app) + ". Open Admin in Settings to manage this Fennelwick.";
            card.tooltip = card.hint;
        }
        card.opacity = card.selected ? 1 : 0.55;
        c.cards.push_back(std::move(card));
    }
    return c;
}

std::vector<ScrollStep> scrollSteps(int oldSelected, int newSelected, const std::vector<std::string>& oldIds,
                                    const std::vector<std::string>& newIds) {
    std::vector<ScrollStep> steps;
    const int count = static_cast<int>(newIds.size());
    if (oldIds != newIds && newSelected >= 0 && newSelected < count) steps.push_back({newSelected, false});
    if (oldSelected != newSelected && newSelected >= 0 && newSelected < count) steps.push_back({newSelected, true});
    return steps;
}

CardRange cardsInView(double offset, double viewWidth, double padding, double cardWidth, int count, int spare) {
    if (count <= 0) return {};
    const double stride = std::max(cardWidth, 0.0) + kCardGap;
    // Card i spans [padding + i * stride, padding + i * stride + cardWidth).
    const double left = offset - padding;
    const double right = offset + std::max(viewWidth, 0.0) - padding;
    int first = static_cast<int>(std::floor((left - cardWidth) / stride)) + 1;
    int end = static_cast<int>(std::ceil(right / stride));
    first = std::clamp(first - spare, 0, count);
    end = std::clamp(end + spare, first, count);
    return {first, end};
}

}  // namespace mireva::native::notch
