#pragma once
// result<T, E>: a value or an expected failure; commands answer their failures as values.

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tovane {

// Wraps an error value so that result's constructors can tell it from a success value.
template <class E>
struct failure {
  E value;
};

template <class E>
failure(E) -> failure<E>;

// Makes a failure from an error text (or any error value).
inline failure<std::string> fail(std::string text) { return {std::move(text)}; }
template <class E>
failure<E> fail_with(E value) {
  return {std::move(value)};
}

template <class T, class E = std::string>
class [[nodiscard]] result {
 public:
  result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, F>>>
  result(failure<F> f) : state_(std::in_place_index<1>, E(std::move(f.value))) {}

  bool has_value() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & {
    assert(has_value());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(has_value());
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(has_value());
    return std::get<0>(std::move(state_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const& {
    assert(!has_value());
    return std::get<1>(state_);
  }
  E&& error() && {
    assert(!has_value());
    return std::get<1>(std::move(state_));
  }

  T value_or(T fallback) const& { return has_value() ? value() : std::move(fallback); }

 private:
  std::variant<T, E> state_;
};

// result<void, E>: success carries nothing.
template <class E>
class [[nodiscard]] result<void, E> {
 public:
  result() = default;
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, F>>>
  result(failure<F> f) : error_(E(std::move(f.value))), failed_(true) {}

  bool has_value() const noexcept { return !failed_; }
  explicit operator bool() const noexcept { return has_value(); }
  const E& error() const& {
    assert(failed_);
    return error_;
  }
  E&& error() && {
    assert(failed_);
    return std::move(error_);
  }

 private:
  E error_{};
  bool failed_ = false;
};

// The success value of result<void>.
inline result<void> ok() { return {}; }

}  // namespace tovane
