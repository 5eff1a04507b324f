// The memory bus: bytes of the real-mode image, a card's window, the vectors, what the BIOS
// found at boot, and the change counter.
#include "machine/memory.h"

#include <cstring>

#include "image.h"
#include "machine/machine.h"
#include "machine/pc.h"

namespace machine {

namespace {

constexpr uint32_t kWindowStart = linear(kPlaneSeg, 0);
constexpr uint32_t kWindowEnd = kWindowStart + kPlaneSize;

bool in_window(uint32_t lin) { return lin >= kWindowStart && lin < kWindowEnd; }

// Where a run of bytes is one plain stretch of the image (no offset wrap, no window), so
// that it can be copied whole: a screen rectangle's rows are copied this way.
bool plain_run(uint16_t seg, uint16_t off, size_t n) {
  // A run may end exactly at the segment's last byte: offset 0xFFF0 takes 0x10 bytes, but with
  // 0x20 it wraps to offset 0 and must go byte by byte.
  if (n == 0 || off + n > 0x10000u) return false;
  const uint32_t first = linear(seg, off);
  const uint32_t last = linear(seg, static_cast<uint16_t>(off + n - 1));
  // A run that only touches the window, or spans it, fails both tests and is not copied whole.
  return last == first + n - 1 && (last < kWindowStart || first >= kWindowEnd);
}

}  // namespace

void Memory::set_up(const Config& cfg) {
  const bool mono = cfg.adapter == Adapter::mono;
  // Bits 6-7 hold the diskette count less one, so cfg.diskettes must be at least 1. Two diskettes
  // without the mono adapter give 0x01 | 0x40 | 0x20 = 0x61.
  pokew(kBiosDataSeg, bda::kEquipment,
        static_cast<uint16_t>(0x0001 | ((cfg.diskettes - 1) << 6) | (mono ? 0x30 : 0x20)));
  pokew(kBiosDataSeg, bda::kMemorySize, static_cast<uint16_t>(cfg.memory_kb));
}

uint8_t Memory::peek(uint16_t seg, uint16_t off) const {
  const uint32_t lin = linear(seg, off);
  if (window_ != nullptr && in_window(lin)) return window_->window_read(lin - kWindowStart);
  return image_.mem[lin];
}

uint16_t Memory::peekw(uint16_t seg, uint16_t off) const {
  // Low byte first. The second offset wraps within the segment, so a word at 0xFFFF takes its high
  // byte from offset 0.
  return static_cast<uint16_t>(peek(seg, off) | (peek(seg, static_cast<uint16_t>(off + 1)) << 8));
}

void Memory::poke(uint16_t seg, uint16_t off, uint8_t v) {
  const uint32_t lin = linear(seg, off);
  // Only notes that something was written, even if the value is the same; touch() later turns the
  // note into one step of the shared counter.
  changed_.store(true, std::memory_order_relaxed);
  if (window_ != nullptr && in_window(lin)) {
    window_->window_write(lin - kWindowStart, v);
    return;
  }
  image_.mem[lin] = v;
}

void Memory::pokew(uint16_t seg, uint16_t off, uint16_t v) {
  poke(seg, off, static_cast<uint8_t>(v & 0xFF));
  poke(seg, static_cast<uint16_t>(off + 1), static_cast<uint8_t>(v >> 8));
}

void Memory::read(uint16_t seg, uint16_t off, std::span<uint8_t> out) const {
  if (plain_run(seg, off, out.size())) {
    std::memcpy(out.data(), image_.mem + linear(seg, off), out.size());
    return;
  }
  for (size_t i = 0; i < out.size(); ++i) out[i] = peek(seg, static_cast<uint16_t>(off + i));
}

void Memory::write(uint16_t seg, uint16_t off, std::span<const uint8_t> in) {
  if (plain_run(seg, off, in.size())) {
    // The copy goes around poke(), so it has to set the flag itself. The loop below gets it from
    // poke(), and an empty write sets nothing.
    changed_.store(true, std::memory_order_relaxed);
    std::memcpy(image_.mem + linear(seg, off), in.data(), in.size());
    return;
  }
  for (size_t i = 0; i < in.size(); ++i) poke(seg, static_cast<uint16_t>(off + i), in[i]);
}

// Gives direct access to the image, past any card's window. The change is noted when the span is
// handed out, so bytes written through it after a later touch() need mark_changed().
std::span<uint8_t> Memory::raw(uint32_t lin, size_t len) {
  // Compared by subtraction, so that a huge len cannot wrap lin + len around to a small sum.
  if (lin > kImageSize || len > kImageSize - lin) return {};
  changed_.store(true, std::memory_order_relaxed);
  return {image_.mem + lin, len};
}

std::span<const uint8_t> Memory::raw(uint32_t lin, size_t len) const {
  if (lin > kImageSize || len > kImageSize - lin) return {};
  return {image_.mem + lin, len};
}

// ---------------------------------------------------------------- vectors and the BIOS

void Memory::get_vector(uint8_t n, uint16_t& seg, uint16_t& off) const {
  // Each vector is four bytes at segment 0, offset word first: vector 0x21 has its offset at 0x84
  // and its segment at 0x86.
  off = peekw(0, static_cast<uint16_t>(n * 4));
  seg = peekw(0, static_cast<uint16_t>(n * 4 + 2));
}

void Memory::set_vector(uint8_t n, uint16_t seg, uint16_t off) {
  pokew(0, static_cast<uint16_t>(n * 4), off);
  pokew(0, static_cast<uint16_t>(n * 4 + 2), seg);
}

uint16_t Memory::equipment() const { return peekw(kBiosDataSeg, bda::kEquipment); }
uint16_t Memory::size_kb() const { return peekw(kBiosDataSeg, bda::kMemorySize); }

// ---------------------------------------------------------------- publishing

void Memory::touch() {
  // Many writes make one step of the counter, and none make no step. The flag is cleared before
  // the bump, so a write that comes in between sets it again for the next touch().
  if (!changed_.exchange(false, std::memory_order_acq_rel)) return;
  bump(image_.st->change_count);
}

// Steps the counter even when nothing was written, so that those sleeping in wait_change() wake
// up.
void Memory::power_off() { bump(image_.st->change_count); }

void Memory::mark_changed() { changed_.store(true, std::memory_order_relaxed); }

uint32_t Memory::change_count() const { return at(image_.st->change_count).load(); }

// Read change_count() before looking at the memory and pass it as seen: a change made in between
// then ends the wait at once.
bool Memory::wait_change(uint32_t seen, std::chrono::milliseconds timeout) const {
  return wait_word(image_, &image_.st->change_count, seen, timeout);
}

}  // namespace machine
