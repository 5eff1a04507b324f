#include "users_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "machine/fd.h"
#include "machine/replace.h"

namespace site {
namespace {

using machine::Fd;

std::string failed(const std::string& path, std::string_view what) {
  return path + ": " + std::string(what) + ": " + std::strerror(errno);
}

bool read_fd(int fd, std::string& out) {
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > (16u << 20)) {
      errno = EFBIG;
      return false;
    }
  }
}

bool parse_text(const std::string& path, const std::string& text, UsersFile& out,
                std::string& error) {
  std::vector<Problem> problems;
  UsersFile f = UsersFile::parse(text, problems);
  if (!problems.empty()) {
    error = path + ":" + std::to_string(problems.front().line) + ": " + problems.front().what;
    return false;
  }
  out = std::move(f);
  return true;
}

// The file opened and locked, the lock held on the file that is at path now (one replaced
// while this waited for the lock is opened again). A missing file is made, empty, mode 0600.
Fd open_locked(const std::string& path, std::string& error) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Without waiting: a FIFO at the name would hold the open until someone wrote to it.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd && errno == ENOENT) {
      fd.reset(::open(path.c_str(),
                      O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
      if (!fd && errno == EEXIST) continue;
    }
    if (!fd) {
      error =
          failed(path, errno == ELOOP ? "a symbolic link, not rewritten through" : "cannot open");
      return Fd();
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      error = path + ": not a regular file";
      return Fd();
    }
    int r = 0;
    while ((r = ::flock(fd.get(), LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (r != 0) {
      error = failed(path, "cannot lock");
      return Fd();
    }
    struct stat now {};
    if (::lstat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino)
      return fd;
  }
  error = path + ": replaced again and again while waiting for its lock";
  return Fd();
}

}  // namespace

bool read_users_file(const std::string& path, UsersFile& out, std::string& error,
                     struct stat* seen) {
  // Without waiting, as for editing: the server would stop at a FIFO.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) {
    error = failed(path, errno == ELOOP ? "a symbolic link" : "cannot read the users file");
    return false;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    error = path + ": the users file is no regular file";
    return false;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    error = path + ": others may change the users file (mode " +
            std::to_string((st.st_mode >> 6) & 7) + std::to_string((st.st_mode >> 3) & 7) +
            std::to_string(st.st_mode & 7) + "): make it 0600 or 0640";
    return false;
  }
  if ((st.st_mode & S_IROTH) != 0) {
    error = path + ": anyone may read the users file's hashes: make it 0600 or 0640";
    return false;
  }
  std::string text;
  if (!read_fd(fd.get(), text)) {
    error = failed(path, "cannot read the users file");
    return false;
  }
  if (!parse_text(path, text, out, error)) return false;
  if (seen != nullptr) *seen = st;
  return true;
}

bool same_file(const std::string& path, const struct stat& seen) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && st.st_dev == seen.st_dev && st.st_ino == seen.st_ino &&
         st.st_size == seen.st_size && st.st_ctim.tv_sec == seen.st_ctim.tv_sec &&
         st.st_ctim.tv_nsec == seen.st_ctim.tv_nsec;
}

bool edit_users_file(const std::string& path,
                     const std::function<bool(UsersFile&, std::string&)>& edit,
                     std::string& error) {
  Fd locked = open_locked(path, error);
  if (!locked) return false;
  struct stat st {};
  std::string text;
  if (::fstat(locked.get(), &st) != 0 || !read_fd(locked.get(), text)) {
    error = failed(path, "cannot read");
    return false;
  }
  UsersFile users;
  if (!parse_text(path, text, users, error) || !edit(users, error)) return false;
  machine::Replacement out;
  if (!out.open(path)) {
    error = failed(path, "cannot write beside it");
    return false;
  }
  // Its owner and group stay (an administrator editing the service's file as root); its mode
  // keeps no more than the owner's reading and writing and the group's reading.
  if (::fchown(out.fd(), st.st_uid, st.st_gid) != 0 && errno != EPERM) {
    error = failed(path, "cannot keep its owner");
    return false;
  }
  const mode_t mode = (st.st_mode & 0640) | 0600;
  if (::fchmod(out.fd(), mode) != 0 || !out.write_all(users.text()) || ::fsync(out.fd()) != 0 ||
      !out.commit()) {
    error = failed(path, "cannot write");
    return false;
  }
  // The rename itself is on the disk only once the folder is.
  const auto slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  if (Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir)
    (void)::fsync(dir.get());
  return true;
}

}  // namespace site
