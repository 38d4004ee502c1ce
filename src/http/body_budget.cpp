/*
 * Counts request-body bytes against shared ceilings with atomic counters and no lock. A
 * BudgetShare remembers its store, caller and byte count, and passes only the difference to
 * BodyBudget when its total changes. Bytes must go back under the store and caller they were taken
 * with, or the counters drift.
 */
#include "http/body_budget.hpp"

#include <utility>

#include "http/limits.hpp"

namespace vantro::http {

BodyBudget::BodyBudget(std::uint64_t memory_limit, std::uint64_t file_limit)
    : memory_{.limit = memory_limit},
      files_{.limit = file_limit},
      token_free_memory_{.limit = memory_limit / kTokenFreeBudgetParts},
      token_free_files_{.limit = file_limit / kTokenFreeBudgetParts} {}

bool BodyBudget::Ceiling::try_take(std::uint64_t bytes) {
  std::uint64_t now = used.load();
  // A failed exchange reloads now, so the limit is tested again on the fresh value.
  do {
    // Comparing bytes with limit first keeps limit - bytes from wrapping. With a limit of 100 and
    // 70 used, 30 more fit and 31 do not.
    if (bytes > limit || now > limit - bytes) return false;
  } while (!used.compare_exchange_weak(now, now + bytes));
  return true;
}

// A token-free body takes its part first, so that the whole ceiling is touched only by what
// fits that part.
bool BodyBudget::try_take(Store store, Caller caller, std::uint64_t bytes) {
  if (caller == Caller::identified) return ceiling(store).try_take(bytes);
  if (!token_free(store).try_take(bytes)) return false;
  if (ceiling(store).try_take(bytes)) return true;
  token_free(store).used.fetch_sub(bytes);
  return false;
}

void BodyBudget::take(Store store, Caller caller, std::uint64_t bytes) {
  if (caller == Caller::token_free) token_free(store).used.fetch_add(bytes);
  ceiling(store).used.fetch_add(bytes);
}

void BodyBudget::give_back(Store store, Caller caller, std::uint64_t bytes) {
  if (caller == Caller::token_free) token_free(store).used.fetch_sub(bytes);
  ceiling(store).used.fetch_sub(bytes);
}

std::uint64_t BodyBudget::in_use(Store store) const {
  return ceiling(store).used.load();
}

std::uint64_t BodyBudget::token_free_in_use(Store store) const {
  return token_free(store).used.load();
}

// Old bytes go back to the old budget first; the source is left detached with zero bytes, so its
// destructor returns nothing.
BudgetShare& BudgetShare::operator=(BudgetShare&& other) noexcept {
  if (this == &other) return *this;
  release();
  budget_ = std::exchange(other.budget_, nullptr);
  store_ = other.store_;
  caller_ = other.caller_;
  bytes_ = std::exchange(other.bytes_, 0);
  return *this;
}

bool BudgetShare::try_grow_to(std::uint64_t total) {
  // Without a budget any size is accepted and nothing is counted.
  if (!budget_ || total <= bytes_) return true;
  if (!budget_->try_take(store_, caller_, total - bytes_)) return false;
  bytes_ = total;
  return true;
}

void BudgetShare::cover(std::uint64_t total) {
  if (!budget_ || total <= bytes_) return;
  budget_->take(store_, caller_, total - bytes_);
  bytes_ = total;
}

void BudgetShare::shrink_to(std::uint64_t total) {
  if (!budget_ || total >= bytes_) return;
  budget_->give_back(store_, caller_, bytes_ - total);
  bytes_ = total;
}

}  // namespace vantro::http
