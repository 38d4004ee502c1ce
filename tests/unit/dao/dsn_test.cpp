/*
 * Table-driven checks of parse_dsn on strings shaped like
 * user:password@protocol(address)/database?params. One test compares the parsed fields and the
 * redacted() text with expected values, the other requires an error for malformed input. Both also
 * check that the password does not leak, through redacted() in the first and through the error
 * text in the second.
 */
#include "dao/dsn.hpp"

#include <gtest/gtest.h>

namespace vantro::dao {
namespace {

// Expected result for one input. The views point at string literals, so they stay valid for the
// whole test; port is compared only when protocol is "tcp".
struct ParsedCase {
  std::string_view text;
  std::string_view user;
  std::string_view password;
  std::string_view protocol;
  std::string_view host;
  unsigned port;
  std::string_view socket;
  std::string_view database;
  std::vector<std::pair<std::string, std::string>> params;
  std::string_view redacted;
};

TEST(DsnTest, ParsesTheForms) {
  // An omitted tcp port becomes 3306 and shows up in the redacted text, so "tcp(db)" turns into
  // "tcp(db:3306)". Brackets around an IPv6 host are dropped from host but kept in redacted(). In
  // "a=1&&b&c=x=y" the empty piece yields no parameter, b gets an empty value and c splits at its
  // first "=", while redacted() keeps the query unchanged.
  const ParsedCase cases[] = {
      {"vantro:pw@tcp(127.0.0.1:3306)/vantro?charset=utf8mb4&parseTime=true&loc=Local",
       "vantro",
       "pw",
       "tcp",
       "127.0.0.1",
       3306,
       "",
       "vantro",
       {{"charset", "utf8mb4"}, {"parseTime", "true"}, {"loc", "Local"}},
       "vantro@tcp(127.0.0.1:3306)/vantro?charset=utf8mb4&parseTime=true&loc=Local"},
      {"vantro:@tcp(db.internal:13306)/vantro",
       "vantro",
       "",
       "tcp",
       "db.internal",
       13306,
       "",
       "vantro",
       {},
       "vantro@tcp(db.internal:13306)/vantro"},
      {"vantro@tcp(db)/vantro",
       "vantro",
       "",
       "tcp",
       "db",
       3306,
       "",
       "vantro",
       {},
       "vantro@tcp(db:3306)/vantro"},
      {"u:pw@unix(/run/mysqld/mysqld.sock)/app?charset=utf8mb4",
       "u",
       "pw",
       "unix",
       "",
       3306,
       "/run/mysqld/mysqld.sock",
       "app",
       {{"charset", "utf8mb4"}},
       "u@unix(/run/mysqld/mysqld.sock)/app?charset=utf8mb4"},
      // The password runs from the first ":" to the last "@" before the address.
      {"u:p@ss:w@rd@tcp(10.0.0.1:3306)/d",
       "u",
       "p@ss:w@rd",
       "tcp",
       "10.0.0.1",
       3306,
       "",
       "d",
       {},
       "u@tcp(10.0.0.1:3306)/d"},
      {"u:a/b(c)@tcp(h:1)/d", "u", "a/b(c)", "tcp", "h", 1, "", "d", {}, "u@tcp(h:1)/d"},
      {"u:pw@tcp([::1]:3307)/d", "u", "pw", "tcp", "::1", 3307, "", "d", {}, "u@tcp([::1]:3307)/d"},
      {"u:pw@tcp(h:3306)/", "u", "pw", "tcp", "h", 3306, "", "", {}, "u@tcp(h:3306)/"},
      {"u:pw@tcp(h:3306)/d?a=1&&b&c=x=y",
       "u",
       "pw",
       "tcp",
       "h",
       3306,
       "",
       "d",
       {{"a", "1"}, {"b", ""}, {"c", "x=y"}},
       "u@tcp(h:3306)/d?a=1&&b&c=x=y"},
  };
  for (const ParsedCase& c : cases) {
    const auto dsn = parse_dsn(c.text);
    // Stops the test on failure, because the lines below dereference dsn.
    ASSERT_TRUE(dsn) << c.text << ": " << dsn.error();
    EXPECT_EQ(dsn->user, c.user) << c.text;
    EXPECT_EQ(dsn->password, c.password) << c.text;
    EXPECT_EQ(dsn->protocol, c.protocol) << c.text;
    EXPECT_EQ(dsn->host, c.host) << c.text;
    if (c.protocol == "tcp") {
      EXPECT_EQ(dsn->port, c.port) << c.text;
    }
    EXPECT_EQ(dsn->socket, c.socket) << c.text;
    EXPECT_EQ(dsn->database, c.database) << c.text;
    EXPECT_EQ(dsn->params, c.params) << c.text;
    EXPECT_EQ(dsn->redacted(), c.redacted) << c.text;
    // An empty password has to be skipped: find("") returns 0, never npos.
    if (!c.password.empty()) {
      EXPECT_EQ(dsn->redacted().find(c.password), std::string::npos) << c.text;
    }
  }
}

TEST(DsnTest, RejectsBadForms) {
  // The ports 0 and 65536 sit just outside the accepted range.
  const std::string_view cases[] = {
      "",
      "u:secret@tcp(h:3306)",
      "u:secret@tcp(h:3306/d",
      "u:secret@udp(h:3306)/d",
      "u:secret@tcp(h:port)/d",
      "u:secret@tcp(h:0)/d",
      "u:secret@tcp(h:65536)/d",
      "u:secret@tcp(h:)/d",
      "u:secret@unix()/d",
      "u:secret@tcp(h:3306)x/d",
      "u:secret/d",
      "u:secret(h)/d",
  };
  for (const std::string_view text : cases) {
    const auto dsn = parse_dsn(text);
    ASSERT_FALSE(dsn) << text;
    EXPECT_FALSE(dsn.error().empty()) << text;
    // Inputs with a password all use "secret", so one search covers them.
    EXPECT_EQ(dsn.error().find("secret"), std::string::npos) << text << ": " << dsn.error();
  }
}

}  // namespace
}  // namespace vantro::dao
