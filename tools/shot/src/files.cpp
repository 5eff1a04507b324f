#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "shot/shot.h"

namespace shot {

namespace {
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};
}  // namespace

bool write_file_whole(const std::string& path, std::span<const uint8_t> bytes, std::string& error) {
  // The temporary sits beside the target so that rename() stays on one file system.
  std::string tmp = path + ".XXXXXX";
  Fd fd(::mkstemp(tmp.data()));
  if (fd.get() < 0) {
    error = path + ": cannot create: " + std::strerror(errno);
    return false;
  }
  auto fail = [&](const char* what, int err) {
    error = path + ": " + what + ": " + std::strerror(err);
    ::unlink(tmp.c_str());
    return false;
  };
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("cannot write", errno);
    }
    done += static_cast<size_t>(n);
  }
  // mkstemp makes the file private; give it the mode an ordinary new file gets.
  mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd.get(), 0666 & ~mask) != 0) return fail("cannot set its mode", errno);
  if (::close(fd.release()) != 0) return fail("cannot write", errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail("cannot create", errno);
  return true;
}

bool read_file(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
    error = path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    error = path + ": a folder, not a file";
    return false;
  }
  bytes.clear();
  uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = path + ": cannot read: " + std::strerror(errno);
      return false;
    }
    if (n == 0) return true;
    bytes.insert(bytes.end(), buf, buf + n);
  }
}

}  // namespace shot
