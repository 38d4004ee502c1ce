// The handler adapter. A route declares its steps before the handler's own work — identify
// the caller, bind a record from one part of the request — in the order they run; the
// adapter runs them, answers the first failure with its envelope, and otherwise hands the
// handler's body the envelope and each step's value, in the declared order. The envelope is
// sent on every way out.
//
//   httpreply::route(httpreply::caller, httpreply::from_uri<QueryURI>(httpreply::kInvalidUriPath))
//       .serve(c, [](httpreply::ReplyData& reply, std::int32_t userId, QueryURI& uri) { ... });
//
// The order decides which failure a request with several faults gets, so each route keeps
// its own. Everything is resolved at compile time: no allocation beyond the steps' own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "http/context.hpp"
#include "server/httpreply/bind.hpp"
#include "server/httpreply/httpreply.hpp"

namespace vantro::server::httpreply {

// The answer to a request whose caller cannot be identified, unless a route says otherwise.
inline constexpr std::string_view kNoCaller = "无法获取用户信息";

// The texts that routes put before a binding error. Routes have always differed in them, and
// clients see them, so each stays as it is.
inline constexpr std::string_view kInvalidUriPath = "invalid uri path,err:";
inline constexpr std::string_view kBadRequest = "bad request, err:";
inline constexpr std::string_view kInvalidQueryArgs = "invalid query args,err:";
inline constexpr std::string_view kInvalidQueryArgsSpaced = "invalid query args, err:";
inline constexpr std::string_view kInvalidJsonData = "invalid json data,err:";
inline constexpr std::string_view kInvalidJsonDataSpaced = "invalid json data, err:";
inline constexpr std::string_view kInvalidJsonDataColon = "invalid json data:";

// Step: the caller's user id (help::GetUserId); without one the route fails with
// `failure_status` and `failure_message`.
struct Caller {
  std::int64_t failure_status = 404;
  std::string_view failure_message = kNoCaller;

  std::optional<std::int32_t> take(http::Context& c, ReplyData& reply) const;
};

// The caller step with the shared 404 answer.
inline constexpr Caller caller{};

// Where a binding step reads its record from (see bind.hpp).
enum class Source { kJsonBody, kQuery, kQueryAndForm, kUri };

// Step: a record of type T bound from `From`; a binding error fails the route with 400 and
// `failure_prefix` followed by the binding's text.
template <class T, Source From>
struct Bind {
  std::string_view failure_prefix;

  std::optional<T> take(http::Context& c, ReplyData& reply) const {
    std::optional<T> record(std::in_place);
    if (auto bound = bind_into(c, *record); !bound) {
      fail(reply, 400, std::move(bound.error().insert(0, failure_prefix)));
      record.reset();
    }
    return record;
  }

 private:
  static std::expected<void, std::string> bind_into(http::Context& c, T& out) {
    if constexpr (From == Source::kJsonBody) {
      return ShouldBindJSON(c, out);
    } else if constexpr (From == Source::kQuery) {
      return ShouldBindQuery(c, out);
    } else if constexpr (From == Source::kQueryAndForm) {
      return ShouldBind(c, out);
    } else {
      return ShouldBindUri(c, out);
    }
  }
};

// The binding steps, one per source.
template <class T>
constexpr Bind<T, Source::kJsonBody> from_json(std::string_view failure_prefix) {
  return {failure_prefix};
}
template <class T>
constexpr Bind<T, Source::kQuery> from_query(std::string_view failure_prefix) {
  return {failure_prefix};
}
template <class T>
constexpr Bind<T, Source::kQueryAndForm> from_form(std::string_view failure_prefix) {
  return {failure_prefix};
}
template <class T>
constexpr Bind<T, Source::kUri> from_uri(std::string_view failure_prefix) {
  return {failure_prefix};
}

// A route's steps, run in the order given.
template <class... Steps>
class Route {
 public:
  constexpr explicit Route(Steps... steps) : steps_(steps...) {}

  // Runs the steps, then body(reply, value of each step...) unless a step failed; sends the
  // envelope either way.
  template <class Body>
  void serve(http::Context& c, Body&& body) const {
    with_reply(c, [&](ReplyData& reply) { run_from<0>(c, reply, body); });
  }

 private:
  template <std::size_t I, class Body, class... Values>
  void run_from(http::Context& c, ReplyData& reply, Body& body, Values&... values) const {
    if constexpr (I == sizeof...(Steps)) {
      body(reply, values...);
    } else {
      auto value = std::get<I>(steps_).take(c, reply);
      if (!value) return;
      run_from<I + 1>(c, reply, body, values..., *value);
    }
  }

  std::tuple<Steps...> steps_;
};

template <class... Steps>
constexpr Route<Steps...> route(Steps... steps) {
  return Route<Steps...>(steps...);
}

}  // namespace vantro::server::httpreply
