// A request body as the transport stores it: in memory up to kMaxBodyInMemory, the rest of
// a multipart/form-data body in an unlinked temporary file.
#pragma once

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/body_budget.hpp"
#include "http/limits.hpp"
#include "http/spill_file.hpp"

namespace vantro::http {

// Text of the error that consumers report for a body over its limit.
inline constexpr std::string_view kBodyTooLarge = "http: request body too large";

class RequestBody {
 public:
  RequestBody() = default;
  RequestBody(RequestBody&& other) noexcept;
  RequestBody& operator=(RequestBody&& other) noexcept;
  RequestBody(const RequestBody&) = delete;
  RequestBody& operator=(const RequestBody&) = delete;
  ~RequestBody();

  // The body exceeded its limit and was dropped; it reads as empty.
  bool too_large() const { return too_large_; }
  // The body's bytes: the memory part, or a read-only mapping of the spill file. Valid while
  // this object lives. Empty when too large.
  std::string_view bytes() const;
  std::uint64_t size() const { return size_; }
  // What the body may reach without making more room: its string's capacity in memory, or
  // what its file share covers.
  std::uint64_t room() const { return spilled() ? file_share_.bytes() : memory_.capacity(); }
  // Whether part of the body went to the temporary file.
  bool spilled() const { return spill_ != nullptr; }
  // A storage failure (disk full, no temporary directory); empty when none.
  const std::string& failure() const { return failure_; }

  // Used by the transport while reading.
  void allow_spill() { spill_allowed_ = true; }
  // From now on the body counts what it holds against `budget`, as `caller`'s, and a spill
  // file is written on `spill_writer` (without one, at once).
  void attach(BodyBudget& budget, BodyBudget::Caller caller = BodyBudget::Caller::identified,
              std::optional<boost::asio::any_io_executor> spill_writer = std::nullopt);
  // The length the sender declared: a multipart body longer than memory may hold goes to its
  // file from its first byte.
  void expect_size(std::uint64_t declared) { declared_ = declared; }
  // Makes room for the body to reach `total` bytes before they are read: in memory while it
  // fits there and the budget allows, otherwise (multipart only) in the temporary file.
  // False when the budget has no room now; nothing is taken then.
  bool make_room(std::uint64_t total);
  void mark_too_large();
  // Bytes that arrive from now on are dropped unheld (a body no one will read).
  void discard() { mark_too_large(); }
  void append(std::string_view chunk);
  // Maps the spill file once all of it is written; called again when it was not yet.
  void finish();
  // Bytes of the spill file queued and not yet written.
  std::uint64_t spill_backlog() const { return spill_ ? spill_->pending() : 0; }
  // Calls `then` (on any thread) once at most `backlog` bytes wait to be written.
  void when_spill_backlog_at_most(std::uint64_t backlog, std::function<void()> then);

  // Builds a body in memory (tests and callers that assemble requests by hand).
  static RequestBody from_string(std::string text);

 private:
  void start_spill();
  void map_spill();
  bool make_room_in_memory(std::uint64_t total);
  void release();

  std::string memory_;
  // The memory share covers memory_'s capacity, the file share the bytes of the file.
  BudgetShare memory_share_;
  BudgetShare file_share_;
  std::uint64_t size_ = 0;
  std::uint64_t declared_ = 0;
  bool spill_allowed_ = false;
  bool too_large_ = false;
  std::optional<boost::asio::any_io_executor> spill_writer_;
  std::shared_ptr<SpillFile> spill_;
  const char* mapped_ = nullptr;
  std::string failure_;
};

// Whether a Content-Type names multipart/form-data (the only kind of body that may spill).
bool is_multipart_form(std::string_view content_type);

// The Beast body type whose value is a RequestBody.
struct SpooledBody {
  using value_type = RequestBody;

  class reader {
   public:
    // Beast makes the reader before the header is parsed, so the header is looked at in
    // init(), once it is complete.
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>& header, value_type& body)
        : fields_(header), body_(body) {}
    void init(const boost::optional<std::uint64_t>&, boost::beast::error_code& ec) {
      if (is_multipart_form(fields_[boost::beast::http::field::content_type])) {
        body_.allow_spill();
      }
      ec = {};
    }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
      std::size_t taken = 0;
      for (auto buffer : boost::beast::buffers_range_ref(buffers)) {
        body_.append({static_cast<const char*>(buffer.data()), buffer.size()});
        taken += buffer.size();
      }
      ec = {};
      return taken;
    }
    void finish(boost::beast::error_code& ec) {
      body_.finish();
      ec = {};
    }

   private:
    const boost::beast::http::fields& fields_;
    value_type& body_;
  };
};

}  // namespace vantro::http
