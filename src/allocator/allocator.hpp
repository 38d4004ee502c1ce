// How the process's allocator gives memory back: a burst of large request bodies must not
// leave the process holding what the bodies took once they are gone.
#pragma once

namespace vantro::allocator {

// Call first thing in main, before any thread starts.
void tune();

}  // namespace vantro::allocator
