#pragma once
// Signal handlers with an owner: a connection that is dropped is disconnected, unless its instance went first.

#include <vector>

#include <glib-object.h>

namespace mireva::gtk {

// One signal handler, disconnected when this goes away unless the instance went first (a weak pointer
// notices that).
class SignalConnection {
public:
    SignalConnection() = default;
    static SignalConnection connect(gpointer instance, const char* signal, GCallback callback, gpointer data,
                                    GConnectFlags flags = {});
    SignalConnection(SignalConnection&& other) noexcept;
    SignalConnection& operator=(SignalConnection&& other) noexcept;
    SignalConnection(const SignalConnection&) = delete;
    SignalConnection& operator=(const SignalConnection&) = delete;
    ~SignalConnection() { disconnect(); }

    bool connected() const { return instance_ != nullptr; }
    gulong id() const { return id_; }
    void disconnect();

private:
    gpointer instance_ = nullptr;
    gulong id_ = 0;
};

// The connections of one view or window, dropped together (in the reverse order of connecting).
class SignalConnections {
public:
    SignalConnections() = default;
    SignalConnections(SignalConnections&&) noexcept = default;
    SignalConnections& operator=(SignalConnections&& other) noexcept;
    SignalConnections(const SignalConnections&) = delete;
    SignalConnections& operator=(const SignalConnections&) = delete;
    ~SignalConnections() { disconnect_all(); }

    gulong connect(gpointer instance, const char* signal, GCallback callback, gpointer data, GConnectFlags flags = {});
    void disconnect_all();

private:
    std::vector<SignalConnection> connections_;
};

// A handler that lives exactly as long as its instance: nothing ever disconnects it by hand. For data that
// outlives the instance (or none).
gulong connect_for_life(gpointer instance, const char* signal, GCallback callback, gpointer data,
                        GConnectFlags flags = {});

// The same, and the handler owns `data`: it is deleted when the instance lets the handler go.
template <class T>
gulong connect_owning(gpointer instance, const char* signal, GCallback callback, T* data, GConnectFlags flags = {}) {
    return g_signal_connect_data(
        instance, signal, callback, data, [](gpointer owned, GClosure*) { delete static_cast<T*>(owned); }, flags);
}

}  // namespace mireva::gtk
