// Resource limits at boot: the machine image's file system full, a file-size limit below the
// image's size, the folder such a boot leaves behind when it is killed halfway, and stack,
// descriptor and address-space limits below what a machine needs.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "machine/image_fault.h"
#include "machine/machine.h"
#include "machine/video.h"
#include "site.h"
#include "testsupport/files.h"
#include "testsupport/testmachine.h"

namespace {

namespace fs = std::filesystem;

using Resource = decltype(RLIMIT_FSIZE);  // the type setrlimit takes

struct Ended {
  int status = -1;  // the wait status
  std::string err;  // what it wrote on standard error
};

// pchost run headless with its machine folder under parent, one resource limited to value
// (soft and hard, as `ulimit` sets them) when asked, its standard error kept.
Ended run_pchost(const std::string& parent, const std::vector<std::string>& args,
                 std::optional<Resource> resource = std::nullopt, rlim_t value = RLIM_INFINITY) {
  Ended e;
  int err[2];
  if (::pipe(err) != 0) return e;
  std::vector<std::string> argv = {PCHOST_BIN, "--headless"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> c_argv;
  for (auto& a : argv) c_argv.push_back(a.data());
  c_argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(err[1], 2);
    ::close(err[0]);
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::close_range(3, ~0U, 0);  // as a shell starts it, whatever the test runner left open
    ::setenv("XDG_RUNTIME_DIR", parent.c_str(), 1);
    const rlimit lim{value, value};
    if (resource) ::setrlimit(*resource, &lim);
    ::execv(PCHOST_BIN, c_argv.data());
    ::_exit(98);
  }
  ::close(err[1]);
  char buf[512];
  ssize_t n;
  while ((n = ::read(err[0], buf, sizeof buf)) > 0) e.err.append(buf, static_cast<size_t>(n));
  ::close(err[0]);
  ::waitpid(child, &e.status, 0);
  return e;
}

// pchost booting a machine on C:=parent that runs EXIT, with a file-size limit when asked.
Ended boot_pchost(const std::string& parent, rlim_t file_size_limit = RLIM_INFINITY) {
  return run_pchost(parent, {"--drive", "C:=" + parent, "EXIT"}, RLIMIT_FSIZE, file_size_limit);
}

std::vector<std::string> machine_folders(const std::string& parent) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(parent))
    if (e.path().filename().string().rfind("pcmachine.", 0) == 0) out.push_back(e.path().string());
  return out;
}

void expect_one_line(const Ended& e, const std::string& says) {
  ASSERT_TRUE(WIFEXITED(e.status)) << "ended by signal " << WTERMSIG(e.status);
  EXPECT_EQ(WEXITSTATUS(e.status), 125);
  EXPECT_NE(e.err.find(says), std::string::npos) << e.err;
  EXPECT_EQ(e.err.find('\n'), e.err.size() - 1) << e.err;  // one line
}

// A file system with room for less than the image: refused at boot, not a SIGBUS later.
TEST(Limits, ImageFileSystemFullRefusesTheBoot) {
  faults::in_child(faults::with_own_mounts, [] {
    faults::TempDir p;
    if (::mount("tmpfs", p.path().c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0)
      GTEST_SKIP() << "cannot mount a tmpfs here";
    const Ended e = boot_pchost(p.path());
    expect_one_line(e, "no room for the memory image (1,441,792 bytes) in " + p.path());
    EXPECT_TRUE(machine_folders(p.path()).empty());
    ::umount2(p.path().c_str(), MNT_DETACH);
  });
}

// A file system in memory that fills up after the boot: the image's pages come as they are
// touched, and a program that touches one without room ends with one line and its status.
TEST(Limits, AnImagePageWithoutRoomEndsTheProgramWithOneLine) {
  faults::in_child(faults::with_own_mounts, [] {
    faults::TempDir p;
    if (::mount("tmpfs", p.path().c_str(), "tmpfs", 0, "size=2m,mode=0700") != 0)
      GTEST_SKIP() << "cannot mount a tmpfs here";
    ::setenv("XDG_RUNTIME_DIR", p.path().c_str(), 1);
    std::string error;
    auto m = machine::Machine::boot(machine::Config::defaults(), error);
    ASSERT_TRUE(m) << error;
    {
      const int fill = ::open((p.path() + "/fill").c_str(), O_WRONLY | O_CREAT, 0600);
      const std::string block(65536, 'x');
      while (::write(fill, block.data(), block.size()) > 0) {
      }
      ::close(fill);
    }
    int err[2];
    ASSERT_EQ(::pipe(err), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::dup2(err[1], 2);
      std::string why;
      auto attached = machine::Machine::attach(m->directory(), why);
      if (!attached) ::_exit(99);
      // The EGA planes: nothing of a boot in text mode has touched them.
      [[maybe_unused]] const volatile uint8_t first = attached->video().plane(3)[0];
      ::_exit(0);
    }
    ::close(err[1]);
    std::string said;
    char buf[512];
    for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;)
      said.append(buf, static_cast<size_t>(n));
    ::close(err[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), machine::kExitImageFull);
    EXPECT_EQ(said, std::string(program_invocation_short_name) +
                        ": no room for the memory image (1,441,792 bytes) in " + p.path() +
                        ": its file system is full\n");
    m.reset();
    ::umount2(p.path().c_str(), MNT_DETACH);
  });
}

// A SIGBUS that is no image's, a fault elsewhere or a signal sent, ends the program as it would
// without the machine library: by the signal, or under the sanitizers with their report.
TEST(Limits, ABusErrorElsewhereIsLeftAsItWas) {
  testsupport::TestMachine tm;
  for (const bool sent : {false, true}) {
    int err[2];
    ASSERT_EQ(::pipe(err), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::dup2(err[1], 2);
      std::string why;
      auto attached = machine::Machine::attach(tm.m().directory(), why);
      if (!attached) ::_exit(99);
      if (sent) ::raise(SIGBUS);
      // A page past the end of an empty file.
      const int empty = ::memfd_create("empty", 0);
      const void* page = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, empty, 0);
      if (page == MAP_FAILED) ::_exit(98);
      [[maybe_unused]] const volatile uint8_t first = *static_cast<const volatile uint8_t*>(page);
      ::_exit(0);
    }
    ::close(err[1]);
    std::string said;
    char buf[512];
    for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;)
      said.append(buf, static_cast<size_t>(n));
    ::close(err[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
#if defined(__SANITIZE_ADDRESS__)
    ASSERT_TRUE(WIFEXITED(status)) << sent;
    EXPECT_EQ(WEXITSTATUS(status), 1) << sent;
    EXPECT_NE(said.find("AddressSanitizer: BUS"), std::string::npos) << said;
#else
    ASSERT_TRUE(WIFSIGNALED(status)) << sent << " " << said;
    EXPECT_EQ(WTERMSIG(status), SIGBUS) << sent;
    EXPECT_EQ(said, "") << sent;
#endif
  }
}

TEST(Limits, FileSizeLimitBelowTheImageRefusesTheBoot) {
  faults::TempDir p;
  const Ended e = boot_pchost(p.path(), 1'000'000);
  expect_one_line(
      e, "the file-size limit (1000000 bytes) is below the memory image's 1,441,792 bytes");
  EXPECT_TRUE(machine_folders(p.path()).empty());
}

// A boot killed between the folder and the image's header leaves a folder whose image has no
// header; a later boot removes it once it is a minute old, and leaves a young one alone (its
// boot may still be under way).
TEST(Limits, ALaterBootRemovesAHalfMadeFolderOfItsUser) {
  faults::TempDir p;
  const auto half_made = [&](const std::string& name, bool old) {
    std::string dir = p.path() + "/" + name;
    fs::create_directory(dir);
    ::chmod(dir.c_str(), 0700);
    const int fd = ::open((dir + "/image").c_str(), O_WRONLY | O_CREAT, 0600);
    if (name.back() == '2') (void)!::write(fd, "PCMA", 4);  // a header cut short
    ::close(fd);
    if (old) {
      const timespec then[2] = {{::time(nullptr) - 120, 0}, {::time(nullptr) - 120, 0}};
      ::utimensat(AT_FDCWD, (dir + "/image").c_str(), then, 0);
      ::utimensat(AT_FDCWD, dir.c_str(), then, 0);
    }
    return dir;
  };
  const std::string old1 = half_made("pcmachine.old001", true);
  const std::string old2 = half_made("pcmachine.old002", true);
  const std::string young = half_made("pcmachine.new001", false);
  const Ended e = boot_pchost(p.path());
  ASSERT_TRUE(WIFEXITED(e.status)) << e.err;
  EXPECT_EQ(WEXITSTATUS(e.status), 0) << e.err;
  EXPECT_FALSE(fs::exists(old1));
  EXPECT_FALSE(fs::exists(old2));
  EXPECT_TRUE(fs::exists(young));
}

// Limits below what a machine needs are refused before anything starts, each with one line
// that names it; at the stack floor a session runs through the launcher and a module.
struct LimitCase {
  const char* what;
  Resource resource;
  rlim_t value;
  int status;
  const char* says;  // the line on standard error; "" for a run that works
};

class LimitsAtStart : public testing::TestWithParam<LimitCase> {};

TEST_P(LimitsAtStart, RefusedWithOneLineOrRun) {
  const LimitCase& c = GetParam();
#if defined(__SANITIZE_ADDRESS__)
  if (c.resource == RLIMIT_AS)
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than any such limit";
#endif
  faults::TempDir p;
  faults::write_two_modules(p.path());
  // Payroll chains there and back, then the launcher exits through its confirmation.
  const Ended e = run_pchost(
      p.path(), {"--drive", "C:=" + p.path(), "--keys", "{Wait}{Enter}{Wait}{PgUp}{Enter}"},
      c.resource, c.value);
  ASSERT_TRUE(WIFEXITED(e.status)) << c.what << ": ended by signal " << WTERMSIG(e.status);
  EXPECT_EQ(WEXITSTATUS(e.status), c.status) << c.what << ": " << e.err;
  if (*c.says != '\0') EXPECT_EQ(e.err, std::string("pchost: ") + c.says + "\n") << c.what;
  else EXPECT_EQ(e.err, "") << c.what;
  EXPECT_TRUE(machine_folders(p.path()).empty()) << c.what;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Limits, LimitsAtStart, testing::Values(
  LimitCase{"stack 64 KB", RLIMIT_STACK, 64 * 1024, 125,
            "the stack limit (ulimit -s) is 64 KB; a machine needs at least 128 KB"},
  LimitCase{"stack 128 KB", RLIMIT_STACK, 128 * 1024, 0, ""},
  LimitCase{"12 descriptors", RLIMIT_NOFILE, 12, 125,
            "the open-file limit (ulimit -n) is 12; a machine needs at least 32"},
  LimitCase{"address space 30000 KB", RLIMIT_AS, 30000 * 1024, 125,
            "the address-space limit (ulimit -v) is 30000 KB; a machine needs at least 262144 KB"}),
  [](const testing::TestParamInfo<LimitCase>& i) {
    std::string name = i.param.what;
    for (char& ch : name) if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
  });
// clang-format on

// At the lowest descriptor limit a machine takes, the next program is still started ahead of
// its turn and held at its gate, which lies within the limit; and, released, it runs.
TEST(Limits, TheNextProgramIsHeldAheadAtTheDescriptorFloor) {
  faults::TempDir p;
  const std::string seen = p.path() + "/SEEN.TXT";
  {
    // The first program looks among pchost's children for the next one waiting.
    std::ofstream w(p.path() + "/LOOK.EXE");
    w << "#!/bin/sh\nfor i in $(seq 100); do\n"
      << "  pgrep -x -P $PPID hprobe >/dev/null && { echo held >'" << seen << "'; exit 0; }\n"
      << "  sleep 0.05\ndone\necho none >'" << seen << "'\n";
  }
  ::chmod((p.path() + "/LOOK.EXE").c_str(), 0755);
  const Ended e = run_pchost(p.path(),
                             {"--drive", "C:=" + p.path(), "--dump", p.path() + "/END.TXT", "LOOK",
                              "hprobe text:SECOND_RUN"},
                             RLIMIT_NOFILE, 32);
  ASSERT_TRUE(WIFEXITED(e.status)) << e.err;
  EXPECT_EQ(WEXITSTATUS(e.status), 0) << e.err;
  EXPECT_EQ(testsupport::file_text(seen), "held\n");
  const std::string screen = testsupport::file_text(p.path() + "/END.TXT");
  EXPECT_NE(screen.find("SECOND RUN"), std::string::npos) << screen;
}

// scrbuf that meets its descriptor limit says which on standard error, besides the DOS message
// on the PC's screen, and ends with its status for a service that cannot stay resident.
TEST(Limits, ScrbufAtItsDescriptorLimitNamesIt) {
  faults::TempDir p;
  const std::string bin = fs::path(PCHOST_BIN).parent_path().string();
  {
    std::ofstream w(p.path() + "/LOWFD.EXE");
    w << "#!/bin/sh\nulimit -n 7\nexec " << bin << "/scrbuf\n";
  }
  ::chmod((p.path() + "/LOWFD.EXE").c_str(), 0755);
  const Ended e = run_pchost(p.path(), {"--drive", "C:=" + p.path(), "LOWFD"});
  ASSERT_TRUE(WIFEXITED(e.status)) << e.err;
  EXPECT_EQ(WEXITSTATUS(e.status), 9) << e.err;
  EXPECT_EQ(e.err,
            "scrbuf: the service cannot stay resident: Too many open files (the open-file "
            "limit, ulimit -n, is 7)\n");
}

}  // namespace
