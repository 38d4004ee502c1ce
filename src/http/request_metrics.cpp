/*
 * Turns answered requests into counters and a latency histogram per route and method, then writes
 * them as labelled samples. Registered routes get figures of their own, while requests without a
 * route share a fixed set, one per named method plus one for the rest. Recording maps a status to
 * an array slot and writing maps the slot back to a label, so both must use the same first status
 * and slot count.
 */
#include "http/request_metrics.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <span>

namespace vantro::http {

namespace {

namespace verb = boost::beast::http;

constexpr std::string_view kUnmatchedRoute = "unmatched";
constexpr std::string_view kOtherMethod = "OTHER";
// The methods a request without a route is counted under by name; any other is "OTHER".
constexpr std::array kNamedMethods = {verb::verb::get,    verb::verb::head,  verb::verb::post,
                                      verb::verb::put,    verb::verb::delete_,
                                      verb::verb::patch,  verb::verb::options};

// Values outside the range share the slot just past it. With first 100 and 500 slots, 404 lands in
// slot 304, while 99 and 600 both land in 500, so the counter array needs slots + 1 entries.
// Comparing as signed 64-bit keeps a negative envelope status from wrapping into a valid slot.
std::size_t slot_of(std::int64_t status, unsigned first, unsigned slots) {
  const std::int64_t low = first, high = first + slots;
  if (status < low || status >= high) return slots;
  return static_cast<std::size_t>(status - first);
}

std::string status_label(std::size_t slot, unsigned first, unsigned slots) {
  return slot == slots ? std::string("other") : fmt::format("{}", first + slot);
}

// One sample per status of `counters` (slots from `first`, the last "other") that has been
// counted.
void write_by_status(metrics::TextFormat& out, std::string_view family, std::string_view pattern,
                     std::string_view method, std::string_view status_name,
                     std::span<const metrics::Counter> counters, unsigned first) {
  // The last index equals the number of regular slots, which is how status_label tells "other"
  // from a number.
  const auto other = static_cast<unsigned>(counters.size() - 1);
  for (std::size_t slot = 0; slot < counters.size(); ++slot) {
    // Unused slots give no sample, which keeps 501 counters per route from flooding the output.
    // The value is read once, so the number tested is the number written.
    if (const std::uint64_t n = counters[slot].value(); n > 0) {
      const std::string status = status_label(slot, first, other);
      out.sample(family, {{"route", pattern}, {"method", method}, {status_name, status}}, n);
    }
  }
}

}  // namespace

void RouteMetrics::record(unsigned http_status, std::optional<std::int64_t> envelope_status,
                          std::chrono::nanoseconds latency) {
  by_http_status_[slot_of(http_status, kFirstStatus, kStatusSlots)].add();
  if (envelope_status) {
    by_envelope_status_[slot_of(*envelope_status, kFirstStatus, kStatusSlots)].add();
  }
  latency_.observe(latency);
}

void RouteMetrics::count(unsigned http_status) {
  by_http_status_[slot_of(http_status, kFirstStatus, kStatusSlots)].add();
}

void RouteMetrics::write_requests(metrics::TextFormat& out) const {
  write_by_status(out, "vantro_http_requests_total", pattern_, method_, "status",
                  by_http_status_, kFirstStatus);
}

void RouteMetrics::write_envelopes(metrics::TextFormat& out) const {
  write_by_status(out, "vantro_http_replies_total", pattern_, method_, "envelope_status",
                  by_envelope_status_, kFirstStatus);
}

void RouteMetrics::write_latency(metrics::TextFormat& out) const {
  const auto snapshot = latency_.snapshot();
  if (snapshot.count == 0) return;
  out.histogram("vantro_http_request_duration_seconds", {{"route", pattern_}, {"method", method_}},
                snapshot);
}

// The order must follow kNamedMethods with "OTHER" last, because unmatched() uses a method's
// position in that list as its index here.
RequestMetrics::RequestMetrics() {
  for (const auto method : kNamedMethods) unmatched_.emplace_back(verb::to_string(method), kUnmatchedRoute);
  unmatched_.emplace_back(kOtherMethod, kUnmatchedRoute);
}

RouteMetrics& RequestMetrics::add_route(std::string_view method, std::string_view pattern) {
  return routes_.emplace_back(method, pattern);
}

RouteMetrics& RequestMetrics::unmatched(verb::verb method) {
  const auto named = std::find(kNamedMethods.begin(), kNamedMethods.end(), method);
  // A method that is not in the list makes find return the end, so the index is 7: the "OTHER"
  // entry behind the seven named ones.
  return unmatched_[static_cast<std::size_t>(named - kNamedMethods.begin())];
}

void RequestMetrics::write(metrics::TextFormat& out) const {
  const auto each = [&](auto&& write_one) {
    for (const RouteMetrics& route : routes_) write_one(route);
    for (const RouteMetrics& route : unmatched_) write_one(route);
  };
  // One pass over the routes per family keeps a family's samples together under its header.
  out.family("vantro_http_requests_total", "counter",
             "HTTP answers by route pattern, method and HTTP status.");
  each([&](const RouteMetrics& r) { r.write_requests(out); });
  out.family("vantro_http_replies_total", "counter",
             "JSON answers by route pattern, method and the status inside their envelope.");
  each([&](const RouteMetrics& r) { r.write_envelopes(out); });
  out.family("vantro_http_request_duration_seconds", "histogram",
             "Time from a request's header to its answer being ready, by route pattern.");
  each([&](const RouteMetrics& r) { r.write_latency(out); });
  out.gauge("vantro_http_requests_in_flight", "Requests read and not yet answered.",
            static_cast<double>(in_flight_.load()));
}

}  // namespace vantro::http
