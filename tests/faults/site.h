// A small site on a booted machine for the fault tests: module files, a stand-in module
// program that chains back to the launcher, and the usual waits.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/harness.h"
#include "testsupport/tempdir.h"

namespace faults {

using namespace std::chrono_literals;

using testsupport::TempDir;

// A module description file in a host folder, written whole (a search meanwhile finds the old
// file or the new one); batch non-zero starts it through EXEC.BAT, menu_flag 0 gives it no
// menu entry.
void write_module(const std::string& folder, const std::string& file, int16_t number,
                  const std::string& text, const std::string& program, uint8_t batch = 0,
                  uint8_t menu_flag = 1);
// The stand-in module program (it chains back to START) as folder/name.
void copy_stand_in(const std::string& folder, const std::string& name);
// Two modules that chain: "Payroll" (PAYROLL.EXE, number 10) and "General Ledger" (LEDGER.EXE, 20).
void write_two_modules(const std::string& folder);

class Site {
 public:
  explicit Site(const machine::Config& cfg = host::Harness::config());
  host::Harness& h() { return *h_; }
  bool booted() const { return h_->booted(); }

  // A module description file on C:'s root; batch non-zero starts it through EXEC.BAT.
  void add_module(const std::string& file, int16_t number, const std::string& text,
                  const std::string& program, uint8_t batch = 0);
  // The stand-in module program at a path of C: ("LEDGER.EXE").
  void program(const std::string& name);
  // Two modules that chain: "Payroll" (PAYROLL.EXE) and "General Ledger" (LEDGER.EXE).
  void two_modules();

  int find_row(std::string_view text);
  bool on_main_menu();
  // The row the highlight bar (black on grey) stands on, -1 when none.
  int bar_row();

 private:
  std::unique_ptr<host::Harness> h_;
};

// The second user of the tests that run machines of two users on one site.
inline constexpr uid_t kOtherUser = 65534;  // nobody
// Whether a child of this process, as kOtherUser, can run the build's programs and write into
// site: only root can become another user.
bool other_user_can_run(const std::string& site);
// Becomes kOtherUser, in a child about to run that user's machines; false when it cannot.
bool become_other_user();

// The machine folder of a host process, read from the environment of one of its children;
// "" while it has none.
std::string machine_of_host(int host_pid);
// Processes whose environment names the machine folder dir (its programs and its service).
std::vector<int> processes_of(const std::string& dir);
bool process_gone(int pid);  // no such process, or only its zombie left

// Runs body in a forked child of the test, after prepare() has set the child up; prepare
// returns why the test cannot run here ("" when it can), which skips the test. The test
// fails when body fails in the child.
void in_child(const std::function<std::string()>& prepare, const std::function<void()>& body);
// For prepare: takes from this process and from every program it starts the power to read
// files regardless of their permissions, which root has; a no-op for anyone else.
std::string without_file_override();
// For prepare: a mount namespace of the child's own, where tmpfs folders can be mounted.
std::string with_own_mounts();

}  // namespace faults
