// What a route submits to the content check, and how it goes to the platform in calls of at
// most kMaxPieceChars characters each.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "server/content_check/limits.hpp"

namespace vantro::server::contentcheck {

// The platform's scene of a text: where it is published.
enum class Scene : int {
  kProfile = 1,  // a user's own profile (the user name)
  kComment = 2,
  kForum = 3,  // posts, and roles in the shared catalogue
};

// The texts of one route. Each content text is checked as "content"; a title or a nickname
// (a route sets at most one) also goes in the field of that name. Empty texts are skipped.
struct Texts {
  std::vector<std::string_view> contents = {};
  std::string_view title = {};
  std::string_view nickname = {};
};

// The texts of one call to the platform.
struct Call {
  std::string_view content = {};
  std::string_view label_key = {};  // "title", "nickname", or empty
  std::string_view label = {};

  bool operator==(const Call&) const = default;
};

// `text` in consecutive pieces of at most `max_chars` characters (UTF-8 code points; a
// character is never split), in order; none for an empty text.
std::vector<std::string_view> split_into_pieces(std::string_view text,
                                                std::size_t max_chars = kMaxPieceChars);

// The calls that check `texts`: one per piece of each content text, in order, then the
// title's or nickname's pieces beside the first calls' content; a piece of it left over goes
// in a call of its own, as both content and label.
std::vector<Call> plan_calls(const Texts& texts, std::size_t max_chars = kMaxPieceChars);

}  // namespace vantro::server::contentcheck
