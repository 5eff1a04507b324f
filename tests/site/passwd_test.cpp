// pchost passwd as an administrator runs it: from a pipe, at a terminal (in tmux), several at
// once; and the users file as the server reads it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "password.h"
#include "testsupport/files.h"
#include "testsupport/tempdir.h"
#include "testsupport/tmux.h"
#include "users.h"
#include "users_io.h"

namespace {

using namespace std::chrono_literals;
using testsupport::file_text;
using testsupport::shell;
using testsupport::TempDir;

// The command's status and what it said, the password given on standard input.
std::string passwd(const std::string& input, const std::string& args) {
  // The input is the shell printf's format inside single quotes, so a test's "\\n" becomes a line
  // break there, and the input must hold no quote or percent sign. The status is that of pchost,
  // the last command of the pipe, and always comes after the output.
  return shell("printf '" + input + "' | " PCHOST_BIN " passwd " + args + " 2>&1; echo status=$?");
}

// Looks at the path itself and does not follow a link. A missing file gives 0.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Any problem the parser finds fails the calling test and shows the file's text.
site::UsersFile users_in(const std::string& path) {
  std::vector<site::Problem> problems;
  auto f = site::UsersFile::parse(file_text(path), problems);
  EXPECT_TRUE(problems.empty()) << file_text(path);
  return f;
}

// The mode is set after writing, so the umask has no say in it.
void write_file(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream(path) << text;
  ::chmod(path.c_str(), mode);
}

TEST(Passwd, MakesTheFileAndTheUserFromAPipedPassword) {
  TempDir dir;
  const std::string file = dir.file("users");
  // The file does not exist yet: the command creates it, and with no --role given a new user
  // becomes a person.
  EXPECT_EQ(passwd("s3cret pass\\n", file + " alice"), "status=0\n");
  EXPECT_EQ(mode_of(file), 0600u);
  const auto users = users_in(file);
  ASSERT_NE(users.find("alice"), nullptr);
  EXPECT_EQ(users.find("alice")->role, site::Role::person);
  EXPECT_TRUE(site::check_password(users.find("alice")->hash, "s3cret pass"));
  EXPECT_FALSE(site::costs_differ(users.find("alice")->hash)) << "the interactive costs";
  // A line break of a file written elsewhere (CR LF) is no part of the password.
  EXPECT_EQ(passwd("other\\r\\n", "--role admin " + file + " bob"), "status=0\n");
  EXPECT_TRUE(site::check_password(users_in(file).find("bob")->hash, "other"));
  EXPECT_EQ(users_in(file).find("bob")->role, site::Role::admin);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"users"}) << "no temporary file left";
}

TEST(Passwd, RewritesAFileKeepingItsLinesRolesAndNoMoreThanItsGroupsReading) {
  TempDir dir;
  const std::string file = dir.file("users");
  // World-readable to begin with. The rewrite turns 0644 into 0640: the group keeps its reading,
  // the others lose theirs.
  write_file(file, "# the office\nroot:admin:!\nalice:person:!\n", 0644);
  EXPECT_EQ(passwd("new\\n", file + " root"), "status=0\n");
  EXPECT_EQ(mode_of(file), 0640u) << "the world's reading of the hashes is taken away";
  const std::string text = file_text(file);
  // The comment line stays first, and root stays an admin although no --role was given.
  EXPECT_EQ(text.rfind("# the office\nroot:admin:$argon2id$", 0), 0u) << text;
  EXPECT_NE(text.find("\nalice:person:!\n"), std::string::npos) << text;
  EXPECT_EQ(passwd("", "--no-password " + file + " root"), "status=0\n");
  EXPECT_EQ(users_in(file).find("root")->hash, "!");
  EXPECT_EQ(users_in(file).find("root")->role, site::Role::admin) << "the role stays";
  EXPECT_EQ(passwd("", "--remove " + file + " alice"), "status=0\n");
  // The whole file is compared, so nothing but alice's line may have gone.
  EXPECT_EQ(file_text(file), "# the office\nroot:admin:!\n");
}

TEST(Passwd, LeavesTheFileAsItWasWhenItCannot) {
  TempDir dir;
  const std::string file = dir.file("users");
  // The second line is no valid entry, which is where "users:2" in the first case comes from.
  const std::string before = "alice:person:!\nthis is no entry\n";
  write_file(file, before, 0600);
  struct Case {
    std::string input, args, said;
  };
  // Status 1 is a change that could not be made. Status 125 is a command line that is not
  // accepted: a name starting with "-", a missing name, an unknown role, or --remove together with
  // --role.
  const std::vector<Case> cases = {
      {"pw\\n", file + " bob", "users:2: not NAME:ROLE:HASH\nstatus=1\n"},
      {"", file + " bob", "no password on standard input"},
      {"\\n", file + " bob", "no password on standard input"},
      {"pw\\n", file + " -bob", "status=125"},
      {"pw\\n", file, "status=125"},
      {"pw\\n", "--role root " + file + " bob", "status=125"},
      {"", "--remove --role admin " + file + " bob", "status=125"},
  };
  for (const auto& c : cases) {
    const std::string said = passwd(c.input, c.args);
    EXPECT_NE(said.find(c.said), std::string::npos) << c.args << ": " << said;
    EXPECT_EQ(file_text(file), before) << c.args;
  }
  // A link is not written through, nor replaced.
  write_file(dir.file("target"), "alice:person:!\n", 0600);
  // The link's target is relative, so it is looked up in the link's own directory.
  ASSERT_EQ(::symlink("target", dir.file("link").c_str()), 0);
  EXPECT_NE(passwd("pw\\n", dir.file("link") + " bob").find("symbolic link"), std::string::npos);
  EXPECT_EQ(file_text(dir.file("target")), "alice:person:!\n");
  // Nor is a FIFO waited on for a writer.
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  // Should the command wait on the FIFO, timeout would end it with a status of its own, and
  // "status=1" would not be found.
  EXPECT_NE(shell("printf 'pw\\n' | timeout 10 " PCHOST_BIN " passwd " + dir.file("fifo") +
                  " bob 2>&1; echo status=$?")
                .find("not a regular file\nstatus=1"),
            std::string::npos);
  // Removing a user who is not there says so.
  write_file(file, "alice:person:!\n", 0600);
  EXPECT_NE(passwd("", "--remove " + file + " bob").find("no user bob\nstatus=1"),
            std::string::npos);
}

TEST(Passwd, SeveralAtOnceLoseNoOnesChange) {
  TempDir dir;
  const std::string file = dir.file("users");
  std::vector<std::thread> runs;
  // Eight separate processes start with no file there. Each has to add its line to what the others
  // wrote; two working from the same old text would lose one of the users.
  for (int i = 0; i < 8; ++i)
    runs.emplace_back([&, i] {
      EXPECT_EQ(passwd("pw" + std::to_string(i) + "\\n", file + " user" + std::to_string(i)),
                "status=0\n");
    });
  for (auto& t : runs) t.join();
  const auto users = users_in(file);
  // Fatal, because the loop below uses what find() returns without looking for null.
  ASSERT_EQ(users.users().size(), 8u) << file_text(file);
  for (int i = 0; i < 8; ++i)
    EXPECT_TRUE(site::check_password(users.find("user" + std::to_string(i))->hash,
                                     "pw" + std::to_string(i)));
}

TEST(Passwd, AsksTwiceWithoutEchoAtATerminal) {
  if (!testsupport::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  const std::string file = dir.file("users");
  testsupport::Tmux tmux("passwd");
  // The sleep keeps the pane open after the command ends, so its last output can still be
  // captured.
  tmux.run("new-session -d -s t -x 80 -y 24 '" PCHOST_BIN " passwd " + file +
           " alice; echo status=$?; sleep 30'");
  // Typing waits for the prompt; keys sent earlier could be echoed before the command turns the
  // echo off.
  ASSERT_TRUE(testsupport::Tmux::wait_for([&] { return tmux.shows("New password for alice:"); }));
  tmux.run("send-keys -t t 'hidden words' Enter");
  ASSERT_TRUE(testsupport::Tmux::wait_for([&] { return tmux.shows("The same again:"); }));
  tmux.run("send-keys -t t 'hidden words' Enter");
  ASSERT_TRUE(testsupport::Tmux::wait_for([&] { return tmux.shows("status=0"); }));
  EXPECT_EQ(tmux.capture().find("hidden"), std::string::npos) << tmux.capture();
  EXPECT_TRUE(site::check_password(users_in(file).find("alice")->hash, "hidden words"));
  // Two that differ change nothing, and the terminal echoes again afterwards.
  testsupport::Tmux again("passwd2");
  // The shell's read runs in the same terminal after the command has failed, to show whether
  // typing is visible again.
  again.run("new-session -d -s t -x 80 -y 24 '" PCHOST_BIN " passwd " + file +
            " alice; echo status=$?; read line; echo got=$line; sleep 30'");
  ASSERT_TRUE(testsupport::Tmux::wait_for([&] { return again.shows("New password for alice:"); }));
  again.run("send-keys -t t one Enter");
  ASSERT_TRUE(testsupport::Tmux::wait_for([&] { return again.shows("The same again:"); }));
  again.run("send-keys -t t two Enter");
  ASSERT_TRUE(testsupport::Tmux::wait_for([&] { return again.shows("status=1"); }));
  EXPECT_TRUE(again.shows("the two passwords differ"));
  again.run("send-keys -t t seen Enter");
  ASSERT_TRUE(testsupport::Tmux::wait_for([&] { return again.shows("got=seen"); }));
  // "got=seen" is printed by the shell in any case. A line with "seen" alone can only be the
  // terminal's echo of the keys.
  EXPECT_NE(again.capture().find("\nseen\n"), std::string::npos) << again.capture();
  // The password set in the first session still holds.
  EXPECT_TRUE(site::check_password(users_in(file).find("alice")->hash, "hidden words"));
}

TEST(UsersFileOnDisk, TheServerRefusesAFileOthersMayChangeOrRead) {
  TempDir dir;
  const std::string file = dir.file("users");
  struct Case {
    mode_t mode;
    bool ok;
  };
  // The owner's rights do not matter here, and the group may read. Group writing (0660) and any
  // right for others (0644, 0602, 0604) make the server refuse the file.
  for (const Case c : {Case{0600, true}, Case{0640, true}, Case{0400, true}, Case{0644, false},
                       Case{0660, false}, Case{0602, false}, Case{0604, false}}) {
    // The text is the same each time, so it does no harm that an ordinary user cannot reopen the
    // 0400 file for writing in the next round; its owner can still change the mode.
    write_file(file, "alice:person:!\n", c.mode);
    site::UsersFile users;
    std::string error;
    EXPECT_EQ(site::read_users_file(file, users, error), c.ok)
        << std::oct << c.mode << " " << error;
    if (c.ok) {
      EXPECT_NE(users.find("alice"), nullptr);
    }
  }
  // A name given twice is an error in the file, reported at the second entry.
  write_file(file, "alice:person:!\nalice:person:!\n", 0600);
  site::UsersFile users;
  std::string error;
  EXPECT_FALSE(site::read_users_file(file, users, error));
  EXPECT_NE(error.find("users:2:"), std::string::npos) << error;
  ASSERT_EQ(::symlink("users", dir.file("link").c_str()), 0);
  EXPECT_FALSE(site::read_users_file(dir.file("link"), users, error));
  // A FIFO is refused at once, not read when someone writes to it at last.
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Runs on its own thread, so that a read that hangs can be noticed after five seconds.
  auto read = std::async(std::launch::async, [&] {
    site::UsersFile from_fifo;
    std::string why;
    return site::read_users_file(fifo, from_fifo, why);
  });
  // Opening the FIFO for writing and closing it again releases a blocked reader. Without that,
  // get() below would wait forever and the failure would never be reported.
  if (read.wait_for(5s) != std::future_status::ready) {
    ADD_FAILURE() << "the read waits for a writer";
    ::close(::open(fifo.c_str(), O_WRONLY));
  }
  EXPECT_FALSE(read.get());
}

TEST(UsersFileOnDisk, ChangeIsSeenByItsInodeSizeAndTime) {
  TempDir dir;
  const std::string file = dir.file("users");
  write_file(file, "alice:person:!\n", 0600);
  site::UsersFile users;
  std::string error;
  struct stat seen {};
  // The last argument receives the state of the file as it was read, which same_file() later
  // compares with the disk.
  ASSERT_TRUE(site::read_users_file(file, users, error, &seen));
  EXPECT_TRUE(site::same_file(file, seen));
  // Adding bob makes the file longer, so at least its size differs from the one remembered.
  EXPECT_EQ(passwd("pw\\n", file + " bob"), "status=0\n");
  EXPECT_FALSE(site::same_file(file, seen));
}

}  // namespace
