#include "http/request_body.hpp"

#include <fmt/format.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "http/media_type.hpp"

namespace vantro::http {

RequestBody::RequestBody(RequestBody&& other) noexcept {
  *this = std::move(other);
}

RequestBody& RequestBody::operator=(RequestBody&& other) noexcept {
  if (this == &other) return *this;
  release();
  memory_ = std::move(other.memory_);
  memory_share_ = std::move(other.memory_share_);
  file_share_ = std::move(other.file_share_);
  size_ = std::exchange(other.size_, 0);
  declared_ = std::exchange(other.declared_, 0);
  spill_allowed_ = std::exchange(other.spill_allowed_, false);
  too_large_ = std::exchange(other.too_large_, false);
  spill_writer_ = std::exchange(other.spill_writer_, std::nullopt);
  spill_ = std::move(other.spill_);
  mapped_ = std::exchange(other.mapped_, nullptr);
  failure_ = std::move(other.failure_);
  return *this;
}

RequestBody::~RequestBody() {
  release();
}

void RequestBody::release() {
  if (mapped_) ::munmap(const_cast<char*>(mapped_), size_);
  mapped_ = nullptr;
  spill_.reset();  // queued writes keep the file open until they are done
  file_share_.release();
}

RequestBody RequestBody::from_string(std::string text) {
  RequestBody body;
  body.size_ = text.size();
  body.memory_ = std::move(text);
  return body;
}

std::string_view RequestBody::bytes() const {
  if (too_large_) return {};
  if (spilled()) return mapped_ ? std::string_view(mapped_, size_) : std::string_view{};
  return memory_;
}

void RequestBody::attach(BodyBudget& budget, BodyBudget::Caller caller,
                         std::optional<boost::asio::any_io_executor> spill_writer) {
  memory_share_ = BudgetShare(budget, BodyBudget::Store::memory, caller);
  file_share_ = BudgetShare(budget, BodyBudget::Store::files, caller);
  memory_share_.cover(memory_.capacity());
  file_share_.cover(spilled() ? size_ : 0);
  spill_writer_ = std::move(spill_writer);
}

bool RequestBody::make_room(std::uint64_t total) {
  if (too_large_) return true;
  if (!spilled()) {
    const bool fits_memory = total <= kMaxBodyInMemory && declared_ <= kMaxBodyInMemory;
    if (fits_memory && make_room_in_memory(total)) return true;
    if (!spill_allowed_) return false;
  }
  if (!file_share_.try_grow_to(total)) return false;
  if (!spilled() && failure_.empty()) start_spill();
  return true;
}

// The string grows to exactly `total` bytes of capacity (its own growth could double it), so
// that what the budget counts is what is held.
bool RequestBody::make_room_in_memory(std::uint64_t total) {
  if (total <= memory_.capacity()) return true;
  if (!memory_share_.try_grow_to(total)) return false;
  std::string grown;
  grown.reserve(static_cast<std::size_t>(total));
  grown.append(memory_);
  memory_.swap(grown);
  memory_share_.cover(memory_.capacity());
  return true;
}

void RequestBody::mark_too_large() {
  release();
  memory_.clear();
  memory_.shrink_to_fit();
  memory_share_.release();
  size_ = 0;
  too_large_ = true;
}

void RequestBody::append(std::string_view chunk) {
  if (too_large_) return;
  if (!spilled() && memory_.size() + chunk.size() <= kMaxBodyInMemory) {
    memory_.append(chunk);
    // The transport made room before reading; this only counts a string that grew anyway.
    memory_share_.cover(memory_.capacity());
  } else if (spill_allowed_) {
    if (!spilled() && failure_.empty()) start_spill();
    if (spilled()) spill_->write(std::string(chunk));
    file_share_.cover(size_ + chunk.size());
  } else {
    mark_too_large();
    return;
  }
  size_ += chunk.size();
}

// The whole body moves to the file once it outgrows memory (or finds no room there), so
// that it stays one contiguous range (the mapping) for the form parser.
void RequestBody::start_spill() {
  spill_ = SpillFile::create(spill_writer_, failure_);
  if (!spill_) return;
  spill_->write(std::exchange(memory_, {}));
  memory_share_.release();
}

void RequestBody::finish() {
  if (spilled() && !mapped_ && spill_backlog() == 0) map_spill();
  // Room made ahead for a body of unknown length goes back.
  if (memory_.capacity() > memory_.size()) memory_.shrink_to_fit();
  memory_share_.shrink_to(memory_.capacity());
  file_share_.shrink_to(spilled() ? size_ : 0);
}

void RequestBody::when_spill_backlog_at_most(std::uint64_t backlog, std::function<void()> then) {
  if (!spill_) return then();
  spill_->when_pending_at_most(backlog, std::move(then));
}

void RequestBody::map_spill() {
  if (failure_.empty()) failure_ = spill_->failure();
  if (!failure_.empty() || size_ == 0) return;
  void* mapping = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, spill_->fd(), 0);
  if (mapping == MAP_FAILED) {
    failure_ = fmt::format("map request body: {}", std::strerror(errno));
    return;
  }
  mapped_ = static_cast<const char*>(mapping);
}

bool is_multipart_form(std::string_view content_type) {
  const auto media = parse_media_type(content_type);
  return media && media->type == "multipart/form-data";
}

}  // namespace vantro::http
