// Stacks of the handler coroutines. Each has a guard page below it, so an overflow stops the
// process instead of writing over other memory; stacks given back are kept for the next
// coroutine, since mapping one costs system calls that a short handler would feel.
#pragma once

#include <boost/context/stack_context.hpp>
#include <cstddef>

namespace vantro::http {

// Room for a handler, the JSON writer and the statement calls with a wide margin.
inline constexpr std::size_t kCoroutineStackBytes = 256 * 1024;
// Stacks kept for reuse; more than this many coroutines at once map and unmap their own.
inline constexpr std::size_t kSpareCoroutineStacks = 64;

// A stack allocator of Boost.Context, drawing on one process-wide store of spare stacks.
class CoroutineStacks {
 public:
  boost::context::stack_context allocate();
  void deallocate(boost::context::stack_context& stack) noexcept;
};

}  // namespace vantro::http
