#pragma once
// Failures are results, not exceptions: an operation that fails yields one user-facing text.

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace mireva {

struct Failure {
    std::string text;
};

inline Failure fail(std::string text) { return Failure{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const std::string& error() const { return std::get<1>(state_).text; }
    Failure failure() const { return std::get<1>(state_); }

private:
    std::variant<T, Failure> state_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure failure) : failure_(std::move(failure)) {}

    bool ok() const noexcept { return !failure_.has_value(); }
    explicit operator bool() const noexcept { return ok(); }
    const std::string& error() const { return failure_->text; }
    Failure failure() const { return *failure_; }

private:
    std::optional<Failure> failure_;
};

inline Result<void> success() { return {}; }

}  // namespace mireva
