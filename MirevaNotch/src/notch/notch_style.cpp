/*
 * Loads the panel's compiled-in CSS resource into a provider and adds it to the given screen at
 * application priority. The process ends through g_error if the resource is missing.
 */
#include "notch/notch_style.hpp"

#include "gtk/object_ref.hpp"

namespace mireva::native::notch {
namespace {

constexpr const char* kNotchStyleResource = "/com/halvoranlabs/mireva/desktop/notch/notch_panel.css";

}  // namespace

void install_notch_style(GdkScreen* screen) {
    if (!g_resources_get_info(kNotchStyleResource, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr, nullptr, nullptr)) {
        g_error("The launcher panel's style %s is not compiled in", kNotchStyleResource);
    }
    // The screen's style context takes its own reference to the provider, so the style stays
    // installed after this local reference is dropped at the end of the function.
    const auto provider = gtk::ObjectRef<GtkCssProvider>::adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_resource(provider.get(), kNotchStyleResource);
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider.get()),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace mireva::native::notch
