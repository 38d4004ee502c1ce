/*
 * Checks that date and time text is read as local time, and that a refusal says which part did not
 * fit. The zone is set before the first parse, because the expected value is computed from local
 * time too. Empty text is not an error but gives the zero time.
 */
#include "server/binding/datetime_text.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace vantro::server::binding {
namespace {

TEST(DatetimeText, ReadsLocalTimeAndNamesWhatDoesNotFit) {
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  EXPECT_EQ(parse_datetime_text("2024-02-29 23:59:59").value(),
            from_local({2024, 2, 29, 23, 59, 59, 0, 0}));
  EXPECT_EQ(parse_datetime_text("").value(), kZeroTime);

  // The middle of the message, starting with the quote that closes the full text and ending with
  // the one that opens the unread rest.
  const std::string as = R"(" as "2006-01-02 15:04:05": cannot parse ")";
  // The rest begins at the first layout part that fails: in "2024-5-01 13:07:09" the year and dash
  // are read, then "5-" is not a two-digit month. Text of the right shape gets the shorter range
  // message instead. The day limit depends on month and year, so February 29 passes in 2024 and
  // fails in 2023. Hour 24 and second 60 are refused.
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"2024-05-01T13:07:09", R"(parsing time "2024-05-01T13:07:09)" + as + R"(T13:07:09" as " ")"},
      {"24-05-01 13:07:09",
       R"(parsing time "24-05-01 13:07:09)" + as + R"(24-05-01 13:07:09" as "2006")"},
      {"2024-5-01 13:07:09",
       R"(parsing time "2024-5-01 13:07:09)" + as + R"(5-01 13:07:09" as "01")"},
      {"2024-05-01 1:07:09", R"(parsing time "2024-05-01 1:07:09)" + as + R"(1:07:09" as "15")"},
      {"2024/05/01 13:07:09",
       R"(parsing time "2024/05/01 13:07:09)" + as + R"(/05/01 13:07:09" as "-")"},
      {"2024-13-01 13:07:09", R"(parsing time "2024-13-01 13:07:09": month out of range)"},
      {"2024-02-30 13:07:09", R"(parsing time "2024-02-30 13:07:09": day out of range)"},
      {"2023-02-29 13:07:09", R"(parsing time "2023-02-29 13:07:09": day out of range)"},
      {"2024-05-00 13:07:09", R"(parsing time "2024-05-00 13:07:09": day out of range)"},
      {"2024-05-01 24:00:00", R"(parsing time "2024-05-01 24:00:00": hour out of range)"},
      {"2024-05-01 13:60:00", R"(parsing time "2024-05-01 13:60:00": minute out of range)"},
      {"2024-05-01 13:07:60", R"(parsing time "2024-05-01 13:07:60": second out of range)"},
      {"2024-05-01 13:07:09.5", R"(parsing time "2024-05-01 13:07:09.5": extra text: ".5")"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_datetime_text(c.text).error(), c.want) << c.text;
}

}  // namespace
}  // namespace vantro::server::binding
