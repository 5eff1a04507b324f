// Every pchost command line the README and the docs show is found in their text and run here
// as written, from a folder where build/ is this build tree, and must end as the text says. A
// new command in the docs fails the first test until it is run here too (or, when it is only
// a pattern such as "pchost [OPTIONS]", listed as one).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "printing/printers.h"
#include "testsupport/files.h"
#include "testsupport/tmux.h"

namespace {

namespace fs = std::filesystem;
using testsupport::shell;
using testsupport::Tmux;

const fs::path kSource = PCSUITE_SOURCE_DIR;
// Every block of the module author's guide is checked by its own test below.
const fs::path kModules = kSource / "docs/modules.md";

std::string read_all(const std::filesystem::path& p) { return testsupport::file_text(p); }

std::vector<fs::path> documents() {
  std::vector<fs::path> out = {kSource / "README.md", kSource / "tools/README.md",
                               kSource / "demo/README.md"};
  for (const auto& dir : {kSource / "docs", kSource / "examples"})
    for (const auto& e : fs::recursive_directory_iterator(dir))
      if (e.path().extension() == ".md" && e.path() != kModules) out.push_back(e.path());
  return out;
}

std::string trim(std::string s) {
  const auto hash = s.find("  #");  // a comment after a command in a code block
  if (hash != std::string::npos) s.erase(hash);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(0, 1);
  return s;
}

// The command lines in code blocks and code spans that start pchost.
std::set<std::string> documented_commands() {
  const std::regex block("```[a-z]*\n([^`]*)```");
  const std::regex span("`([^`\n]+)`");
  const std::regex command("^(build/bin/)?pchost .+$");  // the bare name is prose
  std::set<std::string> out;
  for (const auto& doc : documents()) {
    std::string text = read_all(doc);
    for (std::sregex_iterator i(text.begin(), text.end(), block), end; i != end; ++i) {
      std::stringstream lines((*i)[1].str());
      for (std::string l; std::getline(lines, l);)
        if (std::regex_match(trim(l), command)) out.insert(trim(l));
    }
    text = std::regex_replace(text, block, "");
    for (std::sregex_iterator i(text.begin(), text.end(), span), end; i != end; ++i)
      if (std::regex_match(trim((*i)[1].str()), command)) out.insert(trim((*i)[1].str()));
  }
  return out;
}

// A folder as a reader's checkout: build/ is this build tree, pchost is on PATH (as after an
// install), and the demo's copy of its site goes to a data folder of its own.
class Reader {
 public:
  Reader() : path_(fs::temp_directory_path() / ("docs-reader-" + std::to_string(::getpid()))) {
    fs::remove_all(path_);
    fs::create_directories(path_ / "data");
    fs::create_directory(path_ / "run");  // the run-time folder, of the reader's alone
    fs::permissions(path_ / "run", fs::perms::owner_all);
    fs::create_directory_symlink(PCSUITE_BUILD_DIR, path_ / "build");
  }
  ~Reader() { fs::remove_all(path_); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  const fs::path& path() const { return path_; }

  // A script that runs the command as written and leaves its exit status in "status".
  // Each in a file of its own, so that two of them may run at once.
  std::string script(const std::string& command) const {
    const fs::path s = path_ / ("run" + std::to_string(++scripts_) + ".sh");
    std::ofstream(s) << "cd " << path_ << "\nPATH=" << PCSUITE_BUILD_DIR
                     << "/bin:$PATH XDG_DATA_HOME=" << (path_ / "data")
                     << " XDG_RUNTIME_DIR=" << (path_ / "run")
                     << "\nexport PATH XDG_DATA_HOME XDG_RUNTIME_DIR\n"
                     << command << "\necho $? >" << (path_ / "status") << "\n";
    return "sh " + s.string();
  }
  int status() const {
    const std::string s = read_all(path_ / "status");
    return s.empty() ? -1 : std::stoi(s);
  }
  // Its output and errors are left in "out"; -1 when it ended before writing its status.
  int run_headless(const std::string& command) const {
    fs::remove(path_ / "status");
    shell(script(command) + " </dev/null >" + (path_ / "out").string() + " 2>&1");
    return status();
  }

 private:
  fs::path path_;
  mutable int scripts_ = 0;
};

const std::string kScreenshot =
    "pchost --headless --drive C:=build/demo/site --keys \"{Enter}{Wait}{Shot main-menu.png}"
    "{PgUp}{Enter}\"";
const std::string kPowerOff =
    "pchost --headless --drive C:=build/demo/site --keys '{Enter}{Wait}{Shot menu.png}{PowerOff}'";
const std::string kRecord =
    "build/bin/pchost --drive C:=build/demo/site --record demo.cast --record-keys demo.keys";
const std::string kReplay = "build/bin/pchost --drive C:=build/demo/site --keys @demo.keys";
const std::string kHeadlessCast =
    "build/bin/pchost --headless --drive C:=build/demo/site --record ask.cast --keys "
    "'{Enter}{Down 3}{Enter}Ann{Enter}{Wait 500ms}{Enter}{Wait}{Enter}{Wait}{PgUp}{Enter}'";
const std::string kStatus = "pchost 'scrbuf B0'";
const std::string kDemo = "pchost --demo";
const std::string kMenudemo = "build/bin/pchost scrbuf menudemo";
const std::string kPrintingTry =
    "pchost --headless --drive C:=mysite --keys '{Enter}{Down 2}{Enter}{Wait}{PowerOff}'";
const std::string kWeb =
    "build/bin/pchost --headless --drive C:=build/demo/site --prompt --web 8080";
const std::string kSession = "pchost --session work --demo";
const std::string kList = "pchost list";
const std::string kAttach = "pchost attach work";
const std::string kAttachNew = "pchost attach --new --demo";
const std::string kServe =
    "build/bin/pchost serve --users users --listen 8081 --drive C:=build/demo/site";

// A count of the tests in the prose is stale by the next change, so the docs give none.
TEST(Documents, GiveNoCountOfTheTests) {
  const std::regex count(R"(\b[0-9][0-9,]*\s+(tests?|test cases|test programs)\b)");
  std::vector<fs::path> docs = documents();
  docs.push_back(kModules);
  for (const auto& doc : docs) {
    const std::string text = read_all(doc);
    std::smatch m;
    EXPECT_FALSE(std::regex_search(text, m, count)) << doc << ": \"" << m.str() << "\"";
  }
}

TEST(DocumentedCommands, EachIsRunHereOrIsOnlyAPattern) {
  const std::set<std::string> run = {kScreenshot, kPowerOff, kRecord,   kReplay,    kHeadlessCast,
                                     kStatus,     kDemo,     kMenudemo, kWeb,       kPrintingTry,
                                     kSession,    kList,     kAttach,   kAttachNew, kServe};
  const std::set<std::string> patterns = {
      "pchost [OPTIONS] [COMMAND ...]",
      "pchost --keys @FILE",
      "pchost --programs ~/mymodules",
      "pchost --drive C:=SITE scrbuf start",  // what a program says outside a machine
      "pchost passwd",                        // the command's name in prose
      "pchost passwd [--role person|admin] FILE USER",
      "pchost passwd --no-password [--role person|admin] FILE USER",
      "pchost passwd --remove FILE USER",
      "pchost: C:\\START.EXE ended with status 1; its last error output:",  // output shown
      "pchost --session [NAME] [OPTIONS] [COMMAND ...]",
      "pchost attach [--record FILE.cast] [NAME]",
      "pchost attach [--record FILE.cast] --new [NAME] [OPTIONS] [COMMAND ...]",
      "pchost attach --new [NAME] [OPTIONS] [COMMAND ...]",
      "pchost attach --new",
      "pchost --session NAME OPTIONS COMMAND ...",
      "pchost attach [NAME]",
      "pchost attach",
      "pchost --session",
      "pchost --session NAME",
      "pchost -- attach",
      "pchost session-server",
      "pchost: detached from work; the PC runs on (pchost attach work)",
      "pchost: the session work runs; pchost attach work brings it to a terminal",
      "pchost: /run/user/1000/pcsuite is not this user's alone (owner 0, mode 755)",
      "pchost serve --users FILE --listen [ADDRESS:]PORT [OPTIONS] [COMMAND ...]",
      "pchost serve",  // the command's name in prose
  };
  const auto documented = documented_commands();
  for (const auto& c : documented)
    EXPECT_TRUE(run.contains(c) || patterns.contains(c)) << "not run by a test: " << c;
  for (const auto& c : run) EXPECT_TRUE(documented.contains(c)) << "no longer documented: " << c;
}

TEST(DocumentedCommands, TheScreenshotEndsWellAndWritesThePicture) {
  Reader r;
  EXPECT_EQ(r.run_headless(kScreenshot), 0);
  EXPECT_GT(fs::file_size(r.path() / "main-menu.png"), 1000u);
  EXPECT_EQ(r.run_headless(kPowerOff), 0);
  EXPECT_GT(fs::file_size(r.path() / "menu.png"), 1000u);
}

// tmux runs a command of the docs as a reader types it; the pane stays to be read after.
struct Pane {
  Tmux t;
  Pane(const Reader& r, const std::string& command, const std::string& name) : t(name) {
    // One command line: the pane stays even when the command ends before tmux reads another.
    t.run("new-session -d -x 80 -y 25 -s t \"" + r.script(command) +
          "\" \\; set-option -t t remain-on-exit on");
  }
  bool dead() const {
    return Tmux::wait_for([&] { return t.display("#{pane_dead}") == "1"; });
  }
  // Keys one at a time, each once the screen shows what comes before it.
  bool step(const std::string& wait_for, const std::string& key) const {
    if (!t.shows(wait_for)) return false;
    t.run("send-keys -t t " + key);
    return true;
  }
  // Past the demo's logo to the MAIN MENU and out through its exit confirmation, to the end.
  bool menu_and_out() const {
    return step("▀▀▀▀", "Enter") && step("Exit to DOS", "PgUp") &&
           step("Are you sure you want to exit to DOS?", "Enter") && dead();
  }
};

TEST(DocumentedCommands, ARecordedSessionIsTypedAgainAndEndsAsTheFirstDid) {
  if (!testsupport::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  Reader r;
  {
    Pane p(r, kRecord, "docs-record");
    ASSERT_TRUE(p.menu_and_out()) << p.t.capture();
    EXPECT_EQ(r.status(), 0);
  }
  EXPECT_GT(fs::file_size(r.path() / "demo.cast"), 0u);
  fs::remove(r.path() / "status");
  Pane p(r, kReplay, "docs-replay");
  ASSERT_TRUE(p.dead()) << p.t.capture();
  EXPECT_EQ(r.status(), 0);
}

// Headless, the cast is the PC's screen as an 80x25 xterm would show it, the demo's Ask (a
// Linux program, on the PC's screen here) among it.
TEST(DocumentedCommands, AHeadlessRecordingHoldsTheLinuxProgramsScreen) {
  Reader r;
  EXPECT_EQ(r.run_headless(kHeadlessCast), 0) << read_all(r.path() / "out");
  // A blank the terminal shows already is sent as a move to the right.
  const std::string cast =
      std::regex_replace(read_all(r.path() / "ask.cast"), std::regex("\\\\u001b\\[C"), " ");
  EXPECT_NE(cast.find("\"width\": 80, \"height\": 25"), std::string::npos);
  EXPECT_NE(cast.find("Hello, Ann. This answer came from a shell script"), std::string::npos);
}

TEST(DocumentedCommands, TheExitStatusOfTheLastProgram) {
  if (!testsupport::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  Reader r;
  Pane p(r, kStatus, "docs-status");
  ASSERT_TRUE(p.dead()) << p.t.capture();
  EXPECT_EQ(r.status(), 2);
}

TEST(DocumentedCommands, TheDemoAndTheMenuExampleRunAndEndByTheirKeys) {
  if (!testsupport::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  Reader r;
  {
    Pane p(r, kDemo, "docs-demo");
    ASSERT_TRUE(p.menu_and_out()) << p.t.capture();
    EXPECT_EQ(r.status(), 0);
  }
  fs::remove(r.path() / "status");
  Pane p(r, kMenudemo, "docs-menudemo");
  ASSERT_TRUE(p.step("Spare Parts", "M-F10")) << p.t.capture();  // ends at any key wait
  ASSERT_TRUE(p.dead()) << p.t.capture();
  EXPECT_EQ(r.status(), 0);
}

// The session of the README and host.md: started, detached (F12, D), listed and attached again
// in another terminal, where the machine is powered off.
TEST(DocumentedCommands, ASessionIsDetachedListedAndAttachedAgain) {
  if (!testsupport::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  Reader r;
  {
    Pane p(r, kSession, "docs-session");
    ASSERT_TRUE(p.step("▀▀▀▀", "Enter") && p.step("Exit to DOS", "F12") && p.step("Detach", "d") &&
                p.dead())
        << p.t.capture();
    EXPECT_EQ(r.status(), 0);
  }
  EXPECT_EQ(r.run_headless(kList), 0);
  const std::string listed = read_all(r.path() / "out");
  EXPECT_NE(listed.find("work"), std::string::npos) << listed;
  EXPECT_NE(listed.find("detached"), std::string::npos) << listed;
  Pane p(r, kAttach, "docs-attach");
  ASSERT_TRUE(p.step("Exit to DOS", "F12") && p.step("Power off", "p") &&
              p.step("Power the PC off?", "y") && p.dead())
      << p.t.capture();
  EXPECT_EQ(r.status(), 0);
}

// The same line starts the session and, once detached, brings it back without a boot.
TEST(DocumentedCommands, AttachNewStartsTheSessionThenAttachesToIt) {
  if (!testsupport::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  Reader r;
  {
    Pane p(r, kAttachNew, "docs-attach-new");
    ASSERT_TRUE(p.step("▀▀▀▀", "Enter") && p.step("Exit to DOS", "F12") && p.step("Detach", "d") &&
                p.dead())
        << p.t.capture();
    EXPECT_EQ(r.status(), 0);
  }
  EXPECT_EQ(r.run_headless(kList), 0);
  EXPECT_NE(read_all(r.path() / "out").find("demo "), std::string::npos)
      << read_all(r.path() / "out");
  Pane p(r, kAttachNew, "docs-attach-new-again");
  ASSERT_TRUE(p.step("Exit to DOS", "F12") && p.step("Power off", "p") &&
              p.step("Power the PC off?", "y") && p.dead())
      << p.t.capture();
  EXPECT_EQ(r.status(), 0);
}

// The status line of a GET of target from 127.0.0.1:port, "" when nothing answers.
std::string http_status(int port, const std::string& target) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string got;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string req = "GET " + target +
                            " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                            "\r\nConnection: close\r\n\r\n";
    if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
      char buf[4096];
      ssize_t n;
      while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return got.substr(0, got.find("\r\n"));
}

TEST(DocumentedCommands, TheWebDemoPrintsItsAddressAndServesThePageWithItsTokenOnly) {
  Reader r;
  const fs::path err = r.path() / "web.err";
  const std::string pid = shell("cd " + r.path().string() + " && " + kWeb +
                                " </dev/null >/dev/null 2>web.err & echo $!");
  const int host = std::stoi(pid);
  std::smatch m;
  std::string text;
  const std::regex url("in a browser: http://127\\.0\\.0\\.1:8080(/\\?t=[0-9a-f]{32})\n");
  Tmux::wait_for([&] {
    text = read_all(err);
    return std::regex_search(text, m, url) || text.find("cannot listen") != std::string::npos;
  });
  if (text.find("Address already in use") != std::string::npos) {
    ::kill(host, SIGTERM);
    GTEST_SKIP() << "port 8080 is taken on this machine";
  }
  ASSERT_EQ(m.size(), 2u) << text;
  EXPECT_EQ(http_status(8080, m[1].str()), "HTTP/1.1 200 OK");
  EXPECT_EQ(http_status(8080, "/"), "HTTP/1.1 403 Forbidden");
  ::kill(host, SIGTERM);
  EXPECT_TRUE(Tmux::wait_for([&] { return ::kill(host, 0) != 0; }));
}

// The site server as the docs start it, with the users file made as they show: its login
// page is served, and a visit without a login is sent there.
TEST(DocumentedCommands, TheSiteServerPrintsItsAddressAndServesItsLoginPage) {
  Reader r;
  shell("cd " + r.path().string() + " && printf 'pw\\n' | " + PCSUITE_BUILD_DIR +
        "/bin/pchost passwd users alice");
  const fs::path err = r.path() / "serve.err";
  const int server = std::stoi(shell("cd " + r.path().string() + " && " + kServe +
                                     " </dev/null >/dev/null 2>serve.err & echo $!"));
  std::string text;
  Tmux::wait_for([&] {
    text = read_all(err);
    return text.find("the site: http://127.0.0.1:8081/\n") != std::string::npos ||
           text.find("cannot listen") != std::string::npos;
  });
  if (text.find("Address already in use") != std::string::npos) {
    ::kill(server, SIGTERM);
    GTEST_SKIP() << "port 8081 is taken on this machine";
  }
  ASSERT_NE(text.find("the site: http://127.0.0.1:8081/\n"), std::string::npos) << text;
  EXPECT_EQ(http_status(8081, "/login"), "HTTP/1.1 200 OK");
  EXPECT_EQ(http_status(8081, "/"), "HTTP/1.1 303 See Other");
  ::kill(server, SIGTERM);
  EXPECT_TRUE(Tmux::wait_for([&] { return ::kill(server, 0) != 0; }));
}

struct Block {
  std::string kind, text;
};

std::vector<Block> blocks_of(const fs::path& doc) {
  const std::string text = read_all(doc);
  const std::regex block("```([a-z]*)\n([^`]*)```");
  std::vector<Block> out;
  for (std::sregex_iterator i(text.begin(), text.end(), block), end; i != end; ++i)
    out.push_back({(*i)[1].str(), (*i)[2].str()});
  return out;
}

std::string without_cr(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
  return s;
}

bool in_a_file_under(const fs::path& dir, const std::string& ext, const std::string& text,
                     bool whole) {
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.path().extension() != ext) continue;
    const std::string file = without_cr(read_all(e.path()));
    if (whole ? file == text : file.find(text) != std::string::npos) return true;
  }
  return false;
}

// The printing guide's printer files are ones pchost reads, and its shell block prints the
// demo's report into a folder; the commands for a real CUPS are only shown.
TEST(PrintingGuide, TheSiteFilesReadAndTheTryOutPrints) {
  Reader r;
  int shell_blocks = 0, files = 0;
  for (const Block& b : blocks_of(kSource / "docs/printing.md")) {
    SCOPED_TRACE(b.text);
    if (b.kind == "conf") {
      ++files;
      printing::PrinterMap map;
      std::string error;
      EXPECT_TRUE(printing::parse_site_file(b.text, "/site", map, error)) << error;
      EXPECT_FALSE(map.empty());
    } else if (b.kind == "sh") {
      ++shell_blocks;
      EXPECT_NE(b.text.find(kPrintingTry), std::string::npos);
      EXPECT_EQ(r.run_headless("set -e\n" + b.text), 0) << read_all(r.path() / "out");
    } else if (b.kind != "text" || b.text.find("lpadmin") == std::string::npos) {
      ADD_FAILURE() << "a block of kind '" << b.kind << "' that no test checks";
    }
  }
  EXPECT_EQ(shell_blocks, 1);
  EXPECT_GT(files, 0);
}

// The C++ is in the example programs or the demo's modules the build compiles; the command files
// are the demo site's, or what the launcher writes; the shell blocks run in order, each to status
// 0.
TEST(ModuleGuide, EveryExampleIsBuiltOrRun) {
  Reader r;
  // The command file the launcher writes for the demo's Reports, from a copy of the site.
  fs::copy(fs::path(PCSUITE_BUILD_DIR) / "demo/site", r.path() / "reports",
           fs::copy_options::recursive);
  ASSERT_EQ(r.run_headless("pchost --headless --drive C:=reports "
                           "--keys '{Enter}{Down 2}{Enter}{Enter}{Enter}{PgUp}{Enter}'"),
            0);
  const std::string exec_bat = without_cr(read_all(r.path() / "reports/EXEC.BAT"));
  ASSERT_FALSE(exec_bat.empty());
  int shell_blocks = 0;
  for (const Block& b : blocks_of(kModules)) {
    SCOPED_TRACE(b.text);
    if (b.kind == "cpp") {
      EXPECT_TRUE(in_a_file_under(kSource / "examples", ".cpp", b.text, false) ||
                  in_a_file_under(kSource / "demo", ".cpp", b.text, false));
    } else if (b.kind == "bat") {
      EXPECT_TRUE(in_a_file_under(kSource / "demo/site", ".BAT", b.text, true));
    } else if (b.kind == "text") {
      EXPECT_EQ(b.text, exec_bat);
    } else if (b.kind == "sh") {
      ++shell_blocks;
      EXPECT_EQ(r.run_headless("set -e\n" + b.text), 0) << read_all(r.path() / "out");
    } else {
      ADD_FAILURE() << "a block of kind '" << b.kind << "' that no test checks";
    }
  }
  EXPECT_GT(shell_blocks, 0);
}

}  // namespace
