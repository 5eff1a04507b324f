// The machine's memory bus: the first MiB of real-mode address space (the interrupt vectors,
// the BIOS data area, conventional memory, the text pages), what the BIOS found at boot
// (int 11h, int 12h), and the change counter that publishes this process's writes to the
// monitor. A program reaches it as Machine::memory().
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "machine/wait.h"

namespace machine {

struct Config;
struct Image;

// Addresses wrap at 1 MiB like an 8086 (linear() of pc.h), so no access leaves the image, and
// a word or block access wraps its offset within the segment. A card with memory of its own
// answers in its window instead (the EGA and VGA planes behind A000h, through the video part).
class Memory {
 public:
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;

  uint8_t peek(uint16_t seg, uint16_t off) const;
  uint16_t peekw(uint16_t seg, uint16_t off) const;  // low byte first
  void poke(uint16_t seg, uint16_t off, uint8_t v);
  void pokew(uint16_t seg, uint16_t off, uint16_t v);
  void read(uint16_t seg, uint16_t off,
            std::span<uint8_t> out) const;  // offset wraps in the segment
  void write(uint16_t seg, uint16_t off, std::span<const uint8_t> in);
  // Raw views for bulk work (no card's window); empty when [linear, linear+len) is past 1 MiB.
  std::span<uint8_t> raw(uint32_t linear, size_t len);
  std::span<const uint8_t> raw(uint32_t linear, size_t len) const;

  // --- interrupt vectors
  void get_vector(uint8_t n, uint16_t& seg, uint16_t& off) const;  // int 21h AH=35h
  void set_vector(uint8_t n, uint16_t seg, uint16_t off);          // int 21h AH=25h

  // --- what the BIOS found at boot
  uint16_t equipment() const;  // int 11h
  uint16_t size_kb() const;    // int 12h: conventional memory

  // --- publishing. Writes through this process (to memory, or to the registers a monitor
  // draws from: ports, palette, the mouse pointer) mark it changed; touch() publishes them.
  // Routines call it when they finish a batch of screen writes; waiting for a key does too.
  void touch();
  void mark_changed();  // a register the monitor draws from changed; touch() publishes it
  uint32_t change_count() const;
  // For the monitor: sleeps until the change counter moves from seen; false at power-off or
  // when the timeout passes.
  bool wait_change(uint32_t seen, std::chrono::milliseconds timeout = kForever) const;

  // A card whose own memory answers in the window A0000h-AFFFFh instead of the image.
  class Window {
   public:
    virtual uint8_t window_read(uint32_t offset) const = 0;
    virtual void window_write(uint32_t offset, uint8_t v) = 0;

   protected:
    ~Window() = default;
  };

 private:
  friend class Machine;
  explicit Memory(Image& image) : image_(image) {}
  void set_up(const Config& cfg);
  // Wakes what waits on the change counter (the monitor), which then finds the machine off.
  void power_off();
  void map_window(Window* card) { window_ = card; }

  Image& image_;
  Window* window_ = nullptr;
  std::atomic<bool> changed_{false};
};

}  // namespace machine
