// libsodium, loaded the first time the site needs it (a password, a login's token): a pchost
// that serves no site never maps it (machine/library.h).
#pragma once

#include <sodium.h>

#include "machine/library.h"

namespace site {

struct Sodium {
  PCSUITE_LIBRARY_FUNCTION(sodium_init);
  PCSUITE_LIBRARY_FUNCTION(randombytes_buf);
  PCSUITE_LIBRARY_FUNCTION(sodium_bin2hex);
  PCSUITE_LIBRARY_FUNCTION(crypto_generichash);
  PCSUITE_LIBRARY_FUNCTION(crypto_pwhash_str_alg);
  PCSUITE_LIBRARY_FUNCTION(crypto_pwhash_str_verify);
  PCSUITE_LIBRARY_FUNCTION(crypto_pwhash_str_needs_rehash);
};

// The library, loaded and started (sodium_init) once; nullptr when it cannot be had, or
// cannot start (no random source).
const Sodium* sodium();

}  // namespace site
