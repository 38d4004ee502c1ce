// Taking secrets out of texts that may quote a request to the platform (an address, a body)
// before they reach a log line or a reply.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace vantro::server::platform {

// `text` without each of `secrets`, as written or percent-encoded, and without whatever
// follows each of `keys` (such as "secret=") up to the next "&", quote or blank: for texts
// that may quote a secret cut short. An empty secret takes nothing out.
std::string without_secrets(std::string text, std::initializer_list<std::string_view> secrets,
                            std::initializer_list<std::string_view> keys);

}  // namespace vantro::server::platform
