// Frames of the screen-buffer service's socket, shared by the service, its client, the
// benchmarks and the tests. Header-only, so the service program links nothing of the services
// library.
// docs/service-protocol.md describes the same layout for programs in other languages.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "machine/bytes.h"

namespace sbwire {

// Request codes (AX), with the names docs/service-protocol.md gives them.
enum class SbReq : uint16_t {
  size = 0,   // SBREQ_SIZE
  text = 1,   // SBREQ_TEXT
  show = 2,   // SBREQ_SHOW
  swap = 3,   // SBREQ_SWAP
  store = 4,  // SBREQ_STORE
  load = 5,   // SBREQ_LOAD
  grab = 6,   // SBREQ_GRAB
};
inline constexpr uint16_t code(SbReq r) { return static_cast<uint16_t>(r); }
// Codes above the last one are answered as unknown.
inline constexpr bool known_request(uint16_t ax) { return ax <= code(SbReq::grab); }

// Both directions start with a fixed header of little-endian 16-bit words; bytes follow.
inline constexpr uint16_t kRequestMagic = 0x5153;  // "SQ" on the wire
inline constexpr uint16_t kReplyMagic = 0x5253;    // "SR" on the wire

// Request header word offsets (bytes).
namespace req {
inline constexpr size_t kMagic = 0;
inline constexpr size_t kAx = 2;
inline constexpr size_t kBx = 4;
inline constexpr size_t kCx = 6;
inline constexpr size_t kSi = 8;
inline constexpr size_t kDi = 10;
inline constexpr size_t kLength = 12;    // bytes that follow the header
inline constexpr size_t kReserved = 14;  // 0
inline constexpr size_t kSize = 16;
}  // namespace req

// Reply header word offsets (bytes).
namespace rep {
inline constexpr size_t kMagic = 0;
inline constexpr size_t kStatus = 2;
inline constexpr size_t kAx = 4;
inline constexpr size_t kBx = 6;
inline constexpr size_t kCx = 8;
inline constexpr size_t kDx = 10;
inline constexpr size_t kSi = 12;
inline constexpr size_t kDi = 14;
inline constexpr size_t kLength = 16;  // bytes that follow the header
inline constexpr size_t kReserved = 18;
inline constexpr size_t kSize = 20;
}  // namespace rep

static_assert(req::kSize == 16 && req::kLength + 2 == req::kReserved &&
              req::kReserved + 2 == req::kSize);
static_assert(rep::kSize == 20 && rep::kLength + 2 == rep::kReserved &&
              rep::kReserved + 2 == rep::kSize);

// What became of a request. The interrupt binding has no status; the socket binding reports it
// so a caller can tell a refusal from an effect, but the client routines ignore it.
enum class Status : uint16_t {
  done = 0,     // served (a zero count is served too: it does nothing)
  refused = 1,  // beyond the limits of the memories or the screen page: nothing was written
  unknown = 2,  // a code not known_request(): nothing done, registers as they were
};

// The largest byte count a frame carries (CX is a 16-bit count).
inline constexpr size_t kMaxPayload = 0xFFFF;

struct Registers {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0;
  friend bool operator==(const Registers&, const Registers&) = default;
};

using machine::get16;
using machine::put16;

// Request codes that carry the caller's bytes (CX of them) behind the header.
inline constexpr bool carries_bytes(uint16_t ax) {
  return ax == code(SbReq::text) || ax == code(SbReq::store);
}
// Length of the bytes a well-formed request of this code and count carries.
inline constexpr uint16_t request_payload(uint16_t ax, uint16_t cx) {
  return carries_bytes(ax) ? cx : 0;
}

struct RequestHeader {
  Registers regs;  // dx unused: no request reads it
  uint16_t length = 0;
};

inline std::array<uint8_t, req::kSize> encode_request(const Registers& r, uint16_t length) {
  std::array<uint8_t, req::kSize> b{};
  put16(b, req::kMagic, kRequestMagic);
  put16(b, req::kAx, r.ax);
  put16(b, req::kBx, r.bx);
  put16(b, req::kCx, r.cx);
  put16(b, req::kSi, r.si);
  put16(b, req::kDi, r.di);
  put16(b, req::kLength, length);
  return b;
}

// False for a header that is not a request or whose length does not fit its request.
inline bool decode_request(std::span<const uint8_t, req::kSize> b, RequestHeader& h) {
  if (get16(b, req::kMagic) != kRequestMagic || get16(b, req::kReserved) != 0) return false;
  h.regs.ax = get16(b, req::kAx);
  h.regs.bx = get16(b, req::kBx);
  h.regs.cx = get16(b, req::kCx);
  h.regs.si = get16(b, req::kSi);
  h.regs.di = get16(b, req::kDi);
  h.length = get16(b, req::kLength);
  return h.length == request_payload(h.regs.ax, h.regs.cx);
}

struct ReplyHeader {
  Status status = Status::done;
  Registers regs;
  uint16_t length = 0;
};

inline std::array<uint8_t, rep::kSize> encode_reply(const ReplyHeader& h) {
  std::array<uint8_t, rep::kSize> b{};
  put16(b, rep::kMagic, kReplyMagic);
  put16(b, rep::kStatus, static_cast<uint16_t>(h.status));
  put16(b, rep::kAx, h.regs.ax);
  put16(b, rep::kBx, h.regs.bx);
  put16(b, rep::kCx, h.regs.cx);
  put16(b, rep::kDx, h.regs.dx);
  put16(b, rep::kSi, h.regs.si);
  put16(b, rep::kDi, h.regs.di);
  put16(b, rep::kLength, h.length);
  return b;
}

inline bool decode_reply(std::span<const uint8_t, rep::kSize> b, ReplyHeader& h) {
  if (get16(b, rep::kMagic) != kReplyMagic || get16(b, rep::kReserved) != 0) return false;
  const uint16_t status = get16(b, rep::kStatus);
  if (status > static_cast<uint16_t>(Status::unknown)) return false;
  h.status = static_cast<Status>(status);
  h.regs.ax = get16(b, rep::kAx);
  h.regs.bx = get16(b, rep::kBx);
  h.regs.cx = get16(b, rep::kCx);
  h.regs.dx = get16(b, rep::kDx);
  h.regs.si = get16(b, rep::kSi);
  h.regs.di = get16(b, rep::kDi);
  h.length = get16(b, rep::kLength);
  return true;
}

}  // namespace sbwire
