// Binding of query strings, forms and path parameters into a declared record, then
// validation. A field is bound from the first value of its `form` (or `uri`) key; an absent
// key leaves the field as it was. Texts are taken as they are, numbers in decimal (an empty
// text is 0), times in the layout year-month-day hour:minute:second of the local zone (an
// empty text is the zero time); a list field takes every value of its key.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/describe.hpp"
#include "json/type_traits.hpp"
#include "server/binding/datetime_text.hpp"
#include "server/binding/form_values.hpp"
#include "server/binding/text_values.hpp"
#include "server/binding/validate.hpp"

namespace vantro::server::binding {

using PathParams = std::vector<std::pair<std::string, std::string>>;

enum class KeySource { form, uri };

template <class T>
std::expected<void, std::string> assign_text(std::string_view text, T& out) {
  const auto store = [&](auto parsed) -> std::expected<void, std::string> {
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    out = *parsed;
    return {};
  };
  if constexpr (json::kIsOptional<T>) {
    return assign_text(text, out ? *out : out.emplace());
  } else if constexpr (std::is_same_v<T, std::string>) {
    out = text;
    return {};
  } else if constexpr (std::is_same_v<T, bool>) {
    return store(parse_bool_text(text));
  } else if constexpr (json::Integer<T>) {
    return store(parse_integer_text<T>(text));
  } else if constexpr (std::is_floating_point_v<T>) {
    return store(parse_real_text(text));
  } else if constexpr (std::is_same_v<T, Time>) {
    return store(parse_datetime_text(text));
  } else {
    static_assert(json::kDependentFalse<T>, "this type is not bound from form text");
  }
}

template <class T>
std::expected<void, std::string> assign_texts(const std::vector<std::string>& texts, T& out) {
  if constexpr (json::kIsList<T>) {
    out.clear();
    for (const std::string& text : texts) {
      if (auto assigned = assign_text(text, out.emplace_back()); !assigned) return assigned;
    }
    return {};
  } else {
    return assign_text(texts.front(), out);
  }
}

template <json::Described T>
std::expected<void, std::string> bind_values(const FormValues& values, KeySource source, T& out) {
  std::expected<void, std::string> assigned;
  json::any_field(out, [&](const auto& field, auto& member) {
    const std::string_view key = source == KeySource::form ? field.form_key : field.uri_key;
    const auto found = key.empty() ? values.end() : values.find(key);
    if (found == values.end() || found->second.empty()) return false;
    assigned = assign_texts(found->second, member);
    return !assigned;
  });
  if (!assigned) return assigned;
  return validate(out);
}

// The URL query only. Pairs with a malformed escape are skipped, as a lenient query reader
// does; the form binding below refuses them.
template <json::Described T>
std::expected<void, std::string> bind_query(std::string_view raw_query, T& out) {
  FormValues values;
  (void)read_urlencoded(raw_query, values);
  return bind_values(values, KeySource::form, out);
}

// The values of a form body (urlencoded, or the text parts of a multipart body) followed by
// those of the URL query; a malformed escape in the query fails with the URL decoder's text.
template <json::Described T>
std::expected<void, std::string> bind_form(std::string_view raw_query,
                                           const FormValues& body_values, T& out) {
  FormValues values = body_values;
  if (auto read = read_urlencoded(raw_query, values); !read) return read;
  return bind_values(values, KeySource::form, out);
}

// Path parameters of the route, already decoded by the router.
template <json::Described T>
std::expected<void, std::string> bind_uri(const PathParams& params, T& out) {
  FormValues values;
  for (const auto& [name, value] : params) values[name].push_back(value);
  return bind_values(values, KeySource::uri, out);
}

}  // namespace vantro::server::binding
