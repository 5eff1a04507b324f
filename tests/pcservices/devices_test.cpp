// The DOS devices among the numbered files, and the records several programs share: written,
// locked and unlocked.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "fixture.h"
#include "machine/fd.h"
#include "machine/keyboard.h"
#include "machine/memory.h"
#include "machine/printer_port.h"
#include "machine/video.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using pcstest::OnMachine;
using pcstest::trapped;

// Lets the expected error be compared with what trapped returns, where 0 stands for no error.
constexpr int err(pc::RtError e) { return static_cast<int>(e); }

// Adds views of the screen and of the C: directory to the machine fixture. The numbered files
// belong to the process and not to a test, so TearDown closes them or they would still be open in
// the next one.
class Devices : public OnMachine {
 protected:
  void TearDown() override { pc::CloseAllFiles(); }
  std::string contents(const std::string& name) {
    std::ifstream in(tm().c_root() + "/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Rows and columns count from 0. Row 4, column 9 is cell 329, so its character is at offset 658
  // and its attribute at 659.
  uint8_t char_at(int row, int col) {
    return m().memory().peek(0xB800, static_cast<uint16_t>((row * 80 + col) * 2));
  }
  uint8_t attr_at(int row, int col) {
    return m().memory().peek(0xB800, static_cast<uint16_t>((row * 80 + col) * 2 + 1));
  }
  // The directory is listed in no particular order, so the tests use only the number of names.
  std::vector<std::string> site_names() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(tm().c_root()))
      out.push_back(e.path().filename());
    return out;
  }
};

// A device is recognised in upper or lower case, with a directory before it or an extension after
// it. The mode is checked against the device too: a printer cannot be read, and the console cannot
// be a random file.
TEST_F(Devices, TheirNamesOpenDevicesNeverFiles) {
  struct Case {
    const char* name;
    char mode;
    int error;  // 0: opened
  };
  // clang-format off
  const Case cases[] = {
      {"NUL",            'O', 0},  {"nul.txt",   'I', 0},  {"C:\\SUB\\NUL", 'R', 0},
      {"NUL:",           'O', 0},  {"CON",       'O', 0},  {"con:",        'I', 0},
      {"CONS:",          'O', 0},  {"Con.Dat",   'O', 0},
      {"CON",            'R', err(pc::RtError::bad_file_mode)},
      {"LPT1:",          'I', err(pc::RtError::bad_file_mode)},
      {"LPT1:",          'O', err(pc::RtError::device_timeout)},  // no printer: not ready
      {"prn",            'O', err(pc::RtError::device_timeout)},
      {"LPT3.PRN",       'O', err(pc::RtError::device_timeout)},
      {"COM1",           'O', err(pc::RtError::device_timeout)},  // no serial port
      {"aux:",           'I', err(pc::RtError::device_timeout)},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trapped([&] { pc::OpenFile(3, c.name, c.mode, 16); }), c.error);
    // This also runs after an open that failed, so closing a number that is not open must raise no
    // error.
    pc::CloseFile(3);
  }
  EXPECT_TRUE(site_names().empty()) << "no file was made for a device";
  // The suite's console needs its colon; other names only start like a device's.
  for (const char* file : {"CONS", "CONSOLE.TXT", "LPT4", "NULL"}) {
    pc::OpenFile(3, file, 'O');
    pc::CloseFile(3);
  }
  // One file for each of the four names, which shows that a device name has to match in full.
  EXPECT_EQ(site_names().size(), 4u);
}

TEST_F(Devices, TheConsoleWritesAtTheCursorAsDosDoes) {
  m().video().set_cursor(4, 9);
  m().video().put_char(' ', 0x1E);  // a cell's colour, which console output keeps
  // put_char moved the cursor on to the next cell. This takes it back to the coloured one, which
  // is 4, 9 counted from 0.
  pc::SetCursor(5, 10);
  pc::OpenFile(1, "CONS:", 'O');
  // The bell character sounds and takes up no cell, and the line end then moves the cursor to the
  // start of the next row.
  pc::WriteFileLine(1, "Hi\x07");
  pc::CloseFile(1);
  EXPECT_EQ(char_at(4, 9), 'H');
  EXPECT_EQ(attr_at(4, 9), 0x1E);
  EXPECT_EQ(char_at(4, 10), 'i');
  EXPECT_EQ(m().video().cursor_row(), 5);
  EXPECT_EQ(m().video().cursor_col(), 0);
  EXPECT_EQ(m().video().beep_count(), 1u);
}

TEST_F(Devices, TheConsoleReadsWhatIsTypedLineByLine) {
  pc::OpenFile(1, "CON", 'I');
  // The whole input is queued before the read, so ReadLine finds it there and does not wait. The b
  // is typed and taken back, the carriage return ends the line as ac, and Ctrl-Z is left for
  // EndOfFile to find.
  for (const char k : "ab\bc\r\x1a"s) m().keyboard().push(static_cast<uint8_t>(k), 0);
  EXPECT_EQ(pc::ReadLine(1), "ac");
  EXPECT_TRUE(pc::EndOfFile(1)) << "Ctrl-Z at the start of a line ends the file";
  EXPECT_EQ(char_at(0, 0), 'a');
  EXPECT_EQ(char_at(0, 1), 'c') << "Backspace took the b back";
}

TEST_F(Devices, NulSwallowsAndGivesNothing) {
  pc::OpenFile(1, "NUL", 'O');
  pc::WriteFileLine(1, "gone");
  pc::OpenFile(2, "NUL.DAT", 'I');
  EXPECT_TRUE(pc::EndOfFile(2));
  EXPECT_EQ(trapped([] { pc::ReadLine(2); }), err(pc::RtError::input_past_end));
  pc::OpenFile(3, "NUL", 'R', 4);
  pc::WriteRecord(3, 1, "abcd");
  pc::LockRecords(3, 1, 1);
  // What was written is not kept. A read still succeeds and gives a full record of 4 NULs, and the
  // lock before it is accepted without effect on a file.
  EXPECT_EQ(pc::ReadRecord(3, 1), std::string(4, '\0'));
  EXPECT_TRUE(site_names().empty());
}

// The host's side of the printer socket, played by the test: answers each open and keeps what
// was written until the close.
class FakeHost {
 public:
  // The socket is bound and listening before the constructor returns, so a program that opens the
  // printer right afterwards can connect even if the thread has not reached accept yet. One
  // connection is served and no more.
  FakeHost(const std::string& path, char answer) : answer_(answer) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // One byte is held back and the structure starts out zeroed, so the path always ends in a NUL.
    path.copy(a.sun_path, sizeof a.sun_path - 1);
    listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(listener_.get(), 4), 0);
    thread_ = std::thread([this] {
      const machine::Fd c(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      char buf[4096];
      ssize_t n = 0;
      bool answered = false;
      while ((n = ::read(c.get(), buf, sizeof buf)) > 0) {
        got_.append(buf, static_cast<size_t>(n));
        // The request is one line and may arrive in pieces, so the answer waits for its newline.
        // It is sent once, however many lines are printed later.
        if (!answered && got_.find('\n') != std::string::npos) {
          answered = true;
          [[maybe_unused]] const ssize_t w = ::write(c.get(), &answer_, 1);
          // Leaving the loop ends the thread's function and closes the connection. After a ready
          // answer the loop goes on until the other side closes.
          if (answer_ != machine::printer_port::kReady) break;
        }
      }
    });
  }
  std::string finish() {
    // The thread fills got_ without a lock, so the text may be read only after the join. Each test
    // has to call this once, because destroying a thread that was never joined ends the process.
    thread_.join();
    return got_;
  }

 private:
  char answer_;
  machine::Fd listener_;
  // Started in the constructor's body and not in its initialiser list, since the thread uses got_,
  // which is constructed after this member.
  std::thread thread_;
  std::string got_;
};

TEST_F(Devices, APrinterIsAConnectionToTheHostUntilItsClose) {
  FakeHost host(m().printer_socket_path(), machine::printer_port::kReady);
  pc::OpenFile(1, "LPT2:", 'O');
  // The literal is split because E, B and F are hex digits and would otherwise be read as part of
  // the escape before them.
  pc::WriteFileLine(1,
                    "\x1b"
                    "EBold\x1b"
                    "F");
  pc::CloseFile(1);
  EXPECT_EQ(host.finish(),
            "LPT2 TESTS\n\x1b"
            "EBold\x1b"
            "F\r\n");
}

TEST_F(Devices, APrinterTheHostHasNotIsNotReady) {
  FakeHost host(m().printer_socket_path(), machine::printer_port::kNotReady);
  EXPECT_EQ(trapped([] { pc::OpenFile(1, "LPT1", 'O'); }), err(pc::RtError::device_timeout));
  // Nothing follows the request line, as the open failed before any output.
  EXPECT_EQ(host.finish(), "LPT1 TESTS\n");
}

// Opens SHARED.DAT as file 1 with records of 8 bytes. The host path lets a test open the same file
// a second time and act as another program.
class Records : public Devices {
 protected:
  void SetUp() override {
    Devices::SetUp();
    pc::OpenFile(1, "SHARED.DAT", 'R', 8);
    host_ = tm().c_root() + "/SHARED.DAT";
  }
  // Another program's open of the file, and its lock of record n (8 bytes each): true when
  // it got it.
  static bool other_locks(const machine::Fd& fd, int n, short type = F_WRLCK) {
    // These locks belong to the open file and not to the process, so a second open conflicts with
    // the first even within this test. Record 2 covers bytes 8 to 15. The call does not wait but
    // fails at once on a conflict, and the zeroed structure matters because l_pid has to be 0.
    struct flock l {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = (n - 1) * 8;
    l.l_len = 8;
    return ::fcntl(fd.get(), F_OFD_SETLK, &l) == 0;
  }
  std::string host_;
};

TEST_F(Records, WrittenWholeAtTheirPlace) {
  // Record 2 goes first, so record 1 has to fill the gap in front of it. Short data is padded with
  // NULs to 8 bytes and long data is cut to 8, so neither touches its neighbour.
  pc::WriteRecord(1, 2, "second");
  pc::WriteRecord(1, 1, "first record is longer");
  EXPECT_EQ(contents("SHARED.DAT"),
            "first re"s
            "second\0\0"s);
  EXPECT_EQ(pc::ReadRecord(1, 2), "second\0\0"s);
  EXPECT_EQ(trapped([] { pc::WriteRecord(1, 0, "x"); }), err(pc::RtError::bad_record_number));
  pc::OpenFile(2, "IN.TXT", 'O');
  EXPECT_EQ(trapped([] { pc::WriteRecord(2, 1, "x"); }), err(pc::RtError::bad_file_mode));
}

TEST_F(Records, ALockHeldElsewhereWaitsThenIsASharingViolation) {
  const machine::Fd other(::open(host_.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(other_locks(other, 2));
  const auto start = std::chrono::steady_clock::now();
  // Records 1 to 3 include the one locked elsewhere, so the whole range is refused, and only after
  // the full waiting time.
  EXPECT_EQ(trapped([] { pc::LockRecords(1, 1, 3, 200ms); }), err(pc::RtError::permission_denied));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  pc::LockRecords(1, 3, 4);  // records the other does not hold: at once
  EXPECT_FALSE(other_locks(other, 4));
  // The range is first to last, and here the last comes before the first.
  EXPECT_EQ(trapped([] { pc::LockRecords(1, 2, 1); }), err(pc::RtError::bad_record_number));
}

TEST_F(Records, AWaitEndsWhenTheOtherUnlocks) {
  const machine::Fd other(::open(host_.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(other_locks(other, 1));
  std::thread release([&] {
    std::this_thread::sleep_for(100ms);
    other_locks(other, 1, F_UNLCK);
  });
  // The limit is far longer than the 100 ms until the unlock, so success means the wait noticed
  // the release.
  EXPECT_EQ(trapped([] { pc::LockRecords(1, 1, 1, 30s); }), 0);
  release.join();
  EXPECT_FALSE(other_locks(other, 1));
  pc::UnlockRecords(1, 1, 1);
  EXPECT_TRUE(other_locks(other, 1));
}

TEST_F(Records, ALockGoesWithTheCloseAndWithTheProgram) {
  const machine::Fd other(::open(host_.c_str(), O_RDWR | O_CLOEXEC));
  pc::LockRecords(1, 1, 1);
  EXPECT_FALSE(other_locks(other, 1));
  pc::CloseFile(1);
  EXPECT_TRUE(other_locks(other, 1));
  // Taking the lock was the check itself, so it is given back before the child tries for the same
  // record.
  other_locks(other, 1, F_UNLCK);

  // Empties the output buffers so that the child does not start with a copy of pending text.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {  // a program that locks a record and ends without a word
    pc::OpenFile(2, "SHARED.DAT", 'R', 8);
    // The child opened the file anew, so this lock is its own. The inherited descriptor shares its
    // open file with the parent and must be refused, which makes the child exit with 0.
    pc::LockRecords(2, 1, 1);
    ::_exit(other_locks(other, 1) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child held the lock";
  EXPECT_TRUE(other_locks(other, 1)) << "and it went with the child";
}

}  // namespace
