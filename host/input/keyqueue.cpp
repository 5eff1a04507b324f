/*
 * Admits a burst of typed-ahead keys whole or refuses it, and words the refusal for the user.
 */
#include "keyqueue.h"

namespace host {

bool KeyQueue::push(std::span<const KeyPair> keys) {
  // push alone adds keys, so size never passes capacity and this subtraction cannot wrap.
  if (keys.size() > capacity_ - keys_.size()) return false;
  keys_.insert(keys_.end(), keys.begin(), keys.end());
  return true;
}

std::string type_ahead_full(size_t n, size_t waiting, size_t capacity) {
  return "Not typed: " + std::to_string(n) + (n == 1 ? " key" : " keys") + ". At most " +
         std::to_string(capacity) + " keys wait for the PC, and " + std::to_string(waiting) +
         (waiting == 1 ? " does" : " do") + " now.";
}

}  // namespace host
