// The body of an answer: bytes of its own, or content shared with other answers (a file that
// several clients download at once), kept alive while it is sent and never copied.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace vantro::http {

class ReplyBytes {
 public:
  std::string_view view() const { return shared_ ? std::string_view(*shared_) : own_; }
  std::size_t size() const { return view().size(); }
  // What it holds of its own, not shared with other answers.
  std::size_t own_size() const { return own_.capacity(); }
  bool empty() const { return size() == 0; }

  void append(std::string_view bytes) {
    take_back_shared();
    own_.append(bytes);
  }
  // Becomes `text`, which it keeps without a copy.
  void assign(std::string text) {
    shared_.reset();
    own_ = std::move(text);
  }
  void share(std::shared_ptr<const std::string> content) {
    own_.clear();
    shared_ = std::move(content);
  }
  void clear() {
    shared_.reset();
    own_.clear();
  }

 private:
  void take_back_shared() {
    if (shared_) own_ = *std::exchange(shared_, nullptr);
  }

  std::string own_;
  std::shared_ptr<const std::string> shared_;
};

// The Beast body type whose value is ReplyBytes.
struct ReplyBody {
  using value_type = ReplyBytes;

  static std::uint64_t size(const value_type& body) { return body.size(); }

  class writer {
   public:
    using const_buffers_type = boost::asio::const_buffer;

    template <bool isRequest, class Fields>
    writer(const boost::beast::http::header<isRequest, Fields>&, const value_type& body)
        : body_(body) {}
    void init(boost::beast::error_code& ec) { ec = {}; }
    boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& ec) {
      ec = {};
      const std::string_view bytes = body_.view();
      return {{boost::asio::const_buffer(bytes.data(), bytes.size()), false}};
    }

   private:
    const value_type& body_;
  };
};

}  // namespace vantro::http
