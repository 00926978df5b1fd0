#include "gtk/signal.hpp"

#include <utility>

namespace mireva::gtk {

SignalConnection SignalConnection::connect(gpointer instance, const char* signal, GCallback callback, gpointer data,
                                           GConnectFlags flags) {
    SignalConnection connection;
    connection.id_ = g_signal_connect_data(instance, signal, callback, data, nullptr, flags);
    if (connection.id_ == 0) return connection;
    connection.instance_ = instance;
    g_object_add_weak_pointer(G_OBJECT(instance), &connection.instance_);
    return connection;
}

SignalConnection::SignalConnection(SignalConnection&& other) noexcept { *this = std::move(other); }

SignalConnection& SignalConnection::operator=(SignalConnection&& other) noexcept {
    if (this == &other) return *this;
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

gulong SignalConnections::connect(gpointer instance, const char* signal, GCallback callback, gpointer data,
                                  GConnectFlags flags) {
    connections_.push_back(SignalConnection::connect(instance, signal, callback, data, flags));
    return connections_.back().id();
}

void SignalConnections::disconnect_all() {
    while (!connections_.empty()) connections_.pop_back();
}

gulong connect_for_life(gpointer instance, const char* signal, GCallback callback, gpointer data, GConnectFlags flags) {
    return g_signal_connect_data(instance, signal, callback, data, nullptr, flags);
}

}  // namespace mireva::gtk
