#include "common/sqids.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vantro {
namespace {

boost::json::value read_data_file(const std::string& name) {
  std::ifstream file(std::string(VANTRO_SOURCE_DIR) + "/tests/data/sqids/" + name);
  EXPECT_TRUE(file.is_open()) << name;
  std::stringstream text;
  text << file.rdbuf();
  return boost::json::parse(text.str());
}

struct EncodeCase {
  std::vector<std::uint64_t> numbers;
  std::string id;
  std::string unblocked;  // empty unless the plain encoding contains a blocked word
};

std::vector<EncodeCase> read_cases() {
  std::vector<EncodeCase> cases;
  const boost::json::value vectors = read_data_file("vectors.json");
  for (const auto& entry : vectors.at("cases").as_array()) {
    const auto& object = entry.as_object();
    EncodeCase c;
    for (const auto& n : object.at("numbers").as_array())
      c.numbers.push_back(n.to_number<std::uint64_t>());
    c.id = object.at("id").as_string();
    if (const auto* unblocked = object.if_contains("unblocked"))
      c.unblocked = unblocked->as_string();
    cases.push_back(std::move(c));
  }
  return cases;
}

std::string describe(const std::vector<std::uint64_t>& numbers) {
  std::string text;
  for (auto n : numbers) text += std::to_string(n) + " ";
  return text;
}

TEST(SqidsTest, EncodesEveryReferenceCase) {
  const Sqids sqids;
  const auto cases = read_cases();
  ASSERT_GE(cases.size(), 80u);
  for (const auto& c : cases) {
    EXPECT_EQ(sqids.encode(c.numbers).value_or("<failed>"), c.id) << describe(c.numbers);
  }
}

// The reference pairs whose first candidate hits the blocklist: without a blocklist that
// candidate is the id; with the default one the encoder moves on.
TEST(SqidsTest, BlockedCandidateIsReplacedByTheNextOne) {
  const Sqids unfiltered(0, {});
  const Sqids filtered;
  int blocked_cases = 0;
  for (const auto& c : read_cases()) {
    if (c.unblocked.empty()) continue;
    ++blocked_cases;
    EXPECT_EQ(unfiltered.encode(c.numbers).value_or("<failed>"), c.unblocked)
        << describe(c.numbers);
    EXPECT_EQ(filtered.encode(c.numbers).value_or("<failed>"), c.id) << describe(c.numbers);
  }
  EXPECT_GE(blocked_cases, 6);
}

TEST(SqidsTest, BuiltInBlocklistIsThePublishedOne) {
  std::vector<std::string> published;
  const boost::json::value words = read_data_file("blocklist.json");
  for (const auto& word : words.as_array()) {
    published.emplace_back(word.as_string());
  }
  const auto built_in = default_sqids_blocklist();
  ASSERT_EQ(built_in.size(), 560u);
  EXPECT_TRUE(std::equal(built_in.begin(), built_in.end(), published.begin(), published.end()));
}

struct BlockCase {
  std::uint64_t seconds, random;  // plain ids: "T4a9NtD1ck" and "xDzgLcToPa"
  std::string_view word;
  bool blocks;
};

// Which words of a one-word blocklist move the encoder past its first candidate.
TEST(SqidsTest, BlocklistRules) {
  const BlockCase cases[] = {
      {1765760029, 477, "glct", true},        // inside the id
      {1765760029, 477, "GlCt", true},        // letter case is ignored
      {1765760029, 477, "xdzglctopa", true},  // the whole id
      {1765760029, 477, "glc", false},        // three letters block only an equal id
      {1765760029, 477, "glct!", false},      // not spellable with the alphabet
      {1765760003, 662, "T4A9", true},        // with a digit: at the start
      {1765760003, 662, "d1ck", true},        // with a digit: at the end
      {1765760003, 662, "a9nt", false},       // with a digit: not in the middle
  };
  for (const auto& c : cases) {
    const std::string plain = Sqids(0, {}).encode({c.seconds, c.random}).value();
    const std::string_view blocklist[] = {c.word};
    const std::string id = Sqids(0, blocklist).encode({c.seconds, c.random}).value();
    EXPECT_EQ(id != plain, c.blocks) << c.word << " " << plain << " " << id;
  }
}

// Blocking every id the encoder offers, one after the other, walks through its candidates (one
// per rotation of the 62-character alphabet) until it gives up.
TEST(SqidsTest, FailsWhenEveryCandidateIsBlocked) {
  std::vector<std::string> blocked;
  for (int attempt = 0; attempt < 62; ++attempt) {
    const std::vector<std::string_view> blocklist(blocked.begin(), blocked.end());
    const auto id = Sqids(0, blocklist).encode({1, 2, 3});
    ASSERT_TRUE(id.has_value()) << attempt;
    blocked.push_back(*id);
  }
  const std::vector<std::string_view> blocklist(blocked.begin(), blocked.end());
  EXPECT_FALSE(Sqids(0, blocklist).encode({1, 2, 3}).has_value());
}

TEST(SqidsTest, PadsToTheMinimumLength) {
  for (int min_length : {0, 1, 6, 7, 10, 33, 62, 255}) {
    const auto id = Sqids(static_cast<std::uint8_t>(min_length)).encode({1, 2, 3}).value();
    EXPECT_EQ(id.size(), std::max<std::size_t>(6, min_length)) << min_length;
    EXPECT_TRUE(id.starts_with("86Rf07")) << id;
  }
  EXPECT_EQ(Sqids(62).encode({1, 2, 3}).value_or("<failed>"),
            "86Rf07xd4zBmiJXQG6otHEbew02c3PWsUOLZxADhCpKj7aVFv9I8RquYrNlSTM");
}

TEST(SqidsTest, EmptyListGivesEmptyId) {
  EXPECT_EQ(Sqids().encode({}).value_or("<failed>"), "");
}

}  // namespace
}  // namespace vantro
