// Binding of a request's input into a declared record, validated; each returns the error
// text that a handler puts after its 400 prefix.
#pragma once

#include <expected>
#include <string>

#include "http/context.hpp"
#include "server/binding/bind_form.hpp"
#include "server/binding/bind_json.hpp"

namespace vantro::server::httpreply {

// The body as one JSON value. A body over its limit reads as "http: request body too large".
template <class T>
std::expected<void, std::string> ShouldBindJSON(const http::Context& c, T& out) {
  if (c.body().too_large()) return std::unexpected(std::string{http::kBodyTooLarge});
  return binding::bind_json(c.body().bytes(), out);
}

// The URL query only.
template <class T>
std::expected<void, std::string> ShouldBindQuery(const http::Context& c, T& out) {
  return binding::bind_query(c.raw_query(), out);
}

// The URL query together with any form body.
template <class T>
std::expected<void, std::string> ShouldBind(http::Context& c, T& out) {
  auto form = c.form();
  if (!form) return std::unexpected(form.error());
  return binding::bind_form(c.raw_query(), (*form)->values, out);
}

// The route's path parameters.
template <class T>
std::expected<void, std::string> ShouldBindUri(const http::Context& c, T& out) {
  return binding::bind_uri(c.params(), out);
}

}  // namespace vantro::server::httpreply
