/*
 * Answers questions about the machine by attempting an operation under an error trap and turning
 * the outcome into a flag. FIND and DISKTYPE share g_error, so each clears it before its first
 * guarded call, while STYPE keeps its own local flag.
 */
#include <string>

#include "pcservices/dosbios.h"
#include "pcservices/runtime.h"
#include "windows/windows.h"

namespace windows {

namespace {

// Set by the trap handler of FIND and DISKTYPE when a guarded step fails.
bool g_error = false;

std::string drive_text(int letter_code) { return {static_cast<char>(letter_code), ':'}; }

}  // namespace

void FIND(const std::string& name, std::string& drive, int16_t& missing) {
  g_error = false;
  pc::ErrorTrapScope trap([](pc::RtError) { g_error = true; });

  int16_t current_number = 0;
  pc::GETDRV(current_number);
  const std::string current = drive_text(65 + current_number);
  int16_t printers = 0, serials = 0, diskettes = 0, colour = 0, memkb = 0;
  pc::EQUIP(printers, serials, diskettes, colour, memkb);

  // Clears g_error after each search so that a failure on one drive doesn't spoil the result for
  // the next.
  auto found_on = [&](const std::string& d) {
    int16_t result = 32;  // search attribute in, DOS result out
    std::string area(43, '\0');
    pc::FFIRST(result, d + name + '\0', area);
    const bool ok = !g_error && result == 0;
    g_error = false;
    return ok;
  };
  auto success = [&](const std::string& d) {
    missing = 0;
    drive = d;
  };

  // The caller's drive is tried first, then the current one, then the diskettes from A:, skipping
  // drives already searched. On a miss, drive keeps its old value.
  if (!drive.empty() && found_on(drive)) return success(drive);
  if (drive != current && found_on(current)) return success(current);
  for (int d = 1; d <= diskettes; ++d) {
    const std::string letter = drive_text(64 + d);
    if (letter != drive && letter != current && found_on(letter)) return success(letter);
  }
  missing = 1;
}

void DISKTYPE(const int16_t& drive, int16_t& ok, int16_t& kind) {
  g_error = false;
  pc::ErrorTrapScope trap([](pc::RtError) { g_error = true; });
  pc::DRVTYPE(drive, kind);
  if (g_error) {
    ok = 0;
    kind = 0;
  } else {
    ok = 1;
  }
}

void STYPE(int16_t& available) {
  available = 0;
  bool error = false;
  {
    pc::ErrorTrapScope trap([&error](pc::RtError) { error = true; });
    pc::SetScreenMode(9);
    // Decided before the text screen is restored, so an error during the restore can't change the
    // answer.
    if (!error) available = 1;
    pc::SetScreenMode(0);
    pc::TEXTMODE();
    pc::ClearScreen();
  }
}

}  // namespace windows
