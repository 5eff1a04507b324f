// Numbered files, directories, environment and date.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

using pcstest::OnMachine;
using pcstest::trapped;

constexpr int err(pc::RtError e) { return static_cast<int>(e); }

// Works on drive C: from both sides: put and contents reach the host folder directly, while the
// tests go through the numbered pc files. Both helpers handle raw bytes, so CR LF pairs and NULs
// can be compared exactly.
class Files : public OnMachine {
 protected:
  // Several tests end with numbers still open; closing them here frees the numbers for the next
  // test in the same process.
  void TearDown() override { pc::CloseAllFiles(); }
  void put(const std::string& dos_name, std::string_view bytes) {
    tm().write_file(tm().c_root() + "/" + dos_name, bytes);
  }
  std::string contents(const std::string& dos_name) {
    std::ifstream in(tm().c_root() + "/" + dos_name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

// A field ends at a comma or a line end. Blanks around an unquoted value are dropped, while quotes
// protect both blanks and commas. In "ab"cd,e the field ends at its closing quote, cd is skipped
// up to the comma, and the next read gives e. A Ctrl-Z byte, 0x1A, counts as the end of the file
// even with more data behind it.
TEST_F(Files, ReadFieldTakesCommaAndLineSeparatedValues) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> fields;
  };
  const Case cases[] = {
      {"commas and line ends", "1, 2\r\n3\r\n", {"1", "2", "3"}},
      {"blanks around unquoted values", "  Yes  ,  No\r\n", {"Yes", "No"}},
      {"quotes keep commas and blanks", "\" a,b \",c\r\n", {" a,b ", "c"}},
      {"text after the closing quote is dropped", "\"ab\"cd,e\r\n", {"ab", "e"}},
      {"empty values between commas", "a,,b\r\n", {"a", "", "b"}},
      {"blank lines are skipped", "a\r\n\r\n\r\nb", {"a", "b"}},
      {"LF-only line ends", "x\ny\n", {"x", "y"}},
      {"Ctrl-Z ends the file", "p,q\r\n\x1Ar,s\r\n", {"p", "q"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put("FIELDS.TXT", c.text);
    pc::OpenFile(1, "FIELDS.TXT", 'I');
    for (const std::string& want : c.fields) EXPECT_EQ(pc::ReadField(1), want);
    // The end shows as soon as the last value is taken, before a read fails, so a loop can test
    // EndOfFile first.
    EXPECT_TRUE(pc::EndOfFile(1));
    EXPECT_EQ(trapped([] { pc::ReadField(1); }), err(pc::RtError::input_past_end));
    pc::CloseFile(1);
  }
}

// Fractions are rounded to the nearest integer, with halves going to the even neighbour: 2.5 gives
// 2 and 3.5 gives 4. Text that is no number reads as 0 without an error, and only
// LastFieldWasNumber tells it from a real zero.
TEST_F(Files, NumbersReadAsInputHashConvertsThem) {
  put("NUMS.TXT", "7,-3, 2.5 ,3.5,abc,1E2\r\n3.4\r\n40000\r\n");
  pc::OpenFile(2, "NUMS.TXT", 'I');
  EXPECT_EQ(pc::ReadInteger(2), 7);
  EXPECT_TRUE(pc::LastFieldWasNumber(2));
  EXPECT_EQ(pc::ReadInteger(2), -3);
  EXPECT_EQ(pc::ReadInteger(2), 2);  // halves to even
  EXPECT_EQ(pc::ReadInteger(2), 4);
  EXPECT_EQ(pc::ReadInteger(2), 0);
  EXPECT_FALSE(pc::LastFieldWasNumber(2));
  EXPECT_EQ(pc::ReadInteger(2), 100);
  // The count goes up when the value that ends a line is read, so it is 1 after the sixth value
  // and 2 after 3.4.
  EXPECT_EQ(pc::LineNumber(2), 1);
  EXPECT_FLOAT_EQ(pc::ReadSingle(2), 3.4f);
  EXPECT_EQ(pc::LineNumber(2), 2);
  // 40000 does not fit a 16-bit integer, whose largest value is 32767.
  EXPECT_EQ(trapped([] { pc::ReadInteger(2); }), err(pc::RtError::overflow));
}

TEST_F(Files, LinesAndValuesMix) {
  // A value read up to its line end leaves the next line whole for ReadLine.
  put("CONTROL.FIL", "Site text\r\n1, 0\r\n15 \r\nDefault\r\nlast line");
  // Both the file name and the mode letter are accepted in lower case.
  pc::OpenFile(1, "control.fil", 'i');
  EXPECT_EQ(pc::ReadLine(1), "Site text");
  EXPECT_EQ(pc::ReadInteger(1), 1);
  EXPECT_EQ(pc::ReadInteger(1), 0);
  // The blank and the line end after 15 are consumed together with the value. If they stayed
  // behind, the next ReadLine would return an empty rest instead of "Default".
  EXPECT_EQ(pc::ReadInteger(1), 15);
  EXPECT_EQ(pc::ReadLine(1), "Default");
  EXPECT_EQ(pc::LineNumber(1), 4);
  EXPECT_FALSE(pc::EndOfFile(1));
  // The last line has no line end and is still returned whole.
  EXPECT_EQ(pc::ReadLine(1), "last line");
  EXPECT_TRUE(pc::EndOfFile(1));
  EXPECT_EQ(trapped([] { pc::ReadLine(1); }), err(pc::RtError::input_past_end));
}

// Record n starts at byte (n - 1) times the record length. With length 4 and ten bytes of data,
// record 3 starts at byte 8 and gets I, J and two NULs. Reading beyond the data is not an error;
// it gives NULs and sets the end-of-file state, which the next full record clears again, as the
// order of the cases shows.
TEST_F(Files, ReadRecordPadsAndReadsPastTheEndAsNuls) {
  put("REC.BIN", "ABCDEFGHIJ");
  pc::OpenFile(4, "REC.BIN", 'R', 4);
  struct Case {
    int record;
    std::string bytes;
    bool eof;
  };
  const Case cases[] = {
      {1, "ABCD", false},
      {3, std::string("IJ\0\0", 4), true},
      {2, "EFGH", false},
      {9, std::string(4, '\0'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    EXPECT_EQ(pc::ReadRecord(4, c.record), c.bytes);
    EXPECT_EQ(pc::EndOfFile(4), c.eof);
  }
  EXPECT_EQ(trapped([] { pc::ReadRecord(4, 0); }), err(pc::RtError::bad_record_number));
  EXPECT_EQ(trapped([] { pc::ReadRecord(4, -5); }), err(pc::RtError::bad_record_number));
  // Record numbers start at 1, and 16,777,216, which is 2 to the power 24, is already too large.
  EXPECT_EQ(trapped([] { pc::ReadRecord(4, 16'777'216); }), err(pc::RtError::bad_record_number));
  pc::CloseFile(4);
  // A whole picture file as one record, longer than 16 bits can count.
  pc::OpenFile(4, "REC.BIN", 'R', 100000);
  const std::string whole = pc::ReadRecord(4, 1);
  EXPECT_EQ(whole.size(), 100000u);
  EXPECT_EQ(whole.substr(0, 11), std::string("ABCDEFGHIJ\0", 11));
}

// Two separate conflicts give the same error: a number that is already in use, and a file that is
// open under another number when either open could write to it. File names are compared without
// regard to case.
TEST_F(Files, AFileOpenedTwice) {
  put("ONE.TXT", "kept\r\n");
  pc::OpenFile(1, "ONE.TXT", 'I');
  EXPECT_EQ(trapped([] { pc::OpenFile(1, "TWO.TXT", 'O'); }), err(pc::RtError::file_already_open));
  // For output under another number: refused before anything is truncated.
  EXPECT_EQ(trapped([] { pc::OpenFile(2, "ONE.TXT", 'O'); }), err(pc::RtError::file_already_open));
  EXPECT_EQ(trapped([] { pc::OpenFile(3, "one.txt", 'R', 2); }),
            err(pc::RtError::file_already_open));
  EXPECT_EQ(contents("ONE.TXT"), "kept\r\n");
  // Reading it twice is allowed.
  pc::OpenFile(2, "ONE.TXT", 'I');
  // Each number keeps its own position, so both readers get the first line.
  EXPECT_EQ(pc::ReadLine(2), "kept");
  EXPECT_EQ(pc::ReadLine(1), "kept");
}

// Numbers 5 and 6 stay open, one for output and one for input, to serve the cases that use a file
// in the wrong direction. Valid numbers run from 1 to 15. Number 7 is used by many failing opens
// in a row, which works only if a failed open leaves its number free.
TEST_F(Files, ErrorsOfNumbersNamesAndModes) {
  put("IN.TXT", "x\r\n");
  pc::OpenFile(5, "OUT.TXT", 'O');
  pc::OpenFile(6, "IN.TXT", 'I');
  struct Case {
    const char* name;
    std::function<void()> call;
    pc::RtError error;
  };
  const Case cases[] = {
      {"number 0", [] { pc::OpenFile(0, "A.TXT", 'O'); }, pc::RtError::bad_file_number},
      {"number 16", [] { pc::OpenFile(16, "A.TXT", 'O'); }, pc::RtError::bad_file_number},
      {"read unopened", [] { pc::ReadLine(7); }, pc::RtError::bad_file_number},
      {"write unopened", [] { pc::WriteFileLine(9, "x"); }, pc::RtError::bad_file_number},
      {"unknown mode", [] { pc::OpenFile(7, "A.TXT", 'A'); }, pc::RtError::bad_file_mode},
      {"read from output", [] { pc::ReadLine(5); }, pc::RtError::bad_file_mode},
      {"write to input", [] { pc::WriteFileLine(6, "x"); }, pc::RtError::bad_file_mode},
      {"record from input", [] { pc::ReadRecord(6, 1); }, pc::RtError::bad_file_mode},
      {"missing input", [] { pc::OpenFile(7, "NOFILE.TXT", 'I'); }, pc::RtError::file_not_found},
      {"missing folder", [] { pc::OpenFile(7, "NODIR\\A.TXT", 'O'); }, pc::RtError::path_not_found},
      {"bad name", [] { pc::OpenFile(7, "TOOLONGNAME.TXT", 'O'); }, pc::RtError::bad_file_name},
      {"record length 0", [] { pc::OpenFile(7, "R.BIN", 'R', 0); },
       pc::RtError::illegal_function_call},
      {"no diskette in A:", [] { pc::OpenFile(7, "A:X.TXT", 'I'); }, pc::RtError::disk_not_ready},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trapped(c.call), err(c.error));
  }
  pc::CloseFile(7);  // not open: no error
  EXPECT_EQ(trapped([] { pc::CloseFile(16); }), err(pc::RtError::bad_file_number));
}

// A reader that finds a file gone (deleted between a search and the open) must not leave an
// empty one in its place, nor hang on a FIFO put where the file was.
TEST_F(Files, OpenExistingCreatesNothingAndOpensOnlyRegularFiles) {
  EXPECT_EQ(trapped([] { pc::OpenExisting(1, "GONE.ID", 94); }), err(pc::RtError::file_not_found));
  EXPECT_FALSE(std::filesystem::exists(tm().c_root() + "/GONE.ID"));
  // Opening a FIFO for reading normally blocks until a writer appears, so a plain open would hang
  // the test here.
  ASSERT_EQ(::mkfifo((tm().c_root() + "/PIPE.ID").c_str(), 0600), 0);
  EXPECT_EQ(trapped([] { pc::OpenExisting(1, "PIPE.ID", 94); }), err(pc::RtError::file_not_found));
  put("HERE.ID", "abc");
  pc::OpenExisting(1, "HERE.ID", 3);
  EXPECT_EQ(pc::ReadRecord(1, 1), "abc");
}

// The old file stays whole until the new one is closed, keeps its permissions, and nothing but
// the file itself is left in the folder. (A full disk: the fault tests.)
TEST_F(Files, OpenReplacementReplacesTheFileWholeAtTheClose) {
  // Mode 0640 is set explicitly so that a replacement created with default permissions would be
  // noticed.
  put("EXEC.BAT", "OLD\r\n");
  ::chmod((tm().c_root() + "/EXEC.BAT").c_str(), 0640);
  pc::OpenReplacement(8, "EXEC.BAT");
  pc::WriteFileLine(8, "NEW");
  // Until the close, a reader of the name still finds the old content, although a line has already
  // been written.
  EXPECT_EQ(contents("EXEC.BAT"), "OLD\r\n");
  pc::CloseFile(8);
  EXPECT_EQ(contents("EXEC.BAT"), "NEW\r\n");
  struct stat st {};
  ASSERT_EQ(::stat((tm().c_root() + "/EXEC.BAT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // Listing the folder shows that no working file was left beside the finished one.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(tm().c_root()))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"EXEC.BAT"});
}

TEST_F(Files, WriteFileLineEndsLinesWithCrLf) {
  pc::OpenFile(3, "EXEC.BAT", 'O');
  pc::WriteFileLine(3, "LEDGER");
  pc::WriteFileLine(3, "");
  pc::WriteFileLine(3, "START");
  pc::CloseFile(3);
  EXPECT_EQ(contents("EXEC.BAT"), "LEDGER\r\n\r\nSTART\r\n");
  // Output replaces what was there.
  pc::OpenFile(3, "EXEC.BAT", 'O');
  // Opening for output already empties the file, so closing it with nothing written leaves it at
  // zero length.
  pc::CloseAllFiles();
  EXPECT_EQ(contents("EXEC.BAT"), "");
}

TEST_F(Files, ChangeDirectoryMovesWhereFilesAreFound) {
  std::filesystem::create_directory(tm().c_root() + "/LEDGER");
  tm().write_file(tm().c_root() + "/LEDGER/L.TXT", "inside\r\n");
  pc::ChangeDirectory("LEDGER");
  pc::OpenFile(1, "L.TXT", 'I');
  EXPECT_EQ(pc::ReadLine(1), "inside");
  EXPECT_EQ(trapped([] { pc::ChangeDirectory("NOWHERE"); }), err(pc::RtError::path_not_found));
  pc::ChangeDirectory("\\");
  // The name resolved while LEDGER was current, and after the return to the root it no longer
  // does.
  EXPECT_EQ(trapped([] { pc::OpenFile(2, "L.TXT", 'I'); }), err(pc::RtError::file_not_found));
}

// The date comes from the machine's configuration and not from the host clock, so the expected
// text is fixed, with month and day padded to two digits. Variable names are found in either case,
// and an unknown one gives an empty string instead of an error.
TEST_F(Files, EnvironmentAndDate) {
  machine::Config cfg = machine::Config::defaults();
  cfg.year = 1991;
  cfg.month = 3;
  cfg.day = 5;
  boot(cfg);
  EXPECT_EQ(pc::CurrentDate(), "03-05-1991");
  EXPECT_EQ(pc::GetEnvironment("COMSPEC"), cfg.comspec);
  EXPECT_EQ(pc::GetEnvironment("comspec"), cfg.comspec);
  EXPECT_EQ(pc::GetEnvironment("NOSUCHNAME"), "");
}

}  // namespace
