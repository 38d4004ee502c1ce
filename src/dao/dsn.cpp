/*
 * Splits a DSN into its fields and prints it back without the password. parse_dsn cuts from the
 * outside in: database and parameters come off the end, credentials off the front, and
 * parse_address checks the network and address left between them. Parameters are kept both as
 * pairs and as raw text, which redacted() appends. A failure returns a message and drops the
 * partly filled Dsn.
 */
#include "dao/dsn.hpp"

#include <fmt/format.h>

#include <charconv>

namespace vantro::dao {

namespace {

std::expected<void, std::string> parse_address(std::string_view protocol, std::string_view address,
                                               Dsn& dsn) {
  dsn.protocol = protocol;
  if (protocol == "unix") {
    if (address.empty()) return std::unexpected("unix socket path missing");
    dsn.socket = address;
    return {};
  }
  // Without an "@" the text read as the network may be user:password: never echo it.
  if (protocol != "tcp") return std::unexpected("unknown network: expected tcp or unix");
  if (address.empty()) address = "127.0.0.1:3306";
  const auto colon = address.rfind(':');
  const auto bracket = address.rfind(']');
  // A colon before the closing bracket belongs to an IPv6 address: "[::1]" keeps the default port,
  // while "[::1]:3307" has its last colon after the bracket and gives port 3307.
  if (colon == std::string_view::npos || (bracket != std::string_view::npos && colon < bracket)) {
    dsn.host = address;
  } else {
    dsn.host = address.substr(0, colon);
    const std::string_view port = address.substr(colon + 1);
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), dsn.port);
    // from_chars stops at the first character that is not a digit, so the end check is what
    // refuses "33x"; an empty port fails through ec.
    if (ec != std::errc{} || end != port.data() + port.size() || dsn.port == 0 ||
        dsn.port > 65535) {
      return std::unexpected(fmt::format("invalid port in address {}", address));
    }
  }
  // The host is stored bare; redacted() puts the brackets back when it holds a colon.
  if (dsn.host.size() >= 2 && dsn.host.front() == '[' && dsn.host.back() == ']') {
    dsn.host = dsn.host.substr(1, dsn.host.size() - 2);
  }
  return {};
}

void parse_params(std::string_view text, Dsn& dsn) {
  dsn.raw_params = text;
  while (!text.empty()) {
    const auto amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    // Skips the gaps left by doubled or trailing ampersands: "a=1&&b" gives (a, 1) and (b, empty).
    // Repeated keys are all kept, in order.
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    std::string key{pair.substr(0, eq)};
    std::string value{eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1)};
    dsn.params.emplace_back(std::move(key), std::move(value));
  }
}

}  // namespace

std::expected<Dsn, std::string> parse_dsn(std::string_view text) {
  Dsn dsn;
  // Searching from the end lets a socket path hold slashes: "@unix(/tmp/db.sock)/shop" splits
  // before "shop".
  const auto slash = text.rfind('/');
  if (slash == std::string_view::npos)
    return std::unexpected("invalid DSN: missing the slash before the database name");
  std::string_view head = text.substr(0, slash);
  std::string_view tail = text.substr(slash + 1);

  // Everything before the last "@" is the user and password (the password may hold "@").
  if (const auto at = head.rfind('@'); at != std::string_view::npos) {
    const std::string_view credentials = head.substr(0, at);
    // The first colon ends the user, so the password may hold more: "app:a:b" is user "app" with
    // password "a:b".
    const auto colon = credentials.find(':');
    dsn.user = credentials.substr(0, colon);
    if (colon != std::string_view::npos) dsn.password = credentials.substr(colon + 1);
    head = head.substr(at + 1);
  }
  std::string_view protocol = head;
  std::string_view address;
  if (const auto open = head.find('('); open != std::string_view::npos) {
    if (head.back() != ')')
      return std::unexpected("invalid DSN: network address not terminated (missing closing brace)");
    protocol = head.substr(0, open);
    // The 2 stands for both parentheses: "tcp(db:3306)" has 12 characters with the opening one at
    // 3, so 12 - 3 - 2 = 7 are taken, "db:3306".
    address = head.substr(open + 1, head.size() - open - 2);
  }
  if (protocol.empty()) protocol = "tcp";
  if (auto ok = parse_address(protocol, address, dsn); !ok) return std::unexpected(ok.error());

  const auto question = tail.find('?');
  dsn.database = tail.substr(0, question);
  if (question != std::string_view::npos) parse_params(tail.substr(question + 1), dsn);
  return dsn;
}

std::string Dsn::redacted() const {
  const std::string address =
      protocol == "unix" ? socket
                         : (host.find(':') != std::string::npos ? fmt::format("[{}]:{}", host, port)
                                                                : fmt::format("{}:{}", host, port));
  std::string out = fmt::format("{}@{}({})/{}", user, protocol, address, database);
  if (!raw_params.empty()) out += "?" + raw_params;
  return out;
}

}  // namespace vantro::dao
