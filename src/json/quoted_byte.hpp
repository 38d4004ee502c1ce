// How a byte at fault is shown in the reader's failure texts: quoted as a character, a
// quote as '\'', control characters escaped ('\n', '\x00'), and a byte that is not ASCII as
// the character of that value ('ÿ' for 0xFF), since it may be half of a UTF-8 sequence.
#pragma once

#include <optional>
#include <string>

namespace vantro::json {

std::string quoted_byte(char byte);

}  // namespace vantro::json
