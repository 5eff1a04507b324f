#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "machine/fd.h"
#include "sinks.h"

namespace printing {
namespace {

std::string random_hex() {
  unsigned char bytes[4] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != sizeof bytes) {
    const auto pid = static_cast<unsigned>(::getpid());
    std::memcpy(bytes, &pid, sizeof bytes);
  }
  char text[9];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3]);
  return text;
}

std::string numbered(const std::string& name, int n) {
  if (n == 1) return name;
  const std::size_t dot = name.rfind('.');
  const std::string suffix = "-" + std::to_string(n);
  return dot == std::string::npos ? name + suffix : name.substr(0, dot) + suffix + name.substr(dot);
}

}  // namespace

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool write_to_folder(const std::string& folder, const std::string& name, std::string_view data,
                     std::string& error) {
  const machine::Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    error = folder + ": " + std::strerror(errno);
    return false;
  }
  // A hidden name that is new: O_EXCL never opens what is there, a link included, so nobody who
  // may write the folder can point the job at a file of theirs or have it overwrite one.
  std::string hidden;
  machine::Fd file;
  for (int tries = 0; tries < 16 && !file; ++tries) {
    hidden = "." + name + "." + random_hex();
    file.reset(::openat(dir.get(), hidden.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file && errno != EEXIST) break;
  }
  const auto fail = [&](const std::string& what) {
    error = folder + what + ": " + std::strerror(errno);
    if (!hidden.empty()) ::unlinkat(dir.get(), hidden.c_str(), 0);
    return false;
  };
  if (!file) {
    hidden.clear();
    return fail("");
  }
  if (!write_all(file.get(), data)) return fail(hidden);
  // A network file system reports a failed write back at the close.
  if (::close(file.release()) != 0) return fail(hidden);
  // Into place whole under its name, or the name with -2, -3, ... where one is there already;
  // neither way replaces a file.
  for (int n = 1; n <= 1000; ++n) {
    const std::string final_name = numbered(name, n);
    if (::renameat2(dir.get(), hidden.c_str(), dir.get(), final_name.c_str(), RENAME_NOREPLACE) ==
        0)
      return true;
    if (errno == EINVAL || errno == ENOSYS) {  // a file system without it: a new link
      if (::linkat(dir.get(), hidden.c_str(), dir.get(), final_name.c_str(), 0) == 0) {
        ::unlinkat(dir.get(), hidden.c_str(), 0);
        return true;
      }
    }
    if (errno != EEXIST) return fail(final_name);
  }
  errno = EEXIST;
  return fail(name);
}

}  // namespace printing
