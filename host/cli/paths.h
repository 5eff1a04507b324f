// Where pchost finds the machine's programs and the demo site. Everything is found relative to
// pchost's own executable, so a build tree and an installed tree under any prefix both work:
//
//   build tree       build/bin/pchost   programs in build/bin           demo in build/demo/site
//   installed tree   PREFIX/bin/pchost  programs in PREFIX/libexec/pcsuite   demo in
//                                       PREFIX/share/pcsuite/demo
//   both             the web console's page in BIN/../share/pcsuite/web
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "environment.h"

namespace host {

// The environment variable of folders added to the program path, separated by colons.
inline constexpr const char* kProgramPathVar = "PCSUITE_PATH";

// The running executable ("" when it cannot be told), and its folder ("." then).
std::string own_executable();
std::string own_folder();

// The folder of the machine's programs beside pchost in exe_dir: the installed tree's when it
// exists, else exe_dir itself (a build tree keeps every program in one folder).
std::string machine_program_folder(const std::string& exe_dir);

// The folders searched for a program after the current directory: those given (--programs),
// then those of env (PCSUITE_PATH; empty entries, relative ones and folders that do not exist
// are skipped, as a shell skips them in PATH), then the machine's own programs. A folder named
// twice is searched once, where it first comes.
std::vector<std::string> program_path(std::span<const std::string> given, std::string_view env,
                                      const std::string& exe_dir);

// The demo site beside pchost in exe_dir: the build tree's, run where it is, or the installed
// tree's, which is never written (it belongs to the package and to every user at once).
struct DemoSite {
  std::string folder;
  bool installed = false;
};
std::optional<DemoSite> find_demo_site(const std::string& exe_dir);

// The folder of the web console's page files (pchost --web) beside pchost in exe_dir.
std::string web_page_folder(const std::string& exe_dir);

// The user's data folder: $XDG_DATA_HOME when it is an absolute path, else ~/.local/share
// (HOME as env has it).
std::string user_data_folder(const Environment& env = Environment::own());

// The pictures folder a user-dirs.dirs text (xdg-user-dirs' file) names, its $HOME as home;
// "" where it names none, or names home itself (how that file says "no such folder").
std::string pictures_folder_of(std::string_view user_dirs, const std::string& home);

// Where the host menu's screenshots go: the user's pictures folder (XDG_PICTURES_DIR, as
// $XDG_CONFIG_HOME/user-dirs.dirs or else the environment names it) when it exists, else
// DATA/pcsuite/screenshots (DATA from user_data_folder()), which the caller makes. Never the
// current folder, which may be a source tree (scripts/demo.sh runs in the repository).
std::string screenshot_folder(const Environment& env = Environment::own());

// The folder to boot for the demo. A build tree's site is used as it is. An installed site is
// copied on first use to DATA/pcsuite/demo (DATA from user_data_folder()), with the machine's
// programs placed where its program list (".programs": "SITE-PATH program" per line) says;
// later uses keep the user's copy and only bring its programs up to date with the installed
// ones. Nothing is placed through a link: a program of the copy that is a symbolic link is
// replaced by the program, and a folder of the copy on its way that is a link is refused. False
// with a message when the copy cannot be made or brought up to date.
bool demo_folder(const DemoSite& site, const std::string& program_folder,
                 const std::string& data_folder, std::string& folder, std::string& error);

}  // namespace host
