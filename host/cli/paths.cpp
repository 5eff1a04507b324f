#include "paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "machine/fd.h"

#ifndef PCSUITE_INSTALLED_PROGRAMS
#error "PCSUITE_INSTALLED_PROGRAMS names the machine's programs relative to pchost's folder"
#endif

namespace fs = std::filesystem;
using machine::Fd;

namespace host {
namespace {

bool is_folder(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

std::string normal(const std::string& path) { return fs::path(path).lexically_normal().string(); }

struct ProgramEntry {
  fs::path site_path;  // relative to the site
  std::string program;
};

// The site's program list; a line that would leave the site or name a folder is refused.
bool read_program_list(const fs::path& site, std::vector<ProgramEntry>& out, std::string& error) {
  std::ifstream in(site / ".programs");
  if (!in) return true;  // a site without programs of its own
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string where, program;
    if (!(words >> where >> program)) continue;
    const fs::path rel = fs::path(where).lexically_normal();
    if (rel.is_absolute() || rel.empty() || *rel.begin() == ".." ||
        program.find('/') != std::string::npos) {
      error = (site / ".programs").string() + ": '" + line + "' names no place in the site";
      return false;
    }
    out.push_back({rel, program});
  }
  return true;
}

// The folder rel of the site, opened one name at a time from the site's own folder without
// following a link, and made where it is missing: a symbolic link (or a file) on the way is
// refused, so that no program is ever placed outside the site.
Fd open_site_folder(const fs::path& site, const fs::path& rel, std::string& error) {
  Fd dir(::open(site.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  fs::path walked = site;
  for (const auto& name : rel) {
    if (!dir) break;
    walked /= name;
    Fd next(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next && errno == ENOENT &&
        (::mkdirat(dir.get(), name.c_str(), 0755) == 0 || errno == EEXIST))
      next.reset(
          ::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next && (errno == ELOOP || errno == ENOTDIR)) {
      error = walked.string() +
              " is a symbolic link or a file, not a folder of the demo's copy: "
              "no program is placed through it";
      return {};
    }
    dir = std::move(next);
  }
  if (!dir) error = "cannot open " + walked.string() + ": " + std::strerror(errno);
  return dir;
}

// Whether the entry name of dir is already a copy of the file from (its stat): a regular
// file of the same size and modification time; a link never is.
bool same_copy(int dir, const std::string& name, const struct stat& from) {
  struct stat to {};
  return ::fstatat(dir, name.c_str(), &to, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(to.st_mode) &&
         to.st_size == from.st_size && to.st_mtim.tv_sec == from.st_mtim.tv_sec &&
         to.st_mtim.tv_nsec == from.st_mtim.tv_nsec;
}

// The program from as the entry name of dir: copied to a new file beside it and renamed over
// the name, which replaces whatever is there (a link too) and never writes through it.
bool copy_program(const std::string& from, const struct stat& from_st, int dir,
                  const std::string& name, std::string& error) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  const std::string temp = "." + name + "." + std::to_string(::getpid());
  ::unlinkat(dir, temp.c_str(), 0);  // a copy an earlier run was killed in
  Fd out(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755));
  const bool made = out.ok();
  bool ok = in && made;
  char buf[65536];
  for (ssize_t n = 0; ok && (n = ::read(in.get(), buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    const ssize_t w = n > 0 ? ::write(out.get(), buf, static_cast<size_t>(n)) : -1;
    if (w >= 0 && w < n) errno = ENOSPC;  // a short write: no room for the rest
    ok = w == n;
  }
  const timespec times[2] = {from_st.st_atim, from_st.st_mtim};
  ok = ok && ::fchmod(out.get(), 0755) == 0 && ::futimens(out.get(), times) == 0 &&
       ::close(out.release()) == 0 && ::renameat(dir, temp.c_str(), dir, name.c_str()) == 0;
  if (!ok) {
    error =
        "cannot copy " + from + " into the demo's copy as " + name + ": " + std::strerror(errno);
    if (made) ::unlinkat(dir, temp.c_str(), 0);
  }
  return ok;
}

// Copies each program into the site where it differs from the installed one, so an upgraded
// package reaches a copy made earlier.
bool place_programs(const fs::path& site, const std::vector<ProgramEntry>& list,
                    const std::string& program_folder, std::string& error) {
  for (const auto& p : list) {
    const std::string from = (fs::path(program_folder) / p.program).string();
    struct stat from_st {};
    if (::stat(from.c_str(), &from_st) != 0 || !S_ISREG(from_st.st_mode)) {
      error = "the demo's program " + from + " is missing";
      return false;
    }
    const Fd dir = open_site_folder(site, p.site_path.parent_path(), error);
    if (!dir) return false;
    const std::string name = p.site_path.filename().string();
    if (same_copy(dir.get(), name, from_st)) continue;
    if (!copy_program(from, from_st, dir.get(), name, error)) return false;
  }
  return true;
}

}  // namespace

std::string own_executable() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string own_folder() {
  const std::string path = own_executable();
  if (path.empty()) return ".";
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string machine_program_folder(const std::string& exe_dir) {
  const std::string installed = normal(exe_dir + "/" + PCSUITE_INSTALLED_PROGRAMS);
  return is_folder(installed) ? installed : exe_dir;
}

std::vector<std::string> program_path(std::span<const std::string> given, std::string_view env,
                                      const std::string& exe_dir) {
  std::vector<std::string> out;
  const auto add = [&out](const std::string& folder) {
    for (const auto& f : out)
      if (f == folder) return;
    out.push_back(folder);
  };
  for (const auto& g : given) add(g);
  while (!env.empty()) {
    const size_t colon = env.find(':');
    const std::string item(env.substr(0, colon));
    env = colon == std::string_view::npos ? std::string_view() : env.substr(colon + 1);
    if (!item.empty() && item[0] == '/' && is_folder(item)) add(item);
  }
  add(machine_program_folder(exe_dir));
  return out;
}

std::optional<DemoSite> find_demo_site(const std::string& exe_dir) {
  const std::string installed = normal(exe_dir + "/" + PCSUITE_INSTALLED_DEMO);
  if (is_folder(installed)) return DemoSite{installed, true};
  const std::string built = normal(exe_dir + "/" + PCSUITE_BUILD_DEMO);
  if (is_folder(built)) return DemoSite{built, false};
  return std::nullopt;
}

namespace {

std::string home_folder(const Environment& env) {
  if (std::string h = env.get("HOME"); !h.empty() && h[0] == '/') return h;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr)
    return pw->pw_dir;
  return "/";
}

// $NAME when it is an absolute path, else "".
std::string absolute_env(const Environment& env, const char* name) {
  std::string v = env.get(name);
  return !v.empty() && v[0] == '/' ? v : "";
}

}  // namespace

std::string user_data_folder(const Environment& env) {
  if (std::string x = absolute_env(env, "XDG_DATA_HOME"); !x.empty()) return x;
  return normal(home_folder(env) + "/.local/share");
}

std::string pictures_folder_of(std::string_view user_dirs, const std::string& home) {
  constexpr std::string_view kKey = "XDG_PICTURES_DIR=";
  std::string found;
  while (!user_dirs.empty()) {
    const size_t end = std::min(user_dirs.find('\n'), user_dirs.size());
    std::string_view line = user_dirs.substr(0, end);
    user_dirs.remove_prefix(std::min(end + 1, user_dirs.size()));
    if (!line.starts_with(kKey)) continue;
    line.remove_prefix(kKey.size());
    // The file's own form: "$HOME/Pictures" or "/absolute/path", in double quotes.
    if (line.size() < 2 || line.front() != '"' || line.back() != '"') continue;
    line = line.substr(1, line.size() - 2);
    if (line.starts_with("$HOME")) found = home + std::string(line.substr(5));
    else if (line.starts_with("/")) found = std::string(line);
  }
  if (found.empty()) return "";
  found = normal(found);
  while (found.size() > 1 && found.back() == '/') found.pop_back();
  std::string h = normal(home);
  while (h.size() > 1 && h.back() == '/') h.pop_back();
  return found == h ? "" : found;
}

std::string screenshot_folder(const Environment& env) {
  const std::string home = home_folder(env);
  std::string config = absolute_env(env, "XDG_CONFIG_HOME");
  if (config.empty()) config = home + "/.config";
  std::ifstream in(config + "/user-dirs.dirs");
  std::stringstream text;
  text << in.rdbuf();
  std::string pictures = pictures_folder_of(text.str(), home);
  if (pictures.empty()) pictures = absolute_env(env, "XDG_PICTURES_DIR");
  if (!pictures.empty() && is_folder(pictures)) return pictures;
  return normal(user_data_folder(env) + "/pcsuite/screenshots");
}

bool demo_folder(const DemoSite& site, const std::string& program_folder,
                 const std::string& data_folder, std::string& folder, std::string& error) {
  if (!site.installed) {
    folder = site.folder;
    return true;
  }
  std::vector<ProgramEntry> list;
  if (!read_program_list(site.folder, list, error)) return false;
  const fs::path copy = fs::path(data_folder) / "pcsuite" / "demo";
  std::error_code ec;
  if (!fs::is_directory(copy, ec)) {
    // Made beside its place and renamed into it, so no run ever sees half a copy.
    fs::create_directories(copy.parent_path(), ec);
    const fs::path part = copy.parent_path() / (".demo-" + std::to_string(::getpid()));
    fs::remove_all(part, ec);
    fs::copy(site.folder, part, fs::copy_options::recursive, ec);
    if (!ec) fs::remove(part / ".programs", ec);
    if (!ec) {
      // The installed files may be read-only; the user's copy is the user's to change.
      constexpr auto kOwner =
          fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec;
      fs::permissions(part, kOwner, fs::perm_options::add, ec);
      for (auto it = fs::recursive_directory_iterator(part, ec);
           !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        fs::permissions(it->path(), it->is_directory() ? kOwner : fs::perms::owner_write,
                        fs::perm_options::add, ec);
    }
    if (!ec && !place_programs(part, list, program_folder, error)) {
      fs::remove_all(part, ec);
      return false;
    }
    if (!ec) fs::rename(part, copy, ec);
    if (ec && fs::is_directory(copy)) ec.clear();  // another pchost made it first
    if (ec) {
      error = "cannot make the demo site in " + copy.string() + ": " + ec.message();
      fs::remove_all(part, ec);
      return false;
    }
    fs::remove_all(part, ec);
  }
  if (!place_programs(copy, list, program_folder, error)) return false;
  folder = copy.string();
  return true;
}

std::string web_page_folder(const std::string& exe_dir) {
  return normal(exe_dir + "/" + PCSUITE_INSTALLED_WEB);
}

}  // namespace host
