/*
 * Draws a thousand file ids and checks their length, alphabet, fixed UUID bits and that none
 * repeats.
 */
#include "server/help/file_id.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vantro::server::help {
namespace {

// Valid only for the digits and a to f, which the caller has checked beforehand: 'b' gives 11.
int hex_value(char c) {
  return c <= '9' ? c - '0' : c - 'a' + 10;
}

TEST(FileIdTest, IsARandomVersion4UuidIn32LowerCaseHexDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const auto id = NewFileId();
    ASSERT_TRUE(id) << id.error();
    ASSERT_EQ(id->size(), 32u);
    ASSERT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos) << *id;
    EXPECT_EQ((*id)[12], '4') << *id;                   // version
    // The top two bits must be 10, which allows 8, 9, a and b.
    EXPECT_EQ(hex_value((*id)[16]) & 0xc, 0x8) << *id;  // RFC 4122 variant
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace vantro::server::help
