/*
 * Renders a statement with its parameters written in as literals, as text to be read: long values
 * are cut and binary ones replaced, so it may differ from what ran. explain_sql walks the
 * placeholders and append_literal picks the form by the parameter's type. All helpers append to
 * the same output string.
 */
#include "dao/explain.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "logger/logged_value.hpp"

namespace vantro::dao {

namespace {

bool needs_care(char c) {
  return c == '\'' || logger::is_control_byte(c);
}

// A long text is cut, its note after the closing quote; control characters are escaped, so
// that a value cannot start a line of its own.
void append_quoted(std::string& out, std::string_view text) {
  std::string_view rest = logger::logged_part(text);
  const bool cut = rest.size() != text.size();
  out += '\'';
  while (!rest.empty()) {
    // Plain runs go in at once: the message texts of chat uploads are long.
    const auto plain = std::find_if(rest.begin(), rest.end(), needs_care) - rest.begin();
    out.append(rest.substr(0, static_cast<std::size_t>(plain)));
    rest.remove_prefix(static_cast<std::size_t>(plain));
    if (rest.empty()) break;
    if (rest.front() == '\'') {
      // Doubled as SQL does it: it's becomes 'it''s'.
      out += "''";
    } else {
      logger::append_control_escape(out, rest.front());
    }
    rest.remove_prefix(1);
  }
  out += '\'';
  if (cut) logger::append_cut_note(out, text.size());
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
    // The lead byte gives the length. Continuation bytes and 0xC0 or 0xC1 get 0 and are refused,
    // which is why the overlong test below needs no two-byte case.
    std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (len == 0 || c > 0xF4 || i + len > bytes.size()) return false;
    // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for lengths 2, 3 and
    // 4. E2 82 AC starts with 2, then becomes 0x82 and 0x20AC.
    std::uint32_t cp = c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<std::uint8_t>(bytes[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    const bool c1_control = cp >= 0x80 && cp <= 0x9F;
    // Decoding alone would let these through: E0 80 80 has well-formed bytes but spells 0 in three
    // of them, and surrogates are not characters in UTF-8.
    if (overlong || c1_control || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
    i += len;
  }
  return true;
}

void append_time_literal(std::string& out, Time t) {
  if (is_zero(t)) {
    out += "'0000-00-00 00:00:00'";
    return;
  }
  const LocalFields f = to_local(t);
  fmt::format_to(std::back_inserter(out), "'{:04}-{:02}-{:02} {:02}:{:02}:{:02}", f.year, f.month,
                 f.day, f.hour, f.minute, f.second);
  // Digits below a millisecond are dropped, and trailing zeros go too: 120000 microseconds print
  // as .12 and 40000 as .04. As millis is not zero here, a digit always remains.
  const int millis = f.microsecond / 1000;
  if (millis != 0) {
    std::string fraction = fmt::format("{:03}", millis);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += '.';
    out += fraction;
  }
  out += '\'';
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
          // One byte that fails the test replaces the whole blob with '<binary>'.
          append_quoted(out, is_printable(v.bytes) ? v.bytes : std::string_view{"<binary>"});
        } else if constexpr (std::is_same_v<T, Time>) {
          append_time_literal(out, v);
        } else {
          fmt::format_to(std::back_inserter(out), "{}", v);
        }
      },
      param);
}

}  // namespace

std::string explain_sql(std::string_view sql, std::span<const Param> params) {
  std::string out;
  out.reserve(sql.size() + params.size() * 8);
  std::size_t next = 0;
  std::string_view rest = sql;
  while (!rest.empty()) {
    // Once the parameters run out, the rest is copied as it stands: "a = ? AND b = ?" with the
    // single value 7 gives "a = 7 AND b = ?". Surplus parameters are ignored.
    const std::size_t mark = next < params.size() ? rest.find('?') : std::string_view::npos;
    out.append(rest.substr(0, mark));
    if (mark == std::string_view::npos) break;
    // The literal goes to out while the search goes on in rest, so a ? inside a value is not taken
    // for a placeholder.
    append_literal(out, params[next++]);
    rest.remove_prefix(mark + 1);
  }
  return out;
}

}  // namespace vantro::dao
