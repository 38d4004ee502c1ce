// Crash recovery: an exception from any later step becomes a 500 answer and a report on
// standard error, and the server goes on serving.
#pragma once

#include "http/context.hpp"

namespace vantro::http {

// The second engine-wide step.
HandlerFunc recovery();

}  // namespace vantro::http
