/*
 * The callable lives on the heap in a Model behind the virtual Concept interface, owned by one
 * unique_ptr, so moving the wrapper moves only that pointer.
 */
#pragma once
// A move-only callable wrapper (std::move_only_function is C++23); completion handlers of coroutines are
// move-only, so std::function cannot hold them.

#include <memory>
#include <type_traits>
#include <utility>

namespace mireva::rt {

template <class Signature>
class UniqueFunction;

template <class R, class... Args>
class UniqueFunction<R(Args...)> {
public:
    UniqueFunction() = default;
    // The constraint sends a UniqueFunction argument to the move constructor instead of wrapping
    // it inside another.
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, UniqueFunction>>>
    UniqueFunction(F&& f) : impl_(std::make_unique<Model<std::decay_t<F>>>(std::forward<F>(f))) {}
    UniqueFunction(UniqueFunction&&) noexcept = default;
    UniqueFunction& operator=(UniqueFunction&&) noexcept = default;

    explicit operator bool() const noexcept { return impl_ != nullptr; }
    // Requires a non-empty wrapper (operator bool true).
    R operator()(Args... args) { return impl_->call(std::forward<Args>(args)...); }

private:
    struct Concept {
        virtual ~Concept() = default;
        virtual R call(Args... args) = 0;
    };
    template <class F>
    struct Model final : Concept {
        explicit Model(F&& f) : fn(std::move(f)) {}
        explicit Model(const F& f) : fn(f) {}
        R call(Args... args) override { return fn(std::forward<Args>(args)...); }
        F fn;
    };
    std::unique_ptr<Concept> impl_;
};

}  // namespace mireva::rt
