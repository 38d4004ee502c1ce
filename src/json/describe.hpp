// Record declarations: a record is declared once, next to its struct, and the JSON reader and
// writer, the form and path binding, the validator and the default text form all work from it.
//
//   struct LoginRequest { std::string Code; };
//   constexpr auto describe(json::Type<LoginRequest>) {
//     return json::record("LoginRequest",
//                         json::field("Code", &LoginRequest::Code).json("code").binding("min=1"));
//   }
//
// `describe` is found by argument-dependent lookup, so it lives in the namespace of the struct.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace vantro::json {

// The one layout of time text in forms and queries: year-month-day hour:minute:second.
inline constexpr std::string_view kDateTimeLayout = "2006-01-02 15:04:05";

// Tag that selects the declaration of T.
template <class T>
struct Type {};

// One field: its name in the program (validation messages, and the JSON key when no other is
// given), the member it stands for, and the keys and rules of each way it is read.
template <class Record, class Member>
struct Field {
  using owner_type = Record;
  using member_type = Member;

  std::string_view name;
  Member Record::*member;
  std::string_view json_key;
  std::string_view form_key;
  std::string_view uri_key;
  std::string_view rules;
  std::string_view time_layout;

  constexpr std::string_view key() const { return json_key.empty() ? name : json_key; }

  constexpr Field json(std::string_view json_name) const {
    Field copy = *this;
    copy.json_key = json_name;
    return copy;
  }
  constexpr Field form(std::string_view form_name) const {
    Field copy = *this;
    copy.form_key = form_name;
    return copy;
  }
  constexpr Field uri(std::string_view path_name) const {
    Field copy = *this;
    copy.uri_key = path_name;
    return copy;
  }
  // The validator checks the rules' grammar when it compiles a record's checks.
  constexpr Field binding(std::string_view field_rules) const {
    Field copy = *this;
    copy.rules = field_rules;
    return copy;
  }
  // Only kDateTimeLayout is understood; any other layout stops the build.
  constexpr Field time_format(std::string_view layout) const {
    if (layout != kDateTimeLayout) throw std::invalid_argument("unsupported time layout");
    Field copy = *this;
    copy.time_layout = layout;
    return copy;
  }
};

// A record held inside another whose fields read and write as the outer record's own.
template <class Record, class Member>
struct Embedded {
  using owner_type = Record;
  using member_type = Member;

  std::string_view name;
  Member Record::*member;
};

template <class... Entries>
struct RecordDescriptor {
  std::string_view name;
  std::tuple<Entries...> entries;
};

template <class Record, class Member>
constexpr Field<Record, Member> field(std::string_view name, Member Record::*member) {
  return {name, member, {}, {}, {}, {}, {}};
}

template <class Record, class Member>
constexpr Embedded<Record, Member> embed(std::string_view name, Member Record::*member) {
  return {name, member};
}

// The fields and embedded records of a record, in the order of the JSON keys.
template <class First, class... Rest>
constexpr RecordDescriptor<First, Rest...> record(std::string_view name, First first,
                                                  Rest... rest) {
  using Owner = typename First::owner_type;
  static_assert((std::is_same_v<Owner, typename Rest::owner_type> && ...),
                "every field of a record must belong to the same struct");
  return {name, {first, rest...}};
}

template <class T>
concept Described = requires {
  describe(Type<std::remove_cv_t<T>>{});
};

template <Described T>
inline constexpr auto kRecord = describe(Type<std::remove_cv_t<T>>{});

template <class T>
inline constexpr bool kIsEmbedded = false;
template <class Record, class Member>
inline constexpr bool kIsEmbedded<Embedded<Record, Member>> = true;

// Calls visit(entry) for each field and embedded record in declaration order until it
// returns true; tells whether one did.
template <Described T, class Visit>
constexpr bool any_entry(Visit&& visit) {
  return std::apply([&](const auto&... entry) { return (visit(entry) || ...); },
                    kRecord<T>.entries);
}

// Calls visit(field, member) for each field of `object`, the fields of embedded records in
// their place, until it returns true; tells whether one did. `object` may be const.
template <Described T, class Visit>
bool any_field(T& object, Visit&& visit) {
  return any_entry<T>([&](const auto& entry) {
    if constexpr (kIsEmbedded<std::remove_cvref_t<decltype(entry)>>) {
      return any_field(object.*entry.member, visit);
    } else {
      return static_cast<bool>(visit(entry, object.*entry.member));
    }
  });
}

// Calls visit(field, member) for every field, as any_field does.
template <Described T, class Visit>
void for_each_field(T& object, Visit&& visit) {
  any_field(object, [&](const auto& entry, auto& member) {
    visit(entry, member);
    return false;
  });
}

}  // namespace vantro::json
