/*
 * Walks a JSON text with one cursor, pos_, checking the grammar as it goes. A caller asks
 * peek_value for the kind and then makes the matching read; the reads index text_[pos_] without
 * testing for the end, so that look must come first. A container is entered, then next_element or
 * next_member is called before each value until it returns false, with `first` true on the first
 * round only. skip_value drives these same steps for a value nobody reads, and raw_value mends the
 * text it returns. Once an error is stored, peek_nonblank yields nothing, which ends the container
 * loops.
 */
#include "json/scanner.hpp"

#include <fmt/format.h>

#include "json/json_string.hpp"
#include "json/quoted_byte.hpp"

namespace vantro::json {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::optional<unsigned> hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

bool is_leading_surrogate(unsigned unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_trailing_surrogate(unsigned unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Expects no surrogate: read_escape pairs or replaces them first. U+00E9 takes two bytes, 0xC0 | 3
// = 0xC3 and 0x80 | 0x29 = 0xA9.
void append_utf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// `text` with each byte that starts no valid UTF-8 sequence replaced by U+FFFD.
std::string with_invalid_utf8_replaced(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length =
        static_cast<unsigned char>(text[i]) < 0x80 ? 1 : valid_utf8_length(text.substr(i));
    if (length == 0) {
      out += kReplacement;
      // Passes one byte only, so the next is judged on its own: a three-byte sequence cut to two
      // bytes gives two U+FFFD.
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

// Gives nothing for 'u' as well as for unknown letters; read_escape tells the two apart.
std::optional<char> short_escape_value(char c) {
  switch (c) {
    case '"':
    case '\\':
    case '/':
      return c;
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return std::nullopt;
  }
}

}  // namespace

std::string_view kind_name(JsonKind kind) {
  switch (kind) {
    case JsonKind::object:
      return "object";
    case JsonKind::array:
      return "array";
    case JsonKind::string:
      return "string";
    case JsonKind::number:
      return "number";
    case JsonKind::boolean:
      return "bool";
    case JsonKind::null:
      return "null";
  }
  return "value";
}

void Scanner::fail(std::string text) {
  // The first text is kept, so a failure met while the callers unwind cannot hide the cause.
  if (!error_) error_ = std::move(text);
}

void Scanner::fail_at(char c, std::string_view where) {
  fail(fmt::format("invalid character {} {}", quoted_byte(c), where));
}

// Leaves pos_ on the byte returned. Running out of text is a failure here, so call it only where
// something must still follow.
std::optional<char> Scanner::peek_nonblank() {
  if (failed()) return std::nullopt;
  while (!at_end() && is_blank(text_[pos_])) ++pos_;
  if (at_end()) {
    fail_unexpected_eof();
    return std::nullopt;
  }
  return text_[pos_];
}

// Reaching the end is the good outcome here, unlike in peek_nonblank, so no failure is recorded.
bool Scanner::only_blanks_left() {
  while (!at_end() && is_blank(text_[pos_])) ++pos_;
  return at_end();
}

std::optional<JsonKind> Scanner::peek_value() {
  const std::optional<char> c = peek_nonblank();
  if (!c) return std::nullopt;
  switch (*c) {
    case '{':
      return JsonKind::object;
    case '[':
      return JsonKind::array;
    case '"':
      return JsonKind::string;
    case 't':
    case 'f':
      return JsonKind::boolean;
    case 'n':
      return JsonKind::null;
    default:
      // One byte settles the kind, not that the value is well formed: "-x" counts as a number here
      // and fails in read_number.
      if (*c == '-' || is_digit(*c)) return JsonKind::number;
      fail_at(*c, "looking for beginning of value");
      return std::nullopt;
  }
}

// Strings are copied a run of plain bytes at a time; bodies carry kilobytes of text.
void Scanner::read_string(std::string* out) {
  if (failed()) return;
  // `run` is the first byte not yet copied. It must be reset after each escape or invalid byte, or
  // their source bytes would be copied too: ab\ncd goes out as "ab", a newline, then "cd".
  std::size_t run = ++pos_;  // past the opening quote
  const auto copy_run = [&] {
    if (out) out->append(text_.substr(run, pos_ - run));
  };
  while (!at_end()) {
    const char c = text_[pos_];
    if (c == '"') {
      copy_run();
      ++pos_;
      return;
    }
    if (static_cast<unsigned char>(c) >= 0x80) {
      const std::size_t length = valid_utf8_length(text_.substr(pos_));
      if (length != 0) {
        pos_ += length;  // valid characters stay in the run
        continue;
      }
      copy_run();
      if (!read_invalid_byte(out)) return;
      run = pos_;
    } else if (c == '\\') {
      copy_run();
      if (!read_escape(out)) return;
      run = pos_;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      return fail_at(c, "in string literal");
    } else {
      ++pos_;
    }
  }
  fail_unexpected_eof();
}

// A byte of an invalid UTF-8 sequence, which reads as U+FFFD.
bool Scanner::read_invalid_byte(std::string* out) {
  if (strict_utf8_) return fail("invalid UTF-8 in string literal"), false;
  if (out) out->append(kReplacement);
  ++pos_;
  return true;
}

bool Scanner::read_escape(std::string* out) {
  // The backslash's offset, kept because raw_value overwrites the whole six-byte escape from
  // there.
  const std::size_t start = pos_++;
  if (at_end()) return fail_unexpected_eof(), false;
  const char c = text_[pos_++];
  if (const auto value = short_escape_value(c)) {
    if (out) *out += *value;
    return true;
  }
  if (c != 'u') return fail_at(c, "in string escape code"), false;
  const std::optional<unsigned> unit = read_hex4();
  if (!unit) return false;
  if (is_leading_surrogate(*unit)) {
    // Looks ahead without moving, so when no trailing half follows, the next characters are read
    // afresh as ordinary string content.
    if (const auto trailing = trailing_surrogate_at(pos_)) {
      pos_ += 6;
      if (out) append_utf8(*out, 0x10000 + ((*unit - 0xD800) << 10) + (*trailing - 0xDC00));
      return true;
    }
  }
  if (is_leading_surrogate(*unit) || is_trailing_surrogate(*unit)) {
    // Recorded even without `out`, since raw_value passes its strings through skip_value, which
    // gives none.
    lone_surrogates_.push_back(start);
    if (out) out->append(kReplacement);
  } else if (out) {
    append_utf8(*out, *unit);
  }
  return true;
}

// Each digit shifts the earlier ones up four bits: "00e9" goes 0, 0, 0xE, 0xE9. On a bad digit
// pos_ stays on it.
std::optional<unsigned> Scanner::read_hex4() {
  unsigned unit = 0;
  for (int i = 0; i < 4; ++i, ++pos_) {
    if (at_end()) return fail_unexpected_eof(), std::nullopt;
    const std::optional<unsigned> digit = hex_value(text_[pos_]);
    if (!digit) return fail_at(text_[pos_], "in \\u hexadecimal character escape"), std::nullopt;
    unit = unit << 4 | *digit;
  }
  return unit;
}

// The trailing surrogate of a well-formed \uXXXX escape at `pos`, if there is one; a broken
// escape is left for the string's own reading to refuse.
std::optional<unsigned> Scanner::trailing_surrogate_at(std::size_t pos) const {
  // `pos` may equal the text's size, where substr gives an empty view; beyond that substr would
  // throw. read_hex4 never moves past the end, so its pos_ fits.
  if (text_.substr(pos, 2) != "\\u" || pos + 6 > text_.size()) return std::nullopt;
  unsigned unit = 0;
  for (std::size_t i = pos + 2; i < pos + 6; ++i) {
    const std::optional<unsigned> digit = hex_value(text_[i]);
    if (!digit) return std::nullopt;
    unit = unit << 4 | *digit;
  }
  if (!is_trailing_surrogate(unit)) return std::nullopt;
  return unit;
}

// A digit must stand here; its absence is named by `where`.
bool Scanner::expect_digit(std::string_view where) {
  if (at_end()) return fail_unexpected_eof(), false;
  if (!is_digit(text_[pos_])) return fail_at(text_[pos_], where), false;
  return true;
}

void Scanner::skip_digits() {
  while (!at_end() && is_digit(text_[pos_])) ++pos_;
}

// A number ends at the first byte that cannot continue it; that byte is the container's
// business (or ignored after a value at the top).
std::string_view Scanner::read_number() {
  if (failed()) return {};
  const std::size_t start = pos_;
  if (text_[pos_] == '-') ++pos_;
  if (!expect_digit("in numeric literal")) return {};
  // A leading zero stands alone: of "01" only "0" is the number, and inside a container the "1" is
  // then refused as a byte that cannot follow a value.
  text_[pos_] == '0' ? void(++pos_) : skip_digits();
  if (!at_end() && text_[pos_] == '.') {
    ++pos_;
    if (!expect_digit("after decimal point in numeric literal")) return {};
    skip_digits();
  }
  if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (!expect_digit("in exponent of numeric literal")) return {};
    skip_digits();
  }
  return text_.substr(start, pos_ - start);
}

bool Scanner::read_literal() {
  if (failed()) return false;
  const std::string_view word = text_[pos_] == 't' ? "true" : text_[pos_] == 'f' ? "false" : "null";
  // Starts at 1 because the first letter chose the word. "nul" ends in unexpected EOF; "nulx"
  // names 'x' and the expected 'l'.
  for (std::size_t i = 1; i < word.size(); ++i) {
    ++pos_;
    if (at_end()) return fail_unexpected_eof(), false;
    if (text_[pos_] != word[i]) {
      const std::string expected = quoted_byte(word[i]);
      return fail_at(text_[pos_], fmt::format("in literal {} (expecting {})", word, expected)),
             false;
    }
  }
  ++pos_;
  return word == "true";
}

void Scanner::enter() {
  if (failed()) return;
  // Tested before the bracket is passed, so the failure names that bracket. Level 10000 is let in,
  // level 10001 is not.
  if (++depth_ > kMaxJsonDepth) return fail_at(text_[pos_], "exceeded max depth");
  ++pos_;
}

bool Scanner::next_element(bool first) {
  const std::optional<char> c = peek_nonblank();
  if (!c) return false;
  if (*c == ']') {
    ++pos_;
    leave();
    return false;
  }
  // The byte is left to peek_value, which refuses the comma of "[,1]". It also refuses the "]" of
  // "[1,]", as a comma always promises another element.
  if (first) return true;
  if (*c == ',') {
    ++pos_;
    return true;
  }
  fail_at(*c, "after array element");
  return false;
}

bool Scanner::next_member(bool first, std::string* key) {
  std::optional<char> c = peek_nonblank();
  if (!c) return false;
  if (*c == '}') {
    ++pos_;
    leave();
    return false;
  }
  // The closing brace is accepted only before the comma is passed, so in {"a":1,} the brace
  // reaches the test for a quote and fails.
  if (!first) {
    if (*c != ',') return fail_at(*c, "after object key:value pair"), false;
    ++pos_;
    c = peek_nonblank();
    if (!c) return false;
  }
  if (*c != '"') return fail_at(*c, "looking for beginning of object key string"), false;
  // A failure inside the key needs no test of its own: the peek that follows then returns nothing.
  read_string(key);
  c = peek_nonblank();
  if (!c) return false;
  if (*c != ':') return fail_at(*c, "after object key"), false;
  ++pos_;
  return true;
}

// After a value inside the levels entered so far: leaves every container that closes and
// tells whether another value follows in the one still open.
bool Scanner::leave_or_continue(std::string& levels) {
  while (!levels.empty()) {
    // One call can close several levels: after the 1 in "[[1]]" both brackets are passed and
    // popped here.
    const bool more = levels.back() == '[' ? next_element(false) : next_member(false, nullptr);
    if (failed()) return false;
    if (more) return true;
    levels.pop_back();
  }
  return false;
}

// Passes over one scalar, or enters one container; tells whether a container was entered
// that holds a value still to be passed.
bool Scanner::pass_or_enter(JsonKind kind, std::string& levels) {
  if (kind == JsonKind::array || kind == JsonKind::object) {
    // Saved first, because enter moves pos_ past the bracket.
    const char bracket = text_[pos_];
    enter();
    // An empty container is left again by this very call, so it never joins `levels` and counts as
    // a passed value, like a scalar.
    const bool more = bracket == '[' ? next_element(true) : next_member(true, nullptr);
    if (more) levels += bracket;
    return more;
  }
  if (kind == JsonKind::string) {
    read_string(nullptr);
  } else if (kind == JsonKind::number) {
    read_number();
  } else {
    read_literal();
  }
  return false;
}

// For "[[],1]" the outer bracket joins `levels`, the empty array is passed at once, the comma asks
// for another round, and after 1 the last "]" empties `levels` and ends the loop.
std::string_view Scanner::skip_value() {
  std::string levels;  // '[' or '{' for each container entered here and not yet left
  std::optional<std::size_t> start;
  for (;;) {
    const std::optional<JsonKind> kind = peek_value();
    if (!kind) return {};
    // Set once, after peek_value has passed the blanks, so the returned text begins at the value
    // itself.
    if (!start) start = pos_;
    if (pass_or_enter(*kind, levels)) continue;
    if (failed()) return {};
    // With no level open this returns without looking further, so a scalar that ends the text is
    // no failure and blanks after the value stay unread.
    if (!leave_or_continue(levels)) break;
  }
  if (failed()) return {};
  return text_.substr(*start, pos_ - *start);
}

std::string Scanner::raw_value() {
  // Entries before this index belong to values passed earlier and lie outside this one.
  const std::size_t mended_before = lone_surrogates_.size();
  const std::string_view value = skip_value();
  if (failed()) return {};
  std::string text(value);
  const std::size_t offset = value.data() - text_.data();
  for (std::size_t i = mended_before; i < lone_surrogates_.size(); ++i) {
    // Recorded offsets count from the start of the whole text, hence the subtraction. Six
    // characters replace six, so later offsets stay right; the UTF-8 mending can lengthen the text
    // and must come after.
    text.replace(lone_surrogates_[i] - offset, 6, "\\ufffd");
  }
  // Outside strings the scanner lets no byte past ASCII through: these are inside strings.
  return with_invalid_utf8_replaced(text);
}

}  // namespace vantro::json
