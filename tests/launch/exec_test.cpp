// EXEC on a test machine, each launch in a child process of its own as the launcher would make
// it: chaining replaces the child with the module program, the command-file way ends it, and
// an abandoned launch returns. Keys are typed whenever the child waits for one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/common_block.h"
#include "common/module_record.h"
#include "launch/exec.h"
#include "machine/dos.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "pcservices/dosbios.h"
#include "pcservices/runtime.h"
#include "testsupport/testmachine.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Colour table that run hands to EXEC for every launch; zeros fill it up to 25 entries.
const std::vector<int16_t> kColours{0,  11,  14, 10, 15, 7, 112, 14, 30, 31, 31, 11, 14,
                                    10, 112, 15, 0,  0,  0, 0,   0,  0,  0,  0,  0};

// A folder of its own for a diskette, made before the machine boots; removed afterwards.
class Folder {
 public:
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "launch-disk-XXXXXX").string();
    // mkdtemp writes the final name over the X's, so it needs the string's own buffer. If it
    // fails, path_ stays empty and the destructor has nothing to remove.
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~Folder() {
    // With an error_code, remove_all reports a failure there instead of throwing out of the
    // destructor.
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  // Two copies would both remove the same folder, the first while the other is still in use.
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string read_host_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A text of its own for a file that cannot be opened keeps it apart from an empty file and shows
  // up plainly in a failed comparison.
  if (!in) return "(missing)";
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_host_file(const fs::path& path, const std::string& bytes) {
  // An ofstream does not create folders, so the parents have to exist before it opens the file.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The module program: the probe under the module's name.
void install_probe(const fs::path& path) {
  fs::create_directories(path.parent_path());
  // The same program serves as .EXE or .COM, whichever name a test gives it. When it runs it
  // leaves RECEIVED.TXT in its directory, which is how the tests learn what was handed over.
  fs::copy_file(fs::path(testsupport::bin_dir()) / "launch_modprobe", path,
                fs::copy_options::overwrite_existing);
}

// The last line gets its CR LF too, as in EXEC.BAT and RECEIVED.TXT, so whole files can be
// compared byte for byte.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

struct Launch {
  common::ModuleRecord module;
  // Index into the two-row table built in run: row 0 is the start diskette, row 1 the module.
  int16_t selection = 1;
  std::string data_drive = "C:";
  std::string program_drive = "C:";
};

common::ModuleRecord ledger(uint8_t batch = 0) {
  common::ModuleRecord r;
  r.number = 10;
  r.disk_label = "Ledger Diskette";
  r.menu_text = "General Ledger";
  r.subdirectory = "LEDGER";
  r.program = "LEDGER";
  r.batch_launch = batch;
  r.menu_flag = 1;
  r.validity = 1;
  return r;
}

// How the child ended, what it saw on each key wait, and its report when EXEC returned.
struct Outcome {
  // Stays false when run had to kill the child, either at the deadline or at a key wait for which
  // the test gave no key.
  bool ended = false;  // within the time allowed
  int exit_code = -1;
  // Set only for exit code kReturned, so a launch that chained or ended the child leaves it empty.
  std::optional<std::string> returned;  // "program_drive=..;module=..;drive=..;dir=.."
  std::vector<std::string> screens;     // the screen at each key wait
};

// Exit code the child uses only after EXEC has come back; the tests expect 0 from a launch that
// went through.
constexpr int kReturned = 42;

std::string cells(const testsupport::TestMachine& tm) { return tm.screen(); }

class ExecTest : public ::testing::Test {
 protected:
  void boot(const machine::Config& cfg) {
    tm_ = std::make_unique<testsupport::TestMachine>(cfg);
    ASSERT_TRUE(tm_->start_service());
    tm_->fill_pattern();
    before_ = cells(*tm_);
  }
  void SetUp() override {
    machine::Config cfg = machine::Config::defaults();
    cfg.drives[2].root.clear();
    boot(cfg);
  }
  testsupport::TestMachine& tm() { return *tm_; }
  fs::path on_c(const std::string& rel) const { return fs::path(tm_->c_root()) / rel; }

  // Runs EXEC in a child; keys[i] is typed at the i-th key wait, after at_wait(i).
  Outcome run(const Launch& launch, const std::vector<std::pair<uint8_t, uint8_t>>& keys,
              const std::function<void(std::size_t)>& at_wait = {}) {
    Outcome out;
    int report[2];
    if (pipe(report) != 0) return out;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      close(report[0]);
      static char name[] = "exec_test";
      static char* argv[] = {name, nullptr};
      pc::Init(1, argv);
      std::vector<std::string> table{common::start_diskette_entry(),
                                     common::module_entry(launch.module)};
      common::CommonBlock block;
      block.data_drive = launch.data_drive;
      block.program_drive = launch.program_drive;
      block.module_number = 0;
      block.module_table[0] = table[0];
      block.module_table[1] = table[1];
      block.module_count = 1;
      pc::SetCommonSource([&block] { return common::encode_common(block); });
      launch::EXEC(".", table, launch.selection, block.data_drive, block.program_drive,
                   block.module_number, kColours);
      int16_t drive = 0;
      pc::GETDRV(drive);
      std::string directory(64, '\0');
      pc::GETDIR(directory);
      const std::string text = "program_drive=" + block.program_drive +
                               ";module=" + std::to_string(block.module_number) +
                               ";drive=" + static_cast<char>('A' + drive) +
                               ":;dir=" + directory.substr(0, directory.find('\0'));
      if (write(report[1], text.data(), text.size()) < 0) _exit(1);
      _exit(kReturned);
    }
    close(report[1]);

    machine::Machine& m = tm_->m();
    std::size_t next = 0;
    int steady = 0;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        out.ended = true;
        break;
      }
      // A wait counts once it has lasted a moment: the child is not between two polls.
      steady = m.keyboard().waiting_for_key() && m.keyboard().keys_waiting() == 0 ? steady + 1 : 0;
      if (steady >= 3) {
        steady = 0;
        out.screens.push_back(cells(*tm_));
        if (next >= keys.size()) break;  // waits for a key that nobody types
        if (at_wait) at_wait(next);
        m.keyboard().push(keys[next].first, keys[next].second);
        ++next;
      }
      std::this_thread::sleep_for(10ms);
    }
    if (!out.ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    if (out.ended && WIFEXITED(status)) out.exit_code = WEXITSTATUS(status);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) {
      text.append(buffer, static_cast<std::size_t>(n));
    }
    close(report[0]);
    if (out.exit_code == kReturned) out.returned = text;
    return out;
  }

  std::string keys_waiting() {
    std::string keys;
    uint8_t ascii = 0;
    uint8_t scan = 0;
    while (tm_->m().keyboard().pop(ascii, scan))
      keys += static_cast<char>(ascii != 0 ? ascii : 0x80 + scan);
    return keys;
  }

  std::string before_;

 private:
  std::unique_ptr<testsupport::TestMachine> tm_;
};

bool screen_has(const std::string& screen, const std::string& text) {
  return screen.find(text) != std::string::npos;
}

// Pairs of ASCII code and scan code, in the order key_push takes them; F1 has only a scan code.
constexpr std::pair<uint8_t, uint8_t> kEnter{13, 0}, kEsc{27, 0}, kF1{0, 59};

// --- fixed disk, chaining

TEST_F(ExecTest, ChainsToTheProgramInItsSubdirectory) {
  install_probe(on_c("LEDGER/LEDGER.EXE"));
  const Outcome out = run({ledger()}, {});
  ASSERT_TRUE(out.ended);
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(read_host_file(on_c("LEDGER/RECEIVED.TXT")),
            joined({"module=10", "program_drive=C:", "drive=C:", "dir=LEDGER"}));
  EXPECT_FALSE(fs::exists(on_c("EXEC.BAT")));
  EXPECT_EQ(tm().row(11).substr(28, 23), "\xBA  One Moment Please  \xBA");
}

TEST_F(ExecTest, ChainsToAProgramWithoutSubdirectoryInTheBaseDirectory) {
  common::ModuleRecord notes = ledger();
  notes.subdirectory.clear();
  notes.program = "NOTES";
  install_probe(on_c("NOTES.EXE"));
  const Outcome out = run({notes}, {});
  ASSERT_TRUE(out.ended);
  EXPECT_EQ(read_host_file(on_c("RECEIVED.TXT")),
            joined({"module=10", "program_drive=C:", "drive=C:", "dir="}));
}

TEST_F(ExecTest, MissingProgramShowsTheNotFoundBoxUntilEnterAndReturns) {
  install_probe(on_c("LEDGER/LEDGER.COM"));  // only a .EXE is chained to
  const Outcome out = run({ledger()}, {kEsc, kF1, kEnter});
  ASSERT_TRUE(out.ended);
  ASSERT_TRUE(out.returned) << out.exit_code;
  EXPECT_EQ(*out.returned, "program_drive=C:;module=0;drive=C:;dir=");
  ASSERT_EQ(out.screens.size(), 3U);
  for (const std::string& screen : out.screens) {
    EXPECT_TRUE(screen_has(screen, "The selected module cannot be found."));
    EXPECT_TRUE(screen_has(screen, "Press the [Enter] key to continue."));
  }
  EXPECT_EQ(cells(tm()), before_);
}

TEST_F(ExecTest, SelectionOutsideTheTableIsAModuleNotFound) {
  Launch launch{ledger()};
  // The table has rows 0 and 1 only, so 7 has to be caught before it is used as an index.
  launch.selection = 7;
  const Outcome out = run(launch, {kEnter});
  ASSERT_TRUE(out.returned);
  ASSERT_EQ(out.screens.size(), 1U);
  EXPECT_TRUE(screen_has(out.screens[0], "The selected module cannot be found."));
  EXPECT_EQ(cells(tm()), before_);
}

// A program or subdirectory field that is no DOS name names no module, even where a file
// would answer to it: nothing runs, no EXEC.BAT is written and no key queued.
struct NotAName {
  const char* what;
  const char* subdirectory;
  const char* program;
  uint8_t batch;
  const char* there;  // a program file that the field would reach, or nullptr
};

void expect_not_found_box(const Outcome& out) {
  ASSERT_TRUE(out.returned) << out.exit_code;
  ASSERT_EQ(out.screens.size(), 1U);
  EXPECT_TRUE(screen_has(out.screens[0], "The selected module cannot be found."));
  EXPECT_FALSE(screen_has(out.screens[0], "Please insert"));
}

TEST_F(ExecTest, AFieldThatIsNoDosNameIsAModuleNotFound) {
  const NotAName cases[] = {
      {"a command line, command file", "", "HOST id", 1, nullptr},
      {"a command line, chained", "", "HOST id", 0, nullptr},
      {"a path as the subdirectory", "LEDGER\\SUB", "LEDGER", 0, "LEDGER/SUB/LEDGER.EXE"},
      {"the parent as the subdirectory", "..", "LEDGER", 1, "LEDGER.EXE"},
      {"a blank inside", "LED GER", "LEDGER", 1, nullptr},
  };
  for (const NotAName& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.there != nullptr) install_probe(on_c(c.there));
    common::ModuleRecord r = ledger(c.batch);
    r.subdirectory = c.subdirectory;
    r.program = c.program;
    const Outcome out = run({r}, {kEnter});
    expect_not_found_box(out);
    EXPECT_EQ(*out.returned, "program_drive=C:;module=0;drive=C:;dir=");
    EXPECT_FALSE(fs::exists(on_c("EXEC.BAT")));
    EXPECT_FALSE(fs::exists(on_c("RECEIVED.TXT")));
    EXPECT_FALSE(fs::exists(on_c("LEDGER/SUB/RECEIVED.TXT")));
    EXPECT_EQ(keys_waiting(), "");
    EXPECT_EQ(cells(tm()), before_);
  }
}

// --- fixed disk, command file

TEST_F(ExecTest, CommandFileForAProgramFoundAsBatchRunsItThroughComspec) {
  write_host_file(on_c("LEDGER/LEDGER.BAT"), "ECHO LEDGER\r\n");
  const Outcome out = run({ledger(1)}, {});
  ASSERT_TRUE(out.ended);
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(read_host_file(on_c("EXEC.BAT")),
            joined({"ECHO OFF", "CD .\\LEDGER",
                    tm().m().dos().environment("COMSPEC") + " /C LEDGER", "CD ..", "START"}));
  EXPECT_EQ(keys_waiting(), "EXEC\r");
  for (int r = 0; r < 25; ++r) EXPECT_EQ(tm().row(r), std::string(80, ' ')) << r;
}

TEST_F(ExecTest, CommandFilePrefersComOverExe) {
  install_probe(on_c("LEDGER/LEDGER.EXE"));
  install_probe(on_c("LEDGER/LEDGER.COM"));
  const Outcome out = run({ledger(1)}, {});
  ASSERT_TRUE(out.ended);
  EXPECT_EQ(read_host_file(on_c("EXEC.BAT")),
            joined({"ECHO OFF", "CD .\\LEDGER", "LEDGER", "CD ..", "START"}));
  EXPECT_FALSE(fs::exists(on_c("LEDGER/RECEIVED.TXT")));  // nothing ran yet
}

TEST_F(ExecTest, CommandFileModuleNotFoundWritesNothing) {
  const Outcome out = run({ledger(1)}, {kEnter});
  ASSERT_TRUE(out.returned);
  ASSERT_EQ(out.screens.size(), 1U);
  EXPECT_TRUE(screen_has(out.screens[0], "The selected module cannot be found."));
  EXPECT_FALSE(fs::exists(on_c("EXEC.BAT")));
  EXPECT_EQ(keys_waiting(), "");
  EXPECT_EQ(cells(tm()), before_);
}

// --- diskettes

class DisketteTest : public ExecTest {
 protected:
  // Two diskette drives, started from A:; B: holds a diskette unless said otherwise.
  void SetUp() override { boot_diskettes(true); }
  void boot_diskettes(bool diskette_in_b) {
    machine::Config cfg = machine::Config::defaults();
    cfg.diskettes = 2;
    cfg.drives[0] = {true, a_.path()};
    cfg.drives[1] = {true, diskette_in_b ? b_.path() : std::string()};
    cfg.drives[2].root.clear();
    cfg.boot_drive = 0;
    boot(cfg);
  }
  fs::path on_a(const std::string& rel) const { return fs::path(a_.path()) / rel; }
  fs::path on_b(const std::string& rel) const { return fs::path(b_.path()) / rel; }

  Launch from_a(common::ModuleRecord r) {
    Launch launch{std::move(r)};
    launch.program_drive = "A:";
    launch.data_drive = "B:";
    return launch;
  }

  // As members of the fixture, both folders exist before SetUp boots the machine on them.
  Folder a_, b_;
};

TEST_F(DisketteTest, FindsTheProgramOnTheOtherDriveAndChains) {
  install_probe(on_b("LEDGER.EXE"));
  const Outcome out = run(from_a(ledger()), {});
  ASSERT_TRUE(out.ended);
  EXPECT_TRUE(out.screens.empty());
  EXPECT_EQ(read_host_file(on_b("RECEIVED.TXT")),
            joined({"module=10", "program_drive=B:", "drive=B:", "dir="}));
}

class EmptyDriveTest : public DisketteTest {
 protected:
  // Replaces the other SetUp instead of adding to it, so the machine boots once, with B: empty.
  void SetUp() override { boot_diskettes(false); }
};

TEST_F(EmptyDriveTest, PromptsUntilEscAndReturnsWithNothingChanged) {
  // Enter searches again in vain and F1 does nothing, so the prompt is up at all three waits until
  // Esc gives up. The prompt names A:, the program drive, though B: is searched too.
  const Outcome out = run(from_a(ledger()), {kEnter, kF1, kEsc});
  ASSERT_TRUE(out.returned);
  EXPECT_EQ(*out.returned, "program_drive=A:;module=0;drive=A:;dir=");
  ASSERT_EQ(out.screens.size(), 3U);
  for (const std::string& screen : out.screens) {
    EXPECT_TRUE(screen_has(screen, "Please insert the Ledger Diskette in drive A:"));
    EXPECT_TRUE(screen_has(screen, "Strike the [Enter] key to continue."));
    EXPECT_TRUE(screen_has(screen, "Strike the [Esc] key to abort."));
  }
  EXPECT_EQ(cells(tm()), before_);
}

TEST_F(DisketteTest, EnterSearchesAgainOnceTheDisketteHoldsTheProgram) {
  const Outcome out = run(from_a(ledger()), {kEnter, kEnter}, [this](std::size_t wait) {
    if (wait == 1) install_probe(on_b("LEDGER.EXE"));
  });
  ASSERT_TRUE(out.ended);
  EXPECT_EQ(out.screens.size(), 2U);
  EXPECT_EQ(read_host_file(on_b("RECEIVED.TXT")),
            joined({"module=10", "program_drive=B:", "drive=B:", "dir="}));
}

TEST_F(DisketteTest, CommandFileOnTheDataDriveWithoutSearchOrPrompt) {
  const Outcome out = run(from_a(ledger(1)), {});
  ASSERT_TRUE(out.ended);
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_TRUE(out.screens.empty());
  EXPECT_EQ(read_host_file(on_b("EXEC.BAT")),
            joined({"ECHO OFF", "PAUSE  Please insert the Ledger Diskette in drive A:", "LEDGER",
                    "PAUSE  Please insert the Start Diskette in drive A:", "START"}));
  EXPECT_EQ(keys_waiting(), "B:EXEC\r");
}

TEST_F(DisketteTest, CraftedDiskLabelCannotAddACommand) {
  common::ModuleRecord crafted = ledger(1);
  crafted.disk_label = "Ledger\r\nDEL *.*>PRN";
  const Outcome out = run(from_a(crafted), {});
  ASSERT_TRUE(out.ended);
  EXPECT_EQ(read_host_file(on_b("EXEC.BAT")),
            joined({"ECHO OFF", "PAUSE  Please insert the LedgerDEL *.*PRN in drive A:", "LEDGER",
                    "PAUSE  Please insert the Start Diskette in drive A:", "START"}));
}

// From diskettes the subdirectory is not used and a command file is written without a search,
// yet a field that is no DOS name still names no module: no prompt, no command file.
TEST_F(DisketteTest, AFieldThatIsNoDosNameIsAModuleNotFound) {
  install_probe(on_b("LEDGER.EXE"));
  const NotAName cases[] = {
      {"a command line, command file", "", "HOST id", 1, nullptr},
      {"a command line, chained", "", "HOST id", 0, nullptr},
      {"characters outside the set", "", "A|B", 1, nullptr},
      {"a subdirectory with a blank, chained", "HOST id", "LEDGER", 0, nullptr},
      {"a subdirectory with an extension, command file", "LEDGER.D", "LEDGER", 1, nullptr},
  };
  for (const NotAName& c : cases) {
    SCOPED_TRACE(c.what);
    common::ModuleRecord r = ledger(c.batch);
    r.subdirectory = c.subdirectory;
    r.program = c.program;
    const Outcome out = run(from_a(r), {kEnter});
    expect_not_found_box(out);
    EXPECT_EQ(*out.returned, "program_drive=A:;module=0;drive=A:;dir=");
    EXPECT_FALSE(fs::exists(on_b("EXEC.BAT")));
    EXPECT_FALSE(fs::exists(on_b("RECEIVED.TXT")));
    EXPECT_EQ(keys_waiting(), "");
    EXPECT_EQ(cells(tm()), before_);
  }
}

TEST_F(DisketteTest, QueuedCommandTooLongForTheKeyboardBufferIsNotQueued) {
  fs::create_directories(on_b("SITEDATA"));
  Launch launch = from_a(ledger(1));
  launch.data_drive = "B:\\SITEDATA\\";  // 11 characters: 16 keystrokes
  const Outcome out = run(launch, {});
  ASSERT_TRUE(out.ended);
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_NE(read_host_file(on_b("SITEDATA/EXEC.BAT")), "(missing)");
  EXPECT_EQ(keys_waiting(), "");
}

}  // namespace
