#include "http/request_body.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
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
  size_ = std::exchange(other.size_, 0);
  spill_allowed_ = std::exchange(other.spill_allowed_, false);
  too_large_ = std::exchange(other.too_large_, false);
  spill_fd_ = std::exchange(other.spill_fd_, -1);
  mapped_ = std::exchange(other.mapped_, nullptr);
  failure_ = std::move(other.failure_);
  return *this;
}

RequestBody::~RequestBody() {
  release();
}

void RequestBody::release() {
  if (mapped_) ::munmap(const_cast<char*>(mapped_), size_);
  if (spill_fd_ >= 0) ::close(spill_fd_);
  mapped_ = nullptr;
  spill_fd_ = -1;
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

void RequestBody::mark_too_large() {
  release();
  memory_.clear();
  memory_.shrink_to_fit();
  size_ = 0;
  too_large_ = true;
}

void RequestBody::append(std::string_view chunk) {
  if (too_large_) return;
  if (!spilled() && memory_.size() + chunk.size() <= kMaxBodyInMemory) {
    memory_.append(chunk);
  } else if (spill_allowed_) {
    spill(chunk);
  } else {
    mark_too_large();
    return;
  }
  size_ += chunk.size();
}

// The whole body moves to the file once it outgrows memory, so that it stays one
// contiguous range (the mapping) for the form parser.
void RequestBody::spill(std::string_view chunk) {
  if (!spilled() && failure_.empty()) start_spill();
  write_spill(chunk);
}

void RequestBody::start_spill() {
  std::string path = (std::filesystem::temp_directory_path() / "vantro-body-XXXXXX").string();
  spill_fd_ = ::mkostemp(path.data(), O_CLOEXEC);
  if (spill_fd_ < 0) {
    failure_ = fmt::format("open {}: {}", path, std::strerror(errno));
    return;
  }
  // Unlinked at once: the file goes away with its descriptor, whatever ends the request.
  ::unlink(path.c_str());
  write_spill(memory_);
  memory_.clear();
  memory_.shrink_to_fit();
}

void RequestBody::write_spill(std::string_view chunk) {
  while (failure_.empty() && !chunk.empty()) {
    const ssize_t written = ::write(spill_fd_, chunk.data(), chunk.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      failure_ = fmt::format("write request body: {}", std::strerror(errno));
      return;
    }
    chunk.remove_prefix(static_cast<std::size_t>(written));
  }
}

void RequestBody::finish() {
  if (spilled() && failure_.empty()) map_spill();
}

void RequestBody::map_spill() {
  void* mapping = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, spill_fd_, 0);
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
