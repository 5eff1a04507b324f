// The machine's keyboard: the BIOS keyboard buffer and shift flags, the waits for a key, and the
// interrupt lock the buffer is rewritten under. A program reaches it as Machine::keyboard().
#pragma once

#include <chrono>
#include <cstdint>

#include "machine/wait.h"

namespace machine {

struct Config;
struct Image;
class Memory;
class Video;

// Its state is the BIOS data area's keyboard fields (0040:0017 to 0040:003D) and, in the
// image's header, the keyboard sequence, the waiting flag and the interrupt lock.
class Keyboard {
 public:
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  uint8_t shift_flags() const;          // int 16h function 02h
  void set_shift_flags(uint8_t flags);  // the keyboard's lock keys (monitor side)
  // A machine booted ahead of its run (the host's spare) is given that run's lock keys, as a
  // boot from cfg would set them; the other shift flags stay as they are.
  void take_locks(const Config& cfg);

  // The BIOS keyboard buffer (0040:001E..003D, at most 15 keys).
  bool push(uint8_t ascii, uint8_t scan);  // false (and a beep) when full
  bool pop(uint8_t& ascii, uint8_t& scan);
  int keys_waiting() const;
  // Waits for a key to be in the buffer, marking the machine as "a program is waiting for a
  // key" while the buffer is empty; the first call of a wait publishes the screen and wakes the
  // monitor, later ones publish only what was written since. Returns true when a key is there
  // or a report of the device beside it waits (the mouse's, for the program that owns the
  // mouse: Mouse::pending); false when
  // the machine powers off, when wake_key_waiters() is called, or after timeout (none by
  // default). Nothing else wakes it: a waiting program sleeps.
  bool wait_key(std::chrono::milliseconds timeout = kForever);
  // True while a program waits for a key, the buffer is empty and no report of the device
  // beside it waits: the moment a scripted key may be typed.
  bool waiting_for_key() const;
  // The waiting program is busy after all: the monitor, when it has ended; the mouse driver,
  // when the program asks it about a report.
  void clear_waiting();
  // The keyboard's event count: it moves at every key typed or taken, every mouse report,
  // when a program starts waiting for a key, at power-off and at wake_key_waiters(). The host's
  // threads read it before they look at what they wait for, then sleep until it moves
  // (wait_events), so an event between the look and the sleep is never missed.
  uint32_t events() const;
  bool wait_events(uint32_t seen, std::chrono::milliseconds timeout = kForever) const;
  // Moves the event count and wakes every key wait of the machine at once: a host that stops
  // (the waits return false), a mouse report (they return true for the program owning it).
  void wake_key_waiters();

  // Interrupts off while the whole keyboard buffer is rewritten (STUFFKEY) or the mouse
  // driver's state is read or changed; push takes the same lock. RAII.
  class InterruptsOff {
   public:
    explicit InterruptsOff(const Keyboard& k);
    ~InterruptsOff();
    InterruptsOff(const InterruptsOff&) = delete;
    InterruptsOff& operator=(const InterruptsOff&) = delete;

   private:
    const Keyboard& k_;
  };

  // A device on the keyboard's controller beside it, the mouse: its reports are keyboard
  // events, and a key wait ends at one that waits for the program.
  class Device {
   public:
    virtual bool pending() const = 0;

   protected:
    ~Device() = default;
  };

 private:
  friend class Machine;
  Keyboard(Image& image, Memory& memory, Video& video)
      : image_(image), memory_(memory), video_(video) {}
  void set_up(const Config& cfg);
  static uint8_t lock_flags(const Config& cfg);  // the shift flags' lock bits cfg asks for
  // The interrupt lock, on a fresh image and on the blank pages a power-off leaves in its place.
  void set_up_lock();
  void attach_device(const Device* device) { device_ = device; }
  bool input_waiting() const;  // a key, or a report of the device
  uint16_t* bda_word(uint16_t offset) const;

  Image& image_;
  Memory& memory_;
  Video& video_;
  const Device* device_ = nullptr;
};

}  // namespace machine
