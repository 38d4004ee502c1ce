// URL-encoded name=value text: a raw query string or an application/x-www-form-urlencoded body.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vantro {

// Values by name, each name with its values in the order they came.
using FormValues = std::map<std::string, std::vector<std::string>, std::less<>>;

// Appends the name=value pairs of `text` to `values`, percent-decoded, with "+" read as a
// blank. A pair with a malformed escape is left out; the first such failure, reading
// `invalid URL escape "%zz"`, is returned after every other pair has been added.
std::expected<void, std::string> read_urlencoded(std::string_view text, FormValues& values);

}  // namespace vantro
