/*
 * Writes a whole buffer to a path through machine::OutputFile and reads regular files back up to a
 * size limit, reporting failure as false with an error text.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "machine/fd.h"
#include "machine/replace.h"
#include "shot/shot.h"

namespace shot {

bool write_file_whole(const std::string& path, std::span<const uint8_t> bytes, std::string& error,
                      machine::Existing existing) {
  machine::OutputFile file;
  // The chain stops at the first failure, so commit runs only once all the bytes have been
  // written.
  return file.open(path, existing, error) &&
         file.write_all({reinterpret_cast<const char*>(bytes.data()), bytes.size()}, error) &&
         file.commit(error);
}

bool read_file(const std::string& path, std::vector<uint8_t>& bytes, std::string& error,
               size_t most, uint64_t* whole_size) {
  // Non-blocking, so that a FIFO is refused rather than waited on.
  machine::Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
    error = path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  // Opening a folder for reading succeeds on Linux, so it has to be told apart by its mode.
  if (S_ISDIR(st.st_mode)) {
    error = path + ": a folder, not a file";
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = path + ": not a regular file";
    return false;
  }
  if (whole_size != nullptr) *whole_size = static_cast<uint64_t>(st.st_size);
  bytes.clear();
  uint8_t buf[65536];
  // One byte past the bound tells a longer file, whatever its size said when it was opened.
  const size_t want = whole_size != nullptr || most == kWholeFile ? most : most + 1;
  // With most 10 and no whole_size, want is 11, and an eleventh byte proves the file too long.
  // kWholeFile gets no extra byte, as adding one would wrap to 0 and read nothing.
  while (bytes.size() < want) {
    const ssize_t n = ::read(fd.get(), buf, std::min(sizeof buf, want - bytes.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      error = path + ": cannot read: " + std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buf, buf + n);
  }
  if (whole_size == nullptr && bytes.size() > most) {
    error = path + ": more than " + std::to_string(most) + " bytes";
    bytes.clear();
    return false;
  }
  return true;
}

}  // namespace shot
