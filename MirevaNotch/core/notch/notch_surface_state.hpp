// What the panel's surface and its app carousel show for a model state: every text, flag and size, derived
// without a toolkit so the rules can be checked headless. The widgets only copy these values.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "notch/notch_view_model.hpp"

namespace mireva::native::notch {

struct SurfaceViewState {
    enum class Body { carousel, notice_and_carousel, error };
    Body body = Body::carousel;
    std::string error_text;
    std::string notice_text;

    bool favorites_shown = false;
    std::string favorites_count;  // "starred/visible"
    bool refresh_enabled = false;
    bool try_again_enabled = false;

    bool update_offer_shown = false;
    std::string update_text;  // "Mireva <v> is ready ·"
    std::string restart_accessible_name;
    std::string restart_tooltip;
    bool restart_enabled = false;
    std::string key_hint;

    bool starred_only = false;
    std::string enter_text;
    std::string agent_label;
    std::string agent_accessible_name;
    std::string agent_tooltip;
    bool agent_enabled = false;
    double agent_opacity = 1;

    double top_spacer = 18;
    double stroke_opacity = 0.025;
    double shadow_opacity = 0.16;
    double shadow_blur = 4;
};

SurfaceViewState derive_surface(const NotchViewModel& model);

struct CardViewState {
    std::string id;  // the app's id
    std::string name;
    std::string workspace;
    std::string tile_text;  // initials, or "F"
    bool launching = false;
    bool starred = false;
    bool selected = false;
    bool enabled = false;
    std::optional<std::string> description;  // shown only when present
    bool status_shown = false;
    bool status_is_open = false;  // "Open", else the unavailable text
    std::string status_text;
    std::string accessible_name;
    std::string hint;
    std::string tooltip;
    double opacity = 0.55;
};

struct CarouselViewState {
    enum class Mode { loading, apps, empty };
    Mode mode = Mode::loading;
    double card_width = 0;
    double card_height = 180;
    double padding = 0;  // each side, so a card scrolled to the centre sits in the middle
    double card_spacing = 17;
    std::string empty_text;
    bool paging_shown = false;
    bool paging_enabled = false;
    // How the cards fade out at each end of the row: not drawn at all over the outer edge_clear points (under the
    // paging buttons and the gap beside them, 0 without buttons), then fading in over edge_fade points.
    double edge_clear = 0;
    double edge_fade = 0;
    std::vector<CardViewState> cards;
};

CarouselViewState derive_carousel(const NotchViewModel& model);

inline constexpr double kCardGap = 24;
// A card's content starts this far inside its edge.
inline constexpr double kCardInset = 22;
// The paging buttons: round, kPagingSize across, kPagingInset from the ends of the row; no card text comes closer
// to one than kPagingGap.
inline constexpr double kPagingInset = 22;
inline constexpr double kPagingSize = 34;
inline constexpr double kPagingGap = 8;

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
std::vector<PlaceholderShape> loading_card_shapes(double width, double height);

// Where the carousel scrolls after a change: the card index to centre and whether to animate there.
struct ScrollStep {
    int index = -1;
    bool animated = false;
};
// A changed list of ids jumps to the selected card at once; a changed selection then scrolls there animated.
std::vector<ScrollStep> scroll_steps(int old_selected, int new_selected, const std::vector<std::string>& old_ids,
                                     const std::vector<std::string>& new_ids);

// The cards [first, end) of a row of count cards, laid out from padding with kCardGap between them, that
// show in a view of view_width scrolled to offset, widened by spare cards on each side so that a card exists
// before it scrolls into view. Cards are built only for this range.
struct CardRange {
    int first = 0;
    int end = 0;
    bool operator==(const CardRange&) const = default;
};
CardRange cards_in_view(double offset, double view_width, double padding, double card_width, int count, int spare);

}  // namespace mireva::native::notch
