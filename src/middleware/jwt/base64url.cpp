#include "middleware/jwt/base64url.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>

namespace vantro::middleware::jwt {

namespace {

// OpenSSL's block functions take int lengths; working in chunks keeps any input in range.
constexpr std::size_t kBytesPerChunk = 3 * 4096;
constexpr std::size_t kCharsPerChunk = 4 * 4096;

bool is_base64url_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// The six bits a character stands for; only called for Base64url characters.
unsigned sextet(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0' + 52);
  return c == '-' ? 62u : 63u;
}

// The last character of a group cut short carries bits past the last whole byte; they must
// be zero, or several texts would decode to the same bytes and one signature could be
// written several ways.
bool has_zero_tail_bits(std::string_view unpadded) {
  if (unpadded.empty()) return true;
  const unsigned last = sextet(unpadded.back());
  if (unpadded.size() % 4 == 2) return (last & 0x0F) == 0;
  if (unpadded.size() % 4 == 3) return (last & 0x03) == 0;
  return true;
}

char to_url_alphabet(char c) {
  return c == '+' ? '-' : c == '/' ? '_' : c;
}
char to_standard_alphabet(char c) {
  return c == '-' ? '+' : c == '_' ? '/' : c;
}

}  // namespace

std::string base64url_encode(std::string_view bytes) {
  std::string text;
  std::array<unsigned char, kCharsPerChunk + 1> block;
  for (std::size_t pos = 0; pos < bytes.size(); pos += kBytesPerChunk) {
    const std::string_view chunk = bytes.substr(pos, kBytesPerChunk);
    const int length =
        EVP_EncodeBlock(block.data(), reinterpret_cast<const unsigned char*>(chunk.data()),
                        static_cast<int>(chunk.size()));
    text.append(reinterpret_cast<const char*>(block.data()), static_cast<std::size_t>(length));
  }
  while (!text.empty() && text.back() == '=') text.pop_back();
  std::ranges::transform(text, text.begin(), to_url_alphabet);
  return text;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  const std::size_t unpadded_size = text.find_last_not_of('=') + 1;  // npos + 1 == 0
  const std::size_t given_padding = text.size() - unpadded_size;
  text = text.substr(0, unpadded_size);
  const std::size_t padding = (4 - text.size() % 4) % 4;
  // Some or all of the padding may be left out, but never more than the last group needs.
  if (text.size() % 4 == 1 || given_padding > padding) return std::nullopt;
  if (!std::ranges::all_of(text, is_base64url_char)) return std::nullopt;
  if (!has_zero_tail_bits(text)) return std::nullopt;

  std::string standard(text);
  std::ranges::transform(standard, standard.begin(), to_standard_alphabet);
  standard.append(padding, '=');

  std::string bytes;
  std::array<unsigned char, kBytesPerChunk> block;
  for (std::size_t pos = 0; pos < standard.size(); pos += kCharsPerChunk) {
    const std::string_view chunk = std::string_view(standard).substr(pos, kCharsPerChunk);
    const int length =
        EVP_DecodeBlock(block.data(), reinterpret_cast<const unsigned char*>(chunk.data()),
                        static_cast<int>(chunk.size()));
    if (length < 0) return std::nullopt;
    bytes.append(reinterpret_cast<const char*>(block.data()), static_cast<std::size_t>(length));
  }
  // The block decoder counts the "=" positions of the last group as zero bytes.
  bytes.resize(bytes.size() - padding);
  return bytes;
}

}  // namespace vantro::middleware::jwt
