#include "password.h"

#include "sodium_lib.h"

namespace site {
namespace {

unsigned long long ops(Cost c) {
  return c == Cost::least ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE;
}
size_t memory(Cost c) {
  return c == Cost::least ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE;
}

}  // namespace

bool password_library_ready() { return sodium() != nullptr; }

std::optional<std::string> hash_password(std::string_view password, Cost cost) {
  const Sodium* na = sodium();
  if (na == nullptr) return std::nullopt;
  char out[crypto_pwhash_STRBYTES];
  if (na->crypto_pwhash_str_alg(out, password.data(), password.size(), ops(cost), memory(cost),
                                crypto_pwhash_ALG_ARGON2ID13) != 0)
    return std::nullopt;
  return std::string(out);
}

bool check_password(std::string_view hash, std::string_view password) {
  const Sodium* na = sodium();
  if (na == nullptr || hash.size() >= crypto_pwhash_STRBYTES || hash.substr(0, 10) != "$argon2id$")
    return false;
  // The library reads a NUL-terminated string of at most STRBYTES.
  char h[crypto_pwhash_STRBYTES] = {};
  hash.copy(h, hash.size());
  return na->crypto_pwhash_str_verify(h, password.data(), password.size()) == 0;
}

bool costs_differ(std::string_view hash, Cost cost) {
  const Sodium* na = sodium();
  if (na == nullptr || hash.size() >= crypto_pwhash_STRBYTES) return true;
  char h[crypto_pwhash_STRBYTES] = {};
  hash.copy(h, hash.size());
  return na->crypto_pwhash_str_needs_rehash(h, ops(cost), memory(cost)) != 0;
}

}  // namespace site
