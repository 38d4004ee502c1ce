/*
 * Builds one growing text of metric samples. family writes the header lines; sample and histogram
 * go through start_sample for the name and label set, then add the value and a line feed. The
 * order of calls is the caller's to keep: family first, then its samples. gauge and counter do
 * both steps themselves.
 */
#include "metrics/text_format.hpp"

#include <fmt/format.h>

#include <cmath>
#include <iterator>

namespace vantro::metrics {

namespace {

// Label values escape backslash, double quote and line feed; HELP text the first and last.
void append_escaped(std::string& out, std::string_view text, bool quotes) {
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' && quotes) {
      out += "\\\"";
    } else {
      out += c;
    }
  }
}

void append_label(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append("=\"");
  append_escaped(out, value, true);
  out += '"';
}

void append_value(std::string& out, double value) {
  // fmt would write inf, while the format spells it +Inf or -Inf.
  if (std::isinf(value)) {
    out += value > 0 ? "+Inf" : "-Inf";
  } else {
    fmt::format_to(std::back_inserter(out), "{}", value);
  }
}

}  // namespace

void TextFormat::family(std::string_view name, std::string_view type, std::string_view help) {
  text_.append("# HELP ").append(name).append(" ");
  append_escaped(text_, help, false);
  text_.append("\n# TYPE ").append(name).append(" ").append(type).append("\n");
}

void TextFormat::start_sample(std::string_view name, Labels labels, std::string_view extra_name,
                              std::string_view extra_value) {
  text_.append(name);
  // A sample without labels carries no braces at all.
  if (labels.size() == 0 && extra_name.empty()) return;
  text_ += '{';
  bool first = true;
  for (const auto& [label, value] : labels) {
    if (!first) text_ += ',';
    append_label(text_, label, value);
    first = false;
  }
  // The extra label goes last and needs a comma only after a label of the caller, as in
  // {route="x",le="0.5"}.
  if (!extra_name.empty()) {
    if (!first) text_ += ',';
    append_label(text_, extra_name, extra_value);
  }
  text_ += '}';
}

void TextFormat::sample(std::string_view name, Labels labels, double value) {
  start_sample(name, labels);
  text_ += ' ';
  append_value(text_, value);
  text_ += '\n';
}

// Kept apart from the double overload so that counts above 2^53 are written exactly.
void TextFormat::sample(std::string_view name, Labels labels, std::uint64_t value) {
  start_sample(name, labels);
  fmt::format_to(std::back_inserter(text_), " {}\n", value);
}

void TextFormat::histogram(std::string_view name, Labels labels,
                           const LatencyHistogram::Snapshot& h) {
  const std::string bucket = fmt::format("{}_bucket", name);
  // The counts are already cumulative and are written as they stand: observations of 0.3 s and 0.7
  // s give 1 at le="0.5" and 2 at le="1".
  for (std::size_t i = 0; i < kLatencyBuckets.size(); ++i) {
    start_sample(bucket, labels, "le", fmt::format("{}", kLatencyBuckets[i]));
    fmt::format_to(std::back_inserter(text_), " {}\n", h.cumulative[i]);
  }
  // +Inf takes in every observation, so it must equal the _count sample below; both come from
  // h.count.
  start_sample(bucket, labels, "le", "+Inf");
  fmt::format_to(std::back_inserter(text_), " {}\n", h.count);
  sample(fmt::format("{}_sum", name), labels, h.sum_seconds);
  sample(fmt::format("{}_count", name), labels, h.count);
}

void TextFormat::gauge(std::string_view name, std::string_view help, double value) {
  family(name, "gauge", help);
  sample(name, {}, value);
}

void TextFormat::counter(std::string_view name, std::string_view help, std::uint64_t value) {
  family(name, "counter", help);
  sample(name, {}, value);
}

}  // namespace vantro::metrics
