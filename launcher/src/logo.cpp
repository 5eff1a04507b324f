// Step 17 of a first start: the start-up logo for the display adapter.
#include <algorithm>
#include <array>

#include "common/logo_files.h"
#include "launcher_state.h"
#include "machine/memory.h"
#include "pcservices/dosbios.h"
#include "pcservices/runtime.h"
#include "pcservices/video.h"
#include "toolkit/toolkit.h"
#include "windows/windows.h"

namespace launcher {

namespace {

// A picture file read whole through file 4. The record is as long as the file, so a stream of
// 64 KB or more is read in full rather than cut at the low 16 bits of its size.
// An empty file is an empty picture: there is no record to read.
struct Picture {
  std::string bytes;
  bool open = false;
};

// Record 1 of a logo file through file 4. A file deleted since the search found it is
// gone: nothing is read and nothing is created in its place. Any other error ends the
// program as it would without the trap.
Picture read_record_one(std::string_view name, int record_length) {
  Picture p;
  bool gone = false;
  pc::ErrorTrapScope trap([&](pc::RtError e) {
    if (e != pc::RtError::file_not_found) pc::RaiseError(e);
    gone = true;
  });
  pc::OpenExisting(4, name, record_length);
  if (gone) return p;
  p.open = true;
  p.bytes = pc::ReadRecord(4, 1);
  return p;
}

Picture read_whole(std::string_view name, const std::string& area) {
  const uint32_t size = found_size(area);
  if (size == 0) return {};
  return read_record_one(name, static_cast<int>(std::min<uint32_t>(size, 0x7FFFFFFF)));
}

void release(Picture& p) {
  p.bytes.clear();
  p.bytes.shrink_to_fit();
  pc::CompactStrings();
  if (p.open) pc::CloseFile(4);
}

bool mono_logo(std::string& area) {
  if (!find_file("MLOGO.BIN", area, 48)) return false;
  Picture cells = read_record_one("MLOGO.BIN", 4000);
  if (!cells.open) return false;
  pc::VIDPUTAT(cells.bytes, 0);
  release(cells);
  return true;
}

bool ega_logo(std::string& area, int16_t mode_word) {
  pc::SetScreenMode(9);
  for (int a = 0; a < 16; ++a) pc::SetPalette(a, 0);

  Picture pal_file = read_record_one("ELOGO.PAL", 16);
  const std::string pal = std::move(pal_file.bytes);
  if (pal_file.open) pc::CloseFile(4);
  std::array<int16_t, 16> palette{};
  for (std::size_t a = 0; a < palette.size() && a < pal.size(); ++a) {
    palette[a] = static_cast<uint8_t>(pal[a]);
  }

  for (int16_t plane = 0; plane < 4; ++plane) {
    const auto name = common::kEgaPlaneFiles[static_cast<std::size_t>(plane)];
    if (!find_file(name, area, 48))
      continue;  // looked for beforehand; gone meanwhile: plane left blank
    Picture pic = read_whole(name, area);
    pc::EGAPIC(pic.bytes, plane, mode_word);
    release(pic);
  }
  pc::SetPalette(std::span<const int16_t, 16>(palette));
  return true;
}

bool cga_logo(const LauncherState& s, std::string& area, int16_t mode_word) {
  if (!find_file("CLOGO.BIN", area, 48)) return false;
  const common::ControlSettings& st = s.settings;
  if (st.logo_background == -1 || st.logo_palette == -1) {
    pc::SetScreenMode(2);
  } else {
    pc::SetScreenMode(1);
    pc::SetColor(st.logo_background, st.logo_palette);
  }
  Picture pic = read_whole("CLOGO.BIN", area);
  pc::CGAPIC(pic.bytes, mode_word);
  release(pic);
  return true;
}

// The EGA picture needs its palette and all four planes; without them the CGA picture serves.
bool ega_files_present(std::string& area) {
  if (!find_file("ELOGO.PAL", area, 48)) return false;
  for (auto name : common::kEgaPlaneFiles) {
    if (!find_file(name, area, 48)) return false;
  }
  return true;
}

}  // namespace

void show_logo(LauncherState& s) {
  pc::ClearScreen();
  const common::CommonBlock& b = s.block;
  const auto mode_word = static_cast<int16_t>((b.colour_table[0] & 0xFF) << 8);
  std::string area;
  bool shown = false;
  if (b.colour_display == 0) {
    shown = mono_logo(area);
  } else {
    int16_t ega = 0;
    if (ega_files_present(area)) windows::STYPE(ega);
    shown = ega != 0 ? ega_logo(area, mode_word) : cga_logo(s, area, mode_word);
  }
  if (!shown) return;
  pc::Pc().memory().touch();

  std::string key;
  int16_t ascii = 0;
  int16_t scan = 0;
  do {
    toolkit::WAITKEY(key, ascii, scan, 1, 1, 0);
  } while (ascii != 13 && ascii != 27);

  pc::SetScreenMode(0);
  pc::SetTextSize(80, 25);
  pc::TEXTMODE();
  pc::ClearScreen();
  pc::SetCursor(1, 1, 0);
  if (ascii == 27) pc::EndProgram();
}

}  // namespace launcher
