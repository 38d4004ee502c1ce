#include "http/recovery.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <boost/asio/error.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/context/detail/exception.hpp>
#include <boost/stacktrace.hpp>
#include <system_error>

#include "common/reply_memory.hpp"
#include "common/time.hpp"

namespace vantro::http {

namespace {

// Headers that carry credentials are shown as "*".
bool is_secret_header(std::string_view name) {
  for (std::string_view secret : {"Authorization", "Proxy-Authorization", "Cookie"}) {
    if (boost::beast::iequals(name, secret)) return true;
  }
  return false;
}

std::string dump_request_head(const Context& c) {
  std::string out = fmt::format("{} {} HTTP/{}.{}\r\n", c.method_text(), c.target(),
                                c.request().version() / 10, c.request().version() % 10);
  for (const auto& field : c.request()) {
    const std::string_view value = is_secret_header(field.name_string()) ? "*" : field.value();
    out += fmt::format("{}: {}\r\n", field.name_string(), value);
  }
  return out;
}

std::string local_timestamp() {
  const LocalFields t = to_local(now());
  return fmt::format("{:04}/{:02}/{:02} - {:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour,
                     t.minute, t.second);
}

void write_stderr(const std::string& text) {
  (void)!::write(STDERR_FILENO, text.data(), text.size());
}

bool is_broken_connection(const std::error_code& error) {
  return error == std::errc::broken_pipe || error == std::errc::connection_reset;
}
bool is_broken_connection(const boost::system::error_code& error) {
  return error == boost::asio::error::broken_pipe || error == boost::asio::error::connection_reset;
}

// A peer that went away: there is nobody to answer, so the request ends without one.
void recover_broken_connection(Context& c, std::string_view what) {
  write_stderr(fmt::format("{}\n{}\n", what, dump_request_head(c)));
  c.add_error(std::string(what));
  c.drop_connection();
  c.abort();
}

void recover_crash(Context& c, std::string_view what) {
  write_stderr(fmt::format("[Recovery] {} panic recovered:\n{}\n{}\n{}\n", local_timestamp(),
                           dump_request_head(c), what,
                           boost::stacktrace::to_string(boost::stacktrace::stacktrace())));
  c.abort_with_status(beast_http::status::internal_server_error);
}

// The replies of all connections hold what the budget allows: this one waited for room in
// vain, so it is answered without a body of its own and its connection closed.
void answer_without_reply_room(Context& c) {
  c.response().body().clear();
  c.response().result(beast_http::status::service_unavailable);
  c.response().set(beast_http::field::content_type, kContentTypeText);
  c.response().body().append("503 Service Unavailable");
  c.response().keep_alive(false);
  c.write_header_now();
  c.abort();
}

// Runs `run` and turns what it throws into the 500 answer (or a dropped connection).
void run_recovering(Context& c, const std::function<void()>& run) {
  try {
    run();
  } catch (const boost::context::detail::forced_unwind&) {
    throw;  // a coroutine destroyed while suspended unwinds its stack
  } catch (const NoReplyRoom&) {
    answer_without_reply_room(c);
  } catch (const boost::system::system_error& e) {
    if (is_broken_connection(e.code())) return recover_broken_connection(c, e.what());
    recover_crash(c, e.what());
  } catch (const std::system_error& e) {
    if (is_broken_connection(e.code())) return recover_broken_connection(c, e.what());
    recover_crash(c, e.what());
  } catch (const std::exception& e) {
    recover_crash(c, e.what());
  } catch (...) {
    recover_crash(c, "unknown exception");
  }
}

}  // namespace

HandlerFunc recovery() {
  return [](Context& c) {
    run_recovering(c, [&c] { c.next(); });
    if (c.handler_held()) c.around_held_handler(run_recovering);
  };
}

}  // namespace vantro::http
