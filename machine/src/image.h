// The image file as one process has it mapped: the board every part of the machine sits on,
// and the few things all of them use on it (the futex words, the locks, atomic access). Each
// part keeps a reference to the board and looks its fields up on every call: a power-off may
// point the board at other pages.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "state.h"

namespace machine {

struct Image {
  uint8_t* base = nullptr;  // the whole file
  Machine::State* st = nullptr;
  uint8_t* mem = nullptr;     // 1 MiB real-mode image
  uint8_t* planes = nullptr;  // 4 x 64 KB
  bool unmapped = false;      // powered off by the owner: base now holds private blank pages

  void point_at(uint8_t* file);  // base and the views into it
  bool powered() const;
};

template <typename T>
std::atomic_ref<T> at(T& v) {
  return std::atomic_ref<T>(v);
}

// Futex helpers on words of the shared image (never process-private: other processes wait too).
bool futex_wait(uint32_t* word, uint32_t expected, long timeout_ms);
void futex_wake(uint32_t* word);

// Sleeps on a futex word of the image until it moves from seen, the machine powers off or the
// timeout (kForever: none) passes. True when the word moved.
bool wait_word(const Image& image, uint32_t* word, uint32_t seen,
               std::chrono::milliseconds timeout);
// Counts an event on a futex word and wakes its waiters.
void bump(uint32_t& word);

// Sets up a lock of a fresh image (or of the blank pages of one powered off).
void init_lock(ImageLock& l);
// Takes the lock, again in a thread that holds it; from a holder that died it is taken over.
// holder gets the taker's thread id while the lock is held, for anyone who looks.
void lock_image(ImageLock& l, uint32_t& holder);
void unlock_image(ImageLock& l, uint32_t& holder);

class WordLock {
 public:
  WordLock(ImageLock& l, uint32_t& holder) : l_(l), holder_(holder) { lock_image(l_, holder_); }
  ~WordLock() { unlock_image(l_, holder_); }
  WordLock(const WordLock&) = delete;
  WordLock& operator=(const WordLock&) = delete;

 private:
  ImageLock& l_;
  uint32_t& holder_;
};

}  // namespace machine
