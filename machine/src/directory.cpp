// The folder machines live in, the variable that names a program's own, and the clean-up of
// machines whose host died.
#include "machine/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "impl.h"
#include "machine/fd.h"
#include "state.h"

namespace machine {

namespace {

constexpr long kHalfMadeGraceSeconds = 60;

// A shared folder in memory that anyone may write: sticky, so nobody can move a machine
// directory of ours away, and with room to spare for an image.
bool usable_memory_folder(const char* path) {
  struct stat sb {};
  struct statfs fs {};
  struct statvfs vfs {};
  return ::stat(path, &sb) == 0 && S_ISDIR(sb.st_mode) && (sb.st_mode & S_ISVTX) != 0 &&
         ::access(path, W_OK | X_OK) == 0 && ::statfs(path, &fs) == 0 && fs.f_type == TMPFS_MAGIC &&
         ::statvfs(path, &vfs) == 0 &&
         static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize >= 16u * kFileSize;
}

}  // namespace

// The run-time directory; else the temporary directory the user named; else /dev/shm, so that
// the image is memory and not a disk file the kernel writes back; else the temporary directory.
std::string machine_parent() {
  if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x != nullptr && x[0] == '/') {
    struct stat sb {};
    if (::stat(x, &sb) == 0 && S_ISDIR(sb.st_mode) && ::access(x, W_OK | X_OK) == 0) return x;
  }
  const char* tmpdir = std::getenv("TMPDIR");
  if ((tmpdir == nullptr || tmpdir[0] == '\0') && usable_memory_folder("/dev/shm"))
    return "/dev/shm";
  std::error_code ec;
  auto t = std::filesystem::temp_directory_path(ec);
  return ec ? std::string("/tmp") : t.string();
}

// A machine directory must be ours and closed to everybody else.
bool dir_is_private(int dfd, std::string& error) {
  struct stat sb {};
  if (::fstat(dfd, &sb) != 0) {
    error = std::string("machine directory: ") + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(sb.st_mode)) {
    error = "machine directory is not a directory";
    return false;
  }
  if (sb.st_uid != ::geteuid()) {
    error = "machine directory belongs to another user";
    return false;
  }
  if ((sb.st_mode & 077) != 0) {
    error = "machine directory is open to other users";
    return false;
  }
  return true;
}

void remove_orphans() {
  const std::string parent = machine_parent();
  DIR* d = ::opendir(parent.c_str());
  if (d == nullptr) return;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    if (std::string_view(e->d_name).starts_with(kDirPrefix)) names.emplace_back(e->d_name);
  }
  ::closedir(d);
  for (const auto& n : names) {
    const std::string dir = parent + "/" + n;
    Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dfd.get() < 0) continue;
    std::string err;
    if (!dir_is_private(dfd.get(), err)) continue;
    // Boot writes the image and its header within moments of creating the folder; a folder
    // without an image, or with an image without its header, for a minute was left half made
    // (a boot killed, or refused at a file-size limit) or half removed.
    const auto stale = [](int fd) {
      struct stat sb {};
      return ::fstat(fd, &sb) == 0 && sb.st_mtime + kHalfMadeGraceSeconds < std::time(nullptr);
    };
    Fd ifd(::openat(dfd.get(), kImageName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (ifd.get() < 0) {
      if (stale(dfd.get())) remove_tree(dir);
      continue;
    }
    // Only the header's fields: the whole State is 128 KB, more than a small stack holds.
    std::array<char, offsetof(Machine::State, reserved1)> head{};
    int32_t host_pid = 0, service_pid = 0;
    if (::pread(ifd.get(), head.data(), head.size(), 0) != static_cast<ssize_t>(head.size()) ||
        std::memcmp(head.data(), kImageMagic, sizeof kImageMagic) != 0) {
      if (stale(ifd.get()) && stale(dfd.get())) remove_tree(dir);
      continue;
    }
    std::memcpy(&host_pid, head.data() + offsetof(Machine::State, host_pid), sizeof host_pid);
    std::memcpy(&service_pid, head.data() + offsetof(Machine::State, service_pid),
                sizeof service_pid);
    if (host_pid <= 0 || pid_alive(host_pid)) continue;
    if (service_pid > 0 && pid_alive(service_pid) && pid_of_machine(service_pid, dir))
      ::kill(service_pid, SIGKILL);
    remove_tree(dir);
  }
}

bool named_in_environment() {
  const char* d = std::getenv(kEnvVar);
  return d != nullptr && *d != '\0';
}

std::string outside_message(std::string_view program) {
  return std::string(program) +
         ": runs inside pchost, on its virtual PC: pchost --drive C:=SITE scrbuf start";
}

}  // namespace machine
