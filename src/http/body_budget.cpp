#include "http/body_budget.hpp"

#include <utility>

namespace vantro::http {

bool BodyBudget::try_take(Store store, std::uint64_t bytes) {
  Ceiling& c = ceiling(store);
  std::uint64_t used = c.used.load();
  do {
    if (bytes > c.limit || used > c.limit - bytes) return false;
  } while (!c.used.compare_exchange_weak(used, used + bytes));
  return true;
}

void BodyBudget::take(Store store, std::uint64_t bytes) {
  ceiling(store).used.fetch_add(bytes);
}

void BodyBudget::give_back(Store store, std::uint64_t bytes) {
  ceiling(store).used.fetch_sub(bytes);
}

std::uint64_t BodyBudget::in_use(Store store) const {
  return ceiling(store).used.load();
}

BudgetShare& BudgetShare::operator=(BudgetShare&& other) noexcept {
  if (this == &other) return *this;
  release();
  budget_ = std::exchange(other.budget_, nullptr);
  store_ = other.store_;
  bytes_ = std::exchange(other.bytes_, 0);
  return *this;
}

bool BudgetShare::try_grow_to(std::uint64_t total) {
  if (!budget_ || total <= bytes_) return true;
  if (!budget_->try_take(store_, total - bytes_)) return false;
  bytes_ = total;
  return true;
}

void BudgetShare::cover(std::uint64_t total) {
  if (!budget_ || total <= bytes_) return;
  budget_->take(store_, total - bytes_);
  bytes_ = total;
}

void BudgetShare::shrink_to(std::uint64_t total) {
  if (!budget_ || total >= bytes_) return;
  budget_->give_back(store_, bytes_ - total);
  bytes_ = total;
}

}  // namespace vantro::http
