#pragma once
// Painting the launch overlay's scene with Cairo, and the title's glyph outlines from Pango. Needs no display:
// the same painter draws the live window and off-screen frames for tests, tools and benchmarks.

#include <cairo.h>
#include <pango/pango.h>

#include <memory>

#include "launch/drawing.hpp"

namespace mireva::native::launch {

// The title in the title-bar font (13-point semibold sans), one line ended with "…" when too wide.
class PangoGlyphSource final : public GlyphSource {
public:
    PangoGlyphSource();
    ~PangoGlyphSource() override;
    PangoGlyphSource(const PangoGlyphSource&) = delete;
    PangoGlyphSource& operator=(const PangoGlyphSource&) = delete;
    std::optional<std::vector<LaidOutGlyph>> layout(std::string_view title, double max_width) override;
    double ascender() override { return ascender_; }
    double descender() override { return descender_; }

private:
    PangoContext* context_ = nullptr;
    PangoFontDescription* font_ = nullptr;
    cairo_surface_t* scratch_surface_ = nullptr;
    cairo_t* scratch_ = nullptr;
    double ascender_ = 0, descender_ = 0;
};

// Paints the scene over the whole screen: cr's user space is the screen in points, origin top-left (the
// scene's y-up coordinates are flipped here). Clears what was there first.
void paint_overlay(cairo_t* cr, const OverlayModel& model);

// The departing lead cursor over the launcher panel's screen (cr's user space: that screen, origin top-left).
void paint_departure(cairo_t* cr, const OverlayModel& model);

// Where the scene draws anything, in the painter's coordinates (points, y down from the screen's top), with
// room for glows: a frame need only repaint this, together with the previous frame's.
cairo_rectangle_int_t painted_bounds(const OverlayModel& model);

// One frame off-screen, at the given backing scale: an ARGB32 surface the caller destroys.
cairo_surface_t* render_overlay(const OverlayModel& model, double scale);

}  // namespace mireva::native::launch
