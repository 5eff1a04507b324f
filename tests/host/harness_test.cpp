// The command interpreter and the scripted keyboard, through the harness every integration
// test uses, with a small program of the machine (hprobe).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/harness.h"
#include "machine/dos.h"
#include "machine/keyboard.h"

namespace {

using namespace std::chrono_literals;
using host::Harness;

// Works on the real file system, behind the machine's back. Binary mode keeps each \r\n as given,
// and a file already at the path is replaced.
void write_host(const std::string& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(Interpreter, TypedLinesShowThePromptAndTheirOutput) {
  Harness h;
  ASSERT_TRUE(h.booted()) << h.boot_error();
  h.run("hprobe text:hello");
  h.run("nosuch");
  // Both lines are queued before this one wait, so the status is that of the second: 127 for a
  // name that is not found.
  ASSERT_EQ(h.wait_done(), 127);
  EXPECT_EQ(h.line(0), "C:\\>hprobe text:hello");
  EXPECT_EQ(h.line(1), "hello");
  EXPECT_EQ(h.line(2), "C:\\>nosuch");
  EXPECT_EQ(h.line(3), "Bad command or file name");
  EXPECT_EQ(h.attr(1, 0), 0x07);
}

// Keys typed ahead while a program ran are a line edited at the prompt: its cursor shows, though
// the program hid it.
TEST(Interpreter, KeysTypedAheadAreEditedAtAShownCursor) {
  Harness h;
  // The program leaves the cursor at row 3, column 0, so the prompt starts there. No Enter follows
  // the "dir" left in the keyboard, so the line stays open: four columns of prompt and three
  // letters put the cursor in column 7.
  h.run("hprobe cursor:3,0 hide ahead:dir");
  ASSERT_TRUE(h.wait_idle());
  EXPECT_EQ(h.line(3), "C:\\>dir");
  EXPECT_EQ(h.cursor_col(), 7);
  EXPECT_TRUE(h.cursor_visible());
}

TEST(Interpreter, ExitStatusOfTheLastProgram) {
  Harness h;
  h.run("hprobe exit:2");
  EXPECT_EQ(h.wait_done(), 2);
  h.run("HPROBE");  // names are found whatever their case
  EXPECT_EQ(h.wait_done(), 0);
  EXPECT_EQ(h.programs_run(), 2);
}

TEST(Interpreter, CommandFile) {
  Harness h;
  const std::string c = h.drive_root('C');
  std::filesystem::create_directory(c + "/LEDGER");
  write_host(c + "/EXEC.BAT",
             "ECHO OFF\r\n"
             "REM nothing happens here\r\n"
             "CD .\\LEDGER\r\n"
             "hprobe touchfile:IN.TXT\r\n"
             "FROB\r\n"
             "PAUSE  Please insert the Ledger Diskette in drive A:\r\n"
             "CD ..\r\n"
             "hprobe text:done exit:5\r\n");
  h.run("EXEC");
  ASSERT_TRUE(h.wait_idle());
  EXPECT_EQ(h.line(0), "C:\\>EXEC");
  // The line that turns echo off is itself still shown; from the next line on only output appears,
  // so REM and CD leave no row.
  EXPECT_EQ(h.line(1), "C:\\>ECHO OFF");
  EXPECT_EQ(h.line(2), "Bad command or file name");
  EXPECT_EQ(h.line(3), "Please insert the Ledger Diskette in drive A:");
  EXPECT_EQ(h.line(4), "Strike a key when ready . . .");
  // The program was given a bare name, so the file lands in LEDGER only if the CD in the command
  // file holds for the programs it starts.
  EXPECT_TRUE(std::filesystem::exists(c + "/LEDGER/IN.TXT"));
  EXPECT_FALSE(h.wait_done(50ms).has_value());  // still at the PAUSE
  // One key ends the PAUSE, after which CD .. and the last program run; the status 5 is that
  // program's.
  h.type("x");
  ASSERT_EQ(h.wait_done(), 5);
  EXPECT_EQ(h.line(5), "done");
  std::string dir;
  ASSERT_EQ(h.m().dos().current_directory(0, dir), machine::DosError::none);
  EXPECT_EQ(dir, "");
}

TEST(Interpreter, EchoOnShowsEachLineAndEchoText) {
  Harness h;
  // The three lines cover text shown after its own command line, @ which hides the command line,
  // and ECHO alone, which tells its state. The double blank must come through unchanged.
  write_host(h.drive_root('C') + "/T.BAT", "ECHO hello  world\r\n@ECHO quiet\r\nECHO\r\n");
  h.run("T");
  ASSERT_EQ(h.wait_done(), 0);
  EXPECT_EQ(h.line(1), "C:\\>ECHO hello  world");
  EXPECT_EQ(h.line(2), "hello  world");
  EXPECT_EQ(h.line(3), "quiet");
  EXPECT_EQ(h.line(4), "C:\\>ECHO");
  EXPECT_EQ(h.line(5), "ECHO is on");
}

TEST(Interpreter, ComspecSlashCReturnsToTheCallingFile) {
  Harness h;
  const std::string c = h.drive_root('C');
  write_host(c + "/INNER.BAT", "@ECHO OFF\r\nhprobe text:inner\r\n");
  // hprobe takes _ in its text for a blank and ends its output without a new line. With echo off
  // no prompt comes between, so the three outputs join in row 1: "inner", " back", "inner".
  write_host(c + "/OUTER.BAT",
             "@ECHO OFF\r\nC:\\COMMAND.COM /C INNER\r\nhprobe text:_back\r\nINNER\r\n"
             "hprobe text:never\r\n");
  h.run("OUTER");
  ASSERT_EQ(h.wait_done(), 0);
  // /C came back for "back"; the plain INNER took the file's place, so "never" never ran.
  EXPECT_EQ(h.line(1), "inner backinner");
  EXPECT_EQ(h.line(2), "");
}

TEST(Interpreter, DriveChangeAndCd) {
  machine::Config cfg = Harness::config();
  // Drives are counted from A as 0, so index 3 is D:, the same number current_drive() gives at the
  // end.
  cfg.drives[3] = {true, ""};
  Harness h(cfg);
  std::filesystem::create_directory(h.drive_root('D') + "/SUB");
  h.run("D:");
  h.run("CD SUB");
  h.run("CD");
  h.run("CD NOWHERE");
  h.run("Q:");
  ASSERT_TRUE(h.wait_done().has_value());
  EXPECT_EQ(h.line(0), "C:\\>D:");
  EXPECT_EQ(h.line(1), "D:\\>CD SUB");
  EXPECT_EQ(h.line(2), "D:\\SUB>CD");
  EXPECT_EQ(h.line(3), "D:\\SUB");
  // Rows 4 and 6, not compared here, hold the prompts with the two failing commands. Neither
  // failure moves the machine: the drive is still D: after Q: is refused.
  EXPECT_EQ(h.line(5), "Invalid directory");
  EXPECT_EQ(h.line(7), "Invalid drive specification");
  EXPECT_EQ(h.m().dos().current_drive(), 3);
}

// An internal command's word ends at a blank, the line's end or (for some) a character of its
// own; any other character makes the word a program name. EXIT ends the command lines.
TEST(Interpreter, InternalCommandWordsEndWhereDosEndsThem) {
  Harness h;
  std::filesystem::create_directory(h.drive_root('C') + "/SUB");
  for (const char* line : {"CD.\\SUB", "CD..", "ECHO.dotted", "ECHOX", "REMARK", "rem lower",
                           "EXIT", "hprobe text:never"})
    h.run(line);
  ASSERT_TRUE(h.wait_done().has_value());
  // Eight lines make ten rows of text: ECHO.dotted, ECHOX and REMARK add a row each, CD and rem
  // add none, and the line after EXIT is not shown. The empty last entry checks that no further
  // prompt came.
  const char* const want[] = {"C:\\>CD.\\SUB",
                              "C:\\SUB>CD..",
                              "C:\\>ECHO.dotted",
                              "dotted",
                              "C:\\>ECHOX",
                              "Bad command or file name",
                              "C:\\>REMARK",
                              "Bad command or file name",
                              "C:\\>rem lower",
                              "C:\\>EXIT",
                              ""};
  for (int i = 0; i < static_cast<int>(std::size(want)); ++i)
    EXPECT_EQ(h.line(i), want[i]) << "line " << i;
  // Names that are not found do not count as programs run, and the hprobe after EXIT was not
  // started.
  EXPECT_EQ(h.programs_run(), 0);
}

TEST(Interpreter, KeysLeftInTheBufferAreTheNextCommandLine) {
  Harness h;
  write_host(h.drive_root('C') + "/EXEC.BAT", "@hprobe text:from_the_file exit:9\r\n");
  // Here the keys left behind include the Enter, unlike those of ahead:, so the prompt takes EXEC
  // as a finished line with nothing typed by the test. The 9 can only come from the command file.
  h.run("hprobe stuff:EXEC");
  ASSERT_EQ(h.wait_done(), 9);
  EXPECT_EQ(h.line(1), "C:\\>EXEC");
  EXPECT_EQ(h.line(2), "from the file");
  EXPECT_EQ(h.m().keyboard().keys_waiting(), 0);
}

// Another machine on the same site may write C:\EXEC.BAT over the file this machine's program
// wrote; the interpreter runs the text its own program left, once. A program started in
// between takes the text away, so a later EXEC reads the file.
TEST(Interpreter, ACommandFileRunsAsItsOwnProgramLeftIt) {
  Harness h;
  write_host(h.drive_root('C') + "/EXEC.BAT", "@hprobe text:another_machine's exit:7\r\n");
  // The statuses tell the two texts apart: 9 is the one the program left, 7 the one in the file on
  // the host. The file keeps its own text, which is why the second EXEC gives 7.
  h.run("hprobe leave:@hprobe_text:mine_exit:9 stuff:EXEC");
  ASSERT_EQ(h.wait_done(), 9);
  EXPECT_EQ(h.line(2), "mine");
  h.run("EXEC");
  ASSERT_EQ(h.wait_done(), 7);
  EXPECT_EQ(h.line(4), "another machine's");

  // This time nothing runs the left text at once; the plain hprobe on the next line is the program
  // in between.
  h.run("hprobe leave:@hprobe_text:mine_exit:9");
  h.run("hprobe");
  h.run("EXEC");
  EXPECT_EQ(h.wait_done(), 7);
}

TEST(Interpreter, QueuedLineWithoutEnterWaitsForTheRest) {
  Harness h;
  write_host(h.drive_root('C') + "/GO.BAT", "@hprobe exit:4\r\n");
  h.run("hprobe");
  ASSERT_TRUE(h.wait_done().has_value());
  h.m().keyboard().push('G', 0x22);
  h.run("hprobe");  // leaves the G it did not read
  ASSERT_TRUE(h.wait_idle());
  // With only G on the line no command is complete, so the short wait must come back empty. The O
  // and Enter then make it GO, which runs GO.BAT.
  EXPECT_FALSE(h.wait_done(50ms).has_value());
  h.type("O{Enter}");
  EXPECT_EQ(h.wait_done(), 4);
}

TEST(ScriptedKeys, EachKeyWaitsForTheProgramToWait) {
  Harness h;
  // Queued before the program is started, so the keys must be held until the menu asks for them.
  // From the first item they go 2, 3, 2, 3, and Enter gives the item's number as the status.
  h.type("{Down}{Down}{Up}{Down}{Enter}");
  h.run("hprobe menu");
  EXPECT_EQ(h.wait_done(), 3);
  h.run("hprobe key key key");
  h.type("a{F2}{Alt-F10}");
  EXPECT_EQ(h.wait_done(), 0);
  // The menu's box is still on the screen to the right of these lines.
  EXPECT_EQ(h.row(h.cursor_row() - 3).substr(0, 10), "key 97 30 ");
  // Keys without a character give 0 and then their scan code: 60 for F2, 113 for Alt-F10. The
  // letter a gives both, 97 and 30.
  EXPECT_EQ(h.row(h.cursor_row() - 2).substr(0, 10), "key 0 60  ");
  EXPECT_EQ(h.row(h.cursor_row() - 1).substr(0, 10), "key 0 113 ");
}

TEST(ScriptedKeys, WaitIdleShowsTheScreenBetweenKeys) {
  Harness h;
  h.run("hprobe menu");
  ASSERT_TRUE(h.wait_idle());
  // The box has its corner in row 4, column 22, so the first item starts one cell further in, at
  // row 5, column 23.
  EXPECT_EQ(h.row(4).substr(22, 3), "\xC9\xCD\xCD");
  EXPECT_EQ(h.attr(5, 23), 0x70);
  EXPECT_EQ(h.cursor_row(), 5);
  EXPECT_EQ(h.cursor_col(), 23);
  EXPECT_TRUE(h.cursor_visible());
  h.type("{Down}{Wait}");
  ASSERT_TRUE(h.wait_idle());
  EXPECT_EQ(h.attr(5, 23), 0x1F);
  EXPECT_EQ(h.attr(6, 23), 0x70);
  // The bar covers columns 23 to 56 and no more: column 57 keeps the menu's own colour.
  EXPECT_EQ(h.attr(6, 56), 0x70);
  EXPECT_EQ(h.attr(6, 57), 0x1F);
  EXPECT_EQ(h.cursor_row(), 6);
  h.type("{Esc}");
  EXPECT_EQ(h.wait_done(), 27);
}

TEST(ScriptedKeys, DumpAtTheMomentOfTheWait) {
  Harness h;
  const std::string file = h.drive_root('C') + "/screen.txt";
  h.run("hprobe text:before key text:after");
  // The dump stands before the x in the script, so the file shows the screen while the program
  // still waits for that key. Its seventh column in the second row is blank, as nothing has yet
  // been printed behind "before".
  h.type("{Dump " + file + "}x");
  ASSERT_EQ(h.wait_done(), 0);
  std::ifstream in(file);
  std::string first, second;
  std::getline(in, first);
  std::getline(in, second);
  EXPECT_EQ(first.substr(0, 22), "C:\\>hprobe text:before");
  EXPECT_EQ(second.substr(0, 7), "before ");  // "after" came only after the key
}

TEST(Harness, BadNotationQueuesNothing) {
  Harness h;
  std::string error;
  EXPECT_FALSE(h.type("ab{Bogus}", &error));
  EXPECT_NE(error.find("Bogus"), std::string::npos);
  EXPECT_TRUE(h.wait_idle(1s));
}

TEST(Harness, FilesOfTheDrivesAndPowerOff) {
  Harness h;
  ASSERT_TRUE(h.write_file("C:\\NOTE.TXT", "abc"));
  EXPECT_EQ(h.read_file("c:\\note.txt"), "abc");
  // A file that does not exist gives no value, which keeps it apart from an empty file.
  EXPECT_FALSE(h.read_file("C:\\NONE.TXT").has_value());
  // Both paths are taken while the machine is on, since power_off() removes the folders they name.
  const std::string dir = h.m().directory();
  const std::string root = h.drive_root('C');
  h.run("hprobe text:last");
  ASSERT_TRUE(h.wait_done().has_value());
  h.power_off();
  EXPECT_FALSE(std::filesystem::exists(dir));
  EXPECT_FALSE(std::filesystem::exists(root));
  EXPECT_EQ(h.line(1), "last");  // the last screen stays readable
}

TEST(Harness, PowerOffEndsAProgramThatWaits) {
  Harness h;
  h.run("hprobe key");
  // Waiting for idle first makes sure the program is really held in its key read when the power
  // goes; otherwise the test could pass without meeting that case.
  ASSERT_TRUE(h.wait_idle());
  EXPECT_TRUE(h.running());
  const auto t0 = std::chrono::steady_clock::now();
  h.power_off();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_FALSE(h.running());
}

void write_program(const std::string& path, std::string_view text, bool executable = true) {
  write_host(path, text);
  // Sets the permissions outright, so they do not depend on the umask the tests run under.
  std::filesystem::permissions(
      path, executable ? std::filesystem::perms::owner_all
                       : std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(HostCommand, RunsInTheFolderOfTheCurrentDirectoryWithTheMachineAndGivesItsStatus) {
  Harness h;
  const std::string c = h.drive_root('C');
  std::filesystem::create_directory(c + "/LEDGER");
  h.run("CD LEDGER");
  // The redirections and semicolons must reach the host's shell untouched. pwd -P gives the path
  // with links resolved, so it is compared with the canonical one.
  h.run("HOST pwd -P >where.txt; printenv PCMACHINE >>where.txt; exit 4");
  ASSERT_EQ(h.wait_done(), 4);
  std::ifstream in(c + "/LEDGER/where.txt");
  std::string folder, machine;
  std::getline(in, folder);
  std::getline(in, machine);
  EXPECT_EQ(folder, std::filesystem::canonical(c + "/LEDGER").string());
  EXPECT_EQ(machine, h.m().directory());
  EXPECT_EQ(h.line(1), "C:\\LEDGER>HOST pwd -P >where.txt; printenv PCMACHINE >>where.txt; exit 4");
  // A stopped child has not ended: back.txt exists only if the shell was continued and ran on to
  // its echo.
  h.run("HOST kill -STOP $$; echo continued >back.txt");  // stopped, and continued at once
  ASSERT_EQ(h.wait_done(), 0);
  EXPECT_TRUE(std::filesystem::exists(c + "/LEDGER/back.txt"));
  h.run("HOST");
  ASSERT_TRUE(h.wait_done().has_value());
  EXPECT_EQ(h.line(3), "C:\\LEDGER>HOST");
  EXPECT_EQ(h.line(4), "Required parameter missing");
}

// A command file goes on after each of these, as DOS goes on after a program that fails.
TEST(HostCommand, ASignalAndFilesThatAreNoProgramsAreToldInOneLine) {
  Harness h;
  const std::string c = h.drive_root('C');
  // Three ways to be no program: an empty file, text without an interpreter line, and a proper
  // script that lacks the permission to execute.
  write_program(c + "/EMPTY.EXE", "");
  write_program(c + "/WORDS.COM", "just words, no interpreter line\n");
  write_program(c + "/LOCKED.EXE", "#!/bin/sh\n", false);
  write_host(c + "/RUN.BAT",
             "@ECHO OFF\r\nHOST kill -KILL $$\r\nEMPTY\r\nWORDS\r\nLOCKED\r\n"
             "hprobe text:after\r\n");
  h.run("RUN");
  // The status is that of the last hprobe; the four failures before it leave no trace in it.
  ASSERT_EQ(h.wait_done(), 0);
  // The signal hits the shell itself, through $$, yet the message names the first word of the
  // command.
  EXPECT_EQ(h.line(1), "kill ended by signal 9 (Killed)");
  EXPECT_EQ(h.line(2), "Cannot run C:\\EMPTY.EXE: not a program");
  EXPECT_EQ(h.line(3), "Cannot run C:\\WORDS.COM: not a program");
  EXPECT_EQ(h.line(4), "Cannot run C:\\LOCKED.EXE: access denied");
  EXPECT_EQ(h.line(5), "after");
}

}  // namespace
