#include <fmt/format.h>

#include <iterator>

#include "middleware/jwt/claims.hpp"

namespace vantro::middleware::jwt {

namespace {

// A common CJK ideograph (U+4E00 to U+9FA5, assigned since the first Unicode versions) in
// UTF-8 at the start of `text`: nicknames are mostly these.
bool starts_with_common_ideograph(std::string_view text) {
  if (text.size() < 3) return false;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  if ((byte(0) & 0xF0) != 0xE0 || (byte(1) & 0xC0) != 0x80 || (byte(2) & 0xC0) != 0x80) {
    return false;
  }
  const unsigned code_point =
      ((byte(0) & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
  return code_point >= 0x4E00 && code_point <= 0x9FA5;
}

// Whether {:?} writes `text` unchanged between its quotes: printable ASCII other than the
// quote and the backslash, and common ideographs.
bool needs_no_escape(std::string_view text) {
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text.front());
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      text.remove_prefix(1);
    } else if (starts_with_common_ideograph(text)) {
      text.remove_prefix(3);
    } else {
      return false;
    }
  }
  return true;
}

// Writes `text` as {:?} does: quoted, with its control characters escaped, so a name cannot
// split the line. Texts that need no escape, the common case, are copied without fmt's
// look-up of every code point; this runs on every authenticated request.
void append_quoted(fmt::memory_buffer& out, std::string_view text) {
  if (!needs_no_escape(text)) {
    fmt::format_to(std::back_inserter(out), "{:?}", text);
    return;
  }
  out.push_back('"');
  out.append(text);
  out.push_back('"');
}

}  // namespace

std::string describe_claims(const Claims& claims) {
  const RegisteredClaims& r = claims.RegisteredClaims;
  fmt::memory_buffer out;
  out.append(std::string_view("Claims{Username:"));
  append_quoted(out, claims.Username);
  fmt::format_to(std::back_inserter(out),
                 ", ID:{}, RegisteredClaims:RegisteredClaims{{Audience:", claims.ID);
  append_quoted(out, r.Audience);
  fmt::format_to(std::back_inserter(out), ", ExpiresAt:{}, ID:", r.ExpiresAt);
  append_quoted(out, r.ID);
  fmt::format_to(std::back_inserter(out), ", IssuedAt:{}, Issuer:", r.IssuedAt);
  append_quoted(out, r.Issuer);
  fmt::format_to(std::back_inserter(out), ", NotBefore:{}, Subject:", r.NotBefore);
  append_quoted(out, r.Subject);
  out.append(std::string_view("}}"));
  return fmt::to_string(out);
}

}  // namespace vantro::middleware::jwt
