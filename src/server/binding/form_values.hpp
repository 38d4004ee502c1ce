// Form values by name, filled from a URL query, an application/x-www-form-urlencoded body, or
// the text parts of a multipart body.
#pragma once

#include "common/urlencoded.hpp"

namespace vantro::server::binding {

using vantro::FormValues;
using vantro::read_urlencoded;

}  // namespace vantro::server::binding
