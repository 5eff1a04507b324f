// The memory bus: bytes of the real-mode image, the EGA planes behind A000h, vectors.
#include "machine/machine.h"

#include <cstring>

#include "impl.h"
#include "state.h"

namespace machine {

// ---------------------------------------------------------------- memory

namespace {
bool in_plane_window(uint8_t adapter, uint32_t lin) {
  return adapter >= static_cast<uint8_t>(Adapter::ega) && lin >= 0xA0000 && lin < 0xB0000;
}
}  // namespace

uint8_t Machine::peek(uint16_t seg, uint16_t off) const {
  const uint32_t lin = linear(seg, off);
  const State& s = *impl_->image.st;
  if (in_plane_window(s.adapter, lin))
    return impl_->image.planes[(s.regs.gc[4] & 3u) * kPlaneSize + (lin - 0xA0000)];
  return impl_->image.mem[lin];
}

uint16_t Machine::peekw(uint16_t seg, uint16_t off) const {
  return static_cast<uint16_t>(peek(seg, off) | (peek(seg, static_cast<uint16_t>(off + 1)) << 8));
}

void Machine::poke(uint16_t seg, uint16_t off, uint8_t v) {
  const uint32_t lin = linear(seg, off);
  const State& s = *impl_->image.st;
  impl_->dirty.store(true, std::memory_order_relaxed);
  if (in_plane_window(s.adapter, lin)) {
    const uint8_t mask = s.regs.seq[2];
    for (uint32_t p = 0; p < 4; ++p)
      if (mask & (1u << p)) impl_->image.planes[p * kPlaneSize + (lin - 0xA0000)] = v;
    return;
  }
  impl_->image.mem[lin] = v;
}

void Machine::pokew(uint16_t seg, uint16_t off, uint16_t v) {
  poke(seg, off, static_cast<uint8_t>(v & 0xFF));
  poke(seg, static_cast<uint16_t>(off + 1), static_cast<uint8_t>(v >> 8));
}

namespace {
// Where a run of bytes is one plain stretch of the image (no offset wrap, no plane window), so
// that it can be copied whole: a screen rectangle's rows are copied this way.
bool plain_run(uint16_t seg, uint16_t off, size_t n) {
  if (n == 0 || off + n > 0x10000u) return false;
  const uint32_t first = linear(seg, off);
  const uint32_t last = linear(seg, static_cast<uint16_t>(off + n - 1));
  return last == first + n - 1 && (last < 0xA0000 || first >= 0xB0000);
}
}  // namespace

void Machine::read(uint16_t seg, uint16_t off, std::span<uint8_t> out) const {
  if (plain_run(seg, off, out.size())) {
    std::memcpy(out.data(), impl_->image.mem + linear(seg, off), out.size());
    return;
  }
  for (size_t i = 0; i < out.size(); ++i) out[i] = peek(seg, static_cast<uint16_t>(off + i));
}

void Machine::write(uint16_t seg, uint16_t off, std::span<const uint8_t> in) {
  if (plain_run(seg, off, in.size())) {
    impl_->dirty.store(true, std::memory_order_relaxed);
    std::memcpy(impl_->image.mem + linear(seg, off), in.data(), in.size());
    return;
  }
  for (size_t i = 0; i < in.size(); ++i) poke(seg, static_cast<uint16_t>(off + i), in[i]);
}

std::span<uint8_t> Machine::raw(uint32_t lin, size_t len) {
  if (lin > kImageSize || len > kImageSize - lin) return {};
  impl_->dirty.store(true, std::memory_order_relaxed);
  return {impl_->image.mem + lin, len};
}

std::span<const uint8_t> Machine::raw(uint32_t lin, size_t len) const {
  if (lin > kImageSize || len > kImageSize - lin) return {};
  return {impl_->image.mem + lin, len};
}

std::span<const uint8_t> Machine::plane(int n) const {
  return {impl_->image.planes + static_cast<size_t>(n & 3) * kPlaneSize, kPlaneSize};
}

std::span<uint8_t> Machine::plane(int n) {
  impl_->dirty.store(true, std::memory_order_relaxed);
  return {impl_->image.planes + static_cast<size_t>(n & 3) * kPlaneSize, kPlaneSize};
}

// ---------------------------------------------------------------- vectors

void Machine::get_vector(uint8_t n, uint16_t& seg, uint16_t& off) const {
  off = peekw(0, static_cast<uint16_t>(n * 4));
  seg = peekw(0, static_cast<uint16_t>(n * 4 + 2));
}

void Machine::set_vector(uint8_t n, uint16_t seg, uint16_t off) {
  pokew(0, static_cast<uint16_t>(n * 4), off);
  pokew(0, static_cast<uint16_t>(n * 4 + 2), seg);
}

}  // namespace machine
