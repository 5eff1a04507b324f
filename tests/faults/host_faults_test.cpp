// The host and its terminal: pchost killed outright, its terminal resized under the menu, and
// machine folders that others could reach.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "machine/dos.h"
#include "machine/memory.h"
#include "machine/video.h"
#include "site.h"
#include "testsupport/tmux.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

std::string screen_row(const machine::Machine& m, int row) {
  std::string out;
  for (int c = 0; c < 80; ++c)
    out.push_back(static_cast<char>(
        m.memory().peek(m.video().text_segment(), static_cast<uint16_t>((row * 80 + c) * 2))));
  return out;
}

// pchost killed with SIGKILL while the launcher shows its menu: the launcher and the service
// follow it within two seconds.
TEST(HostFaults, KilledHostLeavesNoProcessOfItsMachine) {
  faults::TempDir site;
  faults::write_two_modules(site.path());
  int keys[2];
  ASSERT_EQ(::pipe(keys), 0);
  const std::string drive = "C:=" + site.path();
  const pid_t host = ::fork();
  ASSERT_GE(host, 0);
  if (host == 0) {
    // Keys from a pipe that stays open: the menu waits until the host is killed.
    ::dup2(keys[0], 0);
    ::close(keys[1]);
    ::execl(PCHOST_BIN, PCHOST_BIN, "--headless", "--drive", drive.c_str(), "scrbuf", "start",
            static_cast<char*>(nullptr));
    ::_exit(98);
  }
  ::close(keys[0]);
  std::string dir;
  ASSERT_TRUE(wait_for([&] { return !(dir = faults::machine_of_host(host)).empty(); }));
  std::string error;
  auto m = machine::Machine::attach(dir, error);
  ASSERT_TRUE(m) << error;
  ASSERT_TRUE(wait_for([&] { return screen_row(*m, 1).find("MAIN MENU") != std::string::npos; }));
  const std::vector<int> before = faults::processes_of(dir);
  EXPECT_GE(before.size(), 2u);  // the launcher and the service
  EXPECT_GT(m->dos().resident_pid(), 0);
  m.reset();

  ASSERT_EQ(::kill(host, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(host, &status, 0), host);
  const auto killed = std::chrono::steady_clock::now();
  // A process in the middle of exiting has no environment left to match but is not gone yet:
  // wait for the ones seen before by pid as well.
  const bool gone = wait_for(
      [&] {
        return faults::processes_of(dir).empty() &&
               std::all_of(before.begin(), before.end(), faults::process_gone);
      },
      2s);
  ::close(keys[1]);
  EXPECT_TRUE(gone) << faults::processes_of(dir).size() << " processes left";
  EXPECT_LE(std::chrono::steady_clock::now() - killed, 2s);
  for (const int pid : before) EXPECT_TRUE(faults::process_gone(pid)) << pid;
}

// The terminal resized under the MAIN MENU: too small, pchost says so while the PC runs on
// (keys still reach it); large enough again, the whole screen is drawn afresh as it now is.
TEST(HostFaults, TerminalResizedDuringTheMenu) {
  if (!testsupport::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  faults::TempDir site;
  faults::write_two_modules(site.path());
  testsupport::Tmux t("faults");
  // pchost's exit status is written by the shell: tmux may lose a dead pane's status.
  const std::string status_file = site.path() + "/status";
  const std::string cmd = "cd " + site.path() + " && PCHOST_COLORS=16 " + PCHOST_BIN +
                          " --drive C:=" + site.path() + " scrbuf start; echo $? > " + status_file;
  t.run("new-session -d -x 100 -y 30 -s t \"" + cmd + "\"");
  t.run("set-option -t t remain-on-exit on");
  ASSERT_TRUE(t.shows("MAIN MENU")) << t.capture();
  const std::string payroll = "│ Payroll                            │";
  const std::string ledger = "│ General Ledger                     │";
  ASSERT_TRUE(t.shows(ledger)) << t.capture();

  const struct {
    int columns, rows;
    const char* keys;  // typed at this size
  } sizes[] = {{60, 20, "Down"},  {79, 25, nullptr}, {80, 24, nullptr},
               {90, 28, nullptr}, {200, 60, "Down"}, {80, 25, "Up"}};
  for (const auto& z : sizes) {
    SCOPED_TRACE(std::to_string(z.columns) + "x" + std::to_string(z.rows));
    t.run("resize-window -t t -x " + std::to_string(z.columns) + " -y " + std::to_string(z.rows));
    const bool fits = z.columns >= 80 && z.rows >= 24;
    if (!fits) {
      EXPECT_TRUE(t.shows("at least 80")) << t.capture();
      EXPECT_EQ(t.capture().find("MAIN MENU"), std::string::npos);
    } else {
      EXPECT_TRUE(t.shows("MAIN MENU")) << t.capture();
      EXPECT_TRUE(t.shows(payroll)) << t.capture();
      EXPECT_TRUE(t.shows("[F1]Help  [F2]Information")) << t.capture();
    }
    if (z.keys != nullptr) {
      t.run(std::string("send-keys -t t ") + z.keys);
      std::this_thread::sleep_for(200ms);
    }
  }
  EXPECT_EQ(t.display("#{pane_dead}"), "0");
  // Down (typed while too small, held until 80x24), Down, Up: the bar (black on grey) on the
  // second entry.
  EXPECT_TRUE(wait_for([&] {
    return t.capture(true).find("\x1b[30m\x1b[47mGeneral Ledger") != std::string::npos;
  })) << t.capture(true);

  t.run("send-keys -t t PageUp");
  ASSERT_TRUE(t.shows("Are you sure you want to exit to DOS?")) << t.capture();
  t.run("send-keys -t t Enter");
  ASSERT_TRUE(wait_for([&] { return t.display("#{pane_dead}") == "1"; })) << t.capture();
  std::string status;
  std::ifstream(status_file) >> status;
  EXPECT_EQ(status, "0");
  EXPECT_EQ(t.display("#{alternate_on}"), "0");
}

// The terminal closed (tmux kill-session) while a HOST program has it, pchost started by a
// shell: the kernel's SIGHUP goes to the shell, not to pchost, which sees its terminal gone.
// The program's process group ends (one that ignores SIGHUP after a grace), the machine
// powers off, and nothing of it is left: no process, no machine folder.
TEST(HostFaults, ClosingTheTerminalUnderAHostProgramLeavesNothingRunning) {
  if (!testsupport::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    const char* what;
    const char* line;   // the HOST command line
    const char* shows;  // once it runs
  };
  const Case cases[] = {
      {"a pager", "HOST top | less", "Tasks:"},
      {"a program that ignores SIGHUP", "HOST ./deaf.sh", "deaf"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    faults::TempDir site, runtime;  // the machine's folder is made in runtime
    std::ofstream(site.file("deaf.sh")) << "trap '' HUP\necho deaf\nwhile :; do sleep 1; done\n";
    fs::permissions(site.file("deaf.sh"), fs::perms::owner_all);
    testsupport::Tmux t("faults-hup");
    t.run("new-session -d -x 80 -y 25 -s t \"cd " + site.path() + " && XDG_RUNTIME_DIR=" +
          runtime.path() + " " + PCHOST_BIN + " --prompt scrbuf '" + k.line + "'; echo ended\"");
    ASSERT_TRUE(t.shows(k.shows)) << t.capture();
    const int host = std::atoi(testsupport::shell("pgrep -P " + t.display("#{pane_pid}")).c_str());
    ASSERT_GT(host, 0);
    const std::string dir = faults::machine_of_host(host);
    ASSERT_FALSE(dir.empty());
    std::vector<int> before = faults::processes_of(dir);  // the service and the program's
    EXPECT_GE(before.size(), 3u);
    before.push_back(host);

    t.run("kill-session -t t");
    const bool gone = wait_for(
        [&] {
          return std::all_of(before.begin(), before.end(), faults::process_gone) &&
                 faults::processes_of(dir).empty() && !fs::exists(dir);
        },
        5s);
    EXPECT_TRUE(gone) << faults::processes_of(dir).size() << " processes left";
    // Only the user's folder of listings stays, for the next machine (machine.md).
    for (const auto& e : fs::directory_iterator(runtime.path()))
      EXPECT_EQ(e.path().filename().string().rfind("pcsuite-names-", 0), 0u) << e.path();
    for (const int pid : before)
      if (!faults::process_gone(pid)) ::kill(pid, SIGKILL);  // not to outlive a failure
  }
}

// Programs started in a machine whose folder others could reach, or that is not ours, refuse
// it: they end with the machine error and change nothing in it.
TEST(HostFaults, MachineFolderOpenToOthersIsRefused) {
  struct Case {
    const char* what;
    mode_t mode;
    bool dir_to_nobody;
    bool image_to_nobody;
  };
  const Case cases[] = {
      {"world-writable", 0777, false, false},       {"writable by others only", 0702, false, false},
      {"open to the group", 0750, false, false},    {"folder of another user", 0700, true, false},
      {"image of another user", 0700, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if ((c.dir_to_nobody || c.image_to_nobody) && ::geteuid() != 0) {
      std::printf("skipped (needs root): %s\n", c.what);
      continue;
    }
    faults::Site s;
    ASSERT_TRUE(s.booted()) << s.h().boot_error();
    s.two_modules();
    const std::string dir = s.h().m().directory();
    std::string found_image;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.is_regular_file()) found_image = e.path().string();
    ASSERT_FALSE(found_image.empty());
    auto give = [](const std::string& path, bool to_nobody, uid_t uid) {
      if (to_nobody) {
        ASSERT_EQ(::chown(path.c_str(), uid, uid), 0) << path;
      }
    };
    ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
    give(dir, c.dir_to_nobody, 65534);
    give(found_image, c.image_to_nobody, 65534);

    for (const char* program : {"scrbuf", "start"}) {
      s.h().run(program);
      const auto rc = s.h().wait_done(10s);
      ASSERT_TRUE(rc) << program;
      EXPECT_EQ(*rc, 255) << program;
    }
    uint16_t seg = 1, off = 1;
    s.h().m().memory().get_vector(0x62, seg, off);
    EXPECT_EQ(seg, 0);
    EXPECT_EQ(off, 0);
    EXPECT_EQ(s.h().m().dos().resident_pid(), 0);
    EXPECT_EQ(s.find_row("MAIN MENU"), -1);

    // Ours again, so that the power-off removes it.
    give(dir, c.dir_to_nobody, ::geteuid());
    give(found_image, c.image_to_nobody, ::geteuid());
    ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
  }
}

}  // namespace
