/*
 * Implements the owning side of signal connections. A connection records its instance through a
 * GLib weak pointer, so when the instance is finalized first the pointer becomes null and
 * disconnect has nothing left to do. Moving a connection registers the weak pointer again at the
 * new member's address. SignalConnections holds connections in a vector and drops them from the
 * back.
 */
#include "gtk/signal.hpp"

#include <utility>

namespace mireva::gtk {

namespace detail {

gulong connect_raw(gpointer instance, const std::string& signal, const RawHandler& handler, GClosureNotify destroy) {
    return g_signal_connect_data(instance, signal.c_str(), handler.callback, handler.data, destroy, handler.flags);
}

}  // namespace detail

SignalConnection SignalConnection::adopt(gpointer instance, gulong id) {
    SignalConnection connection;
    // g_signal_connect_data returns 0 when it fails, for example on an unknown signal name; the
    // connection then stays unconnected and no weak pointer is added.
    if (id == 0) return connection;
    connection.id_ = id;
    connection.instance_ = instance;
    g_object_add_weak_pointer(G_OBJECT(instance), &connection.instance_);
    return connection;
}

SignalConnection::SignalConnection(SignalConnection&& other) noexcept { *this = std::move(other); }

SignalConnection& SignalConnection::operator=(SignalConnection&& other) noexcept {
    if (this == &other) return *this;
    // The old handler is disconnected first, so assigning over a live connection does not leave
    // its handler attached.
    disconnect();
    if (other.instance_ != nullptr) {
        // The weak pointer is the member's address: it moves with the member.
        g_object_remove_weak_pointer(G_OBJECT(other.instance_), &other.instance_);
        instance_ = std::exchange(other.instance_, nullptr);
        id_ = std::exchange(other.id_, 0);
        g_object_add_weak_pointer(G_OBJECT(instance_), &instance_);
    }
    return *this;
}

void SignalConnection::disconnect() {
    if (instance_ == nullptr) return;
    g_object_remove_weak_pointer(G_OBJECT(instance_), &instance_);
    // The handler may already have been removed some other way; the check avoids disconnecting an
    // id the instance no longer has.
    if (id_ != 0 && g_signal_handler_is_connected(instance_, id_)) g_signal_handler_disconnect(instance_, id_);
    instance_ = nullptr;
    id_ = 0;
}

SignalConnections& SignalConnections::operator=(SignalConnections&& other) noexcept {
    if (this != &other) {
        disconnect_all();
        connections_ = std::move(other.connections_);
    }
    return *this;
}

gulong SignalConnections::keep(SignalConnection connection) {
    connections_.push_back(std::move(connection));
    // The id is 0 when connecting failed, but the empty connection is kept all the same.
    return connections_.back().id();
}

void SignalConnections::disconnect_all() {
    while (!connections_.empty()) connections_.pop_back();
}

}  // namespace mireva::gtk
