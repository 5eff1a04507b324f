// DOS file searches (int 21h AH=4Eh/4Fh): the matches listed once, handed out through the
// caller's find area.
#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "dos_internal.h"
#include "image.h"
#include "machine/bytes.h"
#include "machine/dos.h"

namespace machine {

namespace {

// Packed DOS date and time of a host modification time, in local time.
void pack_time(std::time_t t, uint16_t& date, uint16_t& time) {
  std::tm lt{};
  ::localtime_r(&t, &lt);
  int year = lt.tm_year + 1900;
  if (year < 1980) {
    date = (1 << 5) | 1;  // 1980-01-01 00:00:00, the earliest DOS can say
    time = 0;
    return;
  }
  // The year has seven bits, counted from 1980, so 2107 is the last. Later times become 2107-12-31
  // 23:59:58.
  if (year > 2107) {
    date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
    time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
    return;
  }
  // Year in bits 9-15, month in 5-8, day in 0-4: 1990-05-17 is 10 << 9 | 5 << 5 | 17 = 0x14B1.
  date = static_cast<uint16_t>(((year - 1980) << 9) | ((lt.tm_mon + 1) << 5) | lt.tm_mday);
  // Seconds are stored halved. A leap second of 60 is held at 59, or it would be stored as 30 and
  // read back as 60.
  time =
      static_cast<uint16_t>((lt.tm_hour << 11) | (lt.tm_min << 5) | (std::min(lt.tm_sec, 59) / 2));
}

void fill_area(std::span<uint8_t> area, const FoundFile& f) {
  area[findarea::kAttr] = f.attr;
  put16(area, findarea::kTime, f.time);
  put16(area, findarea::kDate, f.date);
  put32(area, findarea::kSize32, f.size);
  // Cleared first, so that a short name leaves no tail of the longer one before it.
  for (size_t i = findarea::kName; i < findarea::kSize; ++i) area[i] = 0;
  for (size_t i = 0; i < f.name.size() && i < 12; ++i)
    area[findarea::kName + i] = static_cast<uint8_t>(f.name[i]);
}

// Area bytes 0-20: 0 drive (1 = A:), 1 slot, 2-5 cookie, 6-9 position of the next file.
DosError next_from_slot(SearchTable& t, std::span<uint8_t> area) {
  std::lock_guard lock(t.mu);
  const size_t slot = area[1];
  const uint32_t cookie = get32(area, 2);
  const uint32_t pos = get32(area, 6);
  // The slot number comes from the caller's memory, so its range is checked before it indexes the
  // table. A cookie that differs means the slot was freed or given to a newer search.
  if (slot >= SearchTable::kSlots || cookie == 0 || t.slots[slot].cookie != cookie)
    return DosError::no_more_files;
  Search& s = t.slots[slot];
  // The position lives in the area and not in the slot, so a saved copy of an area goes on from
  // where it was saved, as long as the slot still holds its list.
  if (pos >= s.files.size()) {
    s = Search{};  // finished: the slot is free again
    return DosError::no_more_files;
  }
  fill_area(area, s.files[pos]);
  put32(area, 6, pos + 1);
  s.used = ++t.clock;
  return DosError::none;
}

}  // namespace

DosError Dos::find_first(std::string_view path, uint8_t attributes, std::span<uint8_t> area) {
  if (area.size() < findarea::kSize) return DosError::invalid_function;
  path = until_nul(path);
  // Split off the pattern: everything after the last separator (or the drive colon).
  size_t cut = path.find_last_of("\\/");
  std::string dir_part, pattern;
  if (cut != std::string_view::npos) {
    dir_part = std::string(path.substr(0, cut + 1));
    pattern = std::string(path.substr(cut + 1));
  } else if (path.size() >= 2 && path[1] == ':') {
    dir_part = std::string(path.substr(0, 2));
    pattern = std::string(path.substr(2));
  } else {
    pattern = std::string(path);
  }
  if (dir_part.size() > 1 && (dir_part.back() == '\\' || dir_part.back() == '/') &&
      dir_part != "\\" && dir_part != "/" && !(dir_part.size() == 3 && dir_part[1] == ':'))
    dir_part.pop_back();  // "C:\DIR\" names the folder DIR
  const Machine::State& st = *image_.st;
  Resolved r;
  // With no folder part, "." resolves to the drive's current folder.
  const DosError e = resolve_path(st, kept_->folders,
                                  dir_part.empty() ? std::string_view(".") : dir_part, true, r);
  // Here the missing thing is the folder; file_not_found is kept for a folder in which nothing
  // matches.
  if (e == DosError::file_not_found) return DosError::path_not_found;
  if (e != DosError::none) return e;
  if (!S_ISDIR(r.sb.st_mode)) return DosError::path_not_found;
  const std::string root = drive_root(st.drives[r.drive]);

  std::vector<FoundFile> files;
  const Pattern pat(pattern);
  for (const auto& h : list_dir(
           kept_->folders, r.host, root, [&](const FolderName& n) { return pat.matches(n); },
           pat.only_name())) {
    FoundFile f;
    if (S_ISDIR(h.sb.st_mode)) {
      // Folders are listed only when the caller asks for them with bit 0x10. Files are listed
      // whatever the attributes say.
      if ((attributes & 0x10) == 0) continue;
      f.attr = 0x10;
    } else {
      // Each file carries the archive bit, and the read-only bit as well when its owner may not
      // write it.
      f.attr = static_cast<uint8_t>(0x20 | ((h.sb.st_mode & S_IWUSR) ? 0 : 0x01));
    }
    f.name = h.dos;
    pack_time(h.sb.st_mtime, f.date, f.time);
    // The area has 32 bits for the size, so larger files show the greatest value that fits.
    f.size = h.sb.st_size > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<uint32_t>(h.sb.st_size);
    files.push_back(std::move(f));
  }
  // Leaving before a slot is taken means no slot holds an empty list, which files[0] below relies
  // on.
  if (files.empty()) return DosError::file_not_found;

  SearchTable& t = kept_->searches;
  // Locked only now, so other searches do not wait while the folder is being read.
  std::lock_guard lock(t.mu);
  size_t slot = 0;
  for (size_t i = 0; i < SearchTable::kSlots; ++i) {
    if (t.slots[i].cookie == 0) {
      slot = i;
      break;
    }
    if (t.slots[i].used < t.slots[slot].used) slot = i;  // else the least recently used
  }
  Search& s = t.slots[slot];
  s.cookie = t.next_cookie++;
  // Zero marks a free slot, so the counter skips it when it wraps.
  if (t.next_cookie == 0) t.next_cookie = 1;
  s.used = ++t.clock;
  s.files = std::move(files);
  for (size_t i = 0; i < 21; ++i) area[i] = 0;
  area[0] = static_cast<uint8_t>(r.drive + 1);
  area[1] = static_cast<uint8_t>(slot);
  put32(area, 2, s.cookie);
  fill_area(area, s.files[0]);
  // File 0 is already in the area, so the first find_next takes file 1.
  put32(area, 6, 1);
  return DosError::none;
}

DosError Dos::find_next(std::span<uint8_t> area) {
  if (area.size() < findarea::kSize) return DosError::invalid_function;
  return next_from_slot(kept_->searches, area);
}

}  // namespace machine
