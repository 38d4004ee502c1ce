/*
 * Turns single values into JSON tokens at the end of one string. Separators and nesting are up to
 * the caller, who passes them as punctuation. A value with no JSON form records an error instead
 * of stopping the run: later calls still append, and finish() then returns the first error in
 * place of the text.
 */
#include "json/encoder.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>

#include "json/compact_json.hpp"
#include "json/json_string.hpp"

namespace vantro::json {

namespace {

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void append_base64(std::string& out, std::string_view data) {
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    // The casts keep bytes from 0x80 up from being sign-extended into the other bits of the group.
    const auto group = static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])) << 16 |
                       static_cast<std::uint32_t>(static_cast<unsigned char>(data[i + 1])) << 8 |
                       static_cast<unsigned char>(data[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out += kBase64Alphabet[(group >> shift) & 0x3F];
  }
  // One or two bytes may be left, padded to four characters: "Hi" gives "SGk=" and "H" gives
  // "SA==".
  const std::size_t rest = data.size() - i;
  if (rest == 0) return;
  std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])) << 16;
  if (rest == 2) group |= static_cast<std::uint32_t>(static_cast<unsigned char>(data[i + 1])) << 8;
  out += kBase64Alphabet[(group >> 18) & 0x3F];
  out += kBase64Alphabet[(group >> 12) & 0x3F];
  out += rest == 2 ? kBase64Alphabet[(group >> 6) & 0x3F] : '=';
  out += '=';
}

}  // namespace

void Encoder::signed_integer(std::int64_t value) {
  fmt::format_to(std::back_inserter(out_), "{}", value);
}

void Encoder::unsigned_integer(std::uint64_t value) {
  fmt::format_to(std::back_inserter(out_), "{}", value);
}

void Encoder::real(double value) {
  if (!std::isfinite(value)) return fail(fmt::format("json: unsupported value: {}", value));
  // The shortest form of a double takes at most 24 characters, so the conversion cannot run out of
  // room.
  std::array<char, 32> buffer;
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out_.append(buffer.data(), result.ptr);
}

void Encoder::text(std::string_view value) {
  append_json_string(out_, value);
}

void Encoder::time(Time value) {
  // The year is taken in the local zone, as the text is, so near a year's end the zone can decide
  // whether a time fails.
  const int year = to_local(value).year;
  if (year < 0 || year > 9999) {
    return fail(fmt::format("json: time year {} outside of range [0,9999]", year));
  }
  out_ += '"';
  out_ += format_rfc3339(value);
  out_ += '"';
}

void Encoder::bytes(std::string_view value) {
  out_ += '"';
  append_base64(out_, value);
  out_ += '"';
}

void Encoder::raw_json(std::string_view value) {
  if (value.empty()) return null();
  // The check comes before any output, so a failing value adds nothing to the text.
  if (auto appended = append_compact_json(out_, value); !appended) {
    fail("json: invalid raw JSON value: " + appended.error());
  }
}

void Encoder::fail(std::string message) {
  if (!error_) error_ = std::move(message);
}

// Moves the text or the error out, so the encoder is spent afterwards.
std::expected<std::string, std::string> Encoder::finish() && {
  if (error_) return std::unexpected(std::move(*error_));
  return std::move(out_);
}

}  // namespace vantro::json
