// Sessions under faults: another user at the door of a user's session server, and a server
// that dies or is told to end with machines running.
#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "site.h"
#include "testsupport/files.h"
#include "testsupport/tmux.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::shell;

// Whether the process at proc (a /proc folder) is a child of a session server.
bool child_of_server(const fs::path& proc) {
  const std::string stat = testsupport::file_text(proc / "stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return false;
  const int parent = std::atoi(stat.c_str() + close + 4);
  return testsupport::file_text("/proc/" + std::to_string(parent) + "/cmdline")
             .find("session-server") != std::string::npos;
}

// A site and a run-time folder of the test's own, whose session server is the test's alone.
struct Place {
  faults::TempDir dir;
  std::string runtime;
  Place() : runtime(dir.file("run")) { ::mkdir(runtime.c_str(), 0700); }
  ~Place() {
    for (const int pid : servers()) ::kill(pid, SIGKILL);
  }
  std::string run(const std::string& args, int* status = nullptr) const {
    const std::string out = shell("cd / && XDG_RUNTIME_DIR=" + runtime + " " + PCHOST_BIN + " " +
                                  args + " 2>&1; echo \"status $?\"");
    if (status != nullptr) *status = std::atoi(out.substr(out.rfind("status ") + 7).c_str());
    return out.substr(0, out.rfind("status "));
  }
  std::vector<std::string> machines() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(runtime))
      if (e.path().filename().string().starts_with("pcmachine.")) out.push_back(e.path());
    return out;
  }
  // The servers of this run-time folder; a child a server is starting shares its command line
  // for a moment, and has a server for its parent.
  std::vector<int> servers() const {
    std::vector<int> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
      const std::string name = e.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      if (testsupport::file_text(e.path() / "environ").find("XDG_RUNTIME_DIR=" + runtime + '\0') !=
              std::string::npos &&
          testsupport::file_text(e.path() / "cmdline") ==
              std::string("pchost\0session-server\0", 22) &&
          !child_of_server(e.path()) && !faults::process_gone(std::stoi(name)))
        out.push_back(std::stoi(name));
    }
    return out;
  }
  // A session at the C:\> prompt after the service is installed, with no terminal.
  void start(const std::string& name) const {
    int status = -1;
    const std::string said = run(
        "--session " + name + " --detached --drive C:=" + dir.path() + " --prompt scrbuf", &status);
    ASSERT_EQ(status, 0) << said;
  }
};

bool speaks_to(const std::string& socket_path) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::strncpy(sa.sun_path, socket_path.c_str(), sizeof sa.sun_path - 1);
  const int s = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(s);
    return false;
  }
  // A list request, in the form any pchost sends it: kind 1, protocol 1, and empty fields.
  std::string list(1 + 12 + 12 + 12, '\0');
  list[0] = 1;
  list[1] = 1;
  ::send(s, list.data(), list.size(), 0);
  char answer[256];
  const ssize_t n = ::recv(s, answer, sizeof answer, 0);
  ::close(s);
  return n > 0;
}

// A second user finds nothing of the first's sessions: the folder keeps them from the socket,
// and where it would not (opened up here by root), the server answers no one but its user.
TEST(SessionFaults, AnotherUserNeitherListsNorAttaches) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to be a second user";
  Place p;
  p.start("mine");
  const std::string folder = p.runtime + "/pcsuite";
  const std::string socket = folder + "/server";
  ASSERT_TRUE(speaks_to(socket));  // its own user is answered
  const auto as_nobody = [] {
    if (std::string r = faults::without_file_override(); !r.empty()) return r;
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
      return std::string("cannot become nobody");
    return std::string();
  };
  faults::in_child(as_nobody, [&] {
    EXPECT_FALSE(speaks_to(socket));
    int status = -1;
    const std::string listed = p.run("list", &status);
    EXPECT_NE(listed.find("Permission denied"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("mine"), std::string::npos) << listed;
    EXPECT_NE(status, 0) << listed;
    const std::string attached = p.run("attach mine </dev/null", &status);
    EXPECT_NE(status, 0) << attached;
  });
  // Open to all, the folder is refused by every pchost, and the server still answers only
  // its own user.
  ASSERT_EQ(::chmod(p.dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(p.runtime.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(socket.c_str(), 0777), 0);
  faults::in_child(as_nobody, [&] {
    EXPECT_FALSE(speaks_to(socket));
    int status = -1;
    const std::string listed = p.run("list", &status);
    EXPECT_NE(listed.find("is not this user's alone"), std::string::npos) << listed;
    EXPECT_NE(status, 0);
  });
  EXPECT_NE(p.run("list").find("is not this user's alone"), std::string::npos);
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  EXPECT_NE(p.run("list").find("mine"), std::string::npos);
}

// A server killed outright takes its machines with it: their programs and service end at
// once, and the next boot removes what is left of them. One told to end (SIGTERM, as systemd
// stops it) powers each machine off first, as its host menu would.
TEST(SessionFaults, AServerThatDiesLeavesNoMachineBehind) {
  Place p;
  p.start("first");
  const std::vector<int> servers = p.servers();
  ASSERT_EQ(servers.size(), 1u);
  const std::vector<std::string> machines = p.machines();
  ASSERT_EQ(machines.size(), 1u);
  // The service, installed once the session runs.
  ASSERT_TRUE(
      testsupport::Tmux::wait_for([&] { return !faults::processes_of(machines[0]).empty(); }, 5s));
  ASSERT_EQ(::kill(servers[0], SIGKILL), 0);
  EXPECT_TRUE(
      testsupport::Tmux::wait_for([&] { return faults::processes_of(machines[0]).empty(); }, 5s));
  EXPECT_EQ(p.run("list"), "pchost: no session runs\n");

  p.start("second");  // a server again, on the socket the dead one left
  EXPECT_TRUE(testsupport::Tmux::wait_for([&] { return !fs::exists(machines[0]); }, 5s));
  EXPECT_NE(p.run("list").find("second"), std::string::npos);
  const std::vector<std::string> now = p.machines();
  ASSERT_EQ(now.size(), 1u);
  const std::vector<int> next = p.servers();
  ASSERT_EQ(next.size(), 1u);
  ASSERT_EQ(::kill(next[0], SIGTERM), 0);
  EXPECT_TRUE(testsupport::Tmux::wait_for([&] { return p.servers().empty(); }, 5s));
  EXPECT_TRUE(p.machines().empty());
  EXPECT_TRUE(faults::processes_of(now[0]).empty());
}

}  // namespace
