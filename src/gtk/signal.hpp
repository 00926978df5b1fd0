#pragma once
// Signal handlers typed at compile time and with an owner. A signal is named by a descriptor that carries its C
// signature (`signals::clicked`, `signals::draw`, in gtk/signals.hpp), and a handler whose arguments do not
// match it does not build. Who ends a handler is said by the call that connects it:
// - `SignalConnection` (one) and `SignalConnections` (a view's set) disconnect when dropped, unless the instance
//   went first;
// - `connect_owning` hands the handler its data: the data is deleted when the instance lets the handler go;
// - `connect_for_life` takes a handler with no data at all, so it may live exactly as long as its instance.

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <glib-object.h>

namespace mireva::gtk {

// G_CONNECT_AFTER: the handler runs after the class's own.
enum class Order { normal, after_default };

// One signal of a GObject class: `Instance` is the class that declares it, `Return(Args...)` its C signature
// between the instance and the handler's data. A handler takes, in order: the instance, typed either as the
// declaring class or as the pointer given to connect (a `GtkWidget*` that is a button, say); exactly `Args...`;
// then the data, typed as the data given to connect. Or, in GLib's swapped form, the data alone (the signal's
// arguments are left unread).
template <class Instance, class Signature>
struct Signal;

template <class Instance, class Return, class... Args>
struct Signal<Instance, Return(Args...)> {
    using instance_type = Instance;

    const char* name;
    const char* detail = nullptr;

    // The same signal for one detail: `signals::notify["label"]` is "notify::label".
    constexpr Signal operator[](const char* for_detail) const { return {name, for_detail}; }
    std::string full_name() const { return detail == nullptr ? std::string(name) : std::string(name) + "::" + detail; }

    template <class First, class Data>
    using Handler = Return (*)(First*, Args..., Data*);
    template <class Data>
    using SwappedHandler = Return (*)(Data*);
    template <class First>
    using HandlerWithoutData = Return (*)(First*, Args...);

    // What GLib calls for a handler with no data: the handler itself travels as the data.
    template <class First>
    static Return call_without_data(First* instance, Args... args, gpointer handler) {
        return reinterpret_cast<HandlerWithoutData<First>>(handler)(instance, args...);
    }
};

namespace detail {

template <class H, class Target>
concept ConvertsTo = std::is_convertible_v<H, Target>;

}  // namespace detail

// `H` handles `S` on an `Object*` instance given a `Data*`.
template <class H, class S, class Object, class Data>
concept HandlerFor = detail::ConvertsTo<H, typename S::template Handler<Object, Data>> ||
    detail::ConvertsTo<H, typename S::template Handler<typename S::instance_type, Data>> ||
    detail::ConvertsTo<H, typename S::template SwappedHandler<Data>>;

// `H` handles `S` on an `Object*` instance and takes no data.
template <class H, class S, class Object>
concept HandlerWithoutDataFor = detail::ConvertsTo<H, typename S::template HandlerWithoutData<Object>> ||
    detail::ConvertsTo<H, typename S::template HandlerWithoutData<typename S::instance_type>>;

namespace detail {

// A handler as GLib takes it. Only built from a handler that one of the concepts above admitted.
struct RawHandler {
    GCallback callback;
    gpointer data;
    GConnectFlags flags;
};

inline GConnectFlags flags_for(Order order) {
    return order == Order::after_default ? G_CONNECT_AFTER : GConnectFlags{};
}

template <class S, class Object, class Data, class H>
RawHandler raw_handler(H handler, Data* data, Order order) {
    using InOrder = typename S::template Handler<Object, Data>;
    using AsDeclared = typename S::template Handler<typename S::instance_type, Data>;
    using Swapped = typename S::template SwappedHandler<Data>;
    gpointer raw_data = const_cast<std::remove_const_t<Data>*>(data);
    if constexpr (ConvertsTo<H, InOrder>) {
        return {G_CALLBACK(static_cast<InOrder>(handler)), raw_data, flags_for(order)};
    } else if constexpr (ConvertsTo<H, AsDeclared>) {
        return {G_CALLBACK(static_cast<AsDeclared>(handler)), raw_data, flags_for(order)};
    } else {
        static_assert(ConvertsTo<H, Swapped>);
        return {G_CALLBACK(static_cast<Swapped>(handler)), raw_data,
                static_cast<GConnectFlags>(flags_for(order) | G_CONNECT_SWAPPED)};
    }
}

template <class S, class Object, class H>
RawHandler raw_handler_without_data(H handler, Order order) {
    using InOrder = typename S::template HandlerWithoutData<Object>;
    using First = std::conditional_t<ConvertsTo<H, InOrder>, Object, typename S::instance_type>;
    const auto typed = static_cast<typename S::template HandlerWithoutData<First>>(handler);
    return {G_CALLBACK(&S::template call_without_data<First>), reinterpret_cast<gpointer>(typed), flags_for(order)};
}

// Connects what the typed calls built; `destroy` frees the data when the handler goes (or null).
gulong connect_raw(gpointer instance, const std::string& signal, const RawHandler& handler,
                   GClosureNotify destroy = nullptr);

}  // namespace detail

// One signal handler, disconnected when this goes away unless the instance went first (a weak pointer
// notices that).
class SignalConnection {
public:
    SignalConnection() = default;
    template <class Object, class S, class Data, HandlerFor<S, Object, Data> H>
    static SignalConnection connect(Object* instance, S signal, H handler, Data* data, Order order = Order::normal) {
        return adopt(instance, detail::connect_raw(instance, signal.full_name(),
                                                   detail::raw_handler<S, Object>(handler, data, order)));
    }
    template <class Object, class S, HandlerWithoutDataFor<S, Object> H>
    static SignalConnection connect(Object* instance, S signal, H handler, Order order = Order::normal) {
        return adopt(instance, detail::connect_raw(instance, signal.full_name(),
                                                   detail::raw_handler_without_data<S, Object>(handler, order)));
    }
    SignalConnection(SignalConnection&& other) noexcept;
    SignalConnection& operator=(SignalConnection&& other) noexcept;
    SignalConnection(const SignalConnection&) = delete;
    SignalConnection& operator=(const SignalConnection&) = delete;
    ~SignalConnection() { disconnect(); }

    bool connected() const { return instance_ != nullptr; }
    gulong id() const { return id_; }
    void disconnect();

private:
    // Takes on the handler `id` of `instance` (none when 0).
    static SignalConnection adopt(gpointer instance, gulong id);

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

    template <class Object, class S, class Data, HandlerFor<S, Object, Data> H>
    gulong connect(Object* instance, S signal, H handler, Data* data, Order order = Order::normal) {
        return keep(SignalConnection::connect(instance, signal, handler, data, order));
    }
    template <class Object, class S, HandlerWithoutDataFor<S, Object> H>
    gulong connect(Object* instance, S signal, H handler, Order order = Order::normal) {
        return keep(SignalConnection::connect(instance, signal, handler, order));
    }
    void disconnect_all();

private:
    gulong keep(SignalConnection connection);

    std::vector<SignalConnection> connections_;
};

// A handler with no data, so nothing it reads can go before its instance: it lives exactly as long as the
// instance, and nothing disconnects it by hand.
template <class Object, class S, HandlerWithoutDataFor<S, Object> H>
gulong connect_for_life(Object* instance, S signal, H handler, Order order = Order::normal) {
    return detail::connect_raw(instance, signal.full_name(),
                               detail::raw_handler_without_data<S, Object>(handler, order));
}

// A handler that owns its data: the data is deleted when the instance lets the handler go.
template <class Object, class S, class T, HandlerFor<S, Object, T> H>
gulong connect_owning(Object* instance, S signal, H handler, std::unique_ptr<T> data, Order order = Order::normal) {
    T* held = data.release();
    return detail::connect_raw(instance, signal.full_name(), detail::raw_handler<S, Object>(handler, held, order),
                               [](gpointer owned, GClosure*) { delete static_cast<T*>(owned); });
}

}  // namespace mireva::gtk
