/*
 * Turns a NotchViewModel's state into the flat values that the surface and carousel widgets copy.
 * derive_surface and derive_carousel read the model through its getters and fill a fresh struct on
 * each call, so they keep no state of their own. loading_card_shapes, scroll_steps and
 * cards_in_view are pure geometry helpers that the carousel view calls with its own sizes and
 * offsets.
 */
#include "notch/notch_surface_state.hpp"

#include <algorithm>
#include <cmath>

namespace mireva::native::notch {

SurfaceViewState derive_surface(const NotchViewModel& model) {
    SurfaceViewState s;
    const auto& snapshot = model.snapshot();
    const bool pending = model.results_pending();
    const bool busy = model.busy_or_launching();
    const auto apps = model.visible_apps();
    const auto selected = model.selected_app();
    const NotchGeometry& geometry = model.geometry();

    // An error replaces the whole body and wins over a notice; with neither, the body stays the
    // plain carousel.
    if (snapshot && snapshot->error) {
        s.body = SurfaceViewState::Body::error;
        s.error_text = *snapshot->error;
    } else if (snapshot && snapshot->notice) {
        s.body = SurfaceViewState::Body::notice_and_carousel;
        s.notice_text = *snapshot->notice;
    }

    // The counter hides while results are pending; "3/8" means 3 starred among the 8 items that
    // ordered_apps keeps.
    s.favorites_shown = !pending;
    const auto starred = std::count_if(apps.begin(), apps.end(), [](const NotchApp& app) { return app.starred; });
    s.favorites_count = std::to_string(starred) + "/" + std::to_string(apps.size());
    // Refresh also waits for settled results, while Try again waits only for the core to be idle.
    s.refresh_enabled = !busy && !pending;
    s.try_again_enabled = !busy;

    const auto& version = model.update_version();
    // The offer needs both a version and a restart callback, so either one missing hides it.
    s.update_offer_shown = version.has_value() && static_cast<bool>(model.restart_for_update());
    if (s.update_offer_shown) {
        s.update_text = "Mireva " + *version + " is ready \u00b7";
        s.restart_accessible_name = "Restart to update to Mireva " + *version;
        s.restart_tooltip = "Restart Mireva to install version " + *version;
        s.restart_enabled = !busy;
    }
    // Outside the field the hint invites a click. In an empty field left and right browse, but
    // with text they move the caret, so up and down are offered instead.
    if (!model.editing()) {
        s.key_hint = "Click, then \u2190 \u2192 to browse \u00b7";
    } else if (model.search().empty()) {
        s.key_hint = "\u2190 \u2192 browse \u00b7";
    } else {
        s.key_hint = "\u2191 \u2193 browse \u00b7";
    }

    s.starred_only = snapshot && snapshot->starred_only;
    s.enter_text = selected ? "Enter to open" : "No runnable preview";
    s.agent_enabled = model.agent_available();
    s.agent_opacity = s.agent_enabled ? 1 : 0.45;
    if (selected) {
        s.agent_label = "Ask agent";
        s.agent_accessible_name = "Ask agent for " + selected->name;
        s.agent_tooltip = "Chat with the agent for " + selected->name;
    } else {
        s.agent_label = "Ask Mireva";
        s.agent_accessible_name = "Ask Mireva";
        s.agent_tooltip = "Open a Mireva conversation";
    }

    // With a notch the content starts 10 points below the camera height (32 gives 42); without one
    // it starts at a fixed 18.
    s.top_spacer = geometry.has_notch ? geometry.camera_height + 10 : 18;
    const bool expanded = model.expanded();
    s.stroke_opacity = expanded ? 0.045 : 0.025;
    s.shadow_opacity = expanded ? 0.44 : 0.16;
    s.shadow_blur = expanded ? 14 : 4;
    return s;
}

std::vector<PlaceholderShape> loading_card_shapes(double width, double height) {
    constexpr double kPadding = 22, kColumnSpacing = 18, kRowSpacing = 12, kSquare = 42;
    const double top = kPadding;
    // Traced: the square and side bar start at y 22, the wide bar at 22 + 42 + 18 = 82 and the
    // narrow bar at 82 + 10 + 18 = 110. The side bar sits at x 76, y 37, centred on the square.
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

CarouselViewState derive_carousel(const NotchViewModel& model) {
    CarouselViewState c;
    const auto& snapshot = model.snapshot();
    const bool notice = snapshot && snapshot->notice;
    const double width = model.geometry().expanded_size.width;
    // A screen so small that the card would have no width at all still gets a valid (empty) frame.
    c.card_width = std::max(std::min(width - 56, 344.0), 0.0);
    // A notice takes room above the carousel, so its cards are shorter and closer together, and
    // they drop their descriptions.
    c.card_height = notice ? 140 : 180;
    c.padding = std::max((width - c.card_width) / 2, 0.0);
    c.card_spacing = notice ? 12 : 17;
    // Cards fade out over the outer 6 % at each end.
    c.edge_fade = 0.06 * width;

    const bool busy = model.busy_or_launching();
    const auto apps = model.visible_apps();
    const auto launchable = std::count_if(apps.begin(), apps.end(), [](const NotchApp& app) { return app.launchable; });
    // The early return leaves paging_shown false, so no paging buttons show while results are
    // pending.
    if (model.results_pending()) {
        c.mode = CarouselViewState::Mode::loading;
        return c;
    }
    // The side cards show at the ends of the row, where the paging buttons lie: there they are not drawn, so no
    // card text shows under a button. The buttons come only where the selected card's text stays clear of that
    // band and of the fade beside it (a panel at least about 490 points wide).
    const double band = kPagingInset + kPagingSize + kPagingGap;
    // Example: a 600-point panel gives a 344 card, padding 128 and a fade of 36, so 128 + 22 = 150
    // ≥ 64 + 36 = 100 and the buttons show. At 480 points, 68 + 22 = 90 falls short of 64 + 28.8.
    const bool room = c.padding + kCardInset >= band + c.edge_fade;
    c.paging_shown = launchable >= 2 && room;
    c.paging_enabled = !busy;
    if (c.paging_shown) c.edge_clear = band;
    if (apps.empty()) {
        c.mode = CarouselViewState::Mode::empty;
        c.empty_text = model.search().empty() ? "No Fennelwicks here yet" : "No matching Fennelwicks";
        return c;
    }
    c.mode = CarouselViewState::Mode::apps;
    const std::string workspace = snapshot ? snapshot->workspace_name : "Mireva";
    for (std::size_t i = 0; i < apps.size(); ++i) {
        const NotchApp& app = apps[i];
        CardViewState card;
        card.id = app.id;
        card.name = app.name;
        card.workspace = workspace;
        card.tile_text = app_initials(app.name);
        if (card.tile_text.empty()) card.tile_text = "F";
        card.launching = model.launching_id() == app.id;
        card.starred = app.starred;
        card.selected = app.launchable && static_cast<int>(i) == model.selected();
        card.enabled = app.launchable && !busy;
        if (app.description && !app.description->empty() && !notice) card.description = app.description;
        // Unavailable cards always show why they can't run; a launchable card shows Open only
        // while it is selected.
        card.status_shown = !app.launchable || card.selected;
        card.status_is_open = app.launchable;
        card.status_text = app.launchable ? "Open" : unavailable_text(app);
        card.accessible_name = app.starred ? app.name + ", starred" : app.name;
        if (app.launchable) {
            card.hint = "Opens in its own window";
            card.tooltip = app.name;
        } else {
            card.hint = unavailable_text(app) + ". Open Admin in Settings to manage this Fennelwick.";
            card.tooltip = card.hint;
        }
        card.opacity = card.selected ? 1 : 0.55;
        c.cards.push_back(std::move(card));
    }
    return c;
}

std::vector<ScrollStep> scroll_steps(int old_selected, int new_selected, const std::vector<std::string>& old_ids,
                                     const std::vector<std::string>& new_ids) {
    std::vector<ScrollStep> steps;
    const int count = static_cast<int>(new_ids.size());
    // Example: the ids change and the selection moves from 2 to 0, giving a jump to 0 and then an
    // animated step to 0. A new index of -1 or one past the list gives no step.
    if (old_ids != new_ids && new_selected >= 0 && new_selected < count) steps.push_back({new_selected, false});
    if (old_selected != new_selected && new_selected >= 0 && new_selected < count)
        steps.push_back({new_selected, true});
    return steps;
}

CardRange cards_in_view(double offset, double view_width, double padding, double card_width, int count, int spare) {
    if (count <= 0) return {};
    const double stride = std::max(card_width, 0.0) + kCardGap;
    // Card i spans [padding + i * stride, padding + i * stride + card_width).
    const double left = offset - padding;
    const double right = offset + std::max(view_width, 0.0) - padding;
    // first is the lowest i whose right edge passes left; end is one past the last i whose left
    // edge lies before right. Example: offset 0, view 600, padding 128, card 344 gives stride 368,
    // left -128, right 472, so first -1 and end 2. With spare 1 and count 10 these clamp to [0,
    // 3).
    int first = static_cast<int>(std::floor((left - card_width) / stride)) + 1;
    int end = static_cast<int>(std::ceil(right / stride));
    first = std::clamp(first - spare, 0, count);
    // Clamping end to at least first keeps the range from inverting when the view lies past the
    // last card.
    end = std::clamp(end + spare, first, count);
    return {first, end};
}

}  // namespace mireva::native::notch
