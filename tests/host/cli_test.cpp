// pchost's command line as other programs use it: headless runs, exit statuses, dumps.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <thread>
#include <vector>

#include "host/harness.h"
#include "pcsuite_version.h"
#include "shot/shot.h"
#include "testsupport/files.h"
#include "testsupport/tempdir.h"

namespace {

using namespace std::chrono_literals;

struct Result {
  int status = -1;
  std::string out, err;
};

using testsupport::TempDir;

std::string read_all(const std::filesystem::path& p) { return testsupport::file_text(p); }

// Runs pchost with args in folder cwd; stdin_text is its standard input (closed after).
// The output files are read after it ends, so a chatty child never blocks on a full pipe.
Result pchost(const std::vector<std::string>& args, const std::string& cwd,
              const std::string& stdin_text = "") {
  TempDir io;
  const std::string in_path = io.file("in"), out_path = io.file("out"), err_path = io.file("err");
  std::ofstream(in_path) << stdin_text;
  std::vector<std::string> argv_s = {PCHOST_BIN};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(99);
    const int in = ::open(in_path.c_str(), O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execv(argv[0], argv.data());
    ::_exit(98);
  }
  Result r;
  int st = 0;
  ::waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.out = read_all(out_path);
  r.err = read_all(err_path);
  return r;
}

TEST(PchostCommandLine, ExitStatuses) {
  TempDir c;
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const std::vector<Case> cases = {
      {{"--headless", "hprobe exit:2"}, 2},
      {{"--headless", "hprobe exit:2", "hprobe"}, 0},
      {{"--headless", "nosuch"}, 127},
      {{"--headless", "--keys", "", "hprobe key"}, 124},
      {{"--headless", "--keys", "{Enter}", "hprobe key key"}, 124},
      {{"--headless", "--keys", "{Down}{Enter}", "hprobe menu"}, 2},
      {{"--headless", "--prompt", "--keys", "hprobe exit:3{Enter}EXIT{Enter}", "hprobe"}, 3},
      {{"--headless", "--prompt", "--keys", "hprobe exit:6{Enter}", "hprobe"}, 6},
      {{"--frobnicate"}, 125},
      {{"--headless", "--keys", "{Nope}"}, 125},
      {{"--headless", "--adapter", "mono", "hprobe mode:4"}, 3},
  };
  for (const auto& k : cases) {
    const Result r = pchost(k.args, c.path());
    EXPECT_EQ(r.status, k.status) << testing::PrintToString(k.args) << "\n" << r.err;
  }
}

// The site's printer file and --printer are read before the machine boots: one that is not read,
// or a mapping that is no mapping, ends pchost with one line and 125.
TEST(PchostCommandLine, PrintersThatCannotBeUsedStopTheStart) {
  TempDir site;
  const std::string conf = site.file("printers.conf");
  struct Case {
    std::string file;  // printers.conf; "" none
    mode_t mode;
    std::vector<std::string> options;
    std::string said;  // after "pchost: "; "" when it runs
  };
  const Case cases[] = {
      {"LPT1:=|cat >/dev/null\n", 0644, {}, ""},
      {"LPT1:=|cat\n",
       0664,
       {},
       conf + ": others may change the commands it runs; not read (chmod go-w)"},
      {"# ours\nLPT9:=cups:x\n",
       0644,
       {},
       conf + ", line 2: 'LPT9:' is no printer port (LPT1:, LPT2:, LPT3: or PRN)"},
      {"LPT2:=gone/\n", 0644, {}, conf + ": LPT2:=" + site.file("gone") + "/: no such folder"},
      {"",
       0644,
       {"--printer", "LPT1:=nowhere"},
       "--printer: LPT1:=nowhere: the target is cups:QUEUE, a folder ending in '/' or '|COMMAND'"},
      {"", 0644, {"--printer", "LPT1:=nofolder/"}, "--printer LPT1:=nofolder/: no such folder"},
      {"", 0644, {"--printer-idle", "-1"}, "--printer-idle: seconds from 0 to 86400, not '-1'"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(conf);
    if (!c.file.empty()) {
      std::ofstream(conf) << c.file;
      ::chmod(conf.c_str(), c.mode);
    }
    std::vector<std::string> args = {"--headless", "--drive", "C:=" + site.path()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.emplace_back("hprobe exit:0");
    const Result r = pchost(args, site.path());
    SCOPED_TRACE(c.file + testing::PrintToString(c.options));
    EXPECT_EQ(r.status, c.said.empty() ? 0 : 125) << r.err;
    if (!c.said.empty()) {
      EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "pchost: " + c.said);
    }
  }
}

// The next program of the command list is started while the one before runs, held before
// any of its own code: nothing of it shows until it is reached. A program on a drive, which
// the one before may rewrite, is started only when it is reached, as it is then.
TEST(PchostCommandLine, TheNextProgramWaitsUntilItIsReached) {
  TempDir c;
  const std::string first = c.file("first.txt"), last = c.file("last.txt");
  Result r = pchost({"--headless", "--keys", "{Wait}{Dump " + first + "}{Enter}", "--dump", last,
                     "hprobe text:FIRST_RUN key", "hprobe text:SECOND_RUN"},
                    c.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // The programs write "FIRST RUN" and "SECOND RUN"; their command lines keep the '_'.
  EXPECT_NE(read_all(first).find("FIRST RUN"), std::string::npos);
  EXPECT_EQ(read_all(first).find("SECOND RUN"), std::string::npos);
  EXPECT_NE(read_all(last).find("SECOND RUN"), std::string::npos);

  // The first program overwrites the second's file: what runs is the file as it is then.
  std::filesystem::copy_file(
      std::string(PCHOST_BIN).substr(0, std::string(PCHOST_BIN).rfind('/')) + "/hprobe",
      c.file("PROBE2.EXE"));
  r = pchost(
      {"--headless", "--dump", last, "hprobe touchfile:PROBE2.EXE", "probe2 text:SECOND_RUN"},
      c.path());
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(read_all(last).find("SECOND RUN"), std::string::npos) << read_all(last);
}

TEST(PchostCommandLine, HelpAndVersion) {
  TempDir c;
  const Result help = pchost({"--help"}, c.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--adapter mono|cga|ega|vga"), std::string::npos);
  const Result version = pchost({"--version"}, c.path());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "pchost " PCSUITE_VERSION "\n");
}

TEST(PchostCommandLine, DumpOfTheLastScreen) {
  TempDir c;
  const std::string dump = c.file("screen.txt");
  const Result r = pchost({"--headless", "--keys", "x", "--dump", dump, "hprobe key"}, c.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string d = read_all(dump);
  std::vector<std::string> lines;
  std::stringstream s(d);
  for (std::string l; std::getline(s, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 51u);
  EXPECT_EQ(lines[0], "C:\\>hprobe key" + std::string(66, ' '));
  EXPECT_EQ(lines[1].substr(0, 10), "key 120 45");
  EXPECT_EQ(lines[25], "");
  std::string plain;
  for (int k = 0; k < 80; ++k) plain += "07";
  for (size_t i = 26; i < 51; ++i) EXPECT_EQ(lines[i], plain) << i;
}

TEST(PchostCommandLine, ScreenshotOfTheLastScreen) {
  TempDir c;
  const std::string png = c.file("screen.png"), html = c.file("screen.html");
  const Result r =
      pchost({"--headless", "--keys", "{Shot " + html + "}x", "--screenshot", png, "hprobe key"},
             c.path());
  ASSERT_EQ(r.status, 0) << r.err;
  shot::Image image;
  std::string error;
  ASSERT_TRUE(shot::load_png(png, image, error)) << error;
  EXPECT_EQ(image.width, 640);
  EXPECT_EQ(image.height, 400);
  int lit = 0;  // the prompt's "C" in the first cell is drawn in light grey
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 8; ++x) lit += image.pixel(x, y)[0] > 100 ? 1 : 0;
  EXPECT_GT(lit, 10);
  EXPECT_NE(read_all(html).find("hprobe key"), std::string::npos);
}

TEST(PchostCommandLine, NoFrameDrawnWithTheDisplayOffIsDumped) {
  TempDir c;
  const std::string dump = c.file("screen.txt");
  // The text written while the display is disabled never became a frame the monitor showed.
  const Result r = pchost(
      {"--headless", "--keys", "", "--dump", dump, "hprobe text:shown out:3D8=21 text:_hidden key"},
      c.path());
  ASSERT_EQ(r.status, 124) << r.err;
  const std::string d = read_all(dump);
  ASSERT_FALSE(d.empty());
  EXPECT_EQ(d.find(" hidden"), std::string::npos);  // the echoed line has "_hidden" only
}

TEST(PchostCommandLine, KeysFromStandardInputAndTheDriveOption) {
  TempDir c, d;
  const std::string dump = c.file("s.txt");
  const Result r = pchost({"--headless", "--drive", "D:=" + d.path(), "--dump", dump,
                           "D:", "hprobe touchfile:MADE.TXT menu"},
                          c.path(), "{Down}\n{Down}\n{Enter}\n");
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(std::filesystem::exists(d.path() + "/MADE.TXT"));
  EXPECT_NE(read_all(dump).find("D:\\>hprobe"), std::string::npos);
}

TEST(PchostCommandLine, AKilledHostTakesItsProgramsWithIt) {
  TempDir c;
  const std::string pidfile = c.file("pid");
  // Keys from a pipe that stays open: the program waits until the host is killed.
  std::vector<std::string> argv_s = {PCHOST_BIN, "--headless", "hprobe pid:" + pidfile + " key"};
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  int in[2];
  ASSERT_EQ(::pipe(in), 0);
  const pid_t host = ::fork();
  if (host == 0) {
    ::dup2(in[0], 0);
    ::close(in[1]);
    if (::chdir(c.path().c_str()) != 0) ::_exit(99);
    ::execv(argv[0], argv.data());
    ::_exit(98);
  }
  ::close(in[0]);
  pid_t child = 0;
  for (int i = 0; i < 500 && child == 0; ++i) {
    std::this_thread::sleep_for(10ms);
    std::ifstream(pidfile) >> child;
  }
  ASSERT_GT(child, 0);
  ASSERT_EQ(::kill(child, 0), 0);
  ::kill(host, SIGKILL);
  int st = 0;
  ::waitpid(host, &st, 0);
  ::close(in[1]);
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = ::kill(child, 0) != 0;
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone);
}

// In a folder that is no site the launcher shows its screen for an empty MAIN MENU and ends
// with its status for it; pchost then names the folder and the demo in one line. The
// launcher failing otherwise, or another program ending with the same status, gets no such
// line.
TEST(PchostCommandLine, AFolderWithoutModulesSaysSoAndFails) {
  TempDir c, io;
  const std::string dump = io.file("screen.txt");
  Result r = pchost({"--headless", "--keys", "{Wait}{Dump " + dump + "}{Enter}"}, c.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "pchost: no module description files for the MAIN MENU in C: (" + c.path() +
                       "); try pchost --demo\n");
  EXPECT_NE(read_all(dump).find("No simplified modules can be found."), std::string::npos);

  std::ofstream(c.file("CONTROL.FIL"))
      << "Site\r\nC:\r\na\r\nb\r\nc\r\nd\r\n-1,-1\r\nNo\r\nabc\r\n";
  r = pchost({"--headless"}, c.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("--demo"), std::string::npos) << r.err;

  r = pchost({"--headless", "hprobe exit:2"}, c.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "");
}

// The dump's text rows, without their trailing blanks, each ended by a line feed.
std::string dump_rows(const std::string& dump) {
  std::string screen;
  std::istringstream rows(dump);
  for (std::string row; std::getline(rows, row) && !row.empty();)
    screen += row.substr(0, row.find_last_not_of(' ') + 1) + "\n";
  return screen;
}

// Row r (from 0) of a dump's attributes, as its hexadecimal digits.
std::string dump_attrs(const std::string& dump, int r) {
  std::istringstream rows(dump);
  std::string row;
  for (int i = 0; i <= 26 + r && std::getline(rows, row); ++i) {
  }
  return row;
}

// Served to other machines, HOST would make the token a shell on this one: it is refused in one
// line on the PC screen with status 126 unless --allow-host is given, the command file goes on,
// and pchost warns that the token travels in the clear. Elsewhere, without a terminal, it runs.
TEST(PchostCommandLine, HostIsRefusedOnTheNetworkUnlessAllowed) {
  struct Case {
    std::vector<std::string> args;
    bool runs;
    std::string warning;
  };
  const std::string refusal = "HOST is off while the PC is on the network (--allow-host)";
  const std::vector<Case> cases = {
      {{}, true, ""},
      {{"--web", "127.0.0.1:0"}, true, ""},
      {{"--web", "0.0.0.0:0"}, false, "has the access token"},
      {{"--web", "0.0.0.0:0", "--allow-host"}, true, "run any Linux command as you"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::PrintToString(k.args));
    TempDir c;
    std::ofstream(c.file("RUN.BAT")) << "@ECHO OFF\r\nHOST echo ran >>ran.txt\r\nECHO after\r\n";
    std::vector<std::string> args = {"--headless", "--keys", "", "--dump", "screen.txt"};
    args.insert(args.end(), k.args.begin(), k.args.end());
    args.insert(args.end(), {"RUN", "HOST echo ran >>ran.txt"});
    const Result r = pchost(args, c.path());
    EXPECT_EQ(r.status, k.runs ? 0 : 126) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_all(c.file("ran.txt")), k.runs ? "ran\nran\n" : "");
    const std::string screen = dump_rows(read_all(c.file("screen.txt")));
    const std::string refused = k.runs ? "" : "Cannot run echo: " + refusal + "\n";
    EXPECT_NE(screen.find("C:\\>RUN\n" + refused + "after\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("C:\\>HOST echo ran >>ran.txt\n" + refused), std::string::npos) << screen;
    if (k.warning.empty()) {
      EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    } else {
      EXPECT_NE(r.err.find(k.warning), std::string::npos) << r.err;
    }
  }
}

// Without a terminal a HOST program gets a terminal of 80x25 on the PC's screen: what it writes
// is shown there, in the PC's colours and characters, the script's keys are typed on it when it
// reads them, and its end gives the PC its screen back.
TEST(PchostCommandLine, AHostProgramWithoutATerminalRunsOnThePcScreen) {
  TempDir c;
  std::ofstream(c.file("ask.sh"))
      << "printf '\\033[1;33mHello\\033[0m, \\033[44mblue\\033[0m \\342\\224\\214\\342\\224\\200 "
         "\\303\\251\\n'\n"
         "printf '%s %s\\n' \"$TERM\" \"$(stty size)\"\n"
         "printf 'Name? '\nread -r name\nprintf 'Hi %s\\n' \"$name\"\nread -r _\n";
  const Result r = pchost({"--headless", "--keys", "Bob{Enter}{Dump mid.txt}{Enter}", "--dump",
                           "end.txt", "ECHO before", "HOST sh ask.sh"},
                          c.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const std::string mid = read_all(c.file("mid.txt"));
  EXPECT_EQ(dump_rows(mid).substr(0, 61),
            "Hello, blue \u250c\u2500 \u00e9\nxterm-256color 25 80\nName? Bob\nHi Bob\n\n");
  // Bold yellow on black, then the default colours, then blue behind "blue".
  EXPECT_EQ(dump_attrs(mid, 0).substr(0, 24), "0E0E0E0E0E07071717171707");
  EXPECT_EQ(dump_rows(read_all(c.file("end.txt"))),
            std::string("C:\\>ECHO before\nbefore\nC:\\>HOST sh ask.sh\n") + std::string(22, '\n'));
}

// A pager, in the application cursor mode it sets: the script's keys page through the file.
TEST(PchostCommandLine, LessPagesWithTheScriptsKeys) {
  TempDir c;
  {
    std::ofstream f(c.file("f.txt"));
    for (int i = 1; i <= 200; ++i) f << "line " << i << "\n";
  }
  const Result r =
      pchost({"--headless", "--keys", "{Dump a.txt}{PgDn}{Up}{Dump b.txt}G{Dump c.txt}q",
              "HOST LESSOPEN= LESS= less f.txt"},
             c.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string a = dump_rows(read_all(c.file("a.txt")));
  const std::string b = dump_rows(read_all(c.file("b.txt")));
  const std::string end = dump_rows(read_all(c.file("c.txt")));
  EXPECT_EQ(a.substr(0, a.find('\n')), "line 1");
  EXPECT_NE(a.find("line 24\nf.txt\n"), std::string::npos) << a;
  EXPECT_EQ(dump_attrs(read_all(c.file("a.txt")), 24).substr(0, 10), "7070707070");  // reverse
  EXPECT_EQ(b.substr(0, b.find('\n')), "line 24");
  EXPECT_NE(end.find("line 200\n(END)\n"), std::string::npos) << end;
}

// The PC's mouse reaches a HOST program as the reports it asked for (here clicks, in the SGR
// form): a script's click is made when the program reads.
TEST(PchostCommandLine, TheMouseReachesAHostProgramThatAsksForIt) {
  TempDir c;
  std::ofstream(c.file("mouse.sh"))
      << "stty raw -echo\nprintf '\\033[?1000h\\033[?1006hclick me'\n"
         "dd bs=1 count=20 2>/dev/null >got.txt\nprintf '\\033[?1000l'\n";
  const Result r = pchost({"--headless", "--keys", "{Click 5,10}", "HOST sh mouse.sh"}, c.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_all(c.file("got.txt")), "\x1b[<0;10;5M\x1b[<0;10;5m");
}

// A power-off, a hang-up or a signal while a HOST program runs on the PC's screen ends its
// process group, as on a terminal; nothing of it is left.
TEST(PchostCommandLine, TheEndOfTheMachineEndsAHostProgramOnThePcScreen) {
  struct Case {
    const char* how;
    std::string keys;
    int signal;  // sent to pchost once the program runs, or 0
    int status;
  };
  const std::vector<Case> cases = {
      {"power-off", "{PowerOff}", 0, 0},
      {"hang-up", "", SIGHUP, 128 + SIGHUP},
      {"SIGTERM", "", SIGTERM, 128 + SIGTERM},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.how);
    TempDir c;
    const std::string pidfile = c.file("pid");
    // Without a script the keys come from a pipe that stays open: only the signal ends the run.
    std::vector<std::string> argv_s = {PCHOST_BIN, "--headless"};
    if (!k.keys.empty()) argv_s.insert(argv_s.end(), {"--keys", k.keys});
    // What the shell starts ignores the hang-up and SIGTERM: only the group's SIGKILL ends it.
    argv_s.push_back("HOST trap '' HUP TERM; sleep 60 & echo $! >" + pidfile +
                     "; read -r x; read -r y");
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    int in[2];
    ASSERT_EQ(::pipe(in), 0);
    const pid_t host = ::fork();
    if (host == 0) {
      ::dup2(in[0], 0);
      ::close(in[1]);
      if (::chdir(c.path().c_str()) != 0) ::_exit(99);
      ::execv(argv[0], argv.data());
      ::_exit(98);
    }
    ::close(in[0]);
    pid_t sleeper = 0;
    for (int i = 0; i < 1000 && sleeper == 0; ++i) {
      std::this_thread::sleep_for(10ms);
      std::ifstream(pidfile) >> sleeper;
    }
    ASSERT_GT(sleeper, 0);
    if (k.signal != 0) ::kill(host, k.signal);
    int st = 0;
    ::waitpid(host, &st, 0);
    ::close(in[1]);
    EXPECT_EQ(WIFEXITED(st) ? WEXITSTATUS(st) : -1, k.status);
    bool gone = false;  // or a zombie that is not ours to reap
    for (int i = 0; i < 200 && !gone; ++i) {
      char state = 0;
      std::ifstream stat("/proc/" + std::to_string(sleeper) + "/stat");
      std::string skip;
      gone = !(stat >> skip >> skip >> state) || state == 'Z';
      if (!gone) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone);
  }
}

// A failed HOST program leaves its last words and one line of pchost's, as on a real terminal,
// and the PC's screen comes back at the next key, which the PC does not get.
TEST(PchostCommandLine, AFailedHostProgramWaitsForAKeyOnThePcScreen) {
  TempDir c;
  const Result r =
      pchost({"--headless", "--prompt", "--keys", "{Dump failed.txt}x{Dump back.txt}EXIT{Enter}",
              "HOST echo oops; exit 3"},
             c.path());
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(dump_rows(read_all(c.file("failed.txt"))).substr(0, 54),
            "oops\n\nHOST echo: status 3 - press a key to go back\n\n\n\n");
  EXPECT_EQ(dump_rows(read_all(c.file("back.txt"))).substr(0, 32),
            "C:\\>HOST echo oops; exit 3\nC:\\>\n");
}

// Started from a shell rather than on a machine, each program of the suite says in one line
// where it runs and how, and ends with a usage status, touching nothing.
TEST(ProgramsOutsideAMachine, SayHowToRunThemInsidePchost) {
  TempDir c;
  for (const std::string program :
       {"start", "scrbuf", "ledger", "notes", "reports", "keeper", "menudemo"}) {
    SCOPED_TRACE(program);
    const std::string path = host::program_dir() + "/" + program;
    const std::string cmd =
        "cd " + c.path() + " && env -u PCMACHINE " + path + " >out 2>err; echo $? >status";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(read_all(c.file("status")), "64\n");
    EXPECT_EQ(
        read_all(c.file("err")),
        program + ": runs inside pchost, on its virtual PC: pchost --drive C:=SITE scrbuf start\n");
    EXPECT_EQ(read_all(c.file("out")), "");
  }
  std::filesystem::remove(c.file("out"));
  std::filesystem::remove(c.file("err"));
  std::filesystem::remove(c.file("status"));
  EXPECT_TRUE(std::filesystem::is_empty(c.path()));
}

}  // namespace
