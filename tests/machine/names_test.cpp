/*
 * Runs tables of names through the DOS file name rules: which names are valid, which mean a
 * device, and which match a wildcard pattern. The three functions are called on their own and need
 * no booted machine, so a new rule can be pinned down by adding a row; a failing row prints its
 * name.
 */
#include <gtest/gtest.h>

#include "machine/dos.h"
#include "machine/machine.h"

using machine::match_83;
using machine::valid_83;

// A name has 1 to 8 characters, then optionally one dot with 1 to 3 more: ABCDEFGH.IJK just fits,
// ABCDEFGHI is one too long, and A. fails for its empty extension.
TEST(Names, Valid83) {
  struct Case {
    const char* name;
    bool valid;
  };
  // clang-format off
  const Case cases[] = {
      {"START.EXE", true},  {"start.exe", true},  {"A", true},          {"ABCDEFGH.IJK", true},
      {"$-!#%&'().@^_", false /* 13 characters before no dot */},
      {"$_(){}~.!@#", true}, {"ABCDEFGHI", false}, {"A.ABCD", false},    {"A.", false},
      {".A", false},        {".", false},         {"..", false},        {"A.B.C", false},
      {"A B", false},       {"A*", false},        {"A?", false},        {"A+B", false},
      {"A,B", false},       {"A;B", false},       {"A=B", false},       {"A[B]", false},
      {"A|B", false},       {"A\"B", false},      {"A:B", false},       {"A\\B", false},
      {"A/B", false},       {"", false},          {"caf\xc3\xa9", false}, {"TAB\tX", false},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(valid_83(c.name), c.valid) << c.name;
}

// Only the last part of the path counts, without drive, extension or case: C:\DATA\Con.Txt comes
// down to CON, while NUL\X.TXT comes down to X and is a plain file. CONS needs its colon to be the
// console.
TEST(Names, DevicesByTheirNamesAnywhere) {
  using machine::Device;
  struct Case {
    const char* path;
    Device device;
  };
  // clang-format off
  const Case cases[] = {
      {"CON", Device::console},        {"con:", Device::console},     {"CONS:", Device::console},
      {"cons:", Device::console},      {"CONS", Device::none},        {"CONSOLE", Device::none},
      {"C:\\DATA\\Con.Txt", Device::console}, {"NUL", Device::nul}, {"nul.dat", Device::nul},
      {"A:NUL", Device::nul},          {"PRN", Device::lpt1},         {"LPT1:", Device::lpt1},
      {"lpt2", Device::lpt2},          {"sub/LPT3.PRN", Device::lpt3}, {"LPT4", Device::none},
      {"AUX", Device::com1},           {"COM1:", Device::com1},       {"com2", Device::com2},
      {"COM3", Device::none},          {"NULL", Device::none},        {"PRNT.TXT", Device::none},
      {"NUL\\X.TXT", Device::none},  {"", Device::none},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(machine::device_of(c.path), c.device) << c.path;
}

// Base and extension are compared as separate fields. A '?' takes one character, or none at the
// end of a field, so A?.ID matches A.ID: A equals A, '?' meets the end of the base, and ID equals
// ID. A '*' takes the rest of its field only, so * alone leaves the extension empty and does not
// match FILE.TXT.
TEST(Names, Match83) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  // clang-format off
  const Case cases[] = {
      {"*.ID", "ACCOUNTS.ID", true},  {"*.ID", "accounts.id", true},  {"*.ID", "ACCOUNTS.IDX", false},
      {"*.ID", "ID", false},          {"*.*", "ANYTHING.TXT", true},  {"*.*", "NOEXT", true},
      {"*", "NOEXT", true},           {"*", "FILE.TXT", false},       {"?", "A", true},
      {"?", "AB", false},             {"?", "A.B", false},            {"??", "A", true},
      {"A?.ID", "A.ID", true},        {"A?.ID", "AB.ID", true},       {"A?.ID", "ABC.ID", false},
      {"START.EXE", "start.exe", true}, {"START.EXE", "START.EX", false}, {"S*.EXE", "START.EXE", true},
      {"*T.EXE", "XYZ.EXE", true /* after '*' the field is done */},      {"*.?", "A.B", true},
      {"*.?", "A.BC", false},         {"*.?", "A", true},             {"NAME.", "NAME", true},
      {"", "NAME", false},            {"C:*.*", "NAME", false},
  };
  // clang-format on
  for (const auto& c : cases)
    EXPECT_EQ(match_83(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
}
