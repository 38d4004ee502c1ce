// The query and URL-encoded form reader: a POST with a form body through Context::form, then
// the binding of the query and the form into the records of the history and list handlers
// (numbers and times from text).
// Input: the raw query on the first line, the body after it.
// Property: what is read, written again with every byte escaped, reads back the same.
#include <cstdint>
#include <string>

#include "server/binding/bind_form.hpp"
#include "server/chat_record/chat_record.hpp"
#include "server/post/post.hpp"
#include "support/input.hpp"
#include "support/percent_escaped.hpp"
#include "support/property.hpp"
#include "support/request_reading.hpp"

namespace {

namespace http = vantro::http;
namespace binding = vantro::server::binding;
using vantro::fuzz::percent_escaped;
using vantro::fuzz::require;

std::string encoded(const vantro::FormValues& values) {
  std::string out;
  for (const auto& [name, list] : values) {
    for (const std::string& value : list) {
      if (!out.empty()) out += '&';
      out += percent_escaped(name) + "=" + percent_escaped(value);
    }
  }
  return out;
}

// Names that decode to the empty text are kept; a pair without a name is read under "".
void check_round_trip(const vantro::FormValues& values) {
  vantro::FormValues again;
  require(vantro::read_urlencoded(encoded(values), again).has_value(),
          "escaped values read without failure");
  require(again == values, "escaped values read back the same");
}

void bind_records(std::string_view raw_query, const vantro::FormValues& body_values) {
  vantro::server::chatrecord::HistoryRequest history;
  if (binding::bind_form(raw_query, body_values, history)) {
    require(history.RoleId > 0 && history.StopTime > history.StartTime,
            "a bound history request passed its rules");
  }
  vantro::server::post::ListParam list;
  if (binding::bind_query(raw_query, list)) {
    require(!list.RoleId || *list.RoleId >= 0, "a bound list query passed its rules");
  }
}

std::string form_request(std::string_view raw_query, std::string_view body) {
  std::string request = "POST /api/chat_records/history?";
  request.append(raw_query).append(" HTTP/1.1\r\nHost: x\r\n");
  request.append("Content-Type: application/x-www-form-urlencoded\r\nContent-Length: ");
  request.append(std::to_string(body.size())).append("\r\n\r\n").append(body);
  return request;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest = vantro::fuzz::as_text(data, size);
  const std::string_view raw_query = vantro::fuzz::take_line(rest);
  auto context =
      vantro::fuzz::read_request({form_request(raw_query, rest)}, vantro::fuzz::BodyStore::memory);
  if (!context) return 0;
  const auto form = context->form();
  if (form) check_round_trip((*form)->values);
  vantro::FormValues query;
  (void)vantro::read_urlencoded(context->raw_query(), query);
  check_round_trip(query);
  bind_records(context->raw_query(), form ? (*form)->values : vantro::FormValues{});
  return 0;
}
