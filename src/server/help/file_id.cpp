/*
 * Draws 16 random bytes, overwrites the six version and variant bits, which leaves 122 random, and
 * spells the result as hexadecimal.
 */
#include "server/help/file_id.hpp"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>

namespace vantro::server::help {

namespace {

std::string openssl_error_text() {
  const unsigned long code = ERR_get_error();
  // Zero means that OpenSSL's error queue for this thread is empty.
  if (code == 0) return "RAND_bytes failed";
  std::array<char, 256> text{};
  ERR_error_string_n(code, text.data(), text.size());
  return text.data();
}

}  // namespace

std::expected<std::string, std::string> NewFileId() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return std::unexpected(openssl_error_text());
  }
  // The high half is replaced: 0xff becomes 0x4f, so the 13th digit is 4.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  constexpr char kDigits[] = "0123456789abcdef";
  std::string id;
  id.reserve(bytes.size() * 2);
  for (const unsigned char b : bytes) {
    id.push_back(kDigits[b >> 4]);
    id.push_back(kDigits[b & 0x0f]);
  }
  return id;
}

}  // namespace vantro::server::help
