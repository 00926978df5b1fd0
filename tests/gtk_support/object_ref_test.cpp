// Reference owners: adopt takes over a reference, take sinks a floating one, release hands it on, reset and
// the destructor give it back exactly once.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "gtk/object_ref.hpp"

namespace mireva::gtk {
namespace {

struct Watched {
    explicit Watched(GObject* watched) : weak(watched) { g_object_add_weak_pointer(watched, &weak); }
    ~Watched() {
        if (weak != nullptr) g_object_remove_weak_pointer(G_OBJECT(weak), &weak);
    }
    bool alive() const { return weak != nullptr; }
    gpointer weak;
};

TEST(GtkObjectRef, AdoptTakeReleaseAndReset) {
    GtkWidget* floating = gtk_label_new("x");
    Watched widget(G_OBJECT(floating));
    {
        auto owner = ObjectRef<GtkWidget>::take(floating);
        EXPECT_FALSE(g_object_is_floating(floating));
        auto second = ObjectRef<GtkWidget>::take(floating);  // not floating now: a reference of its own
        second.reset();
        EXPECT_TRUE(widget.alive());
    }
    EXPECT_FALSE(widget.alive());

    GObject* plain = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    Watched object(plain);
    auto adopted = ObjectRef<GObject>::adopt(plain);
    ObjectRef<GObject> moved = std::move(adopted);
    EXPECT_FALSE(adopted);  // NOLINT(bugprone-use-after-move): the moved-from state is the point
    GObject* handed = moved.release();
    EXPECT_FALSE(moved);
    EXPECT_TRUE(object.alive());
    moved.reset(handed);
    moved = ObjectRef<GObject>();
    EXPECT_FALSE(object.alive());
}

TEST(GtkObjectRef, ErrorOutFillsTheOwner) {
    ErrorPtr error;
    gchar* contents = nullptr;
    EXPECT_FALSE(g_file_get_contents("/nonexistent/mireva", &contents, nullptr, ErrorOut(error)));
    EXPECT_EQ(contents, nullptr);
    ASSERT_TRUE(error);
    EXPECT_TRUE(g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT));
    CharPtr text(g_strdup("kept"));
    EXPECT_STREQ(text.get(), "kept");
}

}  // namespace
}  // namespace mireva::gtk
