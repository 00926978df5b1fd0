// What the panel's surface and its app carousel show for a model state: every text, flag and size, derived
// without a toolkit so the rules can be checked headless. The widgets only copy these values.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "notch/notch_view_model.hpp"

namespace mireva::native::notch {

struct SurfaceViewState {
    enum class Body { Carousel, NoticeAndCarousel, Error };
    Body body = Body::Carousel;
    std::string errorText;
    std::string noticeText;

    bool favoritesShown = false;
    std::string favoritesCount;  // "starred/visible"
    bool refreshEnabled = false;
    bool tryAgainEnabled = false;

    bool updateOfferShown = false;
    std::string updateText;  // "Mireva <v> is ready ·"
    std::string restartAccessibleName;
    std::string restartTooltip;
    bool restartEnabled = false;
    std::string keyHint;

    bool starredOnly = false;
    std::string enterText;
    std::string agentLabel;
    std::string agentAccessibleName;
    std::string agentTooltip;
    bool agentEnabled = false;
    double agentOpacity = 1;

    double topSpacer = 18;
    double strokeOpacity = 0.025;
    double shadowOpacity = 0.16;
    double shadowBlur = 4;
};

SurfaceViewState deriveSurface(const NotchViewModel& model);

struct CardViewState {
    std::string id;  // the app's id
    std::string name;
    std::string workspace;
    std::string tileText;  // initials, or "F"
    bool launching = false;
    bool starred = false;
    bool selected = false;
    bool enabled = false;
    std::optional<std::string> description;  // shown only when present
    bool statusShown = false;
    bool statusIsOpen = false;  // "Open", else the unavailable text
    std::string statusText;
    std::string accessibleName;
    std::string hint;
    std::string tooltip;
    double opacity = 0.55;
};

struct CarouselViewState {
    enum class Mode { Loading, Apps, Empty };
    Mode mode = Mode::Loading;
    double cardWidth = 0;
    double cardHeight = 180;
    double padding = 0;  // each side, so a card scrolled to the centre sits in the middle
    double cardSpacing = 17;
    std::string emptyText;
    bool pagingShown = false;
    bool pagingEnabled = false;
    std::vector<CardViewState> cards;
};

CarouselViewState deriveCarousel(const NotchViewModel& model);

inline constexpr double kCardGap = 24;

// One rounded rectangle of a loading card, filled white at `opacity`, in the card's own coordinates (y down
// from its top-left corner).
struct PlaceholderShape {
    Rect frame;
    double radius = 0;
    double opacity = 0;
    bool operator==(const PlaceholderShape&) const = default;
};
// A loading card of that size, back to front: its fill (radius 20), then inside 22 points of padding a row of
// the 42 x 42 square and the 130 x 12 bar centred beside it, and below it the full-width and the 180-wide
// 10-point bars, 18 points apart. The card clips what would stick out of it.
std::vector<PlaceholderShape> loadingCardShapes(double width, double height);

// Where the carousel scrolls after a change: the card index to centre and whether to animate there.
struct ScrollStep {
    int index = -1;
    bool animated = false;
};
// A changed list of ids jumps to the selected card at once; a changed selection then scrolls there animated.
std::vector<ScrollStep> scrollSteps(int oldSelected, int newSelected, const std::vector<std::string>& oldIds,
                                    const std::vector<std::string>& newIds);

// The cards [first, end) of a row of count cards, laid out from padding with kCardGap between them, that
// show in a view of viewWidth scrolled to offset, widened by spare cards on each side so that a card exists
// before it scrolls into view. Cards are built only for this range.
struct CardRange {
    int first = 0;
    int end = 0;
    bool operator==(const CardRange&) const = default;
};
CardRange cardsInView(double offset, double viewWidth, double padding, double cardWidth, int count, int spare);

}  // namespace mireva::native::notch
