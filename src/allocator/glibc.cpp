// glibc's malloc, for builds without jemalloc (the sanitizer builds bring their own).
#include <malloc.h>

#include "allocator/allocator.hpp"

namespace vantro::allocator {

namespace {

// Blocks from this size up (request bodies, replies, file contents) are mapped on their own
// and go back to the system when freed. Left to glibc, the threshold slides up to 32 MiB
// after the first large free, and a burst of large bodies then stays in the workers'
// arenas for good (a 10 MiB-body burst left the process at 1.5 GiB instead of 42 MiB).
constexpr int kOwnMappingThreshold = 256 * 1024;
// Free memory at the top of an arena beyond this goes back to the system.
constexpr int kTrimThreshold = 1024 * 1024;

}  // namespace

void tune() {
  mallopt(M_MMAP_THRESHOLD, kOwnMappingThreshold);
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

}  // namespace vantro::allocator
