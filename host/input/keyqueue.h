// Keys typed ahead of the PC: what the live keyboard (the terminal, a browser) typed and the
// BIOS buffer, which holds 15 keys, has no room for yet. Pure: the session feeds it into the
// buffer as programs drain it.
#pragma once

#include <cstddef>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "keys.h"

namespace host {

// 64 KB of pasted text, one key a character.
inline constexpr size_t kTypeAheadKeys = 65536;

class KeyQueue {
 public:
  explicit KeyQueue(size_t capacity = kTypeAheadKeys) : capacity_(capacity) {}

  // A burst (one paste, one read of the terminal) goes in whole or not at all: the head of a
  // paste cut short can be a command that runs, and runs differently from the one pasted.
  // False, with nothing added, when the keys do not all fit.
  bool push(std::span<const KeyPair> keys);
  const KeyPair& front() const { return keys_.front(); }
  void pop() { keys_.pop_front(); }
  size_t size() const { return keys_.size(); }
  bool empty() const { return keys_.empty(); }
  size_t capacity() const { return capacity_; }

 private:
  std::deque<KeyPair> keys_;
  size_t capacity_;
};

// What the host says when a burst of n keys did not fit while waiting keys already wait.
std::string type_ahead_full(size_t n, size_t waiting, size_t capacity = kTypeAheadKeys);

}  // namespace host
