/*
 * Turns Claims into the token's payload JSON and back. Writing appends the fields in a fixed order
 * and leaves out registered claims that are not set. Reading parses the text, looks each member up
 * in kClaimFields and lets the entry's reader check the JSON kind and fill the field. A new claim
 * therefore needs both a table entry and an append call in claims_to_json.
 */
#include <fmt/format.h>

#include <boost/json.hpp>
#include <limits>

#include "json/json_string.hpp"
#include "middleware/jwt/claims.hpp"

namespace vantro::middleware::jwt {

namespace {

namespace json = boost::json;

// The comma can come first because username and id are already written before any claim added
// here.
void append_text_claim(std::string& out, std::string_view key, std::string_view value) {
  if (value.empty()) return;
  fmt::format_to(std::back_inserter(out), ",\"{}\":", key);
  append_json_string(out, value);
}

void append_time_claim(std::string& out, std::string_view key, std::int64_t value) {
  if (value == 0) return;
  fmt::format_to(std::back_inserter(out), ",\"{}\":{}", key, value);
}

bool read_text(const json::value& value, std::string& field) {
  if (!value.is_string()) return false;
  field = value.get_string();
  return true;
}

// Only integer JSON numbers fit: 1.0 and 1e3 are read as fractions and refused.
bool read_int64(const json::value& value, std::int64_t& field) {
  // Boost.JSON holds a positive integer above the int64 range as uint64, so 9223372036854775808 is
  // refused here too.
  if (!value.is_int64()) return false;
  field = value.get_int64();
  return true;
}

bool read_int32(const json::value& value, std::int32_t& field) {
  std::int64_t wide = 0;
  // The range is checked before the cast, which would turn 2147483648 into -2147483648.
  if (!read_int64(value, wide) || wide < std::numeric_limits<std::int32_t>::min() ||
      wide > std::numeric_limits<std::int32_t>::max()) {
    return false;
  }
  field = static_cast<std::int32_t>(wide);
  return true;
}

using ClaimReader = bool (*)(const json::value&, Claims&);

struct ClaimField {
  std::string_view key;
  ClaimReader read;
};

// The lambdas capture nothing, so they convert to plain function pointers and the table can be
// constexpr.
constexpr ClaimField kClaimFields[] = {
    {"username", [](const json::value& v, Claims& c) { return read_text(v, c.Username); }},
    {"id", [](const json::value& v, Claims& c) { return read_int32(v, c.ID); }},
    {"aud",
     [](const json::value& v, Claims& c) { return read_text(v, c.RegisteredClaims.Audience); }},
    {"exp",
     [](const json::value& v, Claims& c) { return read_int64(v, c.RegisteredClaims.ExpiresAt); }},
    {"jti", [](const json::value& v, Claims& c) { return read_text(v, c.RegisteredClaims.ID); }},
    {"iat",
     [](const json::value& v, Claims& c) { return read_int64(v, c.RegisteredClaims.IssuedAt); }},
    {"iss",
     [](const json::value& v, Claims& c) { return read_text(v, c.RegisteredClaims.Issuer); }},
    {"nbf",
     [](const json::value& v, Claims& c) { return read_int64(v, c.RegisteredClaims.NotBefore); }},
    {"sub",
     [](const json::value& v, Claims& c) { return read_text(v, c.RegisteredClaims.Subject); }},
};

// Folds only ASCII A to Z; other bytes must match exactly.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

// The exact pass covers the whole table before the looser one starts, so an exact key wins; "EXP"
// is found only in the second pass. A null result means the key is not a known claim.
const ClaimField* find_claim_field(std::string_view key) {
  for (const ClaimField& field : kClaimFields) {
    if (field.key == key) return &field;
  }
  for (const ClaimField& field : kClaimFields) {
    if (equal_ignoring_case(field.key, key)) return &field;
  }
  return nullptr;
}

}  // namespace

// Username ann, ID 7 and ExpiresAt 1700 give {"username":"ann","id":7,"exp":1700}; username and id
// appear even when empty or 0.
std::string claims_to_json(const Claims& claims) {
  const RegisteredClaims& registered = claims.RegisteredClaims;
  std::string out = "{\"username\":";
  append_json_string(out, claims.Username);
  fmt::format_to(std::back_inserter(out), ",\"id\":{}", claims.ID);
  append_text_claim(out, "aud", registered.Audience);
  append_time_claim(out, "exp", registered.ExpiresAt);
  append_text_claim(out, "jti", registered.ID);
  append_time_claim(out, "iat", registered.IssuedAt);
  append_text_claim(out, "iss", registered.Issuer);
  append_time_claim(out, "nbf", registered.NotBefore);
  append_text_claim(out, "sub", registered.Subject);
  out += '}';
  return out;
}

std::expected<Claims, std::string> claims_from_json(std::string_view text) {
  boost::system::error_code error;
  const json::value parsed = json::parse(text, error);
  if (error) return std::unexpected("claims are not JSON: " + error.message());
  if (!parsed.is_object()) return std::unexpected(std::string("claims are not a JSON object"));

  Claims claims;
  // Members are read in turn, so if both "exp" and "EXP" are present the later one overwrites the
  // earlier, unless it is null.
  for (const json::key_value_pair& member : parsed.get_object()) {
    const ClaimField* field = find_claim_field(member.key());
    if (field == nullptr || member.value().is_null()) continue;
    if (!field->read(member.value(), claims)) {
      return std::unexpected(fmt::format("claim {} has the wrong JSON kind", field->key));
    }
  }
  return claims;
}

}  // namespace vantro::middleware::jwt
