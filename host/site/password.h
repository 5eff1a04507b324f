// Passwords as the users file keeps them: Argon2id hashes made and checked by libsodium
// (crypto_pwhash_str), never by a hash of our own. A hash holds its own salt and costs, so a
// file may mix hashes of different costs and each is checked with its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace site {

enum class Cost : uint8_t {
  // libsodium's "interactive" limits: 2 passes over 64 MiB, about a tenth of a second here.
  // What pchost passwd writes: an online login is rate-limited, an offline guess is not.
  interactive,
  // The least libsodium allows, for tests that make many users.
  least,
};

// False when libsodium cannot start (no random source); every other call needs it.
bool password_library_ready();

// A new hash of password with a fresh salt; nothing when the memory it needs is refused.
std::optional<std::string> hash_password(std::string_view password, Cost cost = Cost::interactive);

// Whether password is the one hash was made of. Any hash that is not a well-formed Argon2id
// string (kNoPassword among them) matches nothing.
bool check_password(std::string_view hash, std::string_view password);

// Whether the hash was made with other costs than cost's (a file that predates a change of
// them, or a test's cheap hash): the server says so once at start.
bool costs_differ(std::string_view hash, Cost cost = Cost::interactive);

// The most bytes a password may have: a line of a terminal, and far more than anyone types.
inline constexpr size_t kMaxPassword = 4096;

}  // namespace site
