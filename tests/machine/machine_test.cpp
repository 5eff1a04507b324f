/*
 * Boots machines and checks the life of the directory each one keeps on the host: who may attach
 * to it, where it is made, and when it goes away. One test lets a forked child boot a machine and
 * die, then expects the next boot to clear up after it; another powers off in order and expects
 * the resident process to end too. The tests share the environment of the process, which decides
 * where a boot puts its directory, so each one that changes a variable must put it back for those
 * that follow.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "machine/directory.h"
#include "machine/dos.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/memory.h"
#include "machine/video.h"
#include "testsupport/testmachine.h"

using machine::Machine;
using testsupport::TestMachine;
using namespace std::chrono_literals;

TEST(Processes, AttachRefusesAnOpenDirectory) {
  TestMachine tm;
  const std::string dir = tm.m().directory();
  struct stat sb {};
  ASSERT_EQ(::stat(dir.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0700u);
  std::string error;
  // Every mode here keeps the owner's 0700 and adds at least one bit for others: 0750 gives the
  // group read and search, 0701 a single search bit. The attach at 0700 further down shows that
  // the mode alone was the reason for the refusal.
  for (mode_t mode : {0777u, 0750u, 0705u, 0701u}) {
    ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
    EXPECT_FALSE(Machine::attach(dir, error)) << std::oct << mode;
    EXPECT_FALSE(error.empty());
  }
  ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
  EXPECT_TRUE(Machine::attach(dir, error)) << error;
  EXPECT_FALSE(Machine::attach(tm.c_root(), error));  // no image there
  EXPECT_FALSE(Machine::attach("", error));
}

TEST(Processes, BootRemovesOrphanedMachines) {
  // Machines of this test only: a boot of another test, running at the same time, could be
  // halfway through removing the orphan when this one looks.
  std::string parent = (std::filesystem::temp_directory_path() / "pctest.parent.XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so it needs the string's own buffer and not a
  // constant.
  ASSERT_NE(::mkdtemp(parent.data()), nullptr);
  const char* had = std::getenv("XDG_RUNTIME_DIR");
  // Copied, because setenv may invalidate the pointer getenv returned.
  const std::string before = had != nullptr ? had : "";
  const bool was_set = had != nullptr;
  // Set before the fork, so that the child's machine and the later boot in this process share one
  // parent directory.
  ASSERT_EQ(::setenv("XDG_RUNTIME_DIR", parent.c_str(), 1), 0);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::string error;
    auto m = Machine::boot(machine::Config::defaults(), error);
    if (!m) ::_exit(1);
    const std::string& d = m->directory();
    if (::write(fds[1], d.data(), d.size()) != static_cast<ssize_t>(d.size())) ::_exit(2);
    ::_exit(0);  // dies without powering off
  }
  ::close(fds[1]);
  char buf[4096];
  // One read is enough for the short path the child writes in one go. With the parent's write end
  // closed, a child that failed to boot gives 0 bytes here instead of a hang, and the check on n
  // reports it.
  const ssize_t n = ::read(fds[0], buf, sizeof buf);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_GT(n, 0);
  const std::string orphan(buf, static_cast<size_t>(n));
  EXPECT_EQ(std::filesystem::path(orphan).parent_path(), std::filesystem::path(parent));
  {
    // The inner block ends this machine before the parent directory is removed, which works only
    // on an empty directory.
    TestMachine tm;
    EXPECT_FALSE(std::filesystem::exists(orphan));
    EXPECT_TRUE(std::filesystem::exists(tm.m().directory()));
  }
  if (was_set) ::setenv("XDG_RUNTIME_DIR", before.c_str(), 1);
  else ::unsetenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::remove(parent, ec)) << ec.message();  // nothing else left in it
}

// Without a run-time directory the machine goes where TMPDIR says, else into memory.
TEST(Processes, MachineDirectoryWithoutARunTimeDirectory) {
  struct Saved {
    std::string name;
    std::optional<std::string> value;
  };
  std::vector<Saved> saved;
  for (const char* v : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* had = std::getenv(v);
    // An unset variable is kept as nullopt, apart from one set to an empty string, so that the
    // restore can unset it again.
    saved.push_back({v, had ? std::optional<std::string>(had) : std::nullopt});
  }
  std::string own = (std::filesystem::temp_directory_path() / "pctest.tmpdir.XXXXXX").string();
  ASSERT_NE(::mkdtemp(own.data()), nullptr);
  struct stat shm {};
  // Shared memory is expected only where /dev/shm exists with its sticky bit, as in mode 1777;
  // otherwise the second case expects /tmp.
  const bool shm_sticky = ::stat("/dev/shm", &shm) == 0 && (shm.st_mode & S_ISVTX) != 0;
  struct Case {
    const char* tmpdir;  // nullptr: unset
    std::string parent;
  };
  const Case cases[] = {{own.c_str(), own}, {nullptr, shm_sticky ? "/dev/shm" : "/tmp"}};
  ::unsetenv("XDG_RUNTIME_DIR");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpdir ? c.tmpdir : "no TMPDIR");
    if (c.tmpdir) ::setenv("TMPDIR", c.tmpdir, 1);
    else ::unsetenv("TMPDIR");
    std::string error;
    // Each machine is destroyed at the end of its round, so its directory must be gone by the time
    // own is removed.
    auto m = Machine::boot(machine::Config::defaults(), error);
    ASSERT_TRUE(m) << error;
    EXPECT_EQ(std::filesystem::path(m->directory()).parent_path(), std::filesystem::path(c.parent));
  }
  for (const Saved& v : saved) {
    if (v.value) ::setenv(v.name.c_str(), v.value->c_str(), 1);
    else ::unsetenv(v.name.c_str());
  }
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::remove(own, ec)) << ec.message();
}

TEST(Processes, PowerOffStopsTheServiceAndRemovesTheDirectory) {
  std::string error;
  auto m = Machine::boot(machine::Config::defaults(), error);
  ASSERT_TRUE(m) << error;
  const std::string dir = m->directory();
  ::setenv(machine::kEnvVar, dir.c_str(), 1);
  // Power-off knows the service by the machine in its environment, which a forked child shows
  // only once it has exec'd; the close-on-exec pipe reads its end when that has happened.
  int exec_seen[2];
  ASSERT_EQ(::pipe2(exec_seen, O_CLOEXEC), 0);
  const pid_t svc = ::fork();
  if (svc == 0) {
    ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(exec_seen[1]);
  char byte = 0;
  // A result of 0 is end of file: the last write end closed when the child exec'd. The parent's
  // own copy has to be closed first, or this read would block for good.
  EXPECT_EQ(::read(exec_seen[0], &byte, 1), 0);
  ::close(exec_seen[0]);
  ::unsetenv(machine::kEnvVar);
  m->dos().set_resident_pid(svc);
  EXPECT_EQ(m->host_pid(), ::getpid());
  EXPECT_TRUE(m->powered());
  m->power_off();
  int status = 0;
  ::waitpid(svc, &status, WNOHANG);  // power-off may have reaped it already
  // Signal 0 delivers nothing and only asks whether the process exists. A zombie still counts as
  // existing, hence the waitpid before it; WNOHANG makes a service that survived fail here rather
  // than hold the test up.
  EXPECT_EQ(::kill(svc, 0), -1);
  EXPECT_FALSE(std::filesystem::exists(dir));
  EXPECT_FALSE(m->powered());
  EXPECT_EQ(m->memory().peek(0x40, 0x10), 0);  // safe to use after power-off
}
