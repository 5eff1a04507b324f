/*
 * Boots a machine inside the test process, gives it temporary folders and lets the test run
 * programs on it, type keys and read the screen. The constructor publishes the machine's directory
 * in the environment variable machine::kEnvVar, and run() sets the same in the child it forks, so
 * a program finds the machine there. Screen helpers read and write the 80 by 25 text memory
 * directly. Live machines are also listed in g_live, so an exit() that skips destructors still
 * shuts them down.
 */
#include "testsupport/testmachine.h"
#include "machine/directory.h"
#include "machine/keyboard.h"
#include "machine/memory.h"
#include "machine/video.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace testsupport {

namespace {

// A program that has not ended after this long is stuck (typically waiting for a key).
constexpr auto kRunLimit = std::chrono::seconds(60);

// Makes a folder with a unique name, since mkdtemp replaces the XXXXXX in place. On failure it
// records a test failure and returns an empty string, which callers must expect.
std::string fresh_dir(std::string_view name) {
  std::error_code ec;
  std::string base = std::filesystem::temp_directory_path(ec).string();
  if (ec) base = "/tmp";
  std::string tmpl = base + "/pctest." + std::string(name) + ".XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) {
    ADD_FAILURE() << "cannot create a temporary folder in " << base;
    return {};
  }
  return tmpl;
}

}  // namespace

std::string bin_dir() { return PCSUITE_BIN_DIR; }

struct TestMachine::Impl {
  std::unique_ptr<machine::Machine> m;
  std::string c_root;
  std::vector<std::string> temp_dirs;

  // Can be called twice: the machine pointer is reset and the list cleared, so a second call finds
  // nothing to do. The machine is powered off before its folders are removed, as its C: drive may
  // be one of them.
  void shut_down() {
    if (m) {
      const char* cur = std::getenv(machine::kEnvVar);
      // Clears the variable just when it still names this machine; a machine booted later may have
      // replaced the value.
      if (cur != nullptr && m->directory() == cur) ::unsetenv(machine::kEnvVar);
      m->power_off();
      m.reset();
    }
    for (const auto& d : temp_dirs) {
      std::error_code ec;
      std::filesystem::remove_all(d, ec);
    }
    temp_dirs.clear();
  }
};

namespace {

// A test that ends its process with exit() (a program's own end, in a death test) skips the
// destructors; the machines still alive then are shut down here so nothing is left behind.
// Only by the process that booted them: a forked child must not end its parent's machines.
struct Live {
  pid_t pid;
  std::function<void()> shut_down;
};
std::mutex g_live_mu;
// A pointer to a map that is not deleted, so no static destructor can take it away before the exit
// handler has used it.
std::map<const void*, Live>* g_live = nullptr;

// Runs the shutdowns with the lock held, so they must not call track or untrack, which would lock
// the same mutex again.
void shut_down_live() {
  std::lock_guard lock(g_live_mu);
  if (g_live == nullptr) return;
  for (auto& [key, live] : *g_live)
    if (live.pid == ::getpid()) live.shut_down();
  g_live->clear();
}

// The first machine tracked also registers the exit handler, so it is registered once per process.
// The pid stored is that of the booting process; a forked child inherits the map but has a
// different pid.
void track(const void* key, std::function<void()> f) {
  std::lock_guard lock(g_live_mu);
  if (g_live == nullptr) {
    g_live = new std::map<const void*, Live>();
    std::atexit(shut_down_live);
  }
  (*g_live)[key] = Live{::getpid(), std::move(f)};
}

void untrack(const void* key) {
  std::lock_guard lock(g_live_mu);
  if (g_live != nullptr) g_live->erase(key);
}

}  // namespace

TestMachine::TestMachine(machine::Config cfg) : impl_(std::make_unique<Impl>()) {
  // The default C: is the working folder; a test gets a folder of its own instead.
  std::error_code ec;
  const std::string cwd = std::filesystem::current_path(ec).string();
  auto& c = cfg.drives[2];
  // A C: root the test chose itself is kept and not deleted afterwards; an empty one or the
  // working folder is replaced.
  if (c.present && (c.root.empty() || c.root == cwd)) {
    c.root = fresh_dir("c");
    impl_->temp_dirs.push_back(c.root);
  }
  if (cfg.program_path.empty()) cfg.program_path.push_back(bin_dir());
  std::string error;
  impl_->m = machine::Machine::boot(cfg, error);
  if (!impl_->m) {
    ADD_FAILURE() << "boot failed: " << error;
    std::abort();  // every later call would dereference nothing
  }
  impl_->c_root = c.present ? c.root : std::string();
  ::setenv(machine::kEnvVar, impl_->m->directory().c_str(), 1);
  Impl* impl = impl_.get();
  track(impl, [impl] { impl->shut_down(); });
}

TestMachine::~TestMachine() {
  // Untracked first, so the exit handler cannot reach an Impl that is about to be freed.
  untrack(impl_.get());
  impl_->shut_down();
}

machine::Machine& TestMachine::m() { return *impl_->m; }
const std::string& TestMachine::c_root() const { return impl_->c_root; }

std::string TestMachine::make_dir(std::string_view name) {
  std::string d = fresh_dir(name.empty() ? "d" : name);
  if (!d.empty()) impl_->temp_dirs.push_back(d);
  return d;
}

void TestMachine::write_file(const std::string& host_path, std::string_view bytes) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(host_path).parent_path(), ec);
  std::ofstream f(host_path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) ADD_FAILURE() << "cannot write " << host_path;
}

// Returns the exit status, or 128 plus the signal number: a program killed by SIGKILL (9) gives
// 137, which is also the result after a timeout. A program that could not be executed gives 127. A
// name without a slash is looked up in bin_dir().
int TestMachine::run(const std::string& program, const std::vector<std::string>& args) {
  const std::string path =
      program.find('/') != std::string::npos ? program : bin_dir() + "/" + program;
  std::vector<std::string> argv_s;
  argv_s.push_back(path);
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string dir = impl_->m->directory();
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return -1;
  }
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before prctl took effect, and then no signal would come; a changed
    // parent pid reveals that. _exit skips the exit handlers inherited from the test.
    if (::getppid() != parent) ::_exit(127);
    ::setenv(machine::kEnvVar, dir.c_str(), 1);
    ::unsetenv("PC_COMMON_FD");
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << program << " did not end";
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Success needs both a zero exit status and an interrupt vector 0x62 that is no longer 0:0, which
// shows that the service installed itself.
bool TestMachine::start_service(const std::vector<std::string>& args) {
  if (run("scrbuf", args) != 0) return false;
  uint16_t seg = 0, off = 0;
  impl_->m->memory().get_vector(0x62, seg, off);
  return seg != 0 || off != 0;
}

// A cell is two bytes, character then attribute, so row 1, column 2 is at (80 + 2) * 2 = 164 and
// its attribute at 165. Rows and columns count from 0.
std::string TestMachine::row(int r) const {
  std::string out(80, ' ');
  const uint16_t seg = impl_->m->video().text_segment();
  for (int c = 0; c < 80; ++c)
    out[static_cast<size_t>(c)] =
        static_cast<char>(impl_->m->memory().peek(seg, static_cast<uint16_t>((r * 80 + c) * 2)));
  return out;
}

uint8_t TestMachine::attr(int r, int c) const {
  return impl_->m->memory().peek(impl_->m->video().text_segment(),
                                 static_cast<uint16_t>((r * 80 + c) * 2 + 1));
}

uint8_t TestMachine::ch(int r, int c) const {
  return impl_->m->memory().peek(impl_->m->video().text_segment(),
                                 static_cast<uint16_t>((r * 80 + c) * 2));
}

std::string TestMachine::screen() const {
  std::string out;
  for (int r = 0; r < 25; ++r) {
    if (r > 0) out.push_back('\n');
    out += row(r);
  }
  return out;
}

void TestMachine::fill_screen(uint8_t c, uint8_t a) {
  const uint16_t seg = impl_->m->video().text_segment();
  // The low byte of the word is the character and the high byte the attribute: 'A' (0x41) with
  // 0x07 is stored as 0x0741. touch() follows once, after all 2000 cells.
  for (uint16_t i = 0; i < 2000; ++i)
    impl_->m->memory().pokew(seg, static_cast<uint16_t>(i * 2),
                             static_cast<uint16_t>(c | (a << 8)));
  impl_->m->memory().touch();
}

// Gives each cell a different pair, so a moved or lost cell shows. Cell 300 gets character 0x2C
// and attribute 0x11; attributes run from 0x10 to 0x17.
void TestMachine::fill_pattern() {
  const uint16_t seg = impl_->m->video().text_segment();
  for (uint16_t i = 0; i < 2000; ++i) {
    const auto c = static_cast<uint8_t>(i & 0xFF);
    const auto a = static_cast<uint8_t>(0x10 + (i >> 8));
    impl_->m->memory().pokew(seg, static_cast<uint16_t>(i * 2),
                             static_cast<uint16_t>(c | (a << 8)));
  }
  impl_->m->memory().touch();
}

void TestMachine::key(uint8_t ascii, uint8_t scan) {
  if (!impl_->m->keyboard().push(ascii, scan)) ADD_FAILURE() << "keyboard buffer full";
}

void TestMachine::keys(std::string_view ascii_text) {
  for (char c : ascii_text) key(static_cast<uint8_t>(c), 0);
}

// Builds the text screen() would return, for comparison: 25 rows of 80 with 24 newlines. Short or
// absent lines are padded with fill, longer ones cut at 80.
std::string screen_text(const std::vector<std::string>& lines, char fill) {
  std::string s;
  for (size_t r = 0; r < 25; ++r) {
    std::string row = r < lines.size() ? lines[r] : "";
    row.resize(80, fill);
    s += row;
    if (r < 24) s += '\n';
  }
  return s;
}

}  // namespace testsupport
