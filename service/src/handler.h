// The request handler of the screen-buffer service: one request against the two memories and
// the text screen. It keeps no state of its own, so every request can be tested by itself.
#pragma once

#include <cstdint>
#include <span>

#include "machine/machine.h"
#include "machine/pc.h"
#include "sbwire/sbwire.h"

namespace scrbuf {

inline constexpr size_t kVideoBufferBytes = 4096;
inline constexpr uint16_t kScreenPageBytes = 4000;  // 80x25 cells of page 0
inline constexpr uint16_t kRowBytes = 160;

// The service's memories. Both live in the machine's conventional memory.
struct Memories {
  std::span<uint8_t> video;          // kVideoBufferBytes
  std::span<uint8_t> screen_buffer;  // 1..64 KB
  uint16_t capacity = 0;             // size in bytes modulo 65,536, as SBREQ_SIZE reports it
};

// Page 0 of the text screen of the adapter the BIOS data area names, chosen afresh for every
// rectangle; on a colour adapter the display is blanked for the whole rectangle.
class Screen {
 public:
  explicit Screen(machine::Machine& m) : m_(m) {}
  machine::Machine& machine() { return m_; }

  // Picks the adapter and, on colour, disables the display until end().
  void begin();
  void end();
  void read(uint16_t offset, std::span<uint8_t> out) const;
  void write(uint16_t offset, std::span<const uint8_t> in);
  bool changed() const { return changed_; }
  void clear_changed() { changed_ = false; }

 private:
  machine::Machine& m_;
  uint16_t segment_ = machine::kTextColourSeg;
  bool colour_ = false;
  bool changed_ = false;
};

struct Request {
  sbwire::Registers regs;
  std::span<const uint8_t> bytes;  // the caller's bytes of SBREQ_TEXT and SBREQ_STORE
};

struct Reply {
  sbwire::Status status = sbwire::Status::done;
  sbwire::Registers regs;
  std::span<const uint8_t> bytes;  // SBREQ_LOAD: the record, straight from the screen buffer
};

// Serves one request. A request beyond the limits of the memories or the screen page is
// refused whole: it writes nothing anywhere and reports Status::refused.
Reply handle(Memories& mem, Screen& screen, const Request& req);

}  // namespace scrbuf
