// The BIOS keyboard buffer and the waits for keys.
#include "machine/keyboard.h"

#include <chrono>

#include "image.h"
#include "machine/machine.h"
#include "machine/memory.h"
#include "machine/pc.h"
#include "machine/video.h"

namespace machine {

namespace {
constexpr uint16_t next_slot(uint16_t p) {
  p = static_cast<uint16_t>(p + 2);
  return p >= bda::kKbdBufferEnd ? bda::kKbdBuffer : p;
}
constexpr bool slot_ok(uint16_t p) {
  return p >= bda::kKbdBuffer && p < bda::kKbdBufferEnd && (p & 1) == 0;
}
}  // namespace

uint8_t Keyboard::lock_flags(const Config& cfg) {
  return static_cast<uint8_t>((cfg.caps_lock ? shift::kCapsLock : 0) |
                              (cfg.num_lock ? shift::kNumLock : 0) |
                              (cfg.scroll_lock ? shift::kScrollLock : 0));
}

void Keyboard::set_up(const Config& cfg) {
  memory_.poke(kBiosDataSeg, bda::kShiftFlags, lock_flags(cfg));
  memory_.pokew(kBiosDataSeg, bda::kKbdHead, bda::kKbdBuffer);
  memory_.pokew(kBiosDataSeg, bda::kKbdTail, bda::kKbdBuffer);
  set_up_lock();
}

void Keyboard::set_up_lock() { init_lock(image_.st->interrupts); }

// The head and tail words, which the host and the program read and move at once.
uint16_t* Keyboard::bda_word(uint16_t offset) const {
  return reinterpret_cast<uint16_t*>(image_.mem + linear(kBiosDataSeg, offset));
}

void Keyboard::take_locks(const Config& cfg) {
  constexpr uint8_t kLocks = shift::kCapsLock | shift::kNumLock | shift::kScrollLock;
  set_shift_flags(static_cast<uint8_t>((shift_flags() & ~kLocks) | lock_flags(cfg)));
}

uint8_t Keyboard::shift_flags() const { return memory_.peek(kBiosDataSeg, bda::kShiftFlags); }
void Keyboard::set_shift_flags(uint8_t flags) {
  memory_.poke(kBiosDataSeg, bda::kShiftFlags, flags);
}

bool Keyboard::push(uint8_t ascii, uint8_t scan) {
  bool ok = false;
  {
    InterruptsOff lock(*this);
    auto head_ref = at(*bda_word(bda::kKbdHead));
    auto tail_ref = at(*bda_word(bda::kKbdTail));
    uint16_t head = head_ref.load();
    uint16_t tail = tail_ref.load();
    if (!slot_ok(head) || !slot_ok(tail)) {  // a program scribbled over the pointers: start empty
      head = tail = bda::kKbdBuffer;
      head_ref.store(head);
      tail_ref.store(tail);
    }
    const uint16_t nt = next_slot(tail);
    if (nt != head) {
      image_.mem[linear(kBiosDataSeg, tail)] = ascii;
      image_.mem[linear(kBiosDataSeg, static_cast<uint16_t>(tail + 1))] = scan;
      tail_ref.store(nt);
      ok = true;
    }
  }
  if (!ok) {
    video_.beep();
    return false;
  }
  bump(image_.st->kbd_seq);
  return true;
}

bool Keyboard::pop(uint8_t& ascii, uint8_t& scan) {
  Machine::State& s = *image_.st;
  auto head_ref = at(*bda_word(bda::kKbdHead));
  auto tail_ref = at(*bda_word(bda::kKbdTail));
  const uint16_t head = head_ref.load();
  const uint16_t tail = tail_ref.load();
  if (!slot_ok(head) || !slot_ok(tail) || head == tail) return false;
  // Clear the flag first: the buffer may look empty below, but this program is busy now.
  at(s.kbd_waiting).store(0);
  ascii = image_.mem[linear(kBiosDataSeg, head)];
  scan = image_.mem[linear(kBiosDataSeg, static_cast<uint16_t>(head + 1))];
  head_ref.store(next_slot(head));
  bump(s.kbd_seq);
  return true;
}

int Keyboard::keys_waiting() const {
  const uint16_t head = at(*bda_word(bda::kKbdHead)).load();
  const uint16_t tail = at(*bda_word(bda::kKbdTail)).load();
  if (!slot_ok(head) || !slot_ok(tail)) return 0;
  return ((tail - head + 32) % 32) / 2;
}

bool Keyboard::input_waiting() const {
  return keys_waiting() > 0 || (device_ != nullptr && device_->pending());
}

bool Keyboard::wait_key(std::chrono::milliseconds timeout) {
  if (input_waiting()) return true;
  if (!image_.powered()) return false;
  Machine::State& s = *image_.st;
  // Read first: whatever moves the count after this (a key, a wake-up) ends the wait, even
  // when it comes before the sleep.
  uint32_t seen = at(s.kbd_seq).load();
  // Only the start of a wait is news (the program's drawing is done): the monitor shows the
  // frame and the host may type. A program that asks again while it waits changes nothing.
  const bool started = at(s.kbd_waiting).exchange(1) == 0;
  if (started) memory_.mark_changed();
  memory_.touch();
  if (started) {
    if (at(s.kbd_seq).fetch_add(1) == seen) ++seen;  // its own news does not end the wait
    futex_wake(&s.kbd_seq);
  }
  if (!input_waiting()) wait_word(image_, &s.kbd_seq, seen, timeout);
  return input_waiting() && image_.powered();
}

// The buffer before the flag: pop clears the flag before it empties the buffer, so an empty
// buffer followed by a set flag is a program that waits, never one that has just taken its
// key (read the other way round, a reader held up between the two reads saw that).
bool Keyboard::waiting_for_key() const {
  if (input_waiting()) return false;
  return at(image_.st->kbd_waiting).load() != 0;
}

void Keyboard::clear_waiting() { at(image_.st->kbd_waiting).store(0); }

uint32_t Keyboard::events() const { return at(image_.st->kbd_seq).load(); }

bool Keyboard::wait_events(uint32_t seen, std::chrono::milliseconds timeout) const {
  return wait_word(image_, &image_.st->kbd_seq, seen, timeout);
}

void Keyboard::wake_key_waiters() {
  if (!image_.unmapped) bump(image_.st->kbd_seq);
}

Keyboard::InterruptsOff::InterruptsOff(const Keyboard& k) : k_(k) {
  lock_image(k_.image_.st->interrupts, k_.image_.st->int_lock);
}
Keyboard::InterruptsOff::~InterruptsOff() {
  unlock_image(k_.image_.st->interrupts, k_.image_.st->int_lock);
}

}  // namespace machine
