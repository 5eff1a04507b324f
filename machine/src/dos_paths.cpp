// DOS paths to host paths: the drive, then the walk from its root, one 8.3 name at a time.
#include <sys/stat.h>

#include <cstring>

#include "dos_internal.h"
#include "machine/bytes.h"

namespace machine {

namespace {

std::vector<std::string> split_path(std::string_view s) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : s) {
    if (c == '\\' || c == '/') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

}  // namespace

std::string drive_root(const DriveState& d) { return {d.root, strnlen(d.root, kRootMax)}; }

DosError resolve_path(const Machine::State& s, FolderNames& folders, std::string_view path,
                      bool must_exist, Resolved& r) {
  path = until_nul(path);
  int drive = s.current_drive;
  if (path.size() >= 2 && path[1] == ':') {
    const char l = path[0];
    if (l >= 'a' && l <= 'z') drive = l - 'a';
    else if (l >= 'A' && l <= 'Z') drive = l - 'A';
    else return DosError::invalid_drive;
    path.remove_prefix(2);
  }
  if (drive < 0 || drive > 25 || !s.drives[drive].present) return DosError::invalid_drive;
  const DriveState& d = s.drives[drive];
  const std::string root = drive_root(d);
  if (root.empty()) return DosError::not_ready;
  r = Resolved{};
  r.drive = drive;

  // By name first: ".." at the root stays at the root, so no path leaves its drive.
  std::vector<std::string> comps;
  if (path.empty() || (path[0] != '\\' && path[0] != '/'))
    comps = split_path(std::string_view(d.cwd, strnlen(d.cwd, kCwdMax)));
  const auto parts = split_path(path);
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string p = parts[i];
    const bool last = i + 1 == parts.size();
    if (p == ".") continue;
    if (p == "..") {
      if (!comps.empty()) comps.pop_back();
      continue;
    }
    if (p.size() > 1 && p.back() == '.' && p.find('.') == p.size() - 1)
      p.pop_back();  // "NAME." is NAME
    if (!valid_83(p))
      return last && must_exist ? DosError::file_not_found : DosError::path_not_found;
    // A device is no file of the drive (none is there, and none can be made under its name),
    // nor a folder on the way to one.
    if (device_name(p)) {
      if (!last) return DosError::path_not_found;
      return must_exist ? DosError::file_not_found : DosError::access_denied;
    }
    comps.push_back(ascii_upper(p));
  }

  // Then on the host, folder by folder.
  std::string cur = root;
  if (::stat(cur.c_str(), &r.sb) != 0) return DosError::path_not_found;
  r.exists = true;
  for (size_t i = 0; i < comps.size(); ++i) {
    const bool last = i + 1 == comps.size();
    HostEntry e;
    if (!lookup(folders, cur, root, comps[i], e)) {
      if (!last) return DosError::path_not_found;
      if (must_exist) return DosError::file_not_found;
      // A host entry of exactly that name that DOS cannot see (a link out of the drive, a
      // device) must not be opened through the back door.
      struct stat lsb {};
      if (::lstat((cur + "/" + comps[i]).c_str(), &lsb) == 0) return DosError::access_denied;
      r.host = cur + "/" + comps[i];
      r.dos = comps;
      r.exists = false;
      return DosError::none;
    }
    cur += "/" + e.host;
    r.sb = e.sb;
    if (!last && !S_ISDIR(e.sb.st_mode)) return DosError::path_not_found;
  }
  r.host = cur;
  r.dos = comps;
  r.exists = true;
  return DosError::none;
}

std::string join_dos(const std::vector<std::string>& comps) {
  std::string out;
  for (const auto& c : comps) {
    if (!out.empty()) out.push_back('\\');
    out += c;
  }
  return out;
}

}  // namespace machine
