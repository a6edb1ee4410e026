// The random values of the Google sign-in: the PKCE verifier and challenge (S256) and the state.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace tavrilen::app::cloud {

/** `count` bytes from the system's random generator, or "OS Error: {errno}".  [any] */
[[nodiscard]] Result<std::string> random_bytes(std::size_t count);

/** Base64url (A-Z a-z 0-9 - _) without "=" padding.  [any] */
[[nodiscard]] std::string base64url(std::string_view bytes);

/** base64url of the SHA-256 of the verifier's text.  [any] */
[[nodiscard]] std::string s256_challenge(std::string_view verifier);

}  // namespace tavrilen::app::cloud
