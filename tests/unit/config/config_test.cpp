/*
 * Checks the settings that live as variables in the config namespace: their built-in values, the
 * whitelist that init() fills, the VANTRO_ variables that load_environment() reads over them, and
 * the login URL built from the WeiXin settings. The tests change these shared variables directly,
 * so the fixture copies them before each test and writes the copy back after it. A test of the
 * environment sets a variable through a guard object, calls load_environment() while the guard
 * lives, and then reads the setting itself.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace vantro::config {
namespace {

// Every setting, so that a test can change them and put them back.
struct Settings {
  // The members carry the names of the settings they copy. The config:: in each initialiser is
  // needed: without it the name would mean the member, which would then be initialised from
  // itself.
  weixin WeiXin = config::WeiXin;
  std::string MysqlDSN = config::MysqlDSN;
  bool TlsEnable = config::TlsEnable;
  std::string TlsFileKey = config::TlsFileKey;
  std::string TlsFilePem = config::TlsFilePem;
  std::string ServerListenAddress = config::ServerListenAddress;
  bool JwtEnable = config::JwtEnable;
  std::string JwtKey = config::JwtKey;
  bool CorsEnable = config::CorsEnable;
  std::uint32_t LogLevel = config::LogLevel;
  std::string LogFile = config::LogFile;
  bool UseDefaultUserId = config::UseDefaultUserId;
  std::int32_t DefaultUserId = config::DefaultUserId;
  bool FileCacheEnable = config::FileCacheEnable;
  bool ContentCheckEnable = config::ContentCheckEnable;
  bool ContentCheckFailClosed = config::ContentCheckFailClosed;

  // Has to assign every member declared above. A setting copied but not written back here would
  // carry one test's change into the tests that run after it.
  void restore() const {
    config::WeiXin = WeiXin;
    config::MysqlDSN = MysqlDSN;
    config::TlsEnable = TlsEnable;
    config::TlsFileKey = TlsFileKey;
    config::TlsFilePem = TlsFilePem;
    config::ServerListenAddress = ServerListenAddress;
    config::JwtEnable = JwtEnable;
    config::JwtKey = JwtKey;
    config::CorsEnable = CorsEnable;
    config::LogLevel = LogLevel;
    config::LogFile = LogFile;
    config::UseDefaultUserId = UseDefaultUserId;
    config::DefaultUserId = DefaultUserId;
    config::FileCacheEnable = FileCacheEnable;
    config::ContentCheckEnable = ContentCheckEnable;
    config::ContentCheckFailClosed = ContentCheckFailClosed;
  }
};

// Sets one environment variable for the length of a scope.
class ScopedEnv {
 public:
  // The old value is copied into old_ before setenv, because the text getenv points to may change
  // or go away once the variable is set. The name is kept as a pointer only, so it must outlive
  // the guard; the tests pass string literals.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  // A variable that was not set is removed rather than set to an empty text, since
  // load_environment() takes an empty text as a value: for VANTRO_JWT_ENABLE it is an error.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  // Holds nothing when the variable was not set, which is different from set but empty.
  std::optional<std::string> old_;
};

// GoogleTest makes a new fixture object for each test, so built_in_ is copied before the test body
// runs, and TearDown also runs after an ASSERT that ended the body early.
class ConfigTest : public ::testing::Test {
 protected:
  void TearDown() override { built_in_.restore(); }

 private:
  Settings built_in_;
};

// Reads the settings without load_environment(), so variables in the caller's environment play no
// part. It relies on the earlier tests having put back what they changed.
TEST_F(ConfigTest, BuiltInValues) {
  EXPECT_EQ(WeiXin.AppId, "");
  EXPECT_EQ(WeiXin.AppSecret, "");
  EXPECT_EQ(WeiXin.Site, "https://api.weixin.qq.com/sns/jscode2session?");
  EXPECT_EQ(WeiXin.HttpTail, "&grant_type=authorization_code");
  EXPECT_EQ(WeiXin.ApiSite, "https://api.weixin.qq.com");
  EXPECT_EQ(MysqlDSN,
            "vantro:@tcp(127.0.0.1:3306)/vantro?charset=utf8mb4&parseTime=true&loc=Local");
  EXPECT_TRUE(TlsEnable);
  EXPECT_EQ(TlsFileKey, "./cert/server.key");
  EXPECT_EQ(TlsFilePem, "./cert/server.pem");
  EXPECT_EQ(ServerListenAddress, "0.0.0.0:8002");
  EXPECT_TRUE(JwtEnable);
  EXPECT_EQ(JwtKey, "");
  EXPECT_FALSE(CorsEnable);
  EXPECT_EQ(LogLevel, 6u);
  EXPECT_EQ(LogFile, "./server.log");
  EXPECT_FALSE(UseDefaultUserId);
  EXPECT_EQ(DefaultUserId, 7);
  EXPECT_FALSE(FileCacheEnable);
  EXPECT_FALSE(ContentCheckEnable);
  EXPECT_FALSE(ContentCheckFailClosed);
}

TEST_F(ConfigTest, WhitelistHoldsTheLoginPostOnly) {
  init();
  init();  // a second run leaves one entry, not two
  // The whole map is compared, so an extra path fails as well as a missing one. The comparator is
  // part of the map's type and must match that of the whitelist.
  const std::map<std::string, std::string, std::less<>> expected{{"/api/users/wx/login", "POST"}};
  EXPECT_EQ(JwtApiAuthWhiteList, expected);
}

// Needs a process started without VANTRO_ variables for the settings compared here, as one with
// another value would be loaded.
TEST_F(ConfigTest, NoEnvironmentKeepsTheBuiltInValues) {
  const Settings before;
  ASSERT_TRUE(load_environment());
  EXPECT_EQ(MysqlDSN, before.MysqlDSN);
  EXPECT_EQ(TlsEnable, before.TlsEnable);
  EXPECT_EQ(LogLevel, before.LogLevel);
  EXPECT_EQ(DefaultUserId, before.DefaultUserId);
}

TEST_F(ConfigTest, EachTextVariableOverridesItsSetting) {
  struct Case {
    const char* variable;
    const std::string* setting;
  };
  // Pointers to the settings, so that the loop sees what load_environment() stored and not a copy
  // made before it.
  const Case cases[] = {
      {"VANTRO_MYSQL_DSN", &MysqlDSN},
      {"VANTRO_TLS_FILE_KEY", &TlsFileKey},
      {"VANTRO_TLS_FILE_PEM", &TlsFilePem},
      {"VANTRO_SERVER_LISTEN_ADDRESS", &ServerListenAddress},
      {"VANTRO_JWT_KEY", &JwtKey},
      {"VANTRO_LOG_FILE", &LogFile},
      {"VANTRO_WEIXIN_APP_ID", &WeiXin.AppId},
      {"VANTRO_WEIXIN_APP_SECRET", &WeiXin.AppSecret},
      {"VANTRO_WEIXIN_SITE", &WeiXin.Site},
      {"VANTRO_WEIXIN_HTTP_TAIL", &WeiXin.HttpTail},
      {"VANTRO_WEIXIN_API_SITE", &WeiXin.ApiSite},
  };
  for (const Case& c : cases) {
    // Ending in the variable's own name, each value is different, so a variable stored in the
    // wrong setting shows. The rest has the form of a DSN because VANTRO_MYSQL_DSN is checked for
    // it: the malformed cases below include a DSN that is refused.
    const std::string value = std::string("u:p@tcp(db:3307)/x?") + c.variable;
    ScopedEnv env(c.variable, value.c_str());
    ASSERT_TRUE(load_environment()) << c.variable;
    EXPECT_EQ(*c.setting, value) << c.variable;
  }
}

TEST_F(ConfigTest, BooleanVariablesTakeTrueFalseOneOrZero) {
  struct Case {
    const char* variable;
    bool* setting;
  };
  const Case cases[] = {
      {"VANTRO_TLS_ENABLE", &TlsEnable},
      {"VANTRO_JWT_ENABLE", &JwtEnable},
      {"VANTRO_CORS_ENABLE", &CorsEnable},
      {"VANTRO_USE_DEFAULT_USER_ID", &UseDefaultUserId},
      {"VANTRO_FILE_CACHE_ENABLE", &FileCacheEnable},
      {"VANTRO_CONTENT_CHECK_ENABLE", &ContentCheckEnable},
      {"VANTRO_CONTENT_CHECK_FAIL_CLOSED", &ContentCheckFailClosed},
  };
  const std::pair<const char*, bool> values[] = {
      {"true", true}, {"false", false}, {"1", true}, {"0", false}};
  for (const Case& c : cases) {
    // Each round first gives the setting the opposite value, so a load that leaves it alone cannot
    // pass.
    for (const auto& [text, expected] : values) {
      *c.setting = !expected;
      ScopedEnv env(c.variable, text);
      ASSERT_TRUE(load_environment()) << c.variable << "=" << text;
      EXPECT_EQ(*c.setting, expected) << c.variable << "=" << text;
    }
  }
}

// Each block ends its guard before the next load. 2147483647 is the largest 32-bit signed value;
// one more is among the malformed cases.
TEST_F(ConfigTest, IntegerVariablesOverrideTheirSettings) {
  {
    ScopedEnv env("VANTRO_LOG_LEVEL", "2");
    ASSERT_TRUE(load_environment());
    EXPECT_EQ(LogLevel, 2u);
  }
  {
    ScopedEnv env("VANTRO_DEFAULT_USER_ID", "-42");
    ASSERT_TRUE(load_environment());
    EXPECT_EQ(DefaultUserId, -42);
  }
  {
    ScopedEnv env("VANTRO_DEFAULT_USER_ID", "2147483647");
    ASSERT_TRUE(load_environment());
    EXPECT_EQ(DefaultUserId, 2147483647);
  }
}

// Words must match exactly and numbers must use up the whole text, so "TRUE", " 1" and "6 " are
// refused. 4294967296 is 2^32, one past the unsigned 32-bit range of LogLevel.
TEST_F(ConfigTest, MalformedValueIsAnErrorNamingTheVariable) {
  const std::pair<const char*, const char*> cases[] = {
      {"VANTRO_TLS_ENABLE", "yes"},
      {"VANTRO_TLS_ENABLE", "TRUE"},
      {"VANTRO_JWT_ENABLE", ""},
      {"VANTRO_CORS_ENABLE", " 1"},
      {"VANTRO_USE_DEFAULT_USER_ID", "on"},
      {"VANTRO_FILE_CACHE_ENABLE", "2"},
      {"VANTRO_CONTENT_CHECK_ENABLE", "yes"},
      {"VANTRO_CONTENT_CHECK_FAIL_CLOSED", "closed"},
      {"VANTRO_LOG_LEVEL", "info"},
      {"VANTRO_LOG_LEVEL", "-1"},
      {"VANTRO_LOG_LEVEL", "6 "},
      {"VANTRO_LOG_LEVEL", "4294967296"},
      {"VANTRO_LOG_LEVEL", ""},
      {"VANTRO_DEFAULT_USER_ID", "2147483648"},
      {"VANTRO_DEFAULT_USER_ID", "7.5"},
      {"VANTRO_DEFAULT_USER_ID", "0x10"},
      {"VANTRO_MYSQL_DSN", "vantro:secret/vantro"},
  };
  for (const auto& [variable, text] : cases) {
    const Settings before;
    ScopedEnv env(variable, text);
    const auto loaded = load_environment();
    ASSERT_FALSE(loaded) << variable << "=" << text;
    EXPECT_TRUE(loaded.error().starts_with(std::string("invalid value of ") + variable + ": "))
        << loaded.error();
    // The DSN case has "secret" where a password may stand: the message names the variable but
    // must not repeat its value.
    EXPECT_EQ(loaded.error().find("secret"), std::string::npos) << loaded.error();
    EXPECT_EQ(TlsEnable, before.TlsEnable);
    EXPECT_EQ(LogLevel, before.LogLevel);
    EXPECT_EQ(DefaultUserId, before.DefaultUserId);
  }
}

// Site ends in "?" and HttpTail begins with "&", so the parts join with no separator added between
// them.
TEST_F(ConfigTest, AppUrlPutsTheCodeBetweenTheCredentialsAndTheTail) {
  WeiXin.AppId = "wx0123456789abcdef";
  WeiXin.AppSecret = "0123456789abcdef0123456789abcdef";
  EXPECT_EQ(WeiXin.AppUrl("abc"),
            "https://api.weixin.qq.com/sns/jscode2session?appid=wx0123456789abcdef"
            "&secret=0123456789abcdef0123456789abcdef&js_code=abc"
            "&grant_type=authorization_code");
}

TEST_F(ConfigTest, AppUrlEscapesTheCodeAsAQueryValue) {
  WeiXin.AppId = "id";
  WeiXin.AppSecret = "secret";
  // A space becomes "+", so a real plus has to become %2B to stay distinct. An escaped "&" or "="
  // keeps the code from adding a parameter of its own, and 码 gives three escapes, one for each
  // UTF-8 byte.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"0a1B-_9", "0a1B-_9"}, {"a.b~c", "a.b~c"}, {"a&grant_type=x", "a%26grant_type%3Dx"},
      {"a+b", "a%2Bb"},       {"a b", "a+b"},     {"a#b?c/d%", "a%23b%3Fc%2Fd%25"},
      {"码", "%E7%A0%81"},    {"", ""},
  };
  for (const auto& [code, escaped] : cases) {
    EXPECT_EQ(WeiXin.AppUrl(code), WeiXin.Site + "appid=id&secret=secret&js_code=" +
                                       std::string(escaped) + WeiXin.HttpTail)
        << code;
  }
}

}  // namespace
}  // namespace vantro::config
