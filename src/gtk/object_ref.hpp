#pragma once
// Owners for GObject references and the GLib allocations the GTK code handles, so that no ref, string or error
// is paired with a hand-written unref or free.

#include <memory>
#include <utility>

#include <cairo.h>
#include <glib-object.h>

namespace mireva::gtk {

// Owns one reference to a GObject (any type deriving from it).
template <class T>
class ObjectRef {
public:
    ObjectRef() = default;
    // Takes over a reference the caller already owns (a *_new result that is not floating).
    static ObjectRef adopt(T* object) { return ObjectRef(object); }
    // Takes a reference of its own: sinks a floating one (a new widget), adds one otherwise.
    static ObjectRef take(T* object) {
        if (object != nullptr) g_object_ref_sink(object);
        return ObjectRef(object);
    }
    ObjectRef(ObjectRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    ObjectRef& operator=(ObjectRef&& other) noexcept {
        if (this != &other) reset(std::exchange(other.object_, nullptr));
        return *this;
    }
    ObjectRef(const ObjectRef&) = delete;
    ObjectRef& operator=(const ObjectRef&) = delete;
    ~ObjectRef() { reset(); }

    T* get() const { return object_; }
    // Hands the reference to the caller (a GLib call that takes ownership).
    T* release() { return std::exchange(object_, nullptr); }
    explicit operator bool() const { return object_ != nullptr; }
    void reset(T* object = nullptr) {
        T* old = std::exchange(object_, object);
        if (old != nullptr) g_object_unref(old);
    }

private:
    explicit ObjectRef(T* object) : object_(object) {}
    T* object_ = nullptr;
};

struct GFreeDeleter {
    void operator()(gpointer memory) const { g_free(memory); }
};
struct ErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
struct RegionDeleter {
    void operator()(cairo_region_t* region) const { cairo_region_destroy(region); }
};

using CharPtr = std::unique_ptr<gchar, GFreeDeleter>;
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;
using RegionPtr = std::unique_ptr<cairo_region_t, RegionDeleter>;

// The out-parameter of a GLib call that may fail: `call(..., ErrorOut(error))` fills an ErrorPtr.
class ErrorOut {
public:
    explicit ErrorOut(ErrorPtr& target) : target_(target) {}
    ErrorOut(const ErrorOut&) = delete;
    ErrorOut& operator=(const ErrorOut&) = delete;
    ~ErrorOut() { target_.reset(error_); }
    operator GError**() { return &error_; }  // NOLINT(google-explicit-constructor): stands in for a GError**

private:
    ErrorPtr& target_;
    GError* error_ = nullptr;
};

}  // namespace mireva::gtk
