// The printer map: --printer's values, the site's printer file and when it is trusted.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "printing/printers.h"
#include "testsupport/tempdir.h"

namespace {

namespace fs = std::filesystem;
using printing::Format;
using printing::Port;
using printing::SinkKind;

// Checks how text becomes a map from printer ports to targets, from a single port name through one
// PORT=TARGET mapping to a whole site file. The later tests cover the conditions under which that
// file is read at all, since a target may be a command that runs as the user. The parsers report
// failure through their result and explain it in an error string, whose exact wording is part of
// what is tested.
TEST(PrinterPorts, NamesAsDosKnowsThem) {
  struct Case {
    const char* name;
    std::optional<Port> port;
  };
  // Case does not matter and one trailing colon is optional, but two are an error. PRN is another
  // name for LPT1.
  const Case cases[] = {{"LPT1", Port::lpt1},   {"lpt2:", Port::lpt2},    {"Lpt3:", Port::lpt3},
                        {"PRN", Port::lpt1},    {"prn:", Port::lpt1},     {"LPT4", std::nullopt},
                        {"COM1", std::nullopt}, {"LPT1::", std::nullopt}, {"", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(printing::parse_port(c.name), c.port) << c.name;
}

// A relative folder is joined to the base, and ".." is resolved: "/srv/p/../q/" becomes "/srv/q/".
// The first '=' divides port from target, so the one in 'a=b' stays in the command. A leading "./"
// keeps a folder called "pdf:odd" from being read as the pdf format.
TEST(PrinterMappings, EachKindOfTarget) {
  struct Case {
    const char* text;
    Port port;
    SinkKind kind;
    Format format;
    const char* where;
  };
  // clang-format off
  const Case cases[] = {
      {"LPT1:=cups:Office",           Port::lpt1, SinkKind::cups,    Format::raw,  "Office"},
      {"prn = pdf:cups:Office",       Port::lpt1, SinkKind::cups,    Format::pdf,  "Office"},
      {"LPT2:=prints/",               Port::lpt2, SinkKind::folder,  Format::raw,  "/base/prints/"},
      {"LPT2:=text:/srv/p/../q/",     Port::lpt2, SinkKind::folder,  Format::text, "/srv/q/"},
      {"LPT3:=|lpr -P x",             Port::lpt3, SinkKind::command, Format::raw,  "lpr -P x"},
      {"LPT3:=pdf:| mail -s 'a=b' x", Port::lpt3, SinkKind::command, Format::pdf,  "mail -s 'a=b' x"},
      {"LPT1:=./pdf:odd/",            Port::lpt1, SinkKind::folder,  Format::raw,  "/base/pdf:odd/"},
  };
  // clang-format on
  for (const Case& c : cases) {
    std::string error;
    const auto m = printing::parse_mapping(c.text, "/base", error);
    // There are two levels here: no mapping means the text was wrong, while a mapping without a
    // target means the port has no printer.
    ASSERT_TRUE(m && m->target) << c.text << ": " << error;
    EXPECT_EQ(m->port, c.port) << c.text;
    EXPECT_EQ(m->target->kind, c.kind) << c.text;
    EXPECT_EQ(m->target->format, c.format) << c.text;
    EXPECT_EQ(m->target->where, c.where) << c.text;
    // The base is now "/", yet the targets must compare equal, so mapping_text has to write
    // folders as absolute paths. The odd folder comes back as "/base/pdf:odd/", whose leading
    // slash again hides the format prefix.
    EXPECT_EQ(
        printing::parse_mapping(printing::mapping_text(m->port, m->target), "/", error)->target,
        m->target)
        << "the text form reads back: " << printing::mapping_text(m->port, m->target);
  }
  std::string error;
  const auto none = printing::parse_mapping("LPT2:=", "/", error);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->target) << "an empty target takes the printer away";
}

// Messages about the target quote the entire mapping and then add a colon, which is why
// "LPT1:=cups:" is followed by two.
TEST(PrinterMappings, ErrorsSayWhatIsWrong) {
  struct Case {
    const char* text;
    const char* error;
  };
  // clang-format off
  const Case cases[] = {
      {"LPT1:cups:x",     "PORT=TARGET, not 'LPT1:cups:x'"},
      {"LPT4:=cups:x",    "'LPT4:' is no printer port (LPT1:, LPT2:, LPT3: or PRN)"},
      {"LPT1:=|",         "LPT1:=|: no command after '|'"},
      {"LPT1:=cups:",     "LPT1:=cups:: a CUPS queue's name, without blanks, '/', '\\' or '#'"},
      {"LPT1:=cups:a b",  "LPT1:=cups:a b: a CUPS queue's name, without blanks, '/', '\\' or '#'"},
      {"LPT1:=prints",    "LPT1:=prints: the target is cups:QUEUE, a folder ending in '/' or '|COMMAND'"},
  };
  // clang-format on
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(printing::parse_mapping(c.text, "/", error)) << c.text;
    EXPECT_EQ(error, c.error);
  }
}

TEST(PrinterSiteFile, LinesCommentsAndTheLastWord) {
  printing::PrinterMap map;
  std::string error;
  // The sample mixes a CR LF ending, a blank line, a comment, and blanks around the port and the
  // target. LPT1 appears twice and the later line wins, so its target is Office and not Old.
  ASSERT_TRUE(printing::parse_site_file(
      "# the office\r\n\nLPT1:=cups:Old\n  LPT1: = pdf:cups:Office  \nLPT2:=out/\n", "/site", map,
      error))
      << error;
  ASSERT_NE(map.find(Port::lpt1), nullptr);
  EXPECT_EQ(map.find(Port::lpt1)->where, "Office");
  EXPECT_EQ(map.find(Port::lpt2)->where, "/site/out/");
  EXPECT_EQ(map.find(Port::lpt3), nullptr);
  EXPECT_FALSE(printing::parse_site_file("LPT1:=cups:x\nLPT9:=cups:y\n", "/", map, error));
  // Lines are counted from 1, and the message names the first one that cannot be read.
  EXPECT_EQ(error, "line 2: 'LPT9:' is no printer port (LPT1:, LPT2:, LPT3: or PRN)");
}

class PrinterSiteTrust : public ::testing::Test {
 protected:
  // The mode is set after writing because the umask limits the mode of a new file: with a umask of
  // 022, a requested 0664 would be created as 0644 and the group-write case would test nothing.
  void write(const std::string& text, mode_t mode) {
    const std::string path = site_.file("printers.conf");
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
  }
  bool read(std::string& error) {
    // The map is emptied first, so an entry found afterwards must come from this read and not from
    // an earlier one.
    map_ = {};
    return printing::read_site_file(site_.path(), map_, error);
  }
  testsupport::TempDir site_{"pcsuite-site"};
  printing::PrinterMap map_;
};

TEST_F(PrinterSiteTrust, AFileOfTheUsersOwnIsRead) {
  std::string error;
  // A site without a printer file is normal: the read succeeds and leaves the map empty.
  EXPECT_TRUE(read(error)) << "no file, no printers: " << error;
  write("LPT1:=|cat >/dev/null\n", 0644);
  ASSERT_TRUE(read(error)) << error;
  ASSERT_NE(map_.find(Port::lpt1), nullptr);
  EXPECT_EQ(map_.find(Port::lpt1)->kind, SinkKind::command);
}

TEST_F(PrinterSiteTrust, OneOthersMayChangeIsNot) {
  std::string error;
  // 0664 lets the group write and 0646 lets everyone else; either is enough to refuse the file. A
  // refused file must also leave no entry behind in the map.
  write("LPT1:=|cat\n", 0664);
  EXPECT_FALSE(read(error));
  EXPECT_EQ(error, site_.file("printers.conf") +
                       ": others may change the commands it runs; not read (chmod go-w)");
  write("LPT1:=|cat\n", 0646);
  EXPECT_FALSE(read(error));
  EXPECT_EQ(map_.find(Port::lpt1), nullptr);
}

TEST_F(PrinterSiteTrust, NeitherALinkNorAnythingButAFile) {
  testsupport::TempDir elsewhere("pcsuite-elsewhere");
  // The file behind the link is the user's own with mode 0644, so it would pass the other checks.
  // The link alone is the reason for the refusal.
  const std::string real = elsewhere.file("mine.conf");
  std::ofstream(real) << "LPT1:=|cat\n";
  ::chmod(real.c_str(), 0644);
  fs::create_symlink(real, site_.file("printers.conf"));
  std::string error;
  EXPECT_FALSE(read(error));
  EXPECT_EQ(error, site_.file("printers.conf") + ": a symbolic link, not read");
  fs::remove(site_.file("printers.conf"));
  // Opening a FIFO for reading normally waits until someone opens it for writing, so a reader that
  // did not guard against this would hang here instead of failing.
  ASSERT_EQ(::mkfifo(site_.file("printers.conf").c_str(), 0644), 0);
  EXPECT_FALSE(read(error)) << "a FIFO neither blocks the start nor counts as a file";
  EXPECT_EQ(error, site_.file("printers.conf") + ": not a regular file");
}

TEST_F(PrinterSiteTrust, OnlyTheUserRootOrTheSitesOwnerMayOwnIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  std::string error;
  write("LPT1:=|cat\n", 0644);
  const std::string path = site_.file("printers.conf");
  // 4242 stands for a user who is neither root nor, at this point, the owner of the site folder.
  // The mode remains 0644, so ownership is the sole reason to refuse.
  ASSERT_EQ(::chown(path.c_str(), 4242, 4242), 0);
  EXPECT_FALSE(read(error)) << "another user's file, in root's site";
  EXPECT_EQ(error, path +
                       ": owned by user 4242, who is not you, root or the site folder's owner; "
                       "not read");
  // The file is unchanged; giving the folder to the same user is what makes its owner acceptable.
  ASSERT_EQ(::chown(site_.path().c_str(), 4242, 4242), 0);
  EXPECT_TRUE(read(error)) << "the site's owner set it up: " << error;
}

}  // namespace
