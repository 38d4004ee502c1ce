// How a value appears in a log line: whole up to a bound, else cut, with a note of its full
// length, so that no caller can fill the log with one request; control characters escaped,
// so that no value can end its line and write one that looks like the server's own.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

namespace vantro::logger {

// The most of one value that a log line shows.
inline constexpr std::size_t kMaxLoggedValueBytes = 64 * 1024;

// The note after a cut value, N being the value's full length.
inline constexpr std::string_view kCutNote = "…({} bytes)";

// The part of `value` a log line shows: all of it when it fits, else the longest prefix
// within the bound that does not split a UTF-8 character.
std::string_view logged_part(std::string_view value);

// Appends kCutNote.
void append_cut_note(std::string& out, std::size_t full_size);

// A byte that a log line never shows as it is: below 0x20, or DEL.
inline bool is_control_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

// Appends the escape of one control byte.
void append_control_escape(std::string& out, char c);

// Appends `text` with its control characters escaped: CR, LF and TAB as \r, \n and \t,
// other bytes below 0x20 and DEL as \xHH. Every other byte is copied as it is.
void append_escaped(std::string& out, std::string_view text);

// Appends `value` as a log line shows it: cut, then escaped.
void append_logged_value(std::string& out, std::string_view value);

// A text argument of a log line, cut when it is formatted.
struct LoggedValue {
  std::string_view text;
};

// Any other formatted argument of a log line, formatted first and then cut.
struct LoggedText {
  std::string text;
};

// An argument as a log line formats it: texts and formatted records are cut, numbers and
// other scalars are written as they are.
template <class T>
decltype(auto) as_logged(const T& argument) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return LoggedValue{argument};
  } else if constexpr (std::is_class_v<T>) {
    return LoggedText{fmt::format("{}", argument)};
  } else {
    return (argument);
  }
}

}  // namespace vantro::logger

template <>
struct fmt::formatter<vantro::logger::LoggedValue> : fmt::formatter<fmt::string_view> {
  template <class FormatContext>
  auto format(const vantro::logger::LoggedValue& value, FormatContext& ctx) const {
    const std::string_view text = value.text;
    if (text.size() <= vantro::logger::kMaxLoggedValueBytes &&
        std::none_of(text.begin(), text.end(), vantro::logger::is_control_byte)) {
      return fmt::formatter<fmt::string_view>::format(text, ctx);
    }
    std::string shown;
    vantro::logger::append_logged_value(shown, text);
    return fmt::formatter<fmt::string_view>::format(shown, ctx);
  }
};

template <>
struct fmt::formatter<vantro::logger::LoggedText> : fmt::formatter<vantro::logger::LoggedValue> {
  template <class FormatContext>
  auto format(const vantro::logger::LoggedText& value, FormatContext& ctx) const {
    return fmt::formatter<vantro::logger::LoggedValue>::format({value.text}, ctx);
  }
};
