// Host folders seen as DOS: which entries DOS sees, and the folders' names as this process
// and the machine's other programs keep them.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "dos_internal.h"
#include "machine/bytes.h"
#include "machine/fd.h"

namespace machine {

namespace {

bool inside(const std::string& root, const char* real) {
  const size_t n = root.size();
  if (std::strncmp(real, root.c_str(), n) != 0) return false;
  return real[n] == '\0' || real[n] == '/' || root == "/";
}

int64_t ns_of(const timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

// How far a timestamp of this file system may lag the clock: one tick of the kernel's coarse
// clock where times carry finer parts than 10 ms, two seconds (FAT's step) otherwise.
int64_t granularity_ns(const timespec& seen) {
  if (seen.tv_nsec % 10'000'000 == 0) return 2'100'000'000;
  timespec res{};
  ::clock_getres(CLOCK_REALTIME_COARSE, &res);
  return std::max<int64_t>(2 * ns_of(res), 20'000'000);
}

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
std::shared_ptr<FolderListing> from_text(std::string text, const struct stat& sb) {
  auto d = std::make_shared<FolderListing>();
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
std::shared_ptr<FolderListing> load_shared(const std::string& machine_dir, const struct stat& sb) {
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
void save_shared(const std::string& machine_dir, const FolderListing& d, const struct stat& sb) {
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

}  // namespace

bool FolderListing::same_folder(const struct stat& sb) const {
  return dev == sb.st_dev && ino == sb.st_ino && ctime.tv_sec == sb.st_ctim.tv_sec &&
         ctime.tv_nsec == sb.st_ctim.tv_nsec && mtime.tv_sec == sb.st_mtim.tv_sec &&
         mtime.tv_nsec == sb.st_mtim.tv_nsec;
}

std::shared_ptr<const FolderListing> FolderNames::get(const std::string& dir) {
  timespec start{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &start);
  struct stat sb {};
  if (::stat(dir.c_str(), &sb) != 0) return std::make_shared<const FolderListing>();
  {
    std::lock_guard lock(mu_);
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if (it->first != dir) continue;
      if (it->second->same_folder(sb)) {
        auto hit = it->second;
        std::rotate(it, it + 1, kept_.end());
        return hit;
      }
      kept_.erase(it);
      break;
    }
  }
  auto keep = [&](std::shared_ptr<const FolderListing> d) {
    std::lock_guard lock(mu_);
    std::erase_if(kept_, [&](const auto& kept) { return kept.first == dir; });  // another thread's
    if (kept_.size() >= kSlots) kept_.erase(kept_.begin());
    kept_.emplace_back(dir, d);
    return d;
  };
  // Only a settled listing was ever shared, and its header names the times it was read at.
  if (!machine_dir_.empty())
    if (auto shared = load_shared(machine_dir_, sb)) return keep(std::move(shared));
  std::vector<std::pair<std::string, std::string>> read;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string_view nm(e->d_name);
      if (nm == "." || nm == ".." || !valid_83(nm) || device_name(nm)) continue;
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
  if (!fresh) return std::make_shared<const FolderListing>();
  const int64_t newest = std::max(ns_of(sb.st_ctim), ns_of(sb.st_mtim));
  if (newest + granularity_ns(sb.st_ctim) > ns_of(start)) return fresh;
  if (!machine_dir_.empty()) save_shared(machine_dir_, *fresh, sb);
  return keep(std::move(fresh));
}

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

bool lookup(FolderNames& folders, const std::string& dir, const std::string& root,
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
      folders, dir, root, [](std::string_view) { return true; }, dos_name);
  if (hits.empty()) return false;
  found = std::move(hits.front());
  return true;
}

}  // namespace machine
