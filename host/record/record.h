// Sessions written down for replay: the keys typed, and what the terminal was sent.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "keys.h"
#include "machine/replace.h"
#include "termkeys.h"

namespace host {

// A recording's file, made as every output file is (machine::OutputFile: never written
// through a symbolic link), in place from the start and written a whole line at a time. A line
// the file cannot take whole (a full disk) is cut off again, so the file ends at a line's end,
// and the recording stops there; failure() then says why.
class RecordFile {
 public:
  bool open(const std::string& path, std::string& error);
  void line(std::string_view text);                        // text ends with its line feed
  const std::string& failure() const { return failure_; }  // "" while every line went in

 private:
  machine::OutputFile file_;
  off_t written_ = 0;
  std::string failure_;
};

// The keys of a live session in the key notation, each after a {Wait Nms} with the time since
// the key before it (the first: since the recorder was opened), one key a line. Replayed with
// --keys @FILE, each key is typed no sooner than it was and still only when a program waits,
// so a program that gave up waiting (a logo that times out) sees the same keys again.
// Every line is written as it comes: a killed host leaves the keys typed so far.
class KeyRecorder {
 public:
  static std::unique_ptr<KeyRecorder> open(const std::string& path, std::string& error);
  void typed(KeyPair k);
  // The user powered the machine off (host menu, browser): {PowerOff} ends the replay there.
  void powered_off();
  // The mouse as replay can type it: a press and release of the left button on one cell of
  // the screen is a {Click R,C}, a wheel step a {Wheel +1} or {Wheel -1}; drags, the other
  // buttons and moves are left out.
  void mouse(const MouseEvent& e);
  // Why the recording stopped before the session ended ("" when it did not), one line.
  std::string failure();

 private:
  KeyRecorder() : last_(std::chrono::steady_clock::now()) {}
  void write_locked(const std::string& notation);
  std::mutex mu_;
  int press_row_ = -1, press_column_ = -1;  // the left button's press, -1 when up or dragged
  RecordFile f_;
  std::chrono::steady_clock::time_point last_;
};

// An asciicast v2 file: a header line (width, height, TERM, the start as Unix time), then one
// line [seconds, "o", text] for each write to the terminal and [seconds, "r", "COLSxROWS"]
// for a resize. Output is split only between UTF-8 characters; a stray byte becomes U+FFFD.
class CastWriter {
 public:
  static std::unique_ptr<CastWriter> open(const std::string& path, int cols, int rows,
                                          std::string_view term, std::string& error);
  void output(std::string_view bytes);
  void resize(int cols, int rows);
  // Why the recording stopped before the session ended ("" when it did not), one line.
  std::string failure();

 private:
  CastWriter() : start_(std::chrono::steady_clock::now()) {}
  void event_locked(char kind, std::string_view utf8);

  std::mutex mu_;
  RecordFile f_;
  std::chrono::steady_clock::time_point start_;
  std::string partial_;  // the start of a UTF-8 character whose rest comes with the next write
};

// A JSON string literal of UTF-8 text, quotes included.
std::string json_string(std::string_view utf8);

}  // namespace host
