// Host folders seen as DOS: which entries DOS sees, and the folders' names as this process
// and the machine's other programs keep them.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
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

// A settled listing is shared as a file, so that a program start or a later boot does not
// read a large folder again: a fixed header with the folder's identity and times, then its
// names as they are in memory. The files live in a folder of the user's own beside the machine
// directories (pcsuite-names-UID, mode 0700), where they outlast the machine; where that
// folder cannot be had, in the machine directory, for its programs only. A listing of more
// than kSharedMost names is kept by its process alone, and the user's folder holds
// kSharedFiles listings at most, the oldest going first: with the names' 37 bytes each, 38 MB
// at the very most, about 0.4 MB for a site folder of 10,000 files.
// The magic names the rules the names were read by, which files outlast: a change of what DOS
// sees of a folder (the names it leaves out, say) is a new magic.
constexpr std::array<char, 8> kSharedMagic = {'p', 'c', 'n', 'a', 'm', 'e', 's', '2'};
constexpr size_t kSharedMost = 65536;
constexpr size_t kSharedFiles = 16;

struct SharedHead {
  std::array<char, 8> magic = kSharedMagic;
  uint64_t name_size = sizeof(FolderName);
  uint64_t dev = 0, ino = 0;
  int64_t ctime_s = 0, ctime_ns = 0, mtime_s = 0, mtime_ns = 0;
  uint64_t count = 0;
};
static_assert(std::is_trivially_copyable_v<SharedHead> && sizeof(SharedHead) == 72);
static_assert(sizeof(FolderName) == 37);  // as machine.md gives the file

SharedHead head_of(const struct stat& sb, size_t count) {
  SharedHead h;
  h.dev = sb.st_dev;
  h.ino = sb.st_ino;
  h.ctime_s = sb.st_ctim.tv_sec;
  h.ctime_ns = sb.st_ctim.tv_nsec;
  h.mtime_s = sb.st_mtim.tv_sec;
  h.mtime_ns = sb.st_mtim.tv_nsec;
  h.count = count;
  return h;
}

bool same_head(const SharedHead& a, const SharedHead& b) {
  return a.magic == b.magic && a.name_size == b.name_size && a.dev == b.dev && a.ino == b.ino &&
         a.ctime_s == b.ctime_s && a.ctime_ns == b.ctime_ns && a.mtime_s == b.mtime_s &&
         a.mtime_ns == b.mtime_ns;
}

std::string shared_name(const struct stat& sb) {
  return "names-" + std::to_string(sb.st_dev) + "-" + std::to_string(sb.st_ino);
}

std::shared_ptr<FolderListing> listing_of(const struct stat& sb) {
  auto d = std::make_shared<FolderListing>();
  d->dev = sb.st_dev;
  d->ino = sb.st_ino;
  d->ctime = sb.st_ctim;
  d->mtime = sb.st_mtim;
  return d;
}

bool read_all(int fd, void* to, size_t n, off_t at) {
  auto* p = static_cast<char*>(to);
  while (n > 0) {
    const ssize_t got = ::pread(fd, p, n, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
    at += got;
  }
  return true;
}

// The shared listing of the folder as sb describes it, or null when there is none for it:
// its file mapped, so that taking it costs neither a copy nor a page of its own per name.
// A file of a folder that only its user can write is no stranger's; even so each name is
// checked to end within its field, and admit() takes no name that would leave the folder.
std::shared_ptr<FolderListing> load_shared(int folder, const struct stat& sb) {
  Fd fd(::openat(folder, shared_name(sb).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return nullptr;
  SharedHead head;
  struct stat fsb {};
  if (::fstat(fd.get(), &fsb) != 0 || !S_ISREG(fsb.st_mode) ||
      !read_all(fd.get(), &head, sizeof head, 0) || !same_head(head, head_of(sb, 0)) ||
      head.count > kSharedMost ||
      static_cast<uint64_t>(fsb.st_size) != sizeof head + head.count * sizeof(FolderName))
    return nullptr;  // another folder, one changed since, or no file of ours
  auto d = listing_of(sb);
  if (head.count == 0) return d;
  const auto size = static_cast<size_t>(fsb.st_size);
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (p == MAP_FAILED) return nullptr;
  d->shared_map = p;
  d->shared_size = size;
  d->names = {reinterpret_cast<const FolderName*>(static_cast<const char*>(p) + sizeof head),
              static_cast<size_t>(head.count)};
  for (const FolderName& n : d->names)
    if (n.dos.back() != '\0' || n.host.back() != '\0') return nullptr;
  return d;
}

// Over the oldest when the user's folder holds more than kSharedFiles listings.
void evict_oldest(int folder) {
  // A descriptor of its own: a copy of folder's would share its offset with every later pass.
  Fd own(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* d = own ? ::fdopendir(own.get()) : nullptr;
  if (d == nullptr) return;
  (void)own.release();  // the stream owns it now
  std::vector<std::pair<timespec, std::string>> files;
  while (dirent* e = ::readdir(d)) {
    struct stat sb {};
    if (std::strncmp(e->d_name, "names-", 6) != 0 ||
        ::fstatat(folder, e->d_name, &sb, AT_SYMLINK_NOFOLLOW) != 0)
      continue;
    files.emplace_back(sb.st_mtim, e->d_name);
  }
  ::closedir(d);
  if (files.size() <= kSharedFiles) return;
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return ns_of(a.first) < ns_of(b.first); });
  for (size_t i = 0; i + kSharedFiles < files.size(); ++i)
    ::unlinkat(folder, files[i].second.c_str(), 0);
}

// Written under a name of its own and renamed into place, so a reader sees all or nothing.
void save_shared(int folder, bool evict, const FolderListing& d, const struct stat& sb) {
  if (d.names.size() > kSharedMost) return;
  const std::string name = shared_name(sb);
  const std::string tmp = name + "." + std::to_string(::getpid()) + ".new";
  Fd fd(::openat(folder, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) return;
  const SharedHead head = head_of(sb, d.names.size());
  iovec parts[2] = {{const_cast<SharedHead*>(&head), sizeof head},
                    {const_cast<FolderName*>(d.names.data()), d.names.size() * sizeof(FolderName)}};
  const size_t want = parts[0].iov_len + parts[1].iov_len;
  const bool whole = ::writev(fd.get(), parts, 2) == static_cast<ssize_t>(want);
  fd.reset();
  if (!whole || ::renameat(folder, tmp.c_str(), folder, name.c_str()) != 0) {
    ::unlinkat(folder, tmp.c_str(), 0);
    return;
  }
  if (evict) evict_oldest(folder);
}

// The user's own folder for shared listings beside the machine directories: made when
// missing, and used only while it is a folder of this user's that nobody else may enter.
Fd own_names_folder(const std::string& machine_dir) {
  const size_t slash = machine_dir.rfind('/');
  if (slash == std::string::npos) return {};
  const std::string path =
      machine_dir.substr(0, slash) + "/pcsuite-names-" + std::to_string(::geteuid());
  ::mkdir(path.c_str(), 0700);
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat sb {};
  if (!fd || ::fstat(fd.get(), &sb) != 0 || sb.st_uid != ::geteuid() || (sb.st_mode & 077) != 0)
    return {};
  return fd;
}

}  // namespace

FolderListing::~FolderListing() {
  if (shared_map != nullptr) ::munmap(shared_map, shared_size);
}

bool FolderListing::same_folder(const struct stat& sb) const {
  return dev == sb.st_dev && ino == sb.st_ino && ctime.tv_sec == sb.st_ctim.tv_sec &&
         ctime.tv_nsec == sb.st_ctim.tv_nsec && mtime.tv_sec == sb.st_mtim.tv_sec &&
         mtime.tv_nsec == sb.st_mtim.tv_nsec;
}

int FolderNames::shared_folder() {
  std::lock_guard lock(mu_);
  if (!shared_tried_ && !machine_dir_.empty()) {
    shared_tried_ = true;
    shared_ = own_names_folder(machine_dir_);
    shared_own_ = shared_.ok();
    if (!shared_) shared_.reset(::open(machine_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  return shared_.get();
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
  const int shared = shared_folder();
  if (shared >= 0)
    if (auto found = load_shared(shared, sb)) return keep(std::move(found));
  auto fresh = listing_of(sb);
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string_view nm(e->d_name);
      if (nm == "." || nm == ".." || !valid_83(nm) || device_name(nm)) continue;
      fresh->read.push_back(folder_name(nm));
    }
    ::closedir(d);
  }
  std::sort(fresh->read.begin(), fresh->read.end());
  fresh->names = fresh->read;
  const int64_t newest = std::max(ns_of(sb.st_ctim), ns_of(sb.st_mtim));
  if (newest + granularity_ns(sb.st_ctim) > ns_of(start)) return fresh;
  if (shared >= 0) save_shared(shared, shared_own_, *fresh, sb);
  return keep(std::move(fresh));
}

bool admit(const std::string& dir, const std::string& root, HostEntry& h) {
  if (h.host.empty() || h.host == "." || h.host == ".." || h.host.find('/') != std::string::npos)
    return false;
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
      folders, dir, root, [](const FolderName&) { return true; }, dos_name);
  if (hits.empty()) return false;
  found = std::move(hits.front());
  return true;
}

}  // namespace machine
