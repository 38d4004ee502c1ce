// The JSON scanner: one pass over a JSON text, value by value, for the reader of request
// bodies and the writer's check of raw JSON. Its failure texts name the byte at fault and what
// was expected there ("invalid character ',' after object key"); a text that ends inside a
// value fails with "unexpected EOF". After the first failure every call does nothing.
//
// Nothing here recurses per level of the text: containers are entered and left by the caller,
// and skip_value keeps its levels in a list, so a hostile body cannot exhaust a stack.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantro::json {

enum class JsonKind { object, array, string, number, boolean, null };

// "object", "array", "string", "number", "bool" or "null".
std::string_view kind_name(JsonKind kind);

// Containers nest at most this deep; the bracket that goes deeper fails the text. No request
// of this service comes near it.
inline constexpr std::size_t kMaxJsonDepth = 10000;

class Scanner {
 public:
  // With `strict_utf8`, invalid UTF-8 inside a string fails the text; otherwise strings that
  // are read turn each invalid byte into U+FFFD.
  explicit Scanner(std::string_view text, bool strict_utf8 = false)
      : text_(text), strict_utf8_(strict_utf8) {}

  bool failed() const { return error_.has_value(); }
  const std::string& error() const { return *error_; }
  // Where the scanner stands: just past the last value or token read.
  std::size_t position() const { return pos_; }
  bool only_blanks_left();

  // The kind of the value that starts at the next byte that is not blank, left unread;
  // nothing, and a failure, when no value starts there.
  std::optional<JsonKind> peek_value();

  // Each of these reads the value peek_value saw. A string's text, escapes resolved and lone
  // UTF-16 surrogate escapes as U+FFFD, is appended to `out` when given.
  void read_string(std::string* out);
  std::string_view read_number();
  // true, false or null; tells whether it was true.
  bool read_literal();

  // Enters the array or object peek_value saw.
  void enter();
  // Whether another element of the array follows (the array is left when not).
  bool next_element(bool first);
  // Whether another member of the object follows, its key then read into `key` when given
  // and the colon passed (the object is left when not).
  bool next_member(bool first, std::string* key);

  // Passes over the next value, checking it; its exact text.
  std::string_view skip_value();
  // The exact text of the next value, with each lone UTF-16 surrogate escape in it written
  // as \ufffd (the same length, so a client's layout is kept) and each invalid UTF-8 byte as
  // U+FFFD, so that the text is JSON the writer can inline again.
  std::string raw_value();

 private:
  std::optional<char> peek_nonblank();
  bool at_end() const { return pos_ >= text_.size(); }
  void leave() { --depth_; }
  void fail(std::string text);
  void fail_at(char c, std::string_view where);
  void fail_unexpected_eof() { fail("unexpected EOF"); }
  bool expect_digit(std::string_view where);
  void skip_digits();
  bool read_escape(std::string* out);
  std::optional<unsigned> read_hex4();
  std::optional<unsigned> trailing_surrogate_at(std::size_t pos) const;
  bool read_invalid_byte(std::string* out);
  bool pass_or_enter(JsonKind kind, std::string& levels);
  bool leave_or_continue(std::string& levels);

  std::string_view text_;
  bool strict_utf8_ = false;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  std::optional<std::string> error_;
  // Offsets of the lone surrogate escapes passed so far, for raw_value.
  std::vector<std::size_t> lone_surrogates_;
};

}  // namespace vantro::json
