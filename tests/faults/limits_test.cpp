// Resource limits at boot: the machine image's file system full, a file-size limit below the
// image's size, and the folder such a boot leaves behind when it is killed halfway.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "site.h"

namespace {

namespace fs = std::filesystem;

struct Ended {
  int status = -1;  // the wait status
  std::string err;  // what it wrote on standard error
};

// pchost booting a machine with its folder under parent, with a file-size limit when asked.
Ended boot_pchost(const std::string& parent, rlim_t file_size_limit = RLIM_INFINITY) {
  Ended e;
  int err[2];
  if (::pipe(err) != 0) return e;
  const std::string drive = "C:=" + parent;
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(err[1], 2);
    ::close(err[0]);
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::setenv("XDG_RUNTIME_DIR", parent.c_str(), 1);
    const rlimit lim{file_size_limit, file_size_limit};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    ::execl(PCHOST_BIN, PCHOST_BIN, "--headless", "--drive", drive.c_str(), "EXIT",
            static_cast<char*>(nullptr));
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

}  // namespace
