/*
 * Applies the rules of each field to its value and gathers one failure line per failing field.
 * check_record starts check_level on the top fields, which takes the first failed rule of each
 * field and then descends into nested ones. passes decides a single rule, either directly or
 * through a three-way comparison that yields nullopt when the two sides cannot be compared, and
 * nullopt counts as a failure. Failures share one string, so their order is the order of the walk.
 */
#include "server/binding/validate.hpp"

#include <fmt/format.h>

#include <charconv>
#include <optional>
#include <utility>

#include "server/binding/rule_syntax.hpp"

namespace vantro::server::binding {

namespace {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

template <class T>
std::optional<T> number(std::string_view text) {
  T value{};
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // A parameter must be a number to its last character: "1x" gives nullopt, not 1.
  if (error != std::errc{} || stop != end) return std::nullopt;
  return value;
}

template <class A, class B>
int sign_of_difference(const A& a, const B& b) {
  // A plain < would turn a negative int64 into a huge unsigned number when the other side is
  // unsigned; std::cmp_less compares the true values, so -1 stays below 1.
  if constexpr (std::is_integral_v<A> && std::is_integral_v<B>) {
    return std::cmp_less(a, b) ? -1 : std::cmp_greater(a, b) ? 1 : 0;
  } else {
    return a < b ? -1 : b < a ? 1 : 0;
  }
}

// Characters are Unicode code points: every byte that does not continue a UTF-8 sequence.
std::size_t code_points(std::string_view text) {
  std::size_t count = 0;
  // Continuation bytes have 10 as their top two bits: "é" is C3 A9, and A9 & C0 is 80, so it
  // counts as one.
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// How a whole number compares with the rule's parameter; nullopt when that is no number.
template <class T>
std::optional<int> compare_number(T value, std::string_view parameter) {
  if (const auto n = number<std::int64_t>(parameter)) return sign_of_difference(value, *n);
  // Catches parameters too large for int64, such as 9223372036854775808; "1.5" fits neither type
  // and gives nullopt.
  if (const auto n = number<std::uint64_t>(parameter)) return sign_of_difference(value, *n);
  return std::nullopt;
}

// -1, 0 or 1 as the value (a text's or list's length) is below, at or above the parameter.
std::optional<int> compare_with_parameter(const CheckedValue& value, std::string_view parameter) {
  // Booleans, times, absent and opaque values match only the generic lambda, so a rule that
  // compares with its parameter fails for them.
  return std::visit(
      Overloaded{
          [&](std::string_view text) { return compare_number(code_points(text), parameter); },
          [&](Count count) { return compare_number(count.size, parameter); },
          [&](std::int64_t n) { return compare_number(n, parameter); },
          [&](std::uint64_t n) { return compare_number(n, parameter); },
          [&](double real) -> std::optional<int> {
            if (const auto n = number<double>(parameter)) return sign_of_difference(real, *n);
            return std::nullopt;
          },
          [](const auto&) -> std::optional<int> { return std::nullopt; },
      },
      value);
}

// Numbers compare with numbers and times with times.
std::optional<int> compare_values(const CheckedValue& a, const CheckedValue& b) {
  return std::visit(
      []<class A, class B>(const A& x, const B& y) -> std::optional<int> {
        // Whole numbers may differ in signedness, but a double compares only with a double; texts
        // and lists have no order here, so gtfield fails on them.
        constexpr bool kWhole =
            (std::is_same_v<A, std::int64_t> || std::is_same_v<A, std::uint64_t>)&&(
                std::is_same_v<B, std::int64_t> || std::is_same_v<B, std::uint64_t>);
        if constexpr (kWhole || (std::is_same_v<A, B> &&
                                 (std::is_same_v<A, double> || std::is_same_v<A, Time>))) {
          return sign_of_difference(x, y);
        } else {
          return std::nullopt;
        }
      },
      a, b);
}

bool has_value(const CheckedValue& value) {
  // The generic lambda takes numbers and booleans: 0 and false count as no value.
  return std::visit(Overloaded{
                        [](Absent) { return false; },
                        [](std::string_view text) { return !text.empty(); },
                        [](Count count) { return count.size != 0; },
                        [](Time time) { return !is_zero(time); },
                        [](Opaque) { return true; },
                        [](auto scalar) { return scalar != decltype(scalar){}; },
                    },
                    value);
}

// `oneof=a b c`: the text, or the number written in decimal, is one of the words.
bool is_one_of(const CheckedValue& value, std::string_view words) {
  std::string text;
  if (const auto* s = std::get_if<std::string_view>(&value)) {
    text = *s;
  } else if (const auto* i = std::get_if<std::int64_t>(&value)) {
    text = std::to_string(*i);
  } else if (const auto* u = std::get_if<std::uint64_t>(&value)) {
    text = std::to_string(*u);
  } else {
    return false;
  }
  while (!words.empty()) {
    const auto blank = words.find(' ');
    // With "0 1" and the value 1, "0" does not match, two characters are dropped and "1" does.
    if (words.substr(0, blank) == text) return true;
    if (blank == std::string_view::npos) break;
    words.remove_prefix(blank + 1);
  }
  return false;
}

// Looks up the declared field name, not the JSON or form key, and only in the list given, so
// fields of nested records are not found.
const FieldCheck* find_field(const std::vector<FieldCheck>& fields, std::string_view name) {
  for (const FieldCheck& field : fields) {
    if (field.name == name) return &field;
  }
  return nullptr;
}

bool passes(Rule rule, const FieldCheck& field, const std::vector<FieldCheck>& siblings) {
  if (std::holds_alternative<Absent>(field.value)) return false;
  if (rule.name == "required") return field.present_optional || has_value(field.value);
  if (rule.name == "oneof") return is_one_of(field.value, rule.parameter);
  if (rule.name == "gtfield") {
    const FieldCheck* other = find_field(siblings, rule.parameter);
    const auto order = other ? compare_values(field.value, other->value) : std::nullopt;
    // An empty optional orders below any int, so a missing sibling or an incomparable pair gives
    // false.
    return order > 0;
  }
  const auto order = compare_with_parameter(field.value, rule.parameter);
  if (!order) return false;
  if (rule.name == "min") return *order >= 0;
  if (rule.name == "max") return *order <= 0;
  if (rule.name == "len") return *order == 0;
  if (rule.name == "gt") return *order > 0;
  return false;
}

std::optional<std::string_view> first_failed_rule(const FieldCheck& field,
                                                  const std::vector<FieldCheck>& siblings) {
  std::optional<std::string_view> failed;
  any_rule(field.rules, [&](Rule rule) {
    // The name is a view into field.rules, so it stays valid after the walk; returning true ends
    // any_rule at this first failure.
    if (!passes(rule, field, siblings)) failed = rule.name;
    return failed.has_value();
  });
  return failed;
}

void check_level(const std::string& path, const std::vector<FieldCheck>& fields,
                 std::string& failures) {
  for (const FieldCheck& field : fields) {
    if (const auto rule = first_failed_rule(field, fields)) {
      if (!failures.empty()) failures += '\n';
      fmt::format_to(std::back_inserter(failures),
                     "Key: '{}.{}' Error:Field validation for '{}' failed on the '{}' tag", path,
                     field.name, field.name, *rule);
    }
    // Runs even when the field itself failed; the path grows by the field name, as in Outer.Inner.
    if (!field.nested.empty())
      check_level(path + "." + std::string(field.name), field.nested, failures);
  }
}

}  // namespace

std::expected<void, std::string> check_record(std::string_view record,
                                              const std::vector<FieldCheck>& fields) {
  std::string failures;
  check_level(std::string(record), fields, failures);
  // Each failing field adds a non-empty line, so an empty text means success.
  if (failures.empty()) return {};
  return std::unexpected(std::move(failures));
}

}  // namespace vantro::server::binding
