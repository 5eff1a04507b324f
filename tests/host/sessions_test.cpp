// Sessions: machines that outlive their terminal. The pure parts (the messages between pchost
// and its server, names, the options), then pchost itself in real terminals (tmux), each test
// with a run-time folder, and so a session server, of its own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>  // before Asio, whose awaitable.hpp needs std::exchange

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "channel.h"
#include "names.h"
#include "options.h"
#include "testsupport/files.h"
#include "testsupport/tempdir.h"
#include "testsupport/tmux.h"
#include "wire.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using host::ServerMessage;
using host::ServerMsg;
using host::SessionRow;
using testsupport::shell;
using testsupport::Tmux;

TEST(SessionWire, EveryFieldComesBackAndNothingElseIsAMessage) {
  ServerMessage m;
  m.kind = ServerMsg::open;
  m.number = 129;
  m.flags = 1;
  m.name = "work";
  m.text = std::string("a\0b", 3);
  m.cwd = "/home/a";
  m.args = {"--session", "work", ""};
  m.env = {"TERM=xterm", "LANG=C.UTF-8"};
  m.rows = {SessionRow{"work", "/site", "C:\\START.EXE", 1, 2, 3600}, SessionRow{}};
  const std::string bytes = host::encode(m);
  ServerMessage back;
  ASSERT_TRUE(host::decode(bytes, back));
  EXPECT_EQ(back, m);
  // Cut anywhere, lengthened, of an unknown kind, or with a count that lies: no message.
  for (size_t n = 0; n < bytes.size(); ++n)
    EXPECT_FALSE(host::decode(bytes.substr(0, n), back)) << n;
  EXPECT_FALSE(host::decode(bytes + "x", back));
  for (const char kind : {'\0', '\x0a', '\x3f', '\x48', '\xff'}) {
    std::string other = bytes;
    other[0] = kind;
    EXPECT_FALSE(host::decode(other, back)) << static_cast<int>(kind);
  }
  ServerMessage lists;
  lists.kind = ServerMsg::list;
  std::string lying = host::encode(lists);
  lying[1 + 12 + 12 + 1] = '\xff';  // the argument count, after the numbers and three texts
  EXPECT_FALSE(host::decode(lying, back));
}

TEST(SessionNames, GeneratedNamesClockTimesAndTheTable) {
  EXPECT_EQ(host::generated_session_name({}), "1");
  EXPECT_EQ(host::generated_session_name({"1", "2", "work", "4"}), "3");
  EXPECT_EQ(host::clock_time(0), "0:00:00");
  EXPECT_EQ(host::clock_time(3 * 3600 + 4 * 60 + 5), "3:04:05");
  EXPECT_EQ(host::clock_time(2 * 86400 + 61), "2d 00:01:01");
  const std::string table =
      host::session_table({SessionRow{"work", "/home/a/site", "C:\\START.EXE", 1, 1, 5},
                           SessionRow{"2", "/odd\x1b[2Jname", "", 0, 0, 3600}});
  EXPECT_EQ(table,
            "NAME  SITE          RUNNING       ATTACHED            IDLE\n"
            "work  /home/a/site  C:\\START.EXE  1 terminal, 1 page  0:00:05\n"
            "2     /odd?[2Jname  (prompt)      detached            1:00:00\n");
}

TEST(SessionOptions, NamesTimesAndWhatGoesTogether) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    std::string session;  // "-" for none
    long idle_seconds;
    std::vector<std::string> commands;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {{"--session", "work", "start"},        true,  "work", 8 * 3600, {"start"}},
      {{"--session"},                         true,  "",     8 * 3600, {"scrbuf", "start"}},
      {{"--session", "--detached"},           true,  "",     8 * 3600, {"scrbuf", "start"}},
      {{"--session=a.b-c_1", "--idle-off", "90s"}, true, "a.b-c_1", 90, {"scrbuf", "start"}},
      {{"--session", "x", "--idle-off", "0"}, true,  "x",    0,        {"scrbuf", "start"}},
      {{"--session", "x", "--idle-off", "2d"}, true, "x",    2 * 86400, {"scrbuf", "start"}},
      {{"--session", "x", "--idle-off", "8"}, false, "",     0,        {}},
      {{"--session", "x", "--idle-off", "0h"}, false, "",    0,        {}},
      {{"--session", "x", "--idle-off", "400d"}, false, "",  0,        {}},
      {{"--session=.hidden"},                 false, "",     0,        {}},
      {{"--session=" + std::string(33, 'a')}, false, "",     0,        {}},
      {{"--session=a/b"},                     false, "",     0,        {}},
      {{"--detached"},                        false, "",     0,        {}},
      {{"--idle-off", "1h"},                  false, "",     0,        {}},
      {{"--session", "x", "--headless"},      false, "",     0,        {}},
      {{"--session", "x", "--detached", "--record", "a.cast"}, true, "x", 8 * 3600, {"scrbuf", "start"}},
      {{"start"},                             true,  "-",    8 * 3600, {"start"}},
  };
  // clang-format on
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    host::Options o;
    std::string error;
    ASSERT_EQ(host::parse_options(c.args, "/tmp", o, error), c.ok) << error;
    if (!c.ok) continue;
    EXPECT_EQ(o.session.value_or("-"), c.session);
    EXPECT_EQ(o.idle_off.count(), c.idle_seconds);
    EXPECT_EQ(o.commands, c.commands);
  }
}

// attach's own words, and with --new the session's options as the server will parse them.
TEST(SessionOptions, AttachAndAttachNew) {
  testsupport::TempDir dir("pcsuite-sessions");
  const std::string site = dir.file("my-site");
  ASSERT_EQ(::mkdir(site.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(dir.file("a b").c_str(), 0700), 0);
  const std::string here = fs::path(dir.path()).filename();  // C: by default
  struct Case {
    std::vector<std::string> args;
    bool ok;
    std::string name;
    std::vector<std::string> open_args;  // with --new
    std::string record;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {{},                                     true,  "",        {}, ""},
      {{"work"},                               true,  "work",    {}, ""},
      {{"--record", "a.cast", "work"},         true,  "work",    {}, "a.cast"},
      {{"--record=a.cast"},                    true,  "",        {}, "a.cast"},
      {{"--record"},                           false, "",        {}, ""},
      {{"work", "other"},                      false, "",        {}, ""},
      {{"a/b"},                                false, "",        {}, ""},
      {{"--drive", "C:=x"},                    false, "",        {}, ""},
      // Named after drive C:'s folder, without a name; the options are the session's.
      {{"--new", "--drive", "C:=my-site"},     true,  "my-site", {"--session=my-site", "--drive", "C:=my-site"}, ""},
      {{"--new"},                              true,  here,      {"--session=" + here}, ""},
      {{"--new", "--demo"},                    true,  "demo",    {"--session=demo", "--demo"}, ""},
      {{"--new", "--drive", "C:=a b"},         true,  "pcsuite", {"--session=pcsuite", "--drive", "C:=a b"}, ""},
      {{"--new", "--drive", "C:=/"},           true,  "pcsuite", {"--session=pcsuite", "--drive", "C:=/"}, ""},
      // The name right after --new, or before it; a word after that is a command line.
      {{"--new", "work", "start"},             true,  "work",    {"--session=work", "start"}, ""},
      {{"work", "--new", "start"},             true,  "work",    {"--session=work", "start"}, ""},
      {{"--record", "a.cast", "--new", "w"},   true,  "w",       {"--session=w"}, "a.cast"},
      {{"--new", "w", "--idle-off", "30m"},    true,  "w",       {"--session=w", "--idle-off", "30m"}, ""},
      {{"--new", "w", "--record", "b.cast"},   true,  "w",       {"--session=w", "--record", "b.cast"}, ""},
      // The session's options are checked here, also those attach itself would not use.
      {{"--new", "w", "--adapter", "tv"},      false, "",        {}, ""},
      {{"--new", "w", "--detached"},           false, "",        {}, ""},
      {{"--new", "w", "--headless"},           false, "",        {}, ""},
      {{"--new", "w", "--session", "v"},       false, "",        {}, ""},
      {{"--new", "--session=v"},               false, "",        {}, ""},
      {{"--new", ".w"},                        false, "",        {}, ""},
      {{"v", "--new", "w"},                    true,  "v",       {"--session=v", "w"}, ""},
      {{"--record", "a.cast", "--new", "w", "--record", "b.cast"}, false, "", {}, ""},
  };
  // clang-format on
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    host::AttachOptions a;
    std::string error;
    ASSERT_EQ(host::parse_attach(c.args, dir.path(), a, error), c.ok) << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(a.name, c.name);
    EXPECT_EQ(a.make_new, !c.open_args.empty());
    EXPECT_EQ(a.open_args, c.open_args);
    EXPECT_EQ(a.record, c.record);
  }
  host::AttachOptions help;
  std::string error;
  ASSERT_TRUE(
      host::parse_attach(std::vector<std::string>{"--new", "w", "--help"}, "/", help, error));
  EXPECT_TRUE(help.help);
}

// The server's folder is refused when anyone but its user could reach the socket in it.
TEST(SessionFolder, OnlyAFolderOfThisUsersAloneIsTaken) {
  testsupport::TempDir dir("pcsuite-sessions");
  std::string error;
  const std::string made = dir.file("made");
  ASSERT_TRUE(host::private_folder(made, error)) << error;
  struct stat st {};
  ASSERT_EQ(::stat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string open = dir.file("open");
  ASSERT_EQ(::mkdir(open.c_str(), 0755), 0);
  EXPECT_FALSE(host::private_folder(open, error));
  EXPECT_NE(error.find("not this user's alone"), std::string::npos) << error;
  ASSERT_EQ(::symlink(made.c_str(), dir.file("link").c_str()), 0);
  EXPECT_FALSE(host::private_folder(dir.file("link"), error));
  EXPECT_EQ(host::server_folder("/run/user/7"), "/run/user/7/pcsuite");
  EXPECT_EQ(host::server_folder("relative"), "/tmp/pcsuite-" + std::to_string(::getuid()));
}

// ---------------------------------------------------------------- in terminals

int parent_of(const fs::path& proc) {
  const std::string stat = testsupport::file_text(proc / "stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos ? 0 : std::atoi(stat.c_str() + close + 4);
}

// A copy of the demo site and a run-time folder of the test's own (mode 0700, as systemd
// makes one), whose session server is the test's alone.
struct Place {
  testsupport::TempDir dir{"pcsuite-sessions"};
  std::string site, runtime;
  Place() {
    site = dir.file("site");
    runtime = dir.file("run");
    fs::copy(PCSUITE_DEMO_SITE, site, fs::copy_options::recursive);
    ::mkdir(runtime.c_str(), 0700);
  }
  ~Place() {
    // A server still lingering for its next pchost goes now, and with it anything it holds.
    for (const int pid : server_pids()) ::kill(pid, SIGTERM);
  }
  std::string env() const { return "cd " + dir.path() + " && XDG_RUNTIME_DIR=" + runtime + " "; }
  // pchost with args in this place, not in a terminal: its output and status.
  std::string run(const std::string& args, int* status = nullptr) const {
    const std::string out = shell(env() + PCHOST_BIN + " " + args + " 2>&1; echo \"status $?\"");
    if (status != nullptr) *status = std::atoi(out.substr(out.rfind("status ") + 7).c_str());
    return out.substr(0, out.rfind("status "));
  }
  std::string list() const { return run("list"); }
  std::vector<std::string> machines() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(runtime))
      if (e.path().filename().string().starts_with("pcmachine.")) out.push_back(e.path());
    return out;
  }
  // The servers of this place's run-time folder: a process of pchost session-server whose
  // parent is none (a child the server is starting shares its command line for a moment).
  std::vector<int> server_pids() const {
    std::vector<int> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
      const std::string name = e.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::string environ = testsupport::file_text(e.path() / "environ");
      const std::string cmd = testsupport::file_text(e.path() / "cmdline");
      const std::string parent = "/proc/" + std::to_string(parent_of(e.path())) + "/cmdline";
      if (environ.find("XDG_RUNTIME_DIR=" + runtime + '\0') != std::string::npos &&
          cmd.find("session-server") != std::string::npos &&
          testsupport::file_text(parent).find("session-server") == std::string::npos)
        out.push_back(std::stoi(name));
    }
    return out;
  }
  std::vector<int> processes_of(const std::string& machine) const {
    std::vector<int> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
      const std::string name = e.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      if (testsupport::file_text(e.path() / "environ").find("PCMACHINE=" + machine + '\0') !=
          std::string::npos)
        out.push_back(std::stoi(name));
    }
    return out;
  }
};

// The text a pane shows, each line without the blanks around it and the empty lines left out:
// the same screen at another size and place.
std::string text_of(const std::string& capture) {
  std::string out;
  size_t at = 0;
  while (at < capture.size()) {
    size_t end = capture.find('\n', at);
    if (end == std::string::npos) end = capture.size();
    std::string line = capture.substr(at, end - at);
    at = end + 1;
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    out += line.substr(first, line.find_last_not_of(' ') - first + 1) + "\n";
  }
  return out;
}

std::string pane(const Tmux& t, const std::string& name) {
  return t.run("capture-pane -p -t " + name);
}

bool pane_shows(const Tmux& t, const std::string& name, const std::string& text) {
  return Tmux::wait_for([&] { return pane(t, name).find(text) != std::string::npos; });
}

// The General Ledger counts its visits in the COMMON block it hands back to the launcher.
// The terminal goes (tmux kills its session) while the module waits for a key: the session
// runs on, detached; pchost attach in another terminal, of another size and TERM, shows the
// module's screen as it was, and the module goes on from there with what it has written.
TEST(Sessions, AKilledTerminalLeavesTheModuleRunningForTheNextAttach) {
  if (!testsupport::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  Place p;
  Tmux t("sessions-kill");
  t.run("new-session -d -x 80 -y 25 -s one \"" + p.env() + "TERM=screen " + PCHOST_BIN +
        " --session work --drive C:=site\"");
  ASSERT_TRUE(pane_shows(t, "one", "▀▀▀▀")) << pane(t, "one");
  t.run("send-keys -t one Enter");
  ASSERT_TRUE(pane_shows(t, "one", "Exit to DOS")) << pane(t, "one");
  t.run("send-keys -t one Enter");
  ASSERT_TRUE(pane_shows(t, "one", "Visits          1")) << pane(t, "one");
  const std::string before = text_of(pane(t, "one"));
  t.run("kill-session -t one");
  ASSERT_TRUE(Tmux::wait_for([&] { return p.list().find("detached") != std::string::npos; }))
      << p.list();
  // The list names the module the launcher chained to, not the launcher the session started.
  EXPECT_NE(p.list().find("work  " + p.site + "  C:\\LEDGER\\LEDGER.EXE  detached"),
            std::string::npos)
      << p.list();

  t.run("new-session -d -x 100 -y 30 -s two \"" + p.env() + "TERM=xterm-256color " + PCHOST_BIN +
        " attach work; echo ended \\$?; sleep 30\"");
  ASSERT_TRUE(pane_shows(t, "two", "Visits          1")) << pane(t, "two");
  EXPECT_EQ(text_of(pane(t, "two")), before);
  EXPECT_NE(p.list().find("1 terminal"), std::string::npos) << p.list();
  t.run("send-keys -t two Enter");  // the module chains back to the launcher
  ASSERT_TRUE(pane_shows(t, "two", "Exit to DOS")) << pane(t, "two");
  EXPECT_NE(p.list().find("  C:\\START.EXE  "), std::string::npos) << p.list();
  t.run("send-keys -t two Enter");
  ASSERT_TRUE(pane_shows(t, "two", "Visits          2")) << pane(t, "two");
  // Powered off from the host menu: the terminal is given back and the session is gone.
  t.run("send-keys -t two F12 p y");
  ASSERT_TRUE(pane_shows(t, "two", "ended 0")) << pane(t, "two");
  EXPECT_EQ(p.list(), "pchost: no session runs\n");
  EXPECT_TRUE(Tmux::wait_for([&] { return p.machines().empty(); }));
}

// An OpenSSH server of the test's own on a free loopback port, whose every login runs
// command (ForceCommand): root's logins by key only, everything in dir.
class Sshd {
 public:
  Sshd(const std::string& dir, const std::string& command) : dir_(dir) {
    if (::geteuid() != 0) {
      why_ = "sshd runs only as root";
      return;
    }
    if (::access("/usr/sbin/sshd", X_OK) != 0 || shell("command -v ssh").empty()) {
      why_ = "OpenSSH (openssh-server, openssh-client) is not installed";
      return;
    }
    ::mkdir("/run/sshd", 0755);  // its privilege separation's empty folder
    for (const char* key : {"host_key", "user_key"})
      shell("ssh-keygen -q -t ed25519 -N '' -f " + dir + "/" + key + " </dev/null");
    std::filesystem::copy_file(dir + "/user_key.pub", dir + "/authorized_keys");
    port_ = free_port();
    if (port_ == 0) {
      why_ = "no loopback port for sshd";
      return;
    }
    std::ofstream(dir + "/sshd_config")
        << "ListenAddress 127.0.0.1\nPort " << port_ << "\nHostKey " << dir << "/host_key\nPidFile "
        << dir << "/sshd.pid\nAuthorizedKeysFile " << dir
        << "/authorized_keys\nUsePAM no\nStrictModes no\nPasswordAuthentication no\n"
           "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n"
           "DisableForwarding yes\nAcceptEnv LANG\nForceCommand "
        << command << "\n";
    const std::string out =
        shell("/usr/sbin/sshd -f " + dir + "/sshd_config -E " + dir + "/sshd.log 2>&1; echo $?");
    if (out != "0\n" || !Tmux::wait_for([&] { return pid() > 0; })) {
      why_ = "sshd did not start: " + out + testsupport::file_text(dir + "/sshd.log");
      return;
    }
  }
  ~Sshd() {
    if (pid() > 0) ::kill(pid(), SIGTERM);
  }
  Sshd(const Sshd&) = delete;
  Sshd& operator=(const Sshd&) = delete;
  // Why it does not run; "" when it does.
  const std::string& why() const { return why_; }
  // The client as a person runs it, for a terminal to run.
  std::string login() const {
    return "LANG=C.UTF-8 ssh -tt -i " + dir_ + "/user_key -o StrictHostKeyChecking=no" +
           " -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR -o SendEnv=LANG -p " +
           std::to_string(port_) + " root@127.0.0.1";
  }

 private:
  // One the kernel picks for a moment; 0 when it picks none.
  static int free_port() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    const bool bound = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                       ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    ::close(s);
    return bound ? ntohs(a.sin_port) : 0;
  }
  int pid() const { return std::atoi(testsupport::file_text(dir_ + "/sshd.pid").c_str()); }
  std::string dir_, why_;
  int port_ = 0;
};

// The SSH door: every login runs pchost attach --new for one site, so the first starts the
// session and the next, after the connection dropped, comes back to it with its module
// still where it was.
TEST(Sessions, AnSshLoginStartsTheSessionAndTheNextAfterADropComesBackToIt) {
  if (!testsupport::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  Place p;
  // sshd gives its logins an environment of its own: the sanitizers' settings of this run are
  // handed on by the command.
  std::string keep;
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char* v = std::getenv(name); v != nullptr)
      keep += std::string(name) + "='" + v + "' ";
  Sshd sshd(p.dir.path(), p.env() + keep + PCHOST_BIN + " attach --new --drive C:=" + p.site);
  if (!sshd.why().empty()) GTEST_SKIP() << sshd.why();
  Tmux t("sessions-ssh");
  t.run("new-session -d -x 80 -y 25 -s one \"" + sshd.login() + "\"");
  ASSERT_TRUE(pane_shows(t, "one", "▀▀▀▀")) << pane(t, "one");
  t.run("send-keys -t one Enter");
  ASSERT_TRUE(pane_shows(t, "one", "Exit to DOS")) << pane(t, "one");
  t.run("send-keys -t one Enter");
  ASSERT_TRUE(pane_shows(t, "one", "Visits          1")) << pane(t, "one");
  const std::string before = text_of(pane(t, "one"));
  t.run("kill-session -t one");
  ASSERT_TRUE(Tmux::wait_for([&] { return p.list().find("detached") != std::string::npos; }))
      << p.list();
  EXPECT_TRUE(p.list().starts_with("NAME")) << p.list();
  EXPECT_NE(p.list().find("\nsite "), std::string::npos) << p.list();

  t.run("new-session -d -x 100 -y 30 -s two \"" + sshd.login() + "; echo ended \\$?; sleep 30\"");
  ASSERT_TRUE(pane_shows(t, "two", "Visits          1")) << pane(t, "two");
  EXPECT_EQ(text_of(pane(t, "two")), before);
  EXPECT_NE(p.list().find("1 terminal"), std::string::npos) << p.list();
  t.run("send-keys -t two Enter");  // the module goes on, back to the launcher
  ASSERT_TRUE(pane_shows(t, "two", "Exit to DOS")) << pane(t, "two");
  t.run("send-keys -t two F12 p y");
  ASSERT_TRUE(pane_shows(t, "two", "ended 0")) << pane(t, "two");
  EXPECT_EQ(p.list(), "pchost: no session runs\n");
}

// A HOST program has the terminal when it goes: the program gets SIGHUP as any program of a
// terminal that hangs up, the session detaches, and its command file goes on (the Ask module's
// EXEC.BAT starts the launcher again), for the next terminal to see.
TEST(Sessions, AHangUpUnderAHostProgramEndsTheProgramAndDetaches) {
  if (!testsupport::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  Place p;
  Tmux t("sessions-host");
  t.run("new-session -d -x 80 -y 25 -s one \"" + p.env() + PCHOST_BIN +
        " --session ask --drive C:=site\"");
  ASSERT_TRUE(pane_shows(t, "one", "▀▀▀▀")) << pane(t, "one");
  t.run("send-keys -t one Enter");
  ASSERT_TRUE(pane_shows(t, "one", "Exit to DOS")) << pane(t, "one");
  t.run("send-keys -t one Down Down Down Enter");
  ASSERT_TRUE(pane_shows(t, "one", "What is your name?")) << pane(t, "one");
  // The program runs where the terminal is: a job of the pchost the terminal is the session of.
  const std::string job = shell("pgrep -f '^sh ask.sh$'");
  ASSERT_FALSE(job.empty());
  t.run("kill-session -t one");
  EXPECT_TRUE(Tmux::wait_for([&] { return shell("pgrep -f '^sh ask.sh$'").empty(); }));
  ASSERT_TRUE(Tmux::wait_for([&] { return p.list().find("detached") != std::string::npos; }))
      << p.list();
  t.run("new-session -d -x 80 -y 25 -s two \"" + p.env() + PCHOST_BIN + " attach ask\"");
  ASSERT_TRUE(pane_shows(t, "two", "▀▀▀▀")) << pane(t, "two");  // a first start again
  t.run("send-keys -t two Enter");
  EXPECT_TRUE(pane_shows(t, "two", "Exit to DOS")) << pane(t, "two");
  t.run("send-keys -t two F12 p y");
  EXPECT_TRUE(Tmux::wait_for([&] { return p.list().find("no session") != std::string::npos; }));
}

// One page of the web console, on its live connection: what it is told of the keyboard, and
// what it types.
class Page {
 public:
  Page(int port, const std::string& token) : ws_(ioc_) {
    namespace net = boost::asio;
    net::ip::tcp::resolver r(ioc_);
    net::connect(ws_.next_layer(), r.resolve("127.0.0.1", std::to_string(port)));
    const std::string at = "127.0.0.1:" + std::to_string(port);
    ws_.set_option(boost::beast::websocket::stream_base::decorator(
        [at](boost::beast::websocket::request_type& req) { req.set("Origin", "http://" + at); }));
    ws_.handshake(at, "/live?t=" + token);
    ws_.binary(true);
  }
  // Whether the page holds the keyboard, from the next status record it is sent.
  bool holds() {
    for (;;) {
      boost::beast::flat_buffer b;
      ws_.read(b);
      const std::string m = boost::beast::buffers_to_string(b.data());
      if (m.size() == 4 && m[0] == 6) return (m[1] & 1) != 0;
    }
  }
  void take() { ws_.write(boost::asio::buffer(std::string("\x02", 1))); }
  void key(const std::string& name) {
    ws_.write(boost::asio::buffer(std::string("\x01\x00", 2) + name));
  }

 private:
  boost::asio::io_context ioc_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
};

// Two terminals and a page on one machine, under the keyboard rules of the web console: one
// of them holds the keyboard at a time, a terminal that attaches takes it, the page takes it
// with its button and a terminal with F12 K; the others' keys are not typed, and what is
// typed shows on all of them.
TEST(Sessions, TwoTerminalsAndAPageShareOneMachineAndItsKeyboard) {
  if (!testsupport::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  Place p;
  Tmux t("sessions-three");
  t.run("new-session -d -x 80 -y 25 -s one \"" + p.env() + "PCHOST_COLORS=16 " + PCHOST_BIN +
        " --session three --drive C:=site --web 0 2>" + p.dir.file("web.txt") + "\"");
  ASSERT_TRUE(pane_shows(t, "one", "▀▀▀▀")) << pane(t, "one");
  t.run("send-keys -t one Enter");
  ASSERT_TRUE(pane_shows(t, "one", "Exit to DOS")) << pane(t, "one");
  std::smatch url;
  const std::string said = testsupport::file_text(p.dir.file("web.txt"));
  ASSERT_TRUE(std::regex_search(
      said, url, std::regex(R"(browser: http://127\.0\.0\.1:(\d+)/\?t=([0-9a-f]+))")))
      << said;
  t.run("new-session -d -x 90 -y 27 -s two \"" + p.env() + "PCHOST_COLORS=16 " + PCHOST_BIN +
        " attach three\"");
  ASSERT_TRUE(pane_shows(t, "two", "Exit to DOS")) << pane(t, "two");
  Page page(std::stoi(url[1]), url[2]);
  EXPECT_FALSE(page.holds());  // a terminal holds it
  EXPECT_TRUE(Tmux::wait_for([&] {
    return p.list().find("2 terminals, 1 page") != std::string::npos;
  })) << p.list();

  auto bar_on = [&](const std::string& pane_name, const std::string& entry) {
    return Tmux::wait_for([&] {
      const std::string s = t.run("capture-pane -e -p -t " + pane_name);
      return s.find("\x1b[30m\x1b[47m" + entry) != std::string::npos ||
             s.find("\x1b[30;47m" + entry) != std::string::npos;
    });
  };
  ASSERT_TRUE(bar_on("one", "General Ledger")) << t.run("capture-pane -e -p -t one");
  // The terminal attached last holds the keyboard: the first one's keys are not typed.
  t.run("send-keys -t one Down");
  EXPECT_TRUE(pane_shows(t, "one", "The keyboard is another terminal's")) << pane(t, "one");
  t.run("send-keys -t one Escape");
  t.run("send-keys -t two Down");
  EXPECT_TRUE(bar_on("one", "Notes"));
  EXPECT_TRUE(bar_on("two", "Notes"));
  // The page takes it, and types; then the first terminal takes it back.
  page.take();
  EXPECT_TRUE(page.holds());
  page.key("Down");
  EXPECT_TRUE(bar_on("one", "Reports"));
  EXPECT_TRUE(bar_on("two", "Reports"));
  t.run("send-keys -t one F12 k");
  EXPECT_FALSE(page.holds());
  t.run("send-keys -t one Up");
  EXPECT_TRUE(bar_on("two", "Notes"));
  t.run("send-keys -t one F12 p y");
  EXPECT_TRUE(Tmux::wait_for([&] { return p.list().find("no session") != std::string::npos; }));
}

// A terminal that cannot show the PC is refused at attach with what would help there (a
// session has no --headless), and the session stays as it was.
TEST(Sessions, AnAttachFromATerminalThatCannotShowThePcSaysToSetTerm) {
  if (!testsupport::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  Place p;
  int status = -1;
  const std::string started = p.run("--session work --detached --drive C:=site", &status);
  ASSERT_EQ(status, 0) << started;
  Tmux t("sessions-dumb");
  t.run("new-session -d -x 120 -y 25 -s one \"" + p.env() + "TERM=dumb " + PCHOST_BIN +
        " attach work; echo status \\$?; sleep 30\"");
  ASSERT_TRUE(pane_shows(t, "one", "status 125")) << pane(t, "one");
  EXPECT_NE(pane(t, "one").find("pchost: TERM=dumb has no cursor addressing (terminfo cup); set "
                                "TERM to the terminal's type\nstatus 125"),
            std::string::npos)
      << pane(t, "one");
  EXPECT_NE(p.list().find("detached"), std::string::npos) << p.list();
}

// A session started without a terminal, then left alone: at its idle time it powers off as
// if from its host menu, and nothing of it is left, its server included.
TEST(Sessions, AnIdleDetachedSessionPowersOffAndLeavesNothing) {
  Place p;
  int status = -1;
  const std::string started =
      p.run("--session idle --detached --idle-off 1s --drive C:=site", &status);
  EXPECT_EQ(status, 0) << started;
  EXPECT_EQ(started, "pchost: the session idle runs; pchost attach idle brings it to a terminal\n");
  const std::string listed = p.list();
  EXPECT_NE(listed.find("idle  "), std::string::npos) << listed;
  EXPECT_NE(listed.find("detached"), std::string::npos) << listed;
  const std::vector<std::string> machines = p.machines();
  ASSERT_EQ(machines.size(), 1u);
  // The service and the launcher, once the session runs.
  EXPECT_TRUE(Tmux::wait_for([&] { return !p.processes_of(machines[0]).empty(); }));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(Tmux::wait_for([&] { return p.machines().empty(); }, 10s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);
  EXPECT_TRUE(p.processes_of(machines[0]).empty());
  EXPECT_TRUE(Tmux::wait_for([&] { return p.server_pids().empty(); }, 10s));
  EXPECT_EQ(p.list(), "pchost: no session runs\n");
}

// The user's session server keeps a spare machine, its service installed, for the next plain
// pchost in a terminal: the first asks for it (and boots its own meanwhile), the next takes
// it and shows the site as it is then (the launcher reads it at the hand-over: a module added
// in between is on its MAIN MENU), and the server boots the next spare behind it. A run the
// spare cannot be (another adapter) boots its own.
TEST(Sessions, APlainRunTakesTheServersSpareMachine) {
  if (!testsupport::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  Place p;
  const pid_t server = ::fork();
  ASSERT_GE(server, 0);
  if (server == 0) {
    ::setenv("XDG_RUNTIME_DIR", p.runtime.c_str(), 1);
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
    ::execl(PCHOST_BIN, "pchost", "session-server", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_TRUE(Tmux::wait_for([&] { return fs::exists(p.runtime + "/pcsuite/server"); }, 5s));
  const auto parent_of_launcher = [&] {
    const std::string pid = shell("pgrep -f '^" + p.site + "/START.EXE'");
    return pid.empty() ? 0 : parent_of("/proc/" + std::to_string(std::atoi(pid.c_str())));
  };
  Tmux t("sessions-warm");
  auto run = [&](const std::string& name, const std::string& options) {
    t.run("new-session -d -x 80 -y 25 -s " + name + " \"" + p.env() + PCHOST_BIN + options +
          " --drive C:=site; echo ended \\$?; sleep 30\"");
    EXPECT_TRUE(pane_shows(t, name, "▀▀▀▀")) << pane(t, name);
    t.run("send-keys -t " + name + " Enter");
    EXPECT_TRUE(pane_shows(t, name, "Exit to DOS")) << pane(t, name);
  };
  auto leave = [&](const std::string& name) {
    t.run("send-keys -t " + name + " PageUp");
    EXPECT_TRUE(pane_shows(t, name, "Are you sure")) << pane(t, name);
    t.run("send-keys -t " + name + " Enter");
    EXPECT_TRUE(pane_shows(t, name, "ended 0")) << pane(t, name);
  };
  run("first", "");
  EXPECT_NE(parent_of_launcher(), server);  // no spare yet: a machine of its own
  leave("first");
  // The spare: a machine whose service runs, and no launcher yet.
  ASSERT_TRUE(Tmux::wait_for([&] {
    const auto m = p.machines();
    return m.size() == 1 && !p.processes_of(m[0]).empty();
  })) << p.machines().size();
  ASSERT_EQ(shell(std::string(PCSUITE_DEMO_SITE) + "/../../bin/idtool new " + p.site +
                  "/MEMOS.ID --number 25 --menu-text 'Memos' --program MEMOS"),
            "");
  run("second", "");
  EXPECT_EQ(parent_of_launcher(), server);  // the server's spare
  EXPECT_TRUE(pane_shows(t, "second", "Memos")) << pane(t, "second");
  // The next spare boots while this run waits at its menu, not only once it has ended.
  EXPECT_TRUE(Tmux::wait_for([&] { return p.machines().size() == 2; })) << p.machines().size();
  leave("second");
  ASSERT_TRUE(Tmux::wait_for([&] { return p.machines().size() == 1; }));  // the next spare
  run("mono", " --adapter mono");
  EXPECT_NE(parent_of_launcher(), server);
  leave("mono");
  ::kill(server, SIGTERM);
  int status = 0;
  EXPECT_EQ(::waitpid(server, &status, 0), server);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(p.machines().empty());  // the spare powered off with its server
}

// Started by systemd from the user's socket unit, the server takes the socket it is passed
// (socket activation) and leaves it there when it ends, for the next start.
TEST(Sessions, TheServerServesOnTheSocketSystemdPasses) {
  if (shell("command -v systemd-socket-activate").empty())
    GTEST_SKIP() << "systemd-socket-activate is not installed";
  Place p;
  const std::string folder = p.runtime + "/pcsuite";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);  // as the unit's DirectoryMode makes it
  const std::string socket = folder + "/server";
  const std::string log = p.dir.file("activate.txt");
  const pid_t activate = ::fork();
  ASSERT_GE(activate, 0);
  if (activate == 0) {
    ::setenv("XDG_RUNTIME_DIR", p.runtime.c_str(), 1);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(out, 2);
    // The user's manager gives its services XDG_RUNTIME_DIR; this one is told to.
    ::execlp("systemd-socket-activate", "systemd-socket-activate", "--seqpacket", "-l",
             socket.c_str(), "-E", "XDG_RUNTIME_DIR", PCHOST_BIN, "session-server",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_TRUE(Tmux::wait_for([&] { return fs::exists(socket); }, 5s));
  int status = -1;
  const std::string started =
      p.run("--session sd --detached --idle-off 1s --drive C:=site", &status);
  EXPECT_EQ(status, 0) << started << testsupport::file_text(log);
  EXPECT_NE(p.list().find("sd  "), std::string::npos) << p.list();
  // The server is the process systemd started, and it ends once the session is off.
  EXPECT_EQ(p.server_pids(), std::vector<int>{activate});
  int ended = 0;
  EXPECT_TRUE(Tmux::wait_for([&] { return ::waitpid(activate, &ended, WNOHANG) == activate; }, 10s))
      << testsupport::file_text(log);
  EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << ended;
  EXPECT_TRUE(fs::exists(socket));
  ::kill(activate, SIGKILL);
  ::waitpid(activate, nullptr, WNOHANG);
}

}  // namespace
