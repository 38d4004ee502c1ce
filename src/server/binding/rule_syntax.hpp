// The grammar of validation rules ("required,min=1"): the validator refuses a record with a
// malformed rule at compile time, and applies the rules at run time.
#pragma once

#include <array>
#include <stdexcept>
#include <string_view>

namespace vantro::server::binding {

// One rule of a field: `min=1` is {"min", "1"}, `required` is {"required", ""}.
struct Rule {
  std::string_view name;
  std::string_view parameter;
};

constexpr Rule split_rule(std::string_view text) {
  const auto equals = text.find('=');
  if (equals == std::string_view::npos) return {text, {}};
  return {text.substr(0, equals), text.substr(equals + 1)};
}

// Calls visit(rule) for each comma-separated rule, left to right, until visit returns true.
template <class Visit>
constexpr bool any_rule(std::string_view rules, Visit&& visit) {
  while (!rules.empty()) {
    const auto comma = rules.find(',');
    if (visit(split_rule(rules.substr(0, comma)))) return true;
    if (comma == std::string_view::npos) break;
    rules.remove_prefix(comma + 1);
  }
  return false;
}

constexpr bool rule_takes_parameter(std::string_view name) {
  return name != "required";
}

constexpr bool is_known_rule(std::string_view name) {
  constexpr std::array<std::string_view, 7> kKnown = {"required", "min",   "max",    "len",
                                                      "gt",       "oneof", "gtfield"};
  for (std::string_view known : kKnown) {
    if (known == name) return true;
  }
  return false;
}

// Throws on an unknown rule or a missing or surplus parameter; evaluated in a constant
// expression (every record declaration is one), the throw stops the build.
constexpr void check_rule_syntax(std::string_view rules) {
  any_rule(rules, [](Rule rule) {
    if (!is_known_rule(rule.name)) throw std::invalid_argument("unknown validation rule");
    if (rule_takes_parameter(rule.name) == rule.parameter.empty()) {
      throw std::invalid_argument("validation rule with a wrong parameter");
    }
    return false;
  });
}

}  // namespace vantro::server::binding
