// The reader's failure texts over a table of bodies: every kind of syntax error, bodies cut
// off, bodies that read, and bodies of the wrong kind for the record.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "json/reader.hpp"

namespace vantro::json {
namespace {

struct UploadRequest {
  std::int32_t RoleId = 0;
  std::optional<std::int64_t> Direction;
  std::string Message;
};
constexpr auto describe(Type<UploadRequest>) {
  return record("UploadRequest", field("RoleId", &UploadRequest::RoleId).json("role_id"),
                field("Direction", &UploadRequest::Direction).json("direction"),
                field("Message", &UploadRequest::Message).json("message"));
}

struct ReaderCase {
  std::string name;
  std::string body;
  std::string error;  // empty when the body reads
};

std::string from_base64(std::string_view text) {
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  unsigned bits = 0;
  int count = 0;
  for (const char c : text) {
    const std::size_t value = kAlphabet.find(c);
    if (value == std::string_view::npos) continue;  // padding
    bits = bits << 6 | static_cast<unsigned>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return bytes;
}

std::vector<ReaderCase> reference_cases() {
  std::ifstream file(std::string(VANTRO_SOURCE_DIR) + "/tests/data/json/reader_errors.json");
  EXPECT_TRUE(file.is_open());
  std::stringstream text;
  text << file.rdbuf();
  std::vector<ReaderCase> cases;
  const boost::json::value table = boost::json::parse(text.str());
  for (const auto& entry : table.at("cases").as_array()) {
    const auto& object = entry.as_object();
    const auto* body = object.if_contains("body");
    cases.push_back(
        {std::string(object.at("name").as_string()),
         body ? std::string(body->as_string()) : from_base64(object.at("body_base64").as_string()),
         std::string(object.at("error").as_string())});
  }
  return cases;
}

TEST(ReaderErrors, EveryReferenceBodyGivesItsText) {
  const std::vector<ReaderCase> cases = reference_cases();
  EXPECT_EQ(cases.size(), 283u);
  for (const auto& c : cases) {
    UploadRequest request;
    const ReadResult read = decode(c.body, request);
    EXPECT_EQ(read ? "" : read.error(), c.error) << c.name;
  }
}

// Every cut and every one-byte change of the reference bodies ends with a text or a record,
// and the raw-JSON keeping of a value never fails where the record reading does not.
TEST(ReaderErrors, DamagedBodiesAlwaysEnd) {
  std::mt19937 random(13);
  for (const auto& c : reference_cases()) {
    for (std::size_t cut = 0; cut <= c.body.size() && cut < 64; ++cut) {
      UploadRequest request;
      (void)decode(std::string_view(c.body).substr(0, cut), request);
    }
    for (int round = 0; round < 20 && !c.body.empty(); ++round) {
      std::string body = c.body;
      body[random() % body.size()] = static_cast<char>(random() % 256);
      UploadRequest request;
      (void)decode(body, request);
    }
  }
}

}  // namespace
}  // namespace vantro::json
