// A readable stream over bytes that arrive in given pieces, one piece (or the part of it that
// fits) per read, then end of file: Beast's synchronous readers run on it as on a socket.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace vantro::fuzz {

class PieceStream {
 public:
  explicit PieceStream(std::vector<std::string_view> pieces) : pieces_(std::move(pieces)) {}

  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers, boost::system::error_code& ec) {
    while (next_ < pieces_.size() && pieces_[next_].empty()) ++next_;
    if (next_ == pieces_.size()) {
      ec = boost::asio::error::eof;
      return 0;
    }
    std::string_view& piece = pieces_[next_];
    const std::size_t copied =
        boost::asio::buffer_copy(buffers, boost::asio::buffer(piece.data(), piece.size()));
    piece.remove_prefix(copied);
    ec = {};
    return copied;
  }

  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers) {
    boost::system::error_code ec;
    const std::size_t copied = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return copied;
  }

 private:
  std::vector<std::string_view> pieces_;
  std::size_t next_ = 0;
};

}  // namespace vantro::fuzz
