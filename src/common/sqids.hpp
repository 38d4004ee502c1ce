// Short, non-sequential ids made from lists of numbers (the Sqids encoding).
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantro {

// The published default blocklist, as written (mixed lengths, some words with digits).
std::span<const std::string_view> default_sqids_blocklist();

// A Sqids encoder over the default alphabet. Made once and then only read, so one instance
// serves any number of threads.
class Sqids {
 public:
  // The id is padded up to `min_length` characters; `blocklist` lists words that must not
  // appear in an id (they are filtered as the Sqids algorithm filters them).
  explicit Sqids(std::uint8_t min_length = 0,
                 std::span<const std::string_view> blocklist = default_sqids_blocklist());

  // The id of `numbers`; empty for an empty list. Fails only when every candidate id of
  // the list contains a blocked word.
  std::expected<std::string, std::string> encode(std::span<const std::uint64_t> numbers) const;
  std::expected<std::string, std::string> encode(
      std::initializer_list<std::uint64_t> numbers) const {
    return encode(std::span<const std::uint64_t>(numbers.begin(), numbers.size()));
  }

 private:
  // The id of the `increment`-th rotation of the alphabet, before the blocklist is applied.
  std::string candidate_id(std::span<const std::uint64_t> numbers, std::size_t increment) const;
  void pad_to_min_length(std::string& id, std::string alphabet) const;
  bool is_blocked(std::string_view id) const;

  std::string alphabet_;
  std::size_t min_length_;
  std::vector<std::string> blocklist_;
};

}  // namespace vantro
