#include "server/file/shared_read.hpp"

#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <utility>

namespace vantro::server::file {

namespace {

// Reads under way, and reads whose content answers are still sending.
std::mutex reads_mutex;
std::map<std::string, std::shared_future<SharedFileRead>, std::less<>> reads_in_flight;
std::map<std::string, std::weak_ptr<const FileRead>, std::less<>> reads_being_sent;
// Past this many entries the ones no answer sends any more are dropped.
constexpr std::size_t kSentReadsKept = 1024;

// The rows were counted against the reader's own reply; the content's part moves to the
// read, which every answer that sends it keeps alive.
SharedFileRead read_now(const std::string& file_id) {
  auto read = std::make_shared<FileRead>();
  read->found = dao::File_Query(file_id);
  if (ReplyShare* share = current_reply_share(); share && read->found && *read->found) {
    read->content_share = share->split((*read->found)->FileContent.size());
  }
  return read;
}

// A read that answers still send, if its file is live still (a one-row read without the
// content: a file deleted meanwhile is not served again).
SharedFileRead still_sent(std::unique_lock<std::mutex>& lock, const std::string& file_id) {
  const auto it = reads_being_sent.find(file_id);
  if (it == reads_being_sent.end()) return nullptr;
  SharedFileRead sent = it->second.lock();
  if (!sent || !sent->found || !*sent->found) return nullptr;
  lock.unlock();
  const auto live = dao::File_Exists(file_id);
  lock.lock();
  return live && *live ? sent : nullptr;
}

void remember_sent(const std::string& file_id, const SharedFileRead& read) {
  if (reads_being_sent.size() >= kSentReadsKept) {
    std::erase_if(reads_being_sent, [](const auto& entry) { return entry.second.expired(); });
  }
  reads_being_sent.insert_or_assign(file_id, read);
}

}  // namespace

SharedFileRead read_file_shared(const std::string& file_id) {
  std::unique_lock lock(reads_mutex);
  if (const auto it = reads_in_flight.find(file_id); it != reads_in_flight.end()) {
    const std::shared_future<SharedFileRead> running = it->second;
    lock.unlock();
    return running.get();
  }
  if (SharedFileRead sent = still_sent(lock, file_id)) return sent;
  std::promise<SharedFileRead> promise;
  reads_in_flight.emplace(file_id, promise.get_future().share());
  lock.unlock();
  const auto finish = [&](auto&& settle) {
    const std::lock_guard done(reads_mutex);
    settle();
    reads_in_flight.erase(file_id);
  };
  try {
    SharedFileRead read = read_now(file_id);
    finish([&] {
      promise.set_value(read);
      remember_sent(file_id, read);
    });
    return read;
  } catch (...) {
    finish([&] { promise.set_exception(std::current_exception()); });
    throw;
  }
}

}  // namespace vantro::server::file
