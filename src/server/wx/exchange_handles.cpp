/*
 * Builds the shared handle pool once, relying on thread-safe initialisation of function-local
 * statics.
 */
#include "server/wx/exchange_handles.hpp"

namespace vantro::server::wx {

platform::HandlePool& exchange_handles() {
  static auto* const handles = new platform::HandlePool(kMaxWxExchanges);
  return *handles;
}

}  // namespace vantro::server::wx
