// The run-time services of a program of the suite: console, keyboard, numbered files,
// chaining, environment, date and the error trap, all on the virtual PC.
//
// A program calls Init() first thing in main(). Errors are BASIC-style run-time errors:
// inside an ErrorTrap they run the handler and the failing call returns with no effect;
// outside one they end the program with a one-line message (on the virtual screen and on
// standard error) and a non-zero exit code. Nothing throws.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "machine/machine.h"

namespace pc {

// Run-time error numbers (those of BASIC's run-time, so messages read as users know them).
enum class RtError : int {
  illegal_function_call = 5,
  overflow = 6,
  out_of_memory = 7,
  subscript_out_of_range = 9,
  bad_file_number = 52,
  file_not_found = 53,
  bad_file_mode = 54,
  file_already_open = 55,
  device_io_error = 57,
  file_already_exists = 58,
  disk_full = 61,
  input_past_end = 62,
  bad_record_number = 63,
  bad_file_name = 64,
  too_many_files = 67,
  permission_denied = 70,
  disk_not_ready = 71,
  path_not_found = 76,
  no_machine = 255,  // started outside a virtual PC
};
std::string_view ErrorMessage(RtError e);  // "Disk not ready", ...

// Attaches to the machine named by PCMACHINE and takes over the COMMON block handed over by
// ChainTo (an inherited memfd named by PC_COMMON_FD). Ends the program with a message when
// there is no machine. Calling it again attaches afresh (tests attach to several machines).
void Init(int argc, char** argv);
machine::Machine& Pc();                      // this program's machine
const std::vector<std::string>& Arguments();  // argv[1..]
std::span<const uint8_t> ReceivedCommon();   // COMMON bytes from ChainTo; empty otherwise

// Raises a run-time error: the trap handler runs when a trap is set (and the caller's
// operation returns without effect), else the program ends.
void RaiseError(RtError e);
// Sets (or with an empty function clears) the error trap. The handler receives the error.
void ErrorTrap(std::function<void(RtError)> handler);
// Sets a trap for its lifetime and restores the previous one after.
class ErrorTrapScope {
 public:
  explicit ErrorTrapScope(std::function<void(RtError)> handler);
  ~ErrorTrapScope();
  ErrorTrapScope(const ErrorTrapScope&) = delete;
  ErrorTrapScope& operator=(const ErrorTrapScope&) = delete;
 private:
  std::function<void(RtError)> previous_;
};

// --- console (rows and columns from 1)
void ClearScreen();
inline constexpr int kKeep = -1;  // an omitted SetCursor argument
void SetCursor(int row, int column, int shown = kKeep);
void SetColor(int foreground, int background);  // foreground 16-31 blink
int CurrentAttribute();
void WriteText(std::string_view text, bool end_line);
void SetScreenMode(int mode);  // 0 text, 1 320x200x4, 2 640x200x2, 9 640x350x16
void SetTextSize(int columns, int rows);
void SetPalette(int attribute, int colour);
void SetPalette(std::span<const int16_t, 16> colours);  // all sixteen at once
int CursorRow();
int CursorColumn();
// "" when no key waits, else one character or NUL and the scan code. Blocks briefly when the
// buffer is empty, so a loop on it costs no CPU.
std::string PollKey();

// --- numbered files (1..15). Mode 'I' input, 'O' output, 'R' records of record_length bytes.
void OpenFile(int number, std::string_view name, char mode, int record_length = 128);
std::string ReadLine(int number);
// The next comma- or line-separated value, as BASIC's INPUT # reads it (leading blanks
// skipped, quotes removed). ReadInteger and ReadSingle convert it as INPUT # would (a text
// that is not a number reads as 0); FieldIsNumber says whether the last field read was one.
std::string ReadField(int number);
int16_t ReadInteger(int number);
float ReadSingle(int number);
bool LastFieldWasNumber(int number);
int LineNumber(int number);  // 1-based line of the last value or line read
bool EndOfFile(int number);
std::string ReadRecord(int number, int record);  // record from 1
void WriteFileLine(int number, std::string_view text);
void CloseFile(int number);
void CloseAllFiles();

// --- programs
void ChangeDirectory(std::string_view path);
// The program's COMMON block as bytes, asked for at the moment of chaining (the launcher and
// the module programs register their block's serialiser once at start).
void SetCommonSource(std::function<std::vector<uint8_t>()> source);
// Ends this program and starts the named one (NAME.EXE in the current directory of the
// current drive, then along the program path) in its place, handing over the COMMON bytes
// from the common source (none when no source is set). A program not found is the run-time
// error "File not found".
[[noreturn]] void ChainTo(std::string_view program);
[[noreturn]] void EndProgram(int exit_code = 0);
std::string GetEnvironment(std::string_view name);
std::string CurrentDate();  // "MM-DD-YYYY"
void CompactStrings();

}  // namespace pc
