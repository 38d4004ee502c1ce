// Boost's assertions stay on in the fuzz build (the release server is built without them),
// and each one that fails is a finding, but for one: Beast 1.81 asserts that the rest of a
// chunked body after its last chunk-size line is at least five bytes, while a sender may
// deliver "0\r\n", "\r" and "\n" one by one. The code after the assertion asks for more
// bytes, as it should (the assertion was corrected in later Beast releases), so that one is
// let through.
#include <boost/assert.hpp>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

bool is_corrected_later(std::string_view expression, std::string_view file) {
  return expression == "n >= 5" && file.ends_with("beast/http/impl/basic_parser.ipp");
}

}  // namespace

namespace boost {

void assertion_failed_msg(char const* expression, char const* message, char const* function,
                          char const* file, long line) {
  if (is_corrected_later(expression, file)) return;
  std::fprintf(stderr, "%s:%ld: %s: assertion failed: %s %s\n", file, line, function, expression,
               message ? message : "");
  std::abort();
}

void assertion_failed(char const* expression, char const* function, char const* file, long line) {
  assertion_failed_msg(expression, nullptr, function, file, line);
}

}  // namespace boost
