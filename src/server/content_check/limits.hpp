// Every limit of the content check in one place.
#pragma once

#include <chrono>
#include <cstddef>

namespace vantro::server::contentcheck {

// A text longer than this many characters (code points) goes to the platform in pieces.
inline constexpr std::size_t kMaxPieceChars = 2500;
// One call to the platform (the access token or one piece), connecting included. A check
// that waited this long for a thread has run out of time before its first call.
inline constexpr std::chrono::milliseconds kCallTimeLimit = std::chrono::seconds(3);
// Checks that may run at once: the threads that run the checking routes, and the HTTP
// handles they use.
inline constexpr std::size_t kMaxChecksInFlight = 16;
// Threads kept while checks move; more start, up to kMaxChecksInFlight, while checks wait.
inline constexpr std::size_t kSteadyCheckWorkers = 4;
// Checking requests that may wait for a thread, in a queue of their own; past it a request is
// answered the transport's 503. At the platform's usual pace the last of them still starts
// within kCallTimeLimit.
inline constexpr std::size_t kMaxQueuedChecks = 256;
// The access token is fetched again this long before the platform says it expires.
inline constexpr std::chrono::seconds kRenewTokenBeforeExpiry = std::chrono::minutes(5);
// A longer life that an answer claims counts as this long (the platform's is two hours).
inline constexpr std::chrono::seconds kLongestTokenLife = std::chrono::hours(24);

}  // namespace vantro::server::contentcheck
