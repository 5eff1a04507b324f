// Pop-up windows, message boxes, the wait notice, the help panel, and the routines that ask
// risky questions of the machine (file search across drives, drive kind, EGA mode) under an
// error trap. A library for every program of the suite. lines[1..count]; element 0 ignored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace windows {

void WIN(int16_t& column, int16_t& row, const std::vector<std::string>& lines,
         const int16_t& count, const std::vector<int16_t>& colours);
void WINCLOSE();
void MESSAGES(int16_t& column, int16_t& row, const std::vector<std::string>& lines,
              const int16_t& count, const std::vector<int16_t>& colours);
void MSGASK(int16_t& column, int16_t& row, const std::vector<std::string>& lines,
            const int16_t& count, const std::vector<int16_t>& colours, int16_t& answer);
void OMP(const std::vector<int16_t>& colours);
void HELPWIN(const int16_t& column, const int16_t& row, const std::vector<std::string>& lines,
             const int16_t& count, const std::string& title, const std::vector<int16_t>& colours);

void FIND(const std::string& name, std::string& drive, int16_t& missing);
void DISKTYPE(const int16_t& drive, int16_t& ok, int16_t& kind);
void STYPE(int16_t& available);

}  // namespace windows
