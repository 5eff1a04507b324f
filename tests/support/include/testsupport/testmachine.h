// A booted virtual PC for in-process tests: the test process attaches to it as a program.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "machine/machine.h"

namespace testsupport {

// The build's program folder (scrbuf, start, pchost, ...).
std::string bin_dir();

class TestMachine {
 public:
  // Boots a machine from cfg. A drive C: left without a root gets a fresh temporary folder, and
  // so does the default C: (the working folder), so that tests never write where they run.
  // An empty program path becomes bin_dir().
  // Sets PCMACHINE in this process's environment so pc::Init attaches to this machine.
  explicit TestMachine(machine::Config cfg = machine::Config::defaults());
  ~TestMachine();  // powers off (ending the service) and removes the temporary folders
  TestMachine(const TestMachine&) = delete;
  TestMachine& operator=(const TestMachine&) = delete;

  machine::Machine& m();
  const std::string& c_root() const;            // host folder of C:
  std::string make_dir(std::string_view name);  // another fresh temporary folder
  void write_file(const std::string& host_path, std::string_view bytes);

  // Runs a program of bin_dir() (or a host path) in this machine, waiting for it; its exit code
  // (128 + signal when killed). A program still running after 60 seconds is killed as stuck.
  int run(const std::string& program, const std::vector<std::string>& args = {});
  // Installs the screen-buffer service (runs scrbuf with args); true when vector 62h is set.
  bool start_service(const std::vector<std::string>& args = {});

  // Text screen of the adapter's text segment; rows and columns from 0.
  std::string row(int r) const;  // 80 character bytes
  uint8_t attr(int r, int c) const;
  uint8_t ch(int r, int c) const;
  std::string screen() const;  // 25 rows of 80 bytes joined by '\n'
  void fill_screen(uint8_t ch, uint8_t attr);
  void fill_pattern();  // every cell a different character/attribute, to see what is touched

  void key(uint8_t ascii, uint8_t scan);   // into the BIOS keyboard buffer
  void keys(std::string_view ascii_text);  // ordinary keys, scan 0

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A screen as TestMachine::screen() gives it, from its first rows: each line padded to 80 with
// fill, the rows after the last line all fill.
std::string screen_text(const std::vector<std::string>& lines, char fill);

}  // namespace testsupport
