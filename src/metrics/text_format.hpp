// Writes figures in the Prometheus text exposition format (version 0.0.4): each family's
// HELP and TYPE lines, then its samples.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "metrics/counter.hpp"

namespace vantro::metrics {

inline constexpr std::string_view kTextContentType = "text/plain; version=0.0.4; charset=utf-8";

using Label = std::pair<std::string_view, std::string_view>;
using Labels = std::initializer_list<Label>;

class TextFormat {
 public:
  // Starts a family; its samples follow before the next family starts.
  void family(std::string_view name, std::string_view type, std::string_view help);
  void sample(std::string_view name, Labels labels, double value);
  void sample(std::string_view name, Labels labels, std::uint64_t value);
  // The _bucket, _sum and _count samples of a histogram family named `name`.
  void histogram(std::string_view name, Labels labels, const LatencyHistogram::Snapshot& h);

  // One-sample families.
  void gauge(std::string_view name, std::string_view help, double value);
  void counter(std::string_view name, std::string_view help, std::uint64_t value);

  const std::string& text() const { return text_; }
  std::string take() { return std::move(text_); }

 private:
  void start_sample(std::string_view name, Labels labels, std::string_view extra_name = {},
                    std::string_view extra_value = {});

  std::string text_;
};

}  // namespace vantro::metrics
