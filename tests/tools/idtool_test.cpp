// idtool: fields, the files it writes as the launcher reads them, and the catalogue check.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>

#include "common/module_record.h"
#include "host_line.h"
#include "idfile.h"
#include "pcservices/dosbios.h"
#include "tool_run.h"

namespace {

// The tests reach the tool in two ways: running this program shows exit codes and messages,
// calling the idtool functions directly shows records and results.
std::string idtool_cmd() { return IDTOOL_PATH; }

// Limits are tested on both sides: 32 and 33 characters of menu text, 8 and 9 of a program name.
// LED.EXE is short enough, so it is the dot that gets it refused. The smiling face does exist in
// code page 437, but as code 1, so it is refused as a control character and not as a missing one.
TEST(IdtoolFields, ValuesAndErrors) {
  struct Case {
    const char* field;
    std::string value;
    const char* error;  // empty: accepted
  } cases[] = {
      {"number", "-32768", ""},
      {"number", "32768", "number: 32768 is not a whole number from -32768 to 32767"},
      {"number", "12x", "number: 12x is not a whole number from -32768 to 32767"},
      {"menu-text", std::string(32, 'M'), ""},
      {"menu-text", std::string(33, 'M'), "menu-text: 33 characters, the field holds 32"},
      {"disk-label", std::string(33, 'D'), "disk-label: 33 characters, the field holds 32"},
      {"disk-label", "Caf\u00e9 \u2591", ""},
      {"menu-text", "\u65e5\u672c",
       "menu-text: \"\u65e5\u672c\" has a character code page 437 lacks"},
      {"menu-text", "tab\there", "menu-text: control characters are not allowed"},
      {"menu-text", "smile \u263a", "menu-text: control characters are not allowed"},
      {"program", "LEDGER", ""},
      {"program", "LEDGER99", ""},
      {"program", "LEDGER999", "program: 9 characters, the field holds 8"},
      {"program", "LED.EXE", "program: \"LED.EXE\" is not a DOS name (no extension)"},
      {"subdirectory", "A|B", "subdirectory: \"A|B\" is not a DOS name (no extension)"},
      {"subdirectory", "", ""},
      {"batch-launch", "1", ""},
      {"menu-flag", "256", "menu-flag: 256 is not a whole number from 0 to 255"},
      {"validity", "-1", "validity: -1 is not a whole number from 0 to 255"},
      {"colour", "1", "no field named colour"},
  };
  for (const auto& c : cases) {
    auto r = idtool::new_record();
    // The copy is what a refused value is compared with: set_field must leave the record exactly
    // as it was when it returns false.
    auto before = r;
    std::string error;
    bool ok = idtool::set_field(r, c.field, c.value, error);
    SCOPED_TRACE(std::string(c.field) + " = " + c.value);
    // The error text is compared in full, since it is what the user sees; for an accepted value
    // only the result counts.
    if (*c.error == '\0') {
      EXPECT_TRUE(ok) << error;
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(error, c.error);
      EXPECT_EQ(r, before);
    }
  }
  auto r = idtool::new_record();
  std::string error;
  ASSERT_TRUE(idtool::set_field(r, "disk-label", "Caf\u00e9 \u2591", error));
  // The record holds code page 437 bytes, one for each character: the accented e becomes 82h and
  // the light shade B0h. Converting back must give the same UTF-8 text.
  EXPECT_EQ(r.disk_label, "Caf\x82 \xB0");
  EXPECT_EQ(idtool::to_utf8(r.disk_label), "Caf\u00e9 \u2591");
}

// Runs "new" once with good arguments and takes the file apart byte by byte, then tries four runs
// that must fail. The last check depends on all of them: the folder may hold nothing but the first
// file.
TEST(IdtoolFiles, NewWritesWhatTheLauncherReads) {
  tooltest::TempDir dir;
  std::string file = dir.file("LEDGER.ID");
  // No --menu-flag and no --validity is given, so the ones found at offsets 90 and 92 below come
  // from the defaults of a new record.
  auto made =
      tooltest::run(idtool_cmd(), {"new", file, "--number", "-5", "--menu-text", "General Ledger",
                                   "--disk-label", "Ledger Disk", "--subdirectory", "LEDGER",
                                   "--program", "GL", "--batch-launch", "1"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  std::string bytes = tooltest::slurp(file);
  // The launcher finds fields by position, so the size is fixed however short the texts are.
  // Offsets in this test count from 0; the validity byte at offset 92 is the one the tool's
  // messages call byte 93.
  ASSERT_EQ(bytes.size(), 94u);

  // The launcher's way in: FLIPSTR on the record, then the fields by position.
  std::string record = bytes;
  // FLIPSTR works in place, so it gets a copy; the bytes as written are needed again for the
  // comparison after the second call.
  pc::FLIPSTR(record);
  // As a 16-bit number -5 is FFFBh, so FBh comes first and FFh second.
  EXPECT_EQ(static_cast<uint8_t>(record[3]), 0xFB);  // -5, low byte first
  EXPECT_EQ(static_cast<uint8_t>(record[4]), 0xFF);
  // The text fields have a fixed width, 32 or 8 bytes, and trim_field takes off the padding before
  // the comparison.
  EXPECT_EQ(common::trim_field(record.substr(9, 32)), "Ledger Disk");
  EXPECT_EQ(common::trim_field(record.substr(41, 32)), "General Ledger");
  EXPECT_EQ(common::trim_field(record.substr(73, 8)), "LEDGER");
  EXPECT_EQ(common::trim_field(record.substr(81, 8)), "GL");
  EXPECT_EQ(record[89], 1);  // batch launch
  EXPECT_EQ(record[90], 1);  // menu flag by default
  EXPECT_EQ(record[92], 1);  // validity
  // parse_module_record expects the record already unscrambled, so it has to come before the
  // second FLIPSTR.
  auto r = common::parse_module_record(record);
  EXPECT_EQ(r.number, -5);
  EXPECT_TRUE(r.valid());
  // The scramble is its own inverse.
  pc::FLIPSTR(record);
  EXPECT_EQ(record, bytes);

  // Nothing replaced without --force; nothing written for a bad field.
  auto again = tooltest::run(idtool_cmd(),
                             {"new", file, "--number", "1", "--menu-text", "X", "--program", "X"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.err, "idtool: " + file + ": already there (--force replaces it)\n");
  std::string other = dir.file("OTHER.ID");
  // The good arguments around the long text make sure that the menu text is the reason for the
  // refusal. The same path is used again below, where it must still not exist.
  auto bad = tooltest::run(idtool_cmd(), {"new", other, "--number", "1", "--menu-text",
                                          std::string(40, 'x'), "--program", "X"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.err, "idtool: " + other +
                         ": menu-text: 40 characters, the field holds 32; nothing written\n");
  // The file name itself has to be a DOS name: LONGNAME9 has nine characters before the extension,
  // one too many.
  auto badname = tooltest::run(idtool_cmd(), {"new", dir.file("LONGNAME9.ID"), "--number", "1",
                                              "--menu-text", "X", "--program", "X"});
  EXPECT_EQ(badname.exit_code, 1);
  auto missing = tooltest::run(idtool_cmd(), {"new", other, "--number", "1", "--menu-text", "X"});
  // A missing option is a usage error and gives 2, while a refused value or file gives 1. Scripts
  // can tell the two apart.
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_NE(missing.err.find("new needs --program"), std::string::npos);
  // One comparison covers all the failed runs: neither a half-written file nor a temporary one may
  // stay behind.
  EXPECT_EQ(dir.names(), std::vector<std::string>{"LEDGER.ID"});
}

// Changing a field means reading, unscrambling, altering and writing the whole record, so bytes
// the tool has no option for could get lost on the way. The test gives them values and expects
// them back.
TEST(IdtoolFiles, SetChangesOneFieldAndKeepsTheRest) {
  tooltest::TempDir dir;
  auto r = idtool::new_record();
  // Values other than zero, so that a tool which rebuilt the record from the named fields alone
  // would be caught.
  r.unused1 = {7, 8, 9};
  r.unused4 = 0x42;
  r.number = 10;
  r.menu_text = "Notes";
  r.program = "NOTES";
  std::string file = dir.file("NOTES.ID"), error;
  ASSERT_TRUE(idtool::write_id(file, r, error)) << error;
  auto set = tooltest::run(idtool_cmd(), {"set", file, "--menu-flag", "0"});
  ASSERT_EQ(set.exit_code, 0) << set.err;
  std::string bytes = tooltest::slurp(file);
  auto back = common::unscramble_module_record(
      std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  // Read back from a file, the texts have their full field width, filled with NULs, while the
  // record in memory held only the short strings. The expected record is widened in the same way
  // before the one real change, the menu flag, is made.
  auto want = r;
  want.menu_text.resize(32, '\0');
  want.program.resize(8, '\0');
  want.disk_label.resize(32, '\0');
  want.subdirectory.resize(8, '\0');
  want.menu_flag = 0;
  EXPECT_EQ(back, want);

  auto bad = tooltest::run(idtool_cmd(), {"set", file, "--number", "99999"});
  EXPECT_EQ(bad.exit_code, 1);
  // The value is refused before anything is written, so the file must be identical to the one left
  // by the successful run.
  EXPECT_EQ(tooltest::slurp(file), bytes);

  auto json = tooltest::run(idtool_cmd(), {"show", "--json", file});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  // The whole output is compared, spacing included, because other programs may read it. Texts
  // appear here without their NUL padding.
  EXPECT_EQ(
      json.out,
      "[\n {\"file\": \"" + file +
          "\", \"size\": 94, \"number\": 10, \"disk_label\": \"\", \"menu_text\": \"Notes\", "
          "\"subdirectory\": \"\", \"program\": \"NOTES\", \"batch_launch\": 0, \"menu_flag\": 0, "
          "\"validity\": 1, \"accepted\": true}\n]\n");
  auto text = tooltest::run(idtool_cmd(), {"show", file});
  EXPECT_NE(text.out.find("  menu-text    \"Notes\"\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  menu-flag    0 (no main-menu entry)\n"), std::string::npos)
      << text.out;
}

// A device or a FIFO is no module description file: refused at once, neither read without
// end nor waited on. A huge file is read no further than the record.
TEST(IdtoolFiles, ShowReadsOnlyARecordOfARegularFile) {
  tooltest::TempDir dir;
  const std::string fifo = dir.file("PIPE.ID");
  // Nothing ever writes to this FIFO, so a tool that simply opened it for reading would wait for
  // ever and hang the test. /dev/zero is the opposite case: it opens at once and never ends.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& file : {std::string("/dev/zero"), fifo}) {
    auto r = tooltest::run(idtool_cmd(), {"show", file});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "idtool: " + file + ": not a regular file\n");
  }
  std::string file = dir.file("HUGE.ID"), error;
  ASSERT_TRUE(idtool::write_id(file, idtool::new_record(), error)) << error;
  // Growing a file with truncate leaves the 94 bytes of the record in front and adds zeros up to 1
  // GiB, which is the 1073741824 in the message. On most file systems the added part takes no disk
  // space.
  ASSERT_EQ(::truncate(file.c_str(), 1L << 30), 0);
  auto r = tooltest::run(idtool_cmd(), {"show", file});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("the file has 1073741824 bytes; the launcher reads 94 and ignores the rest"),
            std::string::npos)
      << r.out;
}

// Covers the two results of check_dir together: the list of files in name order with the reason
// for each one skipped, and the module table sorted by number. NOTANID.TXT appears in neither,
// since only .ID files are looked at.
TEST(IdtoolCheck, WhatTheCatalogueMakesOfAFolder) {
  tooltest::TempDir dir;
  // An ASSERT in this lambda leaves only the lambda, not the test; the checks on the lists further
  // down would then fail as well.
  auto module = [&](const std::string& name, int16_t number, const char* text, uint8_t menu = 1,
                    uint8_t validity = 1) {
    auto r = idtool::new_record();
    r.number = number;
    r.menu_text = text;
    r.program = "P";
    r.menu_flag = menu;
    r.validity = validity;
    std::string error;
    ASSERT_TRUE(idtool::write_id(dir.file(name), r, error)) << error;
  };
  module("C.ID", 30, "Thirty");
  module("A.ID", 10, "Ten");
  module("B.ID", 20, "Twenty", 0);
  module("D.ID", -5, "Minus five");
  module("E.ID", 10, "Ten again");
  module("OFF.ID", 1, "Off", 1, 0);
  // The launcher unscrambles whatever it reads. A validity byte stored as a plain 1 is therefore
  // changed by that step and comes out as 239, so the file is skipped.
  auto raw = common::build_module_record(idtool::new_record());  // 1 stored unscrambled
  tooltest::write(dir.file("RAW.ID"), std::string(raw.begin(), raw.end()));
  tooltest::write(dir.file("EMPTY.ID"), "");
  tooltest::write(dir.file("NOTANID.TXT"), "x");

  idtool::CheckResult result;
  std::string error;
  ASSERT_TRUE(idtool::check_dir(dir.path(), "", result, error)) << error;
  std::vector<std::string> names, table;
  for (const auto& f : result.files)
    names.push_back(f.name + (f.accepted ? "" : " skipped: " + f.why));
  // The table holds indexes into result.files, not records, so the names have to be looked up
  // through it.
  for (size_t i : result.table) table.push_back(result.files[i].name);
  EXPECT_EQ(names, (std::vector<std::string>{"A.ID", "B.ID", "C.ID", "D.ID", "E.ID",
                                             "EMPTY.ID skipped: the validity byte (93) is missing",
                                             "OFF.ID skipped: validity byte 0, not 1",
                                             "RAW.ID skipped: validity byte 239, not 1"}));
  // Numbers are compared with their sign, so -5 comes first. A.ID and E.ID both have 10 and stay
  // in name order. B.ID has menu flag 0 and is still in the table: the flag takes away the menu
  // entry, not the place.
  EXPECT_EQ(table, (std::vector<std::string>{"D.ID", "A.ID", "E.ID", "B.ID", "C.ID"}));
  std::string text = idtool::check_text(result);
  EXPECT_NE(text.find("   1  number     -5  D.ID         \"Minus five\"  menu entry\n"),
            std::string::npos)
      << text;
  EXPECT_NE(
      text.find("   4  number     20  B.ID         \"Twenty\"  no menu entry (menu flag 0)\n"),
      std::string::npos)
      << text;
}

// The limit is applied while files are read in name order, before the sort by number. The numbers
// run against the names to show this: M00 has 100 and M33 has 67, so the two files left out are
// the ones with the lowest numbers.
TEST(IdtoolCheck, TheTableHoldsThirtyTwo) {
  tooltest::TempDir dir;
  for (int i = 0; i < 34; ++i) {
    auto r = idtool::new_record();
    r.number = static_cast<int16_t>(100 - i);
    r.program = "P";
    char name[16];
    // Two digits with a leading zero keep the name order the same as the order of i; without it
    // M10 would come before M2.
    std::snprintf(name, sizeof name, "M%02d.ID", i);
    std::string error;
    ASSERT_TRUE(idtool::write_id(dir.file(name), r, error)) << error;
  }
  idtool::CheckResult result;
  std::string error;
  ASSERT_TRUE(idtool::check_dir(dir.path(), "", result, error)) << error;
  ASSERT_EQ(result.files.size(), 34u);
  EXPECT_EQ(result.table.size(), 32u);
  // Files 0 to 31 fill the table, so index 32 is the first one turned away. It is still listed, as
  // the count of 34 shows.
  EXPECT_FALSE(result.files[32].accepted);
  EXPECT_EQ(result.files[33].why,
            "the module table is full (32 modules); the search stops before this file");
  // M31 has 100 - 31 = 69. Had the sort come before the limit, M33 with 67 would be in front.
  EXPECT_EQ(result.files[result.table.front()].name, "M31.ID");  // number 69, the lowest taken
}

// Each module's program where the launcher will look for it; a missing one or a missing
// subdirectory is a warning, and only --strict makes it a failure.
TEST(IdtoolCheck, ProgramFilesAndSubdirectoriesInTheLaunchersOrder) {
  tooltest::TempDir dir;
  struct Case {
    const char* file;
    const char* subdirectory;
    const char* program;
    int batch;
    const char* line;  // what check says of the program
    bool warned;
  };
  const Case cases[] = {
      {"CHAIN.ID", "LEDGER", "LEDGER", 0, "looks for C:\\LEDGER\\LEDGER.EXE: there", false},
      {"BESIDE.ID", "", "NOTES", 0, "looks for C:\\NOTES.EXE: not there", true},
      {"BATCH.ID", "ASK", "ASK", 1,
       "looks for C:\\ASK\\ASK.COM, C:\\ASK\\ASK.EXE, C:\\ASK\\ASK.BAT in turn: C:\\ASK\\ASK.BAT "
       "is there",
       false},
      {"GONE.ID", "GONE", "GONE", 1,
       "looks for C:\\GONE\\GONE.COM, C:\\GONE\\GONE.EXE, C:\\GONE\\GONE.BAT in turn: not there",
       true},
  };
  std::filesystem::create_directories(dir.file("LEDGER"));
  std::filesystem::create_directories(dir.file("ASK"));
  tooltest::write(dir.file("LEDGER/LEDGER.EXE"), "x");
  // The command in this file is checked too, so sh has to be on the PATH of the test run;
  // otherwise BATCH.ID would add a warning and the count below would be wrong.
  tooltest::write(dir.file("ASK/ASK.BAT"), "HOST sh ask.sh\r\n");
  std::filesystem::create_directories(dir.file("NOTES.EXE"));  // a folder is no program
  int number = 1;
  for (const Case& c : cases) {
    auto r = idtool::new_record();
    // Rising numbers put the modules into the table in the order of the cases.
    r.number = static_cast<int16_t>(number++);
    std::string error;
    ASSERT_TRUE(idtool::set_field(r, "program", c.program, error)) << error;
    ASSERT_TRUE(idtool::set_field(r, "subdirectory", c.subdirectory, error)) << error;
    r.batch_launch = static_cast<uint8_t>(c.batch);
    ASSERT_TRUE(idtool::write_id(dir.file(c.file), r, error)) << error;
  }
  const auto plain = tooltest::run(idtool_cmd(), {"check", dir.path()});
  // Warnings alone do not make the run fail; the same folder gives 1 with --strict further down.
  EXPECT_EQ(plain.exit_code, 0) << plain.err;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // File names also occur in the list before the table, so the search starts at the table's
    // heading.
    const auto at = plain.out.find(c.file, plain.out.find("Module table after the sort:"));
    ASSERT_NE(at, std::string::npos) << plain.out;
    // For the last entry nothing is found and next is npos; substr then simply takes the rest of
    // the output.
    const auto next = plain.out.find("  number ", at);  // the next entry
    const std::string entry = plain.out.substr(at, next - at);
    EXPECT_NE(entry.find("from the fixed disk: " + std::string(c.line) + "\n"), std::string::npos)
        << entry;
    EXPECT_EQ(entry.find("warning: the launcher will say") != std::string::npos, c.warned) << entry;
  }
  EXPECT_NE(plain.out.find("warning: the subdirectory C:\\GONE does not exist\n"),
            std::string::npos);
  // The two diskette messages differ with batch launch: CHAIN.ID waits for its .EXE, BATCH.ID goes
  // through EXEC.BAT. No record here has a disk label, so neither message can name the diskette.
  EXPECT_NE(plain.out.find("from diskettes: asks for a diskette it cannot name (the record has "
                           "no disk label) until LEDGER.EXE is on a drive\n"),
            std::string::npos)
      << plain.out;
  EXPECT_NE(plain.out.find("from diskettes: EXEC.BAT asks for a diskette it cannot name (the "
                           "record has no disk label) in the program drive, then runs ASK\n"),
            std::string::npos);
  // Modules are counted, not messages: GONE.ID lacks both its subdirectory and its program and
  // still counts once, next to BESIDE.ID.
  EXPECT_NE(plain.out.find("2 modules have a warning\n"), std::string::npos) << plain.out;
  EXPECT_EQ(tooltest::run(idtool_cmd(), {"check", "--strict", dir.path()}).exit_code, 1);
  // With both modules that have a warning gone, --strict must pass. The folder named NOTES.EXE
  // stays, which shows that only what a record asks for is checked.
  std::filesystem::remove(dir.file("GONE.ID"));
  std::filesystem::remove(dir.file("BESIDE.ID"));
  EXPECT_EQ(tooltest::run(idtool_cmd(), {"check", "--strict", dir.path()}).exit_code, 0);
}

// A file shorter than a record is a warning, whether the launcher skips it (the validity byte
// is among the missing ones) or takes it; the size a record has is named.
TEST(IdtoolCheck, ATruncatedFileIsAWarning) {
  tooltest::TempDir dir;
  auto r = idtool::new_record();
  r.program = "P";
  const auto whole = common::scramble_module_record(r);
  const std::string bytes(whole.begin(), whole.end());
  tooltest::write(dir.file("WHOLE.ID"), bytes);
  // The program exists, so the whole file passes --strict first and the later failure can only
  // come from the cut files.
  tooltest::write(dir.file("P.EXE"), "x");
  EXPECT_EQ(tooltest::run(idtool_cmd(), {"check", "--strict", dir.path()}).exit_code, 0);

  tooltest::write(dir.file("CUT.ID"), bytes.substr(0, 40));
  tooltest::write(dir.file("NEARLY.ID"), bytes.substr(0, 93));
  const auto run = tooltest::run(idtool_cmd(), {"check", dir.path()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const std::string warning =
      "        warning: truncated: a module description file has 94 bytes; the missing ones read "
      "as 0\n";
  EXPECT_NE(
      run.out.find("  CUT.ID          40 bytes  skipped: the validity byte (93) is missing\n" +
                   warning),
      std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("  NEARLY.ID       93 bytes  accepted\n" + warning), std::string::npos)
      << run.out;
  // A skipped file counts here just like an accepted one.
  EXPECT_NE(run.out.find("2 modules have a warning\n"), std::string::npos) << run.out;
  EXPECT_EQ(tooltest::run(idtool_cmd(), {"check", "--strict", dir.path()}).exit_code, 1);
}

// A record whose program or subdirectory is no DOS name is one the launcher never starts:
// check says so, looks for no file, and --strict fails.
TEST(IdtoolCheck, NamesTheLauncherDoesNotTakeAreAWarning) {
  tooltest::TempDir dir;
  std::filesystem::create_directories(dir.file("LEDGER"));
  tooltest::write(dir.file("LEDGER/LEDGER.EXE"), "x");
  struct Case {
    const char* file;
    const char* subdirectory;
    const char* program;
    const char* warning;  // empty: none
  };
  // GOOD.ID must stay in front: the last entry is cut at the end of the output, where the line
  // counting the warnings would match the search for "warning".
  const Case cases[] = {
      {"GOOD.ID", "LEDGER", "LEDGER", ""},
      {"HOSTID.ID", "", "HOST id",
       "warning: the program field \"HOST id\" is not a DOS name (up to 8 characters, no "
       "blank, no extension)\n"},
      {"BLANK.ID", "LED GER", "LEDGER",
       "warning: the subdirectory field \"LED GER\" is not a DOS name (up to 8 characters, no "
       "blank, no extension)\n"},
      {"NONE.ID", "", "", "warning: the program field is empty\n"},
  };
  int16_t number = 1;
  for (const Case& c : cases) {
    auto r = idtool::new_record();  // written as another tool might: set_field refuses them
    r.number = number++;
    // The fields are assigned directly and write_id stores them without checking the names, which
    // is how such a file can be made here at all.
    r.subdirectory = c.subdirectory;
    r.program = c.program;
    r.batch_launch = 1;
    std::string error;
    ASSERT_TRUE(idtool::write_id(dir.file(c.file), r, error)) << error;
  }
  const auto run = tooltest::run(idtool_cmd(), {"check", dir.path()});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto at = run.out.find(c.file, run.out.find("Module table after the sort:"));
    ASSERT_NE(at, std::string::npos) << run.out;
    const std::string entry = run.out.substr(at, run.out.find("  number ", at) - at);
    if (*c.warning == '\0') {
      EXPECT_EQ(entry.find("warning"), std::string::npos) << entry;
      continue;
    }
    EXPECT_NE(entry.find(c.warning), std::string::npos) << entry;
    EXPECT_NE(entry.find("warning: the launcher will say \"The selected module cannot be found.\""),
              std::string::npos)
        << entry;
    // With a name DOS cannot take there is no path to look for, neither on the fixed disk nor on a
    // diskette.
    EXPECT_EQ(entry.find("looks for"), std::string::npos) << entry;
    EXPECT_EQ(entry.find("from diskettes"), std::string::npos) << entry;
  }
  EXPECT_NE(run.out.find("3 modules have a warning\n"), std::string::npos) << run.out;
  EXPECT_EQ(tooltest::run(idtool_cmd(), {"check", "--strict", dir.path()}).exit_code, 1);
}

// The words of a HOST line that bash runs as commands, and those it knows only when it runs.
TEST(IdtoolHostLines, CommandWords) {
  struct Case {
    const char* line;
    std::vector<std::string> words;
  };
  // Words with a variable, a tilde or a pattern are left out because their value is known only at
  // run time. A command inside $( ) is listed, one inside backquotes is not.
  const Case cases[] = {
      {"sh ask.sh", {"sh"}},
      {"top | less", {"top", "less"}},
      {"a && b || c; d & e", {"a", "b", "c", "d", "e"}},
      {"LANG=C TZ=UTC date +%F", {"date"}},
      {">out 2>&1 make -j4 <in", {"make"}},
      {"exec -a name vim file", {"vim"}},
      {"time -p nice make", {"nice"}},
      {"command -v foo", {}},
      {"if test -f x; then run; else other; fi", {"test", "run", "other"}},
      {"for f in *; do cat \"$f\"; done", {"cat"}},
      {"f() { inner; }; f", {"inner", "f"}},
      {"\"my prog\" 'an arg'", {"my prog"}},
      {"$EDITOR notes.txt", {}},
      {"~/bin/tool", {}},
      {"*.sh", {}},
      {"ls $(lister) `x`", {"ls", "lister"}},
      {"[ -d x ] && y", {"[", "y"}},
      {"echo hi # a comment | nosuch", {"echo"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(idtool::command_words(c.line), c.words) << c.line;

  std::string command;
  // Blanks in front, the @, small letters, a tab as separator and the carriage return of a DOS
  // line end are all accepted, and none of them ends up in the command.
  EXPECT_TRUE(idtool::host_command_line("  @host\tsh ask.sh\r", command));
  EXPECT_EQ(command, "sh ask.sh");
  // HOST alone is still a HOST line, with an empty command. This is why the result is returned
  // apart from the text.
  EXPECT_TRUE(idtool::host_command_line("HOST", command));
  EXPECT_EQ(command, "");
  // HOST has to be a whole word and the first one on the line. After REM or ECHO it is only text.
  EXPECT_FALSE(idtool::host_command_line("HOSTS x", command));
  EXPECT_FALSE(idtool::host_command_line("REM HOST x", command));
  EXPECT_FALSE(idtool::host_command_line("ECHO HOST x", command));
}

// A module's command file names a Linux command the machine's host does not have: a warning
// with the file and the line, and --strict fails; builtins and what is there pass.
TEST(IdtoolCheck, HostLinesNameCommandsThatAreNotThere) {
  tooltest::TempDir dir;
  std::filesystem::create_directories(dir.file("ASK"));
  tooltest::write(dir.file("ASK/ASK.BAT"),
                  "@ECHO OFF\r\nHOST sh ask.sh\r\nREM HOST nosuch-rem\r\n"
                  "host cd .. && nosuch-prog-x --help | less\r\nHOST ./run.sh\nHOST ./ok.sh\n");
  tooltest::write(dir.file("ASK/run.sh"), "echo\n");  // not executable
  tooltest::write(dir.file("ASK/ok.sh"), "echo\n");
  // ok.sh and run.sh have the same content, so the permission to execute is all that sets them
  // apart. Both are named with ./ and are found in the module's own folder, not along the path.
  ASSERT_EQ(::chmod(dir.file("ASK/ok.sh").c_str(), 0755), 0);
  auto r = idtool::new_record();
  r.subdirectory = "ASK";
  r.program = "ASK";
  r.batch_launch = 1;
  std::string error;
  ASSERT_TRUE(idtool::write_id(dir.file("ASK.ID"), r, error)) << error;

  idtool::CheckResult result;
  // The second argument is the search path for commands, given here so that the result does not
  // depend on the PATH of the test run.
  ASSERT_TRUE(idtool::check_dir(dir.path(), "/usr/bin:/bin", result, error)) << error;
  std::vector<std::string> missing;
  for (const auto& h : result.files.at(0).program.host_commands)
    if (!h.found) missing.push_back(std::to_string(h.line) + " " + h.command);
  EXPECT_EQ(missing, (std::vector<std::string>{"4 nosuch-prog-x", "5 ./run.sh"}));
  const std::string text = idtool::check_text(result);
  EXPECT_NE(text.find("        warning: C:\\ASK\\ASK.BAT line 4: HOST runs nosuch-prog-x, which is "
                      "not on PATH\n"
                      "        warning: C:\\ASK\\ASK.BAT line 5: HOST runs ./run.sh, which is not "
                      "an executable file\n"),
            std::string::npos)
      << text;
  // Two lines are at fault but both belong to one module, and modules are what is counted.
  EXPECT_EQ(result.warnings(), 1);
  // Along a path without sh, sh is missing too.
  ASSERT_TRUE(idtool::check_dir(dir.path(), dir.path(), result, error)) << error;
  EXPECT_NE(idtool::check_text(result).find("line 2: HOST runs sh, which is not on PATH"),
            std::string::npos);

  EXPECT_EQ(tooltest::run(idtool_cmd(), {"check", "--strict", dir.path()}).exit_code, 1);
  // Only the sh line is left, so --strict now passes. The program is run without a path of its
  // own, so sh must be on the PATH of the test run.
  tooltest::write(dir.file("ASK/ASK.BAT"), "HOST sh ask.sh\r\n");
  EXPECT_EQ(tooltest::run(idtool_cmd(), {"check", "--strict", dir.path()}).exit_code, 0);
}

}  // namespace
