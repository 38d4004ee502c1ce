#include "server/wx/exchange_workers.hpp"

#include "server/wx/exchange_handles.hpp"

namespace vantro::server::wx {

boost::asio::thread_pool& exchange_workers() {
  static auto* const workers = new boost::asio::thread_pool(kMaxWxExchanges);
  return *workers;
}

http::HandlerFunc RunOnExchangeWorkers() {
  return [](http::Context& c) {
    c.run_handler_on(exchange_workers());
    c.next();
  };
}

}  // namespace vantro::server::wx
