// The logo files in a folder: found as DOS finds them, read within the launcher's limits,
// written all or none.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "common/logo_files.h"
#include "logo.h"
#include "machine/bytes.h"
#include "pcservices/video.h"

namespace pictool {

namespace {

bool iequal(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return machine::ascii_upper(x) == machine::ascii_upper(y);
         });
}

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

// The host name of the file DOS would find for name in dir: DOS matches without regard to
// case. Empty when there is none.
std::string find_entry(const std::string& dir, const std::string& name) {
  std::unique_ptr<DIR, DirCloser> d(opendir(dir.c_str()));
  if (!d) return {};
  while (dirent* e = readdir(d.get())) {
    std::string n = e->d_name;
    if (!iequal(n, name)) continue;
    struct stat st {};
    if (stat((dir + "/" + n).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return n;
  }
  return {};
}

// A logo file the launcher reads is at most 65535 bytes; no more than the first byte past that
// is read, and size is the file's whole size for the messages.
bool read_logo_file(const std::string& dir, const std::string& name, std::vector<uint8_t>& bytes,
                    uint64_t& size, std::string& error) {
  std::string entry = find_entry(dir, name);
  if (entry.empty()) {
    error = dir + "/" + name + ": missing";
    return false;
  }
  return shot::read_file(dir + "/" + entry, bytes, error, kLargestStream + 1, &size);
}

bool read_stream(const std::string& dir, const std::string& name, size_t expanded,
                 std::vector<uint8_t>& out, std::string& error) {
  std::vector<uint8_t> stream;
  uint64_t size = 0;
  if (!read_logo_file(dir, name, stream, size, error)) return false;
  if (size > kLargestStream) {
    error = dir + "/" + name + ": " + std::to_string(size) +
            " bytes, more than the 65535 the launcher reads";
    return false;
  }
  bool complete = true;
  out = pc::picture::decode(stream, expanded, &complete);
  if (!complete) {
    error = dir + "/" + name + ": the picture stream ends inside an item";
    return false;
  }
  // A short picture leaves the rest of the screen as the mode switch cleared it.
  out.resize(expanded, 0);
  return true;
}

}  // namespace

bool write_logo_files(const std::string& dir, const std::vector<LogoFile>& files,
                      std::string& error) {
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = dir + ": no such folder";
    return false;
  }
  // Stage every file first, then move them all into place, so that a failure leaves the
  // folder's logo as it was.
  std::vector<std::pair<std::string, std::string>> staged;
  auto discard = [&] {
    for (const auto& s : staged) unlink(s.first.c_str());
  };
  for (const auto& f : files) {
    std::string entry = find_entry(dir, f.name);
    std::string target = dir + "/" + (entry.empty() ? f.name : entry);
    std::string temp = dir + "/." + f.name + ".new" + std::to_string(getpid());
    if (!shot::write_file_whole(temp, f.bytes, error)) {
      error = target + error.substr(temp.size());
      discard();
      return false;
    }
    staged.emplace_back(temp, target);
  }
  for (const auto& [temp, target] : staged) {
    if (rename(temp.c_str(), target.c_str()) != 0) {
      error = target + ": cannot create";
      discard();
      return false;
    }
  }
  return true;
}

bool logo_screen(const std::string& dir, const ShowOptions& o, shot::Screen& s,
                 std::string& error) {
  LogoKind adapter;
  if (o.adapter) {
    adapter = *o.adapter;
  } else if (!find_entry(dir, "ELOGO.PAL").empty()) {
    adapter = LogoKind::ega;
  } else if (!find_entry(dir, "CLOGO.BIN").empty()) {
    adapter = LogoKind::cga;
  } else if (!find_entry(dir, "MLOGO.BIN").empty()) {
    adapter = LogoKind::mono;
  } else {
    error = dir + ": no logo files";
    return false;
  }
  s = shot::Screen{};
  switch (adapter) {
    case LogoKind::mono: {
      std::vector<uint8_t> cells;
      uint64_t size = 0;
      if (!read_logo_file(dir, "MLOGO.BIN", cells, size, error)) return false;
      if (size != kMonoBytes) {
        error =
            dir + "/MLOGO.BIN: " + std::to_string(size) + " bytes, not the 4000 of a text screen";
        return false;
      }
      s.mode = 7;
      s.mono = true;
      s.text = std::move(cells);
      return true;
    }
    case LogoKind::cga: {
      std::vector<uint8_t> mem;
      if (!read_stream(dir, "CLOGO.BIN", kCgaBytes, mem, error)) return false;
      if (o.reverse) complement(mem);
      s.cga_rgbi = true;
      if (o.cga.mode == 1) {
        s.mode = 4;
        s.cga_palette = static_cast<uint8_t>((o.cga.background & 15) | (o.cga.palette & 1) << 5);
      } else {
        s.mode = 6;
        s.cga_palette = kCgaMode2Select;
      }
      s.cga = std::move(mem);
      return true;
    }
    case LogoKind::ega: {
      std::vector<uint8_t> pal;
      uint64_t size = 0;
      if (!read_logo_file(dir, "ELOGO.PAL", pal, size, error)) return false;
      if (size != kPaletteBytes) {
        error = dir + "/ELOGO.PAL: " + std::to_string(size) + " bytes, not the 16 of a palette";
        return false;
      }
      for (size_t i = 0; i < 16; ++i) s.palette[i] = pal[i] & 63;
      for (size_t k = 0; k < common::kEgaPlaneFiles.size(); ++k) {
        if (!read_stream(dir, std::string(common::kEgaPlaneFiles[k]), kPlaneBytes, s.planes[k],
                         error))
          return false;
        if (o.reverse) complement(s.planes[k]);
      }
      s.mode = 0x10;
      return true;
    }
  }
  return false;
}

}  // namespace pictool
