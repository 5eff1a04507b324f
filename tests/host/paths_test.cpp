// Where pchost finds the machine's programs and the demo site, in a build tree and in an
// installed one, and the user's copy of an installed demo.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "paths.h"
#include "testsupport/files.h"

namespace fs = std::filesystem;

namespace {

// A scratch folder of its own for each object, made by mkdtemp and removed with its contents in
// the destructor. The methods take paths relative to the root and return them with the root in
// front, so a test can hold a build tree and an installed one side by side.
class Tree {
 public:
  Tree() {
    std::string t = fs::temp_directory_path().string() + "/pchost-paths-XXXXXX";
    // mkdtemp writes the unique name over the six X's, so it needs the string's own writable
    // buffer, not a constant.
    root_ = ::mkdtemp(t.data());
  }
  ~Tree() {
    std::error_code ec;
    // Installed takes write permission off its folders, and an ordinary user cannot remove entries
    // from such a folder, so the owner's rights come back first. The error_code forms report a
    // failure in ec instead of throwing from the destructor.
    for (auto it = fs::recursive_directory_iterator(root_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }
  std::string dir(const std::string& rel) const {
    fs::create_directories(root_ + "/" + rel);
    return root_ + "/" + rel;
  }
  std::string write(const std::string& rel, const std::string& text) const {
    // An ofstream makes no folders, so the parents come first. The stream is a temporary, closed
    // at the end of its statement, so the text is in the file when the name is returned.
    fs::create_directories(fs::path(root_ + "/" + rel).parent_path());
    std::ofstream(root_ + "/" + rel) << text;
    return root_ + "/" + rel;
  }
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }

 private:
  std::string root_;
};

std::string read_all(const std::filesystem::path& p) { return testsupport::file_text(p); }

// An installed tree: PREFIX/bin, the programs in PREFIX/libexec/pcsuite, a read-only demo.
struct Installed {
  Tree t;
  std::string bin = t.dir("usr/bin");
  std::string programs = t.dir("usr/libexec/pcsuite");
  std::string site = t.dir("usr/share/pcsuite/demo");
  std::string data = t.path("home/.local/share");
  Installed() {
    t.write("usr/libexec/pcsuite/start", "start v1");
    t.write("usr/libexec/pcsuite/ledger", "ledger v1");
    t.write("usr/share/pcsuite/demo/CONTROL.FIL", "control");
    t.dir("usr/share/pcsuite/demo/LEDGER");
    // Each line pairs a place in the site with a file in the programs folder: LEDGER/LEDGER.EXE is
    // filled from ledger.
    t.write("usr/share/pcsuite/demo/.programs", "START.EXE start\nLEDGER/LEDGER.EXE ledger\n");
    // Write permission goes last, once the files are in place. The change does not reach
    // subfolders, so LEDGER is named as well.
    for (const auto& p : {site + "/LEDGER", site})
      fs::permissions(p, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove);
  }
};

TEST(ProgramPath, BuildTreeAndInstalledTree) {
  Tree build;
  const std::string bin = build.dir("build/bin");
  EXPECT_EQ(host::machine_program_folder(bin), bin);
  Installed in;
  EXPECT_EQ(host::machine_program_folder(in.bin), in.programs);
}

TEST(ProgramPath, GivenFoldersThenTheVariableThenTheMachinesPrograms) {
  Installed in;
  const std::string a = in.t.dir("a"), b = in.t.dir("b");
  const std::vector<std::string> given = {a};
  // Empty, relative and missing entries are skipped; a folder named twice counts once.
  const std::string env =
      ":" + b + ":relative:" + in.t.path("missing") + ":" + a + ":" + in.programs;
  // The folder a was given, so its second mention in the variable adds nothing; in.programs is
  // named there too and still appears once, at the end.
  EXPECT_EQ(host::program_path(given, env, in.bin), (std::vector<std::string>{a, b, in.programs}));
  EXPECT_EQ(host::program_path({}, "", in.bin), (std::vector<std::string>{in.programs}));
}

TEST(DemoSite, FoundBesidePchost) {
  Installed in;
  const auto installed = host::find_demo_site(in.bin);
  ASSERT_TRUE(installed);
  EXPECT_EQ(installed->folder, in.site);
  EXPECT_TRUE(installed->installed);

  Tree build;
  const std::string site = build.dir("build/demo/site");
  const auto built = host::find_demo_site(build.dir("build/bin"));
  ASSERT_TRUE(built);
  EXPECT_EQ(built->folder, site);
  EXPECT_FALSE(built->installed);
  std::string folder, error;
  // A site in a build tree is used where it lies: the answer is the site itself, not a place under
  // the data folder passed here.
  ASSERT_TRUE(host::demo_folder(*built, build.path("build/bin"), "/nowhere", folder, error));
  EXPECT_EQ(folder, site);

  Tree none;
  EXPECT_FALSE(host::find_demo_site(none.dir("bin")));
}

TEST(DemoSite, AnInstalledSiteRunsOnTheUsersOwnCopy) {
  Installed in;
  const host::DemoSite site{in.site, true};
  std::string folder, error;
  ASSERT_TRUE(host::demo_folder(site, in.programs, in.data, folder, error)) << error;
  EXPECT_EQ(folder, in.data + "/pcsuite/demo");
  EXPECT_EQ(read_all(folder + "/CONTROL.FIL"), "control");
  // The site has no START.EXE; the copy gets it from the programs folder by way of the list, and
  // the list itself stays behind.
  EXPECT_EQ(read_all(folder + "/START.EXE"), "start v1");
  EXPECT_EQ(read_all(folder + "/LEDGER/LEDGER.EXE"), "ledger v1");
  EXPECT_FALSE(fs::exists(folder + "/.programs"));
  // The site's folders are read-only, so for an ordinary user a copy that kept their modes would
  // fail here.
  EXPECT_EQ(::access(folder.c_str(), W_OK), 0);
  EXPECT_EQ(::access((folder + "/LEDGER").c_str(), W_OK), 0);
  EXPECT_EQ(::access((folder + "/START.EXE").c_str(), X_OK), 0);

  // The user's changes stay; a program the package upgraded reaches the copy.
  std::ofstream(folder + "/CONTROL.FIL") << "mine";
  // The copy's control file and the package's program have both changed by now, so the second call
  // has to renew START.EXE and yet leave CONTROL.FIL alone.
  std::ofstream(in.programs + "/start") << "start v2";
  std::string again;
  ASSERT_TRUE(host::demo_folder(site, in.programs, in.data, again, error)) << error;
  EXPECT_EQ(again, folder);
  EXPECT_EQ(read_all(folder + "/CONTROL.FIL"), "mine");
  EXPECT_EQ(read_all(folder + "/START.EXE"), "start v2");
  EXPECT_EQ(read_all(in.site + "/CONTROL.FIL"), "control");
}

TEST(DemoSite, RefusedCopies) {
  struct Case {
    std::string list;
    std::string message;
  };
  for (const Case& c : {Case{"../../escape start\n", "names no place in the site"},
                        Case{"/etc/x start\n", "names no place in the site"},
                        Case{"GONE.EXE gone\n", "is missing"}}) {
    Installed in;
    fs::permissions(in.site, fs::perms::owner_write, fs::perm_options::add);
    in.t.write("usr/share/pcsuite/demo/.programs", c.list);
    std::string folder, error;
    EXPECT_FALSE(host::demo_folder({in.site, true}, in.programs, in.data, folder, error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    // Nothing half made is left to be taken for a copy next time.
    EXPECT_FALSE(fs::exists(in.data + "/pcsuite/demo")) << c.list;
  }
}

// A program of the user's copy made a link to a file outside it is replaced by the program,
// the file it pointed to untouched, also when that file looks like the installed program (the
// same size and time); a folder of the copy made a link is refused, and nothing lands where it
// points.
TEST(DemoSite, LinksInTheCopyAreNeverFollowedOutOfIt) {
  Installed in;
  const host::DemoSite site{in.site, true};
  std::string folder, error;
  ASSERT_TRUE(host::demo_folder(site, in.programs, in.data, folder, error)) << error;
  const std::string secret = in.t.write("home/secret", "start v1");  // the program's size
  ::chmod(secret.c_str(), 0600);
  fs::last_write_time(secret, fs::last_write_time(in.programs + "/start"));
  fs::remove(folder + "/START.EXE");
  fs::create_symlink(secret, folder + "/START.EXE");
  std::ofstream(in.programs + "/start") << "start v2";  // an upgrade of the package
  ASSERT_TRUE(host::demo_folder(site, in.programs, in.data, folder, error)) << error;
  EXPECT_FALSE(fs::is_symlink(folder + "/START.EXE"));
  EXPECT_EQ(read_all(folder + "/START.EXE"), "start v2");
  EXPECT_EQ(read_all(secret), "start v1");
  EXPECT_EQ(fs::status(secret).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  // Unchanged programs: the link is still no copy of the installed one.
  fs::remove(folder + "/START.EXE");
  fs::create_symlink(secret, folder + "/START.EXE");
  std::ofstream(in.programs + "/start") << "start v1";
  fs::last_write_time(in.programs + "/start", fs::last_write_time(secret));
  ASSERT_TRUE(host::demo_folder(site, in.programs, in.data, folder, error)) << error;
  EXPECT_FALSE(fs::is_symlink(folder + "/START.EXE"));
  EXPECT_EQ(fs::status(secret).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  const std::string elsewhere = in.t.dir("home/elsewhere");
  fs::remove_all(folder + "/LEDGER");
  fs::create_directory_symlink(elsewhere, folder + "/LEDGER");
  EXPECT_FALSE(host::demo_folder(site, in.programs, in.data, folder, error));
  EXPECT_EQ(error, folder +
                       "/LEDGER is a symbolic link or a file, not a folder of the demo's "
                       "copy: no program is placed through it");
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST(DemoSite, TheUsersDataFolder) {
  ::setenv("XDG_DATA_HOME", "/data/home", 1);
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(host::user_data_folder(), "/data/home");
  ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
  // A relative value counts as unset, so the answer comes from HOME.
  EXPECT_EQ(host::user_data_folder(), "/home/someone/.local/share");
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(host::user_data_folder(), "/home/someone/.local/share");
}

// The host menu's screenshots: the pictures folder xdg-user-dirs names, when it is there,
// else the data folder; never the current folder.
TEST(Screenshots, ThePicturesFolderElseTheDataFolder) {
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"# comment\nXDG_PICTURES_DIR=\"$HOME/Pictures\"\n", "/home/u/Pictures"},
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_PICTURES_DIR=\"/srv/pics/\"", "/srv/pics"},
      {"XDG_PICTURES_DIR=\"$HOME/\"\n", ""},  // the file's way of saying there is none
      {"XDG_PICTURES_DIR=$HOME/Pictures\n", ""},
      {"XDG_PICTURES_DIR=\"Pictures\"\n", ""},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(host::pictures_folder_of(c.text, "/home/u"), c.want) << c.text;

  Tree t;
  const char* keep[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_PICTURES_DIR"};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const char* k : keep) {
    const char* v = std::getenv(k);
    saved.emplace_back(k, v != nullptr ? std::optional<std::string>(v) : std::nullopt);
    ::unsetenv(k);
  }
  const std::string home = t.dir("home");
  ::setenv("HOME", home.c_str(), 1);
  EXPECT_EQ(host::screenshot_folder(), home + "/.local/share/pcsuite/screenshots");
  t.write("home/.config/user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
  EXPECT_EQ(host::screenshot_folder(), home + "/.local/share/pcsuite/screenshots");  // missing
  t.dir("home/Bilder");
  EXPECT_EQ(host::screenshot_folder(), home + "/Bilder");
  for (const auto& [k, v] : saved) {
    if (v) ::setenv(k.c_str(), v->c_str(), 1);
    else ::unsetenv(k.c_str());
  }
}

}  // namespace
