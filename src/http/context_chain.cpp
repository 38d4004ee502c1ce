// The middleware chain of a request, the values its steps hand on, and the held handler
// (context.hpp says how the transport splits a chain between its threads).
#include "http/context.hpp"

namespace vantro::http {

void Context::set(std::string key, std::any value) {
  values_.insert_or_assign(std::move(key), std::move(value));
}

const std::any* Context::get(std::string_view key) const {
  const auto found = values_.find(key);
  return found == values_.end() ? nullptr : &found->second;
}

// A step may call this to run the rest of the chain inside itself. When the inner call returns,
// the index is already at the last entry or past it, so the outer loop ends without running a step
// twice. A step that returns without calling it is followed by the next one all the same.
void Context::next() {
  ++index_;
  while (chain_ && index_ < static_cast<std::ptrdiff_t>(chain_->size())) {
    if (hold_handler_ && index_ == static_cast<std::ptrdiff_t>(chain_->size()) - 1) {
      handler_held_ = true;
      return;
    }
    (*chain_)[static_cast<std::size_t>(index_)](*this);
    ++index_;
  }
}

void Context::run_held_handler(RequestBody body, const HandlerFunc* instead) {
  request_.body() = std::move(body);
  handler_held_ = false;
  const HandlerFunc& handler = instead ? *instead : chain_->back();
  std::function<void()> run = [this, &handler] { handler(*this); };
  // Each wrapper encloses what was built before it: with arounds A then B, B runs first, calls A,
  // and A calls the handler.
  for (const Around& around : arounds_) {
    run = [this, &around, inner = std::move(run)] { around(*this, inner); };
  }
  run();
}

void Context::abort() {
  index_ = kAbortIndex;
}

void Context::abort_with_status(beast_http::status code) {
  status(code);
  write_header_now();
  abort();
}

void Context::add_error(std::string text) {
  errors_.push_back(std::move(text));
}

// Only the address of the chain is kept, and a held handler is read from it later, so the chain
// must outlive that run.
void Context::start_chain(const HandlersChain& chain, Params params) {
  chain_ = &chain;
  params_ = std::move(params);
  // next() adds one before it looks, so -1 makes it start at step 0.
  index_ = -1;
  next();
}

}  // namespace vantro::http
