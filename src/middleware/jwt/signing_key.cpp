#include "middleware/jwt/signing_key.hpp"

#include <utility>

namespace vantro::middleware::jwt {

namespace {

std::string& stored_key() {
  static std::string key;
  return key;
}

}  // namespace

void set_signing_key(std::string key) {
  stored_key() = std::move(key);
}

const std::string& signing_key() {
  return stored_key();
}

}  // namespace vantro::middleware::jwt
