#include "common/sqids.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

namespace vantro {

namespace {

constexpr std::string_view kDefaultAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

bool has_digit(std::string_view word) {
  return std::ranges::any_of(word, [](unsigned char c) { return std::isdigit(c) != 0; });
}

// The deterministic shuffle of the algorithm: every step depends on the characters it swaps,
// so each rotation of the alphabet shuffles differently.
void shuffle(std::string& chars) {
  const std::size_t size = chars.size();
  for (std::size_t i = 0, j = size - 1; j > 0; ++i, --j) {
    const std::size_t r =
        (i * j + static_cast<unsigned char>(chars[i]) + static_cast<unsigned char>(chars[j])) %
        size;
    std::swap(chars[i], chars[r]);
  }
}

// `number` written in the positional system whose digits are `digits`.
std::string to_id(std::uint64_t number, std::string_view digits) {
  std::string id;
  do {
    id += digits[number % digits.size()];
    number /= digits.size();
  } while (number > 0);
  std::ranges::reverse(id);
  return id;
}

// Only lower-case words of three or more characters that the alphabet can spell can ever
// match an id, so the others are dropped once here.
std::vector<std::string> filter_blocklist(std::span<const std::string_view> words,
                                          std::string_view alphabet) {
  const std::string lower_alphabet = ascii_lower(alphabet);
  std::vector<std::string> kept;
  for (std::string_view word : words) {
    if (word.size() < 3) continue;
    std::string lower_word = ascii_lower(word);
    const bool spellable = std::ranges::all_of(
        lower_word, [&](char c) { return lower_alphabet.find(c) != std::string::npos; });
    if (spellable) kept.push_back(std::move(lower_word));
  }
  std::ranges::sort(kept);
  const auto duplicates = std::ranges::unique(kept);
  kept.erase(duplicates.begin(), duplicates.end());
  return kept;
}

}  // namespace

Sqids::Sqids(std::uint8_t min_length, std::span<const std::string_view> blocklist)
    : alphabet_(kDefaultAlphabet),
      min_length_(min_length),
      blocklist_(filter_blocklist(blocklist, kDefaultAlphabet)) {
  shuffle(alphabet_);
}

std::expected<std::string, std::string> Sqids::encode(
    std::span<const std::uint64_t> numbers) const {
  if (numbers.empty()) return std::string();
  // Each increment rotates the alphabet once more; after a full turn every candidate is used.
  for (std::size_t increment = 0; increment <= alphabet_.size(); ++increment) {
    std::string id = candidate_id(numbers, increment);
    if (!is_blocked(id)) return id;
  }
  return std::unexpected("Reached max attempts to re-generate the ID");
}

std::string Sqids::candidate_id(std::span<const std::uint64_t> numbers,
                                std::size_t increment) const {
  const std::size_t size = alphabet_.size();
  std::size_t offset = numbers.size();
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    offset += static_cast<unsigned char>(alphabet_[numbers[i] % size]) + i;
  }
  offset = (offset % size + increment) % size;

  std::string alphabet = alphabet_.substr(offset) + alphabet_.substr(0, offset);
  std::string id(1, alphabet.front());
  std::ranges::reverse(alphabet);
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    id += to_id(numbers[i], std::string_view(alphabet).substr(1));
    if (i + 1 < numbers.size()) {
      id += alphabet.front();  // the separator, never a digit of the number before it
      shuffle(alphabet);
    }
  }
  pad_to_min_length(id, std::move(alphabet));
  return id;
}

void Sqids::pad_to_min_length(std::string& id, std::string alphabet) const {
  if (id.size() >= min_length_) return;
  id += alphabet.front();  // a separator: what follows reads as padding, not as a number
  while (id.size() < min_length_) {
    shuffle(alphabet);
    id += alphabet.substr(0, min_length_ - id.size());
  }
}

bool Sqids::is_blocked(std::string_view id) const {
  const std::string lower_id = ascii_lower(id);
  for (const std::string& word : blocklist_) {
    if (word.size() > lower_id.size()) continue;
    if (lower_id.size() <= 3 || word.size() <= 3) {
      if (lower_id == word) return true;
    } else if (has_digit(word)) {
      // Words spelt with digits match too many ids when found anywhere, so only the ends count.
      if (lower_id.starts_with(word) || lower_id.ends_with(word)) return true;
    } else if (lower_id.find(word) != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace vantro
