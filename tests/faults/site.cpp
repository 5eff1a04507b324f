#include "site.h"

#include <grp.h>
#include <linux/capability.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/module_record.h"
#include "machine/directory.h"
#include "machine/replace.h"
#include "testsupport/site.h"

namespace faults {

namespace fs = std::filesystem;

Site::Site(const machine::Config& cfg) : h_(std::make_unique<host::Harness>(cfg)) {}

void write_module(const std::string& folder, const std::string& file, int16_t number,
                  const std::string& text, const std::string& program, uint8_t batch,
                  uint8_t menu_flag) {
  common::ModuleRecord r = testsupport::site_module(number, text, program);
  r.disk_label = text + " Disk";
  r.batch_launch = batch;
  r.menu_flag = menu_flag;
  // A failed ASSERT_TRUE returns from this function only, so a caller that must stop has to check
  // HasFatalFailure itself.
  ASSERT_TRUE(machine::replace_file(folder + "/" + file, testsupport::module_file(r))) << file;
}

void copy_stand_in(const std::string& folder, const std::string& name) {
  testsupport::copy_program(host::program_dir() + "/launcher_chainback", folder + "/" + name);
}

void write_two_modules(const std::string& folder) {
  write_module(folder, "LEDGER.ID", 20, "General Ledger", "LEDGER");
  write_module(folder, "PAYROLL.ID", 10, "Payroll", "PAYROLL");
  copy_stand_in(folder, "LEDGER.EXE");
  copy_stand_in(folder, "PAYROLL.EXE");
}

void Site::add_module(const std::string& file, int16_t number, const std::string& text,
                      const std::string& program, uint8_t batch) {
  write_module(h().drive_root('C'), file, number, text, program, batch);
}

void Site::program(const std::string& name) { copy_stand_in(h().drive_root('C'), name); }

void Site::two_modules() { write_two_modules(h().drive_root('C')); }

// Matches a substring and returns the topmost hit, so the same text higher on the screen wins over
// the row meant; -1 when no row has it.
int Site::find_row(std::string_view text) {
  for (int r = 0; r < 25; ++r)
    if (h().line(r).find(text) != std::string::npos) return r;
  return -1;
}

bool Site::on_main_menu() { return h().line(1).find("MAIN MENU") != std::string::npos; }

int Site::bar_row() {
  for (int r = 0; r < 25; ++r)
    if (h().attr(r, 22) == 0x70) return r;
  return -1;
}

namespace {
// Entries in environ end in a zero byte, and the '=' in the comparison keeps a longer name with
// the same start from matching. An unreadable file, an unset variable and an empty value all give
// "".
std::string env_of(const fs::path& proc, const std::string& name) {
  std::ifstream env(proc / "environ", std::ios::binary);
  std::string var;
  while (std::getline(env, var, '\0'))
    if (var.rfind(name + "=", 0) == 0) return var.substr(name.size() + 1);
  return "";
}

int parent_of(const fs::path& proc) {
  std::ifstream stat(proc / "stat");
  std::string line;
  std::getline(stat, line);
  // The program name in parentheses may itself hold spaces or ')', so parsing starts after the
  // last one: "412 (a) b) S 77" leaves "S 77" and gives 77.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 2));
  char state = 0;
  int ppid = 0;
  rest >> state >> ppid;
  return ppid;
}
}  // namespace

// Groups go first and the user id last, since giving up root takes away the right to change
// groups. A failure partway leaves the earlier steps done.
bool become_other_user() {
  return ::setgroups(0, nullptr) == 0 && ::setresgid(kOtherUser, kOtherUser, kOtherUser) == 0 &&
         ::setresuid(kOtherUser, kOtherUser, kOtherUser) == 0;
}

bool other_user_can_run(const std::string& site) {
  if (::geteuid() != 0) return false;
  const pid_t child = ::fork();
  if (child == 0) {
    // access() checks the real user id, which setresuid has changed too.
    const bool ok = become_other_user() &&
                    ::access((host::program_dir() + "/start").c_str(), X_OK) == 0 &&
                    ::access(site.c_str(), W_OK | X_OK) == 0;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

std::string machine_of_host(int host_pid) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (parent_of(e.path()) != host_pid) continue;
    std::string dir = env_of(e.path(), machine::kEnvVar);
    if (!dir.empty()) return dir;
  }
  return "";
}

// dir must not be empty: env_of gives "" for a process without the variable, which would then
// match.
std::vector<int> processes_of(const std::string& dir) {
  std::vector<int> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (env_of(e.path(), machine::kEnvVar) != dir) continue;
    const int pid = std::stoi(name);
    if (!process_gone(pid)) out.push_back(pid);
  }
  return out;
}

bool process_gone(int pid) {
  // Signal 0 only tests for existence and still succeeds on a zombie, hence the look at the state
  // letter below.
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

void in_child(const std::function<std::string()>& prepare, const std::function<void()>& body) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // Output still buffered at the fork would be printed by both processes.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    const std::string reason = prepare();
    if (!reason.empty()) {
      (void)!::write(pipe_fds[1], reason.data(), reason.size());
      ::_exit(77);
    }
    ::close(pipe_fds[1]);
    body();
    std::fflush(nullptr);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  ::close(pipe_fds[1]);
  // The read ends when the child exits or closes its write end before body, so the parent must
  // have closed its own copy first.
  std::string reason;
  char buf[256];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0) reason.append(buf, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the test's child ended by signal " << WTERMSIG(status);
  // 77 can only mean a refusal by prepare here, as a finished body ends in 0 or 1. The skip
  // returns from in_child, not from its caller.
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << reason;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the test failed in its child (see above)";
}

std::string without_file_override() {
  if (::geteuid() != 0) return "";
  // Out of the bounding set, so no program started from here gets them back at exec.
  for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
    if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0)
      return "cannot drop the file-permission override of root";
  }
  // Version 3 spreads the capabilities over two 32-bit words. Reading the present sets first lets
  // capset keep the others.
  __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &head, data) != 0) return "cannot read the capabilities";
  for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
    // CAP_DAC_OVERRIDE is 1 and CAP_DAC_READ_SEARCH is 2, so both fall in data[0], as bits 0x2 and
    // 0x4.
    const auto bit = static_cast<uint32_t>(1u << (cap % 32));
    data[cap / 32].effective &= ~bit;
    data[cap / 32].permitted &= ~bit;
    data[cap / 32].inheritable &= ~bit;
  }
  if (::syscall(SYS_capset, &head, data) != 0) return "cannot drop the capabilities";
  return "";
}

std::string with_own_mounts() {
  if (::unshare(CLONE_NEWNS) != 0) return "no mount namespace of our own (needs root)";
  // The new namespace copies the old mounts with their sharing, so without this a tmpfs mounted
  // under a shared one would appear outside the child too.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return "cannot make the mounts private";
  return "";
}

}  // namespace faults
