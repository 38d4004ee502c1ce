// What the steps and the handler read of a request: its header fields, client, path
// parameters and form.
#include <boost/beast/core/string.hpp>

#include "http/client_ip.hpp"
#include "http/context.hpp"

namespace vantro::http {

namespace {

constexpr std::string_view kNotMultipart = "request Content-Type isn't multipart/form-data";

bool carries_urlencoded_form(beast_http::verb method) {
  return method == beast_http::verb::post || method == beast_http::verb::put ||
         method == beast_http::verb::patch;
}

// Compares only the media type, without parameters, outer blanks or case:
// "Application/X-WWW-Form-Urlencoded ; charset=utf-8" counts as a form.
bool is_urlencoded_form(std::string_view content_type) {
  const std::string_view media = content_type.substr(0, content_type.find(';'));
  const auto first = media.find_first_not_of(" \t");
  // With nothing but blanks, `first` is npos and the substr below would throw.
  if (first == std::string_view::npos) return false;
  const std::string_view trimmed = media.substr(first, media.find_last_not_of(" \t") - first + 1);
  return boost::beast::iequals(trimmed, "application/x-www-form-urlencoded");
}

}  // namespace

Context::Context(Request request, Peer peer, std::string path, std::string raw_query)
    : request_(std::move(request)),
      peer_(std::move(peer)),
      path_(std::move(path)),
      raw_query_(std::move(raw_query)) {
  response_.version(request_.version());
  response_.result(beast_http::status::ok);
}

// A missing field and an empty one both give an empty view; has_header tells them apart.
std::string_view Context::header(std::string_view name) const {
  const auto found = request_.find(name);
  if (found == request_.end()) return {};
  return found->value();
}

bool Context::has_header(std::string_view name) const {
  return request_.find(name) != request_.end();
}

std::string Context::client_ip() const {
  for (std::string_view name : {"X-Forwarded-For", "X-Real-IP"}) {
    if (std::string ip = leftmost_valid_ip(header(name)); !ip.empty()) return ip;
  }
  // Neither header held a valid address. The peer's own text is preferred, and the socket address
  // is formatted only when that is empty.
  return peer_.ip.empty() ? peer_.endpoint.address().to_string() : peer_.ip;
}

// The first parameter of that name is returned, and an unknown name gives an empty view.
std::string_view Context::param(std::string_view name) const {
  for (const auto& [key, value] : params_) {
    if (key == name) return value;
  }
  return {};
}

// Multipart bodies are parsed whatever the method, urlencoded ones only for the methods above. Any
// other request gets a shared empty form, not an error.
std::expected<const Form*, std::string> Context::form() {
  const std::string_view content_type = header("Content-Type");
  if (is_multipart_form(content_type)) return multipart_form();
  if (!is_urlencoded_form(content_type) || !carries_urlencoded_form(method())) {
    static const Form kEmpty;
    return &kEmpty;
  }
  // The outcome is kept, failure included, so the body is parsed at most once and later calls
  // return the same form or the same error.
  if (!form_) {
    form_ = body().too_large() ? std::unexpected(std::string(kBodyTooLarge))
                               : parse_urlencoded(body().bytes());
  }
  if (!*form_) return std::unexpected(form_->error());
  // The first star opens the optional, the second the expected. The pointer leads into this
  // context and is valid only as long as it lives.
  return &**form_;
}

std::expected<const Form*, std::string> Context::multipart_form() {
  const std::string_view content_type = header("Content-Type");
  // Callers can come here directly without passing form(), so the content type is checked again.
  if (!is_multipart_form(content_type)) return std::unexpected(std::string(kNotMultipart));
  if (!form_) form_ = parse_multipart_body(content_type);
  if (!*form_) return std::unexpected(form_->error());
  return &**form_;
}

// Checks the boundary, then the size, then a failed read, and the first problem found is the error
// reported. The bytes are parsed only when all three pass.
std::expected<Form, std::string> Context::parse_multipart_body(
    std::string_view content_type) const {
  const auto boundary = multipart_boundary(content_type);
  if (!boundary) return std::unexpected(boundary.error());
  if (body().too_large()) return std::unexpected(std::string(kBodyTooLarge));
  if (!body().failure().empty()) return std::unexpected(body().failure());
  return parse_multipart(body().bytes(), *boundary);
}

}  // namespace vantro::http
