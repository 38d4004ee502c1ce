/*
 * Hands out coroutine stacks from one mutex-guarded list, last returned first, and maps a new one
 * when the list is empty. A returned stack joins the list until it is full, and is unmapped
 * otherwise. The lock is released before mapping or unmapping, so other threads don't wait for
 * those system calls.
 */
#include "http/coroutine_stacks.hpp"

#include <boost/context/protected_fixedsize_stack.hpp>
#include <mutex>
#include <vector>

namespace vantro::http {

namespace {

struct SpareStacks {
  SpareStacks() { stacks.reserve(kSpareCoroutineStacks); }  // keeping one never allocates
  std::mutex mutex;
  std::vector<boost::context::stack_context> stacks;
};

SpareStacks& spares() {
  static auto* const kept = new SpareStacks;  // never destroyed: coroutines may end at exit
  return *kept;
}

// The mapper holds only a size and frees by the stack_context it is given, so a new one can free
// what another mapped.
boost::context::protected_fixedsize_stack mapper() {
  return boost::context::protected_fixedsize_stack(kCoroutineStackBytes);
}

}  // namespace

boost::context::stack_context CoroutineStacks::allocate() {
  {
    std::lock_guard lock(spares().mutex);
    if (!spares().stacks.empty()) {
      const boost::context::stack_context stack = spares().stacks.back();
      spares().stacks.pop_back();
      return stack;
    }
  }
  return mapper().allocate();
}

void CoroutineStacks::deallocate(boost::context::stack_context& stack) noexcept {
  {
    std::lock_guard lock(spares().mutex);
    if (spares().stacks.size() < kSpareCoroutineStacks) {
      spares().stacks.push_back(stack);
      return;
    }
  }
  mapper().deallocate(stack);
}

}  // namespace vantro::http
