// What the HTTP side counts: answers by route pattern, method and HTTP status, the status in
// each JSON envelope, latency per route, and requests in flight. Routes are labelled by
// their pattern ("/api/post/:post_id"), never by the raw path, so the series stay as few as
// the routes; requests that match none share one label per method.
#pragma once

#include <array>
#include <atomic>
#include <boost/beast/http/verb.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "metrics/counter.hpp"
#include "metrics/text_format.hpp"

namespace vantro::http {

// The figures of one route (or of the requests of one method that matched no route).
class RouteMetrics {
 public:
  RouteMetrics(std::string_view method, std::string_view pattern)
      : method_(method), pattern_(pattern) {}

  // `envelope_status`: the status inside the JSON envelope, when the answer has one.
  void record(unsigned http_status, std::optional<std::int64_t> envelope_status,
              std::chrono::nanoseconds latency);

  // An answer given before any request was read (a header too large or malformed).
  void count(unsigned http_status);

  void write_requests(metrics::TextFormat& out) const;
  void write_envelopes(metrics::TextFormat& out) const;
  void write_latency(metrics::TextFormat& out) const;

 private:
  // HTTP statuses run from 100 to 599; envelope statuses the handlers use are HTTP-like too,
  // and any other value is counted as "other".
  static constexpr unsigned kFirstStatus = 100;
  static constexpr unsigned kStatusSlots = 500;

  std::string method_;
  std::string pattern_;
  std::array<metrics::Counter, kStatusSlots + 1> by_http_status_;
  std::array<metrics::Counter, kStatusSlots + 1> by_envelope_status_;
  metrics::LatencyHistogram latency_;
};

class RequestMetrics {
 public:
  RequestMetrics();
  RequestMetrics(const RequestMetrics&) = delete;
  RequestMetrics& operator=(const RequestMetrics&) = delete;

  // Called while routes are registered, before serving: the figures of a new route.
  RouteMetrics& add_route(std::string_view method, std::string_view pattern);
  // Where a request without a route is counted.
  RouteMetrics& unmatched(boost::beast::http::verb method);

  // Counts one request as in flight for the mark's lifetime.
  class InFlight {
   public:
    explicit InFlight(RequestMetrics& owner) : owner_(&owner) { owner_->in_flight_.fetch_add(1); }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
    ~InFlight() { owner_->in_flight_.fetch_sub(1); }

   private:
    RequestMetrics* owner_;
  };

  void write(metrics::TextFormat& out) const;

 private:
  std::deque<RouteMetrics> routes_;  // stable addresses: requests keep pointers to them
  std::deque<RouteMetrics> unmatched_;
  std::atomic<std::int64_t> in_flight_ = 0;
};

}  // namespace vantro::http
