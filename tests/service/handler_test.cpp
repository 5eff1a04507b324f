// The request handler on its own: two memories in the test, the screen of a booted machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "handler.h"
#include "machine/memory.h"
#include "machine/pc.h"
#include "machine/video.h"
#include "testsupport/testmachine.h"

namespace {

using sbwire::Registers;
using sbwire::Status;
using scrbuf::handle;
using scrbuf::Memories;
using scrbuf::Reply;
using scrbuf::Request;
using scrbuf::Screen;

// Calls the request handler directly, with no service process or socket between, and checks what a
// request does to the screen page and the two buffers. Fixture boots a machine and fills page and
// buffers with patterns. A test typically copies those contents, sends registers and bytes through
// run, works out the expected bytes on its copy and compares the whole area, so a stray write
// shows up as well as a missing one. Offsets in SI and DI count bytes, two to a cell, while widths
// and heights count cells and rows.
constexpr uint16_t kModePort = machine::port::kModeColour;

struct Fixture {
  explicit Fixture(uint16_t buffer_kb = 32, machine::Adapter adapter = machine::Adapter::vga)
      : tm(config(adapter)), screen(tm.m()), video(4096), sb(size_t{buffer_kb} * 1024) {
    // The bytes rise by one and wrap after 255, so a copy that is off by a few bytes differs; the
    // separate starting values keep the two buffers distinct at equal offsets.
    std::iota(video.begin(), video.end(), uint8_t{0x40});
    std::iota(sb.begin(), sb.end(), uint8_t{0x11});
    // The handler's writes through mem are read back from video and sb, so these vectors must not
    // be resized afterwards. The last figure is the capacity cut to 16 bits: 64 KB is 65536 and
    // becomes 0.
    mem = {video, sb, static_cast<uint16_t>(buffer_kb * 1024u)};
    tm.fill_pattern();
  }
  static machine::Config config(machine::Adapter a) {
    auto c = machine::Config::defaults();
    c.adapter = a;
    return c;
  }
  std::vector<uint8_t> page() {
    // 80 by 25 cells of two bytes each; the segment is asked of the adapter, so colour and
    // monochrome pages are read alike.
    std::vector<uint8_t> p(4000);
    tm.m().memory().read(tm.m().video().text_segment(), 0, p);
    return p;
  }
  Reply run(Registers r, const std::vector<uint8_t>& bytes = {}) {
    return handle(mem, screen, Request{r, bytes});
  }
  uint32_t mode_writes() { return tm.m().video().port_writes(kModePort); }

  // Must stay ahead of screen: members are built in this order, and screen is made from this
  // machine.
  testsupport::TestMachine tm;
  Screen screen;
  std::vector<uint8_t> video, sb;
  Memories mem;
};

Registers regs(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t si, uint16_t di) {
  Registers r;
  r.ax = ax;
  r.bx = bx;
  r.cx = cx;
  r.si = si;
  r.di = di;
  return r;
}

// Requests that must change nothing at all: zero counts, unknown codes and every request
// beyond the limits of the memories or the screen page.
struct NoEffect {
  const char* what;
  uint16_t buffer_kb;
  Registers r;
  size_t bytes;
  Status status;
};

TEST(Handler, RequestsThatChangeNothing) {
  // Many refused cases sit just past a limit. Four characters at 4090 would end at 4098, beyond
  // the 4096 bytes of video; 11 cells from row 24, column 70 would end at 4002, beyond the page's
  // 4000; record 8 of 4096 bytes starts at 32768, the first byte after 32 KB. In the wrapping
  // cases 8000h cells, or record 2 of 8000h bytes, come to 10000h, which 16-bit arithmetic would
  // take for 0 and let through.
  const NoEffect cases[] = {
      {"text of length 0", 32, regs(1, 0x1F, 0, 0, 10), 0, Status::done},
      {"show height 0", 32, regs(2, 0, 10, 0, 0), 0, Status::done},
      {"show width 0", 32, regs(2, 5, 0, 0, 0), 0, Status::done},
      {"swap height 0", 32, regs(3, 0, 10, 0, 0), 0, Status::done},
      {"grab width 0", 32, regs(6, 3, 0, 0, 0), 0, Status::done},
      {"store length 0", 32, regs(4, 9999, 0, 0, 0), 0, Status::done},
      {"load length 0", 32, regs(5, 9999, 0, 0, 0), 0, Status::done},
      {"code 7", 32, regs(7, 1, 2, 3, 4), 0, Status::unknown},
      {"code 9", 32, regs(9, 0x1234, 0x5678, 0x9ABC, 0xDEF0), 0, Status::unknown},
      {"code FFFFh", 32, regs(0xFFFF, 1, 1, 1, 1), 0, Status::unknown},
      {"text past the video buffer", 32, regs(1, 7, 4, 0, 4090), 4, Status::refused},
      {"text whose end wraps 16 bits", 32, regs(1, 7, 0x8000, 0, 0x0010), 0x8000, Status::refused},
      {"show wider than a row", 32, regs(2, 1, 81, 0, 0), 0, Status::refused},
      {"show of more than 2,048 cells", 32, regs(2, 26, 80, 0, 0), 0, Status::refused},
      {"show past the page end", 32, regs(2, 1, 11, 0, 2 * (24 * 80 + 70)), 0, Status::refused},
      {"swap full screen one cell on", 32, regs(3, 25, 80, 0, 2), 0, Status::refused},
      {"swap height 65535", 32, regs(3, 0xFFFF, 1, 0, 0), 0, Status::refused},
      {"grab past the page end", 32, regs(6, 2, 1, 2 * 24 * 80, 0), 0, Status::refused},
      {"store past the buffer", 32, regs(4, 8, 4096, 0, 0), 4096, Status::refused},
      {"store at record FFFFh", 32, regs(4, 0xFFFF, 1, 0, 0), 1, Status::refused},
      {"store whose offset wraps 16 bits", 64, regs(4, 2, 0x8000, 0, 0), 0x8000, Status::refused},
      {"load past the buffer", 1, regs(5, 1, 1000, 0, 0), 0, Status::refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new machine and new buffers for each case, so one that does write cannot disturb the next.
    Fixture f(c.buffer_kb);
    const auto page = f.page();
    const auto video = f.video;
    const auto sb = f.sb;
    const uint32_t ports = f.mode_writes();
    const Reply reply = f.run(c.r, std::vector<uint8_t>(c.bytes, 'x'));
    EXPECT_EQ(reply.status, c.status);
    EXPECT_TRUE(reply.bytes.empty());
    EXPECT_EQ(f.page(), page);
    EXPECT_EQ(f.video, video);
    EXPECT_EQ(f.sb, sb);
    EXPECT_EQ(f.mode_writes(), ports);
    if (c.status == Status::unknown) {
      // An unknown code gets its own registers back, with DX expected as 0.
      Registers same = c.r;
      same.dx = 0;
      EXPECT_EQ(reply.regs, same);
    }
  }
}

TEST(Handler, SizeReportsCapacityModulo65536) {
  const std::pair<uint16_t, uint16_t> cases[] = {{32, 32768}, {1, 1024}, {64, 0}, {63, 64512}};
  for (const auto& [kb, figure] : cases) {
    Fixture f(kb);
    // BX goes in as AAAAh, which is none of the expected figures, so a handler that leaves it
    // alone fails.
    EXPECT_EQ(f.run(regs(0, 0xAAAA, 0, 0, 0)).regs.bx, figure) << kb << " KB";
  }
}

TEST(Handler, TextWritesItsCellsOnly) {
  Fixture f;
  auto expect = f.video;
  const std::vector<uint8_t> abc{'A', 'B', 'C'};
  EXPECT_EQ(f.run(regs(1, 0x121F, 3, 0, 52), abc).status, Status::done);
  for (int i = 0; i < 3; ++i) {
    expect[size_t(52 + 2 * i)] = abc[size_t(i)];
    // A cell is the character at the even offset and the attribute after it; only the low byte of
    // BX, 1Fh of 121Fh, is stored.
    expect[size_t(53 + 2 * i)] = 0x1F;  // BH ignored
  }
  EXPECT_EQ(f.video, expect);
  // Control codes go in as they are; the last cell of the buffer is in reach.
  const std::vector<uint8_t> ctl{'\r'};
  EXPECT_EQ(f.run(regs(1, 0x07, 1, 0, 4094), ctl).status, Status::done);
  EXPECT_EQ(f.video[4094], '\r');
  EXPECT_EQ(f.video[4095], 0x07);
}

TEST(Handler, SwapTwentyByFiveTwiceRestoresBoth) {
  Fixture f;
  const auto page0 = f.page();
  const auto video0 = f.video;
  const uint32_t ports0 = f.mode_writes();
  const auto r = regs(3, 5, 20, 0, 2 * (3 * 80 + 10));
  EXPECT_EQ(f.run(r).status, Status::done);
  // A swap writes the mode port twice, and the checks below require the display to be on again
  // afterwards.
  EXPECT_EQ(f.mode_writes(), ports0 + 2);
  EXPECT_EQ(f.tm.m().memory().peek(machine::kBiosDataSeg, machine::bda::kModeControl), 0x29);
  EXPECT_TRUE(f.tm.m().video().display_enabled());
  auto page1 = page0;
  auto video1 = video0;
  for (size_t row = 0; row < 5; ++row)
    for (size_t b = 0; b < 40; ++b) {
      // Screen rows are 160 bytes apart, but the rectangle lies packed in the buffer: 20 cells
      // make 40 bytes. Row 1, byte 0 is thus 4 * 160 + 20 = 660 on the page and 40 in the buffer.
      const size_t s = (3 + row) * 160 + 20 + b, v = row * 40 + b;
      page1[s] = video0[v];
      video1[v] = page0[s];
    }
  EXPECT_EQ(f.page(), page1);
  EXPECT_EQ(f.video, video1);
  f.run(r);
  EXPECT_EQ(f.page(), page0);
  EXPECT_EQ(f.video, video0);
}

TEST(Handler, ShowAndGrabMoveRectanglesPacked) {
  Fixture f;
  const auto page0 = f.page();
  const auto video0 = f.video;
  // The last rectangle that fits: bottom right corner, 10 wide.
  const uint16_t at = 2 * (23 * 80 + 70);
  EXPECT_EQ(f.run(regs(2, 2, 10, 0, at)).status, Status::done);
  auto page1 = page0;
  for (size_t row = 0; row < 2; ++row)
    std::copy_n(video0.begin() + long(row * 20), 20, page1.begin() + long(at + row * 160));
  EXPECT_EQ(f.page(), page1);
  EXPECT_EQ(f.video, video0);

  // Grab the top left 3x2 back into the buffer from offset 0; the rest of it stays.
  EXPECT_EQ(f.run(regs(6, 2, 3, 0, 0)).status, Status::done);
  auto video1 = video0;
  for (size_t row = 0; row < 2; ++row)
    std::copy_n(page1.begin() + long(row * 160), 6, video1.begin() + long(row * 6));
  EXPECT_EQ(f.video, video1);
  EXPECT_EQ(f.page(), page1);
}

TEST(Handler, MonochromeUsesB000hAndNoPort) {
  Fixture f(32, machine::Adapter::mono);
  ASSERT_EQ(f.tm.m().memory().peekw(machine::kBiosDataSeg, machine::bda::kCrtPort), 0x3B4);
  const uint32_t ports0 = f.mode_writes();
  EXPECT_EQ(f.run(regs(2, 1, 2, 0, 0)).status, Status::done);
  // The count covers the colour adapter's mode port only.
  EXPECT_EQ(f.mode_writes(), ports0);
  for (uint16_t i = 0; i < 4; ++i)
    EXPECT_EQ(f.tm.m().memory().peek(machine::kTextMonoSeg, i), f.video[i]);
}

TEST(Handler, StoreAndLoadRecordThree) {
  Fixture f;
  std::vector<uint8_t> rec(4000);
  for (size_t i = 0; i < rec.size(); ++i) rec[i] = static_cast<uint8_t>(i * 7 + 3);
  auto expect = f.sb;
  // A record's offset is its number times the length in CX: 3 * 4000 = 12000.
  std::copy(rec.begin(), rec.end(), expect.begin() + 12000);
  EXPECT_EQ(f.run(regs(4, 3, 4000, 0, 0), rec).status, Status::done);
  EXPECT_EQ(f.sb, expect);
  const Reply back = f.run(regs(5, 3, 4000, 0, 0));
  EXPECT_EQ(back.status, Status::done);
  EXPECT_EQ(std::vector<uint8_t>(back.bytes.begin(), back.bytes.end()), rec);
}

TEST(Handler, RecordsReachTheLastByteOfSixtyFourKilobytes) {
  Fixture f(64);
  const std::vector<uint8_t> one{0xEE};
  // Record FFFFh of length 1 is offset 65535. It is accepted although the 16-bit capacity figure
  // is 0 here, so the limit cannot be taken from that figure.
  EXPECT_EQ(f.run(regs(4, 0xFFFF, 1, 0, 0), one).status, Status::done);
  EXPECT_EQ(f.sb[65535], 0xEE);
  const Reply r = f.run(regs(5, 0, 0xFFFF, 0, 0));
  ASSERT_EQ(r.bytes.size(), 0xFFFFu);
  EXPECT_EQ(r.bytes[0], f.sb[0]);
}

}  // namespace
