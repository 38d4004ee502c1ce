/*
 * Checks the rules that a describe overload attaches to struct members, by running validate on
 * values that break them. The main struct passes as constructed; a case changes it and compares
 * the result with the expected lines. The smaller structs cover optional members and records
 * inside records. A field reports only its first failing rule, and the lines follow the order of
 * the description.
 */
#include "server/binding/validate.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "json/value_types.hpp"

namespace vantro::server::binding {
namespace {

namespace json = vantro::json;

// The defaults satisfy each rule below, so a case that changes one member can fail on that member
// alone. A new default has to keep this. Raw starts at its limit: "[1, 2]" is six bytes, but five
// without the space, and max is 5.
struct Rules {
  std::string Text = "abc";
  std::int32_t Number = 5;
  std::uint64_t Id = 1;
  std::optional<std::int64_t> Maybe = 0;
  std::int64_t Low = 1;
  std::int64_t High = 2;
  Time Start = from_unix_seconds(100);
  Time Stop = from_unix_seconds(200);
  std::string Word = "b";
  std::vector<int> List = {1};
  std::string Name = "名字";
  json::RawJson Raw{"[1, 2]"};
};
// The order inside a binding decides which tag is reported: an empty Text breaks required, min and
// len, and only required is named. Low has no rule of its own and serves as the value High is
// compared with.
constexpr auto describe(json::Type<Rules>) {
  return json::record("Rules", json::field("Text", &Rules::Text).binding("required,min=2,len=3"),
                      json::field("Number", &Rules::Number).binding("required,gt=0,oneof=1 5 9"),
                      json::field("Id", &Rules::Id).binding("min=1"),
                      json::field("Maybe", &Rules::Maybe).binding("required,oneof=0 1"),
                      json::field("Low", &Rules::Low),
                      json::field("High", &Rules::High).binding("gtfield=Low"),
                      json::field("Start", &Rules::Start).binding("required"),
                      json::field("Stop", &Rules::Stop).binding("required,gtfield=Start"),
                      json::field("Word", &Rules::Word).binding("oneof=a b"),
                      json::field("List", &Rules::List).binding("min=1,max=2"),
                      json::field("Name", &Rules::Name).binding("max=2"),
                      json::field("Raw", &Rules::Raw).binding("max=5"));
}

std::string failure(const Rules& rules) {
  const auto checked = validate(rules);
  return checked ? "ok" : checked.error();
}

// Builds the expected line for one field without a line break at the end, so a caller expecting
// several failures joins them with "\n" itself.
std::string line(std::string_view field, std::string_view tag) {
  return "Key: 'Rules." + std::string(field) + "' Error:Field validation for '" +
         std::string(field) + "' failed on the '" + std::string(tag) + "' tag";
}

TEST(Validate, EachRuleOnEachKind) {
  // The changes are lambdas without captures, which convert to the plain function pointer. High
  // has to exceed Low, so 1 against 1 fails. A zero Stop is also not after Start, but required
  // comes first and is the tag named. In Raw, a space inside a string counts, which makes ["a "]
  // six bytes, and an escaped quote does not end the string.
  const struct {
    void (*change)(Rules&);
    std::string want;
  } cases[] = {
      {[](Rules&) {}, "ok"},
      {[](Rules& r) { r.Text = ""; }, line("Text", "required")},
      {[](Rules& r) { r.Text = "a"; }, line("Text", "min")},
      {[](Rules& r) { r.Text = "abcd"; }, line("Text", "len")},
      {[](Rules& r) { r.Text = "中文字"; }, "ok"},  // three code points, nine bytes
      {[](Rules& r) { r.Number = 0; }, line("Number", "required")},
      {[](Rules& r) { r.Number = -1; }, line("Number", "gt")},
      {[](Rules& r) { r.Number = 4; }, line("Number", "oneof")},
      {[](Rules& r) { r.Number = 9; }, "ok"},
      {[](Rules& r) { r.Id = 0; }, line("Id", "min")},
      {[](Rules& r) { r.Maybe.reset(); }, line("Maybe", "required")},
      {[](Rules& r) { r.Maybe = 2; }, line("Maybe", "oneof")},
      {[](Rules& r) { r.High = 1; }, line("High", "gtfield")},
      {[](Rules& r) { r.High = 0; }, line("High", "gtfield")},
      {[](Rules& r) { r.Stop = r.Start; }, line("Stop", "gtfield")},
      {[](Rules& r) { r.Start = kZeroTime; }, line("Start", "required")},
      {[](Rules& r) { r.Stop = kZeroTime; }, line("Stop", "required")},
      {[](Rules& r) { r.Word = "c"; }, line("Word", "oneof")},
      {[](Rules& r) { r.List.clear(); }, line("List", "min")},
      {[](Rules& r) { r.List.assign(3, 1); }, line("List", "max")},
      {[](Rules& r) { r.Name = "名字长"; }, line("Name", "max")},  // three code points
      {[](Rules& r) { r.Name = ""; }, "ok"},
      // A raw JSON text counts its bytes without insignificant whitespace.
      {[](Rules& r) { r.Raw.text = "[ 1 ,\r\n\t2 ]"; }, "ok"},
      {[](Rules& r) { r.Raw.text = "[1,22]"; }, line("Raw", "max")},
      {[](Rules& r) { r.Raw.text = R"(["a "])"; }, line("Raw", "max")},
      {[](Rules& r) { r.Raw.text = R"("\"")"; }, "ok"},
      {[](Rules& r) { r.Raw.text = ""; }, "ok"},
  };
  for (const auto& c : cases) {
    // A new object for each case, so that changes do not add up.
    Rules rules;
    c.change(rules);
    EXPECT_EQ(failure(rules), c.want);
  }
}

TEST(Validate, OneLinePerFailingFieldInDeclarationOrder) {
  // The members are changed in a different order from their description, to show that the order of
  // the lines comes from the description.
  Rules rules;
  rules.Stop = rules.Start;
  rules.Text = "";
  rules.Number = 4;
  EXPECT_EQ(failure(rules), line("Text", "required") + "\n" + line("Number", "oneof") + "\n" +
                                line("Stop", "gtfield"));
}

struct ListParam {
  std::optional<std::int32_t> RoleId;
};
constexpr auto describe(json::Type<ListParam>) {
  return json::record("ListParam", json::field("RoleId", &ListParam::RoleId).binding("min=0"));
}

// An absent optional has no value to compare, so it fails even a rule like min=0 that each value
// from 0 up passes. That makes the member mandatory without a required rule.
TEST(Validate, AbsentOptionalFailsItsFirstRulePresentOneIsTestedByValue) {
  EXPECT_EQ(validate(ListParam{}).error(),
            "Key: 'ListParam.RoleId' Error:Field validation for 'RoleId' failed on the 'min' tag");
  EXPECT_TRUE(validate(ListParam{0}));
  EXPECT_TRUE(validate(ListParam{7}));
  EXPECT_FALSE(validate(ListParam{-1}));
}

struct Inner {
  std::uint64_t ID = 0;
};
constexpr auto describe(json::Type<Inner>) {
  return json::record("Inner", json::field("ID", &Inner::ID).binding("min=1"));
}

struct Outer {
  Inner Base;
  Inner Info;
  std::string Name;
};
// Base is embedded under the name Inner, and that name, not Base, appears in the error path. Info
// is an ordinary field and appears under its own name.
constexpr auto describe(json::Type<Outer>) {
  return json::record("Outer", json::embed("Inner", &Outer::Base),
                      json::field("Info", &Outer::Info),
                      json::field("Name", &Outer::Name).binding("required"));
}

TEST(Validate, NestedAndEmbeddedRecordsAreCheckedInPlace) {
  // Info has no binding of its own, yet the rule on its ID still runs: validate goes into nested
  // records by itself. The path grows by one name per level, while the quoted field name stays the
  // innermost one.
  EXPECT_EQ(validate(Outer{}).error(),
            "Key: 'Outer.Inner.ID' Error:Field validation for 'ID' failed on the 'min' tag\n"
            "Key: 'Outer.Info.ID' Error:Field validation for 'ID' failed on the 'min' tag\n"
            "Key: 'Outer.Name' Error:Field validation for 'Name' failed on the 'required' tag");
  EXPECT_TRUE(validate(Outer{{1}, {2}, "x"}));
}

}  // namespace
}  // namespace vantro::server::binding
