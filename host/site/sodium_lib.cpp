/*
 * Loads libsodium at run time, fills a table of function pointers from it and runs its initializer
 * before handing the table out, so that callers reach those functions only in a started library.
 */
#include "sodium_lib.h"

#include <string>

namespace site {

const Sodium* sodium() {
  // A failure is kept too: later calls get the same nullptr without another try.
  static const Sodium* const kReady = [] {
    static const machine::Loaded<Sodium> kLib("libsodium.so.23", [](auto& lib, Sodium& t) {
      return PCSUITE_LIBRARY_BIND(lib, t, sodium_init) &&
             PCSUITE_LIBRARY_BIND(lib, t, randombytes_buf) &&
             PCSUITE_LIBRARY_BIND(lib, t, sodium_bin2hex) &&
             PCSUITE_LIBRARY_BIND(lib, t, crypto_generichash) &&
             PCSUITE_LIBRARY_BIND(lib, t, crypto_pwhash_str_alg) &&
             PCSUITE_LIBRARY_BIND(lib, t, crypto_pwhash_str_verify) &&
             PCSUITE_LIBRARY_BIND(lib, t, crypto_pwhash_str_needs_rehash);
    });
    std::string error;
    const Sodium* s = kLib.get(error);
    // sodium_init gives 1 when the library was already started, so only a negative result is a
    // failure.
    return s != nullptr && s->sodium_init() >= 0 ? s : nullptr;
  }();
  return kReady;
}

}  // namespace site
