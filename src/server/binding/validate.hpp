// Validation of bound records by the rules of their declarations. Every field is checked in
// declaration order (nested and embedded records where they stand); of each field's rules, the
// first that fails is reported, one line per failing field:
//   Key: 'LoginRequest.Code' Error:Field validation for 'Code' failed on the 'min' tag
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "common/time.hpp"
#include "json/compact_json.hpp"
#include "json/describe.hpp"
#include "json/type_traits.hpp"
#include "server/binding/rule_syntax.hpp"

namespace vantro::server::binding {

// What the rules see of a field's value.
struct Absent {};  // an optional value that is not there: it fails whichever rule comes first
// A list's, map's or byte string's length; a raw-JSON text's length without insignificant
// whitespace, so that the bound does not depend on how the client laid it out.
struct Count {
  std::size_t size = 0;
};
struct Opaque {
};  // records (checked field by field) and type-erased values: only `required` passes
using CheckedValue = std::variant<Absent, std::string_view, std::int64_t, std::uint64_t, double,
                                  bool, Time, Count, Opaque>;

struct FieldCheck {
  std::string_view name;
  std::string_view rules;
  CheckedValue value;
  bool present_optional = false;  // `required` passes for it whatever it holds
  std::vector<FieldCheck> nested;
};

// The failure text of `fields` of the record named `record`, or success when all rules pass.
std::expected<void, std::string> check_record(std::string_view record,
                                              const std::vector<FieldCheck>& fields);

template <json::Described T>
std::vector<FieldCheck> field_checks(const T& object);

// Every rule that `T` and its embedded records declare is well formed. A malformed rule throws
// during constant evaluation, so the static_assert of validate() stops the build.
template <json::Described T>
constexpr bool rules_are_well_formed() {
  json::any_entry<T>([](const auto& entry) {
    using Entry = std::remove_cvref_t<decltype(entry)>;
    if constexpr (json::kIsEmbedded<Entry>) {
      rules_are_well_formed<typename Entry::member_type>();
    } else {
      check_rule_syntax(entry.rules);
    }
    return false;
  });
  return true;
}

template <class T>
void inspect(const T& value, FieldCheck& check) {
  if constexpr (json::kIsOptional<T>) {
    if (!value) {
      check.value = Absent{};
      return;
    }
    check.present_optional = true;
    inspect(*value, check);
  } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, Time>) {
    check.value = value;
  } else if constexpr (json::Integer<T> && std::is_signed_v<T>) {
    check.value = static_cast<std::int64_t>(value);
  } else if constexpr (json::Integer<T>) {
    check.value = static_cast<std::uint64_t>(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    check.value = static_cast<double>(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    check.value = std::string_view(value);
  } else if constexpr (std::is_same_v<T, json::RawJson>) {
    check.value = Count{json::compact_json_size(value.text)};
  } else if constexpr (std::is_same_v<T, json::Bytes>) {
    check.value = Count{value.data.size()};
  } else if constexpr (json::kIsList<T> || json::kIsMap<T>) {
    check.value = Count{value.size()};
  } else if constexpr (json::Described<T>) {
    check.value = Opaque{};
    check.nested = field_checks(value);
  } else {
    check.value = Opaque{};
  }
}

template <json::Described T>
std::vector<FieldCheck> field_checks(const T& object) {
  std::vector<FieldCheck> checks;
  checks.reserve(std::tuple_size_v<decltype(json::kRecord<T>.entries)>);
  json::any_entry<T>([&](const auto& entry) {
    FieldCheck& check = checks.emplace_back();
    check.name = entry.name;
    if constexpr (json::kIsEmbedded<std::remove_cvref_t<decltype(entry)>>) {
      check.value = Opaque{};
      check.nested = field_checks(object.*entry.member);
    } else {
      check.rules = entry.rules;
      inspect(object.*entry.member, check);
    }
    return false;
  });
  return checks;
}

template <json::Described T>
std::expected<void, std::string> validate(const T& object) {
  static_assert(rules_are_well_formed<T>());
  return check_record(json::kRecord<T>.name, field_checks(object));
}

}  // namespace vantro::server::binding
