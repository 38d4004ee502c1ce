// Which kind of value a member type is, and the name it goes by in error texts.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "common/time.hpp"
#include "json/describe.hpp"
#include "json/value_types.hpp"

namespace vantro::json {

// Depends on a template parameter, so a static_assert on it in the last branch of an `if
// constexpr` chain fires only when a type really reaches that branch.
template <class>
inline constexpr bool kDependentFalse = false;

// Matches the exact type only: a const or reference form of an optional falls back to false, as
// with the list and map tests below.
template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

template <class T>
inline constexpr bool kIsList = false;
template <class T, class Allocator>
inline constexpr bool kIsList<std::vector<T, Allocator>> = true;

template <class T>
inline constexpr bool kIsMap = false;
template <class K, class V, class Compare, class Allocator>
inline constexpr bool kIsMap<std::map<K, V, Compare, Allocator>> = true;
template <class K, class V, class Hash, class Equal, class Allocator>
inline constexpr bool kIsMap<std::unordered_map<K, V, Hash, Equal, Allocator>> = true;

// Whole numbers; bool and the character types are not numbers here.
template <class T>
concept Integer = std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
                  !std::is_same_v<T, char8_t> && !std::is_same_v<T, char16_t> &&
                  !std::is_same_v<T, char32_t> && !std::is_same_v<T, wchar_t>;

// Asks for an implicit conversion, so string literals' pointers and string views count as well as
// std::string.
template <class T>
concept TextLike = std::is_convertible_v<const T&, std::string_view>;

// The type's name in error texts: "int32", "string", the record's own name.
template <class T>
std::string type_name() {
  if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (Integer<T>) {
    // The width comes from the size in memory, not the declared name: a signed type of 4 bytes
    // gives "int32", an unsigned one of 8 gives "uint64".
    return (std::is_signed_v<T> ? "int" : "uint") + std::to_string(sizeof(T) * 8);
  } else if constexpr (std::is_floating_point_v<T>) {
    return "double";
  } else if constexpr (TextLike<T>) {
    return "string";
  } else if constexpr (std::is_same_v<T, Time>) {
    return "time";
  } else if constexpr (std::is_same_v<T, RawJson>) {
    return "raw JSON";
  } else if constexpr (std::is_same_v<T, Bytes>) {
    return "bytes";
  } else if constexpr (kIsOptional<T>) {
    // An optional goes by the name of what it holds, so a failure reads the same for optional and
    // required fields.
    return type_name<typename T::value_type>();
  } else if constexpr (kIsList<T>) {
    return "list of " + type_name<typename T::value_type>();
  } else if constexpr (kIsMap<T>) {
    // Names the mapped type only and leaves the key type out: a map from strings to bool gives
    // "map of bool".
    return "map of " + type_name<typename T::mapped_type>();
  } else if constexpr (Described<T>) {
    return std::string(kRecord<T>.name);
  } else {
    return "value";
  }
}

}  // namespace vantro::json
