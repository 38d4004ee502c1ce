// Short ids for default user names.
#pragma once

#include <string>

namespace vantro::server::help {

// A short Sqids id of [Unix seconds now, a random number 0..1000]: two calls differ with high
// probability (calls in the same second coincide 1 time in 1001). Empty when the encoder
// fails. Safe to call from any thread.
std::string GetUniqueIdEachSecond();

}  // namespace vantro::server::help
