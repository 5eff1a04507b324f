// The files pchost is asked to write (--record, --record-keys, --dump, --screenshot) meeting a
// full disk, a folder that is not there and a symbolic link at their name: each is one line
// and status 125, and no file but the one named is touched.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "site.h"
#include "testsupport/files.h"

namespace {

namespace fs = std::filesystem;

struct Ended {
  int status = -1;  // the exit status, 128 + n for a signal
  std::string err;  // its standard error
};

// pchost with args, on a terminal of 80x25 of its own (a pty whose output is read and dropped)
// unless headless is among them; its standard error apart, in a file.
Ended pchost(std::vector<std::string> args) {
  testsupport::TempDir io;
  const std::string err_path = io.file("err");
  args.insert(args.begin(), PCHOST_BIN);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid == 0) {
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, 2);
    ::setenv("TERM", "xterm-256color", 1);
    ::execv(argv[0], argv.data());
    ::_exit(98);
  }
  Ended e;
  if (pid < 0) return e;
  char buf[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 20'000) <= 0 || ::read(master, buf, sizeof buf) <= 0) break;
  }
  ::close(master);
  int st = 0;
  ::waitpid(pid, &st, 0);
  e.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  e.err = testsupport::file_text(err_path);
  return e;
}

// A site whose launcher leaves by the exit confirmation after the keys given (the help panel
// opened and closed twice, each shown for a while, makes a recording of some kilobytes).
std::vector<std::string> session(const std::string& site, const std::string& keys = "") {
  faults::write_two_modules(site);
  return {"--drive", "C:=" + site, "--keys", keys + "{Wait}{PgUp}{Enter}"};
}

TEST(OutputFaults, RecordingOnAFullDiskEndsAtALineAndSaysSo) {
  faults::in_child(faults::with_own_mounts, [] {
    faults::TempDir site, disk;
    if (::mount("tmpfs", disk.path().c_str(), "tmpfs", 0, "size=4k,mode=0700") != 0)
      GTEST_SKIP() << "cannot mount a tmpfs here";
    const std::string cast = disk.file("s.cast");
    std::vector<std::string> args =
        session(site.path(), "{Wait 30ms}{F1}{Wait 30ms}{F1}{Wait 30ms}{F1}{Wait 30ms}{F1}");
    args.insert(args.end(), {"--record", cast});
    const Ended e = pchost(args);
    EXPECT_EQ(e.status, 125) << e.err;
    EXPECT_EQ(e.err, "pchost: " + cast +
                         ": cannot write: No space left on device; the recording stops there\n");
    // What is there is an asciicast that plays: a header and whole events, each on a line.
    const std::string text = testsupport::file_text(cast);
    ASSERT_GT(text.size(), 100u);
    EXPECT_EQ(text.back(), '\n');
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line.rfind("{\"version\": 2,", 0), 0u) << line;
    while (std::getline(lines, line))
      EXPECT_TRUE(line.front() == '[' && line.back() == ']') << line.substr(0, 60);
    ::umount2(disk.path().c_str(), MNT_DETACH);
  });
}

// An output file whose folder is not there, or a device that takes nothing, fails with one
// line; those written at power-off are tried before the session starts.
TEST(OutputFaults, UnwritableOutputIsOneLineAndStatus125) {
  faults::TempDir site;
  const auto args = session(site.path());
  struct Case {
    std::vector<std::string> option;
    std::string says;
  };
  // clang-format off
  const Case cases[] = {
    {{"--headless", "--dump", "/nonexistent/d.txt"},      "/nonexistent/d.txt: cannot create: No such file or directory"},
    {{"--headless", "--screenshot", "/nonexistent/s.png"}, "/nonexistent/s.png: cannot create: No such file or directory"},
    {{"--headless", "--record-keys", "/nonexistent/k"},   "/nonexistent/k: cannot create: No such file or directory"},
    {{"--record", "/nonexistent/s.cast"},                 "/nonexistent/s.cast: cannot create: No such file or directory"},
    {{"--headless", "--dump", "/dev/full"},               "/dev/full: cannot write: No space left on device"},
    {{"--record", "/dev/full"},                           "/dev/full: cannot write: No space left on device; the recording stops there"},
  };
  // clang-format on
  for (const Case& c : cases) {
    std::vector<std::string> a = args;
    a.insert(a.end(), c.option.begin(), c.option.end());
    const Ended e = pchost(a);
    EXPECT_EQ(e.status, 125) << c.says;
    EXPECT_EQ(e.err, "pchost: " + c.says + "\n");
  }
}

// A symbolic link at an output file's name is refused: the file it points to keeps its bytes
// and its mode, and the link stays a link.
TEST(OutputFaults, NothingIsWrittenThroughALink) {
  faults::TempDir site, out;
  const auto args = session(site.path());
  const std::string secret = out.file("secret");
  std::ofstream(secret) << "keep me\n";
  ::chmod(secret.c_str(), 0600);
  for (const char* option : {"--record-keys", "--dump", "--screenshot", "--record"}) {
    const std::string link = out.file(std::string("link") + option + ".png");
    fs::create_symlink(secret, link);
    std::vector<std::string> a = args;
    if (std::string(option) != "--record") a.push_back("--headless");
    a.insert(a.end(), {option, link});
    const Ended e = pchost(a);
    EXPECT_EQ(e.status, 125) << option;
    EXPECT_EQ(e.err, "pchost: " + link + ": a symbolic link; nothing is written through it\n");
    EXPECT_TRUE(fs::is_symlink(link)) << option;
    EXPECT_EQ(testsupport::file_text(secret), "keep me\n") << option;
    struct stat st {};
    ASSERT_EQ(::stat(secret.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << option;
  }
}

}  // namespace
