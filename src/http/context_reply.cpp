// The answer a request's steps and handler build: status, headers and body.
#include "http/context.hpp"

namespace vantro::http {

// Once something is written the status is fixed, and a later call changes nothing.
void Context::status(beast_http::status code) {
  if (!written_) response_.result(code);
}

void Context::set_header(std::string_view name, std::string_view value) {
  // An empty value removes the field, so no header can be sent empty through here.
  if (value.empty()) {
    response_.erase(name);
  } else {
    response_.set(name, value);
  }
}

std::string_view Context::response_header(std::string_view name) const {
  const auto found = response_.find(name);
  if (found == response_.end()) return {};
  return found->value();
}

void Context::start_body(beast_http::status code, std::string_view content_type) {
  status(code);
  // A content type set earlier by a step or the handler wins over the one passed in.
  if (response_.find(beast_http::field::content_type) == response_.end()) {
    response_.set(beast_http::field::content_type, content_type);
  }
}

void Context::data(beast_http::status code, std::string_view content_type, std::string_view bytes) {
  start_body(code, content_type);
  write(bytes);
}

void Context::json(beast_http::status code, std::string_view json_text) {
  data(code, kContentTypeJson, json_text);
}

void Context::take_json(beast_http::status code, std::string json_text) {
  // Taking over the string would replace bytes already in the body, so in that case the text is
  // appended through json() instead.
  if (written_ || !response_.body().empty()) return json(code, std::string_view(json_text));
  start_body(code, kContentTypeJson);
  // Set after start_body, since status() ignores the code once this is true.
  written_ = true;
  response_.body().assign(std::move(json_text));
}

void Context::text(beast_http::status code, std::string_view text) {
  data(code, kContentTypeText, text);
}

void Context::write(std::string_view bytes) {
  written_ = true;
  response_.body().append(bytes);
}

// Fixes the status of an answer without a body; nothing is sent from here.
void Context::write_header_now() {
  written_ = true;
}

}  // namespace vantro::http
