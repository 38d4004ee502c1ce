// A connection's read buffer as the header reader sees it: every byte that the parser
// consumes as header passes a fold check on its way out.
#pragma once

#include <algorithm>
#include <boost/beast/core/flat_buffer.hpp>

#include "http/framing.hpp"

namespace vantro::http::detail {

// A dynamic buffer over the connection's flat_buffer, for Beast's header reader only.
class HeaderReadBuffer {
 public:
  using const_buffers_type = boost::beast::flat_buffer::const_buffers_type;
  using mutable_buffers_type = boost::beast::flat_buffer::mutable_buffers_type;

  explicit HeaderReadBuffer(boost::beast::flat_buffer& buffer) : buffer_(&buffer) {}

  // Before each request's header.
  void start_header() { scan_ = {}; }
  bool folded() const { return scan_.folded(); }

  std::size_t size() const { return buffer_->size(); }
  std::size_t max_size() const { return buffer_->max_size(); }
  std::size_t capacity() const { return buffer_->capacity(); }
  const_buffers_type data() const { return buffer_->data(); }
  mutable_buffers_type prepare(std::size_t n) { return buffer_->prepare(n); }
  void commit(std::size_t n) { buffer_->commit(n); }
  void consume(std::size_t n) {
    const auto bytes = buffer_->data();
    scan_.feed({static_cast<const char*>(bytes.data()), std::min(n, bytes.size())});
    buffer_->consume(n);
  }

 private:
  boost::beast::flat_buffer* buffer_;
  FoldScan scan_;
};

}  // namespace vantro::http::detail
