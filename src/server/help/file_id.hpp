// File ids: the download needs no token, so an id must not be guessable.
#pragma once

#include <expected>
#include <string>

namespace vantro::server::help {

// A new random (version 4) UUID from the cryptographic generator, written as 32 lower-case
// hexadecimal digits without hyphens. Fails with the generator's error text when it has no
// randomness to give.
std::expected<std::string, std::string> NewFileId();

}  // namespace vantro::server::help
