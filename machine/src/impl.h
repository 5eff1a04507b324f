// What one process keeps about the machine it has mapped, and the helpers that the parts of
// Machine (one source file each, over the same image) share.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "machine/machine.h"
#include "search.h"
#include "state.h"

namespace machine {

struct Machine::Impl {
  std::string dir;
  bool owner = false;
  bool unmapped = false;    // powered off by the owner: base now holds private blank pages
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

template <typename T>
std::atomic_ref<T> at(T& v) {
  return std::atomic_ref<T>(v);
}

// The palette the BIOS loads at boot and on every mode set.
constexpr std::array<uint8_t, 16> kDefaultPalette = {0,  1,  2,  3,  4,  5,  20, 7,
                                                     56, 57, 58, 59, 60, 61, 62, 63};

// Futex helpers on words of the shared image (never process-private: other processes wait too).
bool futex_wait(uint32_t* word, uint32_t expected, long timeout_ms);
void futex_wake(uint32_t* word);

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
// A name as a DOS routine takes it: up to its first NUL.
inline std::string_view until_nul(std::string_view s) {
  const size_t z = s.find('\0');
  return z == std::string_view::npos ? s : s.substr(0, z);
}

// A page of an image its file system has no room for ends the program that touches it with
// one line naming the folder (image_fault.cpp); every mapping of an image is watched so.
void watch_image(const void* base, const std::string& parent);
void unwatch_image(const void* base);
std::string image_full_message(const std::string& parent);

bool pid_alive(int pid);
// Sleeps on a futex word of the image until it moves from seen, the machine powers off or the
// timeout (kForever: none) passes. True when the word moved.
bool wait_word(const Machine& m, uint32_t* word, uint32_t seen, std::chrono::milliseconds timeout);
// Counts an event on a futex word and wakes its waiters.
void bump(uint32_t& word);
// True when the process has PCMACHINE=dir in its environment (or when that cannot be read).
bool pid_of_machine(int pid, const std::string& dir);
void remove_tree(const std::string& path);
// Lays out the DOS memory arena over conventional memory: one free block up to memory_kb.
void arena_init(uint8_t* mem, uint16_t memory_kb);

}  // namespace machine
