/*
 * Cuts texts into pieces by counting UTF-8 code points and lays the pieces out as platform calls.
 * Pieces and calls are views into the caller's strings, which must outlive them.
 */
#include "server/content_check/texts.hpp"

namespace vantro::server::contentcheck {

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx: in C3 A9, one character, only A9 matches.
bool is_continuation_byte(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

}  // namespace

std::vector<std::string_view> split_into_pieces(std::string_view text, std::size_t max_chars) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  std::size_t chars = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (is_continuation_byte(text[at])) continue;
    // The cut waits for the next character's first byte: with a limit of 2, "abcde" gives "ab",
    // "cd", "e", and "abcd" leaves no empty piece.
    if (chars == max_chars) {
      pieces.push_back(text.substr(start, at - start));
      start = at;
      chars = 0;
    }
    ++chars;
  }
  if (start < text.size()) pieces.push_back(text.substr(start));
  return pieces;
}

std::vector<Call> plan_calls(const Texts& texts, std::size_t max_chars) {
  std::vector<Call> calls;
  for (std::string_view content : texts.contents) {
    for (std::string_view piece : split_into_pieces(content, max_chars)) {
      calls.push_back({.content = piece});
    }
  }
  const bool titled = !texts.title.empty();
  const std::string_view label_key = titled ? "title" : "nickname";
  const std::vector<std::string_view> labels =
      split_into_pieces(titled ? texts.title : texts.nickname, max_chars);
  for (std::size_t i = 0; i < labels.size(); ++i) {
    // Reached when labels outnumber content pieces; the added call keeps calls[i] in range. One
    // content piece and two title pieces make two calls.
    if (i == calls.size()) calls.push_back({.content = labels[i]});
    calls[i].label_key = label_key;
    calls[i].label = labels[i];
  }
  return calls;
}

}  // namespace vantro::server::contentcheck
