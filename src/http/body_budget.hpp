// What all connections of a server may hold of request bodies together: bytes in memory and
// bytes in temporary files, each under its own ceiling, so that no number of senders can
// pin more than that.
#pragma once

#include <atomic>
#include <cstdint>

namespace vantro::http {

class BodyBudget {
 public:
  BodyBudget(std::uint64_t memory_limit, std::uint64_t file_limit)
      : memory_{.limit = memory_limit}, files_{.limit = file_limit} {}
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  // Which ceiling a share counts against.
  enum class Store { memory, files };

  // Takes `bytes` if they fit under the ceiling; false, taking nothing, when they do not.
  bool try_take(Store store, std::uint64_t bytes);
  // Takes `bytes` even past the ceiling: bytes that are already held must be counted.
  void take(Store store, std::uint64_t bytes);
  void give_back(Store store, std::uint64_t bytes);
  std::uint64_t in_use(Store store) const;

 private:
  struct Ceiling {
    std::uint64_t limit;
    std::atomic<std::uint64_t> used = 0;
  };
  Ceiling& ceiling(Store store) { return store == Store::memory ? memory_ : files_; }
  const Ceiling& ceiling(Store store) const { return store == Store::memory ? memory_ : files_; }

  Ceiling memory_;
  Ceiling files_;
};

// The part of a budget that one body holds; it goes back when the share is destroyed,
// released, or moved from.
class BudgetShare {
 public:
  BudgetShare() = default;
  BudgetShare(BodyBudget& budget, BodyBudget::Store store) : budget_(&budget), store_(store) {}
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
  std::uint64_t bytes_ = 0;
};

}  // namespace vantro::http
