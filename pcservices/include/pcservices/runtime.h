// The run-time services of a program of the suite: console, keyboard, numbered files,
// chaining, environment, date and the error trap, all on the virtual PC.
//
// A program calls Init() first thing in main(). Errors are BASIC-style run-time errors:
// inside an ErrorTrap they run the handler and the failing call returns with no effect;
// outside one they end the program with a one-line message (on the virtual screen and on
// standard error) and a non-zero exit code. Nothing throws.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "machine/machine.h"

namespace pc {

// The run-time services keep the names programs know them by (docs/architecture.md, Names).
// NOLINTBEGIN(readability-identifier-naming)

// Run-time error numbers (those of BASIC's run-time, so messages read as users know them).
enum class RtError : int {
  illegal_function_call = 5,
  overflow = 6,
  out_of_memory = 7,
  subscript_out_of_range = 9,
  device_timeout = 24,  // a printer that is not ready: a port the host has no printer for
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
machine::Machine& Pc();                       // this program's machine
const std::vector<std::string>& Arguments();  // argv[1..]
std::span<const uint8_t> ReceivedCommon();    // COMMON bytes from ChainTo; empty otherwise

// Raises a run-time error: the trap handler runs when a trap is set (and the caller's
// operation returns without effect), else the program ends.
// An untrapped error writes its message on a line of its own on the virtual screen (in text
// mode, switching back to it from a graphics mode) and "<program>: <message>" on standard
// error, closes the files and exits with the error's number as the exit code. An error
// raised while the handler runs ends the program the same way.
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

// --- console (rows and columns from 1). Positions and values outside the ranges below are
// the error "Illegal function call".
// Text goes to the text screen only: in a graphics mode WriteText moves the cursor but draws
// nothing, and ClearScreen blanks the graphics memory. A character written into column 80
// leaves the cursor there; the wrap to the next row (scrolling at the bottom) waits for the
// next character, so a full row followed by a line end gives no blank row and writing the
// bottom-right cell does not scroll. CR and LF in the text end the line (CR LF once); BEL beeps.
void ClearScreen();
inline constexpr int kKeep = -1;                         // an omitted SetCursor argument
void SetCursor(int row, int column, int shown = kKeep);  // row 1-25, column 1-80, shown 0/1
// Text modes: foreground 0-31 (16-31 blink), background 0-15 (8-15 as 0-7). Mode 1
// (320x200): background colour 0-15 and palette (even 0, odd 1) through port 3D9h. Mode 9:
// foreground attribute 0-15, background the display colour 0-63 of attribute 0. Mode 2 has
// no colours to set.
void SetColor(int foreground, int background);
int CurrentAttribute();
void WriteText(std::string_view text, bool end_line);
void SetScreenMode(int mode);             // 0 text, 1 320x200x4, 2 640x200x2, 9 640x350x16
void SetTextSize(int columns, int rows);  // only 80 columns and 25 rows
// EGA and VGA only: attribute 0-15, colour 0-63, or -1 to leave the attribute as it is.
void SetPalette(int attribute, int colour);
void SetPalette(std::span<const int16_t, 16> colours);  // all sixteen at once
int CursorRow();
int CursorColumn();
// "" when no key waits, else one character or NUL and the scan code. Blocks briefly when the
// buffer is empty, so a loop on it costs no CPU. When the machine powers off meanwhile, the
// program ends (exit code 1).
std::string PollKey();
// The next key, as PollKey gives it, once one is typed: the program sleeps until then, with
// no look at the keyboard meanwhile. "" at once while a mouse report waits for the program
// that owns the mouse (until it asks the driver). When the machine powers off meanwhile, the
// program ends (exit code 1).
std::string ReadKey();

// --- numbered files (1..15). Mode 'I' input, 'O' output, 'R' records of record_length bytes.
// A number outside 1..15 or not open is "Bad file number"; a number already open, or a file
// already open under another number (unless both are for input), is "File already open";
// the wrong kind of access for the mode is "Bad file mode". 'R' creates a missing file as
// BASIC does; any record length from 1 up (a whole file can be one record). A Ctrl-Z
// byte ends an input file.
//
// A name DOS takes for a device (CON, PRN, AUX, NUL, LPT1-LPT3, COM1-COM2, with or without a
// colon, in any case, with any extension and in any folder, and CONS:; machine/dos.h) opens the
// device, never a file of that name: the console (CON, CONS:) takes lines in ('I', typed at the
// keyboard and echoed, Ctrl-Z ending the file) and out ('O', written at the cursor as DOS
// console output is); NUL takes anything and gives nothing (input at its end, records of NULs);
// a printer (LPT1-LPT3, PRN) takes output, each open to its close (or the program's end) one
// job of the host's printer; a port without a printer, and the serial ports, which the machine
// has none of, are "Device timeout". Other modes of a device are "Bad file mode".
void OpenFile(int number, std::string_view name, char mode, int record_length = 128);
// Records of a file that is there already, for reading: a missing file is "File not found"
// and nothing is created, so a reader never leaves a file behind (one deleted between a
// search and the open stays deleted). Only a regular file opens.
void OpenExisting(int number, std::string_view name, int record_length);
// Output ('O') that replaces the named file whole when CloseFile (or CloseAllFiles) closes
// it: the lines go to a temporary file in the same folder, renamed over the file at the
// close, so a reader sees the old file or the new one and never a part. A write or the close
// failing ("Disk full") leaves the old file as it was, and so does a program that ends with
// the file still open.
void OpenReplacement(int number, std::string_view name);
std::string ReadLine(int number);
// At most limit characters of the line; the rest of a longer line is left for the next read.
std::string ReadLine(int number, std::size_t limit);
// The next comma- or line-separated value, as BASIC's INPUT # reads it (leading blanks
// skipped, quotes removed). ReadInteger and ReadSingle convert it as INPUT # would (a text
// that is not a number reads as 0); LastFieldWasNumber says whether the last field read was one.
std::string ReadField(int number);
int16_t ReadInteger(int number);
float ReadSingle(int number);
bool LastFieldWasNumber(int number);
int LineNumber(int number);  // 1-based line of the last value or line read
bool EndOfFile(int number);
// Record from 1; below 1 or above 16,777,215 is "Bad record number". A short last record is
// padded with NULs and a record wholly past the end reads as NULs; both make EndOfFile true.
// Reading past the end of an input file (ReadLine, ReadField) is "Input past end of file".
std::string ReadRecord(int number, int record);
void WriteFileLine(int number, std::string_view text);

// --- shared records: a record file that several programs (on several machines, of several
// users) change at once, each change under a lock: lock, read, change, write, unlock.
// Writes a record of a file opened for records, as BASIC's PUT # does: the bytes cut or padded
// with NULs to the record length, at record (from 1); a record past the end makes the file
// longer. A record file that could be opened only for reading is "Permission denied".
void WriteRecord(int number, int record, std::string_view bytes);
inline constexpr std::chrono::milliseconds kLockWait{std::chrono::seconds(10)};
// Locks records first to last of a file opened for records, for this open file alone: while
// any of them is locked through another open of the file (another program, or another number
// of this one) the lock waits, up to `wait`, and then raises "Permission denied", trappable, as
// DOS's sharing violation is. The run-time takes SIGALRM for itself while it waits. A lock
// ends with UnlockRecords, with the file's close, and with the program's end or chain. It is an
// open file description lock (fcntl F_OFD_SETLKW), which NFSv4, and SMB with byte-range locks,
// carry to other hosts. Records out of 1..16,777,215, or last before first, are "Bad record
// number"; on NUL both routines do nothing.
void LockRecords(int number, int first, int last, std::chrono::milliseconds wait = kLockWait);
void UnlockRecords(int number, int first, int last);
void CloseFile(int number);  // a number not open is no error
void CloseAllFiles();

// --- programs
void ChangeDirectory(std::string_view path);
// The program's COMMON block as bytes, asked for at the moment of chaining (the launcher and
// the module programs register their block's serialiser once at start).
void SetCommonSource(std::function<std::vector<uint8_t>()> source);
// Ends this program and starts the named one (NAME.EXE in the current directory of the
// current drive, then along the program path) in its place, handing over the COMMON bytes
// from the common source (none when no source is set). A program not found is the run-time
// error "File not found". ChainTo never returns: when it fails under a trap, the handler
// runs and the program then ends as for an untrapped error.
[[noreturn]] void ChainTo(std::string_view program);
[[noreturn]] void EndProgram(int exit_code = 0);
std::string GetEnvironment(
    std::string_view name);  // the machine's DOS environment; names in any case
std::string CurrentDate();   // "MM-DD-YYYY"
void CompactStrings();
// NOLINTEND(readability-identifier-naming)

}  // namespace pc
