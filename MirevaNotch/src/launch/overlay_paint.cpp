/*
 * Paints the launch overlay with Cairo from an OverlayModel, using Flip to turn the scene's y-up
 * coordinates into Cairo's y-down ones. paint_overlay clears the surface, then draws the page
 * sketch, the window outline, the title-bar marks, the construction strokes and the cursors, in
 * that order, so each later layer covers the earlier ones. painted_bounds gives the screen area
 * those layers can touch, for partial repaints, and render_overlay runs the same painter onto an
 * off-screen image. PangoGlyphSource lays out the title with Pango and turns each glyph into a
 * y-up outline plus the text cluster it came from.
 */
#include "launch/overlay_paint.hpp"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

#include "draw/cairo_path.hpp"

namespace mireva::native::launch {
namespace {

// Scene coordinates are y up from the screen's bottom; Cairo's are y down from its top.
struct Flip {
    double height;
    // Example: on a screen 1080 tall, scene y 100 maps to Cairo y 980.
    double y(double scene_y) const { return height - scene_y; }
};

void set_rgb(cairo_t* cr, Rgb c, double alpha) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

// A soft glow under a stroke: two wider, fainter strokes of the same path (the path stays current).
void glow(cairo_t* cr, Rgb c, double width, double opacity, double radius) {
    // The wider stroke is the fainter one. For opacity 0.6, radius 5 and width 2, the first stroke
    // has alpha 0.21 at width 7 and the second has alpha 0.3 at width 4.25.
    set_rgb(cr, c, opacity * 0.35);
    cairo_set_line_width(cr, width + radius);
    cairo_stroke_preserve(cr);
    set_rgb(cr, c, opacity * 0.5);
    cairo_set_line_width(cr, width + radius * 0.45);
    cairo_stroke_preserve(cr);
}

void paint_sketch(cairo_t* cr, const OverlayModel& model, Flip f) {
    const OverlayScene& s = model.scene();
    const auto& image = model.sketch_image();
    // Nothing is drawn without a sketch frame, an image, a mask, and positive image dimensions.
    if (!s.sketch_frame || !image || s.sketch_mask.empty() || image->width <= 0 || image->height <= 0) return;
    // The surface wraps the model's pixels without copying them and is destroyed before this call
    // returns. The stride assumes rows packed at four bytes per pixel.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(image->pixels.data())), CAIRO_FORMAT_ARGB32,
        image->width, image->height, image->width * 4);
    cairo_save(cr);
    // Each mask rectangle's Cairo top is the flipped scene max_y. All the rectangles go into one
    // path, so the clip is their union.
    for (const Rect& r : s.sketch_mask) cairo_rectangle(cr, r.x, f.y(r.max_y()), r.width, r.height);
    cairo_clip(cr);
    const Rect& frame = *s.sketch_frame;
    // The image's top-left is placed at the frame's top-left, and the scale maps image pixels onto
    // the frame's points.
    cairo_translate(cr, frame.x, f.y(frame.max_y()));
    cairo_scale(cr, frame.width / image->width, frame.height / image->height);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(surface);
}

void paint_outline(cairo_t* cr, const OverlayScene& s, Flip f) {
    if (s.outline.empty()) return;
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    // Passing the height flips the y-up outline. glow leaves the path current for the final
    // stroke.
    append_path(cr, s.outline, f.height);
    glow(cr, {0.1, 0.95, 0.75}, s.outline_width, 0.6, 5);
    cairo_set_source_rgba(cr, 0, 0.94, 0.62, 0.95);
    cairo_set_line_width(cr, s.outline_width);
    cairo_stroke(cr);
}

void paint_header(cairo_t* cr, const HeaderDrawing& header, Flip f) {
    if (!header.valid()) return;
    const Rect& frame = header.frame();
    cairo_save(cr);
    cairo_rectangle(cr, frame.x, f.y(frame.max_y()), frame.width, frame.height);
    cairo_clip(cr);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    const auto& marks = header.marks();
    const auto& states = header.states();
    // Marks and states are paired by index, and any extra entries in the longer list are ignored.
    for (std::size_t i = 0; i < marks.size() && i < states.size(); ++i) {
        const HeaderMarkState& st = states[i];
        // A mark with an empty path or neither flag set is skipped. When both flags are set, the
        // fill wins over the stroke.
        if (st.path.empty() || (!st.stroked && !st.filled)) continue;
        // Mark paths are relative to the header frame, so they are moved into scene coordinates
        // before the flip.
        append_path(cr, st.path.translated(frame.x, frame.y), f.height);
        set_rgb(cr, palette_color(marks[i].agent), 1);
        if (st.filled) {
            cairo_fill(cr);
        } else {
            cairo_set_line_width(cr, marks[i].line_width);
            cairo_stroke(cr);
        }
    }
    // Restoring drops the header clip before the layers that follow.
    cairo_restore(cr);
}

void paint_construction(cairo_t* cr, const OverlayScene& s, Flip f) {
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    // Paths and agents are paired by index in the same way as the header marks.
    for (std::size_t i = 0; i < s.construction.size() && i < s.construction_agents.size(); ++i) {
        if (s.construction[i].empty()) continue;
        const Rgb c = palette_color(s.construction_agents[i]);
        append_path(cr, s.construction[i], f.height);
        glow(cr, c, 1.2, 0.3, 4);
        set_rgb(cr, c, 0.8);
        cairo_set_line_width(cr, 1.2);
        cairo_stroke(cr);
    }
}

// The arrow in the cursor's own box, y down as Cairo draws it.
void arrow(cairo_t* cr) { append_path(cr, cursor_arrow(), kCursorSize); }

cairo_pattern_t* cursor_gradient(std::array<double, 3> alphas, std::array<Rgb, 3> colors) {
    // From (0.22, 0.78) to (0.68, 0.34) of the box in unit coordinates, y up.
    cairo_pattern_t* g = cairo_pattern_create_linear(0.22 * kCursorSize, (1 - 0.78) * kCursorSize, 0.68 * kCursorSize,
                                                     (1 - 0.34) * kCursorSize);
    const double stops[] = {0, 0.42, 1};
    // There are three stops, at 0, 0.42 and 1, each with its own color and alpha.
    for (int k = 0; k < 3; ++k)
        cairo_pattern_add_color_stop_rgba(g, stops[k], colors[static_cast<std::size_t>(k)].r,
                                          colors[static_cast<std::size_t>(k)].g, colors[static_cast<std::size_t>(k)].b,
                                          alphas[static_cast<std::size_t>(k)]);
    return g;
}

void paint_cursor(cairo_t* cr, int index, const CursorState& c, Flip f) {
    if (c.opacity <= 0 || c.scale <= 0) return;
    const Rgb color = palette_color(index), light = palette_light_color(index);
    cairo_save(cr);
    // The origin moves to the cursor's position and scaling happens about it. The arrow's tip is
    // then shifted onto that origin, with the tip's y flipped inside the box.
    cairo_translate(cr, c.position.x, f.y(c.position.y));
    cairo_scale(cr, c.scale, c.scale);
    cairo_translate(cr, -kCursorTip.x, -(kCursorSize - kCursorTip.y));
    // The layer's opacity applies to its sublayers together, so they are composed in a group of its size.
    cairo_rectangle(cr, -8, -8, kCursorSize + 16, kCursorSize + 16);
    cairo_clip(cr);
    cairo_push_group(cr);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    // The layers run in this order: glow, colored stroke, dark fill, a wider dark stroke, a
    // gradient interior fill, and a gradient rim stroke on top. Each keeps the path until the last
    // stroke.
    arrow(cr);
    glow(cr, color, 1.8, 0.42, 5.5);
    set_rgb(cr, color, 1);
    cairo_set_line_width(cr, 1.8);
    cairo_stroke_preserve(cr);
    cairo_set_source_rgba(cr, 0.015, 0.025, 0.022, 0.88);
    cairo_fill_preserve(cr);
    cairo_set_source_rgba(cr, 0.015, 0.015, 0.015, 0.9);
    cairo_set_line_width(cr, 3.1);
    cairo_stroke_preserve(cr);
    cairo_pattern_t* interior = cursor_gradient({0.22, 0.09, 0}, {light, color, Rgb{}});
    cairo_set_source(cr, interior);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(interior);
    cairo_pattern_t* rim = cursor_gradient({1, 1, 1}, {light, color, color});
    cairo_set_source(cr, rim);
    cairo_set_line_width(cr, 1.8);
    cairo_stroke(cr);
    cairo_pattern_destroy(rim);
    cairo_pop_group_to_source(cr);
    // Opacity above 1 is capped, and the whole group is painted once at that alpha.
    cairo_paint_with_alpha(cr, std::min(c.opacity, 1.0));
    cairo_restore(cr);
}

}  // namespace

// The font size is absolute, 13 points in Pango units. The 1×1 A8 scratch surface exists only to
// give a Cairo context for collecting glyph paths.
PangoGlyphSource::PangoGlyphSource() {
    context_ = pango_font_map_create_context(pango_cairo_font_map_get_default());
    font_ = pango_font_description_from_string("Sans Semi-Bold");
    pango_font_description_set_absolute_size(font_, 13 * PANGO_SCALE);
    scratch_surface_ = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    scratch_ = cairo_create(scratch_surface_);
    PangoFontMetrics* metrics = pango_context_get_metrics(context_, font_, nullptr);
    // Metrics come in Pango units, and dividing by PANGO_SCALE gives points.
    ascender_ = static_cast<double>(pango_font_metrics_get_ascent(metrics)) / PANGO_SCALE;
    // Pango counts the descent downward; here it is a negative offset from the baseline.
    descender_ = -static_cast<double>(pango_font_metrics_get_descent(metrics)) / PANGO_SCALE;
    pango_font_metrics_unref(metrics);
}

// Resources are released in the reverse order of their creation.
PangoGlyphSource::~PangoGlyphSource() {
    cairo_destroy(scratch_);
    cairo_surface_destroy(scratch_surface_);
    pango_font_description_free(font_);
    g_object_unref(context_);
}

std::optional<std::vector<LaidOutGlyph>> PangoGlyphSource::layout(std::string_view title, double max_width) {
    PangoLayout* layout = pango_layout_new(context_);
    pango_layout_set_font_description(layout, font_);
    pango_layout_set_text(layout, title.data(), static_cast<int>(title.size()));
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    // The width is in Pango units. With single-paragraph mode and end ellipsizing, a title wider
    // than max_width stays on one line and ends in an ellipsis.
    pango_layout_set_width(layout, static_cast<int>(max_width * PANGO_SCALE));
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    int n_attrs = 0;
    const PangoLogAttr* attrs = pango_layout_get_log_attrs_readonly(layout, &n_attrs);
    const char* text = pango_layout_get_text(layout);
    // Byte offsets at or past the title's length get no cluster text below.
    const int text_bytes = static_cast<int>(title.size());

    std::vector<LaidOutGlyph> glyphs;
    PangoLayoutIter* it = pango_layout_get_iter(layout);
    do {
        PangoLayoutRun* run = pango_layout_iter_get_run_readonly(it);
        // continue in a do-while jumps to the loop condition, so an iterator position without a
        // run simply advances.
        if (!run) continue;
        PangoRectangle logical;
        pango_layout_iter_get_run_extents(it, nullptr, &logical);
        // The pen starts at the run's logical left edge and moves on by each glyph's width.
        double pen = static_cast<double>(logical.x) / PANGO_SCALE;
        PangoGlyphString* one = pango_glyph_string_new();
        pango_glyph_string_set_size(one, 1);
        for (int i = 0; i < run->glyphs->num_glyphs; ++i) {
            const PangoGlyphInfo& info = run->glyphs->glyphs[i];
            LaidOutGlyph g;
            g.x = pen + static_cast<double>(info.geometry.x_offset) / PANGO_SCALE;
            // Pango's y offset grows downward, so negating it gives the y-up offset the outline
            // uses.
            g.y = -static_cast<double>(info.geometry.y_offset) / PANGO_SCALE;
            g.advance = static_cast<double>(info.geometry.width) / PANGO_SCALE;
            pen += g.advance;
            // Each glyph is copied into a one-glyph string with zero offsets, so its path starts
            // at the scratch origin. The offsets are carried in g.x and g.y instead.
            one->glyphs[0] = info;
            one->glyphs[0].geometry.x_offset = 0;
            one->glyphs[0].geometry.y_offset = 0;
            one->log_clusters[0] = 0;
            cairo_new_path(scratch_);
            cairo_move_to(scratch_, 0, 0);
            pango_cairo_glyph_string_path(scratch_, run->item->analysis.font, one);
            cairo_path_t* path = cairo_copy_path(scratch_);
            bool drawn = false;
            // Each path element spans header.length entries. Every y is negated so the outline is
            // y up.
            for (int k = 0; k < path->num_data; k += path->data[k].header.length) {
                const cairo_path_data_t* d = &path->data[k];
                switch (d->header.type) {
                    case CAIRO_PATH_MOVE_TO: g.outline.move_to({d[1].point.x, -d[1].point.y}); break;
                    case CAIRO_PATH_LINE_TO:
                        g.outline.line_to({d[1].point.x, -d[1].point.y});
                        drawn = true;
                        break;
                    case CAIRO_PATH_CURVE_TO:
                        // The end point (d[3]) is passed before the two control points (d[1],
                        // d[2]).
                        g.outline.cubic_to({d[3].point.x, -d[3].point.y}, {d[1].point.x, -d[1].point.y},
                                           {d[2].point.x, -d[2].point.y});
                        drawn = true;
                        break;
                    case CAIRO_PATH_CLOSE_PATH: g.outline.close(); break;
                }
            }
            cairo_path_destroy(path);
            // A glyph whose path holds only moves and closes, as a space does, keeps no outline.
            if (!drawn) g.outline = {};
            // The run's item offset plus the glyph's cluster index gives the glyph's byte position
            // in the text.
            const int byte = run->item->offset + run->glyphs->log_clusters[i];
            if (byte >= 0 && byte < text_bytes) {
                g.cluster_start = byte;
                // The character sequence: up to the next cursor position.
                long offset = g_utf8_pointer_to_offset(text, text + byte);
                const char* end = text + byte;
                // At least one character is always taken. More are added until the next cursor
                // position, so a base character and its combining marks form one cluster. offset
                // counts characters so that it can index attrs.
                do {
                    end = g_utf8_next_char(end);
                    ++offset;
                } while (end < text + text_bytes && offset < n_attrs && !attrs[offset].is_cursor_position);
                // The end is clamped to the text's length, so a cluster never reads past it.
                g.cluster.assign(text + byte,
                                 static_cast<std::size_t>(std::min(end, text + text_bytes) - (text + byte)));
            }
            glyphs.push_back(std::move(g));
        }
        pango_glyph_string_free(one);
    } while (pango_layout_iter_next_run(it));
    pango_layout_iter_free(it);
    g_object_unref(layout);
    return glyphs;
}

void paint_overlay(cairo_t* cr, const OverlayModel& model) {
    const Flip f{model.screen_size().height};
    cairo_save(cr);
    // SOURCE with transparent black clears every pixel, including whatever the previous frame
    // left. Drawing then switches back to OVER.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    // Any path the caller left current is discarded, so the first layer starts from an empty path.
    cairo_new_path(cr);
    paint_sketch(cr, model, f);
    paint_outline(cr, model.scene(), f);
    paint_header(cr, model.header(), f);
    paint_construction(cr, model.scene(), f);
    // In palette order: the agents pass over the lead.
    for (int i = 0; i < kPaletteSize; ++i) paint_cursor(cr, i, model.scene().cursors[static_cast<std::size_t>(i)], f);
    cairo_restore(cr);
}

void paint_departure(cairo_t* cr, const OverlayModel& model) {
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    const auto size = model.departure_screen_size();
    // The departure cursor is drawn with palette index 0 and flipped against its own screen's
    // height.
    if (size && model.scene().departure) paint_cursor(cr, 0, *model.scene().departure, {size->height});
    cairo_restore(cr);
}

cairo_rectangle_int_t painted_bounds(const OverlayModel& model) {
    const double height = model.screen_size().height;
    // The bounds start inverted, so the first add sets all four edges.
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    const auto add = [&](const Rect& r, double margin) {
        x0 = std::min(x0, r.min_x() - margin);
        x1 = std::max(x1, r.max_x() + margin);
        // The y edges are flipped into top-down coordinates: the top edge comes from max_y.
        y0 = std::min(y0, height - r.max_y() - margin);
        y1 = std::max(y1, height - r.min_y() + margin);
    };
    // Outline, title bar and body stay on the window's frame; glows reach a few points beyond it.
    add(model.local_window(), 12);
    if (model.scene().sketch_frame) add(*model.scene().sketch_frame, 2);
    for (const CursorState& c : model.scene().cursors) {
        if (c.opacity <= 0) continue;
        // A cursor counts as a point padded on every side by its box at its scale (at least 1)
        // plus 8. For example, scale 1.5 gives kCursorSize*1.5+8.
        add({c.position.x, c.position.y, 0, 0}, kCursorSize * std::max(c.scale, 1.0) + 8);
    }
    const double w = model.screen_size().width;
    // Edges are rounded outward and clamped to the screen. If nothing lies on screen, the width or
    // height comes out as 0.
    x0 = std::clamp(std::floor(x0), 0.0, w);
    y0 = std::clamp(std::floor(y0), 0.0, height);
    x1 = std::clamp(std::ceil(x1), 0.0, w);
    y1 = std::clamp(std::ceil(y1), 0.0, height);
    return {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)};
}

cairo_surface_t* render_overlay(const OverlayModel& model, double scale) {
    const Size size = model.screen_size();
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(std::ceil(size.width * scale)),
                                   static_cast<int>(std::ceil(size.height * scale)));
    // The device scale lets the painter keep working in points while the surface holds scale times
    // as many pixels. For example, an 800×600 screen at scale 2 gives a 1600×1200 image.
    cairo_surface_set_device_scale(surface, scale, scale);
    cairo_t* cr = cairo_create(surface);
    paint_overlay(cr, model);
    cairo_destroy(cr);
    // Flushing completes the pixels before the caller reads them.
    cairo_surface_flush(surface);
    return surface;
}

}  // namespace mireva::native::launch
