// The text side of a launch: the lines of the command file in both of its forms, from the
// module records of the table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_file.h"
#include "common/module_record.h"

namespace {

using launch::detail::command_safe;
using launch::detail::diskette_command_file;
using launch::detail::fixed_disk_command_file;
using Lines = std::vector<std::string>;

// Sets the three text fields directly, without the trip through a table entry, so a test can pass
// in control characters exactly as written.
common::ModuleRecord fields(std::string label, std::string sub, std::string program) {
  common::ModuleRecord r;
  r.disk_label = std::move(label);
  r.subdirectory = std::move(sub);
  r.program = std::move(program);
  return r;
}

// The start entry as the launcher makes it.
const common::ModuleRecord kStart = common::parse_module_entry(common::start_diskette_entry());

// The fields come out of a table entry padded with blanks and NULs; the file has them trimmed.
TEST(CommandFile, TakesTheTrimmedFieldsOfAnEntry) {
  common::ModuleRecord r;
  r.disk_label = "  Ledger Diskette" + std::string(8, '\0') + "     ";
  r.subdirectory = "LEDGER  ";
  // The length is given because the text starts with a NUL: built from the bare literal, the
  // string would end there and be empty.
  r.program = std::string("\0LEDGER\0", 8);
  const common::ModuleRecord entry = common::parse_module_entry(common::module_entry(r));
  EXPECT_EQ(diskette_command_file(entry, kStart, "A:"),
            (Lines{"ECHO OFF", "PAUSE  Please insert the Ledger Diskette in drive A:", "LEDGER",
                   "PAUSE  Please insert the Start Diskette in drive A:", "START"}));
  // With the batch flag false the empty command processor path plays no part, and the program is
  // named on a line of its own.
  EXPECT_EQ(fixed_disk_command_file(entry, kStart, ".", false, ""),
            (Lines{"ECHO OFF", "CD .\\LEDGER", "LEDGER", "CD ..", "START"}));
}

// Control characters, DEL and the signs < > | go, and the text on either side closes up: "a<b>c|d"
// gives "abcd". Bytes from 0x80 up must stay, though they are negative where char is signed, so a
// plain test for values below a blank would drop them.
TEST(CommandSafe, DropsOnlyWhatChangesACommandLine) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"Ledger Diskette", "Ledger Diskette"},
      {"", ""},
      {std::string("A\0B", 3), "AB"},
      {"one\r\ntwo", "onetwo"},
      {"a<b>c|d", "abcd"},
      {"\x1b[2J\t\x7f", "[2J"},
      {"C:\\DATA %1 & \x80\xFF", "C:\\DATA %1 & \x80\xFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(command_safe(c.in), c.out) << c.in;
}

// The subdirectory LEDGER appears nowhere in the result: this form has no CD line.
TEST(DisketteCommandFile, FiveLinesWithTwoBlanksAfterPause) {
  EXPECT_EQ(diskette_command_file(fields("Ledger Diskette", "LEDGER", "LEDGER"), kStart, "A:"),
            (Lines{"ECHO OFF", "PAUSE  Please insert the Ledger Diskette in drive A:", "LEDGER",
                   "PAUSE  Please insert the Start Diskette in drive A:", "START"}));
}

// A CR or LF left in a field would end its line and make the rest a command of its own. The start
// record's fields are filtered like the module's, so the file keeps its five lines.
TEST(DisketteCommandFile, ALabelCannotAddOrRedirectACommand) {
  const common::ModuleRecord crafted = fields("Ledger\rDisk\nette>NUL", "", "LED|GER\r\nDEL");
  EXPECT_EQ(diskette_command_file(crafted, fields("Start\n", "", "<START"), "B:"),
            (Lines{"ECHO OFF", "PAUSE  Please insert the LedgerDisketteNUL in drive B:",
                   "LEDGERDEL", "PAUSE  Please insert the Start in drive B:", "START"}));
}

// CD .. follows only where a subdirectory was entered; a base other than "." gets a CD line even
// without one. A command file goes through COMSPEC with /C because DOS does not return to a batch
// file that names another directly, and START would not be reached. An empty COMSPEC leaves the
// line starting with a blank.
TEST(FixedDiskCommandFile, LinesForEachPlaceAndKindOfProgram) {
  const struct {
    const char* what;
    common::ModuleRecord module;
    std::string base;
    bool batch;
    std::string comspec;
    Lines lines;
  } cases[] = {
      {"program in a subdirectory",
       fields("L", "LEDGER", "LEDGER"),
       ".",
       false,
       "C:\\COMMAND.COM",
       {"ECHO OFF", "CD .\\LEDGER", "LEDGER", "CD ..", "START"}},
      {"no subdirectory",
       fields("N", "", "NOTES"),
       ".",
       false,
       "C:\\COMMAND.COM",
       {"ECHO OFF", "NOTES", "START"}},
      {"command file",
       fields("L", "LEDGER", "LEDGER"),
       ".",
       true,
       "C:\\COMMAND.COM",
       {"ECHO OFF", "CD .\\LEDGER", "C:\\COMMAND.COM /C LEDGER", "CD ..", "START"}},
      {"command file, COMSPEC unset",
       fields("N", "", "NOTES"),
       ".",
       true,
       "",
       {"ECHO OFF", " /C NOTES", "START"}},
      {"another base directory",
       fields("N", "", "NOTES"),
       "D:\\APPS",
       false,
       "",
       {"ECHO OFF", "CD D:\\APPS", "NOTES", "START"}},
      {"crafted names",
       fields("L", "LED>X", "A\r\nB|C"),
       ".",
       false,
       "",
       {"ECHO OFF", "CD .\\LEDX", "ABC", "CD ..", "START"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fixed_disk_command_file(c.module, kStart, c.base, c.batch, c.comspec), c.lines)
        << c.what;
  }
}

}  // namespace
