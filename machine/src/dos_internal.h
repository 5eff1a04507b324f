// What the DOS part's sources share: 8.3 names and patterns, host folders seen as DOS, the walk
// from a DOS path to a host path, and what one process keeps besides the image.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "machine/dos.h"
#include "machine/fd.h"
#include "state.h"

namespace machine {

// A name as a DOS routine takes it: up to its first NUL.
inline std::string_view until_nul(std::string_view s) {
  const size_t z = s.find('\0');
  return z == std::string_view::npos ? s : s.substr(0, z);
}

// ---------------------------------------------------------------- names (dos_names.cpp)

// One name of a host folder that DOS sees: its DOS name in capitals, the host's own spelling
// (of the same length: an 8.3 name is plain ASCII) and the two blank-padded fields a search
// pattern is compared with, each NUL-padded. Of fixed size and trivially copied, so that a
// folder's names are shared with other programs as they are in memory.
struct FolderName {
  std::array<char, 13> dos{};
  std::array<char, 13> host{};
  std::array<char, 11> fields{};

  std::string_view dos_name() const {
    return {dos.data(), std::char_traits<char>::length(dos.data())};
  }
  std::string_view host_name() const {
    return {host.data(), std::char_traits<char>::length(host.data())};
  }
  // Sorted by DOS name, then by host name.
  friend bool operator<(const FolderName& a, const FolderName& b) {
    if (const int d = std::char_traits<char>::compare(a.dos.data(), b.dos.data(), a.dos.size()))
      return d < 0;
    return std::char_traits<char>::compare(a.host.data(), b.host.data(), a.host.size()) < 0;
  }
};
static_assert(std::is_trivially_copyable_v<FolderName>);

// The folder name of a host entry whose name is a valid 8.3 name.
FolderName folder_name(std::string_view host);

// A search pattern taken apart once for a pass over a folder's names.
class Pattern {
 public:
  explicit Pattern(std::string_view pattern);
  bool matches(std::string_view name) const;
  bool matches(const FolderName& name) const;
  // The one name a pattern without wildcards matches, in capitals ("" when it matches none).
  std::optional<std::string> only_name() const;

 private:
  bool ok_;
  bool literal_ = false;
  char p_[11];
};

// ---------------------------------------------------------------- host folders (dos_folders.cpp)

// The names of one host folder that are valid 8.3 names, sorted, as read at the folder's
// identity and times: read from the folder into read, or over a shared listing's file
// mapped as it is (shared_map, of shared_size bytes).
struct FolderListing {
  dev_t dev = 0;
  ino_t ino = 0;
  timespec ctime{}, mtime{};
  std::vector<FolderName> read;
  void* shared_map = nullptr;
  size_t shared_size = 0;
  std::span<const FolderName> names;

  FolderListing() = default;
  FolderListing(const FolderListing&) = delete;
  FolderListing& operator=(const FolderListing&) = delete;
  ~FolderListing();
  bool same_folder(const struct stat& sb) const;
};

// The listings of the host folders this process has looked into, kept so that a lookup of a
// name that is not there in capitals (a program tried with .COM, .EXE and .BAT) costs a stat
// of the folder instead of a pass over it. A listing is kept only when the folder's times were
// already older than the file system's timestamp granularity when the reading began: any
// change after that gives the folder a later time, so a kept listing can never hide a file
// added or removed, even in the same tick as the change before it. Settled listings are also
// shared, as files, with the user's other programs and later machines: in a folder of the
// user's own beside the machine directories (machine.md, "Folders seen as DOS").
class FolderNames {
 public:
  explicit FolderNames(const std::string& machine_dir) : machine_dir_(machine_dir) {}
  std::shared_ptr<const FolderListing> get(const std::string& dir);

 private:
  static constexpr size_t kSlots = 16;
  int shared_folder();  // the folder of shared listings, opened once; -1 when there is none
  const std::string& machine_dir_;
  std::mutex mu_;
  std::vector<std::pair<std::string, std::shared_ptr<const FolderListing>>> kept_;  // recent last
  Fd shared_;                // the folder of shared listings
  bool shared_own_ = false;  // the user's own folder, not the machine directory
  bool shared_tried_ = false;
};

struct HostEntry {
  std::string host;  // name in the host folder
  std::string dos;   // the same in capitals
  struct stat sb {};
};

inline std::string_view dos_of(const FolderName& n) { return n.dos_name(); }
inline std::string_view dos_of(const std::string& s) { return s; }

// Whether DOS sees the host entry h.host of dir (filling h.sb): a regular file or folder,
// through a symbolic link only when it stays under root.
bool admit(const std::string& dir, const std::string& root, HostEntry& h);

// The entries of a host folder that DOS can see: valid 8.3 names, regular files and folders,
// symbolic links only when they stay under root. Sorted by DOS name; of two host names that
// differ only in case, the first in host order that DOS can see wins. Only names that
// keep(folder name) accepts are looked at further, so a search or an open costs a look at the
// folder's names and a stat of the few that matter, not of the whole folder.
template <class Keep>
std::vector<HostEntry> list_dir(FolderNames& folders, const std::string& dir,
                                const std::string& root, Keep&& keep,
                                const std::optional<std::string>& only = std::nullopt) {
  std::vector<HostEntry> out;
  const auto listing = folders.get(dir);
  const auto& names = listing->names;
  size_t i = 0, stop = names.size();
  if (only) {  // one name: its case variants, found without a pass
    const auto range =
        std::equal_range(names.begin(), names.end(), *only,
                         [](const auto& a, const auto& b) { return dos_of(a) < dos_of(b); });
    i = static_cast<size_t>(range.first - names.begin());
    stop = static_cast<size_t>(range.second - names.begin());
  }
  while (i < stop) {
    size_t end = i + 1;
    while (end < stop && names[end].dos == names[i].dos) ++end;
    if (keep(names[i])) {
      for (size_t k = i; k < end; ++k) {
        HostEntry h;
        h.dos = std::string(names[k].dos_name());
        h.host = std::string(names[k].host_name());
        if (admit(dir, root, h)) {
          out.push_back(std::move(h));
          break;
        }
      }
    }
    i = end;
  }
  return out;
}

// The host entry DOS sees as dos_name (capitals) in dir.
bool lookup(FolderNames& folders, const std::string& dir, const std::string& root,
            const std::string& dos_name, HostEntry& found);

// ---------------------------------------------------------------- paths (dos_paths.cpp)

struct Resolved {
  int drive = 0;
  std::string host;              // host path of the whole path
  std::vector<std::string> dos;  // components under the root, DOS form
  bool exists = false;
  struct stat sb {};
};

// The DOS path as drive, directory components (already walked on the host) and last name.
DosError resolve_path(const Machine::State& s, FolderNames& folders, std::string_view path,
                      bool must_exist, Resolved& r);
// Components as DOS writes them, joined by '\'.
std::string join_dos(const std::vector<std::string>& comps);
// The drive's root folder on the host; "" for a diskette drive without a diskette.
std::string drive_root(const DriveState& d);

// ---------------------------------------------------------------- searches (dos_search.cpp)

struct FoundFile {
  std::string name;
  uint8_t attr;
  uint16_t date, time;
  uint32_t size;
};

struct Search {
  uint32_t cookie = 0;
  uint64_t used = 0;
  std::vector<FoundFile> files;
};

// The searches in progress: find_first lists the matches once, find_next hands them out
// through the slot and cookie kept in the caller's find area.
struct SearchTable {
  static constexpr size_t kSlots = 64;  // a new search beyond these reuses the least recently used
  std::mutex mu;
  std::array<Search, kSlots> slots;
  uint32_t next_cookie = 1;
  uint64_t clock = 0;
};

// ---------------------------------------------------------------- the process's own

struct Dos::Kept {
  explicit Kept(const std::string& machine_dir) : folders(machine_dir) {}
  FolderNames folders;
  SearchTable searches;
};

// Lays out the memory arena over conventional memory: one free block up to memory_kb.
void arena_init(uint8_t* mem, uint16_t memory_kb);

}  // namespace machine
