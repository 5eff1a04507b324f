// Step 17 of a first start: the start-up logo for the display adapter.
#include <algorithm>
#include <array>

#include "launcher/logo_files.h"
#include "launcher_state.h"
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
Picture ReadRecordOne(std::string_view name, int record_length) {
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

Picture ReadWhole(std::string_view name, const std::string& area) {
  const uint32_t size = FoundSize(area);
  if (size == 0) return {};
  return ReadRecordOne(name, static_cast<int>(std::min<uint32_t>(size, 0x7FFFFFFF)));
}

void Release(Picture& p) {
  p.bytes.clear();
  p.bytes.shrink_to_fit();
  pc::CompactStrings();
  if (p.open) pc::CloseFile(4);
}

bool MonoLogo(std::string& area) {
  if (!FindFile("MLOGO.BIN", area, 48)) return false;
  Picture cells = ReadRecordOne("MLOGO.BIN", 4000);
  if (!cells.open) return false;
  pc::VIDPUTAT(cells.bytes, 0);
  Release(cells);
  return true;
}

bool EgaLogo(std::string& area, int16_t mode_word) {
  pc::SetScreenMode(9);
  for (int a = 0; a < 16; ++a) pc::SetPalette(a, 0);

  Picture pal_file = ReadRecordOne("ELOGO.PAL", 16);
  const std::string pal = std::move(pal_file.bytes);
  if (pal_file.open) pc::CloseFile(4);
  std::array<int16_t, 16> palette{};
  for (std::size_t a = 0; a < palette.size() && a < pal.size(); ++a) {
    palette[a] = static_cast<uint8_t>(pal[a]);
  }

  for (int16_t plane = 0; plane < 4; ++plane) {
    const auto name = kEgaPlaneFiles[static_cast<std::size_t>(plane)];
    if (!FindFile(name, area, 48)) continue;  // looked for beforehand; gone meanwhile: plane left blank
    Picture pic = ReadWhole(name, area);
    pc::EGAPIC(pic.bytes, plane, mode_word);
    Release(pic);
  }
  pc::SetPalette(std::span<const int16_t, 16>(palette));
  return true;
}

bool CgaLogo(const LauncherState& s, std::string& area, int16_t mode_word) {
  if (!FindFile("CLOGO.BIN", area, 48)) return false;
  const Settings& st = s.settings;
  if (st.logo_background == -1 || st.logo_palette == -1) {
    pc::SetScreenMode(2);
  } else {
    pc::SetScreenMode(1);
    pc::SetColor(st.logo_background, st.logo_palette);
  }
  Picture pic = ReadWhole("CLOGO.BIN", area);
  pc::CGAPIC(pic.bytes, mode_word);
  Release(pic);
  return true;
}

// The EGA picture needs its palette and all four planes; without them the CGA picture serves.
bool EgaFilesPresent(std::string& area) {
  if (!FindFile("ELOGO.PAL", area, 48)) return false;
  for (auto name : kEgaPlaneFiles) {
    if (!FindFile(name, area, 48)) return false;
  }
  return true;
}

}  // namespace

void ShowLogo(LauncherState& s) {
  pc::ClearScreen();
  const CommonBlock& b = s.block;
  const auto mode_word = static_cast<int16_t>((b.colour_table[0] & 0xFF) << 8);
  std::string area;
  bool shown = false;
  if (b.colour_display == 0) {
    shown = MonoLogo(area);
  } else {
    int16_t ega = 0;
    if (EgaFilesPresent(area)) windows::STYPE(ega);
    shown = ega != 0 ? EgaLogo(area, mode_word) : CgaLogo(s, area, mode_word);
  }
  if (!shown) return;
  pc::Pc().touch();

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
