// The text side of a launch: the fields read from a module table entry and the lines of the
// command file in both of its forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_file.h"
#include "common/module_record.h"

namespace {

using launch::detail::command_safe;
using launch::detail::diskette_command_file;
using launch::detail::fixed_disk_command_file;
using launch::detail::LaunchFields;
using launch::detail::read_fields;
using Lines = std::vector<std::string>;

LaunchFields fields(std::string label, std::string sub, std::string program) {
  LaunchFields f;
  f.disk_label = std::move(label);
  f.subdirectory = std::move(sub);
  f.program = std::move(program);
  return f;
}

const LaunchFields kStart = fields("Start Diskette", "", "START");

TEST(ReadFields, TakesTheTrimmedFieldsOfAnEntry) {
  common::ModuleRecord r;
  r.number = -5;
  r.disk_label = "  Ledger Diskette" + std::string(8, '\0') + "     ";
  r.subdirectory = "LEDGER  ";
  r.program = std::string("\0LEDGER\0", 8);
  r.batch_launch = 2;
  const LaunchFields f = read_fields(common::module_entry(r));
  EXPECT_EQ(f.number, -5);
  EXPECT_EQ(f.disk_label, "Ledger Diskette");
  EXPECT_EQ(f.subdirectory, "LEDGER");
  EXPECT_EQ(f.program, "LEDGER");
  EXPECT_TRUE(f.batch);
}

TEST(ReadFields, StartDisketteEntryAndShortEntries) {
  const LaunchFields start = read_fields(common::start_diskette_entry());
  EXPECT_EQ(start.disk_label, "Start Diskette");
  EXPECT_EQ(start.program, "START");
  EXPECT_EQ(start.subdirectory, "");
  EXPECT_FALSE(start.batch);

  const LaunchFields cut = read_fields(std::string("\0\0\0\x0A\0\0\0\0\0Led", 12));
  EXPECT_EQ(cut.number, 10);
  EXPECT_EQ(cut.disk_label, "Led");
  EXPECT_EQ(cut.program, "");
  EXPECT_FALSE(cut.batch);
  EXPECT_EQ(read_fields("").number, 0);
}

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

TEST(DisketteCommandFile, FiveLinesWithTwoBlanksAfterPause) {
  EXPECT_EQ(diskette_command_file(fields("Ledger Diskette", "LEDGER", "LEDGER"), kStart, "A:"),
            (Lines{"ECHO OFF", "PAUSE  Please insert the Ledger Diskette in drive A:", "LEDGER",
                   "PAUSE  Please insert the Start Diskette in drive A:", "START"}));
}

TEST(DisketteCommandFile, ALabelCannotAddOrRedirectACommand) {
  const LaunchFields crafted = fields("Ledger\rDisk\nette>NUL", "", "LED|GER\r\nDEL");
  EXPECT_EQ(diskette_command_file(crafted, fields("Start\n", "", "<START"), "B:"),
            (Lines{"ECHO OFF", "PAUSE  Please insert the LedgerDisketteNUL in drive B:",
                   "LEDGERDEL", "PAUSE  Please insert the Start in drive B:", "START"}));
}

TEST(FixedDiskCommandFile, LinesForEachPlaceAndKindOfProgram) {
  const struct {
    const char* what;
    LaunchFields module;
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
