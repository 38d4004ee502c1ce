#include "common/coroutine.hpp"

#include <utility>

namespace vantro {

namespace {

thread_local RequestLocals locals;

}  // namespace

RequestLocals& request_locals() {
  return locals;
}

InCoroutine::InCoroutine(const boost::asio::yield_context& yield)
    : outer_(std::exchange(request_locals().coroutine, &yield)) {}

InCoroutine::~InCoroutine() {
  request_locals().coroutine = outer_;
}

const boost::asio::yield_context* current_coroutine() {
  return request_locals().coroutine;
}

Suspension::Suspension() : carried_(std::exchange(request_locals(), RequestLocals{})) {}

Suspension::~Suspension() {
  request_locals() = carried_;
}

}  // namespace vantro
