// Direct video: cell blocks in text video memory and the logo pictures in graphics memory.
#include "pcservices/video.h"

#include <algorithm>
#include <optional>

#include "machine/memory.h"
#include "machine/pc.h"
#include "machine/video.h"
#include "rt_state.h"

namespace pc {

using detail::m;

namespace {
constexpr uint16_t kRowBytes = 160;
// The machine toggles the retrace bit on every read; this only guards against a port that
// never shows it.
constexpr int kRetraceReads = 1 << 16;
constexpr size_t kEgaPlaneBytes = 28000;  // 350 rows of 80 bytes

// Visits count cells from start, width to a row (0 or less: one run), with their offsets.
// Offsets wrap within the video segment, so a block never leaves video memory.
template <typename F>
void walk(uint16_t start, size_t count, int width, F visit) {
  uint16_t row_start = start;
  uint16_t off = start;
  int in_row = 0;
  for (size_t i = 0; i < count; ++i) {
    visit(off, i);
    off = static_cast<uint16_t>(off + 2);
    if (width > 0 && ++in_row == width) {
      in_row = 0;
      row_start = static_cast<uint16_t>(row_start + kRowBytes);
      off = row_start;
    }
  }
}

bool is_colour(const VideoInfo& v) { return v.crt_port == machine::port::kCrtColour; }

// Blanks a colour display around a block, as the CGA needs to avoid snow.
class Blanked {
 public:
  Blanked(machine::Machine& pc, const VideoInfo& v)
      : pc_(pc), port_(is_colour(v) ? v.crt_port + machine::port::kModeFromCrt : 0) {
    if (port_ != 0) pc_.video().out(static_cast<uint16_t>(port_), machine::kModeText80Off);
  }
  ~Blanked() {
    if (port_ != 0) pc_.video().out(static_cast<uint16_t>(port_), machine::kModeText80);
  }
  Blanked(const Blanked&) = delete;
  Blanked& operator=(const Blanked&) = delete;

 private:
  machine::Machine& pc_;
  int port_;
};

// Visits the cells of a block as Walk does, with the display blanked around it when asked;
// the visitor gets the machine, the video segment, a cell's offset and its index.
template <typename F>
void visit_block(uint16_t start, size_t count, int width, bool blank, F visit) {
  machine::Machine& pc = m();
  VideoInfo v{};
  VIDINFO(v);
  std::optional<Blanked> off;
  if (blank) off.emplace(pc, v);
  walk(start, count, width, [&](uint16_t o, size_t i) { visit(pc, v.segment, o, i); });
}

// Only an empty text skips the port accesses: one with a lone odd byte still blanks and
// unblanks the display, writing no cell.
void put_cells(const std::string& cells, uint16_t start, int width, bool blank) {
  if (cells.empty()) return;
  visit_block(start, cells.size() / 2, width, blank,
              [&](machine::Machine& pc, uint16_t segment, uint16_t o, size_t i) {
                pc.memory().poke(segment, o, static_cast<uint8_t>(cells[2 * i]));
                pc.memory().poke(segment, static_cast<uint16_t>(o + 1),
                                 static_cast<uint8_t>(cells[2 * i + 1]));
              });
  m().memory().touch();
}

void get_cells(std::string& cells, uint16_t start, int width, bool blank) {
  if (cells.empty()) return;
  visit_block(start, cells.size() / 2, width, blank,
              [&](machine::Machine& pc, uint16_t segment, uint16_t o, size_t i) {
                cells[2 * i] = static_cast<char>(pc.memory().peek(segment, o));
                cells[2 * i + 1] =
                    static_cast<char>(pc.memory().peek(segment, static_cast<uint16_t>(o + 1)));
              });
}

void put_text(const std::string& text, int width, int16_t attr, bool retrace) {
  if (text.empty()) return;
  machine::Machine& pc = m();
  VideoInfo v{};
  VIDINFO(v);
  const bool colour = is_colour(v);
  const auto status = static_cast<uint16_t>(v.crt_port + machine::port::kStatusFromCrt);
  {
    std::optional<Blanked> off;
    if (!retrace) off.emplace(pc, v);
    walk(v.cursor_offset, text.size(), width, [&](uint16_t o, size_t i) {
      if (retrace && colour)
        for (int n = 0; n < kRetraceReads && (pc.video().in(status)&machine::kStatusRetrace) == 0;
             ++n) {
        }
      pc.memory().poke(v.segment, o, static_cast<uint8_t>(text[i]));
      pc.memory().poke(v.segment, static_cast<uint16_t>(o + 1), static_cast<uint8_t>(attr & 0xFF));
    });
  }
  pc.memory().touch();
}

// Text bytes as cells with one attribute, into cells' bytes from offset on; bytes that would
// fall past the end of cells are dropped.
void make_cells(const std::string& text, std::string& cells, int16_t attr, size_t offset) {
  for (size_t i = 0; i < text.size(); ++i) {
    const size_t at = offset + 2 * i;
    if (at >= cells.size()) break;
    cells[at] = text[i];
    if (at + 1 < cells.size()) cells[at + 1] = static_cast<char>(attr & 0xFF);
  }
}

std::span<const uint8_t> byte_span(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

void load_picture(const std::string& pic, uint16_t seg, size_t size, int16_t mode) {
  machine::Machine& pc = m();
  std::vector<uint8_t> bytes = picture::decode(byte_span(pic), size);
  if ((static_cast<uint16_t>(mode) >> 8) != 0)
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(~b);
  pc.memory().write(seg, 0, bytes);
  pc.memory().touch();
}

std::vector<uint8_t> screen_bytes(uint16_t seg, size_t size) {
  std::vector<uint8_t> bytes(size);
  m().memory().read(seg, 0, bytes);
  return bytes;
}

void save_picture(std::string& pic, const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> stream = picture::encode(bytes);
  std::copy_n(stream.begin(), std::min(stream.size(), pic.size()), pic.begin());
}

void select_read_plane(int16_t plane) {
  machine::Machine& pc = m();
  pc.video().out(machine::port::kGraphics, machine::kGcReadMapSelect);
  pc.video().out(machine::port::kGraphicsData, static_cast<uint8_t>(plane & 0xFF));
}

bool loading(int16_t mode) { return (mode & 0xFF) == 0; }
}  // namespace

void VIDINFO(VideoInfo& info) {
  machine::Machine& pc = m();
  const uint16_t port = pc.memory().peekw(machine::kBiosDataSeg, machine::bda::kCrtPort);
  const uint8_t col = pc.memory().peek(machine::kBiosDataSeg, machine::bda::kCursorCol);
  const uint8_t row = pc.memory().peek(machine::kBiosDataSeg, machine::bda::kCursorRow);
  info.crt_port = port;
  info.cursor_offset = static_cast<uint16_t>(kRowBytes * row + 2 * col);
  info.segment =
      port == machine::port::kCrtColour ? machine::kTextColourSeg : machine::kTextMonoSeg;
}

void VIDPUT(const std::string& cells, const int16_t& width) {
  VideoInfo v{};
  VIDINFO(v);
  put_cells(cells, v.cursor_offset, width, true);
}

void VIDPUTAT(const std::string& cells, const int16_t& offset) {
  put_cells(cells, static_cast<uint16_t>(offset), 0, false);
}

void VIDTEXTR(const std::string& text, const int16_t& width, const int16_t& attr) {
  put_text(text, width, attr, true);
}

void VIDGET(std::string& cells, const int16_t& width) {
  VideoInfo v{};
  VIDINFO(v);
  get_cells(cells, v.cursor_offset, width, true);
}

void VIDTEXT(const std::string& text, const int16_t& width, const int16_t& attr) {
  put_text(text, width, attr, false);
}

void VIDGETAT(std::string& cells, const int16_t& offset) {
  get_cells(cells, static_cast<uint16_t>(offset), 0, false);
}

void MKCELLS(const std::string& text, std::string& cells, const int16_t& attr) {
  make_cells(text, cells, attr, 0);
}

void SETCELLS(const std::string& text, std::string& cells, const int16_t& attr,
              const int16_t& offset) {
  make_cells(text, cells, attr, static_cast<uint16_t>(offset));
}

void CGAPIC(std::string& pic, const int16_t& mode) {
  if (loading(mode)) {
    load_picture(pic, machine::kTextColourSeg, machine::kCgaMemoryBytes, mode);
  } else {
    save_picture(pic, screen_bytes(machine::kTextColourSeg, machine::kCgaMemoryBytes));
  }
}

void EGAPIC(std::string& pic, const int16_t& plane, const int16_t& mode) {
  machine::Machine& pc = m();
  if (loading(mode)) {
    // Only the one plane takes the writes; the mask is left so, as the caller expects.
    pc.video().out(machine::port::kSequencer, machine::kSeqMapMask);
    const uint8_t mask = plane >= 0 && plane < 8 ? static_cast<uint8_t>(1u << plane) : uint8_t{0};
    pc.video().out(machine::port::kSequencerData, mask);
    load_picture(pic, machine::kPlaneSeg, kEgaPlaneBytes, mode);
  } else {
    select_read_plane(plane);
    save_picture(pic, screen_bytes(machine::kPlaneSeg, kEgaPlaneBytes));
  }
}

// Sizes are 16-bit: a stream longer than 65,535 bytes reports its low 16 bits.
void CGASIZE(int16_t& size) {
  size = static_cast<int16_t>(
      picture::encoded_size(screen_bytes(machine::kTextColourSeg, machine::kCgaMemoryBytes)) &
      0xFFFF);
}

void EGASIZE(const int16_t& plane, int16_t& size) {
  select_read_plane(plane);
  size = static_cast<int16_t>(
      picture::encoded_size(screen_bytes(machine::kPlaneSeg, kEgaPlaneBytes)) & 0xFFFF);
}

}  // namespace pc
