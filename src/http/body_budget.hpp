// What all connections of a server may hold of request bodies together: bytes in memory and
// bytes in temporary files, each under its own ceiling, so that no number of senders can
// pin more than that. Callers without a token hold at most a part of each ceiling together,
// so that however many of them send, the callers with a token find room.
#pragma once

#include <atomic>
#include <cstdint>

namespace vantro::http {

class BodyBudget {
 public:
  BodyBudget(std::uint64_t memory_limit, std::uint64_t file_limit);
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  // Which ceiling a share counts against.
  enum class Store { memory, files };
  // Whose body it is: a caller the steps identified (by its token), or one without a token,
  // whose bytes count against the token-free part of the ceiling as well.
  enum class Caller { identified, token_free };

  // Takes `bytes` if they fit under the ceiling; false, taking nothing, when they do not.
  bool try_take(Store store, Caller caller, std::uint64_t bytes);
  // Takes `bytes` even past the ceiling: bytes that are already held must be counted.
  void take(Store store, Caller caller, std::uint64_t bytes);
  void give_back(Store store, Caller caller, std::uint64_t bytes);
  std::uint64_t in_use(Store store) const;
  // What callers without a token hold of the ceiling.
  std::uint64_t token_free_in_use(Store store) const;

 private:
  struct Ceiling {
    std::uint64_t limit;
    std::atomic<std::uint64_t> used = 0;

    bool try_take(std::uint64_t bytes);
  };
  Ceiling& ceiling(Store store) { return store == Store::memory ? memory_ : files_; }
  const Ceiling& ceiling(Store store) const { return store == Store::memory ? memory_ : files_; }
  Ceiling& token_free(Store store) {
    return store == Store::memory ? token_free_memory_ : token_free_files_;
  }
  const Ceiling& token_free(Store store) const {
    return store == Store::memory ? token_free_memory_ : token_free_files_;
  }

  Ceiling memory_;
  Ceiling files_;
  Ceiling token_free_memory_;
  Ceiling token_free_files_;
};

// The part of a budget that one body holds; it goes back when the share is destroyed,
// released, or moved from.
class BudgetShare {
 public:
  using Caller = BodyBudget::Caller;

  BudgetShare() = default;
  BudgetShare(BodyBudget& budget, BodyBudget::Store store, Caller caller = Caller::identified)
      : budget_(&budget), store_(store), caller_(caller) {}
  BudgetShare(BudgetShare&& other) noexcept { *this = std::move(other); }
  BudgetShare& operator=(BudgetShare&& other) noexcept;
  BudgetShare(const BudgetShare&) = delete;
  BudgetShare& operator=(const BudgetShare&) = delete;
  ~BudgetShare() { release(); }

  // Whether the share belongs to a budget at all (a body built by hand has none).
  bool attached() const { return budget_ != nullptr; }
  std::uint64_t bytes() const { return bytes_; }
  // Grows the share to `total` bytes if the budget has room; true when it covers them.
  bool try_grow_to(std::uint64_t total);
  // Grows the share to cover `total` bytes that are held already, room or not.
  void cover(std::uint64_t total);
  // Gives back what the share holds past `total`.
  void shrink_to(std::uint64_t total);
  void release() { shrink_to(0); }

 private:
  BodyBudget* budget_ = nullptr;
  BodyBudget::Store store_ = BodyBudget::Store::memory;
  Caller caller_ = Caller::identified;
  std::uint64_t bytes_ = 0;
};

}  // namespace vantro::http
