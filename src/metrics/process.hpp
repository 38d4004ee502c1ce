// The standard process_* figures of the running process, read from /proc.
#pragma once

#include "metrics/text_format.hpp"

namespace vantro::metrics {

// process_cpu_seconds_total, process_resident_memory_bytes, process_virtual_memory_bytes,
// process_open_fds, process_max_fds and process_start_time_seconds.
void write_process_metrics(TextFormat& out);

}  // namespace vantro::metrics
