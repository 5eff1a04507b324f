// DOS and BIOS routines of the routine library, on the virtual PC's DOS and BIOS.
#include "pcservices/dosbios.h"

#include <algorithm>
#include <array>
#include <limits>

#include "machine/dos.h"
#include "machine/keyboard.h"
#include "machine/memory.h"
#include "machine/mouse.h"
#include "machine/video.h"
#include "rt_state.h"

namespace pc {

using detail::m;
using machine::DosError;

namespace {
// DRVTYPE answers kind 1 for this media byte and 0 for any other.
constexpr uint8_t kFixedMedia = 0xF8;
constexpr int16_t kDriveNotReady = static_cast<int16_t>(0xAA00);  // BIOS status in the high byte
constexpr uint32_t kBytesPerSector = 512;
constexpr uint32_t kSectorsPerCluster = 64;  // 32 KB clusters: counts fit the 16 bits DOS reports

// A text's bytes up to its first NUL, as DOS reads an ASCIIZ name.
std::string_view asciiz(const std::string& s) {
  // Without a NUL, find gives npos and min turns that into the full length. The view borrows the
  // bytes of s, so s must outlive it.
  return std::string_view(s.data(), std::min(s.find('\0'), s.size()));
}

// DOS's find area is 43 bytes; a shorter text only receives the bytes it has room for.
std::array<uint8_t, machine::findarea::kSize> area_in(const std::string& area) {
  // The zero fill matters when the text is short: find_first and find_next are then handed zeros
  // past its end, not stray bytes.
  std::array<uint8_t, machine::findarea::kSize> a{};
  std::copy_n(area.begin(), std::min(area.size(), a.size()), a.begin());
  return a;
}
void area_out(const std::array<uint8_t, machine::findarea::kSize>& a, std::string& area) {
  std::copy_n(a.begin(), std::min(area.size(), a.size()), area.begin());
}

// A diskette drive without a diskette: the critical error DOS reports as "Disk not ready".
void report(DosError e, int16_t& result) {
  // The code is stored before the error is raised, so the caller's variable holds it in either
  // case.
  result = static_cast<int16_t>(e);
  if (e == DosError::not_ready) RaiseError(RtError::disk_not_ready);
}
}  // namespace

// Unpacks the BIOS equipment word. For w = 0x4221, bits 4-5 are 2, so colour is 1 (3 would mean
// monochrome); bits 6-7 hold the diskette count less one, giving 1; bits 9-11 give 1 serial port
// and bits 14-15 give 1 printer.
void EQUIP(int16_t& printers, int16_t& serials, int16_t& diskettes, int16_t& colour,
           int16_t& memkb) {
  machine::Machine& pc = m();
  const uint16_t w = pc.memory().equipment();
  memkb = static_cast<int16_t>(pc.memory().size_kb());
  colour = ((w >> 4) & 3) == 3 ? 0 : 1;
  diskettes = static_cast<int16_t>(((w >> 6) & 3) + 1);
  serials = static_cast<int16_t>((w >> 9) & 7);
  printers = static_cast<int16_t>((w >> 14) & 3);
}

void KBSHIFT(int16_t& flags) { flags = m().keyboard().shift_flags(); }

void GETDRV(int16_t& drive) { drive = static_cast<int16_t>(m().dos().current_drive()); }

// The two cases that raise an error leave kind as the caller had it; -1 stands for the remaining
// DOS errors.
void DRVTYPE(const int16_t& drive, int16_t& kind) {
  uint8_t media = 0;
  const DosError e = m().dos().drive_data(drive, media);
  switch (e) {
    case DosError::none: kind = media == kFixedMedia ? 1 : 0; return;
    case DosError::not_ready: RaiseError(RtError::disk_not_ready); return;
    case DosError::general_failure: RaiseError(RtError::device_io_error); return;
    default: kind = -1; return;
  }
}

void SETDRV(const int16_t& drive) { m().dos().select_drive(drive); }

// attr_result works both ways: its low byte goes in as the search attributes, and it comes back as
// the DosError number.
void FFIRST(int16_t& attr_result, const std::string& spec, std::string& area) {
  auto a = area_in(area);
  DosError e = m().dos().find_first(asciiz(spec), static_cast<uint8_t>(attr_result), a);
  // Find first has no "invalid drive" code: DOS answers a missing drive with "path not found".
  if (e == DosError::invalid_drive) e = DosError::path_not_found;
  area_out(a, area);
  report(e, attr_result);
}

// Continues from the search state in area, so the caller must hand back the area FFIRST filled,
// unchanged. The area is written back even when the search fails.
void FNEXT(std::string& area, int16_t& result) {
  auto a = area_in(area);
  const DosError e = m().dos().find_next(a);
  area_out(a, area);
  report(e, result);
}

void TEXTMODE() {
  machine::Machine& pc = m();
  // The same equipment bits EQUIP tests for colour: a monochrome adapter takes text mode 7, others
  // mode 3.
  pc.video().set_mode(((pc.memory().equipment() >> 4) & 3) == 3 ? 7 : 3);
  detail::rt().wrap_pending = false;
  pc.memory().touch();
}

// Inverts each byte and swaps its halves. A second call restores the text: 0x41 becomes 0xBE, then
// 0xEB; 0xEB becomes 0x14, then 0x41.
void FLIPSTR(std::string& s) {
  for (char& c : s) {
    auto b = static_cast<uint8_t>(~static_cast<uint8_t>(c));
    c = static_cast<char>(static_cast<uint8_t>((b >> 4) | (b << 4)));
  }
}

void UNPACKDT(const int16_t& date, const int16_t& time, int16_t& month, int16_t& day, int16_t& year,
              int16_t& hour, int16_t& minute) {
  // Unsigned before shifting: years from 2044 and hours from 16 set the top bit, and a signed
  // shift would make them negative.
  const auto d = static_cast<uint16_t>(date);
  const auto t = static_cast<uint16_t>(time);
  month = static_cast<int16_t>((d >> 5) & 15);
  day = static_cast<int16_t>(d & 31);
  // The year is stored as an offset from 1980. Date 7791 is 15 * 512 + 3 * 32 + 15, which is 15
  // March 1995.
  year = static_cast<int16_t>((d >> 9) + 1980);
  hour = static_cast<int16_t>(t >> 11);
  minute = static_cast<int16_t>((t >> 5) & 63);
}

// Groups the integer digits by commas and cuts or pads the fraction, never rounding: "1234567.5"
// with 2 decimals gives "1,234,567.50", and "12.789" gives "12.78". Bytes of out past the result
// keep their old contents.
void FMTNUM(const std::string& num, std::string& out, const int16_t& dollar, const int16_t& percent,
            const int16_t& decimals) {
  if (num.empty()) return;
  size_t at = 0;
  // The caller sizes out; bytes that would land past its end are dropped.
  auto put = [&](char c) {
    if (at < out.size()) out[at] = c;
    ++at;
  };
  // Counts the digits before the point, since a comma's place depends on how many are still to
  // come.
  int n = 0;
  for (char c : num) {
    if (c == '.') break;
    if (c != '\0' && c != ' ' && c != '-') ++n;
  }
  if (dollar != 0) put('$');
  int d = decimals;
  bool point = false;
  bool cut = false;
  for (char c : num) {
    if (c == '\0' || c == ' ') continue;
    if (c == '.') {
      point = true;
      if (d == 0) {
        cut = true;
        break;
      }
      put('.');
      continue;
    }
    put(c);
    // A minus sign is no digit, so it must not use up n or d.
    if (c == '-') continue;
    if (n > 0) {
      --n;
      if (n == 9 || n == 6 || n == 3) put(',');
    } else {
      --d;
      if (d == 0) {
        cut = true;
        break;
      }
    }
  }
  // Reached with decimals still owed: "5" with 2 decimals gets its point here and then two zeros.
  if (!cut && d > 0) {
    if (!point) put('.');
    for (int i = 0; i < d; ++i) put('0');
  }
  if (percent != 0) put('%');
}

void STUFFKEY(const std::string& keys) {
  // The BIOS ring has 16 words but holds 15 keys, because equal head and tail mean empty. Longer
  // texts are ignored whole.
  if (keys.size() > 15) return;
  machine::Machine& pc = m();
  {
    // Head, tail and entries must change together, with no keystroke coming in between. Keys
    // already waiting are discarded, and an empty text just empties the buffer.
    machine::Keyboard::InterruptsOff off(pc.keyboard());
    const uint16_t seg = machine::kBiosDataSeg;
    pc.memory().pokew(seg, machine::bda::kKbdHead, machine::bda::kKbdBuffer);
    pc.memory().pokew(seg, machine::bda::kKbdTail,
                      static_cast<uint16_t>(machine::bda::kKbdBuffer + 2 * keys.size()));
    for (size_t i = 0; i < keys.size(); ++i) {
      const auto b = static_cast<uint8_t>(keys[i]);
      // Bytes from 0x80 up stand for keys without a character: the scan code goes in the high byte
      // over a zero, so 0xBB becomes 0x3B00.
      const uint16_t entry = b < 0x80 ? b : static_cast<uint16_t>((b - 0x80) << 8);
      pc.memory().pokew(seg, static_cast<uint16_t>(machine::bda::kKbdBuffer + 2 * i), entry);
    }
  }
}

void MOUSE(int16_t& m1, int16_t& m2, int16_t& m3, int16_t& m4) {
  machine::Machine& pc = m();
  auto word = [](uint16_t v) { return static_cast<int16_t>(v); };
  uint16_t x = 0, y = 0, count = 0;
  switch (m1) {
    case 0:
      pc.mouse().reset();
      m1 = -1;
      m2 = machine::kMouseButtons;
      return;
    case 1: pc.mouse().show(true); return;
    case 2: pc.mouse().show(false); return;
    case 3: {
      uint16_t buttons = 0;
      int8_t wheel = 0;
      pc.mouse().position(buttons, x, y, wheel);
      // The wheel movement goes in the high byte. The uint8_t cast stops a negative one from
      // overwriting more: wheel -1 with button 1 gives 0xFF01.
      m2 = word(static_cast<uint16_t>(buttons | (static_cast<uint8_t>(wheel) << 8)));
      m3 = word(x);
      m4 = word(y);
      return;
    }
    case 5:
    case 6: {
      // Must be read before the next line overwrites m1 with the button state.
      const bool release = m1 == 6;
      m1 = word(pc.mouse().state().buttons);
      if (!release && m2 == -1) {
        int16_t steps = 0;
        pc.mouse().wheel_info(steps, x, y);
        m2 = steps;
      } else {
        pc.mouse().button_info(m2, release, count, x, y);
        m2 = word(count);
      }
      m3 = word(x);
      m4 = word(y);
      return;
    }
    case 0x11:
      m1 = 0x574D;
      m2 = 0;
      m3 = 1;
      return;
    default: return;
  }
}

void FIRSTNB(const std::string& s, int16_t& pos) {
  // The explicit length 2 keeps the NUL in the set; a plain literal would end before it. Positions
  // count from 1, and 0 means nothing but blanks: "  AB" gives 3.
  size_t i = s.find_first_not_of(std::string_view(" \0", 2));
  pos = i == std::string::npos ? 0 : static_cast<int16_t>(i + 1);
}

void LASTNB(const std::string& s, int16_t& pos) {
  size_t i = s.find_last_not_of(std::string_view(" \0", 2));
  pos = i == std::string::npos ? 0 : static_cast<int16_t>(i + 1);
}

// The drive argument doubles as the status on return; the buffer is left untouched.
void SECREAD(const int16_t&, std::string&, const int16_t&, const int16_t&, int16_t& drive) {
  drive = kDriveNotReady;
}

void SECWRITE(const int16_t&, const std::string&, const int16_t&, const int16_t&, int16_t& drive) {
  drive = kDriveNotReady;
}

void SECVRFY(const int16_t&, const std::string&, const int16_t&, const int16_t&, int16_t& drive) {
  drive = kDriveNotReady;
}

// No disk controller to reset and no diskette type to set.
void DSKRESET() {}

void DSKFREE(const int16_t& drive, int16_t& free_clusters, int16_t& total_clusters,
             int16_t& bytes_per_sector, int16_t& sectors_per_cluster) {
  uint32_t free_bytes = 0, total_bytes = 0;
  const DosError e = m().dos().free_space(drive, free_bytes, total_bytes);
  if (e == DosError::not_ready) {
    RaiseError(RtError::disk_not_ready);
    return;
  }
  if (e != DosError::none) {
    // This is the only sign of failure; the other three results keep their former values.
    sectors_per_cluster = -1;
    return;
  }
  constexpr uint32_t kCluster = kBytesPerSector * kSectorsPerCluster;
  // Counts are capped so that they do not turn negative: 2,000,000,000 free bytes make 61035
  // clusters, reported as 32767.
  constexpr uint32_t kMost = std::numeric_limits<int16_t>::max();
  free_clusters = static_cast<int16_t>(std::min(free_bytes / kCluster, kMost));
  total_clusters = static_cast<int16_t>(std::min(total_bytes / kCluster, kMost));
  bytes_per_sector = static_cast<int16_t>(kBytesPerSector);
  sectors_per_cluster = static_cast<int16_t>(kSectorsPerCluster);
}

void GETDIR(std::string& path) {
  std::string dir;
  if (m().dos().current_directory(0, dir) != DosError::none) return;
  // The NUL marks the end inside the caller's fixed-size text. If path is too short, the name is
  // cut and the NUL is lost; on a DOS error path stays as it was.
  dir.push_back('\0');
  std::copy_n(dir.begin(), std::min(dir.size(), path.size()), path.begin());
}

void FILLSTR(std::string& s, const int16_t& value) {
  // Only the low byte counts: 288 fills with 32, a space.
  std::fill(s.begin(), s.end(), static_cast<char>(value & 0xFF));
}

void SETFTIME(const std::string& file, const int16_t& month, const int16_t& day,
              const int16_t& year, const int16_t& hour, const int16_t& minute) {
  const auto date =
      static_cast<uint16_t>((((year - 1980) & 127) << 9) | ((month & 15) << 5) | (day & 31));
  const auto time = static_cast<uint16_t>(((hour & 31) << 11) | ((minute & 63) << 5));
  (void)m().dos().set_file_time(asciiz(file), date, time);  // a file that will not open: nothing
}

}  // namespace pc
