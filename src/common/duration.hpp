// Durations as the platform writes them: 1.234567ms, 850µs, 1m1.5s, 0s.
#pragma once

#include <chrono>
#include <string>

namespace vantro {

std::string format_duration(std::chrono::nanoseconds d);

}  // namespace vantro
