// Pop-up windows, message boxes, the wait notice, the help panel, and the routines that ask
// risky questions of the machine (file search across drives, drive kind, EGA mode) under an
// error trap. A library for every program of the suite. lines[1..count]; element 0 ignored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace windows {

// The most a window or the help panel can hold and still lie within the 80 x 25 screen.
inline constexpr int kMaxWindowLines = 21;  // H = count + 4 <= 25
inline constexpr int kMaxWindowText = 74;   // W = T + 6 <= 80
inline constexpr int kMaxHelpLines = 19;    // count + 6 <= 25
inline constexpr int kMaxHelpText = 76;     // panel columns 4 to 79

// Shows a double-framed window of lines[1..count], T + 6 wide and count + 4 high (T the
// longest line), exchanging it with the screen; column or row 0 centres it, and the position
// used comes back in both. A window that would not lie on the screen is kept on it: its
// position moves just far enough (and is written back), lines beyond kMaxWindowLines are
// left out and text beyond kMaxWindowText characters is cut, so the frame is always whole.
void WIN(int16_t& column, int16_t& row, const std::vector<std::string>& lines, const int16_t& count,
         const std::vector<int16_t>& colours);
// Puts back the screen text that the last window covered.
void WINCLOSE();
// A window that waits for Enter (MESSAGES) or for Enter or Esc (answer 13 or 27, MSGASK).
// With the mouse (a program that reset the driver), a click inside the frame on a line that
// names "[Enter]" or "[Esc]" is that key; any other click is ignored as other keys are.
void MESSAGES(int16_t& column, int16_t& row, const std::vector<std::string>& lines,
              const int16_t& count, const std::vector<int16_t>& colours);
void MSGASK(int16_t& column, int16_t& row, const std::vector<std::string>& lines,
            const int16_t& count, const std::vector<int16_t>& colours, int16_t& answer);
// "One Moment Please", centred, left on the screen.
void OMP(const std::vector<int16_t>& colours);
// The full-width help panel at row, waiting for F1 (with the mouse, a click inside the frame
// on the row of the instruction that names [F1] closes it too). The panel always starts at column
// 1; a row that would take it below row 25 moves it up, help lines beyond kMaxHelpLines are left
// out and texts beyond kMaxHelpText characters are cut, so it stays whole on screen.
void HELPWIN(const int16_t& column, const int16_t& row, const std::vector<std::string>& lines,
             const int16_t& count, const std::string& title, const std::vector<int16_t>& colours);

// Looks for name on drive (if not ""), the current drive, then the diskette drives A:, B:,
// ..., never one twice: missing 0 and drive set where found, else missing 1.
void FIND(const std::string& name, std::string& drive, int16_t& missing);
// drive 0 current, 1 A:; ok 1 with kind 1 fixed, 0 other, -1 no such drive; ok 0 kind 0
// when the query failed.
void DISKTYPE(const int16_t& drive, int16_t& ok, int16_t& kind);
// available 1 when 640 x 350 sixteen-colour graphics can be selected; the display is left
// in text mode and blank either way.
void STYPE(int16_t& available);

}  // namespace windows
