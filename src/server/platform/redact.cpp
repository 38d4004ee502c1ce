/*
 * Cuts secrets out of a text in two passes. The first removes each known secret, as it stands and
 * percent-encoded; the second empties whatever value still follows one of the keys.
 */
#include "server/platform/redact.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

namespace vantro::server::platform {

namespace {

void erase_all(std::string& text, std::string_view part) {
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at)) {
    text.erase(at, part.size());
  }
}

void erase_values_after(std::string& text, std::string_view key) {
  for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
    at += key.size();
    // The key itself stays: with the key "secret=", "secret=abc&x=1" becomes "secret=&x=1". With
    // no delimiter left, the count is huge and erase cuts to the end of the text.
    text.erase(at, text.find_first_of("&\"' \t\r\n", at) - at);
  }
}

}  // namespace

std::string without_secrets(std::string text, std::initializer_list<std::string_view> secrets,
                            std::initializer_list<std::string_view> keys) {
  for (std::string_view secret : secrets) {
    // An empty part is found at every position, so erase_all would never end.
    if (secret.empty()) continue;
    erase_all(text, secret);
    erase_all(text, boost::urls::encode(secret, boost::urls::unreserved_chars));
  }
  for (std::string_view key : keys) erase_values_after(text, key);
  return text;
}

}  // namespace vantro::server::platform
