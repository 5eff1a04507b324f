// Output files as every program writes them: what is at the name decides what becomes of it,
// and nothing is ever written through a symbolic link into another file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "machine/replace.h"
#include "testsupport/files.h"
#include "testsupport/tempdir.h"

namespace {

namespace fs = std::filesystem;
using machine::Existing;
using machine::OutputFile;
using testsupport::TempDir;

void put(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Writes "new" to dir/out as a whole file; the error of the first step that failed, or "".
std::string write_whole(const std::string& path, Existing existing) {
  OutputFile f;
  std::string error;
  if (!f.open(path, existing, error) || !f.write_all("new", error) || !f.commit(error))
    return error;
  return "";
}

struct Case {
  const char* at_the_name;
  std::function<void(const TempDir&)> make;  // puts it at dir/out (dir/other: another file)
  Existing existing;
  const char* error;  // "" when the file is written
  const char* out;    // what dir/out then reads as; nullptr: no file there
  const char* other;  // what dir/other then holds
};

TEST(OutputFile, WhatIsAtTheNameDecides) {
  const auto other = [](const TempDir& d) {
    put(d.file("other"), "other");
    ::chmod(d.file("other").c_str(), 0600);
  };
  const auto link_to = [&](const std::string& target) {
    return [&, target](const TempDir& d) {
      other(d);
      fs::create_symlink(target, d.file("out"));
    };
  };
  // clang-format off
  const Case cases[] = {
    {"nothing",                  other,                                  Existing::replace, "", "new", "other"},
    {"a file",                   [&](const TempDir& d) { other(d); put(d.file("out"), "old"); },
                                                                         Existing::replace, "", "new", "other"},
    {"a file, kept",             [&](const TempDir& d) { other(d); put(d.file("out"), "old"); },
                                                                         Existing::keep, ": already exists", "old", "other"},
    {"a link to a file",         link_to("other"),                       Existing::replace,
                                 ": a symbolic link; nothing is written through it", "other", "other"},
    {"a link to nothing",        link_to("gone"),                        Existing::replace,
                                 ": a symbolic link; nothing is written through it", nullptr, "other"},
    {"a link to a folder",       [&](const TempDir& d) { other(d); fs::create_directory(d.file("sub"));
                                                         fs::create_symlink("sub", d.file("out")); },
                                                                         Existing::replace,
                                 ": a symbolic link; nothing is written through it", nullptr, "other"},
    {"a folder",                 [&](const TempDir& d) { other(d); fs::create_directory(d.file("out")); },
                                                                         Existing::replace, ": a folder, not a file", nullptr, "other"},
    {"a link to a device",       link_to("/dev/null"),                   Existing::replace, "", "", "other"},
  };
  // clang-format on
  for (const Case& c : cases) {
    TempDir d;
    c.make(d);
    const std::string error = write_whole(d.file("out"), c.existing);
    EXPECT_EQ(error, *c.error ? d.file("out") + c.error : "") << c.at_the_name;
    if (c.out == nullptr) EXPECT_FALSE(fs::is_regular_file(d.file("out"))) << c.at_the_name;
    else EXPECT_EQ(testsupport::file_text(d.file("out")), c.out) << c.at_the_name;
    EXPECT_EQ(testsupport::file_text(d.file("other")), c.other) << c.at_the_name;
    struct stat st {};
    ASSERT_EQ(::stat(d.file("other").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << c.at_the_name;
    // Only the names made here: no temporary file is left behind.
    for (const auto& name : d.names())
      EXPECT_TRUE(name == "out" || name == "other" || name == "sub")
          << c.at_the_name << ": " << name;
  }
}

// A disk is no stream: a block device is refused, named or behind a link, before anything is
// written. (The node made here is of no driver: opening it would fail in any case.)
TEST(OutputFile, ABlockDeviceIsRefused) {
  TempDir d;
  if (::mknod(d.file("disk").c_str(), S_IFBLK | 0600, makedev(0, 0)) != 0)
    GTEST_SKIP() << "no device nodes may be made here";
  fs::create_symlink("disk", d.file("link"));
  for (const char* name : {"disk", "link"}) {
    const std::string error = write_whole(d.file(name), Existing::replace);
    EXPECT_EQ(error, d.file(name) + ": a block device (a disk); nothing is written to it");
  }
}

// A stream is in place from its start, and cut_back takes it back to the end of a whole line.
TEST(OutputFile, AStreamIsInPlaceAsItIsWritten) {
  TempDir d;
  OutputFile f;
  std::string error;
  ASSERT_TRUE(f.open(d.file("rec"), Existing::replace, error)) << error;
  ASSERT_TRUE(f.publish(error)) << error;
  ASSERT_TRUE(f.write_all("line 1\n", error)) << error;
  EXPECT_EQ(testsupport::file_text(d.file("rec")), "line 1\n");
  ASSERT_TRUE(f.write_all("line 2 cut sh", error)) << error;
  f.cut_back(7);
  ASSERT_TRUE(f.write_all("line 3\n", error)) << error;
  EXPECT_EQ(testsupport::file_text(d.file("rec")), "line 1\nline 3\n");
  EXPECT_EQ(d.names(), std::vector<std::string>{"rec"});
}

// A pipe is written to as it is (a reader at the other end gets the bytes), and with
// Existing::keep a name taken by anything is refused.
TEST(OutputFile, APipeIsWrittenAsItIs) {
  TempDir d;
  ASSERT_EQ(::mkfifo(d.file("fifo").c_str(), 0600), 0);
  const int reader = ::open(d.file("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(write_whole(d.file("fifo"), Existing::replace), "");
  char got[8] = {};
  EXPECT_EQ(::read(reader, got, sizeof got), 3);
  EXPECT_EQ(std::string(got), "new");
  EXPECT_EQ(write_whole(d.file("fifo"), Existing::keep), d.file("fifo") + ": already exists");
  ::close(reader);
}

}  // namespace
