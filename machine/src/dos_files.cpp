// DOS files: 8.3 names over host folders, drives and their current directories, and
// file search.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "impl.h"
#include "machine/bytes.h"
#include "machine/fd.h"
#include "machine/machine.h"
#include "state.h"

namespace machine {

// ---------------------------------------------------------------- names

namespace {

bool name_char_ok(unsigned char c) {
  if (c <= 0x20 || c >= 0x7F) return false;  // no controls, space, DEL or code-page bytes
  return std::strchr("\"*+,./:;<=>?[\\]|", c) == nullptr;
}

// Splits an 8.3 name or pattern into the two blank-padded fields DOS compares.
void fcb_fields(std::string_view s, char (&out)[11], bool pattern) {
  std::fill(std::begin(out), std::end(out), ' ');
  const size_t dot = s.find('.');
  const std::string_view base = s.substr(0, dot);
  const std::string_view ext =
      dot == std::string_view::npos ? std::string_view{} : s.substr(dot + 1);
  auto fill = [&](std::string_view part, size_t at, size_t width) {
    for (size_t i = 0; i < part.size() && i < width; ++i) {
      char c = part[i];
      if (pattern && c == '*') {
        for (size_t j = i; j < width; ++j) out[at + j] = '?';
        return;
      }
      out[at + i] = ascii_upper(c);
    }
  };
  fill(base, 0, 8);
  fill(ext, 8, 3);
}

}  // namespace

bool valid_83(std::string_view name) {
  if (name.empty()) return false;
  const size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  if (base.empty() || base.size() > 8) return false;
  for (char c : base)
    if (!name_char_ok(static_cast<unsigned char>(c))) return false;
  if (dot == std::string_view::npos) return true;
  const std::string_view ext = name.substr(dot + 1);
  if (ext.empty() || ext.size() > 3) return false;
  for (char c : ext)
    if (!name_char_ok(static_cast<unsigned char>(c))) return false;
  return true;
}

namespace {

// A search pattern taken apart once for a pass over a folder's names.
class Pattern {
 public:
  explicit Pattern(std::string_view pattern)
      : ok_(!pattern.empty() && pattern.find_first_of("\\/:") == std::string_view::npos) {
    fcb_fields(pattern, p_, true);
    literal_ = std::find(std::begin(p_), std::end(p_), '?') == std::end(p_);
  }
  bool matches(std::string_view name) const {
    if (!ok_ || name.empty()) return false;
    char n[11];
    fcb_fields(name, n, false);
    for (size_t i = 0; i < 11; ++i)
      if (p_[i] != '?' && p_[i] != n[i]) return false;
    return true;
  }
  // The one name a pattern without wildcards matches, in capitals ("" when it matches none).
  std::optional<std::string> only_name() const {
    if (!literal_) return std::nullopt;
    if (!ok_) return std::string();
    const std::string_view f(p_, 11);
    std::string name(f.substr(0, f.substr(0, 8).find_last_not_of(' ') + 1));
    const std::string_view ext = f.substr(8, f.substr(8).find_last_not_of(' ') + 1);
    if (!ext.empty()) name += "." + std::string(ext);
    return name;
  }

 private:
  bool ok_;
  bool literal_ = false;
  char p_[11];
};

}  // namespace

bool match_83(std::string_view pattern, std::string_view name) {
  return Pattern(pattern).matches(name);
}

// ---------------------------------------------------------------- host folders seen as DOS

namespace {

struct HostEntry {
  std::string host;  // name in the host folder
  std::string dos;   // the same in capitals
  struct stat sb {};
};

bool inside(const std::string& root, const char* real) {
  const size_t n = root.size();
  if (std::strncmp(real, root.c_str(), n) != 0) return false;
  return real[n] == '\0' || real[n] == '/' || root == "/";
}

// Whether DOS sees the host entry h.host of dir (filling h.sb): a regular file or folder,
// through a symbolic link only when it stays under root.
bool admit(const std::string& dir, const std::string& root, HostEntry& h) {
  const std::string full = dir + "/" + h.host;
  if (::lstat(full.c_str(), &h.sb) != 0) return false;
  if (S_ISLNK(h.sb.st_mode)) {  // what it points at, once that is known to stay inside
    char real[PATH_MAX];
    if (::realpath(full.c_str(), real) == nullptr || !inside(root, real)) return false;
    if (::stat(full.c_str(), &h.sb) != 0) return false;
  }
  return S_ISREG(h.sb.st_mode) || S_ISDIR(h.sb.st_mode);
}

// The names of a host folder that are valid 8.3 names, with their capitals, sorted by
// capitals and then by host name. Kept per process, keyed on the folder's identity and its
// change and modification times, so a lookup of a name that is not there in capitals (a
// program tried with .COM, .EXE and .BAT) costs a stat of the folder instead of a pass over
// it. A listing is kept only when the folder's times were already older than the file
// system's timestamp granularity when the reading began: any change after that gives the
// folder a later time, so a kept listing can never hide a file added or removed, even in the
// same tick as the change before it.
struct DirNames {
  dev_t dev = 0;
  ino_t ino = 0;
  timespec ctime{}, mtime{};
  std::string text;  // the shared form: header line, then "CAPITALS\0host\0" per name
  std::vector<std::pair<std::string_view, std::string_view>> names;  // (capitals, host) in text

  bool same_folder(const struct stat& sb) const {
    return dev == sb.st_dev && ino == sb.st_ino && ctime.tv_sec == sb.st_ctim.tv_sec &&
           ctime.tv_nsec == sb.st_ctim.tv_nsec && mtime.tv_sec == sb.st_mtim.tv_sec &&
           mtime.tv_nsec == sb.st_mtim.tv_nsec;
  }
};

int64_t ns_of(const timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

// How far a timestamp of this file system may lag the clock: one tick of the kernel's coarse
// clock where times carry finer parts than 10 ms, two seconds (FAT's step) otherwise.
int64_t granularity_ns(const timespec& seen) {
  if (seen.tv_nsec % 10'000'000 == 0) return 2'100'000'000;
  timespec res{};
  ::clock_getres(CLOCK_REALTIME_COARSE, &res);
  return std::max<int64_t>(2 * ns_of(res), 20'000'000);
}

constexpr size_t kDirCacheSlots = 16;
std::mutex g_dir_mu;
std::vector<std::pair<std::string, std::shared_ptr<const DirNames>>> g_dirs;  // most recent last

// A kept listing is shared with the machine's other programs as a file in the machine
// directory, so that each program start does not read a large folder again: a header line
// with the folder's identity and times, then "CAPITALS\0host\0" per name, in order.
constexpr std::string_view kSharedMagic = "names1";

std::string shared_path(const std::string& machine_dir, const struct stat& sb) {
  return machine_dir + "/names-" + std::to_string(sb.st_dev) + "-" + std::to_string(sb.st_ino);
}

std::string shared_header(const struct stat& sb, size_t count) {
  return std::string(kSharedMagic) + " " + std::to_string(sb.st_dev) + " " +
         std::to_string(sb.st_ino) + " " + std::to_string(sb.st_ctim.tv_sec) + " " +
         std::to_string(sb.st_ctim.tv_nsec) + " " + std::to_string(sb.st_mtim.tv_sec) + " " +
         std::to_string(sb.st_mtim.tv_nsec) + " " + std::to_string(count) + "\n";
}

// A listing of the folder as sb describes it, over its shared form; null when text is not one.
std::shared_ptr<DirNames> from_text(std::string text, const struct stat& sb) {
  auto d = std::make_shared<DirNames>();
  d->dev = sb.st_dev;
  d->ino = sb.st_ino;
  d->ctime = sb.st_ctim;
  d->mtime = sb.st_mtim;
  d->text = std::move(text);
  const std::string_view t = d->text;
  const size_t eol = t.find('\n');
  if (eol == std::string_view::npos) return nullptr;
  const std::string_view head = t.substr(0, eol + 1);
  const size_t last = head.rfind(' ');
  if (last == std::string_view::npos) return nullptr;
  const size_t count = std::strtoul(std::string(head.substr(last + 1)).c_str(), nullptr, 10);
  if (shared_header(sb, count) != head) return nullptr;  // another folder, or one changed since
  d->names.reserve(count);
  size_t at = eol + 1;
  for (size_t i = 0; i < count; ++i) {
    const size_t z1 = t.find('\0', at);
    const size_t z2 = z1 == std::string_view::npos ? z1 : t.find('\0', z1 + 1);
    if (z2 == std::string_view::npos) return nullptr;
    d->names.emplace_back(t.substr(at, z1 - at), t.substr(z1 + 1, z2 - z1 - 1));
    at = z2 + 1;
  }
  if (at != t.size()) return nullptr;
  return d;
}

// The shared listing of the folder as sb describes it, or null when there is none for it.
std::shared_ptr<DirNames> load_shared(const std::string& machine_dir, const struct stat& sb) {
  Fd fd(::open(shared_path(machine_dir, sb).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return nullptr;
  struct stat fsb {};
  if (::fstat(fd.get(), &fsb) != 0 || !S_ISREG(fsb.st_mode) || fsb.st_size > (64 << 20))
    return nullptr;
  std::string text(static_cast<size_t>(fsb.st_size), '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n <= 0) return nullptr;
    got += static_cast<size_t>(n);
  }
  return from_text(std::move(text), sb);
}

// Written under a name of its own and renamed into place, so a reader sees all or nothing.
void save_shared(const std::string& machine_dir, const DirNames& d, const struct stat& sb) {
  const std::string path = shared_path(machine_dir, sb);
  const std::string tmp = path + "." + std::to_string(::getpid()) + ".new";
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) return;
  size_t put = 0;
  while (put < d.text.size()) {
    const ssize_t n = ::write(fd.get(), d.text.data() + put, d.text.size() - put);
    if (n <= 0) break;
    put += static_cast<size_t>(n);
  }
  if (put != d.text.size() || ::rename(tmp.c_str(), path.c_str()) != 0) ::unlink(tmp.c_str());
}

std::shared_ptr<const DirNames> dir_names(const std::string& machine_dir, const std::string& dir) {
  timespec start{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &start);
  struct stat sb {};
  if (::stat(dir.c_str(), &sb) != 0) return std::make_shared<const DirNames>();
  {
    std::lock_guard lock(g_dir_mu);
    for (auto it = g_dirs.begin(); it != g_dirs.end(); ++it) {
      if (it->first != dir) continue;
      if (it->second->same_folder(sb)) {
        auto hit = it->second;
        std::rotate(it, it + 1, g_dirs.end());
        return hit;
      }
      g_dirs.erase(it);
      break;
    }
  }
  auto keep = [&](std::shared_ptr<const DirNames> d) {
    std::lock_guard lock(g_dir_mu);
    std::erase_if(g_dirs, [&](const auto& kept) { return kept.first == dir; });  // another thread's
    if (g_dirs.size() >= kDirCacheSlots) g_dirs.erase(g_dirs.begin());
    g_dirs.emplace_back(dir, d);
    return d;
  };
  // Only a settled listing was ever shared, and its header names the times it was read at.
  if (!machine_dir.empty())
    if (auto shared = load_shared(machine_dir, sb)) return keep(std::move(shared));
  std::vector<std::pair<std::string, std::string>> read;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string_view nm(e->d_name);
      if (nm == "." || nm == ".." || !valid_83(nm)) continue;
      read.emplace_back(ascii_upper(nm), std::string(nm));
    }
    ::closedir(d);
  }
  std::sort(read.begin(), read.end());
  std::string text = shared_header(sb, read.size());
  for (const auto& [dos, host] : read) {
    text += dos;
    text.push_back('\0');
    text += host;
    text.push_back('\0');
  }
  auto fresh = from_text(std::move(text), sb);
  if (!fresh) return std::make_shared<const DirNames>();
  const int64_t newest = std::max(ns_of(sb.st_ctim), ns_of(sb.st_mtim));
  if (newest + granularity_ns(sb.st_ctim) > ns_of(start)) return fresh;
  if (!machine_dir.empty()) save_shared(machine_dir, *fresh, sb);
  return keep(std::move(fresh));
}

// The entries of a host folder that DOS can see: valid 8.3 names, regular files and folders,
// symbolic links only when they stay under root. Sorted by DOS name; of two host names that
// differ only in case, the first in host order that DOS can see wins. Only names that
// keep(DOS name) accepts are looked at further, so a search or an open costs a look at the
// folder's names and a stat of the few that matter, not of the whole folder.
template <class Keep>
std::vector<HostEntry> list_dir(const std::string& machine_dir, const std::string& dir,
                                const std::string& root, Keep&& keep,
                                const std::optional<std::string>& only = std::nullopt) {
  std::vector<HostEntry> out;
  const auto listing = dir_names(machine_dir, dir);
  const auto& names = listing->names;
  size_t i = 0, stop = names.size();
  if (only) {  // one name: its case variants, found without a pass
    const auto range = std::equal_range(
        names.begin(), names.end(), std::pair<std::string_view, std::string_view>(*only, ""),
        [](const auto& a, const auto& b) { return a.first < b.first; });
    i = static_cast<size_t>(range.first - names.begin());
    stop = static_cast<size_t>(range.second - names.begin());
  }
  while (i < stop) {
    size_t end = i + 1;
    while (end < stop && names[end].first == names[i].first) ++end;
    if (keep(names[i].first)) {
      for (size_t k = i; k < end; ++k) {
        HostEntry h;
        h.dos = std::string(names[k].first);
        h.host = std::string(names[k].second);
        if (admit(dir, root, h)) {
          out.push_back(std::move(h));
          break;
        }
      }
    }
    i = end;
  }
  return out;
}

bool lookup(const std::string& machine_dir, const std::string& dir, const std::string& root,
            const std::string& dos_name, HostEntry& found) {
  // The name in capitals is the first of its case variants in host order, so when it is
  // there it wins without a pass over the folder.
  HostEntry direct;
  direct.host = direct.dos = dos_name;
  if (admit(dir, root, direct)) {
    found = std::move(direct);
    return true;
  }
  auto hits = list_dir(
      machine_dir, dir, root, [](std::string_view) { return true; }, dos_name);
  if (hits.empty()) return false;
  found = std::move(hits.front());
  return true;
}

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

struct Resolved {
  int drive = 0;
  std::string host;              // host path of the whole path
  std::vector<std::string> dos;  // components under the root, DOS form
  bool exists = false;
  struct stat sb {};
};

// The DOS path as drive, directory components (already walked on the host) and last name.
// machine_dir is where folder listings are shared with the machine's other programs.
DosError resolve_impl(const Machine::State& s, const std::string& machine_dir,
                      std::string_view path, bool must_exist, Resolved& r) {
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
  const std::string root(d.root, strnlen(d.root, kRootMax));
  if (root.empty()) return DosError::not_ready;
  r = Resolved{};
  r.drive = drive;

  std::vector<std::string> comps;
  if (path.empty() || (path[0] != '\\' && path[0] != '/'))
    comps = split_path(std::string_view(d.cwd, strnlen(d.cwd, kCwdMax)));
  const auto parts = split_path(path);
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string p = parts[i];
    const bool last = i + 1 == parts.size();
    if (p == ".") continue;
    if (p == "..") {
      if (!comps.empty()) comps.pop_back();  // ".." at the root stays at the root
      continue;
    }
    if (p.size() > 1 && p.back() == '.' && p.find('.') == p.size() - 1)
      p.pop_back();  // "NAME." is NAME
    if (!valid_83(p))
      return last && must_exist ? DosError::file_not_found : DosError::path_not_found;
    comps.push_back(ascii_upper(p));
  }

  std::string cur = root;
  if (::stat(cur.c_str(), &r.sb) != 0) return DosError::path_not_found;
  r.exists = true;
  for (size_t i = 0; i < comps.size(); ++i) {
    const bool last = i + 1 == comps.size();
    HostEntry e;
    if (!lookup(machine_dir, cur, root, comps[i], e)) {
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

// Packed DOS date and time of a host modification time, in local time.
void pack_time(std::time_t t, uint16_t& date, uint16_t& time) {
  std::tm lt{};
  ::localtime_r(&t, &lt);
  int year = lt.tm_year + 1900;
  if (year < 1980) {
    date = (1 << 5) | 1;  // 1980-01-01 00:00:00, the earliest DOS can say
    time = 0;
    return;
  }
  if (year > 2107) {
    date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
    time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
    return;
  }
  date = static_cast<uint16_t>(((year - 1980) << 9) | ((lt.tm_mon + 1) << 5) | lt.tm_mday);
  time =
      static_cast<uint16_t>((lt.tm_hour << 11) | (lt.tm_min << 5) | (std::min(lt.tm_sec, 59) / 2));
}

// ---- searches in progress, kept by the machine object (search.h)

void fill_area(std::span<uint8_t> area, const FoundFile& f) {
  area[findarea::kAttr] = f.attr;
  put16(area, findarea::kTime, f.time);
  put16(area, findarea::kDate, f.date);
  put32(area, findarea::kSize32, f.size);
  for (size_t i = findarea::kName; i < findarea::kSize; ++i) area[i] = 0;
  for (size_t i = 0; i < f.name.size() && i < 12; ++i)
    area[findarea::kName + i] = static_cast<uint8_t>(f.name[i]);
}

// Area bytes 0-20: 0 drive (1 = A:), 1 slot, 2-5 cookie, 6-9 position of the next file.
DosError next_from_slot(SearchTable& t, std::span<uint8_t> area) {
  std::lock_guard lock(t.mu);
  const size_t slot = area[1];
  const uint32_t cookie = get32(area, 2);
  const uint32_t pos = get32(area, 6);
  if (slot >= SearchTable::kSlots || cookie == 0 || t.slots[slot].cookie != cookie)
    return DosError::no_more_files;
  Search& s = t.slots[slot];
  if (pos >= s.files.size()) {
    s = Search{};  // finished: the slot is free again
    return DosError::no_more_files;
  }
  fill_area(area, s.files[pos]);
  put32(area, 6, pos + 1);
  s.used = ++t.clock;
  return DosError::none;
}

}  // namespace

DosError Machine::resolve(std::string_view dos_path, std::string& host_path,
                          bool must_exist) const {
  Resolved r;
  const DosError e = resolve_impl(*impl_->st, impl_->dir, dos_path, must_exist, r);
  if (e == DosError::none) host_path = r.host;
  return e;
}

DosError Machine::find_first(std::string_view path, uint8_t attributes, std::span<uint8_t> area) {
  if (area.size() < findarea::kSize) return DosError::invalid_function;
  path = until_nul(path);
  // Split off the pattern: everything after the last separator (or the drive colon).
  size_t cut = path.find_last_of("\\/");
  std::string dir_part, pattern;
  if (cut != std::string_view::npos) {
    dir_part = std::string(path.substr(0, cut + 1));
    pattern = std::string(path.substr(cut + 1));
  } else if (path.size() >= 2 && path[1] == ':') {
    dir_part = std::string(path.substr(0, 2));
    pattern = std::string(path.substr(2));
  } else {
    pattern = std::string(path);
  }
  if (dir_part.size() > 1 && (dir_part.back() == '\\' || dir_part.back() == '/') &&
      dir_part != "\\" && dir_part != "/" && !(dir_part.size() == 3 && dir_part[1] == ':'))
    dir_part.pop_back();  // "C:\DIR\" names the folder DIR
  Resolved r;
  const DosError e = resolve_impl(*impl_->st, impl_->dir,
                                  dir_part.empty() ? std::string_view(".") : dir_part, true, r);
  if (e == DosError::file_not_found) return DosError::path_not_found;
  if (e != DosError::none) return e;
  if (!S_ISDIR(r.sb.st_mode)) return DosError::path_not_found;
  const DriveState& d = impl_->st->drives[r.drive];
  const std::string root(d.root, strnlen(d.root, kRootMax));

  std::vector<FoundFile> files;
  const Pattern pat(pattern);
  for (const auto& h : list_dir(
           impl_->dir, r.host, root, [&](std::string_view dos) { return pat.matches(dos); },
           pat.only_name())) {
    FoundFile f;
    if (S_ISDIR(h.sb.st_mode)) {
      if ((attributes & 0x10) == 0) continue;
      f.attr = 0x10;
    } else {
      f.attr = static_cast<uint8_t>(0x20 | ((h.sb.st_mode & S_IWUSR) ? 0 : 0x01));
    }
    f.name = h.dos;
    pack_time(h.sb.st_mtime, f.date, f.time);
    f.size = h.sb.st_size > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<uint32_t>(h.sb.st_size);
    files.push_back(std::move(f));
  }
  if (files.empty()) return DosError::file_not_found;

  SearchTable& t = impl_->searches;
  std::lock_guard lock(t.mu);
  size_t slot = 0;
  for (size_t i = 0; i < SearchTable::kSlots; ++i) {
    if (t.slots[i].cookie == 0) {
      slot = i;
      break;
    }
    if (t.slots[i].used < t.slots[slot].used) slot = i;  // else the least recently used
  }
  Search& s = t.slots[slot];
  s.cookie = t.next_cookie++;
  if (t.next_cookie == 0) t.next_cookie = 1;
  s.used = ++t.clock;
  s.files = std::move(files);
  for (size_t i = 0; i < 21; ++i) area[i] = 0;
  area[0] = static_cast<uint8_t>(r.drive + 1);
  area[1] = static_cast<uint8_t>(slot);
  put32(area, 2, s.cookie);
  fill_area(area, s.files[0]);
  put32(area, 6, 1);
  return DosError::none;
}

DosError Machine::find_next(std::span<uint8_t> area) {
  if (area.size() < findarea::kSize) return DosError::invalid_function;
  return next_from_slot(impl_->searches, area);
}

DosError Machine::set_file_time(std::string_view dos_path, uint16_t date, uint16_t time) {
  Resolved r;
  const DosError e = resolve_impl(*impl_->st, impl_->dir, dos_path, true, r);
  if (e != DosError::none) return e;
  if (!S_ISREG(r.sb.st_mode)) return DosError::access_denied;
  std::tm lt{};
  lt.tm_year = (date >> 9) + 80;
  lt.tm_mon = ((date >> 5) & 15) - 1;
  lt.tm_mday = date & 31;
  lt.tm_hour = time >> 11;
  lt.tm_min = (time >> 5) & 63;
  lt.tm_sec = (time & 31) * 2;
  lt.tm_isdst = -1;
  const std::time_t t = std::mktime(&lt);
  if (t == static_cast<std::time_t>(-1)) return DosError::invalid_function;
  timespec ts[2] = {{0, UTIME_OMIT}, {t, 0}};
  if (::utimensat(AT_FDCWD, r.host.c_str(), ts, 0) != 0) return DosError::access_denied;
  return DosError::none;
}

// ---------------------------------------------------------------- drives

int Machine::drive_count() const {
  int n = 0;
  for (int i = 0; i < 26; ++i)
    if (impl_->st->drives[i].present) n = i + 1;
  return n;
}

int Machine::current_drive() const { return impl_->st->current_drive; }

void Machine::select_drive(int drive) {
  if (drive_exists(drive)) impl_->st->current_drive = static_cast<uint8_t>(drive);
}

bool Machine::drive_exists(int drive) const {
  return drive >= 0 && drive < 26 && impl_->st->drives[drive].present;
}
bool Machine::drive_fixed(int drive) const {
  return drive_exists(drive) && impl_->st->drives[drive].fixed;
}

namespace {
int drive_of(const Machine::State& s, int drive) {
  return drive == 0 ? s.current_drive : drive - 1;
}
}  // namespace

DosError Machine::drive_data(int drive, uint8_t& media) const {
  const int d = drive_of(*impl_->st, drive);
  if (!drive_exists(d)) return DosError::invalid_drive;
  if (impl_->st->drives[d].root[0] == '\0') return DosError::not_ready;
  media = impl_->st->drives[d].fixed ? 0xF8 : 0xF0;
  return DosError::none;
}

DosError Machine::change_directory(std::string_view dos_path) {
  dos_path = until_nul(dos_path);
  if (dos_path.empty()) return DosError::path_not_found;
  Resolved r;
  DosError e = resolve_impl(*impl_->st, impl_->dir, dos_path, true, r);
  if (e == DosError::file_not_found) return DosError::path_not_found;
  if (e != DosError::none) return e;
  if (!S_ISDIR(r.sb.st_mode)) return DosError::path_not_found;
  const std::string cwd = join_dos(r.dos);
  if (cwd.size() > 63) return DosError::path_not_found;
  DriveState& d = impl_->st->drives[r.drive];
  std::memset(d.cwd, 0, kCwdMax);
  std::memcpy(d.cwd, cwd.data(), cwd.size());
  return DosError::none;
}

DosError Machine::current_directory(int drive, std::string& path) const {
  const int d = drive_of(*impl_->st, drive);
  if (!drive_exists(d)) return DosError::invalid_drive;
  path.assign(impl_->st->drives[d].cwd, strnlen(impl_->st->drives[d].cwd, kCwdMax));
  return DosError::none;
}

DosError Machine::free_space(int drive, uint32_t& free_bytes, uint32_t& total_bytes) const {
  const int d = drive_of(*impl_->st, drive);
  if (!drive_exists(d)) return DosError::invalid_drive;
  const char* root = impl_->st->drives[d].root;
  if (root[0] == '\0') return DosError::not_ready;
  struct statvfs v {};
  if (::statvfs(root, &v) != 0) return DosError::general_failure;
  // DOS counts at most 65,535 clusters of 32 KB.
  constexpr uint64_t kMax = 65535ull * 32768ull;
  const uint64_t fr = std::min<uint64_t>(static_cast<uint64_t>(v.f_bavail) * v.f_frsize, kMax);
  const uint64_t tot = std::min<uint64_t>(static_cast<uint64_t>(v.f_blocks) * v.f_frsize, kMax);
  free_bytes = static_cast<uint32_t>(fr);
  total_bytes = static_cast<uint32_t>(tot);
  return DosError::none;
}

std::string Machine::find_program(std::string_view name, std::string* found_ext) const {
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
  const bool has_path = name.find_first_of("\\/:") != std::string_view::npos;
  const bool has_ext = name.find('.') != std::string_view::npos && name != "." && name != "..";
  if (has_path) {
    Resolved r;
    if (resolve_impl(*impl_->st, impl_->dir, name, true, r) != DosError::none ||
        !S_ISREG(r.sb.st_mode))
      return {};
    return report(r.host, ext_of(r.dos.empty() ? std::string() : r.dos.back()));
  }
  std::vector<std::string> tries;
  if (has_ext) tries.push_back(ascii_upper(name));
  else
    for (const char* e : {".COM", ".EXE", ".BAT"}) tries.push_back(ascii_upper(name) + e);
  for (const auto& t : tries) {
    if (!valid_83(t)) return {};
    Resolved r;
    if (resolve_impl(*impl_->st, impl_->dir, t, true, r) == DosError::none && S_ISREG(r.sb.st_mode))
      return report(r.host, ext_of(t));
  }
  const std::string base = ascii_upper(has_ext ? name.substr(0, name.find('.')) : name);
  const std::string ext = ext_of(name);
  const bool plain_ok = !has_ext || ext == ".COM" || ext == ".EXE";
  std::string lower = base;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const auto& folder : program_path()) {
    for (const auto& t : tries) {
      HostEntry e;
      if (lookup(impl_->dir, folder, "/", t, e) && S_ISREG(e.sb.st_mode))
        return report(folder + "/" + e.host, ext_of(t));
    }
    if (plain_ok) {
      const std::string p = folder + "/" + lower;
      struct stat sb {};
      if (::stat(p.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) && ::access(p.c_str(), X_OK) == 0)
        return report(p, "");
    }
  }
  return {};
}

}  // namespace machine
