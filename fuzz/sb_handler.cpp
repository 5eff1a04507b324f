// The screen-buffer service's request handler: any registers and bytes a client can send.
// Whatever they are, nothing is written outside the two memories and the text page, and a
// refused request writes nothing at all (memories, screen or ports).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "fuzz_machine.h"
#include "handler.h"
#include "machine/memory.h"
#include "machine/pc.h"
#include "machine/video.h"

namespace {

constexpr uint32_t kVideoAt = 0x10000;
constexpr uint32_t kBufferAt = 0x20000;
constexpr uint32_t kColourPage = machine::linear(machine::kTextColourSeg, 0);
constexpr uint32_t kMonoPage = machine::linear(machine::kTextMonoSeg, 0);
constexpr uint32_t kPage = 4000;

struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t u8() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
};

std::vector<uint8_t> copy(std::span<const uint8_t> s) { return {s.begin(), s.end()}; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  machine::Machine& m = fuzzpc::machine_for_run();
  const std::span<uint8_t> image = m.memory().raw(0, machine::kImageSize);
  static std::vector<uint8_t> before(image.begin(), image.end());

  Reader in{data, size};
  const uint16_t kb = static_cast<uint16_t>(1 + in.u8() % 64);
  scrbuf::Memories mem{m.memory().raw(kVideoAt, scrbuf::kVideoBufferBytes),
                       m.memory().raw(kBufferAt, size_t{kb} * 1024),
                       static_cast<uint16_t>(kb * 1024u)};
  scrbuf::Screen screen(m);

  while (in.n > 0) {
    const uint8_t code = in.u8();
    sbwire::Registers r;
    r.ax = (code & 0x80) ? static_cast<uint16_t>(0x100 | code) : static_cast<uint16_t>(code & 7);
    r.bx = in.u16();
    r.cx = in.u16();
    r.si = in.u16();
    r.di = in.u16();
    r.dx = in.u16();
    // The adapter the BIOS data area names decides the page, afresh for every request.
    const bool mono = (code & 0x40) != 0;
    m.memory().pokew(machine::kBiosDataSeg, machine::bda::kCrtPort,
                     mono ? machine::port::kCrtMono : machine::port::kCrtColour);
    // The caller's bytes: as many as CX says, or (bit 5) one short of it.
    size_t want = r.cx;
    if ((code & 0x20) && want > 0) --want;
    std::vector<uint8_t> bytes(want);
    for (size_t k = 0; k < want; ++k) bytes[k] = in.n > 0 ? in.u8() : static_cast<uint8_t>(k);

    const auto video0 = copy(mem.video);
    const auto buffer0 = copy(mem.screen_buffer);
    const uint32_t page_at = mono ? kMonoPage : kColourPage;
    const auto page0 = copy(image.subspan(page_at, kPage));
    const uint32_t writes0 = m.video().port_writes(machine::port::kModeColour);

    const scrbuf::Reply reply = scrbuf::handle(mem, screen, scrbuf::Request{r, bytes});

    if (reply.regs.dx != 0 && sbwire::known_request(r.ax)) std::abort();
    if (!reply.bytes.empty()) {
      // Only a load returns bytes, CX of them, from inside the screen buffer.
      if (r.ax != sbwire::code(sbwire::SbReq::load) || reply.bytes.size() != r.cx) std::abort();
      if (reply.bytes.data() < mem.screen_buffer.data() ||
          reply.bytes.data() + reply.bytes.size() >
              mem.screen_buffer.data() + mem.screen_buffer.size())
        std::abort();
    }
    if (reply.status != sbwire::Status::done) {
      if (!std::ranges::equal(video0, mem.video) ||
          !std::ranges::equal(buffer0, mem.screen_buffer) ||
          !std::ranges::equal(page0, image.subspan(page_at, kPage)) ||
          m.video().port_writes(machine::port::kModeColour) != writes0)
        std::abort();
    }
    if (reply.status == sbwire::Status::unknown &&
        (sbwire::known_request(r.ax) || !(reply.regs == r)))
      std::abort();
  }
  // Everything else of the first megabyte is as it was.
  for (const auto& [at, len] : {std::pair<uint32_t, size_t>{kVideoAt, mem.video.size()},
                                {kBufferAt, mem.screen_buffer.size()},
                                {kColourPage, kPage},
                                {kMonoPage, kPage},
                                {0x400 + machine::bda::kCrtPort, 2}})
    std::memcpy(before.data() + at, image.data() + at, len);
  if (std::memcmp(before.data(), image.data(), image.size()) != 0) std::abort();
  return 0;
}
