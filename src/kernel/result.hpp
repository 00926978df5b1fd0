#pragma once
// Failures are results, not exceptions: an operation that fails yields one user-facing text, and a kind for
// the few callers that must act on what went wrong (the text is for people and may be reworded freely).

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace mireva {

enum class FailureKind {
    general,
    // The account needs a new sign-in: the stored session is gone or the server refused it.
    sign_in_required,
    // The credential store could not be reached (locked, no daemon): nothing is known about the session.
    store_unavailable,
};

struct Failure {
    std::string text;
    FailureKind kind = FailureKind::general;
};

inline Failure fail(std::string text) { return Failure{std::move(text)}; }
inline Failure fail(FailureKind kind, std::string text) { return Failure{std::move(text), kind}; }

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
    FailureKind kind() const { return std::get<1>(state_).kind; }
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
    FailureKind kind() const { return failure_->kind; }
    Failure failure() const { return *failure_; }

private:
    std::optional<Failure> failure_;
};

inline Result<void> success() { return {}; }

}  // namespace mireva
