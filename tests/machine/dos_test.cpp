#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "machine/dos.h"
#include "machine/machine.h"
#include "machine/memory.h"
#include "testsupport/files.h"
#include "testsupport/tempdir.h"
#include "testsupport/testmachine.h"

using machine::DosError;
using machine::Machine;
using testsupport::TestMachine;
namespace fa = machine::findarea;

namespace {

// The name is read up to its NUL, so the area must hold a terminated name: call this only after a
// successful find.
std::string area_name(const std::vector<uint8_t>& a) {
  return std::string(reinterpret_cast<const char*>(a.data() + fa::kName));
}

// Every name a search yields, in order.
std::vector<std::string> search(Machine& m, std::string_view path, uint8_t attr,
                                DosError* first = nullptr) {
  std::vector<std::string> names;
  std::vector<uint8_t> area(fa::kSize, 0);
  DosError e = m.dos().find_first(path, attr, area);
  if (first != nullptr) *first = e;
  while (e == DosError::none) {
    names.push_back(area_name(area));
    e = m.dos().find_next(area);
  }
  return names;
}

// The path is relative to C:'s root, with host slashes and host case. Callers rely on write_file
// making missing parent folders, as for "sub/INNER.ID".
void touch_file(TestMachine& tm, const std::string& rel, std::string_view bytes = "x") {
  tm.write_file(tm.c_root() + "/" + rel, bytes);
}

}  // namespace

TEST(DosFiles, SearchNamesCaseAndVisibility) {
  TestMachine tm;
  for (const char* n :
       {"b.id", "A.ID", "Long-Name.id", "c.idx", "NOEXT", "two.dots.id", "z", "sub/INNER.ID"})
    touch_file(tm, n);
  std::filesystem::create_directory(tm.c_root() + "/Mods");
  Machine& m = tm.m();
  struct Case {
    const char* path;
    uint8_t attr;
    std::vector<std::string> names;
  };
  // The expected lists are in alphabetical order and compared in that order. Long-Name.id (nine
  // letters before the dot) and two.dots.id do not fit the 8.3 form and never appear. "*" without
  // a dot matches only names that have no extension, while "*.*" matches those too. Attribute 0x10
  // adds folders to the files, and 0x00 still finds an ordinary file. A ".." above the root stays
  // at the root.
  const Case cases[] = {
      {"*.ID", 0x20, {"A.ID", "B.ID"}},
      {"*.*", 0x20, {"A.ID", "B.ID", "C.IDX", "NOEXT", "Z"}},
      {"*.*", 0x10, {"A.ID", "B.ID", "C.IDX", "MODS", "NOEXT", "SUB", "Z"}},
      {"*", 0x20, {"NOEXT", "Z"}},
      {"?", 0x20, {"Z"}},
      {"a.id", 0x00, {"A.ID"}},
      {"SUB\\*.ID", 0x20, {"INNER.ID"}},
      {"C:/sub/inner.id", 0x20, {"INNER.ID"}},
      {"\\SUB\\..\\..\\B.ID", 0x20, {"B.ID"}},
  };
  for (const auto& c : cases) EXPECT_EQ(search(m, c.path, c.attr), c.names) << c.path;
}

// Lookups go through a listing of the folder kept between calls: it must answer as a fresh
// read would right after any change, whether the folder's times were settled when the
// listing was taken or the change falls in the same timestamp tick as the one before.
// A host file that DOS would take for a device is never a file of the drive: no search shows it,
// no path opens it or goes through it, no program is started from it.
TEST(DosFiles, DeviceNamesAreNoFilesOfTheDrive) {
  TestMachine tm;
  for (const char* n : {"nul", "CON.TXT", "Lpt1", "prn.dat", "aux.exe", "NOTES.TXT", "NULL"})
    touch_file(tm, n);
  std::filesystem::create_directory(tm.c_root() + "/COM1");
  touch_file(tm, "COM1/INSIDE.TXT");
  Machine& m = tm.m();
  EXPECT_EQ(search(m, "*.*", 0x10), (std::vector<std::string>{"NOTES.TXT", "NULL"}));
  EXPECT_TRUE(search(m, "NUL", 0x20).empty());
  std::string host;
  EXPECT_EQ(m.dos().resolve("NUL", host, true), DosError::file_not_found);
  EXPECT_EQ(m.dos().resolve("con.txt", host, false), DosError::access_denied);
  EXPECT_EQ(m.dos().resolve("COM1\\INSIDE.TXT", host, true), DosError::path_not_found);
  EXPECT_EQ(m.dos().change_directory("COM1"), DosError::path_not_found);
  EXPECT_EQ(m.dos().find_program("AUX"), "");
  EXPECT_EQ(m.dos().resolve("NOTES.TXT", host, true), DosError::none);
}

TEST(DosFiles, LookupsSeeEveryChangeAtOnce) {
  TestMachine tm;
  for (int i = 0; i < 50; ++i) touch_file(tm, "other" + std::to_string(i) + ".dat");
  Machine& m = tm.m();
  const std::string c = tm.c_root();
  auto host_of = [&](const char* dos) {
    std::string host;
    return m.dos().resolve(dos, host, true) == DosError::none ? host.substr(c.size() + 1)
                                                              : std::string("-");
  };
  namespace fs = std::filesystem;
  struct Step {
    const char* what;
    std::function<void()> change;
    const char* dos;
    const char* host;                 // "-": not found
    std::vector<std::string> search;  // of "N*.*"
  };
  // clang-format off
  const Step steps[] = {
      {"add", [&] { touch_file(tm, "new.txt"); }, "NEW.TXT", "new.txt", {"NEW.TXT"}},
      {"case variant", [&] { touch_file(tm, "New.txt"); }, "NEW.TXT", "New.txt", {"NEW.TXT"}},
      {"remove", [&] { fs::remove(c + "/New.txt"); }, "NEW.TXT", "new.txt", {"NEW.TXT"}},
      {"rename", [&] { fs::rename(c + "/new.txt", c + "/next.txt"); }, "NEW.TXT", "-", {"NEXT.TXT"}},
      {"remove last", [&] { fs::remove(c + "/next.txt"); }, "NEXT.TXT", "-", {}},
  };
  // clang-format on
  for (bool settled : {true, false}) {
    for (const Step& st : steps) {
      SCOPED_TRACE(std::string(st.what) + (settled ? ", settled" : ", same tick"));
      if (settled) std::this_thread::sleep_for(std::chrono::milliseconds(60));
      host_of("ABSENT.TXT");  // the listing as it is before the change
      st.change();
      EXPECT_EQ(host_of(st.dos), st.host);
      EXPECT_EQ(search(m, "N*.*", 0x20), st.search);
    }
  }
  for (int round = 0; round < 200; ++round) {
    touch_file(tm, "burst.txt");
    ASSERT_EQ(host_of("BURST.TXT"), "burst.txt") << round;
    fs::remove(c + "/burst.txt");
    ASSERT_EQ(host_of("BURST.TXT"), "-") << round;
  }
}

// Folder listings kept by the user's machines: in a folder of the user's own beside the
// machine folders, under a run-time folder of the test's, given back as it was at the end.
class FolderListings : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* had = std::getenv("XDG_RUNTIME_DIR")) before_ = had;
    ::setenv("XDG_RUNTIME_DIR", parent_.path().c_str(), 1);
  }
  void TearDown() override {
    if (before_) ::setenv("XDG_RUNTIME_DIR", before_->c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
  }
  // A machine with C: on site, its listings settled: older than any timestamp step.
  std::unique_ptr<Machine> boot() {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    auto cfg = machine::Config::defaults();
    cfg.drives[2].root = site_.path();
    std::string error;
    auto m = Machine::boot(cfg, error);
    EXPECT_TRUE(m) << error;
    return m;
  }
  std::string host_of(Machine& m, const char* dos) {
    std::string host;
    return m.dos().resolve(dos, host, true) == DosError::none ? host : std::string("-");
  }
  std::string names_folder() const {
    return parent_.path() + "/pcsuite-names-" + std::to_string(::geteuid());
  }
  // The file that holds the listing of folder.
  std::string listing_of(const std::string& folder) const {
    struct stat sb {};
    ::stat(folder.c_str(), &sb);
    return names_folder() + "/names-" + std::to_string(sb.st_dev) + "-" + std::to_string(sb.st_ino);
  }

  static void make_file(const std::string& path) { std::ofstream out(path); }

  testsupport::TempDir parent_{"pcsuite-run"};
  testsupport::TempDir site_{"pcsuite-site"};
  std::optional<std::string> before_;
};

// A listing outlasts its machine, so a later boot need not read a large folder again, and
// the next machine still sees a file added in between.
TEST_F(FolderListings, OutlastTheMachineAndStillSeeEveryChange) {
  for (int i = 0; i < 50; ++i) make_file(site_.file("other" + std::to_string(i) + ".dat"));
  {
    auto m = boot();
    EXPECT_EQ(host_of(*m, "LATE.TXT"), "-");
  }
  struct stat sb {};
  ASSERT_EQ(::stat(names_folder().c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0700u);
  EXPECT_TRUE(std::filesystem::exists(listing_of(site_.path())));
  make_file(site_.file("late.txt"));
  auto m = boot();
  EXPECT_EQ(host_of(*m, "LATE.TXT"), site_.file("late.txt"));
  EXPECT_EQ(search(*m, "O*.DAT", 0x20).size(), 50u);
}

// The folder of listings is used only while it is the user's alone; else each machine keeps
// its listings to itself.
TEST_F(FolderListings, AFolderOfListingsOpenToOthersIsNotUsed) {
  ASSERT_EQ(::mkdir(names_folder().c_str(), 0755), 0);
  make_file(site_.file("a.txt"));
  auto m = boot();
  EXPECT_EQ(host_of(*m, "A.TXT"), site_.file("a.txt"));
  EXPECT_FALSE(std::filesystem::exists(listing_of(site_.path())));
}

// A listing's file altered to name an entry outside its folder never leads DOS out of it.
TEST_F(FolderListings, ANameLeavingTheFolderIsNeverFollowed) {
  make_file(site_.file("ab.txt"));
  make_file(parent_.file("x"));
  {
    auto m = boot();
    EXPECT_EQ(search(*m, "*.*", 0x20), (std::vector<std::string>{"AB.TXT"}));
  }
  const std::string file = listing_of(site_.path());
  std::string bytes = testsupport::file_text(file);
  const size_t at = bytes.find(std::string("ab.txt\0", 7));
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, 6, std::string("../x\0\0", 6));
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  auto m = boot();
  EXPECT_EQ(search(*m, "*.*", 0x20), std::vector<std::string>{});
  EXPECT_EQ(host_of(*m, "AB.TXT"), "-");
}

// However many folders a user's machines look into, 16 listings are kept at the most.
TEST_F(FolderListings, TheOldestGoBeyondSixteen) {
  for (int i = 0; i < 20; ++i)
    std::filesystem::create_directory(site_.file("dir" + std::to_string(i)));
  auto m = boot();
  for (int i = 0; i < 20; ++i) {
    host_of(*m, ("DIR" + std::to_string(i) + "\\ABSENT").c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // each a later time
  }
  size_t kept = 0;
  for (const auto& e : std::filesystem::directory_iterator(names_folder())) {
    (void)e;
    ++kept;
  }
  EXPECT_EQ(kept, 16u);
  EXPECT_TRUE(std::filesystem::exists(listing_of(site_.file("dir19"))));
  EXPECT_FALSE(std::filesystem::exists(listing_of(site_.file("dir0"))));
}

TEST(DosFiles, SearchErrors) {
  auto cfg = machine::Config::defaults();
  cfg.drives[1].present = true;  // B: present, no diskette either
  TestMachine tm(cfg);
  touch_file(tm, "ONE.TXT");
  Machine& m = tm.m();
  struct Case {
    std::string path;
    DosError error;
  };
  const Case cases[] = {
      {"*.ID", DosError::file_not_found},
      {"NOPE\\*.*", DosError::path_not_found},
      {"ONE.TXT\\*.*", DosError::path_not_found},
      {"A:*.*", DosError::not_ready},
      {"B:\\X.TXT", DosError::not_ready},
      {"D:*.*", DosError::invalid_drive},
      {std::string("ONE.TXT\0junk", 12), DosError::none},  // the path ends at its NUL
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> area(fa::kSize, 0);
    EXPECT_EQ(m.dos().find_first(c.path, 0x20, area), c.error) << c.path;
  }
  std::vector<uint8_t> area(fa::kSize, 0);
  ASSERT_EQ(m.dos().find_first("ONE.TXT", 0x20, area), DosError::none);
  EXPECT_EQ(m.dos().find_next(area), DosError::no_more_files);
  EXPECT_EQ(m.dos().find_next(area), DosError::no_more_files);
  std::vector<uint8_t> junk(fa::kSize, 0xFF);
  EXPECT_EQ(m.dos().find_next(junk), DosError::no_more_files);
}

// Each machine keeps its own searches: many on one neither end nor answer another's.
TEST(DosFiles, SearchesBelongToTheirMachine) {
  TestMachine a, b;
  touch_file(a, "ONE.ID");
  touch_file(a, "TWO.ID");
  touch_file(b, "X.ID");
  std::vector<uint8_t> kept(fa::kSize, 0);
  ASSERT_EQ(a.m().dos().find_first("*.ID", 0x20, kept), DosError::none);
  const std::string first = area_name(kept);
  for (int i = 0; i < 100; ++i) {  // more than any table of searches holds
    std::vector<uint8_t> area(fa::kSize, 0);
    ASSERT_EQ(b.m().dos().find_first("*.ID", 0x20, area), DosError::none);
  }
  std::vector<uint8_t> copy = kept;
  EXPECT_EQ(b.m().dos().find_next(copy), DosError::no_more_files);  // not b's search
  ASSERT_EQ(a.m().dos().find_next(kept), DosError::none);
  EXPECT_NE(area_name(kept), first);
  EXPECT_EQ(a.m().dos().find_next(kept), DosError::no_more_files);
}

TEST(DosFiles, FindAreaFields) {
  TestMachine tm;
  const std::string host = tm.c_root() + "/report.dat";
  tm.write_file(host, std::string(70000, 'r'));
  std::tm lt{};
  lt.tm_year = 1991 - 1900;
  lt.tm_mon = 6;  // July
  lt.tm_mday = 14;
  lt.tm_hour = 13;
  lt.tm_min = 45;
  lt.tm_sec = 31;
  lt.tm_isdst = -1;
  const std::time_t t = std::mktime(&lt);
  timespec ts[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, host.c_str(), ts, 0), 0);

  std::vector<uint8_t> area(fa::kSize, 0xEE);
  ASSERT_EQ(tm.m().dos().find_first("REPORT.DAT", 0x20, area), DosError::none);
  EXPECT_EQ(area[fa::kAttr] & 0x10, 0);
  const uint16_t time = static_cast<uint16_t>(area[fa::kTime] | (area[fa::kTime + 1] << 8));
  const uint16_t date = static_cast<uint16_t>(area[fa::kDate] | (area[fa::kDate + 1] << 8));
  EXPECT_EQ(date, ((1991 - 1980) << 9) | (7 << 5) | 14);
  EXPECT_EQ(time, (13 << 11) | (45 << 5) | 15);
  EXPECT_EQ(area[fa::kSize32], 70000 & 0xFF);
  EXPECT_EQ(area[fa::kSize32 + 1], (70000 >> 8) & 0xFF);
  EXPECT_EQ(area[fa::kSize32 + 2], 1);
  EXPECT_EQ(area[fa::kSize32 + 3], 0);
  EXPECT_EQ(area_name(area), "REPORT.DAT");
  for (size_t i = fa::kName + 10; i < fa::kSize; ++i) EXPECT_EQ(area[i], 0) << i;

  // The time written through DOS comes back through a search.
  const uint16_t d2 = static_cast<uint16_t>((8 << 9) | (2 << 5) | 3);
  const uint16_t t2 = static_cast<uint16_t>((9 << 11) | (30 << 5));
  ASSERT_EQ(tm.m().dos().set_file_time("report.dat", d2, t2), DosError::none);
  ASSERT_EQ(tm.m().dos().find_first("REPORT.DAT", 0x20, area), DosError::none);
  EXPECT_EQ(area[fa::kDate] | (area[fa::kDate + 1] << 8), d2);
  EXPECT_EQ(area[fa::kTime] | (area[fa::kTime + 1] << 8), t2);
  EXPECT_EQ(tm.m().dos().set_file_time("MISSING.DAT", d2, t2), DosError::file_not_found);
}

TEST(DosFiles, ResolveStaysInsideTheDrive) {
  TestMachine tm;
  const std::string outside = tm.make_dir("outside");
  tm.write_file(outside + "/SECRET.TXT", "s");
  tm.write_file(tm.c_root() + "/Data/Inner.txt", "i");
  ASSERT_EQ(::symlink(outside.c_str(), (tm.c_root() + "/OUT").c_str()), 0);
  ASSERT_EQ(::symlink((outside + "/SECRET.TXT").c_str(), (tm.c_root() + "/LEAK.TXT").c_str()), 0);
  ASSERT_EQ(::symlink((tm.c_root() + "/Data").c_str(), (tm.c_root() + "/ALIAS").c_str()), 0);
  Machine& m = tm.m();
  struct Case {
    const char* path;
    bool must_exist;
    DosError error;
    const char* host;  // under C:'s root
  };
  const Case cases[] = {
      {"..\\..\\DATA\\INNER.TXT", true, DosError::none, "/Data/Inner.txt"},
      {"C:\\..\\data\\.\\inner.TXT", true, DosError::none, "/Data/Inner.txt"},
      {"/DATA/INNER.TXT", true, DosError::none, "/Data/Inner.txt"},
      {"ALIAS\\INNER.TXT", true, DosError::none, "/ALIAS/Inner.txt"},
      {"OUT\\SECRET.TXT", true, DosError::path_not_found, ""},
      {"LEAK.TXT", true, DosError::file_not_found, ""},
      {"LEAK.TXT", false, DosError::access_denied, ""},
      {"DATA\\NEW.TXT", false, DosError::none, "/Data/NEW.TXT"},
      {"data\\new.txt", false, DosError::none, "/Data/NEW.TXT"},
      {"NOPE\\NEW.TXT", false, DosError::path_not_found, ""},
      {"DATA\\NEW.TXT", true, DosError::file_not_found, ""},
      {"DATA\\INNER.TXT\\X", true, DosError::path_not_found, ""},
      {"Q:\\X", true, DosError::invalid_drive, ""},
      {"A:\\X", true, DosError::not_ready, ""},
  };
  for (const auto& c : cases) {
    std::string host;
    EXPECT_EQ(m.dos().resolve(c.path, host, c.must_exist), c.error) << c.path;
    if (c.error == DosError::none) {
      EXPECT_EQ(host, tm.c_root() + c.host) << c.path;
    }
  }
  EXPECT_EQ(search(m, "*.*", 0x10), (std::vector<std::string>{"ALIAS", "DATA"}));
}

TEST(DosFiles, CurrentDirectoryPerDrive) {
  auto cfg = machine::Config::defaults();
  TestMachine probe;  // only for a second folder
  const std::string d_root = probe.make_dir("d");
  cfg.drives[3] = {true, d_root};
  TestMachine tm(cfg);
  std::filesystem::create_directories(tm.c_root() + "/apps/Ledger");
  std::filesystem::create_directories(d_root + "/WORK");
  Machine& m = tm.m();
  std::string cwd = "junk";
  ASSERT_EQ(m.dos().current_directory(0, cwd), DosError::none);
  EXPECT_EQ(cwd, "");
  EXPECT_EQ(m.dos().change_directory("apps\\ledger"), DosError::none);
  EXPECT_EQ(m.dos().change_directory("D:\\work"), DosError::none);
  EXPECT_EQ(m.dos().current_drive(), 2);  // another drive's directory changes without a switch
  ASSERT_EQ(m.dos().current_directory(0, cwd), DosError::none);
  EXPECT_EQ(cwd, "APPS\\LEDGER");
  ASSERT_EQ(m.dos().current_directory(4, cwd), DosError::none);
  EXPECT_EQ(cwd, "WORK");
  EXPECT_EQ(m.dos().change_directory(".."), DosError::none);
  ASSERT_EQ(m.dos().current_directory(3, cwd), DosError::none);
  EXPECT_EQ(cwd, "APPS");
  EXPECT_EQ(m.dos().change_directory("..\\..\\..\\.."), DosError::none);
  ASSERT_EQ(m.dos().current_directory(3, cwd), DosError::none);
  EXPECT_EQ(cwd, "");
  EXPECT_EQ(m.dos().change_directory("MISSING"), DosError::path_not_found);
  EXPECT_EQ(m.dos().change_directory("A:\\"), DosError::not_ready);
  EXPECT_EQ(m.dos().change_directory("E:\\"), DosError::invalid_drive);
  EXPECT_EQ(m.dos().current_directory(6, cwd), DosError::invalid_drive);

  // The directories are the machine's: another process sees them.
  std::string error;
  auto other = Machine::attach(m.directory(), error);
  ASSERT_TRUE(other) << error;
  m.dos().select_drive(3);
  EXPECT_EQ(other->dos().current_drive(), 3);
  ASSERT_EQ(other->dos().current_directory(0, cwd), DosError::none);
  EXPECT_EQ(cwd, "WORK");
  m.dos().select_drive(9);  // no such drive: ignored
  EXPECT_EQ(m.dos().current_drive(), 3);
}

TEST(DosDrives, KindsAndMedia) {
  auto cfg = machine::Config::defaults();
  TestMachine probe;
  cfg.drives[1] = {true, probe.make_dir("b")};  // B: with a diskette
  cfg.drives[4] = {true, probe.make_dir("e")};  // E: fixed, C: as usual
  TestMachine tm(cfg);
  Machine& m = tm.m();
  EXPECT_EQ(m.dos().drive_count(), 5);
  struct Case {
    int drive;  // 0 = A:
    bool exists, fixed;
    DosError data;
    uint8_t media;
  };
  const Case cases[] = {
      {0, true, false, DosError::not_ready, 0}, {1, true, false, DosError::none, 0xF0},
      {2, true, true, DosError::none, 0xF8},    {3, false, false, DosError::invalid_drive, 0},
      {4, true, true, DosError::none, 0xF8},    {25, false, false, DosError::invalid_drive, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(m.dos().drive_exists(c.drive), c.exists) << c.drive;
    EXPECT_EQ(m.dos().drive_fixed(c.drive), c.fixed) << c.drive;
    uint8_t media = 0;
    EXPECT_EQ(m.dos().drive_data(c.drive + 1, media), c.data) << c.drive;
    if (c.data == DosError::none) {
      EXPECT_EQ(media, c.media) << c.drive;
    }
  }
  uint8_t media = 0;
  EXPECT_EQ(m.dos().drive_data(0, media), DosError::none);  // current drive C:
  EXPECT_EQ(media, 0xF8);
  uint32_t free_b = 0, total = 0;
  EXPECT_EQ(m.dos().free_space(0, free_b, total), DosError::none);
  EXPECT_GT(total, 0u);
  EXPECT_LE(free_b, total);
  EXPECT_EQ(m.dos().free_space(1, free_b, total), DosError::not_ready);
  EXPECT_EQ(m.dos().free_space(4, free_b, total), DosError::invalid_drive);
}

TEST(DosPrograms, FindProgramOrder) {
  auto cfg = machine::Config::defaults();
  TestMachine probe;
  const std::string bin1 = probe.make_dir("bin1");
  const std::string bin2 = probe.make_dir("bin2");
  cfg.program_path = {bin1, bin2};
  TestMachine tm(cfg);
  auto exe = [&](const std::string& p) {
    tm.write_file(p, "#!/bin/sh\n");
    ::chmod(p.c_str(), 0755);
  };
  exe(tm.c_root() + "/Menu.bat");
  exe(tm.c_root() + "/MENU.EXE");
  exe(tm.c_root() + "/keeper.exe");
  exe(bin1 + "/tool");
  exe(bin2 + "/TOOL.COM");
  exe(bin2 + "/other");
  tm.write_file(bin1 + "/plain", "not executable");
  tm.write_file(bin2 + "/plain", "#!/bin/sh\n");
  ::chmod((bin2 + "/plain").c_str(), 0755);
  Machine& m = tm.m();
  struct Case {
    const char* name;
    std::string path, ext;
  };
  const Case cases[] = {
      {"MENU", tm.c_root() + "/MENU.EXE", ".EXE"},  // .EXE before .BAT
      {"menu.bat", tm.c_root() + "/Menu.bat", ".BAT"},
      {"KEEPER", tm.c_root() + "/keeper.exe", ".EXE"},
      {"TOOL", bin1 + "/tool", ""},  // folders in order; the plain name in the first wins
      {"OTHER", bin2 + "/other", ""},
      {"OTHER.EXE", bin2 + "/other", ""},
      {"PLAIN", bin2 + "/plain", ""},
      {"C:\\KEEPER.EXE", tm.c_root() + "/keeper.exe", ".EXE"},
      {"NOWHERE", "", ""},
      {"BAD*NAME", "", ""},
  };
  for (const auto& c : cases) {
    std::string ext = "?";
    EXPECT_EQ(m.dos().find_program(c.name, &ext), c.path) << c.name;
    if (!c.path.empty()) {
      EXPECT_EQ(ext, c.ext) << c.name;
    }
  }
}

TEST(DosEnvironment, ComspecDateAndSet) {
  auto cfg = machine::Config::defaults();
  cfg.year = 1989;
  cfg.month = 11;
  cfg.day = 9;
  TestMachine tm(cfg);
  Machine& m = tm.m();
  EXPECT_EQ(m.dos().environment("COMSPEC"), "C:\\COMMAND.COM");
  EXPECT_EQ(m.dos().environment("comspec"), "C:\\COMMAND.COM");
  EXPECT_EQ(m.dos().environment("PATH"), "");
  EXPECT_TRUE(m.dos().set_environment("path", "C:\\;C:\\BIN"));
  EXPECT_EQ(m.dos().environment("PATH"), "C:\\;C:\\BIN");
  EXPECT_TRUE(m.dos().set_environment("PATH", ""));
  EXPECT_EQ(m.dos().environment("PATH"), "");
  EXPECT_EQ(m.dos().environment("COMSPEC"), "C:\\COMMAND.COM");
  EXPECT_FALSE(m.dos().set_environment("BIG", std::string(5000, 'x')));
  int y = 0, mo = 0, d = 0;
  m.dos().date(y, mo, d);
  EXPECT_EQ(y, 1989);
  EXPECT_EQ(mo, 11);
  EXPECT_EQ(d, 9);
}

TEST(DosMemory, ArenaAllocateReleaseJoin) {
  TestMachine tm;
  Machine& m = tm.m();
  const uint16_t whole = static_cast<uint16_t>(640 * 64 - 0x800 - 1);
  uint16_t a = 0, b = 0, c = 0;
  ASSERT_EQ(m.dos().allocate(0x100, a), DosError::none);
  ASSERT_EQ(m.dos().allocate(0x200, b), DosError::none);
  EXPECT_EQ(a, 0x801);
  EXPECT_EQ(b, a + 0x101);
  EXPECT_EQ(m.dos().block_paragraphs(a), 0x100);
  EXPECT_EQ(m.dos().block_paragraphs(b), 0x200);
  EXPECT_EQ(m.memory().peek(static_cast<uint16_t>(a - 1), 0), 'M');
  EXPECT_EQ(m.dos().allocate(0xF000, c), DosError::insufficient_memory);
  EXPECT_EQ(m.dos().release(0x1234), DosError::invalid_block);
  ASSERT_EQ(m.dos().release(a), DosError::none);
  EXPECT_EQ(m.dos().release(a), DosError::invalid_block);
  ASSERT_EQ(m.dos().allocate(0x80, c), DosError::none);  // first fit reuses the hole
  EXPECT_EQ(c, a);
  ASSERT_EQ(m.dos().release(c), DosError::none);
  ASSERT_EQ(m.dos().release(b), DosError::none);
  ASSERT_EQ(m.dos().allocate(whole, c), DosError::none);  // freed blocks joined up again
  EXPECT_EQ(c, 0x801);
  EXPECT_EQ(m.memory().peek(0x800, 0), 'Z');
  ASSERT_EQ(m.dos().release(c), DosError::none);
  m.memory().poke(0x800, 0, 'X');  // a program overwrote the chain
  EXPECT_EQ(m.dos().allocate(1, c), DosError::arena_trashed);
}

TEST(DosBoot, LaysOutItsSliceFromTheConfiguration) {
  testsupport::TempDir c, d;
  auto cfg = machine::Config::defaults();
  cfg.drives[2].root = c.path();
  cfg.drives[3] = {true, d.path() + "/."};  // kept as the folder's real path
  cfg.boot_drive = 3;
  cfg.memory_kb = 256;
  cfg.comspec = "D:\\SHELL.COM";
  cfg.program_path = {"/usr/bin", "", "/bin"};
  TestMachine tm(cfg);
  const machine::Dos& dos = tm.m().dos();
  EXPECT_EQ(dos.current_drive(), 3);
  EXPECT_EQ(dos.drive_count(), 4);
  EXPECT_FALSE(dos.drive_exists(1));
  EXPECT_FALSE(dos.drive_fixed(0));
  EXPECT_TRUE(dos.drive_fixed(3));
  std::string cwd = "x", host;
  EXPECT_EQ(dos.current_directory(0, cwd), DosError::none);
  EXPECT_EQ(cwd, "");
  EXPECT_EQ(dos.resolve("\\", host, true), DosError::none);
  EXPECT_EQ(host, std::filesystem::canonical(d.path()).string());
  uint8_t media = 0;
  EXPECT_EQ(dos.drive_data(1, media), DosError::not_ready);  // A: has no diskette
  EXPECT_EQ(dos.environment("COMSPEC"), "D:\\SHELL.COM");
  EXPECT_EQ(dos.program_path(), (std::vector<std::string>{"/usr/bin", "/bin"}));
  EXPECT_EQ(dos.resident_pid(), 0);
  // The arena is one free block from 0800h up to the memory's end.
  uint16_t seg = 0;
  const auto whole = static_cast<uint16_t>(256 * 64 - 0x800 - 1);
  EXPECT_EQ(tm.m().dos().allocate(whole + 1, seg), DosError::insufficient_memory);
  EXPECT_EQ(tm.m().dos().allocate(whole, seg), DosError::none);
}

// What the host cannot give DOS refuses the boot, and leaves no machine directory behind.
TEST(DosBoot, RefusesWhatTheHostCannotHold) {
  testsupport::TempDir parent, site;
  const char* had = std::getenv("XDG_RUNTIME_DIR");
  const std::optional<std::string> saved = had ? std::optional<std::string>(had) : std::nullopt;
  ::setenv("XDG_RUNTIME_DIR", parent.path().c_str(), 1);
  const std::string file = site.file("plain");
  std::ofstream(file) << "not a folder";
  struct Case {
    std::function<void(machine::Config&)> change;
    std::string error;
  };
  const Case cases[] = {
      {[&](machine::Config& c) {
         c.drives[3] = {true, site.file("none")};
       },
       "drive D: root " + site.file("none") + ": No such file or directory"},
      {[&](machine::Config& c) {
         c.drives[3] = {true, file};
       },
       "drive D: root is not a folder"},
      {[](machine::Config& c) { c.comspec = std::string(5000, 'C'); }, "COMSPEC too long"},
      {[](machine::Config& c) { c.program_path = {std::string(9000, 'p')}; },
       "program path too long"},
  };
  for (const Case& c : cases) {
    auto cfg = machine::Config::defaults();
    cfg.drives[2].root = site.path();
    c.change(cfg);
    std::string error;
    EXPECT_EQ(Machine::boot(cfg, error), nullptr);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(parent.names(), std::vector<std::string>{}) << c.error;
  }
  if (saved) ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
  else ::unsetenv("XDG_RUNTIME_DIR");
}
