// A virtual PC inside a test: boots a machine, runs DOS command lines in it through the
// command interpreter (on a thread of the test process; programs are child processes),
// types scripted keys and reads back the screen, the cursor and the drives' files.
//
// Keys are typed exactly as pchost types them: each key only when a program of the machine
// (or the interpreter) waits for a key and the BIOS keyboard buffer is empty, so a test never
// races a program that is still drawing.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/machine.h"

namespace host {

using namespace std::chrono_literals;

// The build's program folder (scrbuf, start, pchost, the tools): the machine's program path.
std::string program_dir();

class Harness {
 public:
  // Config::defaults() with the program path set to program_dir() and drive C: on a fresh
  // temporary folder. In any config given to the constructor, a fixed disk that is present
  // with an empty root gets a fresh temporary folder, removed at power-off; an empty program
  // path becomes program_dir().
  static machine::Config config();

  explicit Harness(machine::Config cfg = config());
  ~Harness();  // power_off()
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  bool booted() const;  // false when the machine could not be booted
  const std::string& boot_error() const;
  machine::Machine& m();  // the machine (this process owns it)

  // Queues a DOS command line, as if typed at the prompt, and returns at once. Command lines
  // run one after the other; after each, keys a program left in the keyboard buffer are read
  // as the next typed command line up to the carriage return, as DOS does. A HOST command
  // line runs with the test process's own standard input, output and error, as no terminal's
  // job (pchost without a terminal runs it on a terminal of the PC's screen instead).
  void run(std::string_view command_line);
  // Queues keys in pchost's key notation ("abc{Enter}{Down}{Wait}{Dump FILE}"). False (and
  // nothing queued) when the text is not valid notation; error says why.
  bool type(std::string_view keys, std::string* error = nullptr);
  // Queues one key pair as the BIOS stores it (ASCII code, scan code).
  void type_key(uint8_t ascii, uint8_t scan);

  // True when every queued key has been typed and either something waits for a key with an
  // empty buffer, or every command line has finished; false when the timeout passed first.
  bool wait_idle(std::chrono::milliseconds timeout = 10s);
  // Waits until every queued command line (and what it queued) has finished; the exit code of
  // the last program run (127 for a command not found, 128+n for a program killed by signal
  // n), or nothing when the timeout passed first. A program still running is left running.
  std::optional<int> wait_done(std::chrono::milliseconds timeout = 10s);
  bool running() const;      // a program of a command line is running now
  int programs_run() const;  // programs started so far (a chain counts once)

  // The text screen of the adapter's text segment; rows and columns from 0.
  std::string row(int r) const;           // 80 CP437 bytes
  std::vector<std::string> rows() const;  // 25 rows
  std::string screen() const;             // 25 rows of 80 bytes joined by '\n'
  std::string screen_utf8() const;        // as the dump's text part: glyphs, blank cells spaces
  uint8_t ch(int r, int c) const;
  uint8_t attr(int r, int c) const;
  std::string attrs(int r) const;  // 80 attribute bytes of row r
  // Row r as UTF-8 with trailing blanks removed; handy for EXPECT_EQ on one line.
  std::string line(int r) const;
  int cursor_row() const;
  int cursor_col() const;
  bool cursor_visible() const;
  uint8_t video_mode() const;
  // The dump pchost --dump writes (text, blank line, attributes; see docs/host.md).
  std::string dump() const;

  // Files of the machine's drives.
  std::string drive_root(char letter) const;  // host folder of a drive; "" when none
  // Host path of a DOS path ("C:\\EXEC.BAT", relative to the current drive and directory);
  // "" when it does not resolve (must_exist: the file must be there).
  std::string host_path(std::string_view dos_path, bool must_exist = true) const;
  std::optional<std::string> read_file(std::string_view dos_path) const;
  bool write_file(std::string_view dos_path, std::string_view bytes);

  // Ends the running program (if any) and the interpreter, then powers the machine off
  // (its service ends, the machine directory and temporary drive folders are removed).
  void power_off();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace host
