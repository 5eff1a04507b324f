// DOS files: a path's host file, a file's time, and the programs a command names.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "dos_internal.h"
#include "image.h"
#include "machine/bytes.h"
#include "machine/dos.h"

namespace machine {

// Turns DOS paths and command names into host files, leaving the walk along a path to
// resolve_path. Setting a time and finding a program both insist on a regular file. A bare command
// name is tried in the current directory first, then in each program path folder in order. The
// host path is written only on success.
DosError Dos::resolve(std::string_view dos_path, std::string& host_path, bool must_exist) const {
  Resolved r;
  const DosError e = resolve_path(*image_.st, kept_->folders, dos_path, must_exist, r);
  if (e == DosError::none) host_path = r.host;
  return e;
}

DosError Dos::set_file_time(std::string_view dos_path, uint16_t date, uint16_t time) {
  Resolved r;
  const DosError e = resolve_path(*image_.st, kept_->folders, dos_path, true, r);
  if (e != DosError::none) return e;
  if (!S_ISREG(r.sb.st_mode)) return DosError::access_denied;
  std::tm lt{};
  // Dates count years from 1980 and times count seconds in twos: date 0x5A21 with time 0x63C5 is 1
  // January 2025, 12:30:10. The struct wants years since 1900 and months from 0.
  lt.tm_year = (date >> 9) + 80;
  lt.tm_mon = ((date >> 5) & 15) - 1;
  lt.tm_mday = date & 31;
  lt.tm_hour = time >> 11;
  lt.tm_min = (time >> 5) & 63;
  lt.tm_sec = (time & 31) * 2;
  // Lets mktime decide whether summer time applied on that date.
  lt.tm_isdst = -1;
  const std::time_t t = std::mktime(&lt);
  if (t == static_cast<std::time_t>(-1)) return DosError::invalid_function;
  // Only the modification time is set; the access time stays as it was.
  timespec ts[2] = {{0, UTIME_OMIT}, {t, 0}};
  if (::utimensat(AT_FDCWD, r.host.c_str(), ts, 0) != 0) return DosError::access_denied;
  return DosError::none;
}

std::string Dos::find_program(std::string_view name, std::string* found_ext) const {
  name = until_nul(name);
  if (name.empty()) return {};
  auto report = [&](const std::string& host, std::string ext) {
    if (found_ext != nullptr) *found_ext = std::move(ext);
    return host;
  };
  auto ext_of = [](std::string_view n) {
    const size_t dot = n.rfind('.');
    return dot == std::string_view::npos ? std::string() : ascii_upper(n.substr(dot));
  };
  const Machine::State& s = *image_.st;
  FolderNames& folders = kept_->folders;
  const bool has_path = name.find_first_of("\\/:") != std::string_view::npos;
  const bool has_ext = name.find('.') != std::string_view::npos && name != "." && name != "..";
  // A name with a drive or folder is taken exactly as given: no extension is added and the program
  // path is not searched.
  if (has_path) {
    Resolved r;
    if (resolve_path(s, folders, name, true, r) != DosError::none || !S_ISREG(r.sb.st_mode))
      return {};
    return report(r.host, ext_of(r.dos.empty() ? std::string() : r.dos.back()));
  }
  std::vector<std::string> tries;
  if (has_ext) tries.push_back(ascii_upper(name));
  else
    for (const char* e : {".COM", ".EXE", ".BAT"}) tries.push_back(ascii_upper(name) + e);
  for (const auto& t : tries) {
    // An invalid 8.3 name or a device name ends the whole search, so the program path is not tried
    // either.
    if (!valid_83(t) || device_name(t)) return {};
    Resolved r;
    if (resolve_path(s, folders, t, true, r) == DosError::none && S_ISREG(r.sb.st_mode))
      return report(r.host, ext_of(t));
  }
  const std::string base = ascii_upper(has_ext ? name.substr(0, name.find('.')) : name);
  const std::string ext = ext_of(name);
  // A host program without an extension may stand in for a bare name, .COM or .EXE, but not for
  // .BAT: EDIT.EXE also tries edit.
  const bool plain_ok = !has_ext || ext == ".COM" || ext == ".EXE";
  std::string lower = base;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Folder order outranks extension order: an EDIT.BAT in the first folder wins over an EDIT.COM
  // in the second.
  for (const auto& folder : program_path()) {
    for (const auto& t : tries) {
      HostEntry e;
      if (lookup(folders, folder, "/", t, e) && S_ISREG(e.sb.st_mode))
        return report(folder + "/" + e.host, ext_of(t));
    }
    if (plain_ok) {
      const std::string p = folder + "/" + lower;
      struct stat sb {};
      // The empty extension reported for this match tells the caller it is a plain host
      // executable.
      if (::stat(p.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) && ::access(p.c_str(), X_OK) == 0)
        return report(p, "");
    }
  }
  return {};
}

}  // namespace machine
