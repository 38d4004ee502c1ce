#include "dao/explain.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "logger/logged_value.hpp"

namespace vantro::dao {

namespace {

// A long text is cut, its note after the closing quote; control characters are escaped, so
// that a value cannot start a line of its own.
void append_quoted(std::string& out, std::string_view text) {
  const std::string_view shown = logger::logged_part(text);
  out += '\'';
  for (char c : shown) {
    if (c == '\'') {
      out += "''";
    } else if (logger::is_control_byte(c)) {
      logger::append_control_escape(out, c);
    } else {
      out += c;
    }
  }
  out += '\'';
  if (shown.size() != text.size()) logger::append_cut_note(out, text.size());
}

// Every character is valid UTF-8 and printable (no control characters).
bool is_printable(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<std::uint8_t>(bytes[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7F) return false;
      ++i;
      continue;
    }
    std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (len == 0 || c > 0xF4 || i + len > bytes.size()) return false;
    std::uint32_t cp = c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<std::uint8_t>(bytes[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    const bool c1_control = cp >= 0x80 && cp <= 0x9F;
    if (overlong || c1_control || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
    i += len;
  }
  return true;
}

std::string time_literal(Time t) {
  if (is_zero(t)) return "'0000-00-00 00:00:00'";
  const LocalFields f = to_local(t);
  std::string out = fmt::format("'{:04}-{:02}-{:02} {:02}:{:02}:{:02}", f.year, f.month, f.day,
                                f.hour, f.minute, f.second);
  const int millis = f.microsecond / 1000;
  if (millis != 0) {
    std::string fraction = fmt::format("{:03}", millis);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += "." + fraction;
  }
  return out + "'";
}

void append_literal(std::string& out, const Param& param) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          out += "NULL";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::string_view>) {
          append_quoted(out, v);
        } else if constexpr (std::is_same_v<T, BlobView>) {
          append_quoted(out, is_printable(v.bytes) ? v.bytes : std::string_view{"<binary>"});
        } else if constexpr (std::is_same_v<T, Time>) {
          out += time_literal(v);
        } else {
          out += fmt::format("{}", v);
        }
      },
      param);
}

}  // namespace

std::string explain_sql(std::string_view sql, std::span<const Param> params) {
  std::string out;
  out.reserve(sql.size() + params.size() * 8);
  std::size_t next = 0;
  for (char c : sql) {
    if (c == '?' && next < params.size()) {
      append_literal(out, params[next++]);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace vantro::dao
