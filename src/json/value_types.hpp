// Value types with a JSON form of their own.
#pragma once

#include <string>

namespace vantro::json {

// One JSON text kept byte for byte as the client sent it (or as the database returned it);
// empty means absent and is written as null.
struct RawJson {
  std::string text;

  bool empty() const { return text.empty(); }
  friend bool operator==(const RawJson&, const RawJson&) = default;
};

// A byte string, written in JSON as standard Base64 text.
struct Bytes {
  std::string data;

  friend bool operator==(const Bytes&, const Bytes&) = default;
};

}  // namespace vantro::json
