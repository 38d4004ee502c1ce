#include "common/coroutine.hpp"

#include <utility>

namespace vantro {

namespace {

thread_local const boost::asio::yield_context* running = nullptr;

}  // namespace

InCoroutine::InCoroutine(const boost::asio::yield_context& yield)
    : outer_(std::exchange(running, &yield)) {}

InCoroutine::~InCoroutine() {
  running = outer_;
}

const boost::asio::yield_context* current_coroutine() {
  return running;
}

const boost::asio::yield_context* exchange_current_coroutine(
    const boost::asio::yield_context* yield) {
  return std::exchange(running, yield);
}

}  // namespace vantro
