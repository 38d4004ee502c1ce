// Passing a failure on: the monadic operations of std::expected (C++23), which the standard
// library of g++ 12 does not have yet. They take the result as an rvalue and follow the
// members' rules, so that `map_value(r, f)` becomes `std::move(r).transform(f)` once it does.
#pragma once

#include <expected>
#include <functional>
#include <type_traits>
#include <utility>

namespace vantro::dao {

// f(value) as the new value (or f() for a result without one); a failure is passed on.
template <class T, class E, class F>
auto map_value(std::expected<T, E>&& result, F&& f) {
  if constexpr (std::is_void_v<T>) {
    using U = std::remove_cv_t<std::invoke_result_t<F>>;
    if (!result) return std::expected<U, E>(std::unexpect, std::move(result.error()));
    if constexpr (std::is_void_v<U>) {
      std::invoke(std::forward<F>(f));
      return std::expected<U, E>();
    } else {
      return std::expected<U, E>(std::invoke(std::forward<F>(f)));
    }
  } else {
    using U = std::remove_cv_t<std::invoke_result_t<F, T&&>>;
    if (!result) return std::expected<U, E>(std::unexpect, std::move(result.error()));
    if constexpr (std::is_void_v<U>) {
      std::invoke(std::forward<F>(f), std::move(*result));
      return std::expected<U, E>();
    } else {
      return std::expected<U, E>(std::invoke(std::forward<F>(f), std::move(*result)));
    }
  }
}

// f(value) (or f()), itself a result with the same error type; a failure is passed on.
template <class T, class E, class F>
auto and_then(std::expected<T, E>&& result, F&& f) {
  if constexpr (std::is_void_v<T>) {
    using Next = std::remove_cvref_t<std::invoke_result_t<F>>;
    if (!result) return Next(std::unexpect, std::move(result.error()));
    return std::invoke(std::forward<F>(f));
  } else {
    using Next = std::remove_cvref_t<std::invoke_result_t<F, T&&>>;
    if (!result) return Next(std::unexpect, std::move(result.error()));
    return std::invoke(std::forward<F>(f), std::move(*result));
  }
}

// The failure turned into another error type by f(error); a value is passed on.
template <class T, class E, class F>
auto map_error(std::expected<T, E>&& result, F&& f) {
  using G = std::remove_cv_t<std::invoke_result_t<F, E&&>>;
  if (!result)
    return std::expected<T, G>(std::unexpect,
                               std::invoke(std::forward<F>(f), std::move(result.error())));
  if constexpr (std::is_void_v<T>) {
    return std::expected<T, G>();
  } else {
    return std::expected<T, G>(std::move(*result));
  }
}

// A success whose value nobody needs, e.g. the counts of an update:
// `map_value(result, ignore_value)` is a std::expected<void, E>.
inline constexpr auto ignore_value = [](const auto&) {};

}  // namespace vantro::dao
