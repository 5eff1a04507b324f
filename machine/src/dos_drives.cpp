// DOS drives: which letters exist, the current drive, each drive's current directory, its
// media and free space.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstring>

#include "dos_internal.h"
#include "image.h"
#include "machine/dos.h"

namespace machine {

namespace {
// Answers drive questions from the shared machine state, where drives are indexed from 0 for A.
// Two numberings meet here: drive_data, current_directory and free_space take 0 for the current
// drive and 1 for A, converted by this helper, while select_drive, drive_exists and drive_fixed
// take the index itself. Space figures come from the host file system under the drive's root.
int drive_of(const Machine::State& s, int drive) {
  return drive == 0 ? s.current_drive : drive - 1;
}
}  // namespace

// One past the highest drive present, gaps included: with only A and C the result is 3.
int Dos::drive_count() const {
  int n = 0;
  for (int i = 0; i < 26; ++i)
    if (image_.st->drives[i].present) n = i + 1;
  return n;
}

int Dos::current_drive() const { return image_.st->current_drive; }

// A drive that does not exist is ignored without an error, so a caller must read current_drive to
// learn whether the change took place.
void Dos::select_drive(int drive) {
  if (drive_exists(drive)) image_.st->current_drive = static_cast<uint8_t>(drive);
}

bool Dos::drive_exists(int drive) const {
  return drive >= 0 && drive < 26 && image_.st->drives[drive].present;
}

bool Dos::drive_fixed(int drive) const {
  return drive_exists(drive) && image_.st->drives[drive].fixed;
}

DosError Dos::drive_data(int drive, uint8_t& media) const {
  const int d = drive_of(*image_.st, drive);
  if (!drive_exists(d)) return DosError::invalid_drive;
  if (image_.st->drives[d].root[0] == '\0') return DosError::not_ready;
  media = image_.st->drives[d].fixed ? 0xF8 : 0xF0;
  return DosError::none;
}

// Changes the directory of the drive the path resolves to and leaves the current drive alone.
DosError Dos::change_directory(std::string_view dos_path) {
  dos_path = until_nul(dos_path);
  if (dos_path.empty()) return DosError::path_not_found;
  Resolved r;
  DosError e = resolve_path(*image_.st, kept_->folders, dos_path, true, r);
  if (e == DosError::file_not_found) return DosError::path_not_found;
  if (e != DosError::none) return e;
  if (!S_ISDIR(r.sb.st_mode)) return DosError::path_not_found;
  const std::string cwd = join_dos(r.dos);
  if (cwd.size() > 63) return DosError::path_not_found;
  DriveState& d = image_.st->drives[r.drive];
  // Clearing the whole field first keeps the tail of a longer old path from showing after a
  // shorter new one.
  std::memset(d.cwd, 0, kCwdMax);
  std::memcpy(d.cwd, cwd.data(), cwd.size());
  return DosError::none;
}

DosError Dos::current_directory(int drive, std::string& path) const {
  const int d = drive_of(*image_.st, drive);
  if (!drive_exists(d)) return DosError::invalid_drive;
  path.assign(image_.st->drives[d].cwd, strnlen(image_.st->drives[d].cwd, kCwdMax));
  return DosError::none;
}

DosError Dos::free_space(int drive, uint32_t& free_bytes, uint32_t& total_bytes) const {
  const int d = drive_of(*image_.st, drive);
  if (!drive_exists(d)) return DosError::invalid_drive;
  const char* root = image_.st->drives[d].root;
  if (root[0] == '\0') return DosError::not_ready;
  struct statvfs v {};
  if (::statvfs(root, &v) != 0) return DosError::general_failure;
  // DOS counts at most 65,535 clusters of 32 KB.
  constexpr uint64_t kMax = 65535ull * 32768ull;
  // Multiplied and capped in 64 bits before narrowing: a 100 GB disk is reported as 2,147,450,880
  // bytes, which fits the 32-bit result.
  const uint64_t fr = std::min<uint64_t>(static_cast<uint64_t>(v.f_bavail) * v.f_frsize, kMax);
  const uint64_t tot = std::min<uint64_t>(static_cast<uint64_t>(v.f_blocks) * v.f_frsize, kMax);
  free_bytes = static_cast<uint32_t>(fr);
  total_bytes = static_cast<uint32_t>(tot);
  return DosError::none;
}

}  // namespace machine
