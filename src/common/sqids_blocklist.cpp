/*
 * Keeps the included word list in one constant array and hands out uncopied views.
 */
#include <string_view>

#include "common/sqids.hpp"

namespace vantro {

namespace {

constexpr std::string_view kDefaultBlocklist[] = {
#include "common/sqids_blocklist.inc"
};

}  // namespace

std::span<const std::string_view> default_sqids_blocklist() {
  return kDefaultBlocklist;
}

}  // namespace vantro
