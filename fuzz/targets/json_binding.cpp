// The JSON binding of request bodies (ShouldBindJSON): the body read into the request records
// of the login, chat upload, post upload (a raw JSON field), role and device handlers, and a
// record with every other kind of member the reader knows, then validated.
// Property: a record that binds, written as JSON and bound again, writes the same JSON.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/writer.hpp"
#include "server/binding/bind_json.hpp"
#include "server/bluetooth/bluetooth.hpp"
#include "server/chat_record/chat_record.hpp"
#include "server/post/post.hpp"
#include "server/role/role.hpp"
#include "server/wx/login.hpp"
#include "support/input.hpp"
#include "support/property.hpp"

namespace vantro::fuzz {

// The member kinds no request record of the handlers has: lists, nested and optional
// records, flags, fractions, the widest integers, raw JSON in a list.
struct Inner {
  std::optional<std::string> Note;
  std::vector<std::uint8_t> Bytes;
  json::RawJson Raw;
};

constexpr auto describe(json::Type<Inner>) {
  return json::record("Inner", json::field("Note", &Inner::Note).json("note"),
                      json::field("Bytes", &Inner::Bytes).json("bytes"),
                      json::field("Raw", &Inner::Raw).json("raw"));
}

struct Probe {
  bool Flag = false;
  double Ratio = 0;
  std::uint64_t Big = 0;
  std::int16_t Small = 0;
  std::vector<std::int32_t> Ids;
  std::optional<Inner> Child;
  std::vector<Inner> Children;
  std::vector<json::RawJson> Raws;
};

constexpr auto describe(json::Type<Probe>) {
  return json::record("Probe", json::field("Flag", &Probe::Flag).json("flag"),
                      json::field("Ratio", &Probe::Ratio).json("ratio"),
                      json::field("Big", &Probe::Big).json("big"),
                      json::field("Small", &Probe::Small).json("small"),
                      json::field("Ids", &Probe::Ids).json("ids"),
                      json::field("Child", &Probe::Child).json("child"),
                      json::field("Children", &Probe::Children).json("children"),
                      json::field("Raws", &Probe::Raws).json("raws"));
}

template <class Record>
void bind_and_check(std::string_view body) {
  Record record;
  if (!server::binding::bind_json(body, record)) return;
  const auto written = json::encode(record);
  require(written.has_value(), "a bound record can be written");
  Record again;
  require(server::binding::bind_json(*written, again).has_value(), "a written record binds again");
  require(json::encode(again) == written, "a record bound again writes the same");
}

}  // namespace vantro::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace server = vantro::server;
  const std::string_view body = vantro::fuzz::as_text(data, size);
  using vantro::fuzz::bind_and_check;
  bind_and_check<server::wx::LoginRequest>(body);
  bind_and_check<server::chatrecord::UploadRequest>(body);
  bind_and_check<server::post::UploadRequest>(body);
  bind_and_check<server::role::CreateRequest>(body);
  bind_and_check<server::bluetooth::CreateRequest>(body);
  bind_and_check<vantro::fuzz::Probe>(body);
  return 0;
}
