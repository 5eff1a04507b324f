// What one process keeps about the machine it has mapped.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "search.h"
#include "state.h"

namespace machine {

struct Machine::Impl {
  std::string dir;
  bool owner = false;
  bool unmapped = false;  // powered off by the owner: base now holds private blank pages
  uint8_t* base = nullptr;  // the whole file
  State* st = nullptr;
  uint8_t* mem = nullptr;     // 1 MiB real-mode image
  uint8_t* planes = nullptr;  // 4 x 64 KB
  mutable std::atomic<bool> dirty{false};
  SearchTable searches;

  ~Impl();
  void point_at(uint8_t* file);  // base and the views into it
  static uint8_t* off_image();
};

// Futex helpers on words of the shared image (never process-private: other processes wait too).
bool futex_wait(uint32_t* word, uint32_t expected, long timeout_ms);
void futex_wake(uint32_t* word);

// A lock word holding the id of the thread inside; a holder that died is replaced.
void lock_word(uint32_t* word);
void unlock_word(uint32_t* word);

class WordLock {
 public:
  explicit WordLock(uint32_t* w) : w_(w) { lock_word(w_); }
  ~WordLock() { unlock_word(w_); }
  WordLock(const WordLock&) = delete;
  WordLock& operator=(const WordLock&) = delete;

 private:
  uint32_t* w_;
};
bool pid_alive(int pid);
// True when the process has PCMACHINE=dir in its environment (or when that cannot be read).
bool pid_of_machine(int pid, const std::string& dir);
void remove_tree(const std::string& path);
// Lays out the DOS memory arena over conventional memory: one free block up to memory_kb.
void arena_init(uint8_t* mem, uint16_t memory_kb);

}  // namespace machine
