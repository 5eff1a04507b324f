/*
 * Replaces a file's contents by writing a temporary file in the same folder and renaming it over
 * the target, so the name leads to the old contents until the new ones are complete. The calls go
 * open, write_all, commit; discard, also run by the destructor, removes what wasn't committed. A
 * non-empty temp_ means there is still a temporary file to commit or remove. Failures return false
 * with the cause in errno.
 */
#include "machine/replace.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace machine {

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
  // Rename can't cross file systems, hence the target's own folder: "dir/a.txt" gets a name like
  // "dir/.a.txt.0000002a".
  const std::string folder =
      slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  struct stat old {};
  const bool exists = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned int r = 0;
    if (::getrandom(&r, sizeof r, 0) != sizeof r)
      r = static_cast<unsigned>(::getpid()) * 2654435761u + static_cast<unsigned>(attempt);
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x", r);
    std::string temp = folder + "." + base + suffix;
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!fd) {
      // O_EXCL refuses a name already in use, so another is tried; other errors end the attempt.
      if (errno == EEXIST) continue;
      return false;
    }
    // The umask trims the mode given to open but not this one, so the old file's permissions carry
    // over.
    if (exists) (void)::fchmod(fd.get(), old.st_mode & 07777);
    fd_ = std::move(fd);
    temp_ = std::move(temp);
    target_ = target;
    return true;
  }
  errno = EEXIST;
  return false;
}

bool Replacement::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno, so one is supplied.
      if (n == 0) errno = ENOSPC;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool Replacement::commit() {
  if (temp_.empty()) {
    errno = EBADF;
    return false;
  }
  // A network file system reports a write it could not place only at close.
  if (::close(fd_.release()) != 0 || ::rename(temp_.c_str(), target_.c_str()) != 0) {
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

}  // namespace machine
