// Binding of a JSON request body into a declared record, then validation.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "server/binding/validate.hpp"

namespace vantro::server::binding {

// Reads the first JSON value of `body` into `out` and validates it. The failure text is the
// reader's ("EOF", "unexpected EOF", a syntax or type error) or the validator's.
template <json::Described T>
std::expected<void, std::string> bind_json(std::string_view body, T& out) {
  if (auto read = json::decode(body, out); !read) return read;
  return validate(out);
}

}  // namespace vantro::server::binding
