// The Content-Disposition of a download.
#pragma once

#include <string>
#include <string_view>

namespace vantro::server::file {

// "attachment;filename=" and the stored name as it is (no quotes), without its control
// characters, which would break the header (CR, LF) or confuse whoever reads it.
std::string attachment_disposition(std::string_view file_name);

}  // namespace vantro::server::file
