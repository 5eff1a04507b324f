/*
 * Applies one request to the two memories and the text screen and builds its reply. handle() picks
 * the operation by AX: text fills the video buffer, store and load move records in the screen
 * buffer, and show, swap and grab share rectangle(), which copies row by row between begin() and
 * end(). Limits are checked before the first write, so a refusal changes nothing.
 */
#include "handler.h"
#include "machine/memory.h"
#include "machine/video.h"

#include <algorithm>
#include <array>

namespace scrbuf {

using sbwire::SbReq;
using sbwire::Status;

void Screen::begin() {
  const uint16_t crt = m_.memory().peekw(machine::kBiosDataSeg, machine::bda::kCrtPort);
  colour_ = crt == machine::port::kCrtColour;
  segment_ = colour_ ? machine::kTextColourSeg : machine::kTextMonoSeg;
  if (colour_) m_.video().out(machine::port::kModeColour, machine::kModeText80Off);
}

void Screen::end() {
  if (colour_) m_.video().out(machine::port::kModeColour, machine::kModeText80);
}

void Screen::read(uint16_t offset, std::span<uint8_t> out) const {
  m_.memory().read(segment_, offset, out);
}

void Screen::write(uint16_t offset, std::span<const uint8_t> in) {
  m_.memory().write(segment_, offset, in);
  // The server loop checks this after a request to decide whether to touch() the memory; a grab
  // leaves it clear.
  changed_ = true;
}

namespace {

enum class Rect { show, swap, grab };

// Needs a height of at least 1, as height - 1 would wrap. An 80x25 rectangle at offset 0 ends at
// 160 * 24 + 160 = 4000 and fits; at offset 2 it ends at 4002 and is refused.
bool rect_fits(uint32_t offset, uint32_t width, uint32_t height) {
  return width * height <= kVideoBufferBytes / 2 && width <= 80 &&
         offset + kRowBytes * (height - 1) + 2 * width <= kScreenPageBytes;
}

Status rectangle(Memories& mem, Screen& screen, Rect kind, uint16_t offset, uint16_t width,
                 uint16_t height) {
  if (width == 0 || height == 0) return Status::done;
  if (!rect_fits(offset, width, height)) return Status::refused;
  const size_t row_bytes = 2u * width;
  std::array<uint8_t, kRowBytes> row{};
  const std::span<uint8_t> screen_row(row.data(), row_bytes);
  screen.begin();
  for (size_t i = 0; i < height; ++i) {
    const auto at = static_cast<uint16_t>(offset + kRowBytes * i);
    // Rows are packed in the video buffer but 160 bytes apart on screen: at width 10, row 2 is at
    // byte 40 here and at offset + 320 there.
    const std::span<uint8_t> cells = mem.video.subspan(row_bytes * i, row_bytes);
    switch (kind) {
      case Rect::show: screen.write(at, cells); break;
      case Rect::swap:
        screen.read(at, screen_row);
        screen.write(at, cells);
        std::copy(screen_row.begin(), screen_row.end(), cells.begin());
        break;
      case Rect::grab: screen.read(at, cells); break;
    }
  }
  screen.end();
  return Status::done;
}

// Records count from 0 and are as long as the request's CX: with 32 KB and length 4000, record 7
// ends at 32000 and fits, record 8 would end at 36000.
bool record_fits(const Memories& mem, uint32_t record, uint32_t length) {
  return (record + 1) * length <= mem.screen_buffer.size();
}

}  // namespace

Reply handle(Memories& mem, Screen& screen, const Request& req) {
  Reply reply;
  reply.regs = req.regs;
  reply.regs.dx = 0;
  const auto& r = req.regs;
  switch (static_cast<SbReq>(r.ax)) {
    case SbReq::size: reply.regs.bx = mem.capacity; break;
    case SbReq::text:
      if (r.cx == 0) break;
      if (req.bytes.size() != r.cx || r.di + 2u * r.cx > kVideoBufferBytes) {
        reply.status = Status::refused;
        break;
      }
      for (size_t i = 0; i < r.cx; ++i) {
        mem.video[r.di + 2 * i] = req.bytes[i];
        mem.video[r.di + 2 * i + 1] = static_cast<uint8_t>(r.bx & 0xFF);
      }
      break;
    case SbReq::show: reply.status = rectangle(mem, screen, Rect::show, r.di, r.cx, r.bx); break;
    case SbReq::swap: reply.status = rectangle(mem, screen, Rect::swap, r.di, r.cx, r.bx); break;
    case SbReq::store:
      if (r.cx == 0) break;
      if (req.bytes.size() != r.cx || !record_fits(mem, r.bx, r.cx)) {
        reply.status = Status::refused;
        break;
      }
      std::copy(req.bytes.begin(), req.bytes.end(),
                mem.screen_buffer.begin() + static_cast<ptrdiff_t>(size_t{r.bx} * r.cx));
      break;
    case SbReq::load:
      if (r.cx == 0) break;
      if (!record_fits(mem, r.bx, r.cx)) {
        reply.status = Status::refused;
        break;
      }
      // A view, not a copy: the caller must use it before a later store changes the record.
      reply.bytes = mem.screen_buffer.subspan(size_t{r.bx} * r.cx, r.cx);
      break;
    case SbReq::grab: reply.status = rectangle(mem, screen, Rect::grab, r.si, r.cx, r.bx); break;
    default:
      reply.status = Status::unknown;
      // Brings back the caller's DX, cleared above.
      reply.regs = req.regs;
      break;
  }
  return reply;
}

}  // namespace scrbuf
