// Files written whole, and the files a user names for output.
//
// A Replacement writes its bytes to a temporary file beside the target and renames it over the
// target at commit(), so a reader sees the old file or the new one and never part of either,
// and a write that fails (a full disk) leaves the old file as it was.
//
// An OutputFile is a file a user named for a program's output (a dump, a screenshot, a
// recording, a tool's result). A name that is free or holds a regular file gets a new file
// through a Replacement; a device or a pipe (/dev/null, a terminal, the reading end of a shell
// pipe, also when named by a link such as /dev/stdout) is written to as it is, since writing
// to it empties nothing. Anything else is refused: a symbolic link to a file or to nothing, so
// that nothing is written through a link and no file but the one named is replaced, a folder,
// and a block device (a disk), named or linked to.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "machine/fd.h"

namespace machine {

// What becomes of a file already at the target's name.
enum class Existing : uint8_t {
  replace,  // the file named is replaced
  keep,     // the name must be free: nothing is replaced (EEXIST)
};

class Replacement {
 public:
  Replacement() = default;
  ~Replacement();  // an uncommitted temporary file is removed
  Replacement(Replacement&& o) noexcept;
  Replacement& operator=(Replacement&& o) noexcept;
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // Creates the temporary file in target's folder under a name that starts with a dot (no DOS
  // search shows it). It takes the target's permission bits when the target is a regular
  // file, else 0666 less the umask, as a file created in place would. False with errno set.
  bool open(const std::string& target);
  int fd() const { return fd_.get(); }
  bool write_all(std::string_view bytes);  // false with errno set (ENOSPC, EFBIG, ...)
  // Closes the file and renames it to the target. False with errno set (EEXIST for a name
  // taken, with Existing::keep); the temporary file is gone either way.
  bool commit(Existing existing = Existing::replace);
  // Renames the file to the target now and keeps it open: what is written after it stays
  // under the target's name as it is written (a recording, which a killed writer leaves as
  // far as it got). False with errno set; the temporary file is gone then.
  bool publish(Existing existing = Existing::replace);
  void discard();

 private:
  bool rename_into_place(Existing existing);

  Fd fd_;
  std::string temp_;
  std::string target_;
};

// The whole of bytes as the file at path, through a Replacement. False with errno set.
bool replace_file(const std::string& path, std::string_view bytes);

class OutputFile {
 public:
  // False with error naming the path and why ("PATH: a symbolic link; nothing is written
  // through it").
  bool open(const std::string& path, Existing existing, std::string& error);
  bool write_all(std::string_view bytes, std::string& error);
  // A whole file: commit() puts it in place once it is written (a device has had it all).
  bool commit(std::string& error);
  // A stream: publish() puts the new, empty file in place at once, and each write after it
  // adds to the file under its name. cut_back(size) shortens it to size bytes again (to the
  // end of the last line a full disk let through whole); a device keeps what it got.
  bool publish(std::string& error);
  void cut_back(off_t size);

 private:
  int fd() const { return device_ ? device_.get() : file_.fd(); }
  bool failed(std::string_view what, std::string& error) const;  // from errno

  std::string path_;
  Existing existing_ = Existing::replace;
  Replacement file_;  // a new file: until commit() beside the target, after publish() in place
  Fd device_;         // a device or a pipe, written as it is
};

}  // namespace machine
