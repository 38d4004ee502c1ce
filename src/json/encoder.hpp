// The output of the JSON writer: appends JSON tokens and keeps the first encoding failure.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/time.hpp"

namespace vantro::json {

class Encoder {
 public:
  Encoder() = default;
  // Starts with room for `expected_size` bytes, so that a large text is not copied as it grows.
  explicit Encoder(std::size_t expected_size) { out_.reserve(expected_size); }
  void null() { out_ += "null"; }
  void boolean(bool value) { out_ += value ? "true" : "false"; }
  void signed_integer(std::int64_t value);
  void unsigned_integer(std::uint64_t value);
  // Shortest text that reads back to the same double; NaN and infinities fail.
  void real(double value);
  // A quoted string with the service's escapes ("<" as \u003c, invalid UTF-8 as U+FFFD, ...).
  void text(std::string_view value);
  // RFC 3339 in the local zone; years outside 0-9999 fail.
  void time(Time value);
  // Standard Base64 with padding, quoted.
  void bytes(std::string_view value);
  // The text without insignificant whitespace, or null when empty; invalid JSON fails.
  void raw_json(std::string_view value);
  // Structural characters: { } [ ] , :
  void punctuation(char c) { out_ += c; }

  // Records the failure unless one is already recorded; the output is then discarded.
  void fail(std::string message);
  bool failed() const { return error_.has_value(); }

  std::expected<std::string, std::string> finish() &&;

 private:
  std::string out_;
  std::optional<std::string> error_;
};

}  // namespace vantro::json
