// A file written whole: the bytes go to a temporary file beside the target and are renamed
// over it at commit(), so a reader sees the old file or the new one and never part of either,
// and a write that fails (a full disk) leaves the old file as it was.
#pragma once

#include <string>
#include <string_view>

#include "machine/fd.h"

namespace machine {

class Replacement {
 public:
  Replacement() = default;
  ~Replacement();  // an uncommitted temporary file is removed
  Replacement(Replacement&& o) noexcept;
  Replacement& operator=(Replacement&& o) noexcept;
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // Creates the temporary file in target's folder under a name that starts with a dot (no DOS
  // search shows it). It takes the target's permission bits when the target exists, else
  // 0666 less the umask, as a file created in place would. False with errno set.
  bool open(const std::string& target);
  int fd() const { return fd_.get(); }
  bool write_all(std::string_view bytes);  // false with errno set (ENOSPC, EFBIG, ...)
  // Closes the file and renames it over the target. False with errno set; the temporary file
  // is gone either way.
  bool commit();
  void discard();

 private:
  Fd fd_;
  std::string temp_;
  std::string target_;
};

// The whole of bytes as the file at path, through a Replacement. False with errno set.
bool replace_file(const std::string& path, std::string_view bytes);

}  // namespace machine
