#include "machine/replace.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace machine {

namespace {

bool write_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

Replacement::~Replacement() { discard(); }

Replacement::Replacement(Replacement&& o) noexcept
    : fd_(std::move(o.fd_)), temp_(std::move(o.temp_)), target_(std::move(o.target_)) {
  // A moved-from string may keep its text, and the old object's destructor would then unlink the
  // file that now belongs to this one.
  o.temp_.clear();
}

Replacement& Replacement::operator=(Replacement&& o) noexcept {
  if (this != &o) {
    discard();
    fd_ = std::move(o.fd_);
    temp_ = std::move(o.temp_);
    target_ = std::move(o.target_);
    o.temp_.clear();
  }
  return *this;
}

bool Replacement::open(const std::string& target) {
  discard();
  const auto slash = target.rfind('/');
  const std::string folder =
      slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  struct stat old {};
  const bool exists = ::lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned int r = 0;
    if (::getrandom(&r, sizeof r, 0) != sizeof r)
      r = static_cast<unsigned>(::getpid()) * 2654435761u + static_cast<unsigned>(attempt);
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x", r);
    std::string temp = folder + "." + base + suffix;
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!fd) {
      if (errno == EEXIST) continue;
      return false;
    }
    if (exists) (void)::fchmod(fd.get(), old.st_mode & 07777);
    fd_ = std::move(fd);
    temp_ = std::move(temp);
    target_ = target;
    return true;
  }
  errno = EEXIST;
  return false;
}

bool Replacement::write_all(std::string_view bytes) { return write_fd(fd_.get(), bytes); }

bool Replacement::rename_into_place(Existing existing) {
  if (existing == Existing::replace) return ::rename(temp_.c_str(), target_.c_str()) == 0;
  if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a hard link refuses a name that is taken too.
  if (::link(temp_.c_str(), target_.c_str()) != 0) return false;
  ::unlink(temp_.c_str());
  return true;
}

bool Replacement::commit(Existing existing) {
  if (temp_.empty()) {
    errno = EBADF;
    return false;
  }
  // A network file system reports a write it could not place only at close.
  if (::close(fd_.release()) != 0 || !rename_into_place(existing)) {
    const int err = errno;
    discard();
    errno = err;
    return false;
  }
  temp_.clear();
  return true;
}

bool Replacement::publish(Existing existing) {
  if (temp_.empty()) {
    errno = EBADF;
    return false;
  }
  if (!rename_into_place(existing)) {
    const int err = errno;
    discard();
    errno = err;
    return false;
  }
  temp_.clear();
  return true;
}

void Replacement::discard() {
  fd_.reset();
  if (!temp_.empty()) {
    // Keeps the error that led here from being replaced by one from unlink.
    const int err = errno;
    ::unlink(temp_.c_str());
    errno = err;
    temp_.clear();
  }
}

bool replace_file(const std::string& path, std::string_view bytes) {
  Replacement r;
  return r.open(path) && r.write_all(bytes) && r.commit();
}

bool OutputFile::failed(std::string_view what, std::string& error) const {
  error = path_ + ": " + std::string(what) + ": " + std::strerror(errno);
  return false;
}

bool OutputFile::open(const std::string& path, Existing existing, std::string& error) {
  path_ = path;
  existing_ = existing;
  file_.discard();
  device_.reset();
  // A disk or a partition is no stream a dump or a recording could mean: writing one from
  // its start would destroy what it holds.
  static constexpr const char* kDisk = "a block device (a disk); nothing is written to it";
  const auto refuse = [&](const char* why) {
    error = path + ": " + why;
    return false;
  };
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return failed("cannot create", error);
  } else if (S_ISDIR(st.st_mode)) {
    return refuse("a folder, not a file");
  } else if (S_ISBLK(st.st_mode)) {
    return refuse(kDisk);
  } else if (S_ISREG(st.st_mode)) {
    if (existing == Existing::keep) return refuse("already exists");
  } else {
    // A link, a device, a FIFO or a socket: written to only where it leads to a device or a
    // pipe. Opened without O_CREAT and O_TRUNC, so looking at a regular file changes nothing;
    // not opened at all where it leads to a disk.
    struct stat leads {};
    if (::stat(path.c_str(), &leads) == 0 && S_ISBLK(leads.st_mode)) return refuse(kDisk);
    Fd fd(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    struct stat to {};
    const bool opened = fd && ::fstat(fd.get(), &to) == 0;
    if (S_ISLNK(st.st_mode) &&
        (opened ? S_ISREG(to.st_mode) || S_ISDIR(to.st_mode) : errno == ENOENT || errno == EISDIR))
      return refuse("a symbolic link; nothing is written through it");
    if (!opened) return failed("cannot open", error);
    if (S_ISBLK(to.st_mode)) return refuse(kDisk);
    if (existing == Existing::keep) return refuse("already exists");
    // Blocking again: a pipe whose reader is slow holds the writer back rather than fail.
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    device_ = std::move(fd);
    return true;
  }
  if (!file_.open(path)) return failed("cannot create", error);
  return true;
}

bool OutputFile::write_all(std::string_view bytes, std::string& error) {
  return write_fd(fd(), bytes) || failed("cannot write", error);
}

bool OutputFile::commit(std::string& error) {
  if (device_) return true;
  return file_.commit(existing_) || failed("cannot write", error);
}

bool OutputFile::publish(std::string& error) {
  if (device_) return true;
  return file_.publish(existing_) || failed("cannot create", error);
}

void OutputFile::cut_back(off_t size) {
  if (device_ || file_.fd() < 0) return;
  if (::ftruncate(file_.fd(), size) == 0) ::lseek(file_.fd(), size, SEEK_SET);
}

}  // namespace machine
