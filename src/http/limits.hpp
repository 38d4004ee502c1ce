// Every limit of the HTTP transport in one place.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace vantro::http {

// Handlers block on the database, so the worker pool may grow as large as the database pool.
inline constexpr std::size_t kWorkerThreads = 100;
// What the pool keeps while requests move: enough to keep the database and the cores busy,
// few enough that a worker finishing a request usually finds the next one queued.
inline constexpr std::size_t kSteadyWorkerThreads = 12;
// A request that waits this long for a worker (every one is blocked) makes the pool add one.
inline constexpr auto kWorkerWaitBeforeGrowth = std::chrono::milliseconds(10);
// A worker beyond the steady count ends after this long without a request.
inline constexpr auto kSpareWorkerLifetime = std::chrono::seconds(30);
// Requests waiting for a worker of the server's pool; past this the transport answers 503
// and closes. A pool that a step chooses for its route limits its own queue.
inline constexpr std::size_t kMaxQueuedRequests = 1000;

// Request line and header fields together.
inline constexpr std::uint32_t kMaxHeaderBytes = 64 * 1024;

// A body is held in memory up to this size; beyond it a multipart body goes to a
// temporary file and any other body is too large.
inline constexpr std::uint64_t kMaxBodyInMemory = 32ull * 1024 * 1024;
// No body is read past this size, declared or chunked.
inline constexpr std::uint64_t kMaxMultipartBody = 64ull * 1024 * 1024;
// A body that is not multipart/form-data is never spilled to disk.
inline constexpr std::uint64_t kMaxPlainBody = kMaxBodyInMemory;

// What the bodies of all connections together may hold, in memory and in temporary files.
// A body that would pass its ceiling waits for room (kBodyRoomWait at most), then its
// request is answered 503 and its connection closed; a multipart body that finds no room in
// memory goes to its file instead.
inline constexpr std::uint64_t kMaxBodiesInMemory = 256ull * 1024 * 1024;
inline constexpr std::uint64_t kMaxSpilledBodies = 2ull * 1024 * 1024 * 1024;
inline constexpr auto kBodyRoomWait = std::chrono::seconds(5);
// Room is taken as the bytes arrive (a step ahead of them), never on a declared length alone.
// Callers without a token (their steps set no caller identity) hold at most one part in
// kTokenFreeBudgetParts of each ceiling together.
inline constexpr std::uint64_t kTokenFreeBudgetParts = 4;
// How often a waiting body looks for room again.
inline constexpr auto kBodyRoomRetry = std::chrono::milliseconds(10);

// Spill files are written by threads of their own, so that a slow disk holds up no
// connection's I/O; a body is read no further while this much of it waits to be written.
inline constexpr std::size_t kSpillWriterThreads = 2;
inline constexpr std::uint64_t kMaxSpillBacklog = 1024 * 1024;

// A request answered before its handler ran (a 401, a redirect, a 404) has at most this much
// of its body read and dropped as it arrives (at the rate every body must keep), so that its
// connection can go on; past it the connection closes after the answer. A GET or HEAD of a
// caller without a token takes no body: its handler gets at most this much of one.
inline constexpr std::uint64_t kMaxDrainedBody = 256 * 1024;

// Multipart forms: parts per form, bytes of one part's header block, bytes of all
// non-file values together.
inline constexpr std::size_t kMaxFormParts = 1000;
inline constexpr std::size_t kMaxPartHeaderBytes = 10 * 1024;
inline constexpr std::uint64_t kMaxFormValueBytes = 10ull * 1024 * 1024;

// Read buffer of a connection while it receives a body larger than its first bytes; an
// idle connection keeps a small one.
inline constexpr std::size_t kBodyReadBuffer = 64 * 1024;
// What a kept-alive connection reads at once when its next request begins.
inline constexpr std::size_t kFirstReadBytes = 4 * 1024;

inline constexpr auto kTlsHandshakeTimeout = std::chrono::seconds(10);
inline constexpr auto kReadHeaderTimeout = std::chrono::seconds(30);
// A 64 MiB upload over a slow mobile link.
inline constexpr auto kReadBodyTimeout = std::chrono::minutes(5);
// A body must arrive at 1 KiB/s at least, averaged over each window of this length.
inline constexpr auto kBodyRateWindow = std::chrono::seconds(30);
inline constexpr std::uint64_t kMinBodyBytesPerWindow = 30 * 1024;
// How long a keep-alive connection may wait for the first byte of its next request; the
// header limit counts from that byte.
inline constexpr auto kIdleTimeout = std::chrono::seconds(120);
inline constexpr auto kWriteTimeout = std::chrono::seconds(60);
// After answering a request whose body was not read, the rest of that body is drained
// for this long so that the client sees the answer rather than a reset.
inline constexpr auto kLingerTimeout = std::chrono::seconds(2);

// After SIGTERM or SIGINT, requests in flight have this long to finish.
inline constexpr auto kStopGracePeriod = std::chrono::seconds(10);

// The timeouts a server applies; tests shorten them.
struct Timeouts {
  std::chrono::steady_clock::duration tls_handshake = kTlsHandshakeTimeout;
  std::chrono::steady_clock::duration read_header = kReadHeaderTimeout;
  std::chrono::steady_clock::duration read_body = kReadBodyTimeout;
  std::chrono::steady_clock::duration body_rate_window = kBodyRateWindow;
  std::chrono::steady_clock::duration idle = kIdleTimeout;
  std::chrono::steady_clock::duration write = kWriteTimeout;
  std::chrono::steady_clock::duration linger = kLingerTimeout;
  std::chrono::steady_clock::duration body_room = kBodyRoomWait;
  std::chrono::steady_clock::duration stop_grace = kStopGracePeriod;
};

}  // namespace vantro::http
