// The BIOS keyboard buffer and the waits for keys.
#include "machine/machine.h"

#include <chrono>

#include "impl.h"
#include "machine/memory.h"
#include "machine/video.h"
#include "state.h"

namespace machine {

// ---------------------------------------------------------------- keyboard

namespace {
constexpr uint16_t next_slot(uint16_t p) {
  p = static_cast<uint16_t>(p + 2);
  return p >= bda::kKbdBufferEnd ? bda::kKbdBuffer : p;
}
constexpr bool slot_ok(uint16_t p) {
  return p >= bda::kKbdBuffer && p < bda::kKbdBufferEnd && (p & 1) == 0;
}
}  // namespace

bool Machine::key_push(uint8_t ascii, uint8_t scan) {
  State& s = *impl_->image.st;
  bool ok = false;
  {
    InterruptsOff lock(*this);
    auto head_ref =
        at(*reinterpret_cast<uint16_t*>(impl_->image.mem + linear(kBiosDataSeg, bda::kKbdHead)));
    auto tail_ref =
        at(*reinterpret_cast<uint16_t*>(impl_->image.mem + linear(kBiosDataSeg, bda::kKbdTail)));
    uint16_t head = head_ref.load();
    uint16_t tail = tail_ref.load();
    if (!slot_ok(head) || !slot_ok(tail)) {  // a program scribbled over the pointers: start empty
      head = tail = bda::kKbdBuffer;
      head_ref.store(head);
      tail_ref.store(tail);
    }
    const uint16_t nt = next_slot(tail);
    if (nt != head) {
      impl_->image.mem[linear(kBiosDataSeg, tail)] = ascii;
      impl_->image.mem[linear(kBiosDataSeg, static_cast<uint16_t>(tail + 1))] = scan;
      tail_ref.store(nt);
      ok = true;
    }
  }
  if (!ok) {
    video().beep();
    return false;
  }
  bump(s.kbd_seq);
  return true;
}

bool Machine::key_pop(uint8_t& ascii, uint8_t& scan) {
  State& s = *impl_->image.st;
  auto head_ref =
      at(*reinterpret_cast<uint16_t*>(impl_->image.mem + linear(kBiosDataSeg, bda::kKbdHead)));
  auto tail_ref =
      at(*reinterpret_cast<uint16_t*>(impl_->image.mem + linear(kBiosDataSeg, bda::kKbdTail)));
  const uint16_t head = head_ref.load();
  const uint16_t tail = tail_ref.load();
  if (!slot_ok(head) || !slot_ok(tail) || head == tail) return false;
  // Clear the flag first: the buffer may look empty below, but this program is busy now.
  at(s.kbd_waiting).store(0);
  ascii = impl_->image.mem[linear(kBiosDataSeg, head)];
  scan = impl_->image.mem[linear(kBiosDataSeg, static_cast<uint16_t>(head + 1))];
  head_ref.store(next_slot(head));
  bump(s.kbd_seq);
  return true;
}

int Machine::keys_waiting() const {
  const uint16_t head =
      at(*reinterpret_cast<uint16_t*>(impl_->image.mem + linear(kBiosDataSeg, bda::kKbdHead)))
          .load();
  const uint16_t tail =
      at(*reinterpret_cast<uint16_t*>(impl_->image.mem + linear(kBiosDataSeg, bda::kKbdTail)))
          .load();
  if (!slot_ok(head) || !slot_ok(tail)) return 0;
  return ((tail - head + 32) % 32) / 2;
}

bool Machine::wait_key(std::chrono::milliseconds timeout) {
  if (keys_waiting() > 0 || mouse_pending()) return true;
  if (!powered()) return false;
  State& s = *impl_->image.st;
  // Read first: whatever moves the count after this (a key, a wake-up) ends the wait, even
  // when it comes before the sleep.
  uint32_t seen = at(s.kbd_seq).load();
  // Only the start of a wait is news (the program's drawing is done): the monitor shows the
  // frame and the host may type. A program that asks again while it waits changes nothing.
  const bool started = at(s.kbd_waiting).exchange(1) == 0;
  if (started) memory().mark_changed();
  memory().touch();
  if (started) {
    if (at(s.kbd_seq).fetch_add(1) == seen) ++seen;  // its own news does not end the wait
    futex_wake(&s.kbd_seq);
  }
  if (keys_waiting() == 0 && !mouse_pending()) wait_word(impl_->image, &s.kbd_seq, seen, timeout);
  return (keys_waiting() > 0 || mouse_pending()) && powered();
}

// The buffer before the flag: key_pop clears the flag before it empties the buffer, so an
// empty buffer followed by a set flag is a program that waits, never one that has just taken
// its key (read the other way round, a reader held up between the two reads saw that).
bool Machine::waiting_for_key() const {
  if (keys_waiting() != 0 || mouse_pending()) return false;
  return at(impl_->image.st->kbd_waiting).load() != 0;
}

void Machine::clear_waiting() { at(impl_->image.st->kbd_waiting).store(0); }

uint32_t Machine::keyboard_events() const { return at(impl_->image.st->kbd_seq).load(); }

bool Machine::wait_keyboard(uint32_t seen, std::chrono::milliseconds timeout) const {
  return wait_word(impl_->image, &impl_->image.st->kbd_seq, seen, timeout);
}

void Machine::wake_key_waiters() {
  if (!impl_->image.unmapped) bump(impl_->image.st->kbd_seq);
}

Machine::InterruptsOff::InterruptsOff(Machine& m) : m_(m) {
  lock_image(m_.impl_->image.st->interrupts, m_.impl_->image.st->int_lock);
}
Machine::InterruptsOff::~InterruptsOff() {
  unlock_image(m_.impl_->image.st->interrupts, m_.impl_->image.st->int_lock);
}

}  // namespace machine

namespace machine {

uint8_t Machine::shift_flags() const { return memory().peek(kBiosDataSeg, bda::kShiftFlags); }
void Machine::set_shift_flags(uint8_t flags) {
  memory().poke(kBiosDataSeg, bda::kShiftFlags, flags);
}

}  // namespace machine
