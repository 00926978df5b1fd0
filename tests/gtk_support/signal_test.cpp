// Signal connections with an owner: dropped means disconnected, an instance that goes first leaves nothing to
// disconnect (a critical would fail the test), a move carries the duty, and owned data goes with the instance.
#include <memory>
#include <utility>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "gtk/object_ref.hpp"
#include "gtk/signal.hpp"
#include "gtk/signals.hpp"

namespace mireva::gtk {
namespace {

// Counts each notify emission through the int passed as data, so a test reads how many times GTK
// called the handler.
void count(GObject*, GParamSpec*, int* counter) { ++*counter; }

// A label that is never added to a container, so its lifetime is the Label's scope; the second
// test relies on this to destroy the instance while its connections live on.
struct Label {
    ObjectRef<GtkWidget> widget = ObjectRef<GtkWidget>::take(gtk_label_new(""));
    // The tests pass a different text on each call, so every call changes the label and the count
    // is expected to rise by one for each connected handler.
    void set(const char* text) const { gtk_label_set_text(GTK_LABEL(widget.get()), text); }
};

TEST(GtkSignal, ADroppedConnectionIsDisconnectedAndAMoveCarriesTheDuty) {
    Label label;
    int calls = 0;
    SignalConnection moved_to;
    {
        // The handler gets &calls as its data, so the set below should raise calls from 0 to 1.
        SignalConnection first = SignalConnection::connect(label.widget.get(), signals::notify["label"], count, &calls);
        EXPECT_TRUE(first.connected());
        label.set("a");
        EXPECT_EQ(calls, 1);
        // The move hands over the duty to disconnect: first must report not connected, so its
        // destructor at the closing brace leaves the handler in place.
        moved_to = std::move(first);
        EXPECT_FALSE(first.connected());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
    }
    label.set("b");
    // A moved-from connection that still disconnected on destruction would leave calls at 1 here.
    EXPECT_EQ(calls, 2) << "dropping a moved-from connection disconnected the handler";
    // Assigning an empty connection drops the old one, which disconnects, so setting "c" leaves
    // calls at 2.
    moved_to = SignalConnection();
    label.set("c");
    EXPECT_EQ(calls, 2);
}

TEST(GtkSignal, AnInstanceThatGoesFirstLeavesNothingToDisconnect) {
    int calls = 0;
    SignalConnections view;
    SignalConnection single;
    {
        Label label;
        view.connect(label.widget.get(), signals::notify["label"], count, &calls);
        single = SignalConnection::connect(label.widget.get(), signals::notify["label"], count, &calls);
        label.set("a");
        // One set reaches both handlers, the one in the set and the single one: 2.
        EXPECT_EQ(calls, 2);
    }
    // The single connection sees that its instance went first and reports not connected.
    EXPECT_FALSE(single.connected());
    // Both disconnect calls run after the label is gone; a GLib critical from removing a handler
    // twice would fail the test.
    view.disconnect_all();
    single.disconnect();
}

TEST(GtkSignal, AViewsConnectionsAreDroppedTogether) {
    Label one;
    Label two;
    int calls = 0;
    auto view = std::make_unique<SignalConnections>();
    view->connect(one.widget.get(), signals::notify["label"], count, &calls);
    view->connect(two.widget.get(), signals::notify["label"], count, &calls);
    one.set("a");
    two.set("a");
    EXPECT_EQ(calls, 2);
    // The move carries both handlers, so resetting the moved-from set on the next line must not
    // disconnect them.
    SignalConnections moved = std::move(*view);
    view.reset();
    one.set("b");
    // One set on `one` after the reset: 2 + 1 = 3.
    EXPECT_EQ(calls, 3) << "the moved-from set disconnected what it no longer owns";
    // After disconnect_all, sets on both labels leave the count at 3.
    moved.disconnect_all();
    one.set("c");
    two.set("c");
    EXPECT_EQ(calls, 3);
}

TEST(GtkSignal, OwnedDataGoesWithTheInstance) {
    auto data = std::make_shared<int>(0);
    std::weak_ptr<int> watch = data;
    {
        Label label;
        // The unique_ptr holds the only remaining shared_ptr to the int, because data was moved
        // into it; the handler gets a pointer to that shared_ptr.
        connect_owning(
            label.widget.get(), signals::notify["label"],
            [](GtkWidget*, GParamSpec*, std::shared_ptr<int>* held) { ++**held; },
            std::make_unique<std::shared_ptr<int>>(std::move(data)));
        label.set("a");
        // lock() works because the connection's copy keeps the int alive; one set raised it from 0
        // to 1.
        EXPECT_EQ(*watch.lock(), 1);
    }
    // The label is destroyed at the brace, and the owned data must be destroyed with it, which
    // releases the last owner.
    EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace mireva::gtk
