// A statement as the statement log shows it: each "?" replaced by its value's literal.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "dao/value.hpp"

namespace vantro::dao {

// Texts in single quotes with quotes doubled; times '2024-05-01 13:07:09.5' in the local
// zone, the zero time as '0000-00-00 00:00:00'; NULL; true/false; byte strings as text when
// printable, else '<binary>'; numbers in decimal. A text longer than
// logger::kMaxLoggedValueBytes is cut, with the note of its full length after its quote.
std::string explain_sql(std::string_view sql, std::span<const Param> params);

}  // namespace vantro::dao
